// SIP_Control: every received message dispatched by its kind, on the dialog it belongs to.
#include "sip/SipControl.h"

#include <algorithm>

#include "app/Log.h"
#include "sip/Digest.h"
#include "sip/RequestCheck.h"
#include "sip/SipControlScope.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

using namespace sipcontrol;

// ---- receive dispatch -------------------------------------------------------------------------

void SIP_Control::OnReceive(const char* data, std::size_t length, const SDestination& from) {
    HandleDatagram(data, length, from);
}

// datagram_ holds the raw bytes only while the base class handles them, so that CheckRequest,
// called from OnSipMessage, can see the wire text. It is emptied afterwards because the view
// points into the caller's buffer.
void SIP_Control::HandleDatagram(const char* data, std::size_t length, const SDestination& from) {
    Scope scope(*this);
    datagram_ = std::string_view(data, length);
    CUserAgentCore::HandleDatagram(data, length, from);
    datagram_ = {};
}

void SIP_Control::OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId,
                                     const CSipMessage& stored) {
    // The same Scope wraps this path as wraps received datagrams.
    Scope scope(*this);
    CUserAgentCore::OnRetransExhausted(kind, lineId, callId, stored);
}

// Runs when retransmission of a stored message of this kind has given up. An unanswered re-INVITE
// ends its call and returns. In every other case, any line still holding the Call-ID is removed
// and reported.
void SIP_Control::OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId) {
    if (kind == e_req_invite && lineId > kCurrentLineMax && lines_.LineExists(lineId) &&
        InConversation(lines_.LineState(lineId))) {
        // A re-INVITE never answered: the dialog is taken as gone and the call ends with a BYE
        // (RFC 3261 14.1), reported as a request time-out.
        EndDialogAfterReInvite(lineId, 408);
        return;
    }
    // Our 200 was never acknowledged on a line that is not yet in conversation. The call is ended
    // and reported as not acknowledged, and control then falls through to the removal below.
    if (kind == e_rsp_ok && lineId > kCurrentLineMax && lines_.LineExists(lineId) &&
        !InConversation(lines_.LineState(lineId))) {
        const std::string peer = lines_.Peer(lineId);
        EndCall(0, lineId);
        NotifyWithPeer(NotifyKind::e_not_acknowledged, lineId, 0, peer);
    }
    const std::int32_t id = lines_.FindIdByCallId(callId);
    if (id != 0) {
        const std::string peer = lines_.Peer(id);
        lines_.RemoveById(id);
        NotifyWithPeer(NotifyKind::e_line_removed, id, 0, peer);
    }
}

// Picks where an answer for lineId goes. The first choice is the sender of the request now being
// dispatched. Next is the address the line's last request came from. Last is replyTo_, used when
// that address or port was never recorded (0). storage must outlive any use of the returned
// pointer.
const SDestination* SIP_Control::AnswerDestination(std::int32_t lineId, SDestination& storage) const {
    if (dispatchSource_ != nullptr) return dispatchSource_;
    const CCallLine* line = lines_.Find(lineId);
    if (line == nullptr || line->requestSourceAddress == 0 || line->requestSourcePort == 0) return replyTo_;
    storage = {line->requestSourceAddress, line->requestSourcePort};
    return &storage;
}

void SIP_Control::OnSipMessage(CSipMessage& m, const SDestination& from) {
    // Answers go back to whoever sent the request (RFC 3261 18.2.2): a peer may send its BYE
    // straight to our Contact rather than through the server.
    const bool request = !m.startLine.IsResponse();
    if (request) dispatchSource_ = &from;
    // The destructor clears dispatchSource_ on every return, including the early one for a
    // malformed request, so it never points at `from` once this call ends.
    struct Reset {
        const SDestination*& source;
        ~Reset() { source = nullptr; }
    } reset{dispatchSource_};
    if (request) {
        const SRequestProblem problem = CheckRequest(m, datagram_);
        // A request that fails the checks is never dispatched. An ACK is never answered, because
        // ACK takes no response.
        if (!problem.ok) {
            LogInfo("OnReceive()", "malformed request: " + problem.reason);
            if (problem.answerable && m.startLine.kind != e_req_ack)
                SendResponseByMsg(problem.status, m, &from, problem.reason);
            return;
        }
    }
    DispatchMessage(m, from);
    if (!request) return;
    // The source is recorded after dispatch. A line that an INVITE just created gets its source,
    // and a line that a BYE just removed is not found. AnswerDestination reads this for later
    // answers.
    if (CCallLine* line = lines_.Find(lines_.FindIdByCallId(CCallManager::CallIdOf(m)))) {
        line->requestSourceAddress = from.address;
        line->requestSourcePort = from.port;
    }
}

