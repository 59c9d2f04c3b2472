/*
 * Loads and saves the settings object through CIniFile, one key at a time in a single section, and
 * fills the server fields from a host:port text. Load decodes each credential through
 * CredentialCipher and marks a non-empty one as remembered. Save writes six keys, with an empty
 * value for any credential that is not remembered. The published instance sits in an atomic
 * pointer that PublishPreferences sets and Preferences reads; the caller keeps ownership.
 */
#include "app/PreferenceSetting.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app/CredentialCipher.h"
#include "app/HostPort.h"
#include "app/IniFile.h"
#include "app/Log.h"
#include "app/ProgramInfo.h"

namespace {

std::atomic<PreferenceSetting*> g_preferences{nullptr};

const std::string kSection = pexilo::kSettingsSection;

std::string LookUpIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answers = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0 || !answers)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    const auto* address = reinterpret_cast<const sockaddr_in*>(answers->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(answers);
    return text;
}

}  // namespace

// Opening with O_APPEND and writing nothing leaves an existing file as it is; a failed open is
// ignored.
PreferenceSetting::PreferenceSetting(std::string file)
    : version(pexilo::kProgramVersion), settingsFile(std::move(file)) {
    // Created private: it will hold the reversibly scrambled password.
    const int fd = ::open(settingsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void PreferenceSetting::Load() {
    // An absent or empty credential leaves its remember flag unchanged rather than clearing it.
    const auto credential = [&](const char* key, std::string& field, bool& remember) {
        field = CredentialCipher::Read(CIniFile::ReadValue(key, kSection, settingsFile, ""));
        if (!field.empty()) remember = true;
    };
    credential("CellPhone", cellPhone, rememberCellPhone);
    credential("UserName", userName, rememberUserName);
    credential("Password", password, rememberPassword);

    // A T1 of 0 or beyond 16 bits would make the retransmission timers meaningless.
    const long timer = CIniFile::ReadNumber("T1", kSection, settingsFile, 1000);
    // Examples: 500 is kept, while 0, a negative value or 70000 all become 1000.
    t1 = (timer > 0 && timer <= 65535) ? static_cast<std::uint16_t>(timer) : 1000;
    stunOption = CIniFile::ReadFlag("StunOption", kSection, settingsFile, true);
    // Read only: Save never writes this key back.
    superHttpServer = CIniFile::ReadValue("SUPER_HTTP_SEVER", kSection, settingsFile, "");

    wireScramble = CIniFile::ReadFlag("WireScramble", kSection, settingsFile, true);
    localAddress = CIniFile::ReadValue("LocalAddress", kSection, settingsFile, "");
    videoCalls = CIniFile::ReadFlag("VideoCalls", kSection, settingsFile, false);
    fixedStunServer = CIniFile::ReadValue("StunServer", kSection, settingsFile, "");
}

void PreferenceSetting::Save() {
    // When a credential is not remembered, the key is overwritten with an empty value, so a
    // credential saved earlier does not survive.
    const auto stored = [](bool remember, const std::string& value) {
        return remember ? CredentialCipher::Store(value) : std::string();
    };
    CIniFile::WriteValue("Version", version, kSection, settingsFile);
    CIniFile::WriteValue("CellPhone", stored(rememberCellPhone, cellPhone), kSection, settingsFile);
    CIniFile::WriteValue("UserName", stored(rememberUserName, userName), kSection, settingsFile);
    CIniFile::WriteValue("Password", stored(rememberPassword, password), kSection, settingsFile);
    CIniFile::WriteNumber("T1", t1, kSection, settingsFile);
    CIniFile::WriteFlag("StunOption", stunOption, kSection, settingsFile);
}

void PreferenceSetting::ResolveServer(const std::string& address) {
    // Splits at the last colon: "h:5070" gives host "h" and port 5070, and "a:b:5060" gives host
    // "a:b".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return;
    // An empty host is looked up as none ("0.0.0.0"): the port still counts.
    const std::optional<std::uint16_t> port = ParsePortNumber(std::string_view(address).substr(colon + 1));
    if (!port) {
        LogError("ResolveServer", "Bad server port: " + address);
        return;
    }
    // The lookup runs only after the port has parsed, so a bad port leaves every field unchanged.
    const std::string host = LookUpIPv4(address.substr(0, colon));
    sipServer = host;
    sipDomain = host;
    stunServer = host;
    // stunPort is left as it is here; of the code shown, only ApplyFixedStunServer sets it.
    sipServerPort = *port;
    sipDomainPort = *port;
}

bool PreferenceSetting::ApplyFixedStunServer() {
    const std::optional<SHostPort> server = ParseHostPort(fixedStunServer);
    if (!server) {
        // An unset key fails silently; only a non-empty value that does not parse is logged.
        if (!fixedStunServer.empty()) LogError("ApplyFixedStunServer", "Bad StunServer: " + fixedStunServer);
        return false;
    }
    stunServer = server->host;
    stunPort = server->port;
    return true;
}

PreferenceSetting* Preferences() {
    return g_preferences.load();
}

void PublishPreferences(PreferenceSetting* settings) {
    g_preferences.store(settings);
}
