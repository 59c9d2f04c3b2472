// SIP_Control: the call operations the window layer (or the headless agent) commands.
#include "sip/SipControl.h"

#include <algorithm>
#include <vector>

#include "app/Log.h"
#include "sip/Digest.h"
#include "sip/RequestCheck.h"
#include "sip/SipControlScope.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

using namespace sipcontrol;

// ---- commands ---------------------------------------------------------------------------------

int SIP_Control::Command(const SipCommand& c) {
    // Maps c.type to one call operation and passes args or text through; an unknown type does
    // nothing and returns 0. Types 6 to 8 open a Scope here because Register,
    // ResetRegisterInProgress and Deregister are called directly, while the other targets open
    // their own.
    switch (c.type) {
        case 0:
            return StartCall();
        case 1:
            return AcceptCall(c.args[0]);
        case 2:
            return EndCall(c.args[0], c.args[1]);
        case 3:
            return SendCallForward(c.text, c.args[0]);
        case 4:
            return Hold(c.args[0] != 0, c.args[1]);
        case 5:
            return SwapLines(c.args[0], c.args[1]);
        case 6: {
            Scope scope(*this);
            return Register();
        }
        case 7: {
            Scope scope(*this);
            ResetRegisterInProgress();
            return 0;
        }
        case 8: {
            Scope scope(*this);
            return Deregister();
        }
        case 9:
            SetDtmf(c.args[0], c.args[1], c.args[2]);
            return 0;
        default:
            return 0;
    }
}

int SIP_Control::Dial(const std::string& number) {
    // Accepts 1 to 64 characters drawn only from letters, digits, '*', '#' and '+': "+4930*1#"
    // passes, and "12 34" fails on the blank.
    const bool usable =
        !number.empty() && number.size() <= 64 &&
        number.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ*#+") ==
            std::string::npos;
    if (!usable) {
        LogError("Dial() Failed. ", "The callee number is not usable!");
        return -1;
    }
    SetCalleeNumber(number);
    return StartCall();
}

int SIP_Control::StartCall() {
    Scope scope(*this);
    // A line is ended first only when its number is above kCurrentLineMax + 1, it still exists,
    // and it is past the idle and authentication-wait states.
    if (currentLine_ > kCurrentLineMax + 1 && lines_.LineExists(currentLine_)) {
        const std::int32_t state = lines_.LineState(currentLine_);
        if (state != e_idle && state != e_wait_auth_invite && state != e_wait_auth_proxy)
            EndCall(0, currentLine_);
    }
    // -2 means not registered and has been reported already; 0 or below is any other failure,
    // reported as a failed call; a positive result moves the line to e_wait_ring.
    const int result = DoSendInvite();
    if (result == -2) return -1;  // not registered: reported already
    if (result <= 0) {
        LogError("StartCall()", "SendInvite return invalid");
        Notify(NotifyKind::e_call_failed, currentLine_, kCallFailed);
        return -1;
    }
    lines_.SetLineState(e_wait_ring, currentLine_);
    Notify(NotifyKind::e_call_started, currentLine_, 0);
    return 0;
}

int SIP_Control::SendInfo(std::int32_t line) {
    Scope scope(*this);
    const std::int32_t id = StartRequest(e_req_info, line, "SendInfo() Failed. ");
    if (id < 0) return -1;
    return SendTx("SendInfo()", e_req_info, id);
}

int SIP_Control::SendReInvite(std::int32_t line, bool hold) {
    Scope scope(*this);
    const std::int32_t id = Resolve(line);
    // Only a line in conversation can get a re-INVITE; every other state returns -1 here.
    if (lines_.LineState(id) != e_talking) return -1;
    if (StartRequest(e_req_invite, id, "SendReinvite() failed. ") < 0) return -1;
    FillInviteBody(tx_, hold);
    FillContact(tx_);
    FillCredentials(tx_, id);
    if (CCallLine* l = lines_.Find(id)) l->lastOfferHold = hold;
    // A length of 0 or below means the message did not fit sendBuffer_ or a header could not be
    // written, and nothing is sent.
    const int length = tx_.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("SendReInvite()", "Encode error");
        return -1;
    }
    currentLine_ = previousLine_ = lines_.FindOrCreate(tx_, false);
    // Over UDP the re-INVITE goes again until it is answered, like any INVITE (RFC 3261
    // 17.1.1.2); one lost datagram must not leave a hold half done.
    Retrans().Add(tx_, e_req_invite, sendBuffer_.data(), length, id);
    return SendMsg(sendBuffer_.data(), length);
}

int SIP_Control::UpdateCall() {
    const int result = SendReInvite(kCurrentLineMax, false);
    if (result < 0) LogError("UpdateCall()", "UpdateCall return invalid");
    return result;
}

int SIP_Control::Hold(bool hold, std::int32_t line) {
    return SendReInvite(line, hold);
}

int SIP_Control::SwapLines(std::int32_t keep, std::int32_t hold) {
    Scope scope(*this);
    if (keep == hold || !lines_.LineExists(keep) || !lines_.LineExists(hold)) return -1;
    // Hold returns the SendMsg result of the re-INVITE, so 0 or below, including a line not in
    // e_talking, ends the swap with no marks set.
    if (Hold(true, hold) <= 0) return -1;  // only a call in conversation can be held
    // Both marks live on the held line's own record: a swap on one pair of lines never reads
    // or clears another line's.
    CCallLine* held = lines_.Find(hold);
    // swapTo is used by FinishSwap, and heldFor by ResumeHeldFor when line keep ends.
    held->swapTo = keep;
    held->heldFor = keep;
    return 0;
}

