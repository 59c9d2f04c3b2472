#include "client/Diagnostics.h"

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "client/LoginSequence.h"
#include "client/PhoneSession.h"
#include "portal/Http.h"
#include "portal/WebServerInterface.h"

namespace {

// Reachable when the site answers at all: any HTTP status, error statuses included, shows a
// working way out to the internet.
bool SiteAnswers(const std::string& site) {
    try {
        Utility::HTTP request(Utility::Url("http://" + site + "/"), 0, false);
        request.SendEmptyAndRead();
        return Utility::LastHttpStatus() != 0;
    } catch (const std::exception& e) {
        LogError("CDiagnostics", site + ": " + e.what());
        return false;
    }
}

}  // namespace

struct CDiagnostics::Run {
    int id = 0;
    std::string account;
    std::string password;
    std::vector<std::string> sites;
    bool networkChecked = false;
    std::string stunServer;  // fixed by the user, else empty
    std::uint16_t stunPort = 3478;
    // Results the owner takes over when the worker is done.
    bool serviceOk = false;
};

std::vector<std::string> SplitSites(const std::string& list) {
    std::vector<std::string> sites;
    std::size_t start = 0;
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
    SetLogin(nullptr);
}

void CDiagnostics::SetLogin(CLoginSequence* login) {
    if (login_ != nullptr) login_->SetExclusiveWith(nullptr);
    login_ = login;
    if (login_ != nullptr) login_->SetExclusiveWith([this] { return running_; });
}

bool CDiagnostics::Start(const std::string& account, const std::string& password) {
    if (account.empty() || password.empty() || running_ || (login_ != nullptr && login_->Busy())) return false;
    auto run = std::make_shared<Run>();
    run->id = ++run_;
    run->account = account;
    run->password = password;
    run->sites = sites_;
    run->networkChecked = serviceChecked_ || (login_ != nullptr && login_->NetworkChecked());
    if (fixedStun_) {
        run->stunServer = session_.Settings().stunServer;
        run->stunPort = session_.Settings().stunPort;
    }
    running_ = true;
    awaitingRegistration_ = false;
    report_.ClearSteps();
    report_.system = DiagnoseText::kSystem + SystemName(osRelease_);
    report_.version = std::string(DiagnoseText::kVersion) + pexilo::kProgramVersion;
    Changed(false, false);
    session_.RunBlocking([this, run] { return Work(run); },
                         [this, run](bool connect) {
                             if (run->id != run_) return;  // stopped: dropped
                             if (run->serviceOk) {
                                 serviceChecked_ = true;
                                 if (login_ != nullptr) login_->NoteNetworkChecked();
                             }
                             if (!connect) return;         // a verdict was posted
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

void CDiagnostics::Post(const std::shared_ptr<Run>& run, std::function<void(SDiagnosticsReport&)> change, bool last,
                        bool ok) {
    const int id = run->id;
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
    const auto stopped = [&] { return run->id != run_; };
    const auto step = [&](std::string SDiagnosticsReport::*line, const char* text) {
        Post(run, [line, text](SDiagnosticsReport& r) { r.*line = text; });
    };
    const auto mark = [&](std::string SDiagnosticsReport::*line, bool ok, const char* verdict = nullptr) {
        Post(
            run,
            [line, ok, verdict](SDiagnosticsReport& r) {
                r.*line += ok ? DiagnoseText::kDone : DiagnoseText::kFailed;
                if (verdict != nullptr) r.verdict = verdict;
            },
            verdict != nullptr);
    };

    // 1. The network.
    step(&SDiagnosticsReport::network, DiagnoseText::kNetwork);
    bool online = false;
    for (const std::string& site : run->sites) {
        if (stopped()) return false;
        if ((online = SiteAnswers(site))) break;
    }
    if (stopped()) return false;
    if (!online) {
        mark(&SDiagnosticsReport::network, false, DiagnoseText::kNetworkFault);
        return false;
    }
    mark(&SDiagnosticsReport::network, true);

    // 2. The login data.
    step(&SDiagnosticsReport::loginData, DiagnoseText::kLoginData);
    PreferenceSetting& settings = session_.Settings();
    std::string serverA, serverB;
    const int login = CLoginSequence::PortalLoginStep(portal_, settings, run->account, run->password, false, stopped,
                                                      nullptr, serverA, serverB);
    if (login < 0) return false;
    if (login != 0) {
        mark(&SDiagnosticsReport::loginData, false, DiagnoseText::kLoginFault);
        return false;
    }
    if (run->account.size() != 11) settings.userName = run->account;
    settings.password = run->password;
    mark(&SDiagnosticsReport::loginData, true);

    // 3. The service.
    step(&SDiagnosticsReport::service, DiagnoseText::kService);
    std::string current;
    run->serviceOk = CLoginSequence::NetworkCheckStep(settings, serverA, serverB, run->networkChecked, run->stunServer,
                                                      run->stunPort, stopped, current);
    if (stopped()) return false;
    if (!run->serviceOk) {
        mark(&SDiagnosticsReport::service, false, DiagnoseText::kServiceFault);
        return false;
    }
    mark(&SDiagnosticsReport::service, true);

    // 4. The connection; its outcome comes with the registration result.
    step(&SDiagnosticsReport::connect, DiagnoseText::kConnect);
    return true;
}

void CDiagnostics::ShowRegistrationResult(int code) {
    // Results also arrive when no run waits for one; they then only change the connect line and
    // the verdict. The connect line takes one mark, however often a result arrives.
    const bool finishing = awaitingRegistration_;
    awaitingRegistration_ = false;
    if (report_.system.empty()) {
        report_.system = DiagnoseText::kSystem + SystemName(osRelease_);
        report_.version = std::string(DiagnoseText::kVersion) + pexilo::kProgramVersion;
    }
    std::string& line = report_.connect;
    for (const char* mark : {DiagnoseText::kDone, DiagnoseText::kFailed}) {
        const std::string m = mark;
        if (line.size() >= m.size() && line.compare(line.size() - m.size(), m.size(), m) == 0) line.resize(line.size() - m.size());
    }
    if (line.empty()) line = DiagnoseText::kConnect;
    const bool ok = code == 200;
    line += ok ? DiagnoseText::kDone : DiagnoseText::kFailed;
    if (ok) {
        report_.verdict = DiagnoseText::kAllGood;
    } else if (code == 888) {
        report_.verdict = DiagnoseText::kNoAnswer;
    } else {
        report_.verdict = RefusedVerdict(code);
    }
    if (finishing) running_ = false;
    Changed(finishing, ok);
}
