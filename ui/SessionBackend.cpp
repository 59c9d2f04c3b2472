#include "ui/SessionBackend.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <future>
#include <mutex>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramDirectory.h"
#include "app/TextConversion.h"
#include "client/CallController.h"
#include "media/MediaLock.h"
#include "media/StreamSet.h"
#include "media/video/VideoSource.h"
#include "portal/WebServerInterface.h"
#include "sip/SipControl.h"
#include "ui/DialPanel.h"
#include "ui/LogonDlg.h"
#include "ui/MainFrameDlg.h"

namespace {

// The service's rate page (its hot line is the portal configuration's key HotLine).
constexpr const char* kRatePath = "/dftRate.do?operate=findStandRate&front=front";

}  // namespace

// The login's update question, asked on the worker: the question goes to the login window as a
// non-modal box on the UI thread and the worker waits for its answer. Closing the program
// answers No, so a worker never waits for a window that is gone.
class CSessionBackend::UpdateQuestions : public ILoginQuestions {
public:
    explicit UpdateQuestions(CSessionBackend& owner) : owner_(owner) {}

    bool AskUpdate(bool, const std::string& version, const std::string& question) override {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        {
            std::lock_guard guard(lock_);
            if (closed_) return false;
            pending_ = answer;
        }
        QMetaObject::invokeMethod(
            &owner_,
            [this, answer, text = QString::fromStdString(question), offered = QString::fromStdString(version)] {
                if (owner_.window_ == nullptr) return Answer(answer, false);
                owner_.window_->Logon()->AskUpdate(text, [this, answer](bool yes) { Answer(answer, yes); }, offered);
            },
            Qt::QueuedConnection);
        return answered.get();
    }

    // A system-wide install: the user reads the news (the worker waits until it is closed, so a
    // required update's end of the program follows the message, not the other way round).
    void TellUpdate(bool, const std::string& version, const std::string& text) override {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        {
            std::lock_guard guard(lock_);
            if (closed_) return;
            pending_ = answer;
        }
        QMetaObject::invokeMethod(
            &owner_,
            [this, answer, message = QString::fromStdString(text), offered = QString::fromStdString(version)] {
                if (owner_.window_ == nullptr) return Answer(answer, false);
                owner_.window_->Logon()->TellUpdate(message, [this, answer] { Answer(answer, true); }, offered);
            },
            Qt::QueuedConnection);
        answered.get();
    }

    // No more questions: the one open is answered No.
    void Close() {
        std::lock_guard guard(lock_);
        closed_ = true;
        if (pending_) pending_->set_value(false);
        pending_.reset();
    }

private:
    void Answer(const std::shared_ptr<std::promise<bool>>& answer, bool yes) {
        std::lock_guard guard(lock_);
        if (pending_ != answer) return;  // answered already (the program is closing)
        pending_.reset();
        answer->set_value(yes);
    }

    CSessionBackend& owner_;
    std::mutex lock_;
    bool closed_ = false;
    std::shared_ptr<std::promise<bool>> pending_;
};

CSessionBackend::CSessionBackend(PreferenceSetting& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    // Everything the session hands over runs on this (the UI) thread, queued.
    session_ = std::make_unique<PhoneSession>(settings_, [this](PhoneSession::Task task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
    });
    session_->SetEventSink([this](const SPhoneEvent& e) { OnEvent(e); });
    clock_.setInterval(1000);
    clock_.setTimerType(Qt::CoarseTimer);
    connect(&clock_, &QTimer::timeout, this, [this] {
        if (window_) window_->Dial()->RefreshStatus();
    });
    WebServerInterface::SetPageOpener(
        [](const std::string& address) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); });
}

CSessionBackend::~CSessionBackend() {
    // A backend whose Open failed (the program then runs without a phone) has no questions.
    if (questions_) questions_->Close();
    diagnostics_.reset();
    login_.reset();
    session_->Close();
}

bool CSessionBackend::Open(std::string* error) {
    SPhoneMedia media;
    if (!session_->Open(media, error)) return false;
    questions_ = std::make_unique<UpdateQuestions>(*this);
    login_ = std::make_unique<CLoginSequence>(*session_, WebServerInterface::Instance(), *questions_);
    // A STUN server of the installation's own stays for every login.
    login_->SetFixedStunServer(settings_.ApplyFixedStunServer());
    session_->LoadContacts(ModuleDirectory(), HotLineNumber());
    return true;
}

