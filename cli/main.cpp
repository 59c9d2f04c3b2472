// pexilo-ua, the headless softphone.
//
// The phone is client/PhoneSession, the same as the windows'. This program is its owner: one
// thread that waits in poll() on standard input and a wake-up descriptor, runs what the session
// posts to it, turns each command line into a session call and each session event into one JSON
// object per line on standard output. Between events it sleeps.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/CorvelApp.h"
#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "cli/AgentOptions.h"
#include "cli/JsonLine.h"
#include "client/CallController.h"
#include "client/Diagnostics.h"
#include "client/LoginSequence.h"
#include "client/PhoneSession.h"
#include "media/OwnAddress.h"
#include "media/video/VideoSource.h"
#include "portal/WebServerInterface.h"
#include "sip/SipControl.h"

namespace {

// The owner's side of PhoneSession::Post: tasks queued from any thread, an eventfd that wakes
// the poll() loop. A signal writes to the same descriptor.
class OwnerQueue {
public:
    OwnerQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~OwnerQueue() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Fd() const { return fd_; }
    void Post(std::function<void()> task) {
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
        }
        Wake(fd_);
    }
    static void Wake(int fd) {
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) {
            // the counter is already non-zero: the loop wakes anyway
        }
    }
    // Runs what is queued, in order, including tasks queued meanwhile.
    void RunAll() {
        std::uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) < 0) {
            // nothing was signalled
        }
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard guard(lock_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    int fd_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
};

volatile sig_atomic_t g_stop = 0;
int g_wakeFd = -1;

void OnSignal(int) {
    g_stop = 1;
    if (g_wakeFd >= 0) OwnerQueue::Wake(g_wakeFd);
}

const char* kCommandList[] = {"call NUMBER", "answer", "hangup", "dtmf DIGITS", "hold", "resume", "register",
                              "unregister", "status", "lines", "stats", "diagnose", "help", "quit"};

void PrintEvent(const SPhoneEvent& e, const PreferenceSetting& settings, bool rawNotify) {
    switch (e.kind) {
        case PhoneEvent::kNotify:
            if (!rawNotify) return;
            JsonLine("notify")
                .Add("kind", static_cast<std::int64_t>(std::atoi(e.by.c_str())))
                .Add("value", static_cast<std::int64_t>(e.status))
                .Add("line", static_cast<std::int64_t>(e.line))
                .Add("peer", e.peer)
                .Print();
            return;
        case PhoneEvent::kRegistered:
            JsonLine("registered").Add("user", e.peer).Print();
            return;
        case PhoneEvent::kRegistrationFailed: {
            JsonLine line("registration_failed");
            line.Add("status", static_cast<std::int64_t>(e.status));
            if (!e.text.empty()) line.Add("text", e.text);
            line.Print();
            return;
        }
        case PhoneEvent::kUnregistered:
            JsonLine("unregistered").Print();
            return;
        case PhoneEvent::kUnregistrationFailed:
            JsonLine("unregistration_failed").Add("status", static_cast<std::int64_t>(e.status)).Print();
            return;
        case PhoneEvent::kNat:
            JsonLine("nat").Add("probe", e.text).Add("type", e.by).Add("address", e.peer).Print();
            return;
        case PhoneEvent::kSipStarted:
            JsonLine("sip")
                .Add("server", e.peer)
                .Add("local", e.text)
                .Add("user", settings.userName)
                .Add("wireScramble", settings.wireScramble)
                .Print();
            return;
        case PhoneEvent::kError:
            JsonLine("error").Add("reason", e.text).Print();
            return;
        case PhoneEvent::kDtmfReceived:
            JsonLine("dtmf_received").Add("digit", e.text).Print();
            return;
        case PhoneEvent::kDialRefused:
            JsonLine("dial_refused").Add("reason", e.text).Print();
            return;
        case PhoneEvent::kHolding:
        case PhoneEvent::kResuming:
            JsonLine(e.Name()).Add("line", static_cast<std::int64_t>(e.line)).Print();
            return;
        case PhoneEvent::kQuality: {
            const SCallQuality& q = e.quality;
            JsonLine("quality")
                .Add("line", static_cast<std::int64_t>(e.line))
                .Add("codec", q.codec)
                .Add("sent", q.packetsSent)
                .Add("received", q.packetsReceived)
                .Add("loss", q.lossPercent)
                .Add("jitter_ms", q.jitterMs)
                .Add("rtt_ms", q.roundTripMs)
                .Add("mos", q.mos)
                .Add("concealed", q.concealedFrames)
                .Add("held", q.heldFrames)
                .Add("skipped", q.skippedFrames)
                .Add("video_frames_sent", q.videoFramesSent)
                .Add("video_frames_received", q.videoFramesReceived)
                .Add("final", q.final)
                .Print();
            return;
        }
        case PhoneEvent::kLoginStatus:
            JsonLine("login_status").Add("text", e.text).Print();
            return;
        case PhoneEvent::kLoggedIn: {
            std::vector<std::string> servers;
            std::size_t start = 0;
            while (start <= e.peer.size()) {
                const std::size_t comma = e.peer.find(',', start);
                const std::string one = e.peer.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!one.empty()) servers.push_back(one);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            JsonLine("logged_in").Add("servers", servers).Add("class", e.text).Print();
            return;
        }
        case PhoneEvent::kLoginFailed:
            JsonLine("login_failed").Add("result", static_cast<std::int64_t>(e.status)).Add("text", e.text).Print();
            return;
        case PhoneEvent::kUpdateOffered:
            JsonLine("update_offered")
                .Add("version", e.text)
                .Add("required", e.status != 0)
                .Add("through", e.by)
                .Print();
            return;
        case PhoneEvent::kUpdateFailed:
            JsonLine("update_failed").Add("reason", e.text).Print();
            return;
        default:
            break;
    }
    JsonLine line(e.Name());
    if (e.line != 0) line.Add("line", static_cast<std::int64_t>(e.line));
    line.Add("peer", e.peer);
    if (e.kind == PhoneEvent::kCallFailed || e.status != 0) line.Add("status", static_cast<std::int64_t>(e.status));
    if (!e.text.empty()) line.Add("text", e.text);
    if (!e.by.empty()) line.Add("by", e.by);
    line.Print();
}

