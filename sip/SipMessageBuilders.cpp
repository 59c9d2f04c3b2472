// SIP_Control: the requests and answers it builds, with the one INVITE builder that opens a
// dialog, and the credentials they carry.
#include "sip/SipControl.h"

#include <algorithm>

#include "app/Log.h"
#include "sip/Digest.h"
#include "sip/RequestCheck.h"
#include "sip/SipControlScope.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

using namespace sipcontrol;

void SIP_Control::FillContact(CSipMessage& m) {
    const SRegistrationAccount& a = Account();
    // Clearing first leaves nothing from an earlier message in the Contact; only the account's
    // user, host and port are written.
    m.contact.Clear();
    m.contact.uri.user = a.user;
    m.contact.uri.host = a.address;
    m.contact.uri.port = a.port;
    m.SetPresent(SipBit::kContact);
}

void SIP_Control::FillCredentials(CSipMessage& m, std::int32_t lineId) {
    const CCallLine* line = lines_.Find(lineId);
    // An unknown line id adds nothing, and the message goes without credentials.
    if (line != nullptr) FillCredentials(m, line->challenge, line->challengeIsProxy);
}

void SIP_Control::FillCredentials(CSipMessage& m, const std::string& challengeLine, bool proxy) {
    // An empty challenge means none has been received, so no authorization header is added.
    if (challengeLine.empty()) return;
    SProxyAuthen challenge;
    challenge.text = challengeLine;
    challenge.Decode();
    const SRegistrationAccount& a = Account();
    // A proxy challenge is answered in Proxy-Authorization and any other in Authorization; the
    // cast lets one set of assignments fill either record.
    SAuthorization& credentials =
        proxy ? static_cast<SAuthorization&>(m.proxyAuthorization) : m.authorization;
    credentials.username = a.user;
    credentials.realm = challenge.realm;
    credentials.nonce = challenge.nonce;
    credentials.uri = m.startLine.uri;
    // The digest covers the request URI as it is now, so this must run once startLine.uri is final
    // (SendInvite calls it after any redirect change).
    credentials.response = Registration().ComputeDigest(challenge, m.startLine.uri.Text(), true);
    m.SetPresent(proxy ? SipBit::kProxyAuthorization : SipBit::kAuthorization);
}

void SIP_Control::TakeChallenge(std::int32_t lineId, const CSipMessage& answer) {
    CCallLine* line = lines_.Find(lineId);
    if (line == nullptr) return;
    // Only status 407 marks a proxy challenge; any other answer, e.g. 401, takes its text from
    // WWW-Authenticate.
    line->challengeIsProxy = answer.startLine.status == 407;
    line->challenge = line->challengeIsProxy ? answer.proxyAuthenticate.text : answer.wwwAuthenticate.text;
    // A challenge on a call the peer opened stays on that line only.
    if (!line->fromRemote) {
        // New calls start with the credentials the server asked for last, saving it a challenge.
        newCallChallenge_ = line->challenge;
        newCallChallengeIsProxy_ = line->challengeIsProxy;
    }
}

void SIP_Control::FillInviteBody(CSipMessage& m, bool hold) {
    m.contentType.value = "application/sdp";
    m.SetPresent(SipBit::kContentType);
    // Content-Type is set even without a media object, but the SDP body flag is set only when
    // BuildOffer succeeds.
    if (media_ != nullptr && media_->BuildOffer(m.sdp, hold)) m.SetSdpBody(true);
}

bool SIP_Control::FirstChallengeOf(std::int32_t lineId, const CSipMessage& answer) const {
    const CCallLine* line = lines_.Find(lineId);
    // True when no challenge on the line has been answered yet (0) or when this answer's CSeq
    // differs from the answered one. E.g. with 2 answered, a new 401 for CSeq 3 gives true and a
    // repeat for 2 gives false. An unknown line gives false.
    return line != nullptr &&
           (line->answeredChallengeCSeq == 0 || DecodedCSeq(answer).number != line->answeredChallengeCSeq);
}