void CSessionBackend::OnEvent(const SPhoneEvent& e) {
    // Every registration result reaches the diagnostics too (a run waits for one).
    if (diagnostics_ && e.kind == PhoneEvent::kRegistered) diagnostics_->ShowRegistrationResult(200);
    if (diagnostics_ && e.kind == PhoneEvent::kRegistrationFailed) diagnostics_->ShowRegistrationResult(e.status);
    if (!window_) return;
    LogonDlg* logon = window_->Logon();
    DialPanel* panel = window_->Dial();
    switch (e.kind) {
        case PhoneEvent::kRegistered:
            window_->OnRegistered();
            return;
        case PhoneEvent::kRegistrationFailed:
            if (e.status == 888) {
                logon->OnRegisterNoAnswer();
            } else {
                logon->OnRegisterFailed(e.status);
            }
            return;
        case PhoneEvent::kLoginStatus:
            logon->ShowStatus(QString::fromStdString(e.text));
            return;
        case PhoneEvent::kLoginFailed:
            logon->OnLoginResult(e.status);
            // 3: the updater takes over (or a required update was declined); the program ends.
            if (e.status == static_cast<int>(LoginResult::kUpdating)) window_->ExitWithoutQuestions();
            return;
        case PhoneEvent::kLoggedIn:
        case PhoneEvent::kUpdateOffered:
            return;  // the header reads the class after registration; the offer comes as a question
        case PhoneEvent::kUpdateFailed:
            LogError("CSessionBackend", e.text);  // the login goes on with this version
            return;
        case PhoneEvent::kError:
            // A server or port that cannot be used: as a portal that cannot be reached.
            LogError("CSessionBackend", e.text);
            if (logon->Busy()) logon->OnLoginResult(4);
            return;
        case PhoneEvent::kAnswered:
            clock_.start();
            break;
        case PhoneEvent::kHangup:
        case PhoneEvent::kCallFailed:
        case PhoneEvent::kTimeout:
            clock_.stop();
            break;
        default:
            break;
    }
    panel->OnCallEvent(e.Name(), e.text, e.by);
}

bool CSessionBackend::StartDiagnostics(const std::string& account, const std::string& password) {
    if (!login_) return false;  // not opened: no phone to diagnose
    if (!diagnostics_) {
        diagnostics_ = std::make_unique<CDiagnostics>(*session_, WebServerInterface::Instance(), login_.get());
        diagnostics_->SetFixedStunServer(settings_.ApplyFixedStunServer());
    }
    diagnostics_->SetListener(diagnosticsListener_);
    return diagnostics_->Start(account, password);
}

void CSessionBackend::StopDiagnostics() {
    if (diagnostics_) diagnostics_->Stop();
}

void CSessionBackend::SetDiagnosticsListener(DiagnosticsListener listener) {
    diagnosticsListener_ = std::move(listener);
    if (diagnostics_) diagnostics_->SetListener(diagnosticsListener_);
}

void CSessionBackend::StartLogin(const SLoginRequest& request) {
    // The account as the two remember boxes say: a phone (11 characters) or a user name.
    if (request.account.size() == 11) {
        settings_.cellPhone = request.account;
        settings_.rememberCellPhone = request.rememberAccount;
        settings_.rememberUserName = false;
    } else {
        settings_.userName = request.account;
        settings_.rememberUserName = request.rememberAccount;
        settings_.rememberCellPhone = false;
    }
    settings_.rememberPassword = request.rememberPassword;
    settings_.password = request.password;
    // The login the user asked for wins over a diagnostics run: it never runs beside one.
    if (diagnostics_) diagnostics_->Stop();
    login_->Start(request.account, request.password);
}

void CSessionBackend::CancelLogin() {
    login_->Cancel();
}

bool CSessionBackend::IsRegistered() {
    return session_->IsRegistered();
}

bool CSessionBackend::AnyLineBusy() {
    return session_->Agent().AnyLineBusy();
}

bool CSessionBackend::AnyInConversation() {
    return session_->Agent().AnyInConversation();
}

int CSessionBackend::Dial(const std::string& boxText) {
    if (boxText.find_first_not_of(' ') == std::string::npos) return session_->Controller().Dial(boxText);
    return session_->Dial(boxText);
}

int CSessionBackend::HangUp() {
    return session_->HangUp();
}

int CSessionBackend::SendDigits(const std::string& digits) {
    return session_->SendDigits(digits);
}

std::string CSessionBackend::CallStatus() {
    return session_->Controller().Status();
}

std::string CSessionBackend::LastDialled() {
    return session_->Controller().LastDialled();
}

void CSessionBackend::SetRegistrationExpiry(int seconds) {
    session_->Agent().SetRegistrationExpiry(seconds);
}

