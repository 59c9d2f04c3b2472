#include "sip/CallDispatcher.h"

#include "app/Log.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

using namespace sipcontrol;

namespace {

// A re-INVITE refused with 491 goes again this many times at most.
constexpr std::int32_t kMaxReInviteRetries = 3;

}  // namespace

// ---- dispatch by kind --------------------------------------------------------------------------

void CCallDispatcher::OnSipMessage(const SInbound& in) {
    const CSipMessage& m = in.message;
    switch (m.startLine.kind) {
        case e_rsp_try:
            OnTrying(in);
            break;
        case e_rsp_ring:
            OnRinging(in);
            break;
        case e_rsp_ok:
            OnOk(in);
            break;
        case e_rsp_fail:
            OnFailure(in);
            break;
        case e_rsp_redirect:
            OnRedirect(in);
            break;
        case e_req_update:
            OnUpdate(in);
            break;
        case e_req_invite:
            OnInvite(in);
            break;
        case e_req_cancel:
            OnCancel(in);
            break;
        case e_req_bye:
            OnBye(in);
            break;
        case e_req_options:
            Answer(200, in);
            break;
        case e_req_register:
            // This agent is no registrar (RFC 3261 8.2.1).
            Answer(405, in);
            break;
        case e_req_ack:
            OnAck(in);
            break;
        case e_req_info:
            OnInfo(in);
            break;
        case e_req_message:
            OnMessage(in);
            break;
        case e_req_prack:
            OnPrack(in);
            break;
        case e_req_subscribe:
        case e_req_notify:
            // Event packages are not served (RFC 3261 8.2.1).
            Answer(501, in);
            break;
        default:
            // A method we do not know is answered with the ones we do (RFC 3261 8.2.1).
            LogInfo("OnReceive()", "Receive unknown message");
            if (!m.IsResponse()) Answer(405, in);
            break;
    }
    if (m.IsResponse() || m.startLine.kind == e_req_ack) return;
    // Later answers on the line (the user's answer to a call) go where its last request came from.
    if (m.startLine.kind == e_req_invite && in.from.address != layer_.core.Server().address) return;
    if (CCallLine* line = layer_.lines.Find(layer_.lines.FindDialog(m))) {
        line->requestSourceAddress = in.from.address;
        line->requestSourcePort = in.from.port;
        layer_.lines.RememberRequest(line->lineId, m);
    }
}

bool CCallDispatcher::OutOfOrder(const SInbound& in) {
    if (layer_.lines.IsRetransmission(in.message)) {
        LogInfo("OnReceive()", "a request sent again: answered again");
        Answer(200, in);
        return true;
    }
    if (!layer_.lines.IsOutOfOrder(in.message)) return false;
    // Older than the far end's last request on the dialog: refused, and nothing changes
    // (RFC 3261 12.2.2).
    Answer(500, in);
    return true;
}

std::int32_t CCallDispatcher::AnswerLine(const SInbound& in) {
    const std::int32_t line = layer_.lines.FindDialog(in.message);
    if (line == 0) {
        LogInfo("OnReceive()", "answer for a dialog without a line");
        messages_.SendAckFor(in.message);
        return 0;
    }
    return layer_.lines.FindOrCreate(in.message, true);
}

// ---- answers to our requests -------------------------------------------------------------------

void CCallDispatcher::OnTrying(const SInbound& in) {
    const std::int32_t line = layer_.lines.FindDialog(in.message);
    if (line == 0) {
        LogInfo("OnReceive()", "-----------e_rsp_try's CallID seems not exist!-----------");
        return;
    }
    layer_.lines.FindOrCreate(in.message, true);
    if (DecodedCSeq(in.message).method == e_req_message) layer_.Notify(NotifyKind::e_message_trying, line, 0);
}