int SIP_Control::DoSendInvite() {
    // -2 keeps this case apart from the -1 that encode and line failures return.
    if (Registration().State() != e_registered) {
        LogError("DoSendInvite()", "sip not register");
        Notify(NotifyKind::e_call_failed, currentLine_, kNotRegistered);
        return -2;
    }
    return SendInvite(0, false);
}

// The one INVITE builder that opens a dialog: a new call (line 0), the same INVITE again with
// credentials on its line, or (with `redirect`) the INVITE of a line sent on to a new target.
int SIP_Control::SendInvite(std::int32_t line, bool resend, const SContact* redirect) {
    const SRegistrationAccount& a = Account();
    // tx_ is the one outgoing message that every builder clears and refills, so a built message
    // lasts only until the next build.
    CSipMessage& m = tx_;
    m.Clear();
    m.startLine.kind = e_req_invite;
    m.startLine.uri.host = a.domain;
    m.startLine.uri.port = a.serverPort;
    // Only a resend looks up the line; with resend false the line id is ignored and a new call is
    // built.
    CCallLine* existing = resend ? lines_.Find(line) : nullptr;
    if (existing != nullptr) {
        m.startLine.uri.user = lines_.Peer(line);
        m.from = existing->local;
        m.from.keepText = true;
        m.to = existing->inviteTo;
        m.to.keepText = !m.to.text.empty();
        m.callId.value = existing->callId;
        // The resend takes the next CSeq, capped so the +1 cannot overflow; e.g. 1 becomes 2.
        m.cseq.number = existing->inviteCSeq < INT32_MAX ? existing->inviteCSeq + 1 : INT32_MAX;
    } else {
        const std::string callee = CalleeNumber();
        m.startLine.uri.user = callee;
        m.from.uri.user = a.user;
        m.from.uri.host = a.domain;
        // A new call gets a fresh From tag and Call-ID and starts at CSeq 1.
        m.from.tag = SipIdGenerator().Tag();
        m.to.uri.user = callee;
        m.to.uri.host = a.domain;
        m.callId.value = SipIdGenerator().InviteCallId(a.address);
        m.cseq.number = 1;
    }
    // A redirect changes only the target user and host and the To; Call-ID, From and CSeq stay as
    // chosen above.
    if (redirect != nullptr) {
        // Sent on to the target the redirect named, still as our account (RFC 3261 8.1.3.4).
        m.startLine.uri.user = redirect->uri.user;
        m.startLine.uri.host = redirect->uri.host;
        m.to.Clear();
        m.to.keepText = false;
        m.to.uri.user = redirect->uri.user;
        m.to.uri.host = a.domain;
    }
    m.from.isFrom = true;
    m.to.isFrom = false;
    m.cseq.method = e_req_invite;
    m.via.transport = "UDP";
    m.via.host = a.address;
    m.via.port = a.port;
    // Every INVITE, resent or not, is a new transaction and gets a new branch.
    m.via.branch = SipIdGenerator().Branch();
    FillContact(m);
    m.userAgent.value = CRegistration::kUserAgentText;
    m.SetPresent(SipBit::kUserAgent);
    // A resend answers the challenge stored on its line; a new call uses the last challenge a call
    // of ours received.
    if (existing != nullptr) {
        FillCredentials(m, line);
    } else {
        FillCredentials(m, newCallChallenge_, newCallChallengeIsProxy_);
    }
    m.allow.value = kAllowText;
    m.supported.value = "100rel";
    m.maxForwards.value = 70;
    m.SetPresent(SipBit::kAllow | SipBit::kSupported | SipBit::kMaxForwards);
    FillInviteBody(m, false);
    // Encoding comes first, so a failure returns before any line is created or anything is stored.
    const int length = m.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("DoSendInvite()", "Encode error");
        return -1;
    }
    // A result of 0 means no line could be found or created.
    const std::int32_t id = lines_.FindOrCreate(m, false);
    if (id == 0) return -1;
    currentLine_ = previousLine_ = id;
    if (CCallLine* l = lines_.Find(id)) {
        // The To that was sent is kept on the line, where a resend and SendCancel reuse it.
        l->inviteTo = m.to;
        l->remote = m.to;
        l->remote.isFrom = false;
        if (redirect != nullptr) l->peer.clear();
        if (existing == nullptr) {
            // A new line remembers the challenge it was sent with, so a later resend through
            // FillCredentials(m, line) answers the same one.
            l->challenge = newCallChallenge_;
            l->challengeIsProxy = newCallChallengeIsProxy_;
        }
    }
    // The encoded bytes are stored for retransmission under the line id before the first send.
    Retrans().Add(m, e_req_invite, sendBuffer_.data(), length, id);
    return SendMsg(sendBuffer_.data(), length);
}

