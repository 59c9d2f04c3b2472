#include "sip/SipControl.h"

#include <algorithm>

#include "app/Log.h"
#include "media/OwnAddress.h"
#include "sip/Digest.h"
#include "sip/RequestCheck.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

namespace {

constexpr const char* kAllowText = "REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY";

thread_local int t_scopeDepth = 0;

SCSeq DecodedCSeq(const CSipMessage& m) {
    SCSeq c = m.cseq;
    if (!c.text.empty() && c.Decode() != 0) {
        c.number = 0;
        c.method = e_unknown;
    }
    return c;
}

bool HasSdp(const CSipMessage& m) {
    if (!m.HasSdpBody()) return false;
    if (!m.IsPresent(SipBit::kContentLength)) return true;
    SContentLength length = m.contentLength;
    return length.Decode() != 0 || length.length != 0;
}

}  // namespace

// Holds the agent's lock for one command, datagram or report. The outermost scope of a thread
// moves the notifications raised meanwhile to the outbox before it lets the lock go; then,
// unless another thread is already handing records over, it hands the outbox to the sink with
// no lock held, until the outbox is empty. One thread delivers at a time, so records arrive in
// the order they were raised, no thread ever waits for another's delivery, and the sink may
// call back into the agent.
class SIP_Control::Scope {
public:
    explicit Scope(SIP_Control& owner) : owner_(owner) {
        owner_.Lock().lock();
        ++t_scopeDepth;
    }
    ~Scope() {
        if (--t_scopeDepth > 0) {
            owner_.Lock().unlock();
            return;
        }
        bool deliver = false;
        {
            std::lock_guard<std::mutex> guard(owner_.outboxLock_);
            for (SNotifyMsg& n : owner_.pending_) owner_.outbox_.push_back(std::move(n));
            owner_.pending_.clear();
            if (!owner_.delivering_ && !owner_.outbox_.empty()) owner_.delivering_ = deliver = true;
        }
        owner_.Lock().unlock();
        if (deliver) owner_.DeliverOutbox();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    SIP_Control& owner_;
};

void SIP_Control::DeliverOutbox() {
    while (true) {
        std::deque<SNotifyMsg> batch;
        {
            std::lock_guard<std::mutex> guard(outboxLock_);
            if (outbox_.empty()) {
                delivering_ = false;
                return;
            }
            batch.swap(outbox_);
        }
        // Without a sink (no window yet) the records are dropped.
        INotificationSink* sink = sink_.load();
        for (const SNotifyMsg& n : batch) {
            if (sink != nullptr) sink->Deliver(n);
        }
    }
}

int SIP_Control::PendingSink::Deliver(const SNotifyMsg& message) {
    owner_.pending_.push_back(message);
    return 0;
}

SIP_Control::SIP_Control(const Clock& clock) : CUserAgentCore(clock) {
    CUserAgentCore::SetNotificationSink(&pendingSink_);
    SetMessageHandler(this);
}

SIP_Control::~SIP_Control() {
    StopModule();
    SetMessageHandler(nullptr);
}

void SIP_Control::SetMedia(ICallMedia* media) {
    Scope scope(*this);
    media_ = media;
}

void SIP_Control::SetSink(INotificationSink* sink) {
    Scope scope(*this);
    sink_ = sink;
}

// ---- notifications ----------------------------------------------------------------------------

void SIP_Control::Notify(NotifyKind kind, std::int32_t line, std::int32_t value) {
    const std::int32_t id = line == 1 ? currentLine_ : line;
    NotifyWithPeer(kind, id, value, lines_.Peer(id));
}

void SIP_Control::NotifyWithPeer(NotifyKind kind, std::int32_t line, std::int32_t value,
                                 const std::string& peer) {
    SNotifyMsg n;
    n.kind = kind;
    n.value = value;
    n.lineId = line == 1 ? currentLine_ : line;
    n.text = SNotifyMsg::PeerText(peer);
    pending_.push_back(std::move(n));
}

std::int32_t SIP_Control::Resolve(std::int32_t line) const {
    return line <= kCurrentLineMax ? currentLine_ : line;
}

bool SIP_Control::MediaSetRemote(const CSipMessage& m) {
    if (media_ == nullptr) return true;
    return media_->SetRemote(m.sdp);
}

// ---- commands ---------------------------------------------------------------------------------

int SIP_Control::Command(const SipCommand& c) {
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
    const bool usable = !number.empty() && number.size() <= 64 &&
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
    if (currentLine_ > kCurrentLineMax + 1 && lines_.LineExists(currentLine_)) {
        const std::int32_t state = lines_.LineState(currentLine_);
        if (state != e_idle && state != e_wait_auth_invite && state != e_wait_auth_proxy)
            EndCall(0, currentLine_);
    }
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

void SIP_Control::FillContact(CSipMessage& m) {
    const SRegistrationAccount& a = Account();
    m.contact.Clear();
    m.contact.uri.user = a.user;
    m.contact.uri.host = a.address;
    m.contact.uri.port = a.port;
    m.SetPresent(SipBit::kContact);
}

void SIP_Control::FillCredentials(CSipMessage& m, std::int32_t lineId) {
    const CCallLine* line = lines_.Find(lineId);
    if (line != nullptr) FillCredentials(m, line->challenge, line->challengeIsProxy);
}

void SIP_Control::FillCredentials(CSipMessage& m, const std::string& challengeLine, bool proxy) {
    if (challengeLine.empty()) return;
    SProxyAuthen challenge;
    challenge.text = challengeLine;
    challenge.Decode();
    const SRegistrationAccount& a = Account();
    SAuthorization& credentials =
        proxy ? static_cast<SAuthorization&>(m.proxyAuthorization) : m.authorization;
    credentials.username = a.user;
    credentials.realm = challenge.realm;
    credentials.nonce = challenge.nonce;
    credentials.uri = m.startLine.uri;
    credentials.response = Registration().ComputeDigest(challenge, m.startLine.uri.Text(), true);
    m.SetPresent(proxy ? SipBit::kProxyAuthorization : SipBit::kAuthorization);
}

void SIP_Control::TakeChallenge(std::int32_t lineId, const CSipMessage& answer) {
    CCallLine* line = lines_.Find(lineId);
    if (line == nullptr) return;
    line->challengeIsProxy = answer.startLine.status == 407;
    line->challenge = line->challengeIsProxy ? answer.proxyAuthenticate.text : answer.wwwAuthenticate.text;
    if (!line->fromRemote) {
        // New calls start with the credentials the server asked for last, saving it a challenge.
        newCallChallenge_ = line->challenge;
        newCallChallengeIsProxy_ = line->challengeIsProxy;
    }
}

void SIP_Control::FillInviteBody(CSipMessage& m, bool hold) {
    m.contentType.value = "application/sdp";
    m.SetPresent(SipBit::kContentType);
    if (media_ != nullptr && media_->BuildOffer(m.sdp, hold)) m.SetSdpBody(true);
}

bool SIP_Control::FirstChallengeOf(std::int32_t lineId, const CSipMessage& answer) const {
    const CCallLine* line = lines_.Find(lineId);
    return line != nullptr &&
           (line->answeredChallengeCSeq == 0 || DecodedCSeq(answer).number != line->answeredChallengeCSeq);
}

int SIP_Control::DoSendInvite() {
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
    outgoingCall_ = true;
    CSipMessage& m = tx_;
    m.Clear();
    m.startLine.kind = e_req_invite;
    m.startLine.uri.host = a.domain;
    m.startLine.uri.port = a.serverPort;
    CCallLine* existing = resend ? lines_.Find(line) : nullptr;
    if (existing != nullptr) {
        m.startLine.uri.user = lines_.Peer(line);
        m.from = existing->local;
        m.from.keepText = true;
        m.to = existing->inviteTo;
        m.to.keepText = !m.to.text.empty();
        m.callId.value = existing->callId;
        m.cseq.number = existing->inviteCSeq < INT32_MAX ? existing->inviteCSeq + 1 : INT32_MAX;
    } else {
        const std::string callee = CalleeNumber();
        m.startLine.uri.user = callee;
        m.from.uri.user = a.user;
        m.from.uri.host = a.domain;
        m.from.tag = SipIdGenerator().Tag();
        m.to.uri.user = callee;
        m.to.uri.host = a.domain;
        m.callId.value = SipIdGenerator().InviteCallId(a.address);
        m.cseq.number = 1;
    }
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
    m.via.branch = SipIdGenerator().Branch();
    FillContact(m);
    m.userAgent.value = CRegistration::kUserAgentText;
    m.SetPresent(SipBit::kUserAgent);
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
    const int length = m.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("DoSendInvite()", "Encode error");
        return -1;
    }
    const std::int32_t id = lines_.FindOrCreate(m, false);
    if (id == 0) return -1;
    currentLine_ = previousLine_ = id;
    if (CCallLine* l = lines_.Find(id)) {
        l->inviteTo = m.to;
        l->remote = m.to;
        l->remote.isFrom = false;
        if (redirect != nullptr) l->peer.clear();
        if (existing == nullptr) {
            l->challenge = newCallChallenge_;
            l->challengeIsProxy = newCallChallengeIsProxy_;
        }
    }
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
    return SendMsg(sendBuffer_.data(), length, answer ? AnswerDestination(lineId, storage) : replyTo_);
}

int SIP_Control::SendResponse(std::int32_t status, std::int32_t line, bool withSdp) {
    if (status == 0) status = lastResponseCode_ != 0 ? lastResponseCode_ : 603;
    lastResponseCode_ = status;
    tx_.Clear();
    tx_.startLine.status = status;
    tx_.startLine.kind = StatusKind(status);
    const std::int32_t id = Resolve(line);
    if (!lines_.FillResponse(tx_, id)) {
        LogError("SendResponse() failed. ", "Can't get the call line!");
        return -1;
    }
    SCSeq cseq = DecodedCSeq(tx_);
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
    if (cseq.method == e_req_invite) {
        if (status == 200) store = e_rsp_ok;
        if (status > 299) store = e_rsp_fail;
    }
    return SendTx("SendResError2()", store, id);
}

int SIP_Control::SendResponse2(std::int32_t status, std::int32_t line) {
    if (status == 0) status = lastResponseCode_ != 0 ? lastResponseCode_ : 603;
    tx_.Clear();
    tx_.startLine.status = status;
    tx_.startLine.kind = StatusKind(status);
    const std::int32_t id = Resolve(line);
    if (!lines_.FillResponse(tx_, id)) {
        LogError("SendResponse2() failed. ", "Can't get the call line!");
        return -1;
    }
    const SCSeq cseq = DecodedCSeq(tx_);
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
    if (status == 405) {
        tx_.allow.value = kAllowText;
        tx_.SetPresent(SipBit::kAllow);
    }
    tx_.callId = received.callId;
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
    lines_.SetLineState(e_idle, id);
    Retrans().Add(tx_, e_req_cancel, sendBuffer_.data(), length, id);
    return SendMsg(sendBuffer_.data(), length);
}

int SIP_Control::SendByeWithCredentials(std::int32_t line, const CSipMessage& challenge) {
    const bool proxy = challenge.startLine.status == 407;
    SWWWAuthen parsed;
    parsed.text = proxy ? challenge.proxyAuthenticate.text : challenge.wwwAuthenticate.text;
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
    return SendTx("SendACK()", 0, 0);
}

int SIP_Control::SendPrack(std::int32_t line, const CSipMessage& answer) {
    const std::int32_t id = StartRequest(e_req_prack, line, "SendPrack() Failed. ");
    if (id < 0) return -1;
    SRSeq rseq = answer.rseq;
    rseq.Decode();
    tx_.rack.value = std::to_string(rseq.value) + " " + std::string(SipHeader::ValueOf(answer.cseq.text));
    tx_.SetPresentExt(SipBitExt::kRAck);
    return SendTx("SendPrack()", 0, id);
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
    if (lines_.LineState(id) != e_talking) return -1;
    if (StartRequest(e_req_invite, id, "SendReinvite() failed. ") < 0) return -1;
    FillInviteBody(tx_, hold);
    FillContact(tx_);
    FillCredentials(tx_, id);
    if (CCallLine* l = lines_.Find(id)) l->lastOfferHold = hold;
    const int length = tx_.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (length <= 0) {
        LogError("SendReInvite()", "Encode error");
        return -1;
    }
    currentLine_ = previousLine_ = lines_.FindOrCreate(tx_, false);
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
    if (!lines_.LineExists(keep) || !lines_.LineExists(hold)) return -1;
    Hold(true, hold);
    swapTarget_ = keep;
    swapHeld_ = heldLine_ = hold;
    return 0;
}

void SIP_Control::FinishSwap(std::int32_t target) {
    if (lines_.LineState(target) == e_talking) {
        Hold(false, target);
        if (heldLine_ == target) heldLine_ = 0;
    } else if (SendResponse(200, target, true) > 0) {
        lines_.SetLineState(e_wait_200ack, target);
    }
    swapTarget_ = swapHeld_ = 0;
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
    lines_.SetLineState(e_wait_ack_redirect, id);
    return SendMsg(sendBuffer_.data(), length);
}

int SIP_Control::AcceptCall(std::int32_t line) {
    Scope scope(*this);
    std::int32_t id = Resolve(line);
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
    if (!lines_.LineExists(id)) id = lines_.FirstLineInState(e_wait_user);
    if (id != 0 && lines_.LineState(id) == e_wait_user && SendResponse(200, id, true) > 0) {
        lines_.SetLineState(e_wait_200ack, id);
    }
    return -1;
}

int SIP_Control::EndCall(std::int32_t status, std::int32_t line) {
    Scope scope(*this);
    const std::int32_t id = Resolve(line);
    const std::string peer = lines_.Peer(id);
    switch (lines_.LineState(id)) {
        case e_wait_user:
            lastResponseCode_ = status != 0 ? status : 603;
            SendResponse(lastResponseCode_, id, false);
            if (lines_.RemoveById(id)) NotifyWithPeer(NotifyKind::e_line_removed, id, 0, peer);
            break;
        case e_wait_ring:
        case e_wait_200:
            SendCancel(id);
            break;
        case e_wait_200ack:
        case e_talking:
        case e_reinvite_auth:
        case e_reinvite_proxy:
            SendBye(id);
            break;
        case e_reinvite_failed:
            SendBye(id);
            [[fallthrough]];
        default:
            lines_.RemoveById(id);
            NotifyWithPeer(NotifyKind::e_line_removed, id, 0, peer);
            break;
    }
    if (heldLine_ > kCurrentLineMax + 1 && heldLine_ != id) Hold(false, heldLine_);
    ResetCallState();
    return 0;
}

void SIP_Control::ResetCallState() {
    lastResponseCode_ = 0;
    swapTarget_ = swapHeld_ = heldLine_ = 0;
    ClearPeer();
}

// ---- queries ----------------------------------------------------------------------------------

bool SIP_Control::FindActiveLine(std::int32_t* line) {
    Scope scope(*this);
    if (lines_.LineState(Resolve(*line)) > e_idle) return true;
    for (const CCallLine& l : lines_.Lines()) {
        if (l.state != e_idle) {
            *line = l.lineId;
            return true;
        }
    }
    return false;
}

bool SIP_Control::AnyLineBusy() {
    Scope scope(*this);
    const auto& all = lines_.Lines();
    return std::any_of(all.begin(), all.end(), [](const CCallLine& l) { return l.state != e_idle; });
}

bool SIP_Control::IncomingWaiting() {
    Scope scope(*this);
    return lines_.FirstLineInState(e_wait_user) != 0;
}

bool SIP_Control::FindTalkingLine(std::int32_t* line) {
    Scope scope(*this);
    if (InConversation(lines_.LineState(Resolve(*line)))) return true;
    const std::int32_t talking = lines_.FirstLineInState(e_talking);
    if (talking == 0) return false;
    *line = talking;
    return true;
}

bool SIP_Control::AnyInConversation() {
    Scope scope(*this);
    const auto& all = lines_.Lines();
    return std::any_of(all.begin(), all.end(), [](const CCallLine& l) { return InConversation(l.state); });
}

int SIP_Control::ActiveCount() {
    Scope scope(*this);
    const auto& all = lines_.Lines();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [](const CCallLine& l) { return IsActiveState(l.state); }));
}

