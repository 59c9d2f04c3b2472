/*
 * Connects the UDP transport, the retransmission store, its timer and registration under one
 * recursive lock `lock_`. Each entry point that changes state holds a Scope. Notifications raised
 * inside a Scope collect in pending_ and move to outbox_ when the outermost Scope ends, after
 * which one thread delivers them to the sink with lock_ released. A received datagram goes from
 * HandleDatagram through framing, decoding and Admit to the retransmission store, registration,
 * and then the message handler or a default answer. Send encodes into sendBuffer_, adds any extra
 * header lines, stores the bytes for resending and hands them to the transport.
 */
#include "sip/UserAgentCore.h"

#include <cstring>
#include <string>

#include "app/Log.h"
#include "net/Dotted.h"
#include "sip/ReasonPhrase.h"
#include "sip/RequestCheck.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

namespace {

// CR LF keep-alives (RFC 5626) carry no message.
bool OnlyLineEnds(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // A zero-length input also returns true.
        if (data[i] != '\r' && data[i] != '\n') return false;
    }
    return true;
}

bool StopsRetransmission(std::int32_t kind) {
    // Only these kinds are passed to retrans_.OnAnswer. Other kinds, such as an OPTIONS request,
    // leave stored entries as they are.
    switch (kind) {
        case e_rsp_try:
        case e_rsp_ring:
        case e_rsp_ok:
        case e_rsp_fail:
        case e_rsp_redirect:
        case e_req_invite:
        case e_req_bye:
        case e_req_register:
        case e_req_ack:
            return true;
        default:
            return false;
    }
}

// `extra` header lines put in before the empty line that ends the header block.
std::string WithExtraLines(std::string_view encoded, std::string_view extra) {
    // For "A\r\nB\r\n\r\nbody", end is 4, so the output is "A\r\nB\r\n", then the extra lines,
    // then "\r\nbody". The extra lines must end with their own CR LF.
    const std::size_t end = encoded.find("\r\n\r\n");
    if (extra.empty() || end == std::string_view::npos) return std::string(encoded);
    std::string out;
    out.reserve(encoded.size() + extra.size());
    out.append(encoded.substr(0, end + 2)).append(extra).append(encoded.substr(end + 2));
    return out;
}

}  // namespace

// ---- lock scope and notifications --------------------------------------------------------------

CUserAgentCore::Scope::Scope(CUserAgentCore& core) : core_(core) {
    core_.lock_.lock();
    // depth_ counts nested Scopes on the recursive lock, so only the outermost one flushes.
    ++core_.depth_;
}

CUserAgentCore::Scope::~Scope() {
    // An inner Scope releases only its own level of the recursive lock and leaves pending_ to the
    // outermost Scope.
    if (--core_.depth_ > 0) {
        core_.lock_.unlock();
        return;
    }
    bool deliver = false;
    {
        std::lock_guard<std::mutex> guard(core_.outboxLock_);
        // pending_ moves into outbox_ while lock_ is still held, so records from successive Scopes
        // keep their order. delivering_ lets only one thread deliver at a time.
        for (SNotifyMsg& n : core_.pending_) core_.outbox_.push_back(std::move(n));
        core_.pending_.clear();
        if (!core_.delivering_ && !core_.outbox_.empty()) core_.delivering_ = deliver = true;
    }
    core_.lock_.unlock();
    // The sink is called after lock_ is released.
    if (deliver) core_.DeliverOutbox();
}

void CUserAgentCore::DeliverOutbox() {
    while (true) {
        std::deque<SNotifyMsg> batch;
        {
            std::lock_guard<std::mutex> guard(outboxLock_);
            if (outbox_.empty()) {
                // delivering_ is cleared in the same critical section that finds the outbox empty,
                // so a record added later starts a new delivery.
                delivering_ = false;
                return;
            }
            // The batch is swapped out so the sink runs without outboxLock_ held. Records queued
            // meanwhile are picked up on the next pass.
            batch.swap(outbox_);
        }
        // Without a sink (no window yet) the records are dropped.
        INotificationSink* sink = sink_.load();
        for (const SNotifyMsg& n : batch) {
            if (sink != nullptr) sink->Deliver(n);
        }
    }
}

int CUserAgentCore::PendingSink::Deliver(const SNotifyMsg& message) {
    // Like Raise, this only queues into pending_, which is guarded by lock_. The record waits
    // there until the outermost Scope ends.
    core_.pending_.push_back(message);
    return 0;
}

void CUserAgentCore::Raise(NotifyKind kind, std::int32_t line, std::int32_t value, const std::string& peer) {
    SNotifyMsg n;
    n.kind = kind;
    n.value = value;
    n.lineId = line;
    n.text = SNotifyMsg::PeerText(peer);
    pending_.push_back(std::move(n));
}

// ---- set-up ------------------------------------------------------------------------------------

