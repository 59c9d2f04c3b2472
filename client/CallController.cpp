/*
 * Runs one telephone's calls from three inputs: the user's commands (Dial, Answer, HangUp,
 * SendDigits, Hold), the agent's notifications through OnNotification, and Poll for the five
 * DueTimers. Every status goes through SetStatus, which reports only real changes, and every
 * outward signal goes through Report to the optional sink. Lines that notifications name are kept
 * in seenLines_, and shownLine_ is the line that commands act on; when lines are forgotten it
 * falls back to the first remaining one, or to 1. The call record is built up as the call goes on,
 * and it reaches the history only once it has both a number and an answer mark.
 */
#include "client/CallController.h"

#include <algorithm>
#include <ctime>

#include "app/Log.h"
#include "client/DialRules.h"
#include "sip/SipControl.h"

namespace {

// These constants are reused, so SetStatus's equality check drops repeats of the idle and talking
// states.
const CallStatus kIdle{CallStatus::Kind::kIdle, {}, 0, 0};
const CallStatus kTalking{CallStatus::Kind::kTalking, {}, 0, 0};

// Maps a key to its DTMF event index, for example '#' to 11; -1 marks a character that SendDigits
// skips.
int DigitIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    return -1;
}

// Notifications of kinds 1-5 and 15-18 are treated as registration reports, and OnNotification
// ignores them.
bool IsRegistrationKind(NotifyKind notifyKind) {
    const auto kind = static_cast<std::int32_t>(notifyKind);
    return (kind >= 1 && kind <= 5) || (kind >= 15 && kind <= 18);
}

}  // namespace

