#include "client/CallController.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/Log.h"
#include "client/DialRules.h"
#include "sip/SipControl.h"

namespace {

constexpr const char* kIdle = "空闲";
constexpr const char* kTalking = "通话中";

int DigitIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    return -1;
}

bool IsRegistrationKind(NotifyKind notifyKind) {
    const auto kind = static_cast<std::int32_t>(notifyKind);
    return (kind >= 1 && kind <= 5) || (kind >= 15 && kind <= 18);
}

}  // namespace

CCallController::CCallController(SIP_Control& agent, ICallMediaControl& media, CallHistory& history,
                                 const Clock& clock)
    : agent_(agent), media_(media), history_(history), clock_(clock) {
    wallClock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::int64_t CCallController::Now() const {
    return wallClock_();
}

std::string CCallController::FailureText(std::int32_t status) {
    switch (status) {
        case 400:
            return "请求错误，请重试";
        case 402:
            return "余额不足，请及时充值";
        case 403:
        case 406:
            return "账号暂时无法进行语音业务";
        case 404:
            return "被叫不可达，请按拨号规则检查号码格式";
        case 405:
            return "该业务请求暂不支持";
        case 407:
            return "业务故障，请重试或和客服联系";
        case 408:
            return "请求超时，请重拨";
        case 487:
            return "呼叫已取消";
        case 518:
            return "程序正在重新注册，请稍候再试";
        default: {
            char text[96];
            std::snprintf(text, sizeof text, "操作失败，错误码: 0x00000%d", status);
            return text;
        }
    }
}

std::string CCallController::ClockText(std::int64_t seconds) {
    std::int64_t minutes = seconds / 60;
    const std::int64_t hours = minutes / 60;
    if (minutes >= 60) minutes %= 60;
    char text[64];
    std::snprintf(text, sizeof text, "通话中：%.2d:%.2d:%.2d", static_cast<int>(hours),
                  static_cast<int>(minutes), static_cast<int>(seconds % 60));
    return text;
}

void CCallController::Arm(Timer& timer, std::int64_t period) {
    timer.armed = true;
    timer.period = period;
    timer.due = clock_.NowMs() + period;
}

void CCallController::SetStatus(const std::string& text) {
    status_ = text;
}

void CCallController::Refuse(const std::string& reason) {
    if (!sink_) return;
    SCallEvent e;
    e.kind = PhoneEvent::kDialRefused;
    e.text = reason;
    sink_(e);
}

void CCallController::Emit(PhoneEvent kind, const SNotifyMsg& message, const std::string& text) {
    if (!sink_) return;
    SCallEvent e;
    e.kind = kind;
    e.line = message.lineId;
    e.peer = message.text;
    e.status = message.value;
    e.text = text;
    sink_(e);
}

void CCallController::Forget(std::int32_t line) {
    seenLines_.erase(std::remove(seenLines_.begin(), seenLines_.end(), line), seenLines_.end());
    shownLine_ = seenLines_.empty() ? 1 : seenLines_.front();
}

int CCallController::Dial(const std::string& boxText) {
    if (!agent_.IsRegistered()) {
        Refuse("not registered");
        return -1;
    }
    if (!agent_.IncomingWaiting() && agent_.AnyLineBusy()) {
        if (boxText.empty()) agent_.SetDtmf(16, 50, 160);
        Refuse("a call is in progress");
        return -1;
    }
    media_.StopTones();
    if (agent_.IncomingWaiting()) return Answer();
    std::string number;
    if (boxText.empty()) {
        if (lastDialled_.empty()) {
            Refuse("no number to redial");
            return -1;
        }
        number = lastDialled_;
    } else {
        number = RewriteNumber(boxText);
        std::string reason;
        if (!CheckCalleeNumber(number, &reason)) {
            Refuse(reason);
            return -1;
        }
        lastDialled_ = number;
    }
    currentCall_ = CallRecord{number, {}, {}};
    media_.PrepareCall();
    if (agent_.Dial(number) != 0) return -1;
    SetStatus("发起呼叫中，请稍侯......");
    Arm(setup_, kSetupTimeoutMs);
    return 0;
}

int CCallController::Answer() {
    if (!agent_.IncomingWaiting()) return -1;
    media_.StopTones();
    SipCommand accept;
    accept.type = 1;
    accept.args[0] = shownLine_;
    return agent_.Command(accept);
}

int CCallController::HangUp() {
    EndCallRoutine(EndReason::kUser);
    return 0;
}

int CCallController::SendDigits(const std::string& digits) {
    if (!agent_.AnyLineBusy()) {
        LogInfo("SendDTMF()", "Not during a call, cancel send dtmf...");
        return -1;
    }
    int sent = 0;
    for (char c : digits) {
        const int index = DigitIndex(c);
        if (index < 0) continue;
        LogInfo("SendDTMF: ", std::to_string(index));
        if (media_.SendDtmf(index)) ++sent;
    }
    return sent;
}

int CCallController::Hold(bool hold) {
    SipCommand command;
    command.type = 4;
    command.args[0] = hold ? 1 : 0;
    command.args[1] = shownLine_;
    return agent_.Command(command) > 0 ? 0 : -1;
}

void CCallController::EndCallRoutine(EndReason reason) {
    setup_.armed = callClock_.armed = keepAlive_.armed = false;
    bool stopMedia = false;
    std::int32_t line = shownLine_;
    const bool active = agent_.FindActiveLine(&line);
    if (active) {
        stopMedia = true;
        SipCommand end;
        end.type = 2;
        end.args[0] = reason == EndReason::kUser ? 603 : reason == EndReason::kTimeout ? 408 : 0;
        end.args[1] = line;
        agent_.Command(end);
        Forget(line);
        if (reason == EndReason::kTimeout) SetStatus(kIdle);
    } else if (line != shownLine_) {
        shownLine_ = line;
    }
    std::int32_t other = shownLine_;
    if (agent_.FindActiveLine(&other)) {
        SetStatus(agent_.FindTalkingLine(&other) ? kTalking : kIdle);
        return;
    }
    if (!agent_.AnyLineBusy() && agent_.IsRegistered()) SetStatus(kIdle);
    media_.StopTones();
    if (stopMedia) media_.StopAllStreams();
    FinishRecord();
}

void CCallController::CallEndedDisplay() {
    setup_.armed = callClock_.armed = keepAlive_.armed = false;
    std::int32_t other = shownLine_;
    if (agent_.FindActiveLine(&other)) {
        SetStatus(agent_.FindTalkingLine(&other) ? kTalking : kIdle);
        return;
    }
    if (!agent_.AnyLineBusy() && agent_.IsRegistered()) SetStatus(kIdle);
    media_.StopTones();
    media_.StopAllStreams();
    FinishRecord();
    // The next call (ours or an offered one) gets a fresh audio port.
    if (!agent_.AnyLineBusy()) media_.PrepareCall();
}

void CCallController::FinishRecord() {
    if (currentCall_.number.empty() || currentCall_.answered.empty()) {
        currentCall_ = CallRecord{};
        return;
    }
    currentCall_.ended = HistoryTimeText(Now());
    history_.AddCall(currentCall_.number, currentCall_.answered, currentCall_.ended);
    if (sink_)
        sink_({PhoneEvent::kHistory, 0, currentCall_.number, 0,
               currentCall_.answered == " " ? "unanswered" : "answered", {}, {}});
    currentCall_ = CallRecord{};
}

void CCallController::StartMedia() {
    media_.StopTones();
    media_.ApplyMediaChanges();
}

void CCallController::OnNotification(const SNotifyMsg& n) {
    if (IsRegistrationKind(n.kind)) return;
    if (n.kind == NotifyKind::e_line_removed) {
        Forget(n.lineId);
    } else if (n.kind == NotifyKind::e_not_acknowledged) {
        replacementLine_ = n.lineId;
    } else if (!n.text.empty() && agent_.LineState(n.lineId) >= 0) {
        // Only lines the agent still has are followed; a report about a line already gone
        // (the answer to our BYE) must not bring it back.
        if (std::find(seenLines_.begin(), seenLines_.end(), n.lineId) == seenLines_.end()) {
            seenLines_.push_back(n.lineId);
        }
        if (shownLine_ <= 1110 || agent_.LineState(shownLine_) < 0) shownLine_ = n.lineId;
    }
    switch (n.kind) {
        case NotifyKind::e_incoming:
            if (!agent_.IsRegistered()) {
                SipCommand end;
                end.type = 2;
                end.args[0] = 403;
                end.args[1] = n.lineId;
                agent_.Command(end);
                Forget(n.lineId);
                return;
            }
            SetStatus(agent_.CalleeNumber() + " 来电");
            media_.StopTones();
            Emit(PhoneEvent::kIncoming, n, status_);
            break;
        case NotifyKind::e_ringing:
            currentCall_.answered = " ";
            SetStatus("等待对方接听......");
            Emit(PhoneEvent::kRinging, n, status_);
            break;
        case NotifyKind::e_call_failed: {
            const std::string text = FailureText(n.value);
            SetStatus(text);
            if (n.value == 518) {
                SipCommand reg;
                reg.type = 6;
                agent_.Command(reg);
            }
            Emit(PhoneEvent::kCallFailed, n, text);
            CallEndedDisplay();
            break;
        }
        case NotifyKind::e_answered:
            setup_.armed = false;
            currentCall_.answered = HistoryTimeText(Now());
            SetStatus(kTalking);
            conversationSeconds_ = 0;
            Arm(callClock_, kClockTickMs);
            StartMedia();
            Arm(keepAlive_, kKeepAliveMs);
            Emit(PhoneEvent::kAnswered, n, status_);
            break;
        case NotifyKind::e_remote_hangup: {
            CallEndedDisplay();
            if (!agent_.AnyInConversation()) media_.PlayTone(busyTone_, true);
            SCallEvent e{PhoneEvent::kHangup, n.lineId, n.text, 0, status_, "remote", {}};
            if (sink_) sink_(e);
            break;
        }
        case NotifyKind::e_early_media:
            media_.StopTones();
            media_.ApplyMediaChanges();
            Emit(PhoneEvent::kEarlyMedia, n);
            break;
        case NotifyKind::e_call_modify:
            StartMedia();
            Emit(PhoneEvent::kMediaChanged, n);
            break;
        case NotifyKind::e_info:
            Emit(PhoneEvent::kInfo, n);
            break;
        case NotifyKind::e_call_started:
            Emit(PhoneEvent::kCalling, n, status_);
            break;
        case NotifyKind::e_line_removed:
            Emit(PhoneEvent::kLineRemoved, n);
            // A line can also go without an answer (its BYE or CANCEL never answered): once none
            // is left, nothing of the call may keep running.
            if (!agent_.AnyLineBusy() && (callClock_.armed || setup_.armed)) CallEndedDisplay();
            break;
        case NotifyKind::e_not_acknowledged:
            shownLine_ = replacementLine_;
            EndCallRoutine(EndReason::kNotified);
            Forget(n.lineId);
            Emit(PhoneEvent::kNotAcknowledged, n);
            break;
        case NotifyKind::e_ended: {
            CallEndedDisplay();
            SCallEvent e{PhoneEvent::kHangup, n.lineId, n.text, 0, status_, "local", {}};
            if (sink_) sink_(e);
            break;
        }
        case NotifyKind::e_established:
            Emit(PhoneEvent::kEstablished, n);
            break;
        default:
            break;
    }
}

int CCallController::Poll() {
    const std::int64_t now = clock_.NowMs();
    int fired = 0;
    if (setup_.armed && now >= setup_.due) {
        setup_.armed = false;
        ++fired;
        EndCallRoutine(EndReason::kTimeout);
        if (sink_) sink_({PhoneEvent::kTimeout, 0, {}, 408, "对方无人接听，呼叫超时...", {}, {}});
    }
    while (callClock_.armed && now >= callClock_.due) {
        callClock_.due += callClock_.period;
        ++conversationSeconds_;
        SetStatus(ClockText(conversationSeconds_));
        ++fired;
    }
    if (keepAlive_.armed && now >= keepAlive_.due) {
        keepAlive_.due = now + keepAlive_.period;
        agent_.SendInfo(shownLine_);
        ++fired;
    }
    return fired;
}

std::optional<std::int64_t> CCallController::NextDueMs() const {
    std::optional<std::int64_t> next;
    for (const Timer* t : {&setup_, &callClock_, &keepAlive_}) {
        if (t->armed && (!next || t->due < *next)) next = t->due;
    }
    return next;
}