void CCallDispatcher::OnRinging(const SInbound& in) {
    const CSipMessage& m = in.message;
    if (!layer_.lines.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        return;
    }
    if (layer_.lines.FindDialog(m) == 0) {
        LogInfo("OnReceive()", "-----------e_rsp_ring's CallID seems not exist!-----------");
        return;
    }
    const std::int32_t line = layer_.lines.FindOrCreate(m, true);
    const std::int32_t state = layer_.lines.LineState(line);
    if (state != e_wait_ring && state != e_wait_200) return;
    layer_.lines.SetLineState(e_wait_200, line);
    layer_.Notify(NotifyKind::e_ringing, line, 0);
    if (m.IsPresent(SipBit::kRequire) &&
        siptext::EqualsNoCase(SipHeader::ValueOf(m.require.text), "100rel")) {
        messages_.SendPrack(line, m);
    }
    if (HasSdp(m)) {
        layer_.SetRemote(m);
        layer_.Notify(NotifyKind::e_early_media, line, 0);
    }
}

void CCallDispatcher::OnOk(const SInbound& in) {
    const CSipMessage& m = in.message;
    if (!layer_.lines.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        messages_.SendAckFor(m);
        return;
    }
    const SCSeq cseq = DecodedCSeq(m);
    if (cseq.method == e_req_register) return;  // not one of ours: the registration took its own
    const std::int32_t line = AnswerLine(in);
    if (line == 0) return;
    const std::string peer = layer_.lines.Peer(line);
    switch (cseq.method) {
        case e_req_message:
            layer_.Notify(NotifyKind::e_message_ok, line, 0);
            break;
        case e_req_bye:
            operations_.RemoveLine(line);
            layer_.Notify(NotifyKind::e_ended, line, 0, peer);
            layer_.Notify(NotifyKind::e_line_removed, line, 0, peer);
            break;
        case e_req_cancel:
            // The end of a call we cancelled; a cancelled re-INVITE's call has its own end.
            if (const CCallLine* l = layer_.lines.Find(line); l->cancelledReInviteCSeq != cseq.number) {
                layer_.Notify(NotifyKind::e_ended, line, 0);
            }
            break;
        case e_req_invite: {
            const std::int32_t state = layer_.lines.LineState(line);
            if (state == e_talking) {
                messages_.SendAck(line);
                if (const CCallLine* l = layer_.lines.Find(line); l != nullptr && l->swapTo != 0) {
                    operations_.FinishSwap(line);
                } else if (HasSdp(m)) {
                    layer_.SetRemote(m);
                    layer_.Notify(NotifyKind::e_call_modify, line, 0);
                }
                break;
            }
            bool otherTalking = false;
            for (const CCallLine& l : layer_.lines.Lines()) {
                if (l.lineId != line && InConversation(l.state)) otherTalking = true;
            }
            if (otherTalking) {
                messages_.SendAck(line);
            } else if (state == e_wait_ring || state == e_wait_200) {
                if (HasSdp(m)) layer_.SetRemote(m);
                messages_.SendAck(line);
                layer_.lines.SetLineState(e_talking, line);
                layer_.Notify(NotifyKind::e_answered, line, 0);
            } else if (state == e_idle) {
                // Answered after we cancelled: the far end holds a call, so end it.
                messages_.SendAck(line);
                messages_.SendBye(line);
            }
            break;
        }
        default:
            break;  // PRACK, INFO
    }
}

