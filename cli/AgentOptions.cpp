/*
 * Turns the agent's command line into an AgentOptions, and from there into run-only settings and
 * media choices. ParseAgentOptions walks argv with getopt_long against kOptions and checks each
 * value as it is read. Once every option is read, it checks the options that exclude each other
 * and whether the --audio-in file can be read. The first failure stops parsing and leaves its
 * reason in `error`. ApplyToSettings and MediaOf then copy the parsed choices into a
 * PreferenceSetting and a PhoneMedia, and PortalRequestAddress widens the short portal form.
 */
#include "cli/AgentOptions.h"

#include <getopt.h>
#include <unistd.h>

#include "app/HostPort.h"
#include "app/PreferenceSetting.h"
#include "media/OwnAddress.h"
#include "media/video/VideoSource.h"

namespace {

// Ids start at 256 so that none can equal a short option character such as 'h', or the ':' and '?'
// that getopt_long returns for a missing value or an unknown option.
enum OptionId {
    kHome = 256,
    kSipServer,
    kUser,
    kPassword,
    kPortal,
    kAcceptUpdate,
    kRemember,
    kLocalAddress,
    kLocalPort,
    kWireScramble,
    kAudioIn,
    kAudioOut,
    kSoundDevice,
    kNullAudio,
    kAutoAnswer,
    kStunServer,
    kNoStun,
    kRawNotify,
    kVersion,
    kVideoSource,
    kDiagnose,
};

// getopt_long needs the all-null entry at the end to find the end of the table; "help" maps to 'h'
// so that --help and -h reach the same case.
const option kOptions[] = {
    {"home", required_argument, nullptr, kHome},
    {"sip-server", required_argument, nullptr, kSipServer},
    {"user", required_argument, nullptr, kUser},
    {"password", required_argument, nullptr, kPassword},
    {"portal", required_argument, nullptr, kPortal},
    {"accept-update", no_argument, nullptr, kAcceptUpdate},
    {"diagnose", no_argument, nullptr, kDiagnose},
    {"remember", no_argument, nullptr, kRemember},
    {"local-address", required_argument, nullptr, kLocalAddress},
    {"local-port", required_argument, nullptr, kLocalPort},
    {"wire-scramble", required_argument, nullptr, kWireScramble},
    {"audio-in", required_argument, nullptr, kAudioIn},
    {"audio-out", required_argument, nullptr, kAudioOut},
    {"sound-device", required_argument, nullptr, kSoundDevice},
    {"null-audio", no_argument, nullptr, kNullAudio},
    {"video-source", required_argument, nullptr, kVideoSource},
    {"auto-answer", no_argument, nullptr, kAutoAnswer},
    {"stun-server", required_argument, nullptr, kStunServer},
    {"no-stun", no_argument, nullptr, kNoStun},
    {"raw-notify", no_argument, nullptr, kRawNotify},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

const char* AgentUsage() {
    return "usage: pexilo-ua [options]\n"
           "  --home DIR               program directory (settings, log, history)\n"
           "  --user NAME              account or 11-digit phone (default: the one remembered)\n"
           "  --password PASSWORD      password (default: $PEXILO_PASSWORD, then the one remembered)\n"
           "  --portal URL_A[,URL_B]   portal request addresses (host:port means "
           "http://host:port/gprs/mc.asp)\n"
           "  --accept-update          start the updater when the portal offers an update\n"
           "  --diagnose               run the login diagnostics instead of the login, print them and end\n"
           "  --remember               keep account and password in PRESET.DAT\n"
           "  --sip-server HOST:PORT   register directly with this SIP server (no portal login)\n"
           "  --local-address IP       advertise and bind this IPv4 address only (e.g. 127.0.0.1)\n"
           "  --local-port PORT        local SIP port (default: a free one)\n"
           "  --wire-scramble 0|1      scramble SIP datagrams as the service does (default: settings, 1)\n"
           "  --audio-in WAV           microphone: this sound file, then silence\n"
           "  --audio-out WAV          loudspeaker: record into this WAV file\n"
           "  --sound-device NAME      sound card whose name contains NAME\n"
           "  --null-audio             no sound at all\n"
           "  --video-source SOURCE    video calls with this camera (\"test\": a moving test picture)\n"
           "  --auto-answer            answer every offered call\n"
           "  --stun-server HOST:PORT  STUN server for the NAT probes (default: the SIP server, port 3478)\n"
           "  --no-stun                no NAT probes: announce the local address and ports\n"
           "  --raw-notify             also report every raw notification of the user agent\n"
           "  --version                print the version and exit\n"
           "commands on standard input (\"help\" lists them): call NUMBER | answer | hangup |\n"
           "  dtmf DIGITS | hold | resume | register | unregister | status | lines | stats | diagnose | help "
           "| quit\n";
}

// Only what the command line gave is copied: an empty string or an unset optional leaves the value
// loaded from the settings file as it was.
void ApplyToSettings(const AgentOptions& options, PreferenceSetting& settings) {
    if (!options.localAddress.empty()) settings.localAddress = options.localAddress;
    if (options.wireScramble) settings.wireScramble = *options.wireScramble;
    // The synthetic picture is there for video calls: it turns them on.
    if (options.videoSource == kTestPatternSourceName) settings.videoCalls = true;
    if (!options.sipServer.empty()) settings.ResolveServer(options.sipServer);
    if (options.noStun) settings.stunOption = false;
    if (!options.stunServer.empty()) settings.fixedStunServer = options.stunServer;
}

PhoneMedia MediaOf(const AgentOptions& options) {
    PhoneMedia media;
    media.audioIn = options.audioIn;
    media.audioOut = options.audioOut;
    media.soundDevice = options.soundDevice;
    media.nullAudio = options.nullAudio;
    media.videoSource = options.videoSource;
    return media;
}

std::string PortalRequestAddress(const std::string& text) {
    if (text.find("://") != std::string::npos) return text;
    return "http://" + text + "/gprs/mc.asp";
}

bool ParseAgentOptions(int argc, char** argv, AgentOptions& o, std::string& error) {
    // opterr = 0 keeps getopt from printing its own messages, since errors go back through
    // `error`; optind = 1 starts the scan at argv[1].
    opterr = 0;
    optind = 1;
    int id = 0;
    // The leading ':' in the short-option string makes a missing value come back as ':' instead of
    // '?', so it gets its own message below.
    while ((id = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        // optarg is null for options without a value, which then see an empty string.
        const std::string value = optarg ? optarg : "";
        const std::string name = optind - 1 < argc ? argv[optind - 1] : "";
        switch (id) {
            case kHome:
                o.home = value;
                break;
            case kSipServer:
                if (!ParseHostPort(value)) {
                    error = "--sip-server wants HOST:PORT: " + value;
                    return false;
                }
                o.sipServer = value;
                break;
            case kUser:
                o.user = value;
                break;
            case kPassword:
                o.password = value;
                break;
            case kPortal: {
                // A repeated --portal replaces the earlier list instead of adding to it. "a,b"
                // gives the pieces "a" and "b", while "a,", ",b" or an empty value give an empty
                // piece and fail.
                o.portals.clear();
                std::size_t start = 0;
                while (start <= value.size()) {
                    const std::size_t comma = value.find(',', start);
                    const std::string one =
                        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    if (one.empty()) {
                        error = "--portal wants URL_A[,URL_B]";
                        return false;
                    }
                    o.portals.push_back(PortalRequestAddress(one));
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                // The count is checked only after every piece has been converted, so "a,b,c" fails
                // here and not in the loop.
                if (o.portals.size() > 2) {
                    error = "--portal takes at most two addresses";
                    return false;
                }
                break;
            }
            case kAcceptUpdate:
                o.acceptUpdate = true;
                break;
            case kDiagnose:
                o.diagnose = true;
                break;
            case kRemember:
                o.remember = true;
                break;
            case kLocalAddress:
                // A result of 0 from ParseDotted is taken as a malformed address.
                if (ParseDotted(value) == 0) {
                    error = "--local-address wants a dotted IPv4 address: " + value;
                    return false;
                }
                o.localAddress = value;
                break;
            case kLocalPort: {
                const std::optional<std::uint16_t> port = ParsePortNumber(value);
                if (!port) {
                    error = "--local-port wants a port number: " + value;
                    return false;
                }
                o.localPort = *port;
                break;
            }
            case kWireScramble:
                // Only the exact texts "0" and "1" are accepted; "true" or "01" fail.
                if (value != "0" && value != "1") {
                    error = "--wire-scramble wants 0 or 1";
                    return false;
                }
                // Keeping this an optional separates "not given", which leaves the settings' own
                // value, from an explicit 0.
                o.wireScramble = value == "1";
                break;
            case kAudioIn:
                o.audioIn = value;
                break;
            case kAudioOut:
                o.audioOut = value;
                break;
            case kSoundDevice:
                o.soundDevice = value;
                break;
            case kNullAudio:
                o.nullAudio = true;
                break;
            case kVideoSource:
                o.videoSource = value;
                break;
            case kAutoAnswer:
                o.autoAnswer = true;
                break;
            case kStunServer:
                if (!ParseHostPort(value)) {
                    error = "--stun-server wants HOST:PORT";
                    return false;
                }
                o.stunServer = value;
                break;
            case kNoStun:
                o.noStun = true;
                break;
            case kRawNotify:
                o.rawNotify = true;
                break;
            case kVersion:
                o.version = true;
                break;
            case 'h':
                o.help = true;
                break;
            case ':': {
                // argv[optind - 1] is the option word that lacked its value. Anything from '=' on
                // is cut so that the message names only the option.
                std::string option = argv[optind - 1];
                if (const std::size_t eq = option.find('='); eq != std::string::npos) option.resize(eq);
                error = "option " + option + " needs a value";
                return false;
            }
            // An unknown option, or any other id not handled above.
            default: {
                std::string option = optind - 1 < argc ? argv[optind - 1] : "?";
                // When optopt holds a character code, the message shows it as "-c"; otherwise it
                // shows the whole argument word.
                if (optopt != 0 && optopt < 256) option = std::string("-") + static_cast<char>(optopt);
                error = "unknown option " + option;
                return false;
            }
        }
        (void)name;
    }
    // A word left over once the options are done is a stray argument, and none is accepted.
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    // The checks between options run after the loop, so the order of the options on the command
    // line does not matter.
    if (o.noStun && !o.stunServer.empty()) {
        error = "--no-stun excludes --stun-server";
        return false;
    }
    // access(R_OK) checks now that the sound file can be read. A wrong path is reported when the
    // agent starts.
    if (!o.audioIn.empty() && ::access(o.audioIn.c_str(), R_OK) != 0) {
        error = "--audio-in file cannot be read: " + o.audioIn;
        return false;
    }
    if (o.nullAudio && (!o.audioIn.empty() || !o.audioOut.empty() || !o.soundDevice.empty())) {
        error = "--null-audio excludes --audio-in, --audio-out and --sound-device";
        return false;
    }
    if (!o.sipServer.empty() && !o.portals.empty()) {
        error = "--sip-server excludes --portal";
        return false;
    }
    // The diagnostics run the portal login, which a direct SIP server skips.
    if (o.diagnose && !o.sipServer.empty()) {
        error = "--diagnose excludes --sip-server (the diagnostics run the portal login)";
        return false;
    }
    return true;
}