void SIP_Control::DispatchMessage(CSipMessage& m, const SDestination& from) {
    // Responses are routed by their status class (see StatusKind) and requests by method. OPTIONS
    // and REGISTER get a 200 without any line lookup.
    switch (m.startLine.kind) {
        case e_rsp_try:
            OnTrying(m);
            break;
        case e_rsp_ring:
            OnRinging(m);
            break;
        case e_rsp_ok:
            OnOk(m);
            break;
        case e_rsp_fail:
            OnFailure(m);
            break;
        case e_rsp_redirect:
            OnRedirect(m);
            break;
        case e_req_update:
            OnUpdate(m);
            break;
        case e_req_invite:
            OnInviteReceived(m, from);
            break;
        case e_req_cancel:
            OnCancel(m);
            break;
        case e_req_bye:
            OnBye(m);
            break;
        case e_req_options:
            SendResponseByMsg(200, m);
            break;
        case e_req_register:
            SendResponseByMsg(200, m);
            break;
        case e_req_ack:
            OnAck(m);
            break;
        case e_req_info:
            OnInfo(m);
            break;
        case e_req_message:
            break;  // no answer, no line
        case e_req_prack:
            OnPrack(m);
            break;
        case e_req_subscribe:
        case e_req_notify:
            // Event packages are not served (RFC 3261 8.2.1).
            SendResponseByMsg(501, m);
            break;
        default:
            // A method we do not know is answered with the ones we do (RFC 3261 8.2.1).
            LogInfo("OnReceive()", "Receive unknown message");
            if (!m.startLine.IsResponse()) SendResponseByMsg(405, m);
            break;
    }
}

void SIP_Control::OnTrying(CSipMessage& m) {
    const std::int32_t line = lines_.FindByCallId(m);
    if (line == 1) {
        LogInfo("OnReceive()", "-----------e_rsp_try's CallID seems not exist!-----------");
        return;
    }
    previousLine_ = line;
    // A trying answer is reported only for our MESSAGE. For any other request it only updates
    // previousLine_.
    if (DecodedCSeq(m).method == e_req_message) Notify(NotifyKind::e_message_trying, line, 0);
}

void SIP_Control::OnRinging(CSipMessage& m) {
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        return;
    }
    const std::int32_t line = lines_.FindByCallId(m);
    if (line == 1) {
        LogInfo("OnReceive()", "-----------e_rsp_ring's CallID seems not exist!-----------");
        return;
    }
    const std::int32_t state = lines_.LineState(line);
    // Only a call still waiting for ringing or for its answer moves on. A 18x that arrives after
    // the 200, or on an idle line, changes nothing.
    if (state != e_wait_ring && state != e_wait_200) return;
    lines_.SetLineState(e_wait_200, line);
    Notify(NotifyKind::e_ringing, line, 0);
    // A reliable provisional answer (Require: 100rel) is acknowledged with a PRACK. SDP carried in
    // it is applied and reported as early media.
    if (m.IsPresent(SipBit::kRequire) &&
        siptext::EqualsNoCase(SipHeader::ValueOf(m.require.text), "100rel")) {
        SendPrack(line, m);
    }
    if (HasSdp(m)) {
        MediaSetRemote(m);
        Notify(NotifyKind::e_early_media, line, 0);
    }
}

