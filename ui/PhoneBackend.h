// What the windows ask of the phone below them: thin commands and value queries on the client
// session, and the session's events as Qt signals on the UI thread that the windows connect to.
// The windows hold no protocol logic; every decision is made in client/ behind this object.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "client/AccountServices.h"
#include "client/CallHistory.h"
#include "client/DiagnosticsReport.h"
#include "client/PhoneSession.h"
#include "portal/PortalAnswer.h"

class ContactBook;
class IVideoSink;
class WebServerInterface;

// What the login window hands over when the user starts a login: the two fields and the two
// remember boxes (the session stores the account by its rules).
struct LoginRequest {
    std::string account;
    std::string password;
    bool rememberAccount = false;
    bool rememberPassword = false;
};

class PhoneBackend : public QObject {
    Q_OBJECT
public:
    explicit PhoneBackend(QObject* parent = nullptr) : QObject(parent) {}

    // Login: the sequence runs on a worker; its statuses and result come back as signals.
    virtual void StartLogin(const LoginRequest& request) = 0;
    virtual void CancelLogin() = 0;
    // The user's answer to `updateOffered` (Yes or No), or `true` once `updateNews` was read.
    virtual void AnswerUpdate(bool yes) { (void)yes; }

    // Calls (the call controller and the user agent's queries).
    virtual bool IsRegistered() = 0;
    virtual bool AnyLineBusy() = 0;
    virtual bool AnyInConversation() = 0;
    virtual int Dial(const std::string& boxText) = 0;
    virtual int HangUp() = 0;
    virtual int SendDigits(const std::string& digits) = 0;
    virtual CallStatus Status() = 0;
    virtual std::string LastDialled() = 0;
    virtual void SetRegistrationExpiry(int seconds) = 0;
    // The speaker and microphone switches and the mixer volumes.
    virtual SoundControls& Sound() = 0;
    // The files of the ring and the ring-back tone the phone plays (the dial page's gallery).
    virtual void SetCallTones(const std::string& ring, const std::string& ringBack) {
        (void)ring, (void)ringBack;
    }
    virtual void PlayTone(const std::string& path, bool loop) = 0;
    virtual void StopTones() = 0;
    virtual const CallHistory& History() = 0;

    // Video. Whether a capture source is there; the local preview before a call, drawn into
    // `window` (0 when it runs); whether it runs; the windows the basic video stream draws the
    // received and the local picture into (null: none); whether the call agreed on video.
    virtual bool HasVideoDevice() { return false; }
    virtual int StartVideoPreview(IVideoSink* /*window*/) { return -1; }
    virtual void StopVideoPreview() {}
    virtual bool VideoPreviewRunning() { return false; }
    virtual void SetVideoWindows(IVideoSink* /*received*/, IVideoSink* /*local*/) {}
    virtual bool CallHasVideo() { return false; }
    // The sound device whose mixer the volume sliders work on ("" for the default device).
    virtual std::string MixerDevice() { return {}; }

    // The account (the remembered one for the login window).
    virtual SavedAccount RememberedAccount() = 0;
    virtual std::string AccountName() = 0;
    virtual std::string AccountClass() = 0;

    // The account windows: the run's address book, and the account requests (balance, short
    // messages, recharge, web pages; client/AccountServices.h).
    virtual ContactBook& Contacts() = 0;
    virtual AccountServices& Services() = 0;

    // The exit path: hang up, deregister, then `done` on the UI thread (when answered, or after
    // a short wait); stopping and saving follow when the program ends.
    virtual void Shutdown(std::function<void()> done) = 0;

    // The diagnostics behind the "故障诊断" window (client/Diagnostics.h): a run with the login
    // window's account and password, false when it cannot start (a login or a run is on); the
    // report's changes come as `diagnosticsChanged`. Without a session nothing runs.
    virtual bool StartDiagnostics(const std::string& account, const std::string& password) {
        (void)account, (void)password;
        return false;
    }
    virtual void StopDiagnostics() {}

signals:
    // Registration.
    void registered();
    void registrationFailed(int status);
    void registrationNotAnswered();  // on no address of either server
    // The login.
    void loginStatusChanged(const PhoneText& text);
    void loginFailed(LoginResult result);
    // A server or port that cannot be used: the login cannot go on.
    void connectionFailed();
    // An update offer to answer with AnswerUpdate; the news of an update the package manager
    // brings, to acknowledge with AnswerUpdate(true).
    void updateOffered(const PhoneText& question, const std::string& version);
    void updateNews(const PhoneText& text, const std::string& version);
    // Calls: what happened, and what the status line shows (also every second of the call clock).
    void callEvent(const event::Call& call);
    void callTimedOut();
    void callStatusChanged(const CallStatus& status);
    // A change of the diagnostics report; `finished` with the verdict of a run (`ok`: no fault).
    void diagnosticsChanged(const DiagnosticsReport& report, bool finished, bool ok);
};