void CCallDispatcher::OnFailure(const SInbound& in) {
    const CSipMessage& m = in.message;
    if (layer_.lines.FindDialog(m) == 0 || !layer_.lines.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        messages_.SendAckFor(m);
        return;
    }
    const std::int32_t line = layer_.lines.FindOrCreate(m, true);
    if (line == 0) return;
    const std::string peer = layer_.lines.Peer(line);
    const std::int32_t status = m.startLine.status;
    const SCSeq cseq = DecodedCSeq(m);
    const std::int32_t method = cseq.method;
    CCallLine* l = layer_.lines.Find(line);
    const bool challenge = (status == 401 || status == 407) &&
                           m.IsPresent(status == 407 ? SipBit::kProxyAuthenticate : SipBit::kWWWAuthenticate);
    if (method == e_req_invite && l->cancelledReInviteCSeq != 0 && cseq.number == l->cancelledReInviteCSeq) {
        // The re-INVITE we cancelled: its 487 only needs its ACK.
        messages_.SendAck(line);
        return;
    }
    bool keep = false;
    if (method == e_req_message) {
        layer_.Notify(NotifyKind::e_message_failed, line, 0);
    } else if (method == e_req_info) {
        // Only 481 and 408 say the dialog is gone (RFC 3261 12.2.1.2); any other refusal of an
        // INFO leaves the call as it is.
        if (status == 481 || status == 408) operations_.EndDialogAfterReInvite(line, status);
        return;
    } else if ((method == e_req_invite || method == e_req_bye) && challenge &&
               messages_.FirstChallengeOf(line, m)) {
        // A challenge is answered once per request, at once and on the same dialog: the same
        // request again with credentials and the next CSeq number.
        const bool inDialog = InConversation(l->state);
        const std::int32_t state = l->state;
        if (method == e_req_invite) messages_.SendAck(line);
        messages_.TakeChallenge(line, m);
        int sent = -1;
        if (method == e_req_bye) {
            sent = messages_.SendBye(line, &m);
        } else if (inDialog) {
            layer_.lines.SetLineState(e_talking, line);
            sent = messages_.SendReInvite(line, l->lastOfferHold);
        } else {
            sent = messages_.ResendInvite(line);
        }
        if (CCallLine* again = layer_.lines.Find(line)) again->answeredChallengeCSeq = again->localCSeq;
        if (sent > 0) {
            layer_.lines.SetLineState(state, line);
            return;
        }
        if (method == e_req_invite && inDialog) {
            OnReInviteRefused(in, line, true);
            return;
        }
        layer_.Notify(method == e_req_bye ? NotifyKind::e_ended : NotifyKind::e_call_failed, line,
                      method == e_req_bye ? 0 : status);
    } else if (method == e_req_bye) {
        // Our BYE refused (481: the far end had already forgotten the call): the call is over
        // as the user wanted, and the line goes with this answer.
        LogInfo("OnReceive()", "BYE answered " + std::to_string(status) + ": the call is over");
        layer_.Notify(NotifyKind::e_ended, line, 0);
    } else if (method == e_req_invite && InConversation(l->state)) {
        OnReInviteRefused(in, line);
        return;
    } else {
        OnResErr(m, line);
        keep = (status == 401 || status == 407) && method != e_req_invite;
    }
    if (keep) return;
    if (operations_.RemoveLine(line)) layer_.Notify(NotifyKind::e_line_removed, line, 0, peer);
}

void CCallDispatcher::OnReInviteRefused(const SInbound& in, std::int32_t line, bool acknowledged) {
    const std::int32_t status = in.message.startLine.status;
    if (!acknowledged) messages_.SendAck(line);
    CCallLine* l = layer_.lines.Find(line);
    if (status == 491 && l->reinviteRetries < kMaxReInviteRetries) {
        // Glare: our re-INVITE met the far end's. It goes again after a random time, 2.1 to 4 s
        // when we own the Call-ID, else 0 to 2 s, in units of 10 ms (RFC 3261 14.1).
        ++l->reinviteRetries;
        const std::int32_t tens = SipIdGenerator().Random();
        const std::int32_t delayMs = l->fromRemote ? (tens % 201) * 10 : 2100 + (tens % 191) * 10;
        layer_.core.Retrans().AddTimer(e_timer_retry_reinvite, line, l->callId, delayMs);
        LogInfo("OnReceive()", "re-INVITE met another (491): again in " + std::to_string(delayMs) + " ms");
        return;
    }
    if (l->swapTo != 0) operations_.FinishSwap(line);
    if (status == 481 || status == 408) {
        // The dialog is gone (RFC 3261 14.1): the call ends with a BYE.
        operations_.EndDialogAfterReInvite(line, status);
        return;
    }
    // Refused, the session stays as it was and the call goes on, not held (or not resumed).
    LogInfo("OnReceive()",
            "re-INVITE refused with " + std::to_string(status) + ": the call goes on unchanged");
    layer_.Notify(NotifyKind::e_hold_failed, line, status);
}

