/*
 * Sends the REGISTER transactions of one account and keeps the registration state (0 to 3) in an
 * atomic. Register and Deregister check that state before calling SendRegister. SendRegister
 * builds a fresh message in tx_, keeps a copy for SendReRegister, adds digest credentials from the
 * last 401 challenge, and marks the state "in progress" before sending. OnAnswer and OnNoAnswer
 * move the state out of progress and report through the notification sink. The Call-ID and From
 * tag are reused by every REGISTER until they are cleared, while the CSeq keeps rising across all
 * of them.
 */
#include "sip/Registration.h"

#include "app/Log.h"
#include "sip/Digest.h"
#include "sip/RetransManager.h"
#include "sip/SipIdentifiers.h"

CRegistration::CRegistration(ISipSender& sender, CRetransManager& retrans)
    : sender_(sender), retrans_(retrans) {}

// The state is read once: 1 leads to a refresh, 2 or 3 is refused, and 0 sends a first REGISTER.
int CRegistration::Register() {
    switch (state_.load()) {
        case e_registering:
        case e_deregistering:
            return -1;
        case e_registered:
            return SendReRegister();
        default:
            return SendRegister(false, false);
    }
}

int CRegistration::Deregister() {
    if (state_.load() != e_registered) {
        LogError("Deregister()", "not registered.");
        return -1;
    }
    return SendRegister(true, false);
}

// Each compare-exchange writes only if the state still holds the value just loaded, so a state
// that an answer changed in the meantime is not overwritten.
void CRegistration::ResetRegisterInProgress() {
    std::int32_t state = state_.load();
    if (state == e_registering) state_.compare_exchange_strong(state, e_unregistered);
    if (state == e_deregistering) state_.compare_exchange_strong(state, e_registered);
}

// The Call-ID is cleared only when the state is 0 after the reset, that is when it was 0 or 2.
// From 1 or 3 it survives, and the tags always survive, so a later REGISTER reuses them.
void CRegistration::SetRegistered(bool registered) {
    ResetRegisterInProgress();
    if (!registered && state_.load() == e_unregistered) callId_.clear();
    state_ = registered ? e_registered : e_unregistered;
}

void CRegistration::ForgetDialog() {
    callId_.clear();
    fromTag_.clear();
    toTag_.clear();
}

// The digest-uri is hashed as given, so `uri` must be the exact text the Authorization line
// carries.
std::string CRegistration::ComputeDigest(const SWWWAuthen& challenge, const std::string& uri,
                                         bool invite) const {
    return DigestResponse({account_.user, challenge.realm, account_.password, invite ? "INVITE" : "REGISTER",
                           uri, challenge.nonce});
}