void SIP_Control::OnOk(CSipMessage& m) {
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        // A stale answer is still ACKed, so the far end stops retransmitting it.
        SendAckFor(m);
        return;
    }
    const std::int32_t method = DecodedCSeq(m).method;
    if (method == e_req_register) return;  // not one of ours: the registration took its own
    // This lookup comes before FindOrCreate, so an unknown Call-ID never reaches it.
    if (lines_.FindIdByCallId(CCallManager::CallIdOf(m)) == 0) {
        // An answer for a line already gone opens no new one.
        LogInfo("OnReceive()", "answer for a Call-ID without a line");
        SendAckFor(m);
        return;
    }
    const std::int32_t line = lines_.FindOrCreate(m, true);
    if (line == 0) return;
    const std::string peer = lines_.Peer(line);
    switch (method) {
        case e_req_message:
            Notify(NotifyKind::e_message_ok, line, 0);
            break;
        case e_req_bye:
            lines_.RemoveByCallId(CCallManager::CallIdOf(m));
            NotifyWithPeer(NotifyKind::e_ended, line, 0, peer);
            NotifyWithPeer(NotifyKind::e_line_removed, line, 0, peer);
            break;
        case e_req_cancel:
            Notify(NotifyKind::e_ended, line, 0);
            break;
        case e_req_invite: {
            const std::int32_t state = lines_.LineState(line);
            // An answer while already talking is the answer to a re-INVITE. After the ACK, a
            // pending swap is finished; otherwise any new SDP is applied and reported.
            if (state == e_talking) {
                SendAck(line);
                if (const CCallLine* l = lines_.Find(line); l != nullptr && l->swapTo != 0) {
                    FinishSwap(line);
                } else if (HasSdp(m)) {
                    MediaSetRemote(m);
                    Notify(NotifyKind::e_call_modify, line, 0);
                }
                break;
            }
            // When another line is in conversation, this answer is only ACKed and this line's
            // state is left as it was.
            bool otherTalking = false;
            for (const CCallLine& l : lines_.Lines()) {
                if (l.lineId != line && InConversation(l.state)) otherTalking = true;
            }
            if (otherTalking) {
                SendAck(line);
            } else if (state == e_wait_ring || state == e_wait_200) {
                if (HasSdp(m)) MediaSetRemote(m);
                SendAck(line);
                lines_.SetLineState(e_talking, line);
                Notify(NotifyKind::e_answered, line, 0);
            } else if (state == e_idle) {
                // Answered after we cancelled: the far end holds a call, so end it.
                SendAck(line);
                SendBye(line);
            }
            break;
        }
        default:
            break;  // PRACK, INFO
    }
    previousLine_ = line;
}

void SIP_Control::OnFailure(CSipMessage& m) {
    // Only a final error for a known Call-ID with a fresh CSeq is acted on. Every other error is
    // logged and ACKed at the end.
    if (lines_.FindIdByCallId(CCallManager::CallIdOf(m)) != 0 && lines_.IsFresh(m)) {
        const std::int32_t line = lines_.FindOrCreate(m, true);
        if (line == 0) return;
        const std::string peer = lines_.Peer(line);
        const std::int32_t status = m.startLine.status;
        const std::int32_t method = DecodedCSeq(m).method;
        bool keep = false;
        if (method == e_req_message) {
            Notify(NotifyKind::e_message_failed, line, 0);
        } else if (method == e_req_info) {
            // nothing
        } else if ((method == e_req_invite || method == e_req_bye) && (status == 401 || status == 407) &&
                   m.IsPresent(status == 407 ? SipBit::kProxyAuthenticate : SipBit::kWWWAuthenticate) &&
                   FirstChallengeOf(line, m)) {
            // A challenge is answered once per request, at once and on the same dialog: the
            // same request again with credentials and the next CSeq number.
            CCallLine* l = lines_.Find(line);
            // The state is read before the resend and restored once the retry is sent. An
            // in-dialog retry goes out as a re-INVITE with the line set to e_talking for the
            // duration.
            const bool inDialog = l != nullptr && InConversation(l->state);
            const std::int32_t state = lines_.LineState(line);
            // A non-2xx final answer to an INVITE needs its ACK before the same request goes out
            // again.
            if (method == e_req_invite) SendAck(line);
            TakeChallenge(line, m);
            int sent = -1;
            if (method == e_req_bye) {
                sent = SendByeWithCredentials(line, m);
            } else if (inDialog) {
                lines_.SetLineState(e_talking, line);
                sent = SendReInvite(line, l->lastOfferHold);
            } else {
                sent = SendInvite(line, true);
            }
            // This is set after the resend, so it holds the CSeq of the request that carried the
            // credentials.
            if (CCallLine* again = lines_.Find(line)) again->answeredChallengeCSeq = again->localCSeq;
            if (sent > 0) {
                lines_.SetLineState(state, line);
                return;
            }
            // Here the retry could not be sent. A BYE or in-dialog request goes through OnResErr,
            // and an in-dialog line is kept. A new call is reported as failed and its line is
            // removed below.
            if (method == e_req_bye || inDialog) {
                OnResErr(m, line);
                keep = inDialog;
            } else {
                Notify(NotifyKind::e_call_failed, line, status);
            }
        } else if (method == e_req_invite && InConversation(lines_.LineState(line))) {
            // A re-INVITE refused leaves the session as it was, and the call goes on; only 481
            // and 408 say the dialog is gone, and then the call ends with a BYE (RFC 3261 14.1).
            SendAck(line);
            if (const CCallLine* l = lines_.Find(line); l != nullptr && l->swapTo != 0) FinishSwap(line);
            if (status == 481 || status == 408) {
                EndDialogAfterReInvite(line, status);
            } else {
                LogInfo("OnReceive()", "re-INVITE refused with " + std::to_string(status) + ": the call goes on unchanged");
            }
            return;
        } else {
            OnResErr(m, line);
            // Example: a 407 with Proxy-Authenticate to a MESSAGE keeps its line in
            // e_wait_auth_proxy, the state OnResErr sets. A 403 to a new INVITE is ACKed,
            // reported, and its line removed.
            keep = (status == 401 || status == 407) && method != e_req_invite && method != e_req_bye;
        }
        if (keep) return;
        if (lines_.RemoveByCallId(CCallManager::CallIdOf(m))) {
            NotifyWithPeer(NotifyKind::e_line_removed, line, 0, peer);
        }
        // Once its line is removed, the current line falls back to the one handled before.
        currentLine_ = previousLine_;
        return;
    }
    LogInfo("OnReceive()", "This message's seq is invalid");
    SendAckFor(m);
}

