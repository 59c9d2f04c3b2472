// The telephone of the client without its window: the dial command with the number rewrite
// and redial, answer and hang-up, the reactions to the user agent's call notifications (the
// status line, media start and stop, the call clock, the INFO keep-alive, the call history) and
// the tone policy (the ring of an offered call, at most 120 s; the ring-back while the far end
// rings; the busy tone after the far end hung up, at most 5 s), shared by the dial panel and the
// headless agent.
//
// No threads: the owner hands it every notification on its own thread and calls Poll() when
// NextDueMs() has come. The waits the window makes after some notifications (to show a text)
// are left to the window; nothing here blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Clock.h"
#include "client/CallHistory.h"
#include "client/DueTimer.h"
#include "client/PhoneEvent.h"
#include "sip/Notification.h"

class SIP_Control;

// The media operations of a call that the controller drives.
class ICallMediaControl {
public:
    virtual ~ICallMediaControl() = default;
    // Before a call is placed, and after one: a fresh local audio port and the capability on
    // it. True when the port is ready now; false when it is being prepared (a STUN probe), and
    // the controller's ContinueDial() follows once it is.
    virtual bool PrepareCall() = 0;
    virtual void ApplyMediaChanges() = 0;
    virtual void StopAllStreams() = 0;
    // Event code 0-11 ("0"-"9", "*", "#"); false when no call carries it.
    virtual bool SendDtmf(int digit) = 0;
    virtual void PlayTone(const std::string& path, bool loop) = 0;
    virtual void StopTones() = 0;
};

class CCallController {
public:
    static constexpr std::int64_t kSetupTimeoutMs = 30000;
    static constexpr std::int64_t kKeepAliveMs = 590000;
    static constexpr std::int64_t kClockTickMs = 1000;
    static constexpr std::int64_t kRingLimitMs = 120000;
    static constexpr std::int64_t kBusyLimitMs = 5000;

    using EventSink = std::function<void(const PhoneEvent&)>;
    using WallClock = std::function<std::int64_t()>;  // seconds since the epoch

    CCallController(SIP_Control& agent, ICallMediaControl& media, CallHistory& history,
                    const Clock& clock = SteadyClock());

    void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
    void SetWallClock(WallClock wallClock) { wallClock_ = std::move(wallClock); }
    // The sound files of the tones; an empty one is not played.
    struct Tones {
        std::string ring;                   // an offered call, looped
        std::string ringBack;               // the far end rings, looped
        std::string busy = "res/busy.wav";  // the far end hung up, looped
    };
    void SetTones(Tones tones) { tones_ = std::move(tones); }
    const Tones& CallTones() const { return tones_; }

    // The dial command with the text of the number box, a contact's or history entry's number,
    // or a typed command. A blank text redials the last number unchanged; an offered call is
    // answered; during a call a blank text sends a hook flash. 0 when a call was started (or
    // waits for its audio port, see ICallMediaControl::PrepareCall) or an offered call answered;
    // -1 (with a "dial_refused" event giving the reason) otherwise, a number with characters
    // other than 0-9, a-z, A-Z, "*", "#" and "+" included.
    int Dial(const std::string& boxText);
    // The audio port the waiting call needed is ready: the call goes out.
    void ContinueDial();
    bool DialPending() const { return pendingNumber_.has_value(); }
    int Answer();
    // The end-call routine for the user's hang-up (a call still waiting for its audio port is
    // dropped). -1 when there is nothing to hang up.
    int HangUp();
    // Digits "0"-"9", "*", "#" sent during a call; the number sent, -1 when no call is up.
    int SendDigits(const std::string& digits);
    int Hold(bool hold);

    void OnNotification(const SNotifyMsg& message);
    int Poll();
    std::optional<std::int64_t> NextDueMs() const;

    // What the dial page's status line shows.
    const CallStatus& Status() const { return status_; }
    std::int32_t ShownLine() const { return shownLine_; }
    const CallRecord& CurrentCall() const { return currentCall_; }
    const std::string& LastDialled() const { return lastDialled_; }
    std::int64_t ConversationSeconds() const { return conversationSeconds_; }

private:
    enum class EndReason { kNotified, kTimeout, kUser };
    void PlaceCall(const std::string& number);
    void EndCallRoutine(EndReason reason);
    void CallEndedDisplay();
    void FinishRecord();
    void StartMedia();
    void PlayTone(const std::string& path, DueTimer* limit, std::int64_t limitMs);
    void StopCallTimers();
    void SetStatus(const CallStatus& status);
    void Report(const PhoneEvent& e);
    // A call event of `message`; with `withStatus` it carries the status line's value.
    void Emit(event::CallKind kind, const SNotifyMsg& message, bool withStatus = false);
    void Refuse(const std::string& reason);
    void Forget(std::int32_t line);
    std::int64_t Now() const;

    SIP_Control& agent_;
    ICallMediaControl& media_;
    CallHistory& history_;
    const Clock& clock_;
    EventSink sink_;
    WallClock wallClock_;
    Tones tones_;

    CallStatus status_;
    CallRecord currentCall_;
    std::int32_t shownLine_ = 1;
    std::int32_t replacementLine_ = 0;
    std::vector<std::int32_t> seenLines_;
    std::string lastDialled_;
    std::int64_t conversationSeconds_ = 0;
    std::optional<std::string> pendingNumber_;
    DueTimer setup_;
    DueTimer callClock_;
    DueTimer keepAlive_;
    DueTimer ringLimit_;
    DueTimer busyLimit_;
};