std::string SIP_Control::DumpLines() {
    Scope scope(*this);
    return lines_.DumpLines();
}

std::int32_t SIP_Control::LineState(std::int32_t line) {
    Scope scope(*this);
    return lines_.LineState(Resolve(line));
}

void SIP_Control::SetLineState(std::int32_t state, std::int32_t line) {
    Scope scope(*this);
    lines_.SetLineState(state, Resolve(line));
}

std::string SIP_Control::Peer(std::int32_t line) {
    Scope scope(*this);
    return lines_.Peer(Resolve(line));
}

std::int32_t SIP_Control::CurrentLine() {
    Scope scope(*this);
    return currentLine_;
}

std::size_t SIP_Control::LineCount() {
    Scope scope(*this);
    return lines_.Count();
}

SDtmfValues SIP_Control::DtmfValues() {
    Scope scope(*this);
    return dtmf_;
}

// ---- receive dispatch -------------------------------------------------------------------------

void SIP_Control::OnReceive(const char* data, std::size_t length, const SDestination& from) {
    HandleDatagram(data, length, from);
}

void SIP_Control::HandleDatagram(const char* data, std::size_t length, const SDestination& from) {
    Scope scope(*this);
    CUserAgentCore::HandleDatagram(data, length, from);
}

void SIP_Control::OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId,
                                     const CSipMessage& stored) {
    Scope scope(*this);
    CUserAgentCore::OnRetransExhausted(kind, lineId, callId, stored);
}

