/*
 * Runs the diagnostics steps on the session's worker and reports them on the owner's side. Start
 * copies its inputs into a Run and hands Work to session_.RunBlocking. Work posts each line's
 * change through Post, and the completion either ends the run or starts the phone and waits for
 * ShowRegistrationResult. Start, Stop and the destructor advance run_, and every posted change and
 * the completion compare their run's id with it, so anything left over from an older run is
 * dropped.
 */
#include "client/Diagnostics.h"

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "client/LoginSequence.h"
#include "client/PhoneSession.h"
#include "portal/Http.h"
#include "portal/WebServerInterface.h"
#include "sip/Notification.h"

namespace {

// Reachable when the site answers at all: any HTTP status, error statuses included, shows a
// working way out to the internet.
bool SiteAnswers(const std::string& site) {
    try {
        Utility::HTTP request(Utility::Url("http://" + site + "/"), 0, false);
        request.SendEmptyAndRead();
        // A status of 0 counts as no answer; an exception from the request counts as unreachable
        // and is logged.
        return Utility::LastHttpStatus() != 0;
    } catch (const std::exception& e) {
        LogError("CDiagnostics", site + ": " + e.what());
        return false;
    }
}

}  // namespace

// Holds the run's own copies of the account, password, sites and STUN choice, so changes to the
// owner's members after Start do not reach the worker.
struct CDiagnostics::Run {
    int id = 0;
    std::string account;
    std::string password;
    std::vector<std::string> sites;
    bool networkChecked = false;
    std::string stunServer;  // fixed by the user, else empty
    std::uint16_t stunPort = kDefaultStunPort;
    // Results the owner takes over when the worker is done.
    bool serviceOk = false;
};

std::vector<std::string> SplitSites(const std::string& list) {
    std::vector<std::string> sites;
    std::size_t start = 0;
    // Using <= lets the item after the last comma be read; an empty list yields one empty item,
    // which is then dropped.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start);
        const std::size_t first = item.find_first_not_of(" \t");
        const std::size_t last = item.find_last_not_of(" \t");
        if (first != std::string::npos) sites.push_back(item.substr(first, last - first + 1));
        start = comma + 1;
    }
    return sites;
}

CDiagnostics::CDiagnostics(PhoneSession& session, WebServerInterface& portal, CLoginSequence* login)
    : session_(session), portal_(portal), sites_(SplitSites(portal.Config().diagnoseSites)) {
    SetLogin(login);
}

CDiagnostics::~CDiagnostics() {
    ++run_;
    // Removes the callback given to the login, which reads running_ through this object.
    SetLogin(nullptr);
}

void CDiagnostics::SetLogin(CLoginSequence* login) {
    // The previous login's callback is removed first, so only one login at a time holds a pointer
    // to this object.
    if (login_ != nullptr) login_->SetExclusiveWith(nullptr);
    login_ = login;
    if (login_ != nullptr) login_->SetExclusiveWith([this] { return running_; });
}

bool CDiagnostics::Start(const std::string& account, const std::string& password) {
    if (account.empty() || password.empty() || running_ || (login_ != nullptr && login_->Busy()))
        return false;
    auto run = std::make_shared<Run>();
    run->id = ++run_;
    run->account = account;
    run->password = password;
    run->sites = sites_;
    // The service check is skipped when either this object or the login has already passed it in
    // this run of the program.
    run->networkChecked = serviceChecked_ || (login_ != nullptr && login_->NetworkChecked());
    if (fixedStun_) {
        run->stunServer = session_.Settings().stunServer;
        run->stunPort = session_.Settings().stunPort;
    }
    running_ = true;
    awaitingRegistration_ = false;
    report_.ClearSteps();
    report_.systemName = SystemName(osRelease_);
    report_.version = pexilo::kProgramVersion;
    Changed(false, false);
    // The second lambda receives Work's result as `connect`.
    session_.RunBlocking([this, run] { return Work(run); },
                         [this, run](bool connect) {
                             if (run->id != run_) return;  // stopped: dropped
                             if (run->serviceOk) {
                                 serviceChecked_ = true;
                                 if (login_ != nullptr) login_->NoteNetworkChecked();
                             }
                             if (!connect) return;  // a verdict was posted
                             awaitingRegistration_ = true;
                             session_.StartAfterLogin();
                         });
    return true;
}

void CDiagnostics::Stop() {
    ++run_;
    const bool wasRunning = running_;
    running_ = false;
    awaitingRegistration_ = false;
    // A stopped run ends without a verdict; its window gets its start button back.
    if (wasRunning) Changed(true, false);
}

