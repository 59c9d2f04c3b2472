#include "ui/SessionBackend.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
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

// The service's hot line and rate page: configuration, fictitious until a service sets them.
constexpr const char* kHotLine = "95000";
constexpr const char* kRatePath = "/dftRate.do?operate=findStandRate&front=front";

}  // namespace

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
    session_->Close();
}

bool CSessionBackend::Open(std::string* error) {
    SPhoneMedia media;
    return session_->Open(media, error);
}

void CSessionBackend::OnEvent(const SPhoneEvent& e) {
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

void CSessionBackend::StartLogin(const SLoginRequest& request) {
    // Without the portal's login sequence the remembered SIP server is used as it stands.
    settings_.userName = request.account;
    settings_.password = request.password;
    if (request.account.size() == 11) {
        settings_.cellPhone = request.account;
        settings_.rememberCellPhone = request.rememberAccount;
    } else {
        settings_.rememberUserName = request.rememberAccount;
    }
    settings_.rememberPassword = request.rememberPassword;
    session_->Connect();
}

void CSessionBackend::CancelLogin() {}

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
    return WebServerInterface::Instance().AccountClassName();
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
    return kHotLine;
}

void CSessionBackend::Shutdown(std::function<void()> done) {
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
