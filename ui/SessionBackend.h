// The windows' phone: the client session on the UI thread. What the session posts runs queued on
// this object's thread, its one wake-up is a single-shot QTimer, and its events go out as the
// signals of PhoneBackend. It knows no window: the windows connect to it.
#pragma once

#include <QTimer>
#include <memory>

#include "client/PhoneSession.h"
#include "ui/PhoneBackend.h"

class SessionBackend : public PhoneBackend {
    Q_OBJECT
public:
    explicit SessionBackend(PreferenceSetting& settings, const Clock& clock = SteadyClock(),
                            QObject* parent = nullptr);
    ~SessionBackend() override;

    // Builds the phone (no network yet) and gets the login ready; false with the reason when the
    // phone cannot be built.
    bool Open(std::string* error, const PhoneMedia& media = {});
    PhoneSession& Session() { return *session_; }

    void StartLogin(const LoginRequest& request) override;
    void CancelLogin() override;
    void AnswerUpdate(bool yes) override;
    bool IsRegistered() override;
    bool AnyLineBusy() override;
    bool AnyInConversation() override;
    int Dial(const std::string& boxText) override;
    int HangUp() override;
    int SendDigits(const std::string& digits) override;
    CallStatus Status() override;
    std::string LastDialled() override;
    void SetRegistrationExpiry(int seconds) override;
    SoundControls& Sound() override;
    void SetCallTones(const std::string& ring, const std::string& ringBack) override;
    void PlayTone(const std::string& path, bool loop) override;
    void StopTones() override;
    const CallHistory& History() override;
    SavedAccount RememberedAccount() override;
    std::string AccountName() override;
    std::string AccountClass() override;
    void Shutdown(std::function<void()> done) override;
    bool HasVideoDevice() override;
    int StartVideoPreview(IVideoSink* window) override;
    void StopVideoPreview() override;
    bool VideoPreviewRunning() override;
    void SetVideoWindows(IVideoSink* received, IVideoSink* local) override;
    bool CallHasVideo() override;
    ContactBook& Contacts() override;
    AccountServices& Services() override;

    bool StartDiagnostics(const std::string& account, const std::string& password) override;
    void StopDiagnostics() override;

    // The session's wake-up came (the QTimer, or a test that moved its clock).
    void RunDueTimers();

private:
    class UpdateQuestions;

    void OnEvent(const PhoneEvent& e);

    const Clock& clock_;
    std::unique_ptr<PhoneSession> session_;
    std::unique_ptr<UpdateQuestions> questions_;
    // The session's one wake-up.
    QTimer wakeUp_;
};
