// pexilo-ua, the headless softphone.
//
// Runs the start-up every front end shares (program directory, settings, local addresses), then
// the user agent with its registration keeper and the call controller of client/, the voice
// engine on a sound card, WAV files or nothing. Commands are read line by line on standard
// input; every notification and state change is one JSON object per line on standard output.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Clock.h"
#include "app/CorvelApp.h"
#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "app/TextConversion.h"
#include "cli/JsonLine.h"
#include "client/CallController.h"
#include "client/CallHistory.h"
#include "client/RegistrationKeeper.h"
#include "client/StreamSetMedia.h"
#include "client/UserAgentSetup.h"
#include "media/HolePunch.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/StreamSet.h"
#include "media/engine/AudioDevice.h"
#include "media/engine/EngineBinding.h"
#include "media/engine/VoiceEngine.h"
#include "sip/SipControl.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

void Usage() {
    std::puts(
        "usage: pexilo-ua [options]\n"
        "  --home DIR               program directory (settings, log, history)\n"
        "  --sip-server HOST:PORT   register directly with this SIP server\n"
        "  --user NAME              account (default: the one remembered in the settings)\n"
        "  --password PASSWORD      password (default: the one remembered in the settings)\n"
        "  --local-address IP       advertise and bind this IPv4 address only (e.g. 127.0.0.1)\n"
        "  --local-port PORT        local SIP port (default: a free one)\n"
        "  --wire-scramble 0|1      scramble SIP datagrams as the service does (default: settings, 1)\n"
        "  --audio-in WAV           microphone: this sound file, then silence\n"
        "  --audio-out WAV          loudspeaker: record into this WAV file\n"
        "  --sound-device NAME      sound card whose name contains NAME\n"
        "  --null-audio             no sound at all\n"
        "  --auto-answer            answer every offered call\n"
        "  --stun-server HOST:PORT  STUN server for the NAT probes (default: the SIP server, port 3478)\n"
        "  --no-stun                no NAT probes: announce the local address and ports\n"
        "commands on standard input:\n"
        "  call NUMBER | answer | hangup | dtmf DIGITS | hold | resume | register | unregister |\n"
        "  status | lines | quit");
}

struct Options {
    std::string sipServer;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string localAddress;
    std::optional<std::uint16_t> localPort;
    std::optional<bool> wireScramble;
    std::string audioIn;
    std::string audioOut;
    std::string soundDevice;
    bool nullAudio = false;
    bool autoAnswer = false;
    std::string stunServer;  // HOST:PORT
    bool noStun = false;
};

bool ParsePort(const std::string& text, std::uint16_t* port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// Reads the options after --home was taken; false with a reason for anything unknown or
// incomplete.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    const std::map<std::string, int> withValue = {
        {"--sip-server", 0},    {"--user", 1},       {"--password", 2},  {"--local-address", 3},
        {"--wire-scramble", 4}, {"--audio-in", 5},   {"--audio-out", 6}, {"--sound-device", 7},
        {"--local-port", 8},    {"--stun-server", 9}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--null-audio") {
            o.nullAudio = true;
            continue;
        }
        if (arg == "--auto-answer") {
            o.autoAnswer = true;
            continue;
        }
        if (arg == "--no-stun") {
            o.noStun = true;
            continue;
        }
        const auto it = withValue.find(arg);
        if (it == withValue.end()) {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        switch (it->second) {
            case 0:
                if (value.find(':') == std::string::npos) {
                    error = "--sip-server wants HOST:PORT";
                    return false;
                } else {
                    std::uint16_t port = 0;
                    if (!ParsePort(value.substr(value.rfind(':') + 1), &port)) {
                        error = "--sip-server has a bad port: " + value;
                        return false;
                    }
                }
                o.sipServer = value;
                break;
            case 1:
                o.user = value;
                break;
            case 2:
                o.password = value;
                break;
            case 3:
                if (ParseDotted(value) == 0) {
                    error = "--local-address wants a dotted IPv4 address: " + value;
                    return false;
                }
                o.localAddress = value;
                break;
            case 4:
                if (value != "0" && value != "1") {
                    error = "--wire-scramble wants 0 or 1";
                    return false;
                }
                o.wireScramble = value == "1";
                break;
            case 5:
                o.audioIn = value;
                break;
            case 6:
                o.audioOut = value;
                break;
            case 7:
                o.soundDevice = value;
                break;
            case 8: {
                std::uint16_t port = 0;
                if (!ParsePort(value, &port)) {
                    error = "--local-port wants a port number: " + value;
                    return false;
                }
                o.localPort = port;
                break;
            }
            case 9: {
                std::uint16_t port = 0;
                const std::size_t colon = value.rfind(':');
                if (colon == std::string::npos || colon == 0 || !ParsePort(value.substr(colon + 1), &port)) {
                    error = "--stun-server wants HOST:PORT";
                    return false;
                }
                o.stunServer = value;
                break;
            }
        }
    }
    if (o.noStun && !o.stunServer.empty()) {
        error = "--no-stun excludes --stun-server";
        return false;
    }
    if (!o.audioIn.empty() && ::access(o.audioIn.c_str(), R_OK) != 0) {
        error = "--audio-in file cannot be read: " + o.audioIn;
        return false;
    }
    if (o.nullAudio && (!o.audioIn.empty() || !o.audioOut.empty() || !o.soundDevice.empty())) {
        error = "--null-audio excludes --audio-in, --audio-out and --sound-device";
        return false;
    }
    return true;
}