void CSessionBackend::SyncContacts() {
    session_->RunBlocking([] { return WebServerInterface::Instance().SyncContactsPortal(); }, [](bool) {});
}

void CSessionBackend::SetSpeakerOn(bool) {}

void CSessionBackend::SetMicrophoneOn(bool on) {
    session_->SetMicrophoneMuted(!on);
}

void CSessionBackend::PlayTone(const std::string& path, bool loop) {
    if (CStreamSet* streams = StreamSet()) streams->PlayFile(path, loop);
}

void CSessionBackend::StopTones() {
    if (CStreamSet* streams = StreamSet()) streams->StopFile();
}

CallHistory& CSessionBackend::History() {
    return session_->History();
}

PreferenceSetting& CSessionBackend::Settings() {
    return settings_;
}

std::string CSessionBackend::AccountName() {
    return settings_.userName.empty() ? settings_.cellPhone : settings_.userName;
}

std::string CSessionBackend::AccountClass() {
    // The portal's text is in the service's narrow encoding; the windows read UTF-8.
    return HWSW::NarrowToUtf8(WebServerInterface::Instance().AccountClassName());
}

void CSessionBackend::QueryBalance(std::function<void(bool, std::string)> done) {
    auto result = std::make_shared<std::string>();
    session_->RunBlocking([result] { return WebServerInterface::Instance().QueryAccount(*result); },
                          [result, done](bool ok) { done(ok, *result); });
}

void CSessionBackend::OpenHomePage() {
    WebServerInterface::Instance().OpenHomePage();
}

void CSessionBackend::OpenCallDetails() {
    WebServerInterface::Instance().OpenCallDetails();
}

void CSessionBackend::OpenRatePage() {
    const std::string home = WebServerInterface::Instance().HomePageAddress();
    const std::size_t path = home.find('/', home.find("//") == std::string::npos ? 0 : home.find("//") + 2);
    QDesktopServices::openUrl(QUrl(QString::fromStdString(home.substr(0, path) + kRatePath)));
}

void CSessionBackend::OpenFindPassword() {
    WebServerInterface::Instance().OpenFindPassword();
}

std::string CSessionBackend::HotLineNumber() {
    return WebServerInterface::Instance().Config().hotLine;
}

ContactBook& CSessionBackend::Contacts() {
    return session_->Contacts();
}

WebServerInterface& CSessionBackend::Portal() {
    return WebServerInterface::Instance();
}

void CSessionBackend::RunBlocking(std::function<bool()> work, std::function<void(bool)> then) {
    session_->RunBlocking(std::move(work), std::move(then));
}

void CSessionBackend::Shutdown(std::function<void()> done) {
    questions_->Close();
    login_->Cancel();
    // The address book goes back to the portal first (when it may), then the phone stops.
    session_->UploadContacts(Portal(), [this, done](const std::string&) { ShutdownPhone(done); });
}

void CSessionBackend::ShutdownPhone(std::function<void()> done) {
    session_->Shutdown([this, done] {
        session_->Close();
        settings_.Save();
        done();
    });
}

bool CSessionBackend::HasVideoDevice() {
    const CStreamSet* streams = StreamSet();
    if (!streams) return false;
    return streams->VideoSource() == kTestPatternSourceName || !VideoCaptureDevices().empty();
}

int CSessionBackend::StartVideoPreview(IVideoSink* window) {
    CStreamSet* streams = StreamSet();
    if (!streams) return -1;
    MediaLockGuard guard(MediaLock());
    streams->BasicVideo().SetPreviewWindow(window);
    return streams->BasicVideo().StartPreview();
}

void CSessionBackend::StopVideoPreview() {
    if (CStreamSet* streams = StreamSet()) streams->BasicVideo().StopPreview();
}

bool CSessionBackend::VideoPreviewRunning() {
    CStreamSet* streams = StreamSet();
    if (!streams) return false;
    MediaLockGuard guard(MediaLock());
    return streams->BasicVideo().PreviewRunning();
}

void CSessionBackend::SetVideoWindows(IVideoSink* received, IVideoSink* local) {
    CStreamSet* streams = StreamSet();
    if (!streams) return;
    MediaLockGuard guard(MediaLock());
    streams->BasicVideo().SetRenderWindow(received);
    streams->BasicVideo().SetPreviewWindow(local);
}

bool CSessionBackend::CallHasVideo() {
    CStreamSet* streams = StreamSet();
    if (!streams) return false;
    MediaLockGuard guard(MediaLock());
    const CVideoStream& video = streams->BasicVideo();
    return video.txOn || video.rxOn;
}