std::int32_t SIP_Control::StartRequest(std::int32_t kind, std::int32_t line, const char* failure) {
    const SRegistrationAccount& a = Account();
    tx_.Clear();
    tx_.startLine.kind = kind;
    tx_.startLine.uri.host = a.domain;
    tx_.startLine.uri.port = a.serverPort;
    const std::int32_t id = Resolve(line);
    if (!lines_.FillRequest(tx_, id)) {
        LogError(failure, "Can't get the call line!");
        return -1;
    }
    // A verbatim URI is left as filled; otherwise an empty user is taken from the line's peer.
    if (!tx_.startLine.uri.verbatim && tx_.startLine.uri.user.empty())
        tx_.startLine.uri.user = lines_.Peer(id);
    if (!tx_.via.keepText) {
        // A request of our own travels with our own Via, whoever opened the dialog.
        tx_.via.host = a.address;
        tx_.via.port = a.port;
        tx_.via.protocol.clear();
        tx_.via.transport = "UDP";
    }
    return id;
}

int SIP_Control::SendTx(const char* where, std::int32_t storeKind, std::int32_t lineId) {
    const int length = tx_.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError(where, "Encode error");
        return -1;
    }
    if (storeKind != 0) Retrans().Add(tx_, storeKind, sendBuffer_.data(), length, lineId);
    SDestination storage;
    const bool answer = tx_.startLine.IsResponse();
    // Answers go to the line's answer destination, built into the local storage that lives until
    // SendMsg returns. Requests go to replyTo_.
    return SendMsg(sendBuffer_.data(), length, answer ? AnswerDestination(lineId, storage) : replyTo_);
}

int SIP_Control::SendResponse(std::int32_t status, std::int32_t line, bool withSdp) {
    const std::int32_t id = Resolve(line);
    if (CCallLine* l = lines_.Find(id)) {
        // Status 0 repeats the line's last answer, and the status used is stored back. With no
        // line and status 0 it becomes 603.
        if (status == 0) status = l->lastAnswerStatus;
        l->lastAnswerStatus = status;
    }
    if (status == 0) status = 603;
    tx_.Clear();
    tx_.startLine.status = status;
    tx_.startLine.kind = StatusKind(status);
    if (!lines_.FillResponse(tx_, id)) {
        LogError("SendResponse() failed. ", "Can't get the call line!");
        return -1;
    }
    SCSeq cseq = DecodedCSeq(tx_);
    // A 487 answers the INVITE that a CANCEL ended, so its CSeq is rewritten to INVITE with the
    // same number. The local copy changes too, so the 487 is stored below as a failed INVITE
    // answer.
    if (status == 487 && cseq.method == e_req_cancel) {
        tx_.cseq.keepText = false;
        tx_.cseq.number = cseq.number;
        tx_.cseq.method = e_req_invite;
        cseq.method = e_req_invite;
    }
    if (withSdp) {
        FillContact(tx_);
        tx_.contentType.value = "application/sdp";
        tx_.SetPresent(SipBit::kContentType);
        if (media_ != nullptr && media_->BuildAnswer(tx_.sdp)) tx_.SetSdpBody(true);
    }
    std::int32_t store = 0;
    // Only answers to an INVITE are stored for retransmission: 200 as e_rsp_ok, 300 and above as
    // e_rsp_fail. Provisional answers and answers to other methods are sent once.
    if (cseq.method == e_req_invite) {
        if (status == 200) store = e_rsp_ok;
        if (status > 299) store = e_rsp_fail;
    }
    return SendTx("SendResError2()", store, id);
}

