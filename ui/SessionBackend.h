// The windows' phone: the client session, its events delivered to the windows on the UI thread,
// the login sequence (portal, version check, network check, address book, registration) and the
// portal's account commands run on the session's worker.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "client/Diagnostics.h"
#include "client/LoginSequence.h"
#include "client/PhoneSession.h"
#include "ui/PhoneBackend.h"

class MainFrameDlg;

class CSessionBackend : public QObject, public IPhoneBackend {
    Q_OBJECT
public:
    explicit CSessionBackend(PreferenceSetting& settings, QObject* parent = nullptr);
    ~CSessionBackend() override;

    // Builds the phone (no network yet); false with the reason when it cannot be built.
    bool Open(std::string* error);
    // The window that shows the session's events.
    void SetWindow(MainFrameDlg* window) { window_ = window; }
    PhoneSession& Session() { return *session_; }

    void StartLogin(const SLoginRequest& request) override;
    void CancelLogin() override;
    bool IsRegistered() override;
    bool AnyLineBusy() override;
    bool AnyInConversation() override;
    int Dial(const std::string& boxText) override;
    int HangUp() override;
    int SendDigits(const std::string& digits) override;
    std::string CallStatus() override;
    std::string LastDialled() override;
    void SetRegistrationExpiry(int seconds) override;
    void SyncContacts() override;
    void SetSpeakerOn(bool on) override;
    void SetMicrophoneOn(bool on) override;
    void PlayTone(const std::string& path, bool loop) override;
    void StopTones() override;
    CallHistory& History() override;
    PreferenceSetting& Settings() override;
    std::string AccountName() override;
    std::string AccountClass() override;
    void QueryBalance(std::function<void(bool, std::string)> done) override;
    void OpenHomePage() override;
    void OpenCallDetails() override;
    void OpenRatePage() override;
    void OpenFindPassword() override;
    std::string HotLineNumber() override;
    void Shutdown(std::function<void()> done) override;
    bool HasVideoDevice() override;
    int StartVideoPreview(IVideoSink* window) override;
    void StopVideoPreview() override;
    bool VideoPreviewRunning() override;
    void SetVideoWindows(IVideoSink* received, IVideoSink* local) override;
    bool CallHasVideo() override;
    ContactBook& Contacts() override;
    WebServerInterface& Portal() override;
    std::vector<portal::CardKind>& CardKinds() override { return cardKinds_; }
    void RunBlocking(std::function<bool()> work, std::function<void(bool)> then) override;

    bool StartDiagnostics(const std::string& account, const std::string& password) override;
    void StopDiagnostics() override;
    void SetDiagnosticsListener(DiagnosticsListener listener) override;

private:
    class UpdateQuestions;

    void OnEvent(const SPhoneEvent& e);
    void ShutdownPhone(std::function<void()> done);

    PreferenceSetting& settings_;
    std::unique_ptr<PhoneSession> session_;
    std::unique_ptr<UpdateQuestions> questions_;
    std::unique_ptr<CLoginSequence> login_;
    std::unique_ptr<CDiagnostics> diagnostics_;  // made at the first run
    DiagnosticsListener diagnosticsListener_;
    MainFrameDlg* window_ = nullptr;
    std::vector<portal::CardKind> cardKinds_;
    // The call clock's text changes every second while a call is up; the status line follows it.
    QTimer clock_;
};