void SIP_Control::EndDialogAfterReInvite(std::int32_t line, std::int32_t status) {
    // The failure is reported first. The call is then ended only if its line still exists. Callers
    // pass 408 or 481.
    Notify(NotifyKind::e_call_failed, line, status);
    if (lines_.LineExists(line)) EndCall(0, line);
}

void SIP_Control::OnResErr(CSipMessage& m, std::int32_t line) {
    const std::int32_t status = m.startLine.status;
    const std::int32_t method = DecodedCSeq(m).method;
    // A swap in progress is finished, and the line then goes through the state handling below. An
    // INVITE with no swap is only ACKed and reported as failed.
    if (const CCallLine* l = lines_.Find(line); l != nullptr && l->swapTo != 0) {
        FinishSwap(line);
    } else if (method == e_req_invite) {
        SendAck(line);
        Notify(NotifyKind::e_call_failed, line, status);
        return;
    }
    // Our BYE refused: the call was over when it left, and the line goes with this answer.
    if (method != e_req_bye && lines_.LineExists(line)) {
        const std::int32_t state = lines_.LineState(line);
        // A challenge moves the line to the auth state that matches whether it was talking; for
        // example, a 401 while e_talking gives e_reinvite_auth. Without a challenge, a line that
        // is not talking is set idle and its call ended.
        if (status == 407 && m.IsPresent(SipBit::kProxyAuthenticate)) {
            lines_.SetLineState(state == e_talking ? e_reinvite_proxy : e_wait_auth_proxy, line);
            TakeChallenge(line, m);
        } else if (status == 401 && m.IsPresent(SipBit::kWWWAuthenticate)) {
            lines_.SetLineState(state == e_talking ? e_reinvite_auth : e_wait_auth_invite, line);
            TakeChallenge(line, m);
        } else if (state != e_talking) {
            lines_.SetLineState(e_idle, line);
            EndCall(0, line);
        }
    }
    Notify(NotifyKind::e_call_failed, line, status);
}

void SIP_Control::OnRedirect(CSipMessage& m) {
    if (lines_.FindIdByCallId(CCallManager::CallIdOf(m)) == 0) {
        // An answer to nothing we sent opens no line.
        LogInfo("OnReceive()", "answer for a Call-ID without a line");
        SendAckFor(m);
        return;
    }
    const std::int32_t line = lines_.FindOrCreate(m, true);
    if (line == 0) return;
    // A 3xx is a final answer to the INVITE and is ACKed before the retry. The retry goes to the
    // first Contact. If there is none, or it cannot be decoded, or it has no host, nothing more
    // happens.
    SendAck(line);
    SContact contact = m.contact;
    if (!m.IsPresent(SipBit::kContact) || contact.Decode() != 0 || contact.uri.host.empty()) return;
    SendInvite(line, true, &contact);
}