// "talking", "ringing": the state names of a line for people.
// The call lines as people read them: "STATE CALL-ID" each, the state in words. Taken from the
// agent's dump ("e_wait_200 Call-ID: x", the header as received) under the agent's own lock.
std::vector<std::string> ReadableLines(SIP_Control& sip) {
    static const std::pair<std::string_view, std::string_view> kWords[] = {
        {"e_idle", "idle"},
        {"e_wait_user", "incoming"},
        {"e_wait_ring", "calling"},
        {"e_wait_200", "ringing"},
        {"e_wait_200ack", "answered, waiting for ACK"},
        {"e_talking", "talking"},
    };
    std::vector<std::string> lines;
    std::istringstream dump(sip.DumpLines());
    for (std::string entry; std::getline(dump, entry);) {
        while (!entry.empty() && (entry.back() == '\r' || entry.back() == ' ')) entry.pop_back();
        if (entry.empty()) continue;
        const std::size_t space = entry.find(' ');
        std::string state = entry.substr(0, space);
        for (const auto& [name, words] : kWords) {
            if (state == name) state = words;
        }
        std::string callId = space == std::string::npos ? std::string() : entry.substr(space + 1);
        const std::size_t colon = callId.find(':');
        if (colon != std::string::npos) callId.erase(0, colon + 1);  // "Call-ID:" or "i:"
        callId.erase(0, std::min(callId.size(), callId.find_first_not_of(" \t")));
        lines.push_back(callId.empty() ? state : state + " " + callId);
    }
    return lines;
}

// One command line; false for "quit".
bool Command(PhoneSession& session, const std::string& text) {
    std::istringstream in(text);
    std::string verb, argument, extra;
    in >> verb >> argument >> extra;
    if (verb.empty()) return true;
    const auto refuse = [&](const std::string& reason) {
        JsonLine("error").Add("command", text).Add("reason", reason).Print();
    };
    const bool wantsArgument = verb == "call" || verb == "dtmf";
    if (!extra.empty() || (!wantsArgument && !argument.empty())) {
        refuse("too many arguments");
        return true;
    }
    SIP_Control& sip = session.Agent();
    if (verb == "call") {
        if (argument.empty()) {
            refuse("call needs a number");
        } else {
            session.Dial(argument);  // a refusal is its own event
        }
    } else if (verb == "answer") {
        if (session.Answer() != 0) refuse("no call is offered");
    } else if (verb == "hangup") {
        if (session.HangUp() != 0) refuse("no call to hang up");
    } else if (verb == "dtmf") {
        if (argument.empty() || argument.find_first_not_of("0123456789*#") != std::string::npos) {
            refuse("dtmf wants digits 0-9, * and #");
        } else if (session.SendDigits(argument) < 0) {
            refuse("no call to send digits on");
        } else {
            JsonLine("dtmf_sent").Add("digits", argument).Print();
        }
    } else if (verb == "hold" || verb == "resume") {
        if (session.Hold(verb == "hold") != 0) refuse("no call in conversation");
    } else if (verb == "register") {
        if (session.Register() < 0) refuse("register could not be sent");
    } else if (verb == "unregister") {
        if (session.Unregister() < 0) refuse("not registered");
    } else if (verb == "status") {
        CCallController& controller = session.Controller();
        JsonLine("status")
            .Add("registered", sip.IsRegistered())
            .Add("text", controller.Status())
            .Add("lines", static_cast<std::int64_t>(sip.LineCount()))
            .Add("line", static_cast<std::int64_t>(controller.ShownLine()))
            .Add("hold", session.Holding())
            .Print();
    } else if (verb == "lines") {
        const std::vector<std::string> lines = ReadableLines(sip);
        std::string dump;
        for (const std::string& line : lines) dump += line + "\n";
        JsonLine("lines")
            .Add("lines", lines)
            .Add("dump", dump)
            .Add("count", static_cast<std::int64_t>(sip.LineCount()))
            .Print();
    } else if (verb == "stats") {
        if (!session.ReportQuality()) refuse("no call");
    } else if (verb == "help") {
        JsonLine("help").Add("commands", std::vector<std::string>(std::begin(kCommandList), std::end(kCommandList))).Print();
    } else if (verb == "quit" || verb == "exit") {
        return false;
    } else {
        refuse("unknown command");
    }
    return true;
}