int SIP_Control::SendResponse2(std::int32_t status, std::int32_t line) {
    const std::int32_t id = Resolve(line);
    if (status == 0) {
        const CCallLine* l = lines_.Find(id);
        status = l != nullptr && l->lastAnswerStatus != 0 ? l->lastAnswerStatus : 603;
    }
    tx_.Clear();
    tx_.startLine.status = status;
    tx_.startLine.kind = StatusKind(status);
    if (!lines_.FillResponse(tx_, id)) {
        LogError("SendResponse2() failed. ", "Can't get the call line!");
        return -1;
    }
    const SCSeq cseq = DecodedCSeq(tx_);
    // Contact goes only on final answers, status 200 and above.
    if (status >= 200) FillContact(tx_);
    std::int32_t store = 0;
    if (cseq.method == e_req_invite) {
        if (status == 200) store = e_rsp_ok;
        if (status > 299) store = e_rsp_fail;
    }
    return SendTx("SendResponse2()", store, id);
}

int SIP_Control::SendResponseByMsg(std::int32_t status, const CSipMessage& received, const SDestination* to,
                                   const std::string& reason) {
    tx_.Clear();
    tx_.startLine.status = status;
    tx_.startLine.kind = StatusKind(status);
    tx_.startLine.reason = reason;
    // A 405 lists the methods that are accepted.
    if (status == 405) {
        tx_.allow.value = kAllowText;
        tx_.SetPresent(SipBit::kAllow);
    }
    tx_.callId = received.callId;
    // Call-ID text is reused only when the received one has text.
    tx_.callId.keepText = !tx_.callId.text.empty();
    tx_.from = received.from;
    tx_.from.keepText = true;
    tx_.to = received.to;
    tx_.to.keepText = true;
    SipIdGenerator().AddToTag(tx_.to.text, status);
    tx_.cseq = received.cseq;
    tx_.cseq.keepText = true;
    tx_.via = received.via;
    tx_.via.keepText = true;
    const int length = tx_.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("SendResponseByMsg()", "Encode error");
        return -1;
    }
    // Without an explicit destination, the answer goes to the source of the message being
    // dispatched.
    return SendMsg(sendBuffer_.data(), length, to != nullptr ? to : dispatchSource_);
}

int SIP_Control::SendCancel(std::int32_t line) {
    const std::int32_t id = StartRequest(e_req_cancel, line, "SendCancel() failed. ");
    if (id < 0) return -1;
    if (CCallLine* l = lines_.Find(id); l != nullptr && !l->inviteTo.text.empty()) {
        // A CANCEL repeats the To of the INVITE it cancels (RFC 3261 9.1).
        tx_.to = l->inviteTo;
        tx_.to.isFrom = false;
        tx_.to.keepText = true;
    }
    const int length = tx_.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("SendCancel()", "Encode error");
        return -1;
    }
    // The line goes idle only after encoding succeeds; an encode failure leaves its state as it
    // was.
    lines_.SetLineState(e_idle, id);
    Retrans().Add(tx_, e_req_cancel, sendBuffer_.data(), length, id);
    return SendMsg(sendBuffer_.data(), length);
}

