#include "ui/SessionBackend.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaMethod>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <future>
#include <mutex>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramDirectory.h"
#include "app/TextConversion.h"
#include "client/LoginSequence.h"
#include "portal/WebServerInterface.h"

// The login's update question, asked on the worker: the question goes to the windows as a signal
// on the UI thread and the worker waits for AnswerUpdate. Without a window to ask, and when the
// program closes, the answer is No, so a worker never waits for a window that is not there.
class SessionBackend::UpdateQuestions : public ILoginQuestions {
public:
    explicit UpdateQuestions(SessionBackend& owner) : owner_(owner) {}

    bool AskUpdate(bool, const std::string& version, const PhoneText& question) override {
        return Ask(question, version, &PhoneBackend::updateOffered);
    }

    // A system-wide install: the user reads the news (the worker waits until it is closed, so a
    // required update's end of the program follows the message, not the other way round).
    void TellUpdate(bool, const std::string& version, const PhoneText& news) override {
        Ask(news, version, &PhoneBackend::updateNews);
    }

    // The window's answer to the question open.
    void Answer(bool yes) {
        std::lock_guard guard(lock_);
        if (!pending_) return;
        pending_->set_value(yes);
        pending_.reset();
    }

    // No more questions: the one open is answered No.
    void Close() {
        std::lock_guard guard(lock_);
        closed_ = true;
        if (pending_) pending_->set_value(false);
        pending_.reset();
    }

private:
    bool Ask(const PhoneText& text, const std::string& version,
             void (PhoneBackend::*signal)(const PhoneText&, const std::string&)) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        {
            std::lock_guard guard(lock_);
            if (closed_) return false;
            pending_ = answer;
        }
        QMetaObject::invokeMethod(
            &owner_,
            [this, text, version, signal] {
                if (!owner_.isSignalConnected(QMetaMethod::fromSignal(signal))) return Answer(false);
                emit(owner_.*signal)(text, version);
            },
            Qt::QueuedConnection);
        return answered.get();
    }

    SessionBackend& owner_;
    std::mutex lock_;  // guards pending_ and closed_ (the worker asks, the UI thread answers)
    bool closed_ = false;
    std::shared_ptr<std::promise<bool>> pending_;
};

SessionBackend::SessionBackend(PreferenceSetting& settings, const Clock& clock, QObject* parent)
    : PhoneBackend(parent), clock_(clock) {
    // Everything the session hands over runs on this (the UI) thread, queued.
    session_ = std::make_unique<PhoneSession>(
        settings,
        [this](PhoneSession::Task task) {
            QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
        },
        clock_);
    session_->SetEventSink([this](const PhoneEvent& e) { OnEvent(e); });
    session_->SetDiagnosticsListener([this](const DiagnosticsReport& report, bool finished, bool ok) {
        emit diagnosticsChanged(report, finished, ok);
    });
    wakeUp_.setSingleShot(true);
    wakeUp_.setTimerType(Qt::PreciseTimer);
    connect(&wakeUp_, &QTimer::timeout, this, &SessionBackend::RunDueTimers);
    session_->SetWakeUp([this](std::optional<std::int64_t> due) {
        if (!due) {
            wakeUp_.stop();
            return;
        }
        wakeUp_.start(static_cast<int>(std::clamp<std::int64_t>(*due - clock_.NowMs(), 0, INT32_MAX)));
    });
    WebServerInterface::SetPageOpener([](const std::string& address) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    });
}

SessionBackend::~SessionBackend() {
    // A backend whose Open failed (the program then runs without a phone) has no questions.
    if (questions_) questions_->Close();
    session_->Close();
}

bool SessionBackend::Open(std::string* error, const PhoneMedia& media) {
    if (!session_->Open(media, error)) return false;
    questions_ = std::make_unique<UpdateQuestions>(*this);
    session_->EnableLogin(*questions_);
    session_->LoadContacts(ModuleDirectory(), session_->Services().HotLine());
    return true;
}

void SessionBackend::RunDueTimers() {
    session_->RunDueTimers();
}

