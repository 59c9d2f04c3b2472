// The phone of one program run, wired in one place: voice engine, stream set, SIP user agent,
// registration keeper, call controller, call history and address book, the portal login with
// its diagnostics, on the program's settings and own addresses. The windows and the headless
// agent both stand on it and reach nothing below it.
//
// How an owner uses it:
//
//   PhoneSession session(settings, post);   // post(task): run `task` on my thread, later
//   session.SetEventSink(onEvent);          // every PhoneEvent, on the owner's thread
//   session.SetWakeUp(arm);                 // arm(due): call RunDueTimers() at `due`
//   if (!session.Open(media, &error)) ...   // own addresses, engine, streams, agent; no network
//   session.EnableLogin(questions);         // the portal login and its diagnostics
//   session.StartLogin(account, password);  // or Connect(account) to register directly
//   session.Dial("0123456789");             // Answer, HangUp, SendDigits, Hold, Register, ...
//   session.Shutdown(done);                 // hang up, deregister; `done` when answered or 2 s
//   session.Close();                        // stops it all, saves history and settings (also ~)
//
// Every member is called on the owner's thread and returns at once; nothing here blocks it.
// `post` may be called from any thread and must queue the task, never run it inline: the Qt
// owner uses QMetaObject::invokeMethod(context, task, Qt::QueuedConnection), the headless agent
// queues it and wakes its poll() loop. Notifications of the user agent and the results of
// blocking steps (STUN probes, transport restarts, portal requests, the login) arrive through
// `post`. Timers (the keeper's, the controller's, the call figures, the shutdown's wait) run on
// the session's Clock: after every change the session hands the earliest due time to the
// owner's wake-up (a single-shot QTimer, the agent's poll timeout), and the owner calls
// RunDueTimers() when it comes. Tasks posted after the session is gone are dropped, so the
// owner may destroy it at any point of its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Clock.h"
#include "app/PreferenceSetting.h"
#include "client/AccountServices.h"
#include "client/ContactBook.h"
#include "client/DiagnosticsReport.h"
#include "client/PhoneEvent.h"
#include "client/RegistrationKeeper.h"
#include "client/SoundControls.h"
#include "client/VideoControls.h"

class CallHistory;
class ILoginQuestions;
class WebServerInterface;

// Where the voice goes: a sound card (the default), WAV files, or nothing.
struct PhoneMedia {
    std::string audioIn;      // microphone: this sound file, then silence
    std::string audioOut;     // loudspeaker: record into this WAV file
    std::string soundDevice;  // sound card whose name contains this
    bool nullAudio = false;
    // The camera: "test" for the moving test picture, a V4L2 device, or "" for the first one.
    std::string videoSource;
    std::string busyTone = "res/busy.wav";
};

// The account as the settings remember it: the login window's fields and boxes, the agent's
// account when none is given.
struct SavedAccount {
    std::string account;
    std::string password;
    bool rememberAccount = false;
    bool rememberPassword = false;
};

// The account rule of the login window, for both front ends: the user name when it is
// remembered, else the phone number; the password when it is remembered.
SavedAccount RememberedAccountOf(const PreferenceSetting& settings);

// A call line as people read it.
enum class PhoneLineState { kIdle, kIncoming, kCalling, kRinging, kAnswered, kTalking };
struct CallLineInfo {
    PhoneLineState state = PhoneLineState::kIdle;
    std::string callId;
};

class PhoneSession : private IRegistrationObserver {
public:
    using Task = std::function<void()>;
    using Post = std::function<void(Task)>;
    using EventSink = std::function<void(const PhoneEvent&)>;
    // The owner's one wake-up: call RunDueTimers() at `due` (ms on the session's clock), or
    // never when there is none. Called on the owner's thread whenever the due time changes.
    using WakeUp = std::function<void(std::optional<std::int64_t> due)>;
    using DiagnosticsListener = std::function<void(const DiagnosticsReport& report, bool finished, bool ok)>;

    // Period of the call-quality figures during a call.
    static constexpr std::int64_t kQualityPeriodMs = 5000;
    // How long Shutdown waits for the answers to its BYE and de-REGISTER.
    static constexpr std::int64_t kShutdownWaitMs = 2000;

    // `settings` are this run's; what the user asks to remember (StoreAccount) is written back
    // at Close over what the settings file held when the session was made, and nothing else.
    PhoneSession(PreferenceSetting& settings, Post post, const Clock& clock = SteadyClock());
    ~PhoneSession() override;
    PhoneSession(const PhoneSession&) = delete;
    PhoneSession& operator=(const PhoneSession&) = delete;

    void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
    void SetWakeUp(WakeUp wakeUp);
    // The owner's wake-up came: runs the timers that are due and arms the next wake-up.
    void RunDueTimers();
    const Clock& TimeSource() const { return clock_; }
    // A fixed local SIP port instead of a freshly drawn one.
    void SetFixedSipPort(std::optional<std::uint16_t> port) { fixedSipPort_ = port; }