CUserAgentCore::CUserAgentCore(const Clock& clock)
    : timer_(retrans_, *this, clock), registration_(*this, retrans_) {
    // Registration notifications go through pendingSink_ and are delivered after the lock is
    // released, like those from Raise.
    registration_.SetNotificationSink(&pendingSink_);
    // The callback runs on the transport's receive thread and captures this, so the transport must
    // be stopped before the core is destroyed.
    transport_.SetReceiver([this](const char* data, std::size_t length, const SDestination& from) {
        HandleDatagram(data, length, from);
    });
}

CUserAgentCore::~CUserAgentCore() {
    // The timer and the receive thread are stopped here, so neither calls back into members that
    // are being destroyed.
    StopModule();
}

void CUserAgentCore::SetAccount(const SRegistrationAccount& account) {
    Scope scope(*this);
    registration_.SetAccount(account);
}

void CUserAgentCore::SetMessageHandler(ISipMessageHandler* handler) {
    Scope scope(*this);
    handler_ = handler;
}

bool CUserAgentCore::StartModule() {
    // The timer is started only when timerThread_ is set. If the transport fails, the timer is
    // stopped so that no resend runs without a socket.
    if (timerThread_ && !timer_.Start()) return false;
    timer_.ResetSchedule();
    if (!transport_.StartModule()) {
        timer_.Stop();
        return false;
    }
    return true;
}

void CUserAgentCore::StopModule() {
    // No resend may start once the socket is going.
    timer_.Stop(CUdpTransport::kStopBoundMs);
    transport_.StopModule();
}

// ---- registration ------------------------------------------------------------------------------

int CUserAgentCore::Register() {
    Scope scope(*this);
    return registration_.Register();
}

int CUserAgentCore::Deregister() {
    Scope scope(*this);
    return registration_.Deregister();
}

void CUserAgentCore::ResetRegisterInProgress() {
    Scope scope(*this);
    registration_.ResetRegisterInProgress();
}

void CUserAgentCore::SetUseCredentials(bool on) {
    Scope scope(*this);
    registration_.SetUseCredentials(on);
}

std::int32_t CUserAgentCore::RegistrationExpiry() const {
    // A read takes lock_ directly. A Scope needs a non-const core and would have no notifications
    // to flush here.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registration_.RegistrationExpiry();
}

void CUserAgentCore::SetRegistrationExpiry(std::int32_t seconds) {
    Scope scope(*this);
    registration_.SetRegistrationExpiry(seconds);
}

std::int32_t CUserAgentCore::MinExpiry() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registration_.MinExpiry();
}

bool CUserAgentCore::IsRegistered() const {
    return registration_.IsRegistered();
}

void CUserAgentCore::SetRegistered(bool registered) {
    Scope scope(*this);
    registration_.SetRegistered(registered);
}

int CUserAgentCore::SendKeepAlive() {
    static constexpr char kKeepAlive[] = "\r\n\r\n";
    // The keep-alive skips encoding and the retransmission store. Its 4 bytes are under the
    // transport's 8-byte logging threshold.
    return transport_.SendMsg(kKeepAlive, 4);
}

// ---- the send path -----------------------------------------------------------------------------

int CUserAgentCore::Send(CSipMessage& m, const SSendOptions& o) {
    if (m.IsResponse() && m.startLine.reason.empty() && !ServiceDialect()) {
        // Standard peers read the phrases of RFC 3261 21; the service's own are kept on its wire.
        m.startLine.reason = StandardReasonPhrase(m.startLine.status);
    }
    // A result of 0 or less is an encoding failure, and o.encoded reports it to callers who asked.
    const int encoded = m.Encode(sendBuffer_.data(), sendBuffer_.size());
    if (o.encoded != nullptr) *o.encoded = encoded > 0;
    if (encoded <= 0) {
        LogError(o.where, "Encode error");
        return -1;
    }
    // data points into sendBuffer_ or withExtra, and both stay alive until SendMsg returns.
    std::string_view data(sendBuffer_.data(), static_cast<std::size_t>(encoded));
    std::string withExtra;
    if (!o.extraLines.empty()) {
        withExtra = WithExtraLines(data, o.extraLines);
        data = withExtra;
    }
    const int length = static_cast<int>(data.size());
    // A storeKind of 0 means the message is not stored for resending. The stored bytes include the
    // extra lines, so a resend is identical to the first send.
    if (o.storeKind != 0)
        retrans_.Add(m, o.storeKind, data.data(), length, o.lineId, o.to, o.finalDeadlineMs);
    return transport_.SendMsg(data.data(), length, o.to);
}

int CUserAgentCore::AnswerRequest(std::int32_t status, const CSipMessage& received, const SDestination& to,
                                  const std::string& reason, std::string_view extraLines) {
    // answer_ is a member that is reused for each answer. keepText makes the copied headers be
    // written from their received text.
    CSipMessage& m = answer_;
    m.Clear();
    m.startLine.status = status;
    m.startLine.kind = StatusKind(status);
    m.startLine.reason = reason;
    m.callId = received.callId;
    // The Call-ID is written as text only when the request had Call-ID text.
    m.callId.keepText = !m.callId.text.empty();
    m.from = received.from;
    m.from.keepText = true;
    m.to = received.to;
    m.to.keepText = true;
    SipIdGenerator().AddToTag(m.to.text, status);
    m.cseq = received.cseq;
    m.cseq.keepText = true;
    m.via = received.via;
    m.via.keepText = true;
    // A 405 answer lists the served methods in Allow.
    if (status == 405) {
        m.allow.value = kServedMethods;
        m.SetPresent(SipBit::kAllow);
    }
    SSendOptions options("SendResponseByMsg()", 0, 0, &to);
    options.extraLines = extraLines;
    return Send(m, options);
}