int CRegistration::SendRegister(bool deregister, bool bare) {
    CSipMessage& m = tx_;
    m.Clear();
    m.startLine.kind = e_req_register;
    m.startLine.uri.host = account_.domain;
    m.startLine.uri.port = account_.serverPort;

    // The tag is made once and reused, so refreshes and the deregistration come from the same From
    // tag.
    if (fromTag_.empty()) fromTag_ = SipIdGenerator().Tag();
    m.from.uri.user = account_.user;
    m.from.uri.host = account_.domain;
    m.from.tag = fromTag_;
    m.to.uri.user = account_.user;
    m.to.uri.host = account_.domain;
    // A request outside a dialog carries no To tag (RFC 3261 8.1.1.2), and standard servers
    // refuse one that does; the service's scrambled wire has always echoed the challenge's tag.
    if (toTag_.size() > 1 && sender_.ServiceDialect()) m.to.tag = toTag_;

    if (callId_.empty()) callId_ = SipIdGenerator().RegisterCallId(account_.address);
    m.callId.value = callId_;
    m.cseq.number = cseq_;
    m.cseq.method = e_req_register;
    // The counter stops at INT32_MAX so the signed value never overflows; from there every
    // REGISTER repeats that number.
    if (cseq_ < INT32_MAX) ++cseq_;

    m.via.transport = "UDP";
    m.via.host = account_.address;
    m.via.port = account_.port;
    m.via.branch = SipIdGenerator().Branch();

    // Contact and Expires are marked present only here, so a bare REGISTER still sets
    // expires.value below but does not mark it.
    if (!bare) {
        m.contact.uri.user = account_.user;
        m.contact.uri.host = account_.address;
        m.contact.uri.port = account_.port;
        m.SetPresent(SipBit::kContact | SipBit::kExpires);
    }
    m.expires.value = deregister ? 0 : registrationExpiry_;
    m.userAgent.value = kUserAgentText;
    m.SetPresent(SipBit::kUserAgent);

    // The state moves to "in progress" before sending, and the old value is kept so a message that
    // fails to encode can restore it.
    const std::int32_t previous = state_.exchange(deregister ? e_deregistering : e_registering);
    if (!deregister) {
        // The copy is taken before credentials are added, so the REGISTER that SendReRegister
        // resends carries no Authorization. Deregistrations are never stored.
        stored_ = m;
        hasStored_ = true;
    }
    if (useCredentials_ && !bare) {
        // Both fields are empty until a 401 has supplied a challenge.
        if (challenge_.nonce.empty() && challenge_.realm.empty()) {
            LogInfo("SendRegister()", "no challenge to answer; sent without credentials");
        } else {
            FillDigestCredentials(m, challenge_, false, account_.user, account_.password, &m.to.uri);
        }
    }
    bool encoded = false;
    const int result = Send(m, "SendRegister()", &encoded);
    if (!encoded) state_ = previous;  // nothing went out: the registration is where it was
    return result;
}

int CRegistration::SendReRegister() {
    // With no stored REGISTER, the refresh becomes a full first REGISTER.
    if (!hasStored_) return SendRegister(false, false);
    stored_.cseq.number = cseq_;
    if (cseq_ < INT32_MAX) ++cseq_;
    // A refresh is a new transaction, so it takes a new branch (RFC 3261 8.1.1.7); tags, Call-ID,
    // Contact and Expires stay those of the stored REGISTER.
    stored_.via.branch = SipIdGenerator().Branch();
    stored_.userAgent.value = kUserAgentText;
    // A refresh puts even a registered account back into "registering", so the 200 that answers it
    // goes through the registering case of OnAnswer.
    const std::int32_t previous = state_.exchange(e_registering);
    bool encoded = false;
    const int result = Send(stored_, "SendRe-Register()", &encoded);
    if (!encoded) state_ = previous;
    return result;
}

int CRegistration::Send(CSipMessage& message, const char* where, bool* encoded) {
    // A newer REGISTER of the same registration supersedes the ones still being retransmitted.
    retrans_.Cancel(e_req_register, callId_);
    SSendOptions options(where, e_req_register);
    options.encoded = encoded;
    return sender_.Send(message, options);
}

// Without a sink the event is dropped, and a -1 from Deliver is ignored.
void CRegistration::Notify(NotifyKind kind, std::int32_t value) {
    if (sink_ == nullptr) return;
    SNotifyMsg message;
    message.kind = kind;
    message.value = value;
    sink_->Deliver(message);
}