void CCallDispatcher::OnResErr(const CSipMessage& m, std::int32_t line) {
    const std::int32_t status = m.startLine.status;
    const std::int32_t method = DecodedCSeq(m).method;
    if (const CCallLine* l = layer_.lines.Find(line); l != nullptr && l->swapTo != 0) {
        operations_.FinishSwap(line);
    } else if (method == e_req_invite) {
        messages_.SendAck(line);
        layer_.Notify(NotifyKind::e_call_failed, line, status);
        return;
    }
    if (layer_.lines.LineExists(line)) {
        const std::int32_t state = layer_.lines.LineState(line);
        if (status == 407 && m.IsPresent(SipBit::kProxyAuthenticate)) {
            layer_.lines.SetLineState(state == e_talking ? e_reinvite_proxy : e_wait_auth_proxy, line);
            messages_.TakeChallenge(line, m);
        } else if (status == 401 && m.IsPresent(SipBit::kWWWAuthenticate)) {
            layer_.lines.SetLineState(state == e_talking ? e_reinvite_auth : e_wait_auth_invite, line);
            messages_.TakeChallenge(line, m);
        } else if (state != e_talking) {
            layer_.lines.SetLineState(e_idle, line);
            operations_.EndCall(0, line);
        }
    }
    layer_.Notify(NotifyKind::e_call_failed, line, status);
}

void CCallDispatcher::OnRedirect(const SInbound& in) {
    const std::int32_t line = AnswerLine(in);
    if (line == 0) return;
    messages_.SendAck(line);
    SContact contact = in.message.contact;
    if (!in.message.IsPresent(SipBit::kContact) || contact.Decode() != 0 || contact.uri.host.empty()) return;
    messages_.ResendInvite(line, &contact);
}

// ---- requests of the far end -------------------------------------------------------------------

std::int32_t CCallDispatcher::DialogRequestLine(const SInbound& in) {
    if (layer_.lines.FindDialog(in.message) == 0) {
        // A request within a dialog we do not have opens none (RFC 3261 12.2.2).
        Answer(481, in);
        return 0;
    }
    if (OutOfOrder(in)) return 0;
    return layer_.lines.FindOrCreate(in.message, true);
}

void CCallDispatcher::OnUpdate(const SInbound& in) {
    const CSipMessage& m = in.message;
    const std::int32_t line = DialogRequestLine(in);  // none opened by an UPDATE (RFC 3311 5.2)
    if (line == 0) return;
    if (HasSdp(m)) {
        const bool accepted = layer_.SetRemote(m);
        messages_.SendResponse(accepted ? 200 : 488, line, accepted, &in.from);
        if (accepted) layer_.Notify(NotifyKind::e_call_modify, line, 0);
    } else {
        messages_.SendResponse(200, line, false, &in.from);
    }
}

