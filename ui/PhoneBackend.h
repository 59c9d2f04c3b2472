// What the windows ask of the phone below them: thin commands and queries on the client session.
// The windows hold no protocol logic; every decision is made in client/ behind this interface,
// and the session's events come back to the windows' slots on the UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/CallHistory.h"
#include "client/DiagnosticsReport.h"
#include "portal/PortalAnswer.h"

class ContactBook;
class IVideoSink;
class PreferenceSetting;
class WebServerInterface;

// What the login window hands over when the user starts a login: the two fields and the two
// remember boxes (the session stores the account by its rules).
struct SLoginRequest {
    std::string account;
    std::string password;
    bool rememberAccount = false;
    bool rememberPassword = false;
};

class IPhoneBackend {
public:
    virtual ~IPhoneBackend() = default;

    // Login: the sequence runs on a worker; its statuses and result come back to LogonDlg.
    virtual void StartLogin(const SLoginRequest& request) = 0;
    virtual void CancelLogin() = 0;

    // Calls (the call controller and the user agent's queries).
    virtual bool IsRegistered() = 0;
    virtual bool AnyLineBusy() = 0;
    virtual bool AnyInConversation() = 0;
    virtual int Dial(const std::string& boxText) = 0;
    virtual int HangUp() = 0;
    virtual int SendDigits(const std::string& digits) = 0;
    virtual std::string CallStatus() = 0;
    virtual std::string LastDialled() = 0;
    virtual void SetRegistrationExpiry(int seconds) = 0;
    virtual void SyncContacts() = 0;
    virtual void SetSpeakerOn(bool on) = 0;
    virtual void SetMicrophoneOn(bool on) = 0;
    virtual void PlayTone(const std::string& path, bool loop) = 0;
    virtual void StopTones() = 0;
    virtual CallHistory& History() = 0;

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

    // Account and settings (the remembered account for the login window).
    virtual PreferenceSetting& Settings() = 0;
    virtual std::string AccountName() = 0;
    virtual std::string AccountClass() = 0;
    // Runs on a worker; `done` is called on the UI thread.
    virtual void QueryBalance(std::function<void(bool ok, std::string text)> done) = 0;
    virtual void OpenHomePage() = 0;
    virtual void OpenCallDetails() = 0;
    virtual void OpenRatePage() = 0;
    virtual void OpenFindPassword() = 0;
    virtual std::string HotLineNumber() = 0;

    // The account windows: the run's address book, the portal client with the run's list of
    // its card kinds, and a worker for the portal's requests (`then` on the UI thread).
    virtual ContactBook& Contacts() = 0;
    virtual WebServerInterface& Portal() = 0;
    virtual std::vector<portal::CardKind>& CardKinds() = 0;
    virtual void RunBlocking(std::function<bool()> work, std::function<void(bool)> then) = 0;

    // The exit path: hang up, deregister, then `done` on the UI thread (when answered, or after
    // a short wait); stopping and saving follow when the program ends.
    virtual void Shutdown(std::function<void()> done) = 0;

    // The diagnostics behind the "故障诊断" window (client/Diagnostics.h): a run with the login
    // window's account and password, false when it cannot start (a login or a run is on); the
    // report's changes reach `listener` on the UI thread. Without a session nothing runs.
    using DiagnosticsListener = std::function<void(const SDiagnosticsReport& report, bool finished, bool ok)>;
    virtual bool StartDiagnostics(const std::string& account, const std::string& password) {
        (void)account, (void)password;
        return false;
    }
    virtual void StopDiagnostics() {}
    virtual void SetDiagnosticsListener(DiagnosticsListener listener) { (void)listener; }
};
