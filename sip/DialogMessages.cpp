/*
 * Builds each SIP request and answer of a call line into the one shared message tx_, filling
 * dialog fields from the line table and our account, and hands it to the core's send path. Every
 * builder clears and rewrites tx_, so a message must be sent, or copied into its line with
 * FindOrCreate, before the next builder runs. INVITEs that open a dialog share FillInviteRest,
 * while requests within a dialog start from StartRequest. Challenges from 401 or 407 answers are
 * kept per line and, for our own calls, in newCallChallenge_, so the next new INVITE carries
 * credentials at once.
 */
#include "sip/DialogMessages.h"

#include "app/Log.h"
#include "sip/Digest.h"
#include "sip/SipIdentifiers.h"

using namespace sipcontrol;

namespace {

// What our INVITEs say we allow: the text the service's servers have always been sent.
constexpr const char* kInviteAllow = "REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY";

}  // namespace

// Contact is rebuilt each time from our account: our user at our own address and port, not the
// domain.
void CDialogMessages::FillContact(CSipMessage& m) {
    const SRegistrationAccount& a = layer_.core.Account();
    m.contact.Clear();
    m.contact.uri.user = a.user;
    m.contact.uri.host = a.address;
    m.contact.uri.port = a.port;
    m.SetPresent(SipBit::kContact);
}

// Content-Type is set even without a media layer or an offer; the body is marked as SDP only when
// an offer was built.
void CDialogMessages::FillInviteBody(CSipMessage& m, bool hold) {
    m.contentType.value = "application/sdp";
    m.SetPresent(SipBit::kContentType);
    if (layer_.media != nullptr && layer_.media->BuildOffer(m.sdp, hold)) m.SetSdpBody(true);
}

void CDialogMessages::FillCredentials(CSipMessage& m, const std::string& challengeLine, bool proxy) {
    // An empty or undecodable challenge leaves the message without credentials, and nothing is
    // reported.
    if (challengeLine.empty()) return;
    SProxyAuthen challenge;
    challenge.text = challengeLine;
    if (challenge.Decode() != 0) return;
    const SRegistrationAccount& a = layer_.core.Account();
    FillDigestCredentials(m, challenge, proxy, a.user, a.password);
}

void CDialogMessages::TakeChallenge(std::int32_t lineId, const CSipMessage& answer) {
    CCallLine* line = layer_.lines.Find(lineId);
    if (line == nullptr) return;
    // A 407 keeps its Proxy-Authenticate text; any other status is taken as a 401 and keeps
    // WWW-Authenticate.
    line->challengeIsProxy = answer.startLine.status == 407;
    line->challenge = line->challengeIsProxy ? answer.proxyAuthenticate.text : answer.wwwAuthenticate.text;
    if (!line->fromRemote) {
        // New calls start with the credentials the server asked for last, saving it a challenge.
        newCallChallenge_ = line->challenge;
        newCallChallengeIsProxy_ = line->challengeIsProxy;
    }
}

bool CDialogMessages::FirstChallengeOf(std::int32_t lineId, const CSipMessage& answer) const {
    const CCallLine* line = layer_.lines.Find(lineId);
    return line != nullptr &&
           (line->answeredChallengeCSeq == 0 || DecodedCSeq(answer).number != line->answeredChallengeCSeq);
}

int CDialogMessages::SendOnLine(const char* where, std::int32_t storeKind, std::int32_t line,
                                const SDestination* to) {
    SSendOptions options(where, storeKind, line, to);
    if (storeKind == e_req_invite && layer_.lines.LineExists(line) &&
        InConversation(layer_.lines.LineState(line))) {
        // A re-INVITE answered only provisionally waits for its final answer no longer than an
        // INVITE transaction may take without one (64*T1, RFC 3261 17.1.1.2).
        options.finalDeadlineMs = 64 * layer_.core.Retrans().T1();
    }
    return layer_.core.Send(tx_, options);
}

// ---- the INVITE that opens a dialog ------------------------------------------------------------

void CDialogMessages::FillInviteRest(CSipMessage& m, const std::string& challenge, bool proxy) {
    const SRegistrationAccount& a = layer_.core.Account();
    m.from.isFrom = true;
    m.to.isFrom = false;
    m.cseq.method = e_req_invite;
    m.via.transport = "UDP";
    m.via.host = a.address;
    m.via.port = a.port;
    // A fresh branch for every INVITE, so an INVITE sent again with credentials or after a
    // redirect is a new transaction.
    m.via.branch = SipIdGenerator().Branch();
    FillContact(m);
    m.userAgent.value = CRegistration::kUserAgentText;
    m.SetPresent(SipBit::kUserAgent);
    // Credentials go in before the offer; an empty challenge adds none.
    FillCredentials(m, challenge, proxy);
    m.allow.value = kInviteAllow;
    m.supported.value = "100rel";
    // 70 is the initial Max-Forwards value RFC 3261 recommends.
    m.maxForwards.value = 70;
    m.SetPresent(SipBit::kAllow | SipBit::kSupported | SipBit::kMaxForwards);
    // INVITEs that open a dialog always offer send-receive audio; hold offers come only from
    // SendReInvite.
    FillInviteBody(m, false);
}

