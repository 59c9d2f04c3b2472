// pexilo-ua, the headless softphone.
//
// The phone is client/PhoneSession, the same as the windows'. This program is its owner: one
// thread that waits in poll() on standard input and a wake-up descriptor, runs what the session
// posts to it, turns each command line into a session call and each session event into one JSON
// object per line on standard output. Between events it sleeps.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/CorvelApp.h"
#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "cli/AgentCommands.h"
#include "cli/AgentOptions.h"
#include "cli/JsonLine.h"
#include "cli/OwnerLoop.h"
#include "client/LoginSequence.h"
#include "client/PhoneSession.h"

namespace {

volatile sig_atomic_t g_stop = 0;
int g_wakeFd = -1;

void OnSignal(int) {
    g_stop = 1;
    if (g_wakeFd >= 0) OwnerQueue::Wake(g_wakeFd);
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::int64_t Int(std::int32_t value) {
    return static_cast<std::int64_t>(value);
}

// Every event of the session as its one JSON line.
void PrintEvent(const PhoneEvent& e, bool rawNotify) {
    // Raw notifications only when asked for; the status line's changes are the "status" command's.
    if ((std::holds_alternative<event::Notify>(e) && !rawNotify) ||
        std::holds_alternative<event::StatusChanged>(e))
        return;
    JsonLine line(EventName(e));
    std::visit(
        Overloaded{
            [&](const event::Notify& n) {
                line.Add("kind", Int(n.kind))
                    .Add("value", Int(n.value))
                    .Add("line", Int(n.line))
                    .Add("peer", n.peer);
            },
            [&](const event::Registered& r) { line.Add("user", r.user); },
            [&](const event::RegistrationFailed& f) {
                line.Add("status", Int(f.status));
                if (f.NoAnswer()) line.Add("text", "no answer");
            },
            [&](const event::Unregistered&) {},
            [&](const event::UnregistrationFailed& f) { line.Add("status", Int(f.status)); },
            [&](const event::Nat& n) {
                line.Add("probe", n.probe).Add("type", n.type).Add("address", n.address);
            },
            [&](const event::SipStarted& s) {
                line.Add("server", s.server)
                    .Add("local", s.local)
                    .Add("user", s.user)
                    .Add("wireScramble", s.wireScramble);
            },
            [&](const event::Error& err) { line.Add("reason", err.reason); },
            [&](const event::DtmfReceived& d) { line.Add("digit", d.digit); },
            [&](const event::DialRefused& r) { line.Add("reason", r.reason); },
            [&](const event::HoldChanged& h) { line.Add("line", Int(h.line)); },
            [&](const event::Quality& q) {
                const SCallQuality& f = q.figures;
                line.Add("line", Int(q.line))
                    .Add("codec", f.codec)
                    .Add("sent", f.packetsSent)
                    .Add("received", f.packetsReceived)
                    .Add("loss", f.lossPercent)
                    .Add("jitter_ms", f.jitterMs)
                    .Add("rtt_ms", f.roundTripMs)
                    .Add("mos", f.mos)
                    .Add("concealed", f.concealedFrames)
                    .Add("held", f.heldFrames)
                    .Add("skipped", f.skippedFrames)
                    .Add("video_frames_sent", f.videoFramesSent)
                    .Add("video_frames_received", f.videoFramesReceived)
                    .Add("final", f.final);
            },
            [&](const event::LoginStatus& s) { line.Add("text", LoginStepText(s.step).Chinese()); },
            [&](const event::LoggedIn& l) { line.Add("servers", l.servers).Add("class", l.className); },
            [&](const event::LoginFailed& f) {
                line.Add("result", static_cast<std::int64_t>(f.result))
                    .Add("text", LoginFailedText(f).Chinese());
            },
            [&](const event::UpdateOffered& u) {
                line.Add("version", u.version)
                    .Add("required", u.required)
                    .Add("through", u.byPackageManager ? "package manager" : "updater");
            },
            [&](const event::UpdateFailed& u) { line.Add("reason", u.reason); },
            [&](const event::Call& c) {
                if (c.line != 0) line.Add("line", Int(c.line));
                line.Add("peer", c.peer);
                if (c.kind == event::CallKind::kCallFailed || c.status != 0)
                    line.Add("status", Int(c.status));
                if (c.shown) {
                    const std::string text = CallStatusText(*c.shown).Chinese();
                    if (!text.empty()) line.Add("text", text);
                }
                if (c.by) line.Add("by", *c.by == event::HungUpBy::kRemote ? "remote" : "local");
            },
            [&](const event::StatusChanged&) {},
            [&](const event::CallTimedOut&) {
                line.Add("peer", "").Add("status", Int(408)).Add("text", CallTimedOutText().Chinese());
            },
            [&](const event::HistoryAdded& h) {
                line.Add("peer", h.number).Add("text", h.answered ? "answered" : "unanswered");
            },
        },
        e);
    line.Print();
}

// The agent answers the login's questions from its options.
class AgentQuestions : public ILoginQuestions {
public:
    explicit AgentQuestions(bool acceptUpdate) : acceptUpdate_(acceptUpdate) {}
    bool AskUpdate(bool, const std::string&, const PhoneText&) override { return acceptUpdate_; }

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
    OwnerQueue owner;
    // Made before the command line's values go into the settings: those are used for this run
    // and not remembered.
    PhoneSession session(settings, [&owner](PhoneSession::Task task) { owner.Post(std::move(task)); });
    std::optional<std::int64_t> wakeUp;
    session.SetWakeUp([&wakeUp](std::optional<std::int64_t> due) { wakeUp = due; });
    ApplyToSettings(options, settings);
    const bool portalLogin = options.sipServer.empty();
    // The account: the option, else the remembered one; the password: the option, else the
    // environment (it does not show in ps), else the remembered one.
    const SavedAccount remembered = session.RememberedAccount();
    const std::string account = options.user.value_or(remembered.account);
    std::string password = remembered.password;
    if (options.password) {
        password = *options.password;
    } else if (const char* fromEnvironment = std::getenv("PEXILO_PASSWORD");
               fromEnvironment && *fromEnvironment) {
        password = fromEnvironment;
    }
    settings.password = password;
    // --remember keeps account and password as the login window's two boxes would.
    if (options.remember && !account.empty()) session.StoreAccount(account, password, true, true);

    JsonLine("start").Add("version", pexilo::kProgramVersion).Add("home", app.ProgramDirectory()).Print();
    if (!session.FindAddresses()) {
        JsonLine("error").Add("reason", "no usable local IPv4 address").Print();
        return 1;
    }
    JsonLine("addresses")
        .Add("list", session.LocalAddressList())
        .Add("current", session.CurrentLocalAddress())
        .Print();
    if (account.empty() || (portalLogin && password.empty())) {
        JsonLine("error").Add("reason", "no account: give --user and --password or remember one").Print();
        return 2;
    }

    g_wakeFd = owner.Fd();
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);

    int exitCode = 0;
    bool quitting = false;
    bool done = false;
    const auto quit = [&](int code) {
        if (quitting) return;
        quitting = true;
        exitCode = code;
        session.Shutdown([&done] { done = true; });
    };
    session.SetEventSink([&](const PhoneEvent& e) {
        PrintEvent(e, options.rawNotify);
        const auto* call = std::get_if<event::Call>(&e);
        if (call && call->kind == event::CallKind::kIncoming && options.autoAnswer) session.Answer();
        if (std::holds_alternative<event::Error>(e)) quit(1);
        // A failed login ends the agent with the login's result (3: quitting for an update).
        if (const auto* failed = std::get_if<event::LoginFailed>(&e)) quit(static_cast<int>(failed->result));
    });
    session.SetFixedSipPort(options.localPort);
    if (!session.Open(MediaOf(options), &error)) {
        JsonLine("error").Add("reason", error).Print();
        return 1;
    }
    AgentQuestions questions(options.acceptUpdate);
    if (portalLogin) {
        session.EnableLogin(questions, options.portals);
        session.SetDiagnosticsListener([&](const DiagnosticsReport& report, bool finished, bool ok) {
            if (!finished) return;
            JsonLine("diagnosis")
                .Add("report", report.Text())
                .Add("verdict", report.VerdictText().Chinese())
                .Add("ok", ok)
                .Print();
            // --diagnose ends with the verdict: 0 when it found no fault.
            if (options.diagnose) quit(ok ? 0 : 1);
        });
        if (options.diagnose) {
            session.StartDiagnostics(account, password);
        } else {
            session.StartLogin(account, password);
        }
    } else {
        session.Connect(account);
    }
    // "diagnose" runs the diagnostics while the agent goes on; the other commands go to the phone.
    const auto command = [&](const std::string& line) {
        return RunAgentCommand(session, line, account, password);
    };

    LineSplitter splitter;
    bool inputOpen = true;
    const Clock& clock = session.TimeSource();
    while (!done) {
        pollfd fds[2] = {{owner.Fd(), POLLIN, 0}, {inputOpen && !quitting ? 0 : -1, POLLIN, 0}};
        // Sleeps until input, a task of the session, or the session's next timer.
        const int timeout =
            wakeUp ? static_cast<int>(std::clamp<std::int64_t>(*wakeUp - clock.NowMs(), 0, INT32_MAX)) : -1;
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        owner.RunAll();
        if (wakeUp && clock.NowMs() >= *wakeUp) session.RunDueTimers();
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

    // Saves the history and only what the settings file held before this run (and what
    // --remember adds).
    session.Close();
    JsonLine("exit").Print();
    LogInfo("pexilo-ua", "exit");
    CloseLog();
    g_wakeFd = -1;
    return exitCode;
}