void SIP_Control::FinishSwap(std::int32_t held) {
    CCallLine* line = lines_.Find(held);
    if (line == nullptr || line->swapTo == 0) return;
    const std::int32_t target = line->swapTo;
    // Cleared before acting, so calling FinishSwap again for the same line does nothing.
    line->swapTo = 0;
    if (!lines_.LineExists(target)) return;
    // A talking target is resumed with a re-INVITE; a target still ringing for the user is
    // answered with 200 and then waits for the ACK; any other state only loses its swap mark.
    if (lines_.LineState(target) == e_talking) {
        Hold(false, target);
        lines_.Find(target)->heldFor = 0;
    } else if (lines_.LineState(target) == e_wait_user && SendResponse(200, target, true) > 0) {
        lines_.SetLineState(e_wait_200ack, target);
    }
}

void SIP_Control::ResumeHeldFor(std::int32_t ended) {
    // The ids are gathered before any re-INVITE is sent, so the loop over Lines() ends before Hold
    // works on the list.
    std::vector<std::int32_t> held;
    for (const CCallLine& l : lines_.Lines()) {
        if (l.lineId != ended && l.heldFor == ended) held.push_back(l.lineId);
    }
    for (std::int32_t id : held) {
        lines_.Find(id)->heldFor = 0;
        Hold(false, id);
    }
}

void SIP_Control::SetDtmf(std::int32_t signal, std::int32_t volume, std::int32_t duration) {
    Scope scope(*this);
    dtmf_ = {signal, volume, duration};
}

int SIP_Control::SendCallForward(const std::string& number, std::int32_t line) {
    Scope scope(*this);
    if (number.empty()) {
        LogError("SendCallForward()", "Error call forward number!");
        return -1;
    }
    tx_.Clear();
    // A 302 answer whose Contact sends the caller to the given number at this account's own
    // address and port.
    tx_.startLine.status = 302;
    tx_.startLine.kind = e_rsp_redirect;
    const std::int32_t id = Resolve(line);
    if (!lines_.FillResponse(tx_, id)) {
        LogError("SendCallForward() failed. ", "Can't get the call line!");
        return -1;
    }
    const SRegistrationAccount& a = Account();
    tx_.contact.Clear();
    tx_.contact.uri.user = number;
    tx_.contact.uri.host = a.address;
    tx_.contact.uri.port = a.port;
    tx_.SetPresent(SipBit::kContact);
    const int length = tx_.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("SendCallForward()", "Encode error");
        return -1;
    }
    // The line then waits for the ACK of the redirect, and stays in that state even when the send
    // fails.
    lines_.SetLineState(e_wait_ack_redirect, id);
    return SendMsg(sendBuffer_.data(), length);
}

int SIP_Control::AcceptCall(std::int32_t line) {
    Scope scope(*this);
    std::int32_t id = Resolve(line);
    // A line waiting for the user is answered; if the 200 cannot be sent, the call is ended
    // (EndCall sends 603) and reported as failed, yet 0 is returned.
    if (lines_.LineState(id) == e_wait_user) {
        if (SendResponse(200, id, true) > 0) {
            lines_.SetLineState(e_wait_200ack, id);
        } else {
            EndCall(0, id);
            LogError("AcceptCall()", "Send200 return valid");
            Notify(NotifyKind::e_call_failed, id, kCallFailed);
        }
        return 0;
    }
    LogError("AcceptCall()", "call state not wait user");
    // Fallback: if the line no longer exists, the first line waiting for the user is answered
    // instead, but the result is still -1.
    if (!lines_.LineExists(id)) id = lines_.FirstLineInState(e_wait_user);
    if (id != 0 && lines_.LineState(id) == e_wait_user && SendResponse(200, id, true) > 0) {
        lines_.SetLineState(e_wait_200ack, id);
    }
    return -1;
}

int SIP_Control::EndCall(std::int32_t status, std::int32_t line) {
    Scope scope(*this);
    const std::int32_t id = Resolve(line);
    // Read before the switch because the line may be removed below.
    const std::string peer = lines_.Peer(id);
    switch (lines_.LineState(id)) {
        case e_wait_user:
            SendResponse(status != 0 ? status : 603, id, false);
            if (lines_.RemoveById(id)) NotifyWithPeer(NotifyKind::e_line_removed, id, 0, peer);
            break;
        case e_wait_ring:
        case e_wait_200:
            // Not yet answered: a CANCEL is sent and the line is not removed here.
            SendCancel(id);
            break;
        case e_wait_200ack:
        case e_talking:
        case e_reinvite_auth:
        case e_reinvite_proxy:
            SendBye(id);
            // The call is over once its BYE is out: the line stays (idle) only for the BYE's
            // answer, as a cancelled call's does for the CANCEL's. A BYE that is never answered
            // (the network gone) thus leaves no call showing, running or blocking the next.
            if (lines_.LineExists(id)) lines_.SetLineState(e_idle, id);
            break;
        // A line whose re-INVITE failed gets a BYE and is then removed, like any other state.
        case e_reinvite_failed:
            SendBye(id);
            [[fallthrough]];
        default:
            lines_.RemoveById(id);
            NotifyWithPeer(NotifyKind::e_line_removed, id, 0, peer);
            break;
    }
    // Lines put on hold for this one by SwapLines are resumed, whatever state it ended from.
    ResumeHeldFor(id);
    ResetCallState();
    return 0;
}

void SIP_Control::ResetCallState() {
    ClearPeer();
}
