/*
 * Carries out call requests on a line. Each public operation resolves its handle to a real line id
 * with Resolve and checks the line's state in the line table. It then sends the matching message
 * through CDialogMessages, moves the line's state or removes it, and notifies the layer. Hold and
 * swap share the swapTo and heldFor marks kept on the held line's record: SwapLines sets them,
 * FinishSwap consumes swapTo, and ResumeHeldFor clears heldFor when the line it was held for ends,
 * which EndCall runs after every end.
 */
#include "sip/CallOperations.h"

#include <vector>

#include "app/Log.h"

// Four passes over the same list give a priority order, so a line in conversation wins over one
// waiting for the user even when it comes later in the table; within a pass the first match in
// table order wins.
std::int32_t CCallOperations::FocusLine() const {
    const auto& all = layer_.lines.Lines();
    for (const CCallLine& l : all) {
        if (InConversation(l.state)) return l.lineId;
    }
    for (const CCallLine& l : all) {
        if (l.state == e_wait_user) return l.lineId;
    }
    for (const CCallLine& l : all) {
        if (IsActiveState(l.state)) return l.lineId;
    }
    for (const CCallLine& l : all) {
        if (l.state != e_idle) return l.lineId;
    }
    return 0;
}

bool CCallOperations::RemoveLine(std::int32_t line) {
    const CCallLine* l = layer_.lines.Find(line);
    if (l == nullptr) return false;
    // Timers are cancelled by the line's Call-ID while the record still exists to read it from.
    layer_.core.Retrans().CancelTimers(l->callId);
    return layer_.lines.RemoveById(line);
}

int CCallOperations::StartCall(const std::string& number) {
    // A call still being set up or in conversation is ended first; one waiting for credentials
    // is not (its INVITE already went again).
    if (const std::int32_t focus = FocusLine(); focus != 0) {
        const std::int32_t state = layer_.lines.LineState(focus);
        if (state != e_wait_auth_invite && state != e_wait_auth_proxy && state != e_wait_user)
            EndCall(0, focus);
    }
    // Registration is checked only after any focused call was ended, so a refused new call still
    // leaves the old one ended.
    if (!layer_.core.IsRegistered()) {
        LogError("DoSendInvite()", "sip not register");
        layer_.Notify(NotifyKind::e_call_failed, 0, kNotRegistered, {});
        return -1;
    }
    // SendInvite creates the line itself and returns 0 when no line could be made or the send
    // failed, in which case it has already removed the line.
    const std::int32_t line = messages_.SendInvite(number);
    if (line == 0) {
        LogError("StartCall()", "SendInvite return invalid");
        layer_.Notify(NotifyKind::e_call_failed, 0, kCallFailed, number);
        return -1;
    }
    // The line waits for ringing as soon as the INVITE is out.
    layer_.lines.SetLineState(e_wait_ring, line);
    layer_.Notify(NotifyKind::e_call_started, line, 0);
    return 0;
}

int CCallOperations::AcceptCall(std::int32_t line) {
    std::int32_t id = Resolve(line);
    if (layer_.lines.LineState(id) == e_wait_user) {
        // The 200 carries our SDP answer and the line then waits for its ACK; if it cannot be
        // sent, EndCall declines with 603 (its default for a line waiting for the user), removes
        // the line and failure is reported, yet 0 is returned.
        if (messages_.SendResponse(200, id, true) > 0) {
            layer_.lines.SetLineState(e_wait_200ack, id);
        } else {
            EndCall(0, id);
            LogError("AcceptCall()", "Send200 return valid");
            layer_.Notify(NotifyKind::e_call_failed, id, kCallFailed);
        }
        return 0;
    }
    LogError("AcceptCall()", "call state not wait user");
    // When the handle names no line, the first line waiting for the user is answered instead; the
    // result stays -1 even when that 200 goes out.
    if (!layer_.lines.LineExists(id)) id = layer_.lines.FirstLineInState(e_wait_user);
    if (id != 0 && layer_.lines.LineState(id) == e_wait_user && messages_.SendResponse(200, id, true) > 0) {
        layer_.lines.SetLineState(e_wait_200ack, id);
    }
    return -1;
}

