// The phone of one program run, wired in one place: voice engine, stream set, SIP user agent,
// registration keeper, call controller and call history, on the program's settings and own
// addresses. The windows and the headless agent both stand on it.
//
// How an owner uses it:
//
//   PhoneSession session(settings, post);   // post(task): run `task` on my thread, later
//   session.SetEventSink(onEvent);          // every SPhoneEvent, on the owner's thread
//   if (!session.Open(media, &error)) ...   // engine, streams, user agent, history; no network
//   session.Connect();                      // NAT probe, SIP transport, REGISTER; events follow
//   session.Dial("0123456789");             // Answer, HangUp, SendDigits, Hold, Register, ...
//   session.Shutdown(done);                 // hang up, deregister; `done` when answered or 2 s
//   session.Close();                        // stops it all and saves the history (also ~)
//
// Every member is called on the owner's thread and returns at once; nothing here blocks it.
// `post` may be called from any thread and must queue the task, never run it inline: the Qt
// owner uses QMetaObject::invokeMethod(context, task, Qt::QueuedConnection), the headless agent
// queues it and wakes its poll() loop. Notifications of the user agent, timer expiries (one
// scheduler thread armed to the earliest due time of the keeper, the controller and the call
// figures) and the results of blocking steps (STUN probes, transport restarts, portal requests
// run through RunBlocking) all arrive through `post`. Tasks posted after the session is gone are
// dropped, so the owner may destroy it at any point of its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/ContactBook.h"
#include "client/PhoneEvent.h"
#include "client/RegistrationKeeper.h"

class PreferenceSetting;
class SIP_Control;
class CCallController;
class CallHistory;
class WebServerInterface;

// Where the voice goes: a sound card (the default), WAV files, or nothing.
struct SPhoneMedia {
    std::string audioIn;      // microphone: this sound file, then silence
    std::string audioOut;     // loudspeaker: record into this WAV file
    std::string soundDevice;  // sound card whose name contains this
    bool nullAudio = false;
    // The camera: "test" for the moving test picture, a V4L2 device, or "" for the first one.
    std::string videoSource;
    std::string busyTone = "res/busy.wav";
};

class PhoneSession : private IRegistrationObserver {
public:
    using Task = std::function<void()>;
    using Post = std::function<void(Task)>;
    using EventSink = std::function<void(const SPhoneEvent&)>;

    // Period of the call-quality figures during a call.
    static constexpr std::int64_t kQualityPeriodMs = 5000;
    // How long Shutdown waits for the answers to its BYE and de-REGISTER.
    static constexpr std::int64_t kShutdownWaitMs = 2000;

    PhoneSession(PreferenceSetting& settings, Post post);
    ~PhoneSession() override;
    PhoneSession(const PhoneSession&) = delete;
    PhoneSession& operator=(const PhoneSession&) = delete;

    void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
    // Who decides what a REGISTER without answer leads to (the login sequence's fail-over). When
    // it returns true it has taken over and no "registration_failed" event is raised.
    void SetNoAnswerHandler(std::function<bool()> handler) { noAnswer_ = std::move(handler); }
    // A fixed local SIP port instead of a freshly drawn one.
    void SetFixedSipPort(std::optional<std::uint16_t> port) { fixedSipPort_ = port; }

    // Builds the engine, the stream set, the user agent and the rest, and loads the history.
    // False with a reason when the phone cannot be built.
    bool Open(const SPhoneMedia& media, std::string* error);
    // With STUN on (the settings' StunOption): probes the SIP port on a worker, then configures
    // and starts the user agent from the settings and registers. "nat" and "sip" events report
    // progress, "error" a server or port that cannot be used.
    void Connect();
    // Configures and restarts the transport (stop, 1 s pause, start on a worker) from the
    // settings, then sends a fresh REGISTER. The login sequence's steps after a portal login and
    // on a REGISTER without answer.
    void Reconnect();
    // Reconnect() from the local address LocalAddresses() selects now (the login sequence's move
    // to the next address): with STUN on, the SIP port and the next call's audio port are probed
    // from there first ("nat" events), as a mapping learned through another address is not this
    // one's.
    void MoveToSelectedAddress();
    // After a portal login: starts the phone and registers, or, when it runs already, registers
    // again (deregistering first). Registered with a call up, it stays as it is and reports
    // "registered" at once, so whoever waits for the login's outcome sees one.
    void StartAfterLogin();
    // Runs `task` on the owner's thread later (dropped when the session is gone by then).
    void PostToOwner(Task task) { post_(Guarded(std::move(task))); }
    // Hands `e` to the owner's event sink (on the owner's thread).
    void Report(const SPhoneEvent& e) { Emit(e); }
    // Runs `work` on the worker thread (after what is already queued there) and `then` with its
    // result on the owner's thread; dropped when the session is gone by then.
    void RunBlocking(std::function<bool()> work, std::function<void(bool)> then);