    // Publishes the settings, finds the own addresses (or the pinned "LocalAddress"), builds
    // the engine, the stream set, the user agent and the rest, and loads the history. False with
    // a reason when the phone cannot be built; a machine without a usable address still opens
    // (HasLocalAddress() says so, and the login's network check fails).
    bool Open(const PhoneMedia& media, std::string* error);
    // The first part of Open, for an owner that reports the addresses before it goes on:
    // publishes the settings and finds the own addresses; false when there is none.
    bool FindAddresses();
    bool HasLocalAddress() const;
    std::vector<std::string> LocalAddressList() const;
    std::string CurrentLocalAddress() const;

    // The account the settings remember (RememberedAccountOf).
    SavedAccount RememberedAccount() const { return RememberedAccountOf(settings_); }
    // The account as the login window's boxes say: 11 characters are a phone, anything else a
    // user name; what is to be remembered is written back at Close.
    void StoreAccount(const std::string& account, const std::string& password, bool rememberAccount,
                      bool rememberPassword);

    // The portal login (client/LoginSequence.h) and the diagnostics (client/Diagnostics.h) of
    // the run, on the portal `portals` name (request addresses A and B; none: the settings').
    // `questions` answers the update offer and outlives the session. The STUN server the
    // settings fix ("StunServer") stays for every probe.
    void EnableLogin(ILoginQuestions& questions, const std::vector<std::string>& portals = {});
    // The portal client the login, the diagnostics and the account requests use (the program's
    // one, WebServerInterface::Instance(), unless set before EnableLogin).
    void SetPortal(WebServerInterface& portal) {
        portal_ = &portal;
        services_.SetPortal(portal);
    }
    // The account requests of the windows (balance, short messages, recharge, web pages).
    AccountServices& Services() { return services_; }
    WebServerInterface& Portal() { return *portal_; }
    bool LoginEnabled() const;
    // Starts a login (stopping a diagnostics run first); false when the account or password is
    // empty or a login runs. Statuses and the result come as events; after result 0 the
    // registration's own outcome follows.
    bool StartLogin(const std::string& account, const std::string& password);
    void CancelLogin();
    bool LoginBusy() const;
    // The diagnostics with this account and password; false when they cannot start (a login or
    // a run is on). The report's changes go to the listener; every registration result of the
    // session reaches the diagnostics too.
    bool StartDiagnostics(const std::string& account, const std::string& password);
    void StopDiagnostics();
    void SetDiagnosticsListener(DiagnosticsListener listener);
    // The account's name for the header (the user name, else the phone) and the class the
    // portal named at the last login ("" before one).
    std::string AccountName() const;
    std::string AccountClass() const;

    // Registers `account` directly with the settings' SIP server, without the portal: with STUN
    // on (the settings' StunOption) the SIP port is probed first. "nat" and "sip" events report
    // progress, "error" a server or port that cannot be used.
    void Connect(const std::string& account);

    // The dial command with the number box's text, a contact's or history entry's number, or a
    // command's argument (see CCallController::Dial): a blank text redials the last number; an
    // offered call is answered. With STUN on the call goes out once the fresh audio port has
    // been probed. -1 with a "dial_refused" event giving the reason.
    int Dial(const std::string& number);
    int Answer();
    int HangUp();
    // Digits "0"-"9", "*", "#": the number sent, -1 when no call is up.
    int SendDigits(const std::string& digits);
    int Hold(bool hold);
    int Register();
    int Unregister();
    // The expiry the next REGISTER asks for (the number box's "SetRegExp=").
    void SetRegistrationExpiry(std::int32_t seconds);
    // The microphone switch: while muted the calls send silence.
    void SetMicrophoneMuted(bool muted);
    // The call figures now ("quality" event, not final); false when no call is up.
    bool ReportQuality();
    // The tones of calls (the controller's tone policy): the ring of an offered call and the
    // ring-back while the far end rings ("" plays none; the busy tone is PhoneMedia's).
    void SetCallTones(const std::string& ring, const std::string& ringBack);
    // Plays a sound file of ours (a key tone), looped or once; StopTones stops every tone.
    // Nothing plays while the speaker is off.
    void PlayTone(const std::string& path, bool loop);
    void StopTones();
    // The tone last started and not stopped since ("" when none).
    std::string Tone() const;
    bool MicrophoneMuted() const { return microphoneMuted_; }

    // Queries of the front ends.
    bool IsRegistered() const;
    bool InCall() const;          // some line is not idle
    bool InConversation() const;  // some line is in conversation
    bool Holding() const { return holding_; }
    // What the dial page's status line shows (PhoneTexts.h makes its text).
    CallStatus Status() const;
    std::int32_t ShownLine() const;
    std::size_t LineCount() const;
    std::vector<CallLineInfo> Lines() const;
    std::string LastDialled() const;
    const CallHistory& History() const;

    // The call screen's video (no video before Open and after Close).
    VideoControls& Video() { return video_; }
    // The sound controls: mixer volumes, the speaker and microphone switches.
    SoundControls& Sound() { return sound_; }