CCallController::CCallController(SIP_Control& agent, ICallMediaControl& media, CallHistory& history,
                                 const Clock& clock)
    : agent_(agent), media_(media), history_(history), clock_(clock) {
    // The default wall clock reads time(); SetWallClock replaces it, which fixes the time stamps
    // written to history records.
    wallClock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::int64_t CCallController::Now() const {
    return wallClock_();
}

void CCallController::SetStatus(const CallStatus& status) {
    // Setting the status it already has reports nothing.
    if (status == status_) return;
    status_ = status;
    Report(event::StatusChanged{status_});
}

void CCallController::Report(const PhoneEvent& e) {
    if (sink_) sink_(e);
}

void CCallController::Refuse(const std::string& reason) {
    Report(event::DialRefused{reason});
}

void CCallController::Emit(event::CallKind kind, const SNotifyMsg& message, bool withStatus) {
    event::Call e;
    e.kind = kind;
    e.line = message.lineId;
    e.peer = message.text;
    e.status = message.value;
    if (withStatus) e.shown = status_;
    Report(e);
}

void CCallController::Forget(std::int32_t line) {
    seenLines_.erase(std::remove(seenLines_.begin(), seenLines_.end(), line), seenLines_.end());
    shownLine_ = seenLines_.empty() ? 1 : seenLines_.front();
}

int CCallController::Dial(const std::string& boxText) {
    // An empty text, or one made only of spaces, counts as blank.
    const bool blank = boxText.find_first_not_of(' ') == std::string::npos;
    // A number is checked first: text that can never be dialled is refused whatever the phone
    // is doing (it answers no offered call either).
    const std::string number = blank ? lastDialled_ : RewriteNumber(boxText);
    std::string reason;
    if (!blank && !CheckCalleeNumber(number, &reason)) {
        Refuse(reason);
        return -1;
    }
    if (!agent_.IsRegistered()) {
        Refuse("not registered");
        return -1;
    }
    if (pendingNumber_ || (!agent_.IncomingWaiting() && agent_.AnyLineBusy())) {
        // RFC 4733 event 16: a hook flash, as the dial key does during a call.
        if (blank && !pendingNumber_) agent_.SetDtmf(16, 50, 160);
        Refuse("a call is in progress");
        return -1;
    }
    media_.StopTones();
    // An offered call is answered, and the typed number is ignored.
    if (agent_.IncomingWaiting()) return Answer();
    if (number.empty()) {
        Refuse("no number to redial");
        return -1;
    }
    lastDialled_ = number;
    // The record starts with the number only; its answer mark stays empty until ringing or answer,
    // so FinishRecord discards calls that never got that far.
    currentCall_ = CallRecord{number, {}, {}};
    if (!media_.PrepareCall()) {
        pendingNumber_ = number;  // goes out once the audio port is ready
        return 0;
    }
    PlaceCall(number);
    return 0;
}

void CCallController::ContinueDial() {
    // The pending number is cleared before the call is placed, so a second ContinueDial places
    // nothing.
    if (!pendingNumber_) return;
    const std::string number = *pendingNumber_;
    pendingNumber_.reset();
    PlaceCall(number);
}

void CCallController::PlaceCall(const std::string& number) {
    // When the agent refuses the call, the status stays as it was and no setup timer runs.
    if (agent_.Dial(number) != 0) return;
    SetStatus({CallStatus::Kind::kCalling, {}, 0, 0});
    // If no answer stops setup_ within kSetupTimeoutMs, Poll ends the call as a timeout.
    setup_.Start(clock_.NowMs(), kSetupTimeoutMs);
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
    // The waiting call never reached the agent, so dropping it only clears its state, and no
    // history entry is written.
    if (pendingNumber_) {
        pendingNumber_.reset();
        currentCall_ = CallRecord{};
        return 0;
    }
    if (!agent_.AnyLineBusy()) {
        media_.StopTones();  // the busy tone of a call that has ended
        return -1;
    }
    EndCallRoutine(EndReason::kUser);
    return 0;
}

int CCallController::SendDigits(const std::string& digits) {
    if (!agent_.AnyLineBusy()) {
        LogInfo("SendDTMF()", "Not during a call, cancel send dtmf...");
        return -1;
    }
    // Only digits that the media layer accepted are counted, and other characters are skipped, so
    // "12x" returns at most 2.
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
    // A positive result from the agent becomes 0; anything else becomes -1.
    return agent_.Command(command) > 0 ? 0 : -1;
}

void CCallController::StopCallTimers() {
    setup_.Stop();
    callClock_.Stop();
    keepAlive_.Stop();
    ringLimit_.Stop();
}

void CCallController::PlayTone(const std::string& path, DueTimer* limit, std::int64_t limitMs) {
    // An empty path leaves the current tone and its limit unchanged.
    if (path.empty()) return;
    // A tone replaces the one before, and its limit with it.
    ringLimit_.Stop();
    busyLimit_.Stop();
    media_.PlayTone(path, true);
    // Without a limit the tone loops until something stops it; the ring-back is started this way.
    if (limit != nullptr) limit->Start(clock_.NowMs(), limitMs);
}

// Ends the active line, if there is one, with a code chosen by the reason (603 for the user, 408
// for a timeout, 0 otherwise). The display, media and record are then settled, unless another line
// is still active.
void CCallController::EndCallRoutine(EndReason reason) {
    StopCallTimers();
    bool stopMedia = false;
    std::int32_t line = shownLine_;
    // FindActiveLine may rewrite `line`; when no line is active but it moved, shownLine_ follows
    // it.
    const bool active = agent_.FindActiveLine(&line);
    if (active) {
        stopMedia = true;
        SipCommand end;
        end.type = 2;
        end.args[0] = reason == EndReason::kUser ? 603 : reason == EndReason::kTimeout ? 408 : 0;
        end.args[1] = line;
        agent_.Command(end);
        Forget(line);
        // A timed-out call shows idle at once; for the other reasons the status comes from the
        // checks below.
        if (reason == EndReason::kTimeout) SetStatus(kIdle);
    } else if (line != shownLine_) {
        shownLine_ = line;
    }
    std::int32_t other = shownLine_;
    // While another line is still active, the display follows that line, and tones, streams and
    // the record are left alone.
    if (agent_.FindActiveLine(&other)) {
        SetStatus(agent_.FindTalkingLine(&other) ? kTalking : kIdle);
        return;
    }
    if (!agent_.AnyLineBusy() && agent_.IsRegistered()) SetStatus(kIdle);
    media_.StopTones();
    // Streams are stopped only when this routine itself ended an active line.
    if (stopMedia) media_.StopAllStreams();
    FinishRecord();
}

// The second half of EndCallRoutine without sending an end command, used when the agent reports
// that the call ended or failed.
void CCallController::CallEndedDisplay() {
    StopCallTimers();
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
    // A call that never rang has an empty answer mark and is discarded; one that rang but was not
    // answered keeps " " and is recorded.
    if (currentCall_.number.empty() || currentCall_.answered.empty()) {
        currentCall_ = CallRecord{};
        return;
    }
    currentCall_.ended = HistoryTimeText(Now());
    history_.AddCall(currentCall_.number, currentCall_.answered, currentCall_.ended);
    // The flag is true only for an answered call, whose answer mark is a time stamp rather than "
    // ".
    Report(event::HistoryAdded{currentCall_.number, currentCall_.answered != " "});
    currentCall_ = CallRecord{};
}

void CCallController::StartMedia() {
    media_.StopTones();
    media_.ApplyMediaChanges();
}

void CCallController::OnNotification(const SNotifyMsg& n) {
    // Registration reports return before any line tracking.
    if (IsRegistrationKind(n.kind)) return;
    if (n.kind == NotifyKind::e_line_removed) {
        Forget(n.lineId);
    } else if (n.kind == NotifyKind::e_not_acknowledged) {
        // The line is kept so that the e_not_acknowledged case below makes it the shown line
        // before EndCallRoutine.
        replacementLine_ = n.lineId;
    } else if (!n.text.empty() && agent_.LineState(n.lineId) >= 0) {
        // Only lines the agent still has are followed; a report about a line already gone
        // (the answer to our BYE) must not bring it back.
        if (std::find(seenLines_.begin(), seenLines_.end(), n.lineId) == seenLines_.end()) {
            seenLines_.push_back(n.lineId);
        }
        if (shownLine_ <= kCurrentLineMax || agent_.LineState(shownLine_) < 0) shownLine_ = n.lineId;
    }
    switch (n.kind) {
        case NotifyKind::e_incoming:
            // An offered call while unregistered is ended at once with code 403 and forgotten,
            // with no status change and no event.
            if (!agent_.IsRegistered()) {
                SipCommand end;
                end.type = 2;
                end.args[0] = 403;
                end.args[1] = n.lineId;
                agent_.Command(end);
                Forget(n.lineId);
                return;
            }
            SetStatus({CallStatus::Kind::kIncoming, agent_.CalleeNumber(), 0, 0});
            media_.StopTones();
            // ringLimit_ stops the ring after kRingLimitMs if nobody answers.
            PlayTone(tones_.ring, &ringLimit_, kRingLimitMs);
            Emit(event::CallKind::kIncoming, n, true);
            break;
        case NotifyKind::e_ringing:
            // " " marks a call that rang, so FinishRecord keeps it even when nobody answers.
            currentCall_.answered = " ";
            SetStatus({CallStatus::Kind::kWaitingAnswer, {}, 0, 0});
            PlayTone(tones_.ringBack, nullptr, 0);
            Emit(event::CallKind::kRinging, n, true);
            break;
        case NotifyKind::e_call_failed: {
            SetStatus({CallStatus::Kind::kFailed, {}, 0, n.value});
            if (n.value == 518) {
                SipCommand reg;
                reg.type = 6;
                agent_.Command(reg);
            }
            Emit(event::CallKind::kCallFailed, n, true);
            // The failure is emitted before CallEndedDisplay, so the sink sees the failed status
            // before any idle status.
            CallEndedDisplay();
            break;
        }
        case NotifyKind::e_answered:
            setup_.Stop();
            ringLimit_.Stop();
            // The answer time starts the record, the second counter restarts from 0 with a tick
            // every kClockTickMs, and the keep-alive is armed for kKeepAliveMs.
            currentCall_.answered = HistoryTimeText(Now());
            SetStatus(kTalking);
            conversationSeconds_ = 0;
            callClock_.Start(clock_.NowMs(), kClockTickMs);
            StartMedia();
            keepAlive_.Start(clock_.NowMs(), kKeepAliveMs);
            Emit(event::CallKind::kAnswered, n, true);
            break;
        case NotifyKind::e_remote_hangup: {
            CallEndedDisplay();
            // The busy tone plays only when no other line is in conversation, and busyLimit_ cuts
            // it after kBusyLimitMs.
            if (!agent_.AnyInConversation()) PlayTone(tones_.busy, &busyLimit_, kBusyLimitMs);
            // The event is built after CallEndedDisplay, so it carries the status after the call
            // ended.
            Report(event::Call{event::CallKind::kHangup, n.lineId, n.text, 0, status_,
                               event::HungUpBy::kRemote});
            break;
        }
        case NotifyKind::e_early_media:
            media_.StopTones();
            media_.ApplyMediaChanges();
            Emit(event::CallKind::kEarlyMedia, n);
            break;
        case NotifyKind::e_call_modify:
            StartMedia();
            Emit(event::CallKind::kMediaChanged, n);
            break;
        case NotifyKind::e_info:
            Emit(event::CallKind::kInfo, n);
            break;
        case NotifyKind::e_call_started:
            Emit(event::CallKind::kCalling, n, true);
            break;
        case NotifyKind::e_line_removed:
            Emit(event::CallKind::kLineRemoved, n);
            // A line can also go without an answer (its BYE or CANCEL never answered): once none
            // is left, nothing of the call may keep running.
            if (!agent_.AnyLineBusy() && (callClock_.Armed() || setup_.Armed())) CallEndedDisplay();
            break;
        case NotifyKind::e_not_acknowledged:
            // EndCallRoutine looks for the active line starting from shownLine_, so the reported
            // line is the one it ends.
            shownLine_ = replacementLine_;
            EndCallRoutine(EndReason::kNotified);
            Forget(n.lineId);
            Emit(event::CallKind::kNotAcknowledged, n);
            break;
        case NotifyKind::e_ended: {
            CallEndedDisplay();
            Report(
                event::Call{event::CallKind::kHangup, n.lineId, n.text, 0, status_, event::HungUpBy::kLocal});
            break;
        }
        case NotifyKind::e_established:
            Emit(event::CallKind::kEstablished, n);
            break;
        default:
            break;
    }
}

int CCallController::Poll() {
    const std::int64_t now = clock_.NowMs();
    int fired = 0;
    if (setup_.Expired(now)) {
        setup_.Stop();
        ++fired;
        // The call is ended before the timeout is reported, so the sink gets the timeout after the
        // end's status changes.
        EndCallRoutine(EndReason::kTimeout);
        Report(event::CallTimedOut{});
    }
    // Each pass adds one second and reports it as a kClock status; the loop repeats while the
    // clock is still expired after Advance.
    while (callClock_.Expired(now)) {
        callClock_.Advance();
        ++conversationSeconds_;
        SetStatus({CallStatus::Kind::kClock, {}, conversationSeconds_, 0});
        ++fired;
    }
    if (keepAlive_.Expired(now)) {
        // The keep-alive is rearmed from this Poll's time, and the INFO goes to the shown line.
        keepAlive_.Restart(now);
        agent_.SendInfo(shownLine_);
        ++fired;
    }
    // An offered call rings at most two minutes; the busy tone sounds five seconds.
    if (ringLimit_.Expired(now)) {
        ringLimit_.Stop();
        media_.StopTones();
        ++fired;
    }
    if (busyLimit_.Expired(now)) {
        busyLimit_.Stop();
        // When the limit runs out during a conversation, the tones are left alone.
        if (!agent_.AnyInConversation()) media_.StopTones();
        ++fired;
    }
    return fired;
}

std::optional<std::int64_t> CCallController::NextDueMs() const {
    // The earliest due time of the five timers tells the owner when to call Poll next.
    return EarliestDue({&setup_, &callClock_, &keepAlive_, &ringLimit_, &busyLimit_});
}
