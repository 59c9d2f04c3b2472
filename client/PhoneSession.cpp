/*
 * Runs one softphone session: Open builds the voice engine, the streams, the SIP control, the
 * registration keeper, the call controller and a worker thread, and what they report reaches the
 * owner as PhoneEvents. Blocking work (STUN probes, transport restarts, the contact upload) goes
 * to the worker through RunBlocking. Its continuation is posted back to the owner's thread wrapped
 * by Guarded, so nothing runs once the session is gone. With STUN on, the SIP port is probed
 * before the transport starts, and each call's audio port is probed ahead; afterAudio_ holds the
 * step that waits for that probe. The due times of the keeper, the controller, the quality report
 * and the shutdown are folded by Rearm into one wake-up for the owner, who then calls
 * RunDueTimers.
 */
#include "client/PhoneSession.h"

#include <chrono>
#include <thread>

#include "app/Log.h"
#include "app/TextConversion.h"
#include "client/CallController.h"
#include "client/CallHistory.h"
#include "client/CallQuality.h"
#include "client/ContactSync.h"
#include "client/Diagnostics.h"
#include "client/DialRules.h"
#include "client/LegacyAddressBook.h"
#include "client/LoginSequence.h"
#include "client/StreamSetMedia.h"
#include "client/UserAgentSetup.h"
#include "client/WorkerThread.h"
#include "media/HolePunch.h"
#include "media/MediaLock.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/StreamSet.h"
#include "media/engine/AudioDevice.h"
#include "media/engine/EngineBinding.h"
#include "media/engine/VoiceEngine.h"
#include "portal/WebServerInterface.h"
#include "sip/SipControl.h"

// The keeper's no-answer status and the one the front end tests with
// RegistrationFailed::NoAnswer() must be one number, because OnRegisterNoAnswer emits kNoAnswer
// itself.
static_assert(kRegistrationNoAnswer == kNoAnswer, "one status for a REGISTER never answered");

// ---- notifications of the user agent, handed to the owner's thread ------------------------------

class PhoneSession::Sink : public INotificationSink {
public:
    explicit Sink(PhoneSession& session) : session_(session) {}
    // Called on the user agent's side: the message is copied into the task and handled on the
    // owner's thread through post_. Guarded drops the task once the session is destroyed. The
    // result is always 0.
    int Deliver(const SNotifyMsg& message) override {
        session_.post_(session_.Guarded([s = &session_, message] { s->OnNotification(message); }));
        return 0;
    }

private:
    PhoneSession& session_;
};

// The media side the call controller drives. A call's local audio port is prepared ahead: with
// STUN on, its probe runs on the worker after each call, so neither a dial nor a hang-up waits
// for it on the owner's thread; a call dialled before it is done waits for it.
namespace {
class SessionCallMedia : public ICallMediaControl {
public:
    SessionCallMedia(CStreamSetMedia& media, CStreamSet& streams, std::function<bool()> stunOn,
                     std::function<bool()> takeReady, std::function<void()> probe,
                     std::function<bool()> speakerOn)
        : media_(media),
          streams_(streams),
          stunOn_(std::move(stunOn)),
          takeReady_(std::move(takeReady)),
          probe_(std::move(probe)),
          speakerOn_(std::move(speakerOn)) {}