    // A call to `number` (box, contact, history or command): refused with a "dial_refused" event
    // and -1 when the number holds anything but 0-9, a-z, A-Z, "*", "#" and "+", when not
    // registered or when a call is already up. With STUN on the call goes out once the probe of
    // a fresh audio port is done (a port probed after the last call is used at once).
    int Dial(const std::string& number);
    int Answer();
    int HangUp();
    // Digits "0"-"9", "*", "#": the number sent, -1 when no call is up.
    int SendDigits(const std::string& digits);
    int Hold(bool hold);
    int Register();
    int Unregister();
    // The microphone switch: while muted the calls send silence.
    void SetMicrophoneMuted(bool muted);
    // The call figures now ("quality" event, not final); false when no call is up.
    bool ReportQuality();

    // Hangs up, deregisters and calls `done` on the owner's thread when nothing is left to
    // answer, or after kShutdownWaitMs.
    void Shutdown(Task done);
    // Stops transport and media and saves the history. Idempotent.
    void Close();

    bool IsRegistered() const;
    bool InCall() const;
    bool Holding() const { return holding_; }
    SIP_Control& Agent();
    CCallController& Controller();
    CallHistory& History();
    CRegistrationKeeper& Keeper();
    PreferenceSetting& Settings() { return settings_; }
    bool StunOn() const;

    // The address book of the run (ContactBook.h), on the owner's thread: loaded once from the
    // legacy "Addr.dat" of `directory` (with its trailing "/") or as the built-in groups; the
    // login's download merges into it; at exit it goes back to the portal.
    void LoadContacts(const std::string& directory, const std::string& hotLine);
    ContactBook& Contacts() { return contacts_; }
    // The exit's upload to `portal` on the worker, of the book as it is now, and only when the
    // book may replace the portal's copy (ContactSync.h); `done` gets the log line on the
    // owner's thread (without an upload when the phone is not open).
    void UploadContacts(WebServerInterface& portal, std::function<void(const std::string&)> done);

private:
    struct Parts;
    class Scheduler;
    class Worker;
    class Sink;

    // Registration observer of the keeper.
    void OnRegistered() override;
    void OnRegisterFailed(std::int32_t status) override;
    void OnRegisterNoAnswer() override;

    Task Guarded(Task task);
    void Emit(SPhoneEvent e);
    void OnNotification(const struct SNotifyMsg& n);
    void OnCallEvent(const SPhoneEvent& e);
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
    void Rearm();
    void OnTimer();
    void CheckShutdown();
    bool QualityNow(bool final, SCallQuality& q) const;

    PreferenceSetting& settings_;
    ContactBook contacts_;
    bool contactsLoaded_ = false;
    Post post_;
    std::shared_ptr<bool> alive_;
    EventSink sink_;
    std::function<bool()> noAnswer_;
    std::optional<std::uint16_t> fixedSipPort_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Worker> worker_;
    std::unique_ptr<Scheduler> scheduler_;

    bool opened_ = false;
    bool started_ = false;
    bool closed_ = false;
    bool holding_ = false;
    bool microphoneMuted_ = false;
    // The audio port of the next call: probed (STUN on) on the worker after each call.
    bool audioProbing_ = false;
    bool audioReady_ = false;
    std::optional<std::string> pendingDial_;
    Task afterAudio_;
    bool registerAfterDeregister_ = false;  // a login while registered: register once deregistered  // the start of the transport, once the first audio probe is done
    std::optional<std::int64_t> qualityDue_;
    bool inConversation_ = false;
    Task shutdownDone_;
    std::int64_t shutdownDeadline_ = 0;
};