void SessionBackend::OnEvent(const PhoneEvent& e) {
    if (std::holds_alternative<event::Registered>(e)) {
        emit registered();
    } else if (const auto* failed = std::get_if<event::RegistrationFailed>(&e)) {
        if (failed->NoAnswer()) {
            emit registrationNotAnswered();
        } else {
            emit registrationFailed(failed->status);
        }
    } else if (const auto* status = std::get_if<event::LoginStatus>(&e)) {
        emit loginStatusChanged(LoginStepText(status->step));
    } else if (const auto* loginFailed = std::get_if<event::LoginFailed>(&e)) {
        emit this->loginFailed(loginFailed->result);
    } else if (const auto* updateFailed = std::get_if<event::UpdateFailed>(&e)) {
        LogError("SessionBackend", updateFailed->reason);  // the login goes on with this version
    } else if (const auto* error = std::get_if<event::Error>(&e)) {
        LogError("SessionBackend", error->reason);
        emit connectionFailed();
    } else if (const auto* call = std::get_if<event::Call>(&e)) {
        emit callEvent(*call);
    } else if (std::holds_alternative<event::CallTimedOut>(e)) {
        emit callTimedOut();
    } else if (const auto* shown = std::get_if<event::StatusChanged>(&e)) {
        emit callStatusChanged(shown->status);
    }
}

bool SessionBackend::StartDiagnostics(const std::string& account, const std::string& password) {
    return session_->StartDiagnostics(account, password);
}

void SessionBackend::StopDiagnostics() {
    session_->StopDiagnostics();
}

void SessionBackend::StartLogin(const LoginRequest& request) {
    session_->StoreAccount(request.account, request.password, request.rememberAccount,
                           request.rememberPassword);
    session_->StartLogin(request.account, request.password);
}

void SessionBackend::CancelLogin() {
    session_->CancelLogin();
}

void SessionBackend::AnswerUpdate(bool yes) {
    if (questions_) questions_->Answer(yes);
}

bool SessionBackend::IsRegistered() {
    return session_->IsRegistered();
}

bool SessionBackend::AnyLineBusy() {
    return session_->InCall();
}

bool SessionBackend::AnyInConversation() {
    return session_->InConversation();
}

int SessionBackend::Dial(const std::string& boxText) {
    return session_->Dial(boxText);
}

int SessionBackend::HangUp() {
    return session_->HangUp();
}

int SessionBackend::SendDigits(const std::string& digits) {
    return session_->SendDigits(digits);
}

CallStatus SessionBackend::Status() {
    return session_->Status();
}

std::string SessionBackend::LastDialled() {
    return session_->LastDialled();
}

void SessionBackend::SetRegistrationExpiry(int seconds) {
    session_->SetRegistrationExpiry(seconds);
}

SoundControls& SessionBackend::Sound() {
    return session_->Sound();
}

void SessionBackend::SetCallTones(const std::string& ring, const std::string& ringBack) {
    session_->SetCallTones(ring, ringBack);
}

void SessionBackend::PlayTone(const std::string& path, bool loop) {
    session_->PlayTone(path, loop);
}

void SessionBackend::StopTones() {
    session_->StopTones();
}

const CallHistory& SessionBackend::History() {
    return session_->History();
}

SavedAccount SessionBackend::RememberedAccount() {
    return session_->RememberedAccount();
}

std::string SessionBackend::AccountName() {
    return session_->AccountName();
}

std::string SessionBackend::AccountClass() {
    return session_->AccountClass();
}

AccountServices& SessionBackend::Services() {
    return session_->Services();
}

ContactBook& SessionBackend::Contacts() {
    return session_->Contacts();
}

void SessionBackend::Shutdown(std::function<void()> done) {
    questions_->Close();
    // The address book goes back to the portal first (when it may), then the phone stops,
    // and the history and settings are saved.
    session_->Shutdown(
        [this, done] {
            session_->Close();
            done();
        },
        true);
}

bool SessionBackend::HasVideoDevice() {
    return session_->Video().HasDevice();
}

int SessionBackend::StartVideoPreview(IVideoSink* window) {
    return session_->Video().StartPreview(window);
}

void SessionBackend::StopVideoPreview() {
    session_->Video().StopPreview();
}

bool SessionBackend::VideoPreviewRunning() {
    return session_->Video().PreviewRunning();
}

void SessionBackend::SetVideoWindows(IVideoSink* received, IVideoSink* local) {
    session_->Video().SetWindows(received, local);
}

bool SessionBackend::CallHasVideo() {
    return session_->Video().CallHasVideo();
}