std::int32_t CDialogMessages::SendInvite(const std::string& callee) {
    const SRegistrationAccount& a = layer_.core.Account();
    CSipMessage& m = tx_;
    m.Clear();
    m.startLine.kind = e_req_invite;
    m.startLine.uri.user = callee;
    m.startLine.uri.host = a.domain;
    m.startLine.uri.port = a.serverPort;
    m.from.uri.user = a.user;
    m.from.uri.host = a.domain;
    // A new From tag and Call-ID for every call; CSeq starts at 1.
    m.from.tag = SipIdGenerator().Tag();
    m.to.uri.user = callee;
    m.to.uri.host = a.domain;
    m.callId.value = SipIdGenerator().InviteCallId(a.address);
    m.cseq.number = 1;
    // Carries credentials for the last challenge to any call of ours, when there is one.
    FillInviteRest(m, newCallChallenge_, newCallChallengeIsProxy_);
    // The line is made from the message before the send; 0 means none could be made and nothing
    // goes out.
    const std::int32_t id = layer_.lines.FindOrCreate(m, false);
    if (id == 0) return 0;
    if (SendOnLine("DoSendInvite()", e_req_invite, id) <= 0) {
        // A failed send removes the new line, so no idle line is left behind.
        layer_.lines.RemoveById(id);
        return 0;
    }
    TakeSentInvite(id);
    // The new line starts with the challenge its INVITE already answered, which a resend with
    // credentials reads back.
    if (CCallLine* l = layer_.lines.Find(id)) {
        l->challenge = newCallChallenge_;
        l->challengeIsProxy = newCallChallengeIsProxy_;
    }
    return id;
}

void CDialogMessages::TakeSentInvite(std::int32_t line) {
    // The line keeps the lines as they were written (encoding filled in their text).
    layer_.lines.FindOrCreate(tx_, false);
    if (CCallLine* l = layer_.lines.Find(line)) {
        // local keeps our From with its tag and inviteTo the To exactly as sent, for a CANCEL or a
        // later INVITE; remote starts as that same To.
        l->local = tx_.from;
        l->inviteTo = tx_.to;
        l->remote = tx_.to;
        l->remote.isFrom = false;
    }
}

int CDialogMessages::ResendInvite(std::int32_t line, const SContact* redirect) {
    CCallLine* existing = layer_.lines.Find(line);
    if (existing == nullptr) return -1;
    const SRegistrationAccount& a = layer_.core.Account();
    CSipMessage& m = tx_;
    m.Clear();
    m.startLine.kind = e_req_invite;
    m.startLine.uri.user = layer_.lines.Peer(line);
    m.startLine.uri.host = a.domain;
    m.startLine.uri.port = a.serverPort;
    m.from = existing->local;
    // keepText is set only where stored text exists, so those headers go out as they were first
    // sent.
    m.from.keepText = !m.from.text.empty();
    m.to = existing->inviteTo;
    m.to.keepText = !m.to.text.empty();
    m.callId.value = existing->callId;
    // One above the line's last INVITE CSeq, held at INT32_MAX; e.g. 1 gives 2, INT32_MAX stays
    // INT32_MAX.
    m.cseq.number = existing->inviteCSeq < INT32_MAX ? existing->inviteCSeq + 1 : INT32_MAX;
    if (redirect != nullptr) {
        // Sent on to the target the redirect named, still as our account (RFC 3261 8.1.3.4).
        m.startLine.uri.user = redirect->uri.user;
        m.startLine.uri.host = redirect->uri.host;
        // To is rebuilt from the redirect's user at our domain, with the stored text dropped.
        m.to.Clear();
        m.to.keepText = false;
        m.to.uri.user = redirect->uri.user;
        m.to.uri.host = a.domain;
    }
    FillInviteRest(m, existing->challenge, existing->challengeIsProxy);
    const int sent = SendOnLine("DoSendInvite()", e_req_invite, line);
    // A failed send leaves the line's stored INVITE as it was.
    if (sent <= 0) return sent;
    TakeSentInvite(line);
    if (redirect != nullptr) layer_.lines.Find(line)->peer.clear();
    return sent;
}