void SIP_Control::OnUpdate(CSipMessage& m) {
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        return;
    }
    if (lines_.FindIdByCallId(CCallManager::CallIdOf(m)) == 0) {
        // An UPDATE outside any dialog opens none (RFC 3311 5.2).
        SendResponseByMsg(481, m);
        return;
    }
    const std::int32_t line = lines_.FindOrCreate(m, true);
    if (line == 0) return;
    // An UPDATE with SDP is answered 200 when MediaSetRemote accepts the offer and 488 otherwise.
    // Without SDP it is answered 200.
    if (HasSdp(m)) {
        const bool accepted = MediaSetRemote(m);
        SendResponse(accepted ? 200 : 488, line, accepted);
        if (accepted) Notify(NotifyKind::e_call_modify, line, 0);
    } else {
        SendResponse2(200, line);
    }
}

void SIP_Control::OnInviteReceived(CSipMessage& m, const SDestination& from) {
    std::int32_t matched = 0;
    // A repeated INVITE repeats the answer its line is waiting on. A line waiting for the ACK of
    // its refusal is refused again: 488 if the copy has SDP, 403 if not. A line still ringing the
    // user gets another 180.
    if (!lines_.IsFreshFor(m, &matched)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        const std::int32_t state = lines_.LineState(matched);
        if (state == e_wait_ack_fail) {
            if (HasSdp(m)) {
                SendResponseByMsg(488, m);
                LogInfo("Received an re-trans INVITE.", " Current status is waiting for ACK of 4XX ");
            } else {
                SendResponseByMsg(403, m);
            }
        } else if (state == e_wait_user) {
            SendResponse2(180, matched);
        }
        return;
    }
    // Both values are taken before FindOrCreate, which may add the line. `created` tells OnInvite
    // this is a new call, and `before` lets it restore the current line if the call is refused.
    const std::int32_t before = currentLine_;
    const bool created = lines_.FindIdByCallId(CCallManager::CallIdOf(m)) == 0;
    if (from.address != Server().address) {
        // Calls reach us only through the server: refused to the sender, and no line is opened
        // or changed (a call it names goes on). The port is not compared: a server may send
        // from a second socket.
        SendResponseByMsg(403, m, &from);
        return;
    }
    const std::int32_t line = lines_.FindOrCreate(m, true);
    if (line == 0) {
        SendResponseByMsg(486, m);  // no room for one more line
        return;
    }
    currentLine_ = line;
    OnInvite(m, line, created, before);
}

void SIP_Control::OnInvite(CSipMessage& m, std::int32_t line, bool created, std::int32_t before) {
    // A new call is refused with 486 while any other line is not idle. If MediaSetRemote refuses
    // its SDP, it gets a 488 and the line waits in e_wait_ack_fail until OnAck removes it.
    // Otherwise the call is rung with 180 and waits in e_wait_user.
    if (created) {
        for (const CCallLine& l : lines_.Lines()) {
            if (l.lineId != line && l.state != e_idle) {
                // Refused and forgotten: the answer is not kept for retransmission either. A
                // lost 486 goes out again when the caller's INVITE does (RFC 3261 17.1.1.2), and
                // a flood of INVITEs during a call holds no memory.
                SendResponseByMsg(486, m);
                lines_.RemoveById(line);
                currentLine_ = before;  // the call in progress stays the current one
                return;
            }
        }
        if (HasSdp(m) && !MediaSetRemote(m)) {
            SendResponse2(488, line);
            lines_.SetLineState(e_wait_ack_fail, line);
            return;
        }
        SFromTo caller = m.from;
        caller.Decode();
        SetCalleeNumber(caller.uri.user);
        // If the 180 cannot be sent, the call is ended before it is ever offered to the user.
        if (SendResponse(180, line, false) <= 0) {
            LogError("OnInvite()", "SendTry return invalid");
            EndCall(0, line);
            return;
        }
        lines_.SetLineState(e_wait_user, line);
        Notify(NotifyKind::e_incoming, line, 0);
        return;
    }
    const std::int32_t state = lines_.LineState(line);
    if (state == e_wait_user) {
        SendResponse2(180, line);
        return;
    }
    // A re-INVITE on an established dialog.
    if (state != e_talking) {
        LogError("OnInvite()", "The reinvite's state is not e_talking!");
        return;
    }
    if (HasSdp(m) && !MediaSetRemote(m)) {
        SendResponse2(488, line);
        // OnBye still ends a call left in e_reinvite_failed.
        lines_.SetLineState(e_reinvite_failed, line);
        return;
    }
    SendResponse(200, line, true);
    LogInfo("====== ", "Now UpNotify- SNotifyMsg::e_call_modify");
    Notify(NotifyKind::e_call_modify, line, 0);
}