    // Runs `work` on the worker thread (after what is already queued there) and `then` with its
    // result on the owner's thread; dropped when the session is gone by then.
    void RunBlocking(std::function<bool()> work, std::function<void(bool)> then);

    // Hangs up, deregisters and calls `done` on the owner's thread when nothing is left to
    // answer, or after kShutdownWaitMs. With `uploadContacts` the address book first goes back
    // to the portal (when it may, ContactSync.h).
    void Shutdown(Task done, bool uploadContacts = false);
    // Stops transport and media, saves the history and what is to be remembered of the
    // settings. Idempotent.
    void Close();

    // The address book of the run (ContactBook.h), on the owner's thread: loaded once from the
    // legacy "Addr.dat" of `directory` (with its trailing "/") or as the built-in groups; the
    // login's download merges into it.
    void LoadContacts(const std::string& directory, const std::string& hotLine);
    ContactBook& Contacts() { return contacts_; }

private:
    // The login sequence and the diagnostics belong to the session and drive it through these.
    friend class CLoginSequence;
    friend class CDiagnostics;
    PreferenceSetting& Settings() { return settings_; }
    void PostToOwner(Task task) { post_(Guarded(std::move(task))); }
    void Report(const PhoneEvent& e) { Emit(e); }
    // After a portal login: starts the phone and registers, or, when it runs already, registers
    // again (deregistering first). Registered with a call up, it stays as it is and reports
    // "registered" at once, so whoever waits for the login's outcome sees one.
    void StartAfterLogin();
    // Configures and restarts the transport (stop, 1 s pause, start on the worker) from the
    // settings, then sends a fresh REGISTER.
    void Reconnect();
    // Reconnect() from the local address LocalAddresses() selects now: with STUN on, the SIP
    // port and the next call's audio port are probed from there first ("nat" events), as a
    // mapping learned through another address is not this one's.
    void MoveToSelectedAddress();
    // Who decides what a REGISTER without answer leads to (the login sequence's fail-over).
    // When it returns true it has taken over and no "registration_failed" event is raised.
    void SetNoAnswerHandler(std::function<bool()> handler) { noAnswer_ = std::move(handler); }

    struct Parts;
    struct Login;
    class Sink;

    // Registration observer of the keeper.
    void OnRegistered() override;
    void OnRegisterFailed(std::int32_t status) override;
    void OnRegisterNoAnswer() override;

    bool StunOn() const;
    Task Guarded(Task task);
    void Emit(const PhoneEvent& e);
    void OnNotification(const struct SNotifyMsg& n);
    void StartTransportAndRegister();
    // Probes the SIP port (a fresh one, or the fixed one) and then the audio port on the worker,
    // reports the mapping, and runs `next` on the owner's thread.
    void ProbeThen(Task next);
    bool ConfigureOrReport();
    void OnTransportStarted(bool ok);
    void PrepareAudio();
    void AudioPrepared(bool mapped, std::uint16_t port, std::uint16_t mappedPort);
    // With video calls on: a fresh video port and the basic video stream's capability.
    void PrepareVideo();
    void EndConversation(std::int32_t line);
    // The speaker switch: off stops the far end and the tones, on plays the far end again.
    void ApplySpeaker(bool on);
    // A registration result for the diagnostics (a run waits for one): 200, a status, or 888.
    void RegistrationResult(int code);
    void Rearm();
    void CheckShutdown();
    void ShutdownPhone(Task done);
    bool QualityNow(bool final, SCallQuality& q) const;

    PreferenceSetting& settings_;
    // What the settings file held, with what the user asked to remember: written back at Close.
    PreferenceSetting stored_;
    const Clock& clock_;
    ContactBook contacts_;
    bool contactsLoaded_ = false;
    Post post_;
    std::shared_ptr<bool> alive_;
    EventSink sink_;
    WakeUp wakeUp_;
    std::optional<std::int64_t> armed_;  // the due time the owner's wake-up holds
    bool wakeSpent_ = true;              // the owner's wake-up came (or was never armed)
    std::function<bool()> noAnswer_;
    std::optional<std::uint16_t> fixedSipPort_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Login> login_;
    WebServerInterface* portal_;
    DiagnosticsListener diagnosticsListener_;
    VideoControls video_;
    SoundControls sound_;
    AccountServices services_;
    // The files of the call tones: the ring, the ring-back and the busy tone.
    std::string ringTone_;
    std::string ringBackTone_;
    std::string busyTone_;

    bool published_ = false;
    bool addressesFound_ = false;
    bool hasAddress_ = false;
    bool opened_ = false;
    bool started_ = false;
    bool closed_ = false;
    bool holding_ = false;
    bool microphoneMuted_ = false;
    // The audio port of the next call: probed (STUN on) on the worker after each call.
    bool audioProbing_ = false;
    bool audioReady_ = false;
    Task afterAudio_;
    bool registerAfterDeregister_ = false;  // a login while registered: register once deregistered
    std::optional<std::int64_t> qualityDue_;
    bool inConversation_ = false;
    Task shutdownDone_;
    std::int64_t shutdownDeadline_ = 0;
};
