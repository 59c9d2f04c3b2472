// The registration keeper: the policy that keeps the account registered, shared by the main
// window and the headless agent. It reacts to the user agent's registration notifications
// (kinds 1, 2, 4 and 5) and runs two timers on a Clock:
// - the refresh timer ("103"): clamp(expiry, 10, 7200) * 1000 - 5000 ms after each successful
//   registration; it resets an in-progress registration and registers again;
// - the keep-alive timer ("108"): every 50 s, when the STUN test succeeded, four bytes to the
//   server to keep the NAT binding open.
// A 401 is answered with credentials up to four times in a row before the failure is reported;
// a 423 is followed at once by a REGISTER with the server's minimum expiry.
//
// No threads: the owner hands it every notification on its own thread (the window thread, the
// agent's event loop) and calls Poll() when NextDueMs() has come (a QTimer, a poll timeout, or a
// test moving a ManualClock).
//
// Nothing loops on a server that keeps refusing: a 423 that does not raise the expiry (no
// Min-Expires, or one not above the value just refused) is reported as a failure; a
// deregistration challenged again and again is retried with credentials at most four times; a
// register command that cannot be sent while retrying is reported, so the login never waits on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/Clock.h"
#include "client/DueTimer.h"
#include "sip/Notification.h"
#include "sip/Registration.h"

// The login window's part in registration.
class IRegistrationObserver {
public:
    virtual ~IRegistrationObserver() = default;
    virtual void OnRegistered() = 0;
    // A final failure (status), authentication failures after the retries included.
    virtual void OnRegisterFailed(std::int32_t status) = 0;
    // The server never answered the REGISTER.
    virtual void OnRegisterNoAnswer() = 0;
};

class CRegistrationKeeper {
public:
    static constexpr std::int32_t kMaxAuthRetries = 4;
    static constexpr std::int64_t kKeepAliveMs = 50000;

    CRegistrationKeeper(IRegistrationControl& agent, const Clock& clock = SteadyClock(),
                        IRegistrationObserver* observer = nullptr);

    void SetObserver(IRegistrationObserver* observer) { observer_ = observer; }
    // Whether the STUN test succeeded (read at every keep-alive tick; the settings' flag).
    void SetStunSucceeded(std::function<bool()> stunSucceeded) { stunSucceeded_ = std::move(stunSucceeded); }

    // The first register command of a login: reset, then register.
    int Start();
    // Deregisters (when registered) and stops the refresh.
    int Stop();

    // Acts on one notification. False when the dispatch of further records should wait for the
    // next delivery (the window's rule after it sent a new register command); the headless
    // owner may go on.
    bool OnNotification(const SNotifyMsg& message);

    // Fires the timers that are due; the number fired.
    int Poll();
    // The clock time of the next due timer, if any is armed.
    std::optional<std::int64_t> NextDueMs() const;

    // clamp(expiry, 10, 7200) * 1000 - 5000.
    static std::int64_t RefreshDelayMs(std::int32_t expirySeconds);

    bool RefreshArmed() const { return refresh_.Armed(); }
    std::int64_t RefreshDueMs() const { return refresh_.Due(); }
    bool KeepAliveArmed() const { return keepAlive_.Armed(); }
    std::int32_t AuthRetries() const { return authRetries_; }

private:
    void Failed(std::int32_t status);

    IRegistrationControl& agent_;
    const Clock& clock_;
    IRegistrationObserver* observer_;
    std::function<bool()> stunSucceeded_;
    DueTimer refresh_;
    DueTimer keepAlive_;
    std::int32_t authRetries_ = 0;
    std::int32_t deregisterRetries_ = 0;
};
