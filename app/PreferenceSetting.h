// The program's settings object: persistent options and remembered credentials in "PRESET.DAT"
// (section "SETTINGS"), and the current values in memory for the whole program.
//
// One instance is published program-wide while the program runs; the fields have no lock, their
// writers run before the readers that depend on them (login resolves the server and probes STUN
// before SIP registration starts).
#pragma once

#include <cstdint>
#include <string>

// The STUN port of RFC 3489 (section 9.1): the SIP server answers STUN there unless the
// settings fix a STUN server of their own.
inline constexpr std::uint16_t kDefaultStunPort = 3478;

class PreferenceSetting {
public:
    // Creates the settings file (empty) when it does not exist yet.
    explicit PreferenceSetting(std::string settingsFile = "PRESET.DAT");

    void Load();
    void Save();
    // "host:port": resolves the host (IPv4) into the SIP server, SIP domain and STUN server
    // fields ("0.0.0.0" when the lookup fails) and stores the port in the SIP server and SIP
    // domain ports. A text without ":" changes nothing.
    void ResolveServer(const std::string& address);
    // When the key "StunServer" holds HOST:PORT: puts it into the STUN server fields and returns
    // true; false (nothing changed) when it is unset or not HOST:PORT.
    bool ApplyFixedStunServer();

    std::string version;
    std::string settingsFile;
    std::string cellPhone;
    bool rememberCellPhone = false;
    std::string userName;
    std::string password;
    bool rememberUserName = false;
    bool rememberPassword = false;
    std::uint16_t localSipPort = 5060;
    std::string sipDomain;
    std::uint16_t sipDomainPort = 5060;
    std::string sipServer;
    std::uint16_t sipServerPort = 5060;
    std::uint16_t audioPort = 22000;
    std::uint16_t videoPort = 18000;
    std::uint16_t t1 = 1000;
    bool stunOption = true;
    bool stunSucceeded = false;
    std::string stunServer;
    std::uint16_t stunPort = kDefaultStunPort;
    std::string superHttpServer;  // key "SUPER_HTTP_SEVER", read only

    // Read-only keys of this port, never written by the program.
    bool wireScramble = true;  // key "WireScramble": 0 speaks plain SIP to standard servers
    std::string localAddress;  // key "LocalAddress": pins the own address (tests use 127.0.0.1)
    bool videoCalls = false;   // key "VideoCalls": 1 offers and accepts video when a camera is present
    // Key "StunServer": HOST:PORT of a STUN server kept for every login instead of the SIP
    // server's address, port kDefaultStunPort; empty when not set.
    std::string fixedStunServer;
};

// The program-wide settings object; null while none is published.
PreferenceSetting* Preferences();
void PublishPreferences(PreferenceSetting* settings);