bool CUserAgentCore::Admit(const CSipMessage& m, std::string_view text, const SDestination& from) {
    SRequestProblem problem = CheckRequest(m, text);
    // The servability check runs only after the basic check passes, and the first problem found is
    // the one answered.
    if (problem.ok) problem = CheckServable(m, text);
    if (problem.ok) return true;
    LogInfo("OnReceive()", "request refused: " + std::to_string(problem.status) + " " + problem.reason);
    // An ACK is never answered (RFC 3261 17.2.1), nor a CANCEL refused for what it carries.
    if (m.startLine.kind == e_req_ack) return false;
    if (problem.answerable) {
        AnswerRequest(problem.status, m, from, problem.reason, problem.extraLines);
    } else {
        // Without the lines an answer copies, the answer is made from the text (a Via suffices).
        const std::string bare = BareAnswer(text, problem.status, problem.reason);
        // An empty result means no answer could be built from the text, so nothing is sent.
        if (!bare.empty()) transport_.SendMsg(bare.data(), static_cast<int>(bare.size()), &from);
    }
    return false;
}

// ---- receiving ---------------------------------------------------------------------------------

void CUserAgentCore::HandleDatagram(const char* data, std::size_t length, const SDestination& from) {
    // Keep-alives are dropped before the lock is taken.
    if (OnlyLineEnds(data, length)) return;
    Scope scope(*this);
    // Over UDP what follows the body that Content-Length announces is not the message's
    // (RFC 3261 18.3): a second message run on after it (RFC 4475 3.1.1.8) is dropped. The
    // service's own wire has always taken the body to the end of the datagram, whatever its
    // Content-Length says, and keeps that.
    const std::string_view whole(data, length);
    const std::string_view text = ServiceDialect() ? whole : whole.substr(0, FramedLength(whole));
    rx_.Clear();
    // rx_ is reused for each datagram, and a decode failure is answered with 400 sent straight to
    // the sender.
    if (rx_.Decode(text) != 0) {
        LogError("OnReceive()", "sip decode return invalid");
        const std::string bare = BareAnswer(text, 400, "Bad Request");
        if (!bare.empty()) transport_.SendMsg(bare.data(), static_cast<int>(bare.size()), &from);
        return;
    }
    const std::int32_t kind = rx_.startLine.kind;
    // A request must pass Admit before retransmission, registration or the handler sees it.
    if (!rx_.IsResponse() && !Admit(rx_, text, from)) return;  // before any transaction is touched
    if (rx_.IsResponse() && registration_.IsRegistrationCallId(CRetransManager::CallIdOf(rx_))) {
        // Only the server answers our REGISTERs; anything else could stop the retransmission or
        // plant a challenge. The port is not compared: a server with several sockets may answer
        // from another one.
        const SDestination server = Server();
        if (from.address != server.address) {
            LogError("OnReceive()", "REGISTER answer from an unexpected address dropped: " +
                                        DottedText(from.address) + ":" + std::to_string(from.port));
            return;
        }
    }
    if (StopsRetransmission(kind)) retrans_.OnAnswer(rx_, kind);
    // When registration takes the answer, the handler never sees it.
    if (rx_.IsResponse() && registration_.OnAnswer(rx_)) return;
    if (handler_ != nullptr) {
        // text points into the transport's receive buffer and is valid only during this call.
        handler_->OnSipMessage({rx_, from, text});
        return;
    }
    if (!rx_.IsResponse() && kind != e_req_ack) {
        // With no handler set, OPTIONS gets 200 and other requests get 405 with Allow. An ACK gets
        // no answer, and an unhandled response is only logged.
        AnswerRequest(kind == e_req_options ? 200 : 405, rx_, from);
        return;
    }
    LogInfo("OnReceive()", "Receive unknown message: " + siptext::ForLog(rx_.startLine.text));
}

int CUserAgentCore::ReSendMsg(const char* data, int length, const RetransEntry& entry) {
    if (length <= 0) {
        LogError("ReSendMsg()", "Encode error");
        return -1;
    }
    // An entry with address 0 is resent to the server.
    return transport_.SendMsg(data, length, entry.to.address != 0 ? &entry.to : nullptr);
}

void CUserAgentCore::OnRetransExhausted(const RetransEntry& entry) {
    // The Scope makes any notifications raised by registration or the handler be delivered once
    // the lock is released.
    Scope scope(*this);
    if (entry.kind == e_req_register) {
        registration_.OnNoAnswer(entry.callId);
    } else if (handler_ != nullptr) {
        handler_->OnRetransExhausted(entry);
    }
}
