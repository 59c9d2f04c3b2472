// CUserAgentCore: the transport, the retransmission list with its timer, and the registration,
// joined into one user agent with one recursive lock held for each command, each received
// datagram and each retransmission action.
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
#include "sip/CallControl.h"
#include "sip/Notification.h"
#include "sip/Registration.h"
#include "sip/RetransManager.h"
#include "sip/SipMessage.h"

class ISipMessageHandler {
public:
    virtual ~ISipMessageHandler() = default;
    // A decoded message that is not an answer to the registration. Receive thread, agent lock
    // held. The retransmission entries it answers have already been stopped.
    virtual void OnSipMessage(CSipMessage& message, const SDestination& from) = 0;
    // An entry other than a REGISTER reached its retry bound. Timer thread, agent lock held.
    virtual void OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId) = 0;
};

class CUserAgentCore : public CCallControl, public IRetransHost, public IRegistrationControl {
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
    bool StartModule() override;
    void StopModule() override;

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
    void OnReceive(const char* data, std::size_t length, const SDestination& from) override;

private:
    mutable std::recursive_mutex lock_;
    CRetransManager retrans_;
    CRetransTimer timer_;
    CRegistration registration_;
    ISipMessageHandler* handler_ = nullptr;
    bool timerThread_ = true;
    CSipMessage rx_;
};