// Splits what arrives on standard input into lines.
class LineSplitter {
public:
    template <typename F>
    void Feed(const char* data, std::size_t n, F&& onLine) {
        pending_.append(data, n);
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine(line);
        }
        // A line longer than any command is cut off rather than kept growing.
        if (pending_.size() > 65536) pending_.clear();
    }
    std::string Rest() { return std::move(pending_); }

private:
    std::string pending_;
};

// The agent answers the login's questions from its options.
class AgentQuestions : public ILoginQuestions {
public:
    explicit AgentQuestions(bool acceptUpdate) : acceptUpdate_(acceptUpdate) {}
    bool AskUpdate(bool, const std::string&, const std::string&) override { return acceptUpdate_; }

private:
    bool acceptUpdate_;
};

}  // namespace

int main(int argc, char** argv) {
    AgentOptions options;
    std::string error;
    if (!ParseAgentOptions(argc, argv, options, error)) {
        JsonLine("error").Add("reason", error).Print();
        std::fputs(AgentUsage(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(AgentUsage(), stderr);
        return 0;
    }
    if (options.version) {
        std::printf("pexilo-ua %s\n", pexilo::kProgramVersion);
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);

    CorvelApp app;
    std::vector<std::string> appArgs;
    if (!options.home.empty()) appArgs = {"--home", options.home};
    if (!app.InitInstance(appArgs)) {
        JsonLine("error").Add("reason", app.LastError()).Print();
        return 1;
    }

    PreferenceSetting settings(pexilo::kSettingsFileName);
    settings.Load();
    // What the command line gives is used for this run and not remembered.
    const PreferenceSetting remembered = settings;
    if (!options.localAddress.empty()) settings.localAddress = options.localAddress;
    if (options.wireScramble) settings.wireScramble = *options.wireScramble;
    // The synthetic picture is there for video calls: it turns them on.
    if (options.videoSource == kTestPatternSourceName) settings.videoCalls = true;
    if (!options.sipServer.empty()) settings.ResolveServer(options.sipServer);
    const bool portalLogin = options.sipServer.empty();
    // The password: the option, else the environment (it does not show in ps), else remembered.
    if (options.password) {
        settings.password = *options.password;
    } else if (const char* fromEnvironment = std::getenv("PEXILO_PASSWORD"); fromEnvironment && *fromEnvironment) {
        settings.password = fromEnvironment;
    }
    std::string account;
    if (options.user) {
        account = *options.user;
    } else if (settings.rememberCellPhone && !settings.cellPhone.empty()) {
        account = settings.cellPhone;
    } else {
        account = settings.userName;
    }
    settings.userName = account;
    // --remember keeps account and password as the login window's two boxes would.
    PreferenceSetting toSave = remembered;
    if (options.remember && !account.empty()) CLoginSequence::StoreAccount(toSave, account, settings.password, true);
    const bool fixedStun = !options.stunServer.empty();
    if (options.noStun) settings.stunOption = false;
    if (!options.stunServer.empty()) {
        const std::size_t colon = options.stunServer.rfind(':');
        settings.stunServer = options.stunServer.substr(0, colon);
        settings.stunPort = static_cast<std::uint16_t>(std::stoul(options.stunServer.substr(colon + 1)));
    }

    JsonLine("start").Add("version", pexilo::kProgramVersion).Add("home", app.ProgramDirectory()).Print();
    LocalAddressList& addresses = LocalAddresses();
    PublishPreferences(&settings);
    if (!addresses.Build(settings.localAddress)) {
        JsonLine("error").Add("reason", "no usable local IPv4 address").Print();
        LogError("pexilo-ua", "No usable local address");
        PublishPreferences(nullptr);
        return 1;
    }
    JsonLine("addresses").Add("list", addresses.Addresses()).Add("current", addresses.CurrentLocalAddress()).Print();
    if (account.empty() || (portalLogin && settings.password.empty())) {
        JsonLine("error").Add("reason", "no account: give --user and --password or remember one").Print();
        PublishPreferences(nullptr);
        return 2;
    }

    OwnerQueue owner;
    g_wakeFd = owner.Fd();
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);

    PhoneSession session(settings, [&owner](PhoneSession::Task task) { owner.Post(std::move(task)); });
    int exitCode = 0;
    bool quitting = false;
    bool done = false;
    const auto quit = [&](int code) {
        if (quitting) return;
        quitting = true;
        exitCode = code;
        session.Shutdown([&done] { done = true; });
    };
    std::unique_ptr<CDiagnostics> diagnostics;
    session.SetEventSink([&](const SPhoneEvent& e) {
        PrintEvent(e, settings, options.rawNotify);
        if (diagnostics && e.kind == PhoneEvent::kRegistered) diagnostics->ShowRegistrationResult(200);
        if (diagnostics && e.kind == PhoneEvent::kRegistrationFailed) diagnostics->ShowRegistrationResult(e.status);
        if (e.kind == PhoneEvent::kIncoming && options.autoAnswer) session.Answer();
        if (e.kind == PhoneEvent::kError) quit(1);
        // A failed login ends the agent with the login's result (3: quitting for an update).
        if (e.kind == PhoneEvent::kLoginFailed) quit(e.status);
    });
    session.SetFixedSipPort(options.localPort);
    SPhoneMedia media;
    media.audioIn = options.audioIn;
    media.audioOut = options.audioOut;
    media.soundDevice = options.soundDevice;
    media.nullAudio = options.nullAudio;
    media.videoSource = options.videoSource;
    if (!session.Open(media, &error)) {
        JsonLine("error").Add("reason", error).Print();
        return 1;
    }
    AgentQuestions questions(options.acceptUpdate);
    std::unique_ptr<CLoginSequence> login;
    if (portalLogin) {
        WebServerInterface& portal = WebServerInterface::Instance();
        if (!options.portals.empty()) {
            portal.SetBaseAddresses(options.portals[0], options.portals.size() > 1 ? options.portals[1] : options.portals[0]);
        }
        login = std::make_unique<CLoginSequence>(session, portal, questions);
        login->SetFixedStunServer(fixedStun);
        diagnostics = std::make_unique<CDiagnostics>(session, portal, login.get());
        diagnostics->SetFixedStunServer(fixedStun);
        diagnostics->SetListener([&](const SDiagnosticsReport& report, bool finished, bool ok) {
            if (!finished) return;
            JsonLine("diagnosis").Add("report", report.Text()).Add("verdict", report.verdict).Add("ok", ok).Print();
            // --diagnose ends with the verdict: 0 when it found no fault.
            if (options.diagnose) quit(ok ? 0 : 1);
        });
        if (options.diagnose) {
            diagnostics->Start(account, settings.password);
        } else {
            login->Start(account, settings.password);
        }
    } else {
        session.Connect();
    }
    // "diagnose" runs the diagnostics while the agent goes on; the other commands go to the phone.
    const auto command = [&](const std::string& line) {
        std::istringstream words(line);
        std::string verb, rest;
        words >> verb;
        if (verb != "diagnose") return Command(session, line);
        if (words >> rest) {
            JsonLine("error").Add("reason", "diagnose takes no argument").Print();
        } else if (!diagnostics) {
            JsonLine("error").Add("reason", "diagnose needs a portal login (no --sip-server)").Print();
        } else if (!diagnostics->Start(account, settings.password)) {
            JsonLine("error").Add("reason", "diagnose: a login or the diagnostics are running").Print();
        }
        return true;
    };

    LineSplitter splitter;
    bool inputOpen = true;
    while (!done) {
        pollfd fds[2] = {{owner.Fd(), POLLIN, 0}, {inputOpen && !quitting ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        owner.RunAll();
        if (g_stop) quit(0);
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n > 0) {
                splitter.Feed(buffer, static_cast<std::size_t>(n), [&](const std::string& line) {
                    if (!quitting && !command(line)) quit(0);
                });
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputOpen = false;
                const std::string rest = splitter.Rest();
                if (!rest.empty() && !quitting && !command(rest)) quit(0);
                quit(0);
            }
        }
    }

    diagnostics.reset();
    login.reset();
    session.Close();
    PublishPreferences(nullptr);
    // Only what the settings file held before this run (and what --remember adds) is written back.
    toSave.Save();
    JsonLine("exit").Print();
    LogInfo("pexilo-ua", "exit");
    CloseLog();
    g_wakeFd = -1;
    return exitCode;
}
