// The command line of pexilo-ua, read with getopt_long ("--opt value" and "--opt=value").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/PhoneSession.h"

class PreferenceSetting;

struct AgentOptions {
    std::string home;
    std::string sipServer;  // HOST:PORT: register directly, no portal login
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::vector<std::string> portals;  // the portal request addresses A and B
    bool acceptUpdate = false;
    bool diagnose = false;  // run the diagnostics instead of the login, print them and end
    bool remember = false;
    std::string localAddress;
    std::optional<std::uint16_t> localPort;
    std::optional<bool> wireScramble;
    std::string audioIn;
    std::string audioOut;
    std::string soundDevice;
    bool nullAudio = false;
    std::string videoSource;  // "test": the synthetic picture, and video calls on
    bool autoAnswer = false;
    std::string stunServer;  // HOST:PORT
    bool noStun = false;
    bool rawNotify = false;
    bool help = false;
    bool version = false;
};

// The usage text, for the standard error stream.
const char* AgentUsage();

// Reads `argv` (with the program name at 0). False with a reason for anything unknown,
// incomplete or malformed.
bool ParseAgentOptions(int argc, char** argv, AgentOptions& options, std::string& error);

// What the command line sets for this run (never remembered): the local address, the wire's
// scrambling, video calls with the test picture, a SIP server to register with directly, STUN
// off or a STUN server of its own.
void ApplyToSettings(const AgentOptions& options, PreferenceSetting& settings);
// Where the voice goes (sound files, a sound card, nothing) and the camera.
PhoneMedia MediaOf(const AgentOptions& options);

// "host:port" becomes "http://host:port/gprs/mc.asp"; a full address is kept as given.
std::string PortalRequestAddress(const std::string& text);