bool CRegistration::OnAnswer(CSipMessage& answer) {
    // Returning false lets the caller hand responses of other Call-IDs or methods elsewhere.
    if (!answer.IsResponse() || !IsRegistrationCallId(CRetransManager::CallIdOf(answer))) return false;
    if (answer.cseq.Decode() != 0 || answer.cseq.method != e_req_register) return false;
    const std::int32_t kind = answer.startLine.kind;
    const std::int32_t status = answer.startLine.status;
    // Provisional answers are consumed without changing the state or stopping retransmission.
    if (kind == e_rsp_try || kind == e_rsp_ring) return true;
    // Every final answer ends the retransmission of this registration's REGISTERs, a 3xx too.
    retrans_.Cancel(e_req_register, callId_);

    if (kind == e_rsp_ok) {
        registeredContact_ = answer.IsPresent(SipBit::kContact) ? answer.contact.text : std::string();
        std::int32_t expires = 0;
        const bool hasExpires = answer.ExpiresValue(&expires);
        switch (state_.load()) {
            case e_registering:
                if (hasExpires) registrationExpiry_ = expires;
                state_ = e_registered;
                Notify(NotifyKind::e_registered, 0);
                break;
            case e_deregistering:
                state_ = e_unregistered;
                ForgetDialog();
                Notify(NotifyKind::e_deregistered, 0);
                break;
            // A 200 while the state is 0 (for example after a no-answer timeout) registers only if
            // it carries a nonzero Expires. Expires 3600 gives state 1 and an expiry of 3600;
            // Expires 0 leaves state 0 with an expiry of 0.
            case e_unregistered:
                if (hasExpires) {
                    registrationExpiry_ = expires;
                    if (expires != 0) {
                        state_ = e_registered;
                        Notify(NotifyKind::e_registered, 0);
                    }
                }
                break;
            default:
                break;
        }
        return true;
    }

    // A final failure.
    const std::int32_t state = state_.load();
    // The challenge and the To tag are taken only outside the registered state. The tag is later
    // echoed on the service's wire.
    if (status == 401 && answer.IsPresent(SipBit::kWWWAuthenticate) && state != e_registered) {
        challenge_ = answer.wwwAuthenticate;
        if (challenge_.Decode() != 0) LogError("OnResErr()", "WWW-Authenticate does not decode");
        if (answer.to.Decode() == 0) toTag_ = answer.to.tag;
    }
    if (status != 401 && answer.IsPresentExt(SipBitExt::kISmartRel)) {
        reason_ = answer.failReason;
        reason_.Decode();
    }
    // cseq_ is the next number to send. After sending CSeq 5, cseq_ is 6: an answer for 5 gives 6
    // < 6, which is false and current, while an answer for 4 gives 5 < 6, which is stale. Widening
    // to 64 bits keeps the +1 from overflowing at INT32_MAX.
    const bool stale = static_cast<std::int64_t>(answer.cseq.number) + 1 < cseq_;
    if (state == e_registering) {
        if (stale) {
            LogError("OnResErr()", "Reg's Seq Invalid!!!");
            return true;
        }
        // The server's minimum is only recorded; whether to retry with it is decided elsewhere.
        if (status == 423) {
            if (answer.minExpires.Decode() == 0 && answer.minExpires.value > 0) {
                minExpiry_ = answer.minExpires.value;
            } else {
                LogError("OnResErr()", "423 without a usable Min-Expires");
            }
            if (answer.to.Decode() == 0) toTag_ = answer.to.tag;
        }
        state_ = e_unregistered;
        Notify(NotifyKind::e_register_failed, status);
    } else if (state == e_deregistering && !stale) {
        state_ = e_registered;
        Notify(NotifyKind::e_deregister_failed, status);
    }
    return true;
}

void CRegistration::OnNoAnswer(const std::string& callId) {
    // A Call-ID from before the last ForgetDialog no longer matches, so its timeout leaves the
    // current state alone.
    if (!IsRegistrationCallId(callId)) {
        LogInfo("OnNoAnswer()", "a REGISTER of an earlier registration was never answered");
        return;
    }
    // Leaving the state "in progress" would refuse every later register command.
    switch (state_.load()) {
        case e_registering:
            state_ = e_unregistered;
            Notify(NotifyKind::e_register_failed, kNoAnswer);
            break;
        case e_deregistering:
            state_ = e_registered;
            Notify(NotifyKind::e_deregister_failed, kNoAnswer);
            break;
        default:
            LogInfo("OnNoAnswer()", "REGISTER never answered; no registration in progress");
            break;
    }
}