void CDiagnostics::Post(const std::shared_ptr<Run>& run, std::function<void(DiagnosticsReport&)> change,
                        bool last, bool ok) {
    const int id = run->id;
    // Only the id is captured, and each change is checked against run_ when it runs, so a change
    // queued before a Stop or a new Start is discarded.
    session_.PostToOwner([this, id, change = std::move(change), last, ok] {
        if (id != run_) return;
        change(report_);
        if (last) running_ = false;
        Changed(last, ok);
    });
}

void CDiagnostics::Changed(bool finished, bool ok) {
    if (listener_) listener_(report_, finished, ok);
}

// The worker's part: true when the steps up to the connection passed and the phone may register.
bool CDiagnostics::Work(const std::shared_ptr<Run>& run) {
    // This check runs between steps and is also passed to the login and network steps, so a Stop
    // takes effect at the next check.
    const auto stopped = [&] { return run->id != run_; };
    using Step = DiagnosticsReport::Step;
    using Verdict = DiagnosticsReport::Verdict;
    const auto step = [&](Step DiagnosticsReport::*line) {
        Post(run, [line](DiagnosticsReport& r) { r.*line = Step::kRunning; });
    };
    // A mark with a verdict is the run's last post and clears running_ on the owner's side; a mark
    // without one only sets its line.
    const auto mark = [&](Step DiagnosticsReport::*line, bool ok, Verdict verdict = Verdict::kNone) {
        Post(
            run,
            [line, ok, verdict](DiagnosticsReport& r) {
                r.*line = ok ? Step::kDone : Step::kFailed;
                if (verdict != Verdict::kNone) r.verdict = verdict;
            },
            verdict != Verdict::kNone);
    };

    // 1. The network.
    step(&DiagnosticsReport::network);
    bool online = false;
    for (const std::string& site : run->sites) {
        if (stopped()) return false;
        // Sites are tried in order, and the first one that answers ends the search; an empty list
        // leaves online false.
        if ((online = SiteAnswers(site))) break;
    }
    if (stopped()) return false;
    if (!online) {
        mark(&DiagnosticsReport::network, false, Verdict::kNetworkFault);
        return false;
    }
    mark(&DiagnosticsReport::network, true);

    // 2. The login data.
    step(&DiagnosticsReport::loginData);
    PreferenceSetting& settings = session_.Settings();
    std::string serverA, serverB;
    const std::optional<LoginResult> login = CLoginSequence::PortalLoginStep(
        portal_, settings, run->account, run->password, false, stopped, nullptr, serverA, serverB);
    // With no result, the login line stays running and no verdict is posted.
    if (!login) return false;
    if (*login != LoginResult::kReady) {
        mark(&DiagnosticsReport::loginData, false, Verdict::kLoginFault);
        return false;
    }
    mark(&DiagnosticsReport::loginData, true);

    // 3. The service.
    step(&DiagnosticsReport::service);
    std::string current;
    run->serviceOk = CLoginSequence::NetworkCheckStep(settings, serverA, serverB, run->networkChecked,
                                                      run->stunServer, run->stunPort, stopped, current);
    if (stopped()) return false;
    if (!run->serviceOk) {
        mark(&DiagnosticsReport::service, false, Verdict::kServiceFault);
        return false;
    }
    mark(&DiagnosticsReport::service, true);

    // 4. The connection; its outcome comes with the registration result.
    step(&DiagnosticsReport::connect);
    // Returning true hands the connection to the completion, which starts the phone; this line's
    // mark comes from ShowRegistrationResult.
    return true;
}

void CDiagnostics::ShowRegistrationResult(int code) {
    // Results also arrive when no run waits for one; they then only change the connect line and
    // the verdict. The connect line takes one mark, however often a result arrives.
    const bool finishing = awaitingRegistration_;
    // The flag is cleared first, so a second result for the same run cannot finish it again.
    awaitingRegistration_ = false;
    // When no run has set the system name yet, the result fills in the name and version itself.
    if (report_.systemName.empty()) {
        report_.systemName = SystemName(osRelease_);
        report_.version = pexilo::kProgramVersion;
    }
    const bool ok = code == 200;
    report_.connect = ok ? DiagnosticsReport::Step::kDone : DiagnosticsReport::Step::kFailed;
    if (ok) {
        report_.verdict = DiagnosticsReport::Verdict::kAllGood;
    } else if (code == kNoAnswer) {
        report_.verdict = DiagnosticsReport::Verdict::kNoAnswer;
    } else {
        report_.verdict = DiagnosticsReport::Verdict::kRefused;
        // For example, a registration refused with 403 gives kRefused and refusedStatus 403, while
        // 200 gives kAllGood.
        report_.refusedStatus = code;
    }
    if (finishing) running_ = false;
    Changed(finishing, ok);
}