int SIP_Control::SendByeWithCredentials(std::int32_t line, const CSipMessage& challenge) {
    const bool proxy = challenge.startLine.status == 407;
    SWWWAuthen parsed;
    parsed.text = proxy ? challenge.proxyAuthenticate.text : challenge.wwwAuthenticate.text;
    // A challenge that does not decode sends no BYE.
    if (parsed.Decode() != 0) return -1;
    const std::int32_t id = StartRequest(e_req_bye, line, "SendBye() Failed. ");
    if (id < 0) return -1;
    const SRegistrationAccount& a = Account();
    SAuthorization& credentials =
        proxy ? static_cast<SAuthorization&>(tx_.proxyAuthorization) : tx_.authorization;
    credentials.username = a.user;
    credentials.realm = parsed.realm;
    credentials.nonce = parsed.nonce;
    credentials.uri = tx_.startLine.uri;
    const std::string uri = tx_.startLine.uri.Text();
    // The digest is computed here from the account password with method "BYE", not through
    // Registration().
    credentials.response = DigestResponse({a.user, parsed.realm, a.password, "BYE", uri, parsed.nonce});
    tx_.SetPresent(proxy ? SipBit::kProxyAuthorization : SipBit::kAuthorization);
    return SendTx("SendBye()", e_req_bye, id);
}

int SIP_Control::SendBye(std::int32_t line) {
    const std::int32_t id = StartRequest(e_req_bye, line, "SendBye() Failed. ");
    if (id < 0) return -1;
    return SendTx("SendBye()", e_req_bye, id);
}

int SIP_Control::SendAck(std::int32_t line) {
    const std::int32_t id = StartRequest(e_req_ack, line, "SendAck() failed. ");
    if (id < 0) return -1;
    return SendTx("SendACK()", 0, id);
}

// An ACK built from an answer alone (a retransmitted or stale final answer, its line gone).
int SIP_Control::SendAckFor(const CSipMessage& answer) {
    const SRegistrationAccount& a = Account();
    const SCSeq cseq = DecodedCSeq(answer);
    if (cseq.method != e_req_invite) return 0;  // only answers to an INVITE are acknowledged
    tx_.Clear();
    tx_.startLine.kind = e_req_ack;
    // Decoding a copy leaves the const answer untouched; the decoded To user becomes the
    // request-URI user.
    SFromTo to = answer.to;
    to.Decode();
    tx_.startLine.uri.user = to.uri.user;
    tx_.startLine.uri.host = a.domain;
    tx_.startLine.uri.port = a.serverPort;
    tx_.callId = answer.callId;
    tx_.callId.keepText = true;
    tx_.from = answer.from;
    tx_.from.keepText = true;
    tx_.to = answer.to;
    tx_.to.keepText = true;
    tx_.cseq.number = cseq.number;
    tx_.cseq.method = e_req_ack;
    if (answer.startLine.status == 200) {
        tx_.via.transport = "UDP";
        tx_.via.host = a.address;
        tx_.via.port = a.port;
        tx_.via.branch = SipIdGenerator().Branch();
    } else {
        tx_.via = answer.via;
        tx_.via.keepText = true;
    }
    tx_.maxForwards.value = 70;
    tx_.SetPresent(SipBit::kMaxForwards);
    // Store kind 0 keeps it out of retransmission. As a request it goes to replyTo_.
    return SendTx("SendACK()", 0, 0);
}

int SIP_Control::SendPrack(std::int32_t line, const CSipMessage& answer) {
    const std::int32_t id = StartRequest(e_req_prack, line, "SendPrack() Failed. ");
    if (id < 0) return -1;
    SRSeq rseq = answer.rseq;
    rseq.Decode();
    // RAck is the RSeq number, a space and the value of the answer's CSeq line, e.g. RSeq 5 with
    // CSeq "2 INVITE" gives "5 2 INVITE".
    tx_.rack.value = std::to_string(rseq.value) + " " + std::string(SipHeader::ValueOf(answer.cseq.text));
    tx_.SetPresentExt(SipBitExt::kRAck);
    return SendTx("SendPrack()", 0, id);
}