void SIP_Control::OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId) {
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
    struct Reset {
        const SDestination*& source;
        ~Reset() { source = nullptr; }
    } reset{dispatchSource_};
    if (request) {
        const SRequestProblem problem = CheckRequest(m);
        if (!problem.ok) {
            LogInfo("OnReceive()", "malformed request: " + problem.reason);
            if (problem.answerable && m.startLine.kind != e_req_ack)
                SendResponseByMsg(400, m, &from, problem.reason);
            return;
        }
    }
    DispatchMessage(m, from);
    if (!request) return;
    if (CCallLine* line = lines_.Find(lines_.FindIdByCallId(CCallManager::CallIdOf(m)))) {
        line->requestSourceAddress = from.address;
        line->requestSourcePort = from.port;
    }
}

void SIP_Control::DispatchMessage(CSipMessage& m, const SDestination& from) {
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
    if (state != e_wait_ring && state != e_wait_200) return;
    lines_.SetLineState(e_wait_200, line);
    Notify(NotifyKind::e_ringing, line, 0);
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
        SendAckFor(m);
        return;
    }
    const std::int32_t method = DecodedCSeq(m).method;
    if (method == e_req_register) return;  // not one of ours: the registration took its own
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
            break;
        case e_req_cancel:
            Notify(NotifyKind::e_ended, line, 0);
            break;
        case e_req_invite: {
            const std::int32_t state = lines_.LineState(line);
            if (state == e_talking) {
                SendAck(line);
                if (swapTarget_ > kCurrentLineMax && swapHeld_ == currentLine_) {
                    FinishSwap(swapTarget_);
                } else if (HasSdp(m)) {
                    MediaSetRemote(m);
                    Notify(NotifyKind::e_call_modify, line, 0);
                }
                break;
            }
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
            const bool inDialog = l != nullptr && InConversation(l->state);
            const std::int32_t state = lines_.LineState(line);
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
            if (CCallLine* again = lines_.Find(line)) again->answeredChallengeCSeq = again->localCSeq;
            if (sent > 0) {
                lines_.SetLineState(state, line);
                return;
            }
            if (method == e_req_bye || inDialog) {
                OnResErr(m, line);
                keep = inDialog;
            } else {
                Notify(NotifyKind::e_call_failed, line, status);
            }
        } else {
            OnResErr(m, line);
            keep = (status == 401 || status == 407) && method != e_req_invite;
        }
        if (keep) return;
        if (lines_.RemoveByCallId(CCallManager::CallIdOf(m))) {
            NotifyWithPeer(NotifyKind::e_line_removed, line, 0, peer);
        }
        currentLine_ = previousLine_;
        return;
    }
    LogInfo("OnReceive()", "This message's seq is invalid");
    SendAckFor(m);
}