int CCallOperations::EndCall(std::int32_t status, std::int32_t line) {
    const std::int32_t id = Resolve(line);
    const std::string peer = layer_.lines.Peer(id);
    switch (layer_.lines.LineState(id)) {
        case e_wait_user:
            // A status of 0 declines with 603, and the line is removed right after the answer goes
            // out.
            messages_.SendResponse(status != 0 ? status : 603, id, false);
            if (RemoveLine(id)) layer_.Notify(NotifyKind::e_line_removed, id, 0, peer);
            break;
        case e_wait_ring:
        case e_wait_200:
            messages_.SendCancel(id);
            // The line stays (idle) for the CANCEL's answer and the INVITE's.
            layer_.lines.SetLineState(e_idle, id);
            break;
        case e_wait_200ack:
        case e_talking:
        case e_reinvite_auth:
        case e_reinvite_proxy:
            messages_.SendBye(id);
            // The call is over once its BYE is out: the line stays (idle) only for the BYE's
            // answer, as a cancelled call's does for the CANCEL's. A BYE that is never answered
            // (the network gone) thus leaves no call showing, running or blocking the next.
            if (layer_.lines.LineExists(id)) layer_.lines.SetLineState(e_idle, id);
            break;
        // A line whose re-INVITE failed gets its BYE but, unlike a talking line, is removed at
        // once rather than kept idle for the answer.
        case e_reinvite_failed:
            messages_.SendBye(id);
            [[fallthrough]];
        // Any other state, idle included, only removes the line.
        default:
            if (RemoveLine(id)) layer_.Notify(NotifyKind::e_line_removed, id, 0, peer);
            break;
    }
    // Runs whatever the ended line's state was, so lines held for it by a swap are resumed.
    ResumeHeldFor(id);
    return 0;
}

int CCallOperations::SendCallForward(const std::string& number, std::int32_t line) {
    const std::int32_t id = Resolve(line);
    const int sent = messages_.SendForward(number, id);
    // The line waits for the ACK of its 302 only when the send result is not negative.
    if (sent >= 0) layer_.lines.SetLineState(e_wait_ack_redirect, id);
    return sent;
}

int CCallOperations::Hold(bool hold, std::int32_t line) {
    const std::int32_t id = Resolve(line);
    // The re-INVITE retry count restarts for each hold or resume asked for.
    if (CCallLine* l = layer_.lines.Find(id)) l->reinviteRetries = 0;
    return messages_.SendReInvite(id, hold);
}

int CCallOperations::SwapLines(std::int32_t keep, std::int32_t hold) {
    if (keep == hold || !layer_.lines.LineExists(keep) || !layer_.lines.LineExists(hold)) return -1;
    if (Hold(true, hold) <= 0) return -1;  // only a call in conversation can be held
    // Both marks live on the held line's own record: a swap on one pair of lines never reads
    // or clears another line's.
    CCallLine* held = layer_.lines.Find(hold);
    // swapTo lets FinishSwap bring `keep` on once the hold is answered; heldFor lets ResumeHeldFor
    // resume this line if `keep` ends first.
    held->swapTo = keep;
    held->heldFor = keep;
    return 0;
}

void CCallOperations::FinishSwap(std::int32_t held) {
    CCallLine* line = layer_.lines.Find(held);
    // swapTo is cleared before acting, so a second call for the same swap does nothing.
    if (line == nullptr || line->swapTo == 0) return;
    const std::int32_t target = line->swapTo;
    line->swapTo = 0;
    if (!layer_.lines.LineExists(target)) return;
    // A talking target is resumed with a send-receive re-INVITE and its own heldFor mark cleared;
    // a target waiting for the user is answered with a 200 and waits for the ACK.
    if (layer_.lines.LineState(target) == e_talking) {
        Hold(false, target);
        layer_.lines.Find(target)->heldFor = 0;
    } else if (layer_.lines.LineState(target) == e_wait_user &&
               messages_.SendResponse(200, target, true) > 0) {
        layer_.lines.SetLineState(e_wait_200ack, target);
    }
}

void CCallOperations::ResumeHeldFor(std::int32_t ended) {
    std::vector<std::int32_t> held;
    for (const CCallLine& l : layer_.lines.Lines()) {
        if (l.lineId != ended && l.heldFor == ended) held.push_back(l.lineId);
    }
    for (std::int32_t id : held) {
        // Each line's mark is cleared before its resume, whether or not the re-INVITE can be sent.
        layer_.lines.Find(id)->heldFor = 0;
        Hold(false, id);
    }
}

void CCallOperations::EndDialogAfterReInvite(std::int32_t line, std::int32_t status) {
    // Failure is reported first; EndCall then runs only while the line still exists.
    layer_.Notify(NotifyKind::e_call_failed, line, status);
    if (layer_.lines.LineExists(line)) EndCall(0, line);
}