    // False tells the controller that the call must wait. With STUN on, a port prepared ahead is
    // taken if there is one, and takeReady_ clears the flag so one port serves one call. Otherwise
    // a probe starts, and AudioPrepared later resumes the dial through ContinueDial.
    bool PrepareCall() override {
        if (!stunOn_()) {
            media_.PrepareCall();
            return true;
        }
        if (takeReady_()) return true;
        probe_();
        return false;
    }
    void ApplyMediaChanges() override {
        media_.ApplyMediaChanges();
        // With the speaker off the far end stays unheard.
        if (!speakerOn_()) streams_.StopRX();
    }
    void StopAllStreams() override { media_.StopAllStreams(); }
    bool SendDtmf(int digit) override { return media_.SendDtmf(digit); }
    // Tones play only while the speaker is on, as ApplySpeaker stops them when it is turned off.
    void PlayTone(const std::string& path, bool loop) override {
        if (speakerOn_()) media_.PlayTone(path, loop);
    }
    void StopTones() override { media_.StopTones(); }

private:
    CStreamSetMedia& media_;
    CStreamSet& streams_;
    std::function<bool()> stunOn_;
    std::function<bool()> takeReady_;
    std::function<void()> probe_;
    std::function<bool()> speakerOn_;
};

// Maps the engine's DTMF code to its symbol: 0 to 9 to the digits, 10 to "*", 11 to "#", and 12 to
// 15 to A to D. Any other code, for example 16 or -1, is written as its number.
std::string DigitText(int code) {
    static const char kDigits[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? std::string(1, kDigits[code]) : std::to_string(code);
}

// The null device wins over sound files. Files are used when an input or an output is named. With
// neither, nullptr leaves the engine on the sound cards.
std::shared_ptr<voice::IAudioDevice> MakeDevice(const PhoneMedia& o) {
    if (o.nullAudio) return std::make_shared<voice::CNullDevice>(voice::Pacing::kRealTime);
    if (!o.audioIn.empty() || !o.audioOut.empty()) {
        voice::SFileDeviceOptions options;
        options.pacing = voice::Pacing::kRealTime;
        // A call outlasts its input: silence follows until the call ends.
        options.tailFrames = -1;
        return std::make_shared<voice::CFileDevice>(o.audioIn, o.audioOut, options);
    }
    return nullptr;  // the sound cards
}

// Folds the user agent's line states into the front end's. Any state not listed here reads as
// idle.
PhoneLineState LineStateOf(std::int32_t state) {
    switch (state) {
        case e_wait_user:
            return PhoneLineState::kIncoming;
        case e_wait_ring:
            return PhoneLineState::kCalling;
        case e_wait_200:
            return PhoneLineState::kRinging;
        case e_wait_200ack:
            return PhoneLineState::kAnswered;
        case e_talking:
            return PhoneLineState::kTalking;
        default:
            return PhoneLineState::kIdle;
    }
}
}  // namespace

// Members are built in the order declared and destroyed in reverse. binding and punching, which
// refer to engine, come after it, and sink, keeper and controller, which work with sip, are
// destroyed before it. sip takes the session's clock; the pointers are filled by Open.
struct PhoneSession::Parts {
    explicit Parts(const Clock& clock) : sip(clock) {}
    voice::CVoiceEngine engine;
    CEngineBinding binding{&engine};
    // The engine waits for the NAT pinhole burst without holding up other media operations.
    CHolePunchingEngine punching{binding};
    std::unique_ptr<CStreamSet> streams;
    std::unique_ptr<CStreamSetMedia> media;
    std::unique_ptr<SessionCallMedia> callMedia;
    SIP_Control sip;
    std::unique_ptr<Sink> sink;
    CallHistory history;
    std::unique_ptr<CRegistrationKeeper> keeper;
    std::unique_ptr<CCallController> controller;
    std::unique_ptr<WorkerThread> worker;
};

// The portal login and its diagnostics, made by EnableLogin.
struct PhoneSession::Login {
    std::unique_ptr<CLoginSequence> sequence;
    std::unique_ptr<CDiagnostics> diagnostics;
};

// ---- the session -------------------------------------------------------------------------------

PhoneSession::PhoneSession(PreferenceSetting& settings, Post post, const Clock& clock)
    : settings_(settings),
      stored_(settings),
      clock_(clock),
      post_(std::move(post)),
      alive_(std::make_shared<bool>(true)),
      portal_(&WebServerInterface::Instance()),
      services_(*portal_, [this](std::function<bool()> work, std::function<void(bool)> then) {
          // The services' blocking work goes to the worker like the session's own. Before Open,
          // RunBlocking neither runs the work nor calls its continuation.
          RunBlocking(std::move(work), std::move(then));
      }) {
    // The speaker switch turns playback on and off. The microphone switch is inverted into the
    // mute flag: on means not muted.
    sound_.SetSwitchActions([this](bool on) { ApplySpeaker(on); },
                            [this](bool on) { SetMicrophoneMuted(!on); });
}

PhoneSession::~PhoneSession() {
    // Close first, while the login can still be cancelled, then the login. Clearing the alive flag
    // drops any task already posted through Guarded. The preferences are withdrawn only if
    // FindAddresses published them.
    Close();
    login_.reset();
    *alive_ = false;
    if (published_) PublishPreferences(nullptr);
}

PhoneSession::Task PhoneSession::Guarded(Task task) {
    // The weak pointer fails once alive_ is destroyed, and the flag is false once the destructor
    // has begun; in either case the task is skipped.
    return [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        const auto flag = alive.lock();
        if (flag && *flag) task();
    };
}

void PhoneSession::Emit(const PhoneEvent& e) {
    // Events emitted before a sink is set are dropped.
    if (sink_) sink_(e);
}

// Read from the live settings each time, so a change of the STUN option counts from the next probe
// on.
bool PhoneSession::StunOn() const {
    return settings_.stunOption;
}

// ---- start-up ----------------------------------------------------------------------------------

bool PhoneSession::FindAddresses() {
    // The settings are published on every call, but the local address list is built only on the
    // first. Later calls repeat the first answer, so a failed build is not retried.
    PublishPreferences(&settings_);
    published_ = true;
    if (!addressesFound_) {
        addressesFound_ = true;
        hasAddress_ = LocalAddresses().Build(settings_.localAddress);
        if (!hasAddress_) LogError("PhoneSession", "No usable local address");
    }
    return hasAddress_;
}

bool PhoneSession::HasLocalAddress() const {
    return hasAddress_;
}

std::vector<std::string> PhoneSession::LocalAddressList() const {
    return LocalAddresses().Addresses();
}

std::string PhoneSession::CurrentLocalAddress() const {
    return LocalAddresses().CurrentLocalAddress();
}

// A remembered user name wins over the phone number. The phone number is returned even when it is
// not remembered, and only its flag says so. The password is filled only when it is to be
// remembered.
SavedAccount RememberedAccountOf(const PreferenceSetting& settings) {
    SavedAccount a;
    if (settings.rememberUserName) {
        a.account = settings.userName;
        a.rememberAccount = true;
    } else {
        a.account = settings.cellPhone;
        a.rememberAccount = settings.rememberCellPhone;
    }
    a.rememberPassword = settings.rememberPassword;
    if (settings.rememberPassword) a.password = settings.password;
    return a;
}

void PhoneSession::StoreAccount(const std::string& account, const std::string& password, bool rememberAccount,
                                bool rememberPassword) {
    // Both copies get the account and its flags, split by length: exactly kMobileNumberLength
    // characters is a phone number, anything else a user name, and the other kind's remember flag
    // is cleared.
    for (PreferenceSetting* s : {&settings_, &stored_}) {
        if (account.size() == kMobileNumberLength) {
            s->cellPhone = account;
            s->rememberCellPhone = rememberAccount;
            s->rememberUserName = false;
        } else {
            s->userName = account;
            s->rememberUserName = rememberAccount;
            s->rememberCellPhone = false;
        }
        s->rememberPassword = rememberPassword;
    }
    // The live settings always hold the password for this run. The stored copy, which Close
    // writes, gets it only when it is to be remembered.
    settings_.password = password;
    if (rememberPassword) stored_.password = password;
}

std::string PhoneSession::AccountName() const {
    // The user name, or the phone number when no user name is set.
    return settings_.userName.empty() ? settings_.cellPhone : settings_.userName;
}

std::string PhoneSession::AccountClass() const {
    // The portal's text is in the service's narrow encoding; the front ends read UTF-8.
    return HWSW::NarrowToUtf8(portal_->AccountClassName());
}

bool PhoneSession::Open(const PhoneMedia& options, std::string* error) {
    // A second Open changes nothing and returns true. The parts are wired in order: the device and
    // engine options first, then the streams, the media and the call media built on them. The sink
    // and the media are handed to sip before the keeper and the controller drive it, and the
    // worker comes last. The result is always true.
    if (opened_) return true;
    FindAddresses();
    parts_ = std::make_unique<Parts>(clock_);
    Parts& p = *parts_;
    if (auto device = MakeDevice(options)) {
        p.engine.SetAudioDevice(device);
        // A sound file is no room with a loudspeaker: there is no echo to cancel, and the noise
        // suppressor would take steady test tones for noise.
        voice::SEngineOptions clean;
        clean.echoCancellation = false;
        clean.noiseSuppression = false;
        p.engine.SetOptions(clean);
    }
    // One name serves both capture and playback.
    if (!options.soundDevice.empty()) p.engine.SetSoundDeviceNames(options.soundDevice, options.soundDevice);
    // DTMF arrives from the engine; it is posted to the owner's thread before it is emitted.
    p.engine.SetDigitHandler([this](int, int code) {
        post_(Guarded([this, code] { Emit(event::DtmfReceived{DigitText(code)}); }));
    });
    // A mute set before Open is carried into the new engine.
    p.engine.SetInputMuted(microphoneMuted_);
    // The streams send through the hole-punching engine and share its puncher.
    p.streams = std::make_unique<CStreamSet>(&p.punching);
    p.streams->SetHolePuncher(p.punching.Puncher());
    p.streams->SetVideoSource(options.videoSource);
    PublishStreamSet(p.streams.get());
    video_.SetStreams(p.streams.get());
    p.media = std::make_unique<CStreamSetMedia>(*p.streams);
    p.callMedia = std::make_unique<SessionCallMedia>(
        *p.media, *p.streams, [this] { return StunOn(); },
        [this] {
            // Hands out the prepared audio port once: it reports audioReady_ and clears it, so the
            // next call waits for another port.
            const bool ready = audioReady_;
            audioReady_ = false;
            return ready;
        },
        [this] { PrepareAudio(); }, [this] { return sound_.SpeakerOn(); });
    p.sink = std::make_unique<Sink>(*this);
    p.sip.SetSink(p.sink.get());
    p.sip.SetMedia(p.media.get());
    p.history.LoadHistory(CallHistory::kFileName);
    p.keeper = std::make_unique<CRegistrationKeeper>(p.sip, clock_);
    // The keeper asks for the STUN result each time it needs it, rather than getting a value fixed
    // here.
    p.keeper->SetStunSucceeded([this] { return settings_.stunSucceeded; });
    p.keeper->SetObserver(this);
    p.controller = std::make_unique<CCallController>(p.sip, *p.callMedia, p.history, clock_);
    // busyTone_ is set before SetTones, which takes all three tones at once.
    busyTone_ = options.busyTone;
    p.controller->SetTones({ringTone_, ringBackTone_, busyTone_});
    p.controller->SetEventSink([this](const PhoneEvent& e) { Emit(e); });
    p.worker = std::make_unique<WorkerThread>();
    opened_ = true;
    (void)error;
    return true;
}

void PhoneSession::LoadContacts(const std::string& directory, const std::string& hotLine) {
    // Only the first call loads the book; later calls keep it, even when they name another
    // directory.
    if (contactsLoaded_) return;
    contactsLoaded_ = true;
    contacts_ = legacy_address_book::StartUpBook(directory, hotLine);
}

void PhoneSession::RunBlocking(std::function<bool()> work, std::function<void(bool)> then) {
    // Before Open, or after Close has reset the parts, nothing runs and then is never called. The
    // work runs on the worker. Its result is posted to the owner's thread and dropped if the
    // session was destroyed meanwhile. An empty then is allowed.
    if (!parts_ || !parts_->worker) return;
    parts_->worker->Queue([this, work = std::move(work), then = std::move(then)]() mutable {
        const bool ok = work();
        post_(Guarded([then = std::move(then), ok] {
            if (then) then(ok);
        }));
    });
}

// ---- login and diagnostics ---------------------------------------------------------------------

void PhoneSession::EnableLogin(ILoginQuestions& questions, const std::vector<std::string>& portals) {
    // Works only after Open, and only once.
    if (!opened_ || login_) return;
    WebServerInterface& portal = *portal_;
    // With one portal given, it serves as both base addresses; with more, only the first two are
    // used.
    if (!portals.empty()) portal.SetBaseAddresses(portals[0], portals.size() > 1 ? portals[1] : portals[0]);
    // A STUN server of the installation's own stays for every probe.
    const bool fixedStun = settings_.ApplyFixedStunServer();
    login_ = std::make_unique<Login>();
    login_->sequence = std::make_unique<CLoginSequence>(*this, portal, questions);
    login_->sequence->SetFixedStunServer(fixedStun);
    // The diagnostics get the sequence so they can share its network check.
    login_->diagnostics = std::make_unique<CDiagnostics>(*this, portal, login_->sequence.get());
    login_->diagnostics->SetFixedStunServer(fixedStun);
    // diagnosticsListener_ is read when each report comes, so SetDiagnosticsListener may be called
    // before or after this.
    login_->diagnostics->SetListener([this](const DiagnosticsReport& report, bool finished, bool ok) {
        if (diagnosticsListener_) diagnosticsListener_(report, finished, ok);
    });
}

bool PhoneSession::LoginEnabled() const {
    return login_ != nullptr;
}

bool PhoneSession::StartLogin(const std::string& account, const std::string& password) {
    if (!login_) return false;
    // The login the user asked for wins over a diagnostics run: it never runs beside one.
    login_->diagnostics->Stop();
    return login_->sequence->Start(account, password);
}

void PhoneSession::CancelLogin() {
    if (login_) login_->sequence->Cancel();
}

bool PhoneSession::LoginBusy() const {
    return login_ && login_->sequence->Busy();
}

bool PhoneSession::StartDiagnostics(const std::string& account, const std::string& password) {
    return login_ && login_->diagnostics->Start(account, password);
}

void PhoneSession::StopDiagnostics() {
    if (login_) login_->diagnostics->Stop();
}

void PhoneSession::SetDiagnosticsListener(DiagnosticsListener listener) {
    diagnosticsListener_ = std::move(listener);
}

void PhoneSession::RegistrationResult(int code) {
    if (login_) login_->diagnostics->ShowRegistrationResult(code);
}

// ---- transport and registration ----------------------------------------------------------------

void PhoneSession::Connect(const std::string& account) {
    // Nothing happens before Open.
    if (!opened_) return;
    settings_.userName = account;
    settings_.ApplyFixedStunServer();
    // A call offered before the first probe is done is answered on a local port.
    parts_->media->PrepareCall();
    // With STUN off there is no probe. A fixed SIP port is used as given; otherwise a free port on
    // the current address is picked, and a pick of 0 keeps the previous port. The audio port is
    // then prepared and the transport started at once.
    if (!StunOn()) {
        if (!fixedSipPort_) {
            const std::uint16_t port = PickFreePort(LocalAddresses().CurrentLocalAddress());
            if (port != 0) settings_.localSipPort = port;
        } else {
            settings_.localSipPort = *fixedSipPort_;
        }
        PrepareAudio();
        StartTransportAndRegister();
        return;
    }
    // Before registering, so that Via, Contact and Call-ID carry the mapped address and port.
    ProbeThen([this] { StartTransportAndRegister(); });
}

void PhoneSession::MoveToSelectedAddress() {
    if (!opened_) return;
    if (!StunOn()) {
        Reconnect();
        return;
    }
    // What STUN learned through the previous address says nothing of this one: until the new
    // probe answers, the headers carry the local address.
    {
        // Held under the media lock so that no media operation reads the public values while they
        // are reset.
        std::lock_guard guard(MediaLock());
        ResetPublicValues();
    }
    ProbeThen([this] { Reconnect(); });
}

void PhoneSession::ProbeThen(Task next) {
    // Without a fixed SIP port, InitialSipStun does the probing. With one, that port is probed
    // here, and its mapping is written into the settings back on the owner's thread. The mapping
    // lives in a shared pair because the work and its continuation run on different threads, after
    // this call has returned.
    const std::optional<std::uint16_t> fixed = fixedSipPort_;
    auto mapping = std::make_shared<std::pair<std::uint16_t, std::uint32_t>>();
    RunBlocking(
        [fixed, mapping] {
            if (!fixed) return InitialSipStun();
            return StunProbe(*fixed, &mapping->first, &mapping->second);
        },
        [this, fixed, mapping, next = std::move(next)](bool mapped) mutable {
            if (fixed) {
                settings_.localSipPort = *fixed;
                if (mapped) {
                    settings_.stunSucceeded = true;
                    SetPublicSipAddress(mapping->second, mapping->first);
                }
            }
            // The event's address stays empty when the probe failed or learned no public address.
            event::Nat e{"sip", NatTypeName(LastNatType()), {}};
            const PublicEndpoint& values = PublicValues();
            if (mapped && values.address != 0) {
                e.address = DottedText(values.address) + ":" + std::to_string(values.sipPort);
            }
            Emit(e);
            // The audio port of the next call is probed before registering too, so that a call
            // offered right after the registration is answered with its mapping.
            afterAudio_ = std::move(next);
            PrepareAudio();
        });
}

bool PhoneSession::ConfigureOrReport() {
    // The user agent is configured from the settings. On failure an Error names the server and
    // nothing further starts.
    if (ConfigureUserAgent(parts_->sip.Core(), settings_)) return true;
    Emit(event::Error{"the SIP server is not usable: " + settings_.sipServer});
    return false;
}

// The transport came up (or did not): announce it, and start keeping the registration.
void PhoneSession::OnTransportStarted(bool ok) {
    // A failed start only reports the port. started_ stays false, so a later StartAfterLogin tries
    // to start the transport again.
    if (!ok) {
        Emit(event::Error{"the SIP port " + std::to_string(settings_.localSipPort) + " cannot be opened"});
        return;
    }
    started_ = true;
    Emit(event::SipStarted{
        settings_.sipServer + ":" + std::to_string(settings_.sipServerPort),
        LocalAddresses().CurrentLocalAddress() + ":" + std::to_string(settings_.localSipPort),
        settings_.userName, settings_.wireScramble});
    // Registration begins once the transport is up, and Rearm hands the keeper's first due time to
    // the owner.
    parts_->keeper->Start();
    Rearm();
}

void PhoneSession::StartTransportAndRegister() {
    if (!ConfigureOrReport()) return;
    OnTransportStarted(parts_->sip.StartModule());
}

void PhoneSession::Reconnect() {
    if (!opened_) return;
    if (!ConfigureOrReport()) return;
    // The transport is stopped and started again after a pause, off the owner's thread: the
    // receive thread may take a moment to end.
    RunBlocking(
        [sip = &parts_->sip] {
            sip->StopModule();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return sip->StartModule();
        },
        [this](bool ok) { OnTransportStarted(ok); });
}

void PhoneSession::StartAfterLogin() {
    // Nothing happens before Open. A transport not yet started is started, after the audio probe
    // when STUN is on. A registered phone with a call running only repeats the registered event,
    // so the call is not cut. A registered idle phone unregisters first, and OnNotification
    // reconnects it when the deregistration ends. In any other case the transport restarts.
    if (!opened_) return;
    Parts& p = *parts_;
    if (!started_) {
        if (StunOn()) {
            // The audio port is drawn and probed once, and the transport starts after it.
            afterAudio_ = [this] { StartTransportAndRegister(); };
            PrepareAudio();
        } else {
            p.media->PrepareCall();
            // With STUN off the port is ready without a probe, so it is marked ready here.
            audioReady_ = true;
            StartTransportAndRegister();
        }
        return;
    }
    if (p.sip.IsRegistered()) {
        if (p.sip.AnyLineBusy()) {
            OnRegistered();
            return;
        }
        registerAfterDeregister_ = true;
        p.keeper->Stop();
        Rearm();
        return;
    }
    Reconnect();
}

void PhoneSession::PrepareAudio() {
    // With STUN off the port is taken directly and is ready at once. With STUN on only one probe
    // runs at a time: a call made while one runs returns at once, and the running probe's
    // AudioPrepared serves it. audioReady_ stays false until the result arrives.
    if (!StunOn()) {
        parts_->media->PrepareCall();
        {
            std::lock_guard guard(MediaLock());
            PrepareVideo();
        }
        audioReady_ = true;
        return;
    }
    if (audioProbing_) return;
    audioProbing_ = true;
    audioReady_ = false;
    const std::string address = LocalAddresses().CurrentLocalAddress();
    auto result = std::make_shared<std::pair<std::uint16_t, std::uint16_t>>();  // port, mapped port
    RunBlocking(
        [address, result] {
            std::uint32_t mappedAddress = 0;
            // A pick of 0 (no free port) fails the probe without sending it. Only the mapped port
            // is kept, not the mapped address.
            result->first = PickFreePort(address);
            return result->first != 0 && StunProbe(result->first, &result->second, &mappedAddress);
        },
        [this, result](bool mapped) { AudioPrepared(mapped, result->first, result->second); });
}

void PhoneSession::AudioPrepared(bool mapped, std::uint16_t port, std::uint16_t mappedPort) {
    audioProbing_ = false;
    CCallController& controller = *parts_->controller;
    if (parts_->sip.AnyLineBusy() && !controller.DialPending()) {
        // A call came in meanwhile and uses the port it was offered: this one is not wanted now.
        return;
    }
    // A failed pick keeps the previous audio port.
    if (port != 0) {
        settings_.audioPort = port;
    } else {
        LogError("PrepareCall()", "no free local audio port");
    }
    event::Nat e{"audio", NatTypeName(LastNatType()), {}};
    if (mapped && PublicValues().address != 0) {
        e.address = DottedText(PublicValues().address) + ":" + std::to_string(mappedPort);
    }
    {
        std::lock_guard guard(MediaLock());
        // A mapping learned for an earlier port says nothing of this one.
        SetPublicAudioPort(mapped ? mappedPort : 0);
        SetAudioCapability(*parts_->streams);
        PrepareVideo();
    }
    audioReady_ = true;
    Emit(e);
    // afterAudio_ is moved out and cleared before it runs, so the step runs once and a step that
    // sets afterAudio_ again is not lost.
    if (afterAudio_) {
        Task then = std::move(afterAudio_);
        afterAudio_ = nullptr;
        then();
    }
    // A dial that waited for this port takes it now, and Rearm picks up the controller's new due
    // time.
    if (controller.DialPending()) {
        audioReady_ = false;  // the waiting call takes this port
        controller.ContinueDial();
        Rearm();
    }
}

void PhoneSession::PrepareVideo() {
    // Nothing happens with video calls off. A failed pick keeps the previous video port.
    if (!settings_.videoCalls) return;
    // A port of our own for every call, so two phones on one machine never share one.
    if (const std::uint16_t port = PickFreePort(OwnAddressText(true)); port != 0) settings_.videoPort = port;
    parts_->streams->SetVideoCalls(true);
}

// ---- calls -------------------------------------------------------------------------------------

int PhoneSession::Dial(const std::string& number) {
    // -1 before Open, otherwise the controller's result. Rearm follows because the controller may
    // have set a timer.
    if (!opened_) return -1;
    const int r = parts_->controller->Dial(number);
    Rearm();
    return r;
}

int PhoneSession::Answer() {
    if (!opened_) return -1;
    return parts_->controller->Answer();
}

int PhoneSession::HangUp() {
    if (!opened_) return -1;
    // Whether a call was running is read before the hang-up changes it. Only then are the final
    // figures reported and the hold cleared.
    const bool wasInCall = parts_->sip.AnyLineBusy();
    if (wasInCall) EndConversation(parts_->controller->ShownLine());
    const int r = parts_->controller->HangUp();
    if (wasInCall) holding_ = false;
    Rearm();
    return r;
}

// The final figures of the call in conversation, once.
void PhoneSession::EndConversation(std::int32_t line) {
    // inConversation_ lets the final figures be reported once, although both a local hang-up and
    // the end notification that follows reach here.
    if (!inConversation_) return;
    SCallQuality q;
    if (QualityNow(true, q)) Emit(event::Quality{line, q});
    inConversation_ = false;
    qualityDue_.reset();
}

int PhoneSession::SendDigits(const std::string& digits) {
    if (!opened_) return -1;
    return parts_->controller->SendDigits(digits);
}

int PhoneSession::Hold(bool hold) {
    if (!opened_) return -1;
    // holding_ and the event change only when the controller accepts; any non-zero result becomes
    // -1.
    if (parts_->controller->Hold(hold) != 0) return -1;
    holding_ = hold;
    Emit(event::HoldChanged{parts_->controller->ShownLine(), hold});
    return 0;
}

int PhoneSession::Register() {
    // -1 until the transport has started.
    if (!started_) return -1;
    const int r = parts_->keeper->Start();
    Rearm();
    return r;
}

int PhoneSession::Unregister() {
    // -1 unless the transport has started and the phone is registered.
    if (!started_ || !parts_->sip.IsRegistered()) return -1;
    const int r = parts_->keeper->Stop();
    Rearm();
    return r;
}

void PhoneSession::SetRegistrationExpiry(std::int32_t seconds) {
    if (opened_) parts_->sip.SetRegistrationExpiry(seconds);
}

void PhoneSession::SetMicrophoneMuted(bool muted) {
    // Kept even before Open, and applied to the engine when Open builds it.
    microphoneMuted_ = muted;
    if (parts_) parts_->engine.SetInputMuted(muted);
}

void PhoneSession::SetCallTones(const std::string& ring, const std::string& ringBack) {
    ringTone_ = ring;
    ringBackTone_ = ringBack;
    // Tones set before Open are applied by Open.
    if (opened_) parts_->controller->SetTones({ringTone_, ringBackTone_, busyTone_});
}

void PhoneSession::PlayTone(const std::string& path, bool loop) {
    if (opened_ && sound_.SpeakerOn()) parts_->media->PlayTone(path, loop);
}

void PhoneSession::ApplySpeaker(bool on) {
    if (!opened_) return;
    // Turning the speaker off stops the tones and the incoming audio. Turning it on resumes
    // incoming audio only while a call is in conversation; stopped tones stay stopped.
    if (!on) {
        parts_->media->StopTones();
        parts_->streams->StopRX();
    } else if (parts_->sip.AnyInConversation()) {
        parts_->streams->StartRX();
    }
}

void PhoneSession::StopTones() {
    if (opened_) parts_->media->StopTones();
}

std::string PhoneSession::Tone() const {
    return opened_ ? parts_->media->Tone() : std::string();
}

bool PhoneSession::QualityNow(bool final, SCallQuality& q) const {
    const Parts& p = *parts_;
    voice::SChannelStatistics s;
    const int channel = p.streams->channel;
    // Fails when no channel is active (channel below 0) or the engine has no figures.
    if (channel < 0 || !p.engine.GetStatistics(channel, s)) return false;
    q.final = final;
    q.packetsSent = static_cast<std::int64_t>(s.packetsSent);
    q.packetsReceived = static_cast<std::int64_t>(s.packetsReceived);
    // The loss is lost packets over received plus lost, with a negative loss counted as 0: 95
    // received and 5 lost give 5 percent. A negative round trip counts as 0.
    const double expected = static_cast<double>(s.packetsReceived) +
                            static_cast<double>(std::max<std::int64_t>(0, s.packetsLost));
    q.lossPercent =
        expected > 0 ? 100.0 * static_cast<double>(std::max<std::int64_t>(0, s.packetsLost)) / expected : 0.0;
    q.jitterMs = s.jitterMs;
    q.roundTripMs = s.roundTripMs >= 0 ? s.roundTripMs : 0;
    q.concealedFrames = static_cast<std::int64_t>(s.receive.concealedFrames);
    q.heldFrames = static_cast<std::int64_t>(s.receive.heldFrames);
    q.skippedFrames = static_cast<std::int64_t>(s.receive.skippedFrames);
    // Without a negotiated codec, PCMU's impairment is assumed.
    std::int32_t codec = AudioCodec::kPCMU;
    if (!p.streams->local.audioCodecs.empty()) codec = p.streams->local.audioCodecs.front().type;
    const SCodecImpairment impairment = CodecImpairment(codec);
    q.codec = impairment.name;
    // Mouth to ear: half the round trip, the jitter buffer (about twice the jitter) and one
    // packet of coding delay.
    const double delay = q.roundTripMs / 2.0 + 2.0 * q.jitterMs + 20.0;
    // For example, an 80 ms round trip and 10 ms of jitter give 40 + 20 + 20 = 80 ms of delay.
    q.mos = EstimateMos(impairment, q.lossPercent, delay);
    q.videoFramesSent = static_cast<std::int64_t>(p.streams->BasicVideo().FramesSent());
    q.videoFramesReceived = static_cast<std::int64_t>(p.streams->BasicVideo().FramesReceived());
    return true;
}

bool PhoneSession::ReportQuality() {
    // Reports only while a line is busy and the engine has figures.
    if (!opened_ || !parts_->sip.AnyLineBusy()) return false;
    SCallQuality q;
    if (!QualityNow(false, q)) return false;
    Emit(event::Quality{parts_->controller->ShownLine(), q});
    return true;
}

// ---- queries -----------------------------------------------------------------------------------

bool PhoneSession::IsRegistered() const {
    return parts_ && parts_->sip.IsRegistered();
}

bool PhoneSession::InCall() const {
    return parts_ && parts_->sip.AnyLineBusy();
}

bool PhoneSession::InConversation() const {
    return parts_ && parts_->sip.AnyInConversation();
}

CallStatus PhoneSession::Status() const {
    return parts_ ? parts_->controller->Status() : CallStatus{};
}

std::int32_t PhoneSession::ShownLine() const {
    return parts_ ? parts_->controller->ShownLine() : 1;
}

std::size_t PhoneSession::LineCount() const {
    return parts_ ? parts_->sip.LineCount() : 0;
}

std::vector<CallLineInfo> PhoneSession::Lines() const {
    std::vector<CallLineInfo> lines;
    if (!parts_) return lines;
    for (const SIP_Control::SLineSummary& line : parts_->sip.LineSummaries()) {
        lines.push_back({LineStateOf(line.state), line.callId});
    }
    return lines;
}

std::string PhoneSession::LastDialled() const {
    return parts_ ? parts_->controller->LastDialled() : std::string();
}

const CallHistory& PhoneSession::History() const {
    // Before Open, an empty history; it is static so the returned reference stays valid.
    static const CallHistory kNone;
    return parts_ ? parts_->history : kNone;
}

// ---- notifications and timers ------------------------------------------------------------------

void PhoneSession::OnNotification(const SNotifyMsg& n) {
    if (!opened_) return;
    Parts& p = *parts_;
    // Each notification is first passed on raw, then turned into the named events it implies,
    // before the keeper and the controller handle it.
    Emit(event::Notify{static_cast<std::int32_t>(n.kind), n.value, n.lineId, n.text});
    if (n.kind == NotifyKind::e_deregistered) Emit(event::Unregistered{});
    // A challenge is answered by the keeper: only other failures are reported.
    if (n.kind == NotifyKind::e_deregister_failed && n.value != 401 && n.value != 407) {
        Emit(event::UnregistrationFailed{n.value});
    }
    if (n.kind == NotifyKind::e_incoming) audioReady_ = false;  // the offered call takes the prepared port
    // A call is over when the far end hangs up, when it ends, when its ACK never came, or when its
    // line was removed and no other line is busy.
    const bool ending = n.kind == NotifyKind::e_remote_hangup || n.kind == NotifyKind::e_ended ||
                        n.kind == NotifyKind::e_not_acknowledged ||
                        (n.kind == NotifyKind::e_line_removed && !p.sip.AnyLineBusy());
    if (ending) {
        EndConversation(n.lineId);
        holding_ = false;
    }
    p.keeper->OnNotification(n);
    p.controller->OnNotification(n);
    // Completes StartAfterLogin's re-registration. When the deregistration ends, either way, and
    // the phone is no longer registered, the transport restarts, and OnTransportStarted registers
    // again.
    if (registerAfterDeregister_ &&
        (n.kind == NotifyKind::e_deregistered || n.kind == NotifyKind::e_deregister_failed) &&
        !p.sip.IsRegistered()) {
        registerAfterDeregister_ = false;
        Reconnect();
    }
    // Quality reports begin when the call is answered, one every kQualityPeriodMs.
    if (n.kind == NotifyKind::e_answered) {
        inConversation_ = true;
        qualityDue_ = clock_.NowMs() + kQualityPeriodMs;
    }
    Rearm();
    // A shutdown waiting for the phone to go quiet is checked after each notification.
    CheckShutdown();
}

void PhoneSession::OnRegistered() {
    Emit(event::Registered{parts_->sip.Registration().Account().user});
    RegistrationResult(200);
}

void PhoneSession::OnRegisterFailed(std::int32_t status) {
    Emit(event::RegistrationFailed{status});
    RegistrationResult(status);
}

void PhoneSession::OnRegisterNoAnswer() {
    // When noAnswer_ returns true it has handled the missing answer itself, and no failure is
    // reported.
    if (noAnswer_ && noAnswer_()) return;
    Emit(event::RegistrationFailed{kNoAnswer});
    RegistrationResult(kNoAnswer);
}

void PhoneSession::SetWakeUp(WakeUp wakeUp) {
    wakeUp_ = std::move(wakeUp);
    // wakeSpent_ makes Rearm give the new callback the current due time even if that time has not
    // changed.
    wakeSpent_ = true;
    Rearm();
}

void PhoneSession::Rearm() {
    if (!parts_ || closed_) return;
    std::optional<std::int64_t> next;
    // Folds the due times of the keeper, the controller, the quality report and, during a
    // shutdown, the shutdown deadline into the earliest. For example, the keeper at 5000 ms and
    // the quality report at 3000 ms give 3000.
    const auto earliest = [&](std::optional<std::int64_t> due) {
        if (due && (!next || *due < *next)) next = due;
    };
    earliest(parts_->keeper->NextDueMs());
    earliest(parts_->controller->NextDueMs());
    earliest(qualityDue_);
    if (shutdownDone_) earliest(shutdownDeadline_);
    // The owner hears every change, and after its wake-up came, the next one even when it is
    // none: its own copy of the due time has passed.
    if (next == armed_ && !wakeSpent_) return;
    armed_ = next;
    wakeSpent_ = false;
    if (wakeUp_) wakeUp_(next);
}

void PhoneSession::RunDueTimers() {
    // Polls each part whose due time has passed. After Close the owner is told that there is no
    // next wake-up.
    wakeSpent_ = true;
    if (!parts_ || closed_) {
        if (wakeUp_) wakeUp_(std::nullopt);
        return;
    }
    const std::int64_t now = clock_.NowMs();
    Parts& p = *parts_;
    if (auto due = p.keeper->NextDueMs(); due && now >= *due) p.keeper->Poll();
    if (auto due = p.controller->NextDueMs(); due && now >= *due) p.controller->Poll();
    if (qualityDue_ && now >= *qualityDue_) {
        // The next report is timed from now, not from the missed due time, so a late wake-up
        // brings one report, not a burst.
        qualityDue_ = now + kQualityPeriodMs;
        ReportQuality();
    }
    Rearm();
    CheckShutdown();
}

// ---- the end -----------------------------------------------------------------------------------

void PhoneSession::Shutdown(Task done, bool uploadContacts) {
    // A login in flight is cancelled first. Before Open, done runs at once.
    if (login_) login_->sequence->Cancel();
    if (!opened_) {
        if (done) done();
        return;
    }
    if (!uploadContacts) {
        ShutdownPhone(std::move(done));
        return;
    }
    // The worker sends a copy of the book as it is now, and only when it may replace the
    // portal's copy (ContactSync.h); then the phone stops.
    auto book = std::make_shared<const ContactBook>(contacts_);
    WebServerInterface* portal = portal_;
    RunBlocking(
        [book, portal] {
            const contact_sync::UploadResult result =
                contact_sync::Upload(*book, contact_sync::PagesOf(*portal));
            const std::string line = contact_sync::Describe(result);
            if (result.outcome == contact_sync::UploadResult::kPageFailed) {
                LogError("UploadContacts()", line);
            } else {
                LogInfo("UploadContacts()", line);
            }
            // The continuation ignores this result: the phone stops whether the upload went
            // through or not.
            return result.outcome == contact_sync::UploadResult::kUploaded;
        },
        [this, done = std::move(done)](bool) mutable { ShutdownPhone(std::move(done)); });
}

void PhoneSession::ShutdownPhone(Task done) {
    Parts& p = *parts_;
    // An empty done is replaced by a no-op, so shutdownDone_ still marks a shutdown in progress
    // for CheckShutdown and Rearm.
    shutdownDone_ = done ? std::move(done) : Task([] {});
    shutdownDeadline_ = clock_.NowMs() + kShutdownWaitMs;
    // A running or pending call is hung up and the phone unregisters. Notifications and timers
    // then call CheckShutdown until the phone is quiet or the deadline has passed.
    if (p.sip.AnyLineBusy() || p.controller->DialPending()) HangUp();
    if (p.sip.IsRegistered()) p.keeper->Stop();
    Rearm();
    CheckShutdown();
}

void PhoneSession::CheckShutdown() {
    if (!shutdownDone_) return;
    SIP_Control& sip = parts_->sip;
    // Quiet means no busy line, no line left, not registered and not in the middle of
    // deregistering. done runs once: it is moved out and cleared before it is called.
    const bool quiet = !sip.AnyLineBusy() && sip.LineCount() == 0 && !sip.IsRegistered() &&
                       sip.Registration().State() != e_deregistering;
    if (!quiet && clock_.NowMs() < shutdownDeadline_) return;
    Task done = std::move(shutdownDone_);
    shutdownDone_ = nullptr;
    done();
}

void PhoneSession::Close() {
    // Runs once, and only after Open. The transport stops first, then the worker and the streams
    // go. The sink is detached from sip before the parts are destroyed, because Parts destroys
    // sink before sip.
    if (!opened_ || closed_) return;
    closed_ = true;
    if (login_) login_->sequence->Cancel();
    Parts& p = *parts_;
    p.sip.StopModule();
    p.worker.reset();
    p.streams->StopAllStreams();
    p.history.SaveHistory(CallHistory::kFileName);
    PublishStreamSet(nullptr);
    video_.SetStreams(nullptr);
    p.sip.SetSink(nullptr);
    login_.reset();
    parts_.reset();
    // Only what the settings file held, and what the user asked to remember, is written back.
    stored_.Save();
}
