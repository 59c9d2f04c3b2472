#include "sip/UserAgentCore.h"

#include <string>

#include "app/Log.h"
#include "media/OwnAddress.h"
#include "sip/SipText.h"

namespace {

// CR LF keep-alives (RFC 5626) carry no message.
bool OnlyLineEnds(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] != '\r' && data[i] != '\n') return false;
    }
    return true;
}

bool StopsRetransmission(std::int32_t kind) {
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

}  // namespace

CUserAgentCore::CUserAgentCore(const Clock& clock)
    : timer_(retrans_, *this, clock), registration_(transport_, retrans_) {
    transport_.SetReceiver([this](const char* data, std::size_t length, const SDestination& from) {
        OnReceive(data, length, from);
    });
}

CUserAgentCore::~CUserAgentCore() {
    StopModule();
}

void CUserAgentCore::SetAccount(const SRegistrationAccount& account) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    registration_.SetAccount(account);
}

void CUserAgentCore::SetNotificationSink(INotificationSink* sink) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    registration_.SetNotificationSink(sink);
}

void CUserAgentCore::SetMessageHandler(ISipMessageHandler* handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handler_ = handler;
}

bool CUserAgentCore::StartModule() {
    if (timerThread_ && !timer_.Start()) return false;
    timer_.ResetSchedule();
    if (!transport_.StartModule()) {
        timer_.Stop();
        return false;
    }
    return true;
}

void CUserAgentCore::StopModule() {
    transport_.StopModule();
    timer_.Stop(CUdpTransport::kStopBoundMs);
}

int CUserAgentCore::Register() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registration_.Register();
}

int CUserAgentCore::Deregister() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registration_.Deregister();
}

void CUserAgentCore::ResetRegisterInProgress() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    registration_.ResetRegisterInProgress();
}

void CUserAgentCore::SetUseCredentials(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    registration_.SetUseCredentials(on);
}

std::int32_t CUserAgentCore::RegistrationExpiry() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registration_.RegistrationExpiry();
}

void CUserAgentCore::SetRegistrationExpiry(std::int32_t seconds) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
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
    std::lock_guard<std::recursive_mutex> guard(lock_);
    registration_.SetRegistered(registered);
}

int CUserAgentCore::SendKeepAlive() {
    static constexpr char kKeepAlive[] = "\r\n\r\n";
    return SendMsg(kKeepAlive, 4);
}

int CUserAgentCore::ReSendMsg(const char* data, int length, const CSipMessage&) {
    if (length <= 0) {
        LogError("ReSendMsg()", "Encode error");
        return -1;
    }
    return SendMsg(data, length);
}

void CUserAgentCore::OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId,
                                        const CSipMessage&) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (kind == e_req_register) {
        registration_.OnNoAnswer(callId);
    } else if (handler_ != nullptr) {
        handler_->OnRetransExhausted(kind, lineId, callId);
    }
}

void CUserAgentCore::HandleDatagram(const char* data, std::size_t length, const SDestination& from) {
    if (OnlyLineEnds(data, length)) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    rx_.Clear();
    if (rx_.Decode(std::string_view(data, length)) != 0) {
        LogError("OnReceive()", "sip decode return invalid");
        return;
    }
    const std::int32_t kind = rx_.startLine.kind;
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
    if (rx_.IsResponse() && registration_.OnAnswer(rx_)) return;
    if (handler_ != nullptr) {
        handler_->OnSipMessage(rx_, from);
        return;
    }
    LogInfo("OnReceive()", "Receive unknown message: " + siptext::ForLog(rx_.startLine.text));
}