// ---- requests within a dialog ------------------------------------------------------------------

bool CDialogMessages::StartRequest(std::int32_t kind, std::int32_t line, const char* failure) {
    const SRegistrationAccount& a = layer_.core.Account();
    tx_.Clear();
    tx_.startLine.kind = kind;
    tx_.startLine.uri.host = a.domain;
    tx_.startLine.uri.port = a.serverPort;
    // If FillRequest finds no line, tx_ is left partly built and the caller sends nothing.
    if (!layer_.lines.FillRequest(tx_, line)) {
        LogError(failure, "Can't get the call line!");
        return false;
    }
    // The peer name becomes the request user only when FillRequest kept no verbatim target and set
    // no user.
    if (!tx_.startLine.uri.verbatim && tx_.startLine.uri.user.empty())
        tx_.startLine.uri.user = layer_.lines.Peer(line);
    if (!tx_.via.keepText) {
        // A request of our own travels with our own Via, whoever opened the dialog.
        tx_.via.host = a.address;
        tx_.via.port = a.port;
        tx_.via.protocol.clear();
        tx_.via.transport = "UDP";
    }
    return true;
}

int CDialogMessages::SendReInvite(std::int32_t line, bool hold) {
    // Any other state returns -1 before tx_ is touched.
    if (layer_.lines.LineState(line) != e_talking) return -1;
    if (!StartRequest(e_req_invite, line, "SendReinvite() failed. ")) return -1;
    FillInviteBody(tx_, hold);
    FillContact(tx_);
    // Credentials for the line's last kept challenge go with the re-INVITE, when there is one.
    if (const CCallLine* l = layer_.lines.Find(line)) FillCredentials(tx_, l->challenge, l->challengeIsProxy);
    // Records which offer went out, whether or not the send then succeeds.
    if (CCallLine* l = layer_.lines.Find(line)) l->lastOfferHold = hold;
    // Over UDP the re-INVITE goes again until it is answered, like any INVITE (RFC 3261
    // 17.1.1.2); one lost datagram must not leave a hold half done.
    const int sent = SendOnLine("SendReInvite()", e_req_invite, line);
    layer_.lines.FindOrCreate(tx_, false);  // its CSeq and Via are the line's INVITE's now
    return sent;
}

int CDialogMessages::SendInfo(std::int32_t line) {
    if (!StartRequest(e_req_info, line, "SendInfo() Failed. ")) return -1;
    return SendOnLine("SendInfo()", e_req_info, line);
}

int CDialogMessages::SendBye(std::int32_t line, const CSipMessage* challenge) {
    if (!StartRequest(e_req_bye, line, "SendBye() Failed. ")) return -1;
    if (challenge != nullptr) {
        const bool proxy = challenge->startLine.status == 407;
        FillCredentials(tx_, proxy ? challenge->proxyAuthenticate.text : challenge->wwwAuthenticate.text,
                        proxy);
        // If no credentials could be built for the challenge, -1 is returned and no BYE goes out.
        if (!tx_.IsPresent(proxy ? SipBit::kProxyAuthorization : SipBit::kAuthorization)) return -1;
    }
    return SendOnLine("SendBye()", e_req_bye, line);
}

int CDialogMessages::SendCancel(std::int32_t line) {
    if (!StartRequest(e_req_cancel, line, "SendCancel() failed. ")) return -1;
    if (CCallLine* l = layer_.lines.Find(line); l != nullptr && !l->inviteTo.text.empty()) {
        // A CANCEL repeats the To of the INVITE it cancels (RFC 3261 9.1); a re-INVITE's is the
        // dialog's own, which FillRequest wrote.
        if (!InConversation(l->state)) {
            tx_.to = l->inviteTo;
            tx_.to.isFrom = false;
            // keepText sends the stored To text unchanged.
            tx_.to.keepText = true;
        }
    }
    return SendOnLine("SendCancel()", e_req_cancel, line);
}

int CDialogMessages::SendAck(std::int32_t line) {
    if (!StartRequest(e_req_ack, line, "SendAck() failed. ")) return -1;
    // ACK and PRACK go out with store kind 0, unlike INVITEs and the final answers to them.
    return SendOnLine("SendACK()", 0, line);
}