void CCallDispatcher::OnInvite(const SInbound& in) {
    const CSipMessage& m = in.message;
    std::int32_t matched = 0;
    if (!layer_.lines.IsFreshFor(m, &matched)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        const std::int32_t state = layer_.lines.LineState(matched);
        if (state == e_wait_ack_fail) {
            if (HasSdp(m)) {
                Answer(488, in);
                LogInfo("Received an re-trans INVITE.", " Current status is waiting for ACK of 4XX ");
            } else {
                Answer(403, in);
            }
        } else if (state == e_wait_user) {
            messages_.SendResponse(180, matched, false, &in.from);
        }
        return;
    }
    if (in.from.address != layer_.core.Server().address) {
        // Calls reach us only through the server: refused to the sender, and no line is opened
        // or changed (a call it names goes on). The port is not compared: a server may send
        // from a second socket.
        Answer(403, in);
        return;
    }
    const bool created = layer_.lines.FindIdByCallId(CCallManager::CallIdOf(m)) == 0;
    if (!created && layer_.lines.FindDialog(m) == 0) {
        Answer(481, in);  // a request within a dialog we do not have (RFC 3261 12.2.2)
        return;
    }
    if (created && !TagOf(m.to).empty()) {
        Answer(481, in);
        return;
    }
    const std::int32_t line = layer_.lines.FindOrCreate(m, true);
    if (line == 0) {
        Answer(486, in);  // no room for one more line
        return;
    }
    if (CCallLine* l = layer_.lines.Find(line)) {
        l->requestSourceAddress = in.from.address;
        l->requestSourcePort = in.from.port;
    }
    if (created) {
        for (const CCallLine& l : layer_.lines.Lines()) {
            if (l.lineId != line && l.state != e_idle) {
                // Refused and forgotten: the answer is not kept for retransmission either. A
                // lost 486 goes out again when the caller's INVITE does (RFC 3261 17.1.1.2), and
                // a flood of INVITEs during a call holds no memory.
                Answer(486, in);
                operations_.RemoveLine(line);
                return;
            }
        }
        if (HasSdp(m) && !layer_.SetRemote(m)) {
            messages_.SendResponse(488, line, false, &in.from);
            layer_.lines.SetLineState(e_wait_ack_fail, line);
            return;
        }
        if (messages_.SendResponse(180, line, false, &in.from) <= 0) {
            LogError("OnInvite()", "SendTry return invalid");
            operations_.EndCall(0, line);
            return;
        }
        layer_.lines.SetLineState(e_wait_user, line);
        layer_.Notify(NotifyKind::e_incoming, line, 0);
        return;
    }
    const std::int32_t state = layer_.lines.LineState(line);
    if (state == e_wait_user) {
        messages_.SendResponse(180, line, false, &in.from);
        return;
    }
    // A re-INVITE on an established dialog.
    if (state != e_talking) {
        LogError("OnInvite()", "The reinvite's state is not e_talking!");
        return;
    }
    if (HasSdp(m) && !layer_.SetRemote(m)) {
        messages_.SendResponse(488, line, false, &in.from);
        layer_.lines.SetLineState(e_reinvite_failed, line);
        return;
    }
    messages_.SendResponse(200, line, true, &in.from);
    LogInfo("====== ", "Now UpNotify- SNotifyMsg::e_call_modify");
    layer_.Notify(NotifyKind::e_call_modify, line, 0);
}

void CCallDispatcher::OnCancel(const SInbound& in) {
    const CSipMessage& m = in.message;
    if (!layer_.lines.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        Answer(487, in);
        operations_.RemoveLine(layer_.lines.FindIdByCallId(CCallManager::CallIdOf(m)));
        return;
    }
    if (layer_.lines.FindDialog(m) == 0) {
        Answer(481, in);
        return;
    }
    const std::int32_t line = layer_.lines.FindOrCreate(m, true);
    const std::string peer = layer_.lines.Peer(line);
    if (layer_.lines.LineState(line) != e_wait_user) {
        // The INVITE already had its final answer: the CANCEL changes nothing (RFC 3261 9.2).
        messages_.SendResponse(200, line, false, &in.from);
        return;
    }
    messages_.SendResponse(200, line, false, &in.from);
    messages_.SendResponse(487, line, false, &in.from);
    layer_.lines.SetLineState(e_idle, line);
    operations_.EndCall(0, line);
    layer_.Notify(NotifyKind::e_call_failed, line, kCallFailed, peer);
    layer_.Notify(NotifyKind::e_line_removed, line, 0, peer);
    operations_.RemoveLine(line);
}

void CCallDispatcher::OnBye(const SInbound& in) {
    const std::int32_t line = DialogRequestLine(in);
    if (line == 0) return;
    const std::string peer = layer_.lines.Peer(line);
    const std::int32_t state = layer_.lines.LineState(line);
    messages_.SendResponse(200, line, false, &in.from);
    if (InConversation(state) || state == e_reinvite_failed || state == e_wait_200ack) {
        layer_.lines.SetLineState(e_idle, line);
        operations_.EndCall(0, line);
        layer_.Notify(NotifyKind::e_remote_hangup, line, 0, peer);
    }
    layer_.Notify(NotifyKind::e_line_removed, line, 0, peer);
    operations_.RemoveLine(line);
}