void SIP_Control::OnCancel(CSipMessage& m) {
    // A stale CANCEL is still answered 487, and any line for its Call-ID is removed.
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        SendResponseByMsg(487, m);
        lines_.RemoveByCallId(CCallManager::CallIdOf(m));
        return;
    }
    const bool known = lines_.FindIdByCallId(CCallManager::CallIdOf(m)) != 0;
    if (!known) {
        SendResponseByMsg(481, m);
        return;
    }
    const std::int32_t line = lines_.FindOrCreate(m, true);
    const std::string peer = lines_.Peer(line);
    if (lines_.LineState(line) != e_wait_user) {
        // The INVITE already had its final answer: the CANCEL changes nothing (RFC 3261 9.2).
        SendResponse2(200, line);
        return;
    }
    // The CANCEL gets its 200 and then the pending INVITE gets its 487. After that the call is
    // ended, reported as failed with kCallFailed, and removed.
    SendResponse2(200, line);
    SendResponse(487, line, false);
    lines_.SetLineState(e_idle, line);
    EndCall(0, line);
    NotifyWithPeer(NotifyKind::e_call_failed, line, kCallFailed, peer);
    NotifyWithPeer(NotifyKind::e_line_removed, line, 0, peer);
    lines_.RemoveByCallId(CCallManager::CallIdOf(m));
    currentLine_ = previousLine_;
}

void SIP_Control::OnBye(CSipMessage& m) {
    // A stale BYE is answered 200 and changes nothing else.
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        SendResponseByMsg(200, m);
        return;
    }
    if (lines_.FindIdByCallId(CCallManager::CallIdOf(m)) == 0) {
        SendResponseByMsg(481, m);
        return;
    }
    const std::int32_t line = lines_.FindOrCreate(m, true);
    const std::string peer = lines_.Peer(line);
    const std::int32_t state = lines_.LineState(line);
    // The 200 goes out before the line changes. A hang-up is reported only for a line in
    // conversation, after a refused re-INVITE, or waiting for the ACK of our 200. Every line is
    // removed either way.
    SendResponse2(200, line);
    if (InConversation(state) || state == e_reinvite_failed || state == e_wait_200ack) {
        lines_.SetLineState(e_idle, line);
        EndCall(0, line);
        NotifyWithPeer(NotifyKind::e_remote_hangup, line, 0, peer);
    }
    NotifyWithPeer(NotifyKind::e_line_removed, line, 0, peer);
    lines_.RemoveById(line);
    currentLine_ = previousLine_;
}

void SIP_Control::OnAck(CSipMessage& m) {
    const std::int32_t line = lines_.FindByCallId(m);
    if (line == 1) return;  // an ACK for a line already gone only stops retransmissions
    const std::int32_t state = lines_.LineState(line);
    // This ACK to our 200 completes the call. Any SDP it carries is applied first.
    if (state == e_wait_200ack) {
        if (HasSdp(m) && MediaSetRemote(m)) Notify(NotifyKind::e_call_modify, line, 0);
        lines_.SetLineState(e_talking, line);
        Notify(NotifyKind::e_answered, line, 0);
        Notify(NotifyKind::e_established, line, 0);
    } else if (state == e_wait_ack_redirect || state == e_wait_ack_fail) {
        const std::string peer = lines_.Peer(line);
        lines_.SetLineState(e_idle, line);
        lines_.RemoveById(line);
        NotifyWithPeer(NotifyKind::e_line_removed, line, 0, peer);
    }
}

void SIP_Control::OnInfo(CSipMessage& m) {
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
    }
    const std::int32_t line = lines_.FindByCallId(m);
    if (line == 1) {
        LogInfo("OnReceive()", "-----------e_req_info's CallID seems not exist!-----------");
        SendResponseByMsg(481, m);
        return;
    }
    // An INFO on an idle line gets no answer.
    if (lines_.LineState(line) == e_idle) return;
    if (HasSdp(m) && !MediaSetRemote(m)) {
        SendResponse2(488, line);
        return;
    }
    SendResponse2(200, line);
    Notify(NotifyKind::e_info, line, 0);
}

void SIP_Control::OnPrack(CSipMessage& m) {
    if (!lines_.IsFresh(m)) {
        LogInfo("OnReceive()", "This message's seq is invalid");
        return;
    }
    const std::int32_t line = lines_.FindIdByCallId(CCallManager::CallIdOf(m));
    // A PRACK is answered 200 only while the call waits for the user. At any other time it gets no
    // answer.
    if (line != 0 && lines_.LineState(line) == e_wait_user) SendResponseByMsg(200, m);
}