int CDialogMessages::SendAckFor(const CSipMessage& answer) {
    const SRegistrationAccount& a = layer_.core.Account();
    const SCSeq cseq = DecodedCSeq(answer);
    if (cseq.method != e_req_invite) return 0;  // only answers to an INVITE are acknowledged
    tx_.Clear();
    tx_.startLine.kind = e_req_ack;
    SFromTo to = answer.to;
    to.Decode();
    tx_.startLine.uri.user = to.uri.user;
    tx_.startLine.uri.host = a.domain;
    tx_.startLine.uri.port = a.serverPort;
    // Call-ID, From and To are copied from the answer as they are, so the To keeps the tag the
    // answer added.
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
    // Sent with no line and default options, since the line may be gone.
    return layer_.core.Send(tx_, SSendOptions("SendACK()"));
}

int CDialogMessages::SendPrack(std::int32_t line, const CSipMessage& answer) {
    if (!StartRequest(e_req_prack, line, "SendPrack() Failed. ")) return -1;
    SRSeq rseq = answer.rseq;
    rseq.Decode();
    // RAck is the answer's RSeq followed by its CSeq value; e.g. RSeq 1 and CSeq "1 INVITE" give
    // "1 1 INVITE".
    tx_.rack.value = std::to_string(rseq.value) + " " + std::string(SipHeader::ValueOf(answer.cseq.text));
    tx_.SetPresentExt(SipBitExt::kRAck);
    return SendOnLine("SendPrack()", 0, line);
}

// ---- answers on a line -------------------------------------------------------------------------

int CDialogMessages::SendResponse(std::int32_t status, std::int32_t line, bool withSdp,
                                  const SDestination* to) {
    CCallLine* l = layer_.lines.Find(line);
    if (l == nullptr) {
        LogError("SendResponse() failed. ", "Can't get the call line!");
        return -1;
    }
    // Status 0 repeats the line's last answer status, else 603; e.g. a line last answered with 180
    // sends 180 again.
    if (status == 0) status = l->lastAnswerStatus != 0 ? l->lastAnswerStatus : 603;
    l->lastAnswerStatus = status;
    SDestination source{l->requestSourceAddress, l->requestSourcePort};
    // Without an explicit target, the answer goes to the sender of the line's last request, when
    // both its address and port are known.
    if (to == nullptr && source.address != 0 && source.port != 0) to = &source;
    tx_.Clear();
    tx_.startLine.status = status;
    tx_.startLine.kind = StatusKind(status);
    layer_.lines.FillResponse(tx_, line);
    SCSeq cseq = DecodedCSeq(tx_);
    if (status == 487 && cseq.method == e_req_cancel) {
        // The 487 answers the INVITE that the CANCEL ended (RFC 3261 9.2).
        tx_.cseq.keepText = false;
        tx_.cseq.number = cseq.number;
        tx_.cseq.method = e_req_invite;
        cseq.method = e_req_invite;
    }
    // Contact goes on every answer with SDP and on every final answer.
    if (withSdp) {
        FillContact(tx_);
        tx_.contentType.value = "application/sdp";
        tx_.SetPresent(SipBit::kContentType);
        if (layer_.media != nullptr && layer_.media->BuildAnswer(tx_.sdp)) tx_.SetSdpBody(true);
    } else if (status >= 200) {
        FillContact(tx_);
    }
    std::int32_t store = 0;
    // Only answers to an INVITE are stored: 200 as an OK, 300 and up as failures; provisional
    // answers and other 2xx are not.
    if (cseq.method == e_req_invite) {
        if (status == 200) store = e_rsp_ok;
        if (status > 299) store = e_rsp_fail;
    }
    return SendOnLine("SendResponse()", store, line, to);
}

int CDialogMessages::SendForward(const std::string& number, std::int32_t line) {
    // An empty number is refused before tx_ is touched.
    if (number.empty()) {
        LogError("SendCallForward()", "Error call forward number!");
        return -1;
    }
    tx_.Clear();
    tx_.startLine.status = 302;
    tx_.startLine.kind = e_rsp_redirect;
    if (!layer_.lines.FillResponse(tx_, line)) {
        LogError("SendCallForward() failed. ", "Can't get the call line!");
        return -1;
    }
    const SRegistrationAccount& a = layer_.core.Account();
    tx_.contact.Clear();
    tx_.contact.uri.user = number;
    // The 302's Contact names the number at our own address and port, not the domain.
    tx_.contact.uri.host = a.address;
    tx_.contact.uri.port = a.port;
    tx_.SetPresent(SipBit::kContact);
    const CCallLine* l = layer_.lines.Find(line);
    const SDestination source{l->requestSourceAddress, l->requestSourcePort};
    // Goes back to the sender of the line's last request when its address is known; the port is
    // not checked here.
    return SendOnLine("SendCallForward()", 0, line, source.address != 0 ? &source : nullptr);
}
