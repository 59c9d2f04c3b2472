// The telephone of the client without its window: the dial command with the number rewrite
// and redial, answer and hang-up, the reactions to the user agent's call notifications (status
// texts, tones, media start and stop, the call clock, the INFO keep-alive, the call history),
// shared by the dial panel and the headless agent.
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
#include "client/PhoneEvent.h"
#include "sip/Notification.h"

class SIP_Control;

// The media operations of a call that the controller drives.
class ICallMediaControl {
public:
    virtual ~ICallMediaControl() = default;
    // Before a call is placed or answered: a fresh local audio port and the capability on it.
    virtual void PrepareCall() = 0;
    virtual void ApplyMediaChanges() = 0;
    virtual void StopAllStreams() = 0;
    // Event code 0-11 ("0"-"9", "*", "#"); false when no call carries it.
    virtual bool SendDtmf(int digit) = 0;
    virtual void PlayTone(const std::string& path, bool loop) = 0;
    virtual void StopTones() = 0;
};

// What the controller reports: call events of the one phone event enumeration.
using SCallEvent = SPhoneEvent;

class CCallController {
public:
    static constexpr std::int64_t kSetupTimeoutMs = 30000;
    static constexpr std::int64_t kKeepAliveMs = 590000;
    static constexpr std::int64_t kClockTickMs = 1000;

    using EventSink = std::function<void(const SCallEvent&)>;
    using WallClock = std::function<std::int64_t()>;  // seconds since the epoch

    CCallController(SIP_Control& agent, ICallMediaControl& media, CallHistory& history,
                    const Clock& clock = SteadyClock());

    void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
    void SetWallClock(WallClock wallClock) { wallClock_ = std::move(wallClock); }
    void SetBusyTone(std::string path) { busyTone_ = std::move(path); }

    // The dial command with the text of the number box, a contact's or history entry's number,
    // or a typed command (empty: redial). 0 when a call was started or an offered call answered;
    // -1 (with a "dial_refused" event giving the reason) otherwise, a number with characters
    // other than 0-9, a-z, A-Z, "*", "#" and "+" included.
    int Dial(const std::string& boxText);
    int Answer();
    // The end-call routine for the user's hang-up.
    int HangUp();
    // Digits "0"-"9", "*", "#" sent during a call; the number sent, -1 when no call is up.
    int SendDigits(const std::string& digits);
    int Hold(bool hold);

    void OnNotification(const SNotifyMsg& message);
    int Poll();
    std::optional<std::int64_t> NextDueMs() const;

    const std::string& Status() const { return status_; }
    std::int32_t ShownLine() const { return shownLine_; }
    const CallRecord& CurrentCall() const { return currentCall_; }
    const std::string& LastDialled() const { return lastDialled_; }
    std::int64_t ConversationSeconds() const { return conversationSeconds_; }

    static std::string FailureText(std::int32_t status);
    // "通话中：hh:mm:ss".
    static std::string ClockText(std::int64_t seconds);

private:
    enum class EndReason { kNotified, kTimeout, kUser };
    struct Timer {
        bool armed = false;
        std::int64_t due = 0;
        std::int64_t period = 0;
    };
    void Arm(Timer& timer, std::int64_t period);
    void EndCallRoutine(EndReason reason);
    void CallEndedDisplay();
    void FinishRecord();
    void StartMedia();
    void SetStatus(const std::string& text);
    void Emit(PhoneEvent kind, const SNotifyMsg& message, const std::string& text = {});
    void Refuse(const std::string& reason);
    void Forget(std::int32_t line);
    std::int64_t Now() const;

    SIP_Control& agent_;
    ICallMediaControl& media_;
    CallHistory& history_;
    const Clock& clock_;
    EventSink sink_;
    WallClock wallClock_;
    std::string busyTone_ = "res/busy.wav";

    std::string status_ = "空闲";
    CallRecord currentCall_;
    std::int32_t shownLine_ = 1;
    std::int32_t replacementLine_ = 0;
    std::vector<std::int32_t> seenLines_;
    std::string lastDialled_;
    std::int64_t conversationSeconds_ = 0;
    Timer setup_;
    Timer callClock_;
    Timer keepAlive_;
};
