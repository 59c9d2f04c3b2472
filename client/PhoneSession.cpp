#include "client/PhoneSession.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/Clock.h"
#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "client/CallController.h"
#include "client/CallHistory.h"
#include "client/CallQuality.h"
#include "client/ContactSync.h"
#include "client/DialRules.h"
#include "client/LegacyAddressBook.h"
#include "client/StreamSetMedia.h"
#include "client/UserAgentSetup.h"
#include "media/HolePunch.h"
#include "media/MediaLock.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/StreamSet.h"
#include "media/engine/AudioDevice.h"
#include "media/engine/EngineBinding.h"
#include "media/engine/VoiceEngine.h"
#include "sip/SipControl.h"

// ---- the scheduler: one thread, one wake-up at the earliest due time --------------------------

class PhoneSession::Scheduler {
public:
    explicit Scheduler(std::function<void()> fire) : fire_(std::move(fire)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Scheduler() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The next wake-up (steady clock ms), or none.
    void Arm(std::optional<std::int64_t> due) {
        {
            std::lock_guard guard(lock_);
            if (due == due_) return;
            due_ = due;
        }
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock guard(lock_);
        while (!stop_) {
            if (!due_) {
                wake_.wait(guard);
                continue;
            }
            const std::int64_t wait = *due_ - SteadyClock().NowMs();
            if (wait > 0) {
                wake_.wait_for(guard, std::chrono::milliseconds(wait));
                continue;
            }
            // Fired once; the owner re-arms after it has run the due timers.
            due_.reset();
            guard.unlock();
            fire_();
            guard.lock();
        }
    }

    std::function<void()> fire_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<std::int64_t> due_;
    bool stop_ = false;
    std::thread thread_;
};

// ---- the worker: blocking steps, one after another ---------------------------------------------

class PhoneSession::Worker {
public:
    Worker() {
        thread_ = std::thread([this] { Run(); });
    }
    ~Worker() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Queue(std::function<void()> work) {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock guard(lock_);
        while (true) {
            wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            work();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// ---- notifications of the user agent, handed to the owner's thread ------------------------------

class PhoneSession::Sink : public INotificationSink {
public:
    Sink(PhoneSession& session) : session_(session) {}
    int Deliver(const SNotifyMsg& message) override {
        session_.post_(session_.Guarded([s = &session_, message] { s->OnNotification(message); }));
        return 0;
    }

private:
    PhoneSession& session_;
};

// The media side the call controller drives. A call's local audio port is prepared ahead: with
// STUN on, its probe runs on the worker after each call, so neither a dial nor a hang-up waits
// for it on the owner's thread.
namespace {
class SessionCallMedia : public ICallMediaControl {
public:
    SessionCallMedia(CStreamSetMedia& media, std::function<bool()> stunOn, std::function<bool()> takeReady,
                     std::function<void()> probe)
        : media_(media), stunOn_(std::move(stunOn)), takeReady_(std::move(takeReady)), probe_(std::move(probe)) {}

    void PrepareCall() override {
        if (!stunOn_()) {
            media_.PrepareCall();
        } else if (!takeReady_()) {
            probe_();
        }
    }
    void ApplyMediaChanges() override { media_.ApplyMediaChanges(); }
    void StopAllStreams() override { media_.StopAllStreams(); }
    bool SendDtmf(int digit) override { return media_.SendDtmf(digit); }
    void PlayTone(const std::string& path, bool loop) override { media_.PlayTone(path, loop); }
    void StopTones() override { media_.StopTones(); }

private:
    CStreamSetMedia& media_;
    std::function<bool()> stunOn_;
    std::function<bool()> takeReady_;
    std::function<void()> probe_;
};

std::string DigitText(int code) {
    static const char kDigits[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? std::string(1, kDigits[code]) : std::to_string(code);
}

std::shared_ptr<voice::IAudioDevice> MakeDevice(const SPhoneMedia& o) {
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
}  // namespace

struct PhoneSession::Parts {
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
};

// ---- the session -------------------------------------------------------------------------------

PhoneSession::PhoneSession(PreferenceSetting& settings, Post post)
    : settings_(settings), post_(std::move(post)), alive_(std::make_shared<bool>(true)) {}

PhoneSession::~PhoneSession() {
    Close();
    *alive_ = false;
}

PhoneSession::Task PhoneSession::Guarded(Task task) {
    return [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        const auto flag = alive.lock();
        if (flag && *flag) task();
    };
}

void PhoneSession::Emit(SPhoneEvent e) {
    if (sink_) sink_(e);
}

bool PhoneSession::StunOn() const {
    return settings_.stunOption;
}

SIP_Control& PhoneSession::Agent() {
    return parts_->sip;
}
CCallController& PhoneSession::Controller() {
    return *parts_->controller;
}
CallHistory& PhoneSession::History() {
    return parts_->history;
}
CRegistrationKeeper& PhoneSession::Keeper() {
    return *parts_->keeper;
}
bool PhoneSession::IsRegistered() const {
    return parts_ && parts_->sip.IsRegistered();
}
void PhoneSession::SetMicrophoneMuted(bool muted) {
    microphoneMuted_ = muted;
    if (parts_) parts_->engine.SetInputMuted(muted);
}

bool PhoneSession::InCall() const {
    return parts_ && parts_->sip.AnyLineBusy();
}

bool PhoneSession::Open(const SPhoneMedia& options, std::string* error) {
    if (opened_) return true;
    PublishPreferences(&settings_);
    parts_ = std::make_unique<Parts>();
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
    if (!options.soundDevice.empty()) p.engine.SetSoundDeviceNames(options.soundDevice, options.soundDevice);
    p.engine.SetDigitHandler([this](int, int code) {
        post_(Guarded([this, code] {
            SPhoneEvent e;
            e.kind = PhoneEvent::kDtmfReceived;
            e.text = DigitText(code);
            Emit(e);
        }));
    });
    p.engine.SetInputMuted(microphoneMuted_);
    p.streams = std::make_unique<CStreamSet>(&p.punching);
    p.streams->SetHolePuncher(p.punching.Puncher());
    p.streams->SetVideoSource(options.videoSource);
    PublishStreamSet(p.streams.get());
    p.media = std::make_unique<CStreamSetMedia>(*p.streams);
    p.callMedia = std::make_unique<SessionCallMedia>(
        *p.media, [this] { return StunOn(); },
        [this] {
            const bool ready = audioReady_;
            audioReady_ = false;
            return ready;
        },
        [this] { PrepareAudio(); });
    p.sink = std::make_unique<Sink>(*this);
    p.sip.SetSink(p.sink.get());
    p.sip.SetMedia(p.media.get());
    p.history.LoadHistory(CallHistory::kFileName);
    p.keeper = std::make_unique<CRegistrationKeeper>(p.sip);
    p.keeper->SetStunSucceeded([this] { return settings_.stunSucceeded; });
    p.keeper->SetObserver(this);
    p.controller = std::make_unique<CCallController>(p.sip, *p.callMedia, p.history);
    p.controller->SetBusyTone(options.busyTone);
    p.controller->SetEventSink([this](const SPhoneEvent& e) { OnCallEvent(e); });
    worker_ = std::make_unique<Worker>();
    scheduler_ = std::make_unique<Scheduler>([this] { post_(Guarded([this] { OnTimer(); })); });
    opened_ = true;
    (void)error;
    return true;
}

void PhoneSession::RunBlocking(std::function<bool()> work, std::function<void(bool)> then) {
    if (!worker_) return;
    worker_->Queue([this, work = std::move(work), then = std::move(then)]() mutable {
        const bool ok = work();
        post_(Guarded([then = std::move(then), ok] {
            if (then) then(ok);
        }));
    });
}

void PhoneSession::Connect() {
    if (!opened_) return;
    // A call offered before the first probe is done is answered on a local port.
    parts_->media->PrepareCall();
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
        std::lock_guard guard(MediaLock());
        ResetPublicValues();
    }
    ProbeThen([this] { Reconnect(); });
}

void PhoneSession::ProbeThen(Task next) {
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
            SPhoneEvent e;
            e.kind = PhoneEvent::kNat;
            e.text = "sip";
            e.by = NatTypeName(LastNatType());
            const PublicEndpoint& values = PublicValues();
            if (mapped && values.address != 0) e.peer = DottedText(values.address) + ":" + std::to_string(values.sipPort);
            Emit(e);
            // The audio port of the next call is probed before registering too, so that a call
            // offered right after the registration is answered with its mapping.
            afterAudio_ = std::move(next);
            PrepareAudio();
        });
}

bool PhoneSession::ConfigureOrReport() {
    if (ConfigureUserAgent(parts_->sip.Core(), settings_)) return true;
    Emit({PhoneEvent::kError, 0, {}, 1, "the SIP server is not usable: " + settings_.sipServer, {}, {}});
    return false;
}

// The transport came up (or did not): announce it, and start keeping the registration.
void PhoneSession::OnTransportStarted(bool ok) {
    if (!ok) {
        Emit({PhoneEvent::kError, 0, {}, 1,
              "the SIP port " + std::to_string(settings_.localSipPort) + " cannot be opened", {}, {}});
        return;
    }
    started_ = true;
    SPhoneEvent e;
    e.kind = PhoneEvent::kSipStarted;
    e.peer = settings_.sipServer + ":" + std::to_string(settings_.sipServerPort);
    e.text = LocalAddresses().CurrentLocalAddress() + ":" + std::to_string(settings_.localSipPort);
    Emit(e);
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
    if (!opened_) return;
    Parts& p = *parts_;
    if (!started_) {
        p.media->PrepareCall();
        if (StunOn()) {
            afterAudio_ = [this] { StartTransportAndRegister(); };
            PrepareAudio();
        } else {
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
            result->first = PickFreePort(address);
            return result->first != 0 && StunProbe(result->first, &result->second, &mappedAddress);
        },
        [this, result](bool mapped) { AudioPrepared(mapped, result->first, result->second); });
}

void PhoneSession::AudioPrepared(bool mapped, std::uint16_t port, std::uint16_t mappedPort) {
    audioProbing_ = false;
    if (parts_->sip.AnyLineBusy() && !pendingDial_) {
        // A call came in meanwhile and uses the port it was offered: this one is not wanted now.
        return;
    }
    if (port != 0) {
        settings_.audioPort = port;
    } else {
        LogError("PrepareCall()", "no free local audio port");
    }
    SPhoneEvent e;
    e.kind = PhoneEvent::kNat;
    e.text = "audio";
    e.by = NatTypeName(LastNatType());
    if (mapped && PublicValues().address != 0)
        e.peer = DottedText(PublicValues().address) + ":" + std::to_string(mappedPort);
    {
        std::lock_guard guard(MediaLock());
        // A mapping learned for an earlier port says nothing of this one.
        SetPublicAudioPort(mapped ? mappedPort : 0);
        SetAudioCapability(*parts_->streams);
        PrepareVideo();
    }
    audioReady_ = true;
    Emit(e);
    if (afterAudio_) {
        Task then = std::move(afterAudio_);
        afterAudio_ = nullptr;
        then();
    }
    if (pendingDial_) {
        const std::string number = *pendingDial_;
        pendingDial_.reset();
        parts_->controller->Dial(number);
    }
}

int PhoneSession::Dial(const std::string& number) {
    if (!opened_) return -1;
    std::string reason;
    const std::string rewritten = RewriteNumber(number);
    if (!number.empty() && !CheckCalleeNumber(rewritten, &reason)) {
        Emit({PhoneEvent::kDialRefused, 0, {}, 0, reason, {}, {}});
        return -1;
    }
    Parts& p = *parts_;
    if (!p.sip.IsRegistered()) {
        Emit({PhoneEvent::kDialRefused, 0, {}, 0, "not registered", {}, {}});
        return -1;
    }
    if (pendingDial_ || (!p.sip.IncomingWaiting() && p.sip.AnyLineBusy())) {
        Emit({PhoneEvent::kDialRefused, 0, {}, 0, "a call is in progress", {}, {}});
        return -1;
    }
    if (StunOn() && !audioReady_ && !p.sip.IncomingWaiting()) {
        // The call goes out when the fresh audio port has been probed.
        pendingDial_ = number;
        PrepareAudio();
        return 0;
    }
    return p.controller->Dial(number);
}

int PhoneSession::Answer() {
    if (!opened_) return -1;
    return parts_->controller->Answer();
}

int PhoneSession::HangUp() {
    if (!opened_) return -1;
    if (pendingDial_) {
        pendingDial_.reset();
        return 0;
    }
    if (!parts_->sip.AnyLineBusy()) return -1;
    if (inConversation_) {
        SCallQuality q;
        if (QualityNow(true, q)) Emit({PhoneEvent::kQuality, parts_->controller->ShownLine(), {}, 0, {}, {}, q});
        inConversation_ = false;
        qualityDue_.reset();
    }
    parts_->controller->HangUp();
    holding_ = false;
    Rearm();
    return 0;
}

int PhoneSession::SendDigits(const std::string& digits) {
    if (!opened_) return -1;
    return parts_->controller->SendDigits(digits);
}

int PhoneSession::Hold(bool hold) {
    if (!opened_) return -1;
    if (parts_->controller->Hold(hold) != 0) return -1;
    holding_ = hold;
    Emit({hold ? PhoneEvent::kHolding : PhoneEvent::kResuming, parts_->controller->ShownLine(), {}, 0, {}, {}, {}});
    return 0;
}

int PhoneSession::Register() {
    if (!started_) return -1;
    const int r = parts_->keeper->Start();
    Rearm();
    return r;
}

int PhoneSession::Unregister() {
    if (!started_ || !parts_->sip.IsRegistered()) return -1;
    const int r = parts_->keeper->Stop();
    Rearm();
    return r;
}

void PhoneSession::PrepareVideo() {
    if (!settings_.videoCalls) return;
    // A port of our own for every call, so two phones on one machine never share one.
    if (const std::uint16_t port = PickFreePort(OwnAddressText(true)); port != 0) settings_.videoPort = port;
    parts_->streams->SetVideoCalls(true);
}

bool PhoneSession::QualityNow(bool final, SCallQuality& q) const {
    const Parts& p = *parts_;
    voice::SChannelStatistics s;
    const int channel = p.streams->channel;
    if (channel < 0 || !p.engine.GetStatistics(channel, s)) return false;
    q.final = final;
    q.packetsSent = static_cast<std::int64_t>(s.packetsSent);
    q.packetsReceived = static_cast<std::int64_t>(s.packetsReceived);
    const double expected = static_cast<double>(s.packetsReceived) + static_cast<double>(std::max<std::int64_t>(0, s.packetsLost));
    q.lossPercent = expected > 0 ? 100.0 * static_cast<double>(std::max<std::int64_t>(0, s.packetsLost)) / expected : 0.0;
    q.jitterMs = s.jitterMs;
    q.roundTripMs = s.roundTripMs >= 0 ? s.roundTripMs : 0;
    q.concealedFrames = static_cast<std::int64_t>(s.receive.concealedFrames);
    q.heldFrames = static_cast<std::int64_t>(s.receive.heldFrames);
    q.skippedFrames = static_cast<std::int64_t>(s.receive.skippedFrames);
    std::int32_t codec = AudioCodec::kPCMU;
    if (!p.streams->local.audioCodecs.empty()) codec = p.streams->local.audioCodecs.front().type;
    const SCodecImpairment impairment = CodecImpairment(codec);
    q.codec = impairment.name;
    // Mouth to ear: half the round trip, the jitter buffer (about twice the jitter) and one
    // packet of coding delay.
    const double delay = q.roundTripMs / 2.0 + 2.0 * q.jitterMs + 20.0;
    q.mos = EstimateMos(impairment, q.lossPercent, delay);
    q.videoFramesSent = static_cast<std::int64_t>(p.streams->BasicVideo().FramesSent());
    q.videoFramesReceived = static_cast<std::int64_t>(p.streams->BasicVideo().FramesReceived());
    return true;
}

bool PhoneSession::ReportQuality() {
    if (!opened_ || !parts_->sip.AnyLineBusy()) return false;
    SCallQuality q;
    if (!QualityNow(false, q)) return false;
    Emit({PhoneEvent::kQuality, parts_->controller->ShownLine(), {}, 0, {}, {}, q});
    return true;
}

void PhoneSession::OnNotification(const SNotifyMsg& n) {
    if (!opened_) return;
    Parts& p = *parts_;
    SPhoneEvent raw;
    raw.kind = PhoneEvent::kNotify;
    raw.line = n.lineId;
    raw.peer = n.text;
    raw.status = n.value;
    raw.by = std::to_string(static_cast<std::int32_t>(n.kind));
    Emit(raw);
    if (n.kind == NotifyKind::e_deregistered) Emit({PhoneEvent::kUnregistered, 0, {}, 0, {}, {}, {}});
    // A challenge is answered by the keeper: only other failures are reported.
    if (n.kind == NotifyKind::e_deregister_failed && n.value != 401 && n.value != 407) {
        Emit({PhoneEvent::kUnregistrationFailed, 0, {}, n.value, {}, {}, {}});
    }
    if (n.kind == NotifyKind::e_incoming) audioReady_ = false;  // the offered call takes the prepared port
    const bool ending = n.kind == NotifyKind::e_remote_hangup || n.kind == NotifyKind::e_ended ||
                        n.kind == NotifyKind::e_not_acknowledged ||
                        (n.kind == NotifyKind::e_line_removed && !p.sip.AnyLineBusy());
    if (ending && inConversation_) {
        SCallQuality q;
        if (QualityNow(true, q)) Emit({PhoneEvent::kQuality, n.lineId, {}, 0, {}, {}, q});
        inConversation_ = false;
        qualityDue_.reset();
    }
    if (ending) holding_ = false;
    p.keeper->OnNotification(n);
    p.controller->OnNotification(n);
    if (registerAfterDeregister_ && (n.kind == NotifyKind::e_deregistered || n.kind == NotifyKind::e_deregister_failed) &&
        !p.sip.IsRegistered()) {
        registerAfterDeregister_ = false;
        Reconnect();
    }
    if (n.kind == NotifyKind::e_answered) {
        inConversation_ = true;
        qualityDue_ = SteadyClock().NowMs() + kQualityPeriodMs;
    }
    Rearm();
    CheckShutdown();
}

void PhoneSession::OnCallEvent(const SPhoneEvent& e) {
    Emit(e);
}

void PhoneSession::OnRegistered() {
    Emit({PhoneEvent::kRegistered, 0, parts_->sip.Registration().Account().user, 0, {}, {}, {}});
}

void PhoneSession::OnRegisterFailed(std::int32_t status) {
    Emit({PhoneEvent::kRegistrationFailed, 0, {}, status, {}, {}, {}});
}

void PhoneSession::OnRegisterNoAnswer() {
    if (noAnswer_ && noAnswer_()) return;
    Emit({PhoneEvent::kRegistrationFailed, 0, {}, kNoAnswer, "no answer", {}, {}});
}

void PhoneSession::Rearm() {
    if (!scheduler_ || closed_) return;
    std::optional<std::int64_t> next;
    const auto earliest = [&](std::optional<std::int64_t> due) {
        if (due && (!next || *due < *next)) next = due;
    };
    earliest(parts_->keeper->NextDueMs());
    earliest(parts_->controller->NextDueMs());
    earliest(qualityDue_);
    if (shutdownDone_) earliest(shutdownDeadline_);
    scheduler_->Arm(next);
}

void PhoneSession::OnTimer() {
    if (closed_) return;
    const std::int64_t now = SteadyClock().NowMs();
    Parts& p = *parts_;
    if (auto due = p.keeper->NextDueMs(); due && now >= *due) p.keeper->Poll();
    if (auto due = p.controller->NextDueMs(); due && now >= *due) p.controller->Poll();
    if (qualityDue_ && now >= *qualityDue_) {
        qualityDue_ = now + kQualityPeriodMs;
        ReportQuality();
    }
    Rearm();
    CheckShutdown();
}

void PhoneSession::Shutdown(Task done) {
    if (!opened_) {
        if (done) done();
        return;
    }
    Parts& p = *parts_;
    shutdownDone_ = done ? std::move(done) : Task([] {});
    shutdownDeadline_ = SteadyClock().NowMs() + kShutdownWaitMs;
    pendingDial_.reset();
    if (p.sip.AnyLineBusy()) HangUp();
    if (p.sip.IsRegistered()) p.keeper->Stop();
    Rearm();
    CheckShutdown();
}

void PhoneSession::CheckShutdown() {
    if (!shutdownDone_) return;
    SIP_Control& sip = parts_->sip;
    const bool quiet = !sip.AnyLineBusy() && sip.LineCount() == 0 && !sip.IsRegistered() &&
                       sip.Registration().State() != e_deregistering;
    if (!quiet && SteadyClock().NowMs() < shutdownDeadline_) return;
    Task done = std::move(shutdownDone_);
    shutdownDone_ = nullptr;
    done();
}

void PhoneSession::Close() {
    if (!opened_ || closed_) return;
    closed_ = true;
    scheduler_.reset();
    Parts& p = *parts_;
    p.sip.StopModule();
    worker_.reset();
    p.streams->StopAllStreams();
    p.history.SaveHistory(CallHistory::kFileName);
    PublishStreamSet(nullptr);
    p.sip.SetSink(nullptr);
    parts_.reset();
    PublishPreferences(nullptr);
}

void PhoneSession::LoadContacts(const std::string& directory, const std::string& hotLine) {
    if (contactsLoaded_) return;
    contactsLoaded_ = true;
    contacts_ = legacy_address_book::StartUpBook(directory, hotLine);
}

void PhoneSession::UploadContacts(WebServerInterface& portal, std::function<void(const std::string&)> done) {
    // The worker sends a copy: the windows may still touch the book meanwhile.
    auto book = std::make_shared<const ContactBook>(contacts_);
    auto line = std::make_shared<std::string>();
    auto upload = [book, line, &portal] {
        const contact_sync::UploadResult result = contact_sync::Upload(*book, contact_sync::PagesOf(portal));
        *line = contact_sync::Describe(result);
        if (result.outcome == contact_sync::UploadResult::kPageFailed) {
            LogError("UploadContacts()", *line);
        } else {
            LogInfo("UploadContacts()", *line);
        }
        return result.outcome == contact_sync::UploadResult::kUploaded;
    };
    if (!worker_ || closed_) {
        // Never on the owner's thread: without the worker the book stays where it is.
        if (done) done("address book not uploaded: the phone is closed");
        return;
    }
    RunBlocking(std::move(upload), [line, done = std::move(done)](bool) {
        if (done) done(*line);
    });
}
