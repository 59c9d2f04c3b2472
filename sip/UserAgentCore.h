// CUserAgentCore: the UDP transport, the retransmission list with its timer, the registration
// and the one send path, joined into one user agent with one recursive lock. The call layer
// (SIP_Control) holds a core as a member and registers as its ISipMessageHandler; a core without a
// handler registers and answers what needs no call line (tests, the fuzzers).
//
// Received datagrams are framed (on the plain wire bytes after Content-Length are dropped, RFC 3261
// 18.3; the service's wire takes the body to the datagram's end), decoded
// and checked here: a request that fails the checks of RequestCheck.h is answered (400, 505, 416,
// 420, 415, 406) or dropped before it touches any transaction, so a malformed ACK never stops a
// retransmitted answer. Answers to the registration's REGISTERs are handled here; every other
// message goes to the handler with its sender and its text.
//
// Threads and locks: the lock is held for each command (window thread), each received datagram
// (receive thread) and each retransmission report (timer thread) through a Scope. Notifications
// raised under it are collected and handed to the sink once the outermost scope of the thread
// lets the lock go, in the order they were raised, by one thread at a time and with no lock
// held: the sink never runs under the agent's lock, no thread waits for another's delivery, and
// the sink may call back into the agent. Lock order: this lock before the media lock (the call
// layer asks the stream set for offers and answers while it holds this one; the media side never
// calls into the agent); the retransmission list's own lock and the transport's socket lock are
// taken last and never held while calling out.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/Clock.h"
#include "sip/Notification.h"
#include "sip/Registration.h"
#include "sip/RetransManager.h"
#include "sip/RetransTimer.h"
#include "sip/SipMessage.h"
#include "sip/SipSender.h"
#include "sip/UdpTransport.h"

// One received message as the handler gets it.
struct SInbound {
    CSipMessage& message;
    SDestination from;      // its sender: answers to a request go back there (RFC 3261 18.2.2)
    std::string_view text;  // the datagram's text (framed), for checks of its grammar
};

class ISipMessageHandler {
public:
    virtual ~ISipMessageHandler() = default;
    // A decoded message that is not an answer to the registration; a request has passed the
    // checks. Receive thread, agent lock held. The retransmission entries it answers have
    // already been stopped.
    virtual void OnSipMessage(const SInbound& in) = 0;
    // A stored request or answer other than a REGISTER reached its retry bound or deadline, or a
    // line timer came due. Timer thread, agent lock held.
    virtual void OnRetransExhausted(const RetransEntry& entry) = 0;
};

class CUserAgentCore : public IRetransHost, public IRegistrationControl, public ISipSender {
public:
    // Holds the agent's lock; the outermost scope of a thread delivers what was raised meanwhile.
    class Scope {
    public:
        explicit Scope(CUserAgentCore& core);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CUserAgentCore& core_;
    };

    explicit CUserAgentCore(const Clock& clock = SteadyClock());
    ~CUserAgentCore() override;

    void SetAccount(const SRegistrationAccount& account);
    const SRegistrationAccount& Account() const { return registration_.Account(); }
    void SetT1(std::int32_t t1Ms) { retrans_.SetT1(t1Ms); }
    // Where notifications go (registration and calls alike); none drops them.
    void SetNotificationSink(INotificationSink* sink) { sink_ = sink; }
    void SetMessageHandler(ISipMessageHandler* handler);
    // Whether StartModule starts the timer thread (default). Tests that drive the schedule in
    // simulated time turn it off and call Timer().Poll().
    void SetTimerThread(bool on) { timerThread_ = on; }

    // The timer first, then the transport; StopModule stops the timer before it closes the socket.
    bool StartModule();
    void StopModule();

    // The transport's configuration (see UdpTransport.h).
    CUdpTransport& Transport() { return transport_; }
    void SetServer(std::uint32_t address, std::uint16_t port) { transport_.SetServer(address, port); }
    SDestination Server() const { return transport_.Server(); }
    void SetListen(std::uint16_t port, std::uint32_t address) { transport_.SetListen(port, address); }
    void SetWireScramble(bool on) { transport_.SetWireScramble(on); }
    bool WireScramble() const { return transport_.WireScramble(); }
    bool IsRunning() const { return transport_.IsRunning(); }
    std::uint16_t BoundPort() const { return transport_.BoundPort(); }

    // ISipSender: encode, log a failure, store for retransmission, send. Agent lock held.
    int Send(CSipMessage& message, const SSendOptions& options) override;
    bool ServiceDialect() const override { return transport_.WireScramble(); }
    // Answers a received request from its own lines (Via, From, To with a tag added, Call-ID,
    // CSeq), without a call line and without storing the answer. Agent lock held.
    int AnswerRequest(std::int32_t status, const CSipMessage& request, const SDestination& to,
                      const std::string& reason = {}, std::string_view extraLines = {});

    // Raises a notification for `line` (0: none) with the far party's number. Agent lock held.
    void Raise(NotifyKind kind, std::int32_t line, std::int32_t value, const std::string& peer = {});

    int Register() override;
    int Deregister() override;
    void ResetRegisterInProgress() override;
    void SetUseCredentials(bool on) override;
    std::int32_t RegistrationExpiry() const override;
    void SetRegistrationExpiry(std::int32_t seconds) override;
    std::int32_t MinExpiry() const override;
    bool IsRegistered() const override;
    int SendKeepAlive() override;
    void SetRegistered(bool registered);

    // Handles one datagram as the receive thread does (unscrambled text): tests and fuzzing.
    // Notifications are delivered before it returns.
    void HandleDatagram(const char* data, std::size_t length, const SDestination& from);

    CRegistration& Registration() { return registration_; }
    CRetransManager& Retrans() { return retrans_; }
    CRetransTimer& Timer() { return timer_; }

    int ReSendMsg(const char* data, int length, const RetransEntry& entry) override;
    void OnRetransExhausted(const RetransEntry& entry) override;

private:
    class PendingSink : public INotificationSink {
    public:
        explicit PendingSink(CUserAgentCore& core) : core_(core) {}
        int Deliver(const SNotifyMsg& message) override;

    private:
        CUserAgentCore& core_;
    };

    void DeliverOutbox();
    // A request that fails the checks: answered (or dropped) here. False when it failed.
    bool Admit(const CSipMessage& request, std::string_view text, const SDestination& from);

    // Guards everything below but the outbox; recursive for a command that calls another.
    mutable std::recursive_mutex lock_;
    int depth_ = 0;  // scopes the owning thread holds (only touched under lock_)

    CUdpTransport transport_;
    CRetransManager retrans_;
    CRetransTimer timer_;
    PendingSink pendingSink_{*this};
    CRegistration registration_;
    ISipMessageHandler* handler_ = nullptr;
    bool timerThread_ = true;
    CSipMessage rx_;
    CSipMessage answer_;  // AnswerRequest builds here
    std::vector<char> sendBuffer_ = std::vector<char>(CSipMessage::kMessageBufferSize + 1);

    std::atomic<INotificationSink*> sink_{nullptr};
    std::vector<SNotifyMsg> pending_;  // raised under the agent's lock
    std::mutex outboxLock_;            // guards outbox_ and delivering_
    std::deque<SNotifyMsg> outbox_;    // waiting to be handed over, in order
    bool delivering_ = false;          // a thread is handing the outbox over
};