void SIP_Control::OnResErr(CSipMessage& m, std::int32_t line) {
    const std::int32_t status = m.startLine.status;
    const std::int32_t method = DecodedCSeq(m).method;
    if (swapTarget_ > kCurrentLineMax && swapHeld_ == currentLine_) {
        FinishSwap(swapTarget_);
    } else if (method == e_req_invite) {
        SendAck(line);
        Notify(NotifyKind::e_call_failed, line, status);
        return;
    }
    if (lines_.LineExists(line)) {
        const std::int32_t state = lines_.LineState(line);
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
    if (created) {
        for (const CCallLine& l : lines_.Lines()) {
            if (l.lineId != line && l.state != e_idle) {
                SendResponse2(486, line);
                lines_.RemoveById(line);
                currentLine_ = before;  // the call in progress stays the current one
                return;
            }
        }
        outgoingCall_ = false;
        if (HasSdp(m) && !MediaSetRemote(m)) {
            SendResponse2(488, line);
            lines_.SetLineState(e_wait_ack_fail, line);
            return;
        }
        SFromTo caller = m.from;
        caller.Decode();
        SetCalleeNumber(caller.uri.user);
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
        lines_.SetLineState(e_reinvite_failed, line);
        return;
    }
    SendResponse(200, line, true);
    LogInfo("====== ", "Now UpNotify- SNotifyMsg::e_call_modify");
    Notify(NotifyKind::e_call_modify, line, 0);
}

void SIP_Control::OnCancel(CSipMessage& m) {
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
    if (line != 0 && lines_.LineState(line) == e_wait_user) SendResponseByMsg(200, m);
}

int SIP_Control::Register() {
    Scope scope(*this);
    return CUserAgentCore::Register();
}

int SIP_Control::Deregister() {
    Scope scope(*this);
    return CUserAgentCore::Deregister();
}