void CCallDispatcher::OnAck(const SInbound& in) {
    const CSipMessage& m = in.message;
    const std::int32_t line = layer_.lines.FindDialog(m);
    if (line == 0) return;  // an ACK for a line already gone only stops retransmissions
    layer_.lines.FindOrCreate(m, true);
    const std::int32_t state = layer_.lines.LineState(line);
    if (state == e_wait_200ack) {
        if (HasSdp(m) && layer_.SetRemote(m)) layer_.Notify(NotifyKind::e_call_modify, line, 0);
        layer_.lines.SetLineState(e_talking, line);
        layer_.Notify(NotifyKind::e_answered, line, 0);
        layer_.Notify(NotifyKind::e_established, line, 0);
    } else if (state == e_wait_ack_redirect || state == e_wait_ack_fail) {
        const std::string peer = layer_.lines.Peer(line);
        layer_.lines.SetLineState(e_idle, line);
        operations_.RemoveLine(line);
        layer_.Notify(NotifyKind::e_line_removed, line, 0, peer);
    }
}

void CCallDispatcher::OnInfo(const SInbound& in) {
    const CSipMessage& m = in.message;
    const std::int32_t line = DialogRequestLine(in);
    if (line == 0 || layer_.lines.LineState(line) == e_idle) return;
    if (HasSdp(m) && !layer_.SetRemote(m)) {
        messages_.SendResponse(488, line, false, &in.from);
        return;
    }
    messages_.SendResponse(200, line, false, &in.from);
    layer_.Notify(NotifyKind::e_info, line, 0);
}

void CCallDispatcher::OnPrack(const SInbound& in) {
    if (!layer_.lines.IsFresh(in.message)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        return;
    }
    const std::int32_t line = layer_.lines.FindDialog(in.message);
    if (line != 0 && layer_.lines.LineState(line) == e_wait_user) Answer(200, in);
}

void CCallDispatcher::OnMessage(const SInbound& in) {
    // The service's MESSAGEs open no line and get no answer; a standard peer's is accepted
    // (RFC 3428 7), or it would be sent again for half a minute.
    if (!layer_.core.ServiceDialect()) Answer(200, in);
}

// ---- give-ups and line timers ------------------------------------------------------------------

void CCallDispatcher::OnRetransExhausted(const RetransEntry& entry) {
    // The entry's line, if it is still the line of the entry's dialog (identifiers wrap).
    CCallLine* l = layer_.lines.Find(entry.lineId);
    const std::int32_t line =
        l != nullptr && CCallManager::SameCallId(l->callId, entry.callId) ? entry.lineId : 0;
    if (entry.kind == e_timer_retry_reinvite) {
        if (line != 0 && InConversation(l->state)) messages_.SendReInvite(line, l->lastOfferHold);
        return;
    }
    if (entry.kind == e_req_invite && line != 0 && InConversation(l->state)) {
        if (entry.proceeding) {
            // Answered only provisionally for 64*T1: the re-INVITE is cancelled (RFC 3261 9.1)
            // and taken as timed out, which ends the dialog (RFC 3261 14.1).
            l->cancelledReInviteCSeq = entry.cseqNumber;
            messages_.SendCancel(line);
        }
        // A re-INVITE never answered: the dialog is taken as gone and the call ends with a BYE.
        operations_.EndDialogAfterReInvite(line, 408);
        return;
    }
    if (entry.kind == e_rsp_ok && line != 0 && !InConversation(l->state)) {
        const std::string peer = layer_.lines.Peer(line);
        operations_.EndCall(0, line);
        layer_.Notify(NotifyKind::e_not_acknowledged, line, 0, peer);
    }
    if (entry.kind == e_req_cancel && line != 0 && InConversation(l->state)) return;  // a re-INVITE's
    const std::int32_t id = layer_.lines.FindIdByCallId(entry.callId);
    if (id != 0) {
        const std::string peer = layer_.lines.Peer(id);
        operations_.RemoveLine(id);
        layer_.Notify(NotifyKind::e_line_removed, id, 0, peer);
    }
}