// Lines from standard input, read on a thread of their own; EOF ends the input.
class InputReader {
public:
    InputReader() {
        thread_ = std::thread([this] { Run(); });
    }
    ~InputReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::optional<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    bool Ended() {
        std::lock_guard<std::mutex> guard(lock_);
        return ended_ && lines_.empty();
    }

private:
    void Run() {
        std::string pending;
        char buffer[4096];
        while (!stop_) {
            pollfd p{0, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready <= 0) continue;
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard<std::mutex> guard(lock_);
                lines_.push_back(std::move(line));
            }
            // A line longer than any command is cut off rather than kept growing.
            if (pending.size() > 65536) pending.clear();
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (!pending.empty()) lines_.push_back(pending);
        ended_ = true;
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

class Agent : public IRegistrationObserver {
public:
    Agent(SIP_Control& sip, CRegistrationKeeper& keeper, CCallController& controller, const Options& options)
        : sip_(sip), keeper_(keeper), controller_(controller), options_(options) {}

    void OnRegistered() override {
        JsonLine("registered").Add("user", sip_.Registration().Account().user).Print();
    }
    void OnRegisterFailed(std::int32_t status) override {
        JsonLine("registration_failed").Add("status", static_cast<std::int64_t>(status)).Print();
    }
    void OnRegisterNoAnswer() override {
        JsonLine("registration_failed")
            .Add("status", static_cast<std::int64_t>(kNoAnswer))
            .Add("text", "no answer")
            .Print();
    }

    void OnCallEvent(const SCallEvent& e) {
        JsonLine line(e.name);
        if (e.line != 0) line.Add("line", static_cast<std::int64_t>(e.line));
        line.Add("peer", e.peer);
        if (e.name == "call_failed" || e.status != 0) line.Add("status", static_cast<std::int64_t>(e.status));
        if (!e.text.empty()) line.Add("text", e.text);
        if (!e.by.empty()) line.Add("by", e.by);
        line.Print();
        if (e.name == "incoming" && options_.autoAnswer) controller_.Answer();
    }

    void OnNotification(const SNotifyMsg& n) {
        JsonLine("notify")
            .Add("kind", static_cast<std::int64_t>(n.kind))
            .Add("value", static_cast<std::int64_t>(n.value))
            .Add("line", static_cast<std::int64_t>(n.lineId))
            .Add("peer", n.text)
            .Print();
        if (n.kind == NotifyKind::e_deregistered) JsonLine("unregistered").Print();
        // A challenge is answered by the keeper: only other failures are reported.
        if (n.kind == NotifyKind::e_deregister_failed && n.value != 401 && n.value != 407) {
            JsonLine("unregistration_failed").Add("status", static_cast<std::int64_t>(n.value)).Print();
        }
        keeper_.OnNotification(n);
        controller_.OnNotification(n);
    }

    // One command line; false for "quit".
    bool Command(const std::string& text) {
        std::istringstream in(text);
        std::string verb;
        in >> verb;
        std::string argument;
        in >> argument;
        std::string extra;
        in >> extra;
        if (verb.empty()) return true;
        const auto refuse = [&](const std::string& reason) {
            JsonLine("error").Add("command", text).Add("reason", reason).Print();
        };
        const bool wantsArgument = verb == "call" || verb == "dtmf";
        if (!extra.empty() || (!wantsArgument && !argument.empty())) {
            refuse("too many arguments");
            return true;
        }
        if (verb == "call") {
            if (argument.empty()) {
                refuse("call needs a number");
            } else if (controller_.Dial(argument) != 0) {
                refuse("the call could not be started");
            }
        } else if (verb == "answer") {
            if (controller_.Answer() != 0) refuse("no call is offered");
        } else if (verb == "hangup") {
            if (!sip_.AnyLineBusy()) {
                refuse("no call to hang up");
            } else {
                controller_.HangUp();
            }
        } else if (verb == "dtmf") {
            if (argument.empty() || argument.find_first_not_of("0123456789*#") != std::string::npos) {
                refuse("dtmf wants digits 0-9, * and #");
            } else if (controller_.SendDigits(argument) < 0) {
                refuse("no call to send digits on");
            } else {
                JsonLine("dtmf_sent").Add("digits", argument).Print();
            }
        } else if (verb == "hold" || verb == "resume") {
            if (controller_.Hold(verb == "hold") != 0) {
                refuse("no call in conversation");
            } else {
                JsonLine(verb == "hold" ? "holding" : "resuming")
                    .Add("line", static_cast<std::int64_t>(controller_.ShownLine()))
                    .Print();
            }
        } else if (verb == "register") {
            if (keeper_.Start() < 0) refuse("register could not be sent");
        } else if (verb == "unregister") {
            if (keeper_.Stop() < 0) refuse("not registered");
        } else if (verb == "status") {
            JsonLine("status")
                .Add("registered", sip_.IsRegistered())
                .Add("text", controller_.Status())
                .Add("lines", static_cast<std::int64_t>(sip_.LineCount()))
                .Add("line", static_cast<std::int64_t>(controller_.ShownLine()))
                .Print();
        } else if (verb == "lines") {
            JsonLine("lines")
                .Add("dump", sip_.DumpLines())
                .Add("count", static_cast<std::int64_t>(sip_.LineCount()))
                .Print();
        } else if (verb == "quit" || verb == "exit") {
            return false;
        } else {
            refuse("unknown command " + verb);
        }
        return true;
    }

private:
    SIP_Control& sip_;
    CRegistrationKeeper& keeper_;
    CCallController& controller_;
    const Options& options_;
};

std::shared_ptr<voice::IAudioDevice> MakeDevice(const Options& o) {
    if (o.nullAudio) return std::make_shared<voice::CNullDevice>(voice::Pacing::kRealTime);
    if (!o.audioIn.empty() || !o.audioOut.empty()) {
        voice::SFileDeviceOptions options;
        options.pacing = voice::Pacing::kRealTime;
        // A call outlasts its input: silence follows until the call ends.
        options.tailFrames = -1;
        return std::make_shared<voice::CFileDevice>(o.audioIn, o.audioOut, options);
    }
    return nullptr;  // the sound cards
}

// The outcome of a NAT probe as scripts see it: the verdict and the mapped address.
void ReportNat(const char* probe, bool mapped, std::uint16_t publicPort) {
    const PublicEndpoint& values = PublicValues();
    JsonLine("nat")
        .Add("probe", probe)
        .Add("type", NatTypeName(LastNatType()))
        .Add("address", mapped && values.address != 0
                            ? DottedText(values.address) + ":" + std::to_string(publicPort)
                            : std::string())
        .Print();
}

// Probes the SIP port before registering: the one given, or a freshly drawn one.
bool ProbeSipPort(PreferenceSetting& settings, const std::optional<std::uint16_t>& fixedPort) {
    if (!fixedPort) return InitialSipStun();
    std::uint16_t mappedPort = 0;
    std::uint32_t mappedAddress = 0;
    if (!StunProbe(*fixedPort, &mappedPort, &mappedAddress)) return false;
    settings.stunSucceeded = true;
    SetPublicSipAddress(mappedAddress, mappedPort);
    return true;
}

std::string DigitText(int code) {
    static const char kDigits[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? std::string(1, kDigits[code]) : std::to_string(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);

    CorvelApp app;
    if (!app.InitInstance(args)) {
        JsonLine("error").Add("reason", app.LastError()).Print();
        return 1;
    }
    Options options;
    std::string error;
    if (!ParseOptions(app.RemainingArgs(), options, error)) {
        JsonLine("error").Add("reason", error).Print();
        Usage();
        return 2;
    }

    PreferenceSetting settings(pexilo::kSettingsFileName);
    settings.Load();
    // What the command line gives is used for this run and not remembered.
    const PreferenceSetting remembered = settings;
    if (!options.localAddress.empty()) settings.localAddress = options.localAddress;
    if (options.wireScramble) settings.wireScramble = *options.wireScramble;
    if (!options.sipServer.empty()) settings.ResolveServer(options.sipServer);
    if (options.user) settings.userName = *options.user;
    if (options.password) settings.password = *options.password;
    if (!options.user && settings.rememberCellPhone && !settings.cellPhone.empty()) {
        settings.userName = settings.cellPhone;
    }
    PublishPreferences(&settings);

    JsonLine("start").Add("version", pexilo::kProgramVersion).Add("home", app.ProgramDirectory()).Print();
    LocalAddressList& addresses = LocalAddresses();
    if (!addresses.Build(settings.localAddress)) {
        JsonLine("error").Add("reason", "no usable local IPv4 address").Print();
        LogError("pexilo-ua", "No usable local address");
        PublishPreferences(nullptr);
        return 1;
    }
    JsonLine("addresses")
        .Add("list", addresses.Addresses())
        .Add("current", addresses.CurrentLocalAddress())
        .Print();
    if (settings.userName.empty()) {
        JsonLine("error").Add("reason", "no account: give --user and --password or remember one").Print();
        PublishPreferences(nullptr);
        return 2;
    }
    if (options.localPort) {
        settings.localSipPort = *options.localPort;
    } else {
        const std::uint16_t port = PickFreePort(addresses.CurrentLocalAddress());
        if (port != 0) settings.localSipPort = port;
    }
    const bool stun = !options.noStun && settings.stunOption;
    if (!options.stunServer.empty()) {
        const std::size_t colon = options.stunServer.rfind(':');
        settings.stunServer = options.stunServer.substr(0, colon);
        settings.stunPort = static_cast<std::uint16_t>(std::stoul(options.stunServer.substr(colon + 1)));
    }
    if (stun) {
        // Before registering, so that Via, Contact and Call-ID carry the mapped address and port.
        const bool mapped = ProbeSipPort(settings, options.localPort);
        ReportNat("sip", mapped, PublicValues().sipPort);
    }

    voice::CVoiceEngine engine;
    if (auto device = MakeDevice(options)) {
        engine.SetAudioDevice(device);
        // A sound file is no room with a loudspeaker: there is no echo to cancel, and the noise
        // suppressor would take steady test tones for noise.
        voice::SEngineOptions clean;
        clean.echoCancellation = false;
        clean.noiseSuppression = false;
        engine.SetOptions(clean);
    }
    if (!options.soundDevice.empty()) engine.SetSoundDeviceNames(options.soundDevice, options.soundDevice);
    std::mutex digitLock;
    std::vector<int> digits;
    engine.SetDigitHandler([&](int, int code) {
        std::lock_guard<std::mutex> guard(digitLock);
        digits.push_back(code);
    });
    CEngineBinding binding(&engine);
    // The engine waits for the NAT pinhole burst without holding up other media operations.
    CHolePunchingEngine punching(binding);
    auto streams = std::make_unique<CStreamSet>(&punching);
    streams->SetHolePuncher(punching.Puncher());
    PublishStreamSet(streams.get());
    CStreamSetMedia media(*streams);
    if (stun)
        media.SetStunProbe(true, [](bool mapped) { ReportNat("audio", mapped, PublicValues().audioPort); });

    SIP_Control sip;
    CNotificationQueue queue;
    sip.SetSink(&queue);
    sip.SetMedia(&media);
    if (!ConfigureUserAgent(sip, settings)) {
        JsonLine("error").Add("reason", "the SIP server is not usable: " + settings.sipServer).Print();
        PublishStreamSet(nullptr);
        PublishPreferences(nullptr);
        return 1;
    }
    CallHistory history;
    history.LoadHistory(CallHistory::kFileName);
    CRegistrationKeeper keeper(sip);
    keeper.SetStunSucceeded([&settings] { return settings.stunSucceeded; });
    CCallController controller(sip, media, history);
    controller.SetBusyTone("res/busy.wav");
    Agent agent(sip, keeper, controller, options);
    keeper.SetObserver(&agent);
    controller.SetEventSink([&agent](const SCallEvent& e) { agent.OnCallEvent(e); });
    media.PrepareCall();

    if (!sip.StartModule()) {
        JsonLine("error")
            .Add("reason", "the SIP port " + std::to_string(settings.localSipPort) + " cannot be opened")
            .Print();
        PublishStreamSet(nullptr);
        PublishPreferences(nullptr);
        return 1;
    }
    JsonLine("sip")
        .Add("server", settings.sipServer + ":" + std::to_string(settings.sipServerPort))
        .Add("local", addresses.CurrentLocalAddress() + ":" + std::to_string(settings.localSipPort))
        .Add("user", settings.userName)
        .Add("wireScramble", settings.wireScramble)
        .Print();
    keeper.Start();

    InputReader input;
    bool quitting = false;
    std::int64_t quitDeadline = 0;
    const Clock& clock = SteadyClock();
    while (true) {
        if (auto n = queue.WaitPop(20)) agent.OnNotification(*n);
        while (auto more = queue.TryPop()) agent.OnNotification(*more);
        if (!quitting) {
            while (auto line = input.Take()) {
                if (!agent.Command(*line)) {
                    quitting = true;
                    break;
                }
            }
            if (input.Ended() || g_stop) quitting = true;
            if (quitting) {
                // Hang up what is still going, deregister, and give the answers a moment.
                if (sip.AnyLineBusy()) controller.HangUp();
                if (sip.IsRegistered()) keeper.Stop();
                quitDeadline = clock.NowMs() + 2000;
            }
        }
        {
            std::vector<int> got;
            {
                std::lock_guard<std::mutex> guard(digitLock);
                got.swap(digits);
            }
            for (int code : got) JsonLine("dtmf_received").Add("digit", DigitText(code)).Print();
        }
        if (auto due = keeper.NextDueMs(); due && clock.NowMs() >= *due) keeper.Poll();
        if (auto due = controller.NextDueMs(); due && clock.NowMs() >= *due) controller.Poll();
        if (quitting && (clock.NowMs() >= quitDeadline ||
                         (!sip.AnyLineBusy() && sip.LineCount() == 0 && !sip.IsRegistered() &&
                          sip.Registration().State() != e_deregistering))) {
            break;
        }
    }

    sip.StopModule();
    streams->StopAllStreams();
    history.SaveHistory(CallHistory::kFileName);
    PublishStreamSet(nullptr);
    streams.reset();
    PublishPreferences(nullptr);
    // Only what the settings file held before this run is written back.
    PreferenceSetting toSave = remembered;
    toSave.Save();
    JsonLine("exit").Print();
    LogInfo("pexilo-ua", "exit");
    CloseLog();
    return 0;
}
