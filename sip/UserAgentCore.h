// CUserAgentCore: the UDP transport, the retransmission list with its timer, and the
// registration, joined into one user agent with one recursive lock held for each command, each
// received datagram and each retransmission action. The transport is a member that hands every
// datagram to HandleDatagram; its configuration and send path are reachable through the agent.
//
// Received datagrams are decoded here; answers to the registration's REGISTERs are handled
// here, and every other message goes to the ISipMessageHandler that the call layer plugs in
// (call lines, dispatch by kind, call operations). Without a handler they are logged and
// dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/Clock.h"
#include "sip/Notification.h"
#include "sip/Registration.h"
#include "sip/RetransManager.h"
#include "sip/SipMessage.h"
#include "sip/UdpTransport.h"

class ISipMessageHandler {
public:
    virtual ~ISipMessageHandler() = default;
    // A decoded message that is not an answer to the registration. Receive thread, agent lock
    // held. The retransmission entries it answers have already been stopped.
    virtual void OnSipMessage(CSipMessage& message, const SDestination& from) = 0;
    // An entry other than a REGISTER reached its retry bound. Timer thread, agent lock held.
    virtual void OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId) = 0;
};

class CUserAgentCore : public IRetransHost, public IRegistrationControl {
public:
    explicit CUserAgentCore(const Clock& clock = SteadyClock());
    ~CUserAgentCore() override;

    void SetAccount(const SRegistrationAccount& account);
    void SetT1(std::int32_t t1Ms) { retrans_.SetT1(t1Ms); }
    void SetNotificationSink(INotificationSink* sink);
    void SetMessageHandler(ISipMessageHandler* handler);
    // Whether StartModule starts the timer thread (default). Tests that drive the schedule in
    // simulated time turn it off and call Timer().Poll().
    void SetTimerThread(bool on) { timerThread_ = on; }

    // The timer first, then the transport.
    bool StartModule();
    void StopModule();

    // The transport's configuration and send path (see UdpTransport.h).
    CUdpTransport& Transport() { return transport_; }
    void SetServer(std::uint32_t address, std::uint16_t port) { transport_.SetServer(address, port); }
    SDestination Server() const { return transport_.Server(); }
    void SetListenPort(std::uint16_t port) { transport_.SetListenPort(port); }
    void SetListen(std::uint16_t port, std::uint32_t address) { transport_.SetListen(port, address); }
    void SetPeer(std::uint32_t address, std::uint16_t port) { transport_.SetPeer(address, port); }
    void ClearPeer() { transport_.ClearPeer(); }
    void SetCalleeNumber(const std::string& number) { transport_.SetCalleeNumber(number); }
    std::string CalleeNumber() const { return transport_.CalleeNumber(); }
    void SetWireScramble(bool on) { transport_.SetWireScramble(on); }
    bool WireScramble() const { return transport_.WireScramble(); }
    bool IsRunning() const { return transport_.IsRunning(); }
    std::uint16_t BoundPort() const { return transport_.BoundPort(); }
    int SendMsg(const char* data, int length, const SDestination* destination = nullptr) {
        return transport_.SendMsg(data, length, destination);
    }
    void LogError(std::string_view where, std::string_view what) const { transport_.LogError(where, what); }
    void LogInfo(std::string_view where, std::string_view what) const { transport_.LogInfo(where, what); }
    void LogMessage(bool outgoing, std::string_view text) const { transport_.LogMessage(outgoing, text); }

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
    void HandleDatagram(const char* data, std::size_t length, const SDestination& from);

    CRegistration& Registration() { return registration_; }
    CRetransManager& Retrans() { return retrans_; }
    CRetransTimer& Timer() { return timer_; }
    std::recursive_mutex& Lock() const { return lock_; }

    int ReSendMsg(const char* data, int length, const CSipMessage& stored) override;
    void OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId,
                            const CSipMessage& stored) override;

protected:
    // A datagram from the transport's receive thread; the call layer wraps it in its own scope.
    virtual void OnReceive(const char* data, std::size_t length, const SDestination& from) {
        HandleDatagram(data, length, from);
    }

private:
    mutable std::recursive_mutex lock_;
    CUdpTransport transport_;
    CRetransManager retrans_;
    CRetransTimer timer_;
    CRegistration registration_;
    ISipMessageHandler* handler_ = nullptr;
    bool timerThread_ = true;
    CSipMessage rx_;
};
