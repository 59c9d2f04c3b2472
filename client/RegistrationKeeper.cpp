/*
 * CRegistrationKeeper turns the user agent's registration notifications into further register
 * commands and two DueTimers on the injected Clock. Start sends the first REGISTER. A successful
 * registration arms the refresh and keep-alive timers, and the owner must then call Poll when
 * NextDueMs comes due. Failures reach the optional observer, and the retry counters for
 * authentication and deregistration are reset on success.
 */
#include "client/RegistrationKeeper.h"

#include <algorithm>

#include "app/Log.h"

CRegistrationKeeper::CRegistrationKeeper(IRegistrationControl& agent, const Clock& clock,
                                         IRegistrationObserver* observer)
    : agent_(agent), clock_(clock), observer_(observer) {}

std::int64_t CRegistrationKeeper::RefreshDelayMs(std::int32_t expirySeconds) {
    // For example, 3600 s gives 3595000 ms; 5 s is raised to 10 s and gives 5000 ms; 9000 s is cut
    // to 7200 s and gives 7195000 ms. The 5 s margin re-registers before the expiry.
    return static_cast<std::int64_t>(std::clamp<std::int32_t>(expirySeconds, 10, 7200)) * 1000 - 5000;
}

void CRegistrationKeeper::Failed(std::int32_t status) {
    if (observer_ != nullptr) observer_->OnRegisterFailed(status);
}

int CRegistrationKeeper::Start() {
    authRetries_ = 0;
    agent_.ResetRegisterInProgress();
    return agent_.Register();
}

int CRegistrationKeeper::Stop() {
    refresh_.Stop();
    keepAlive_.Stop();
    // Deregistration goes out only when the agent reports itself registered; otherwise Stop
    // returns 0.
    return agent_.IsRegistered() ? agent_.Deregister() : 0;
}

bool CRegistrationKeeper::OnNotification(const SNotifyMsg& message) {
    switch (message.kind) {
        case NotifyKind::e_registered:
            authRetries_ = 0;
            deregisterRetries_ = 0;
            if (observer_ != nullptr) observer_->OnRegistered();
            // The refresh delay is taken from the expiry in force now, which a 423 may have
            // raised.
            refresh_.Start(clock_.NowMs(), RefreshDelayMs(agent_.RegistrationExpiry()));
            keepAlive_.Start(clock_.NowMs(), kKeepAliveMs);
            return true;

        case NotifyKind::e_register_failed:
            refresh_.Stop();
            switch (message.value) {
                case 423: {
                    const std::int32_t minimum = agent_.MinExpiry();
                    // If the server's minimum is no larger than the expiry just refused, a retry
                    // with it would be refused again, so the failure is reported instead.
                    if (minimum <= agent_.RegistrationExpiry()) {
                        LogError("OnNotification()", "423 without a larger Min-Expires; not retried");
                        Failed(423);
                        return true;
                    }
                    agent_.SetRegistrationExpiry(minimum);
                    if (agent_.Register() < 0) Failed(423);
                    return false;
                }
                case 401:
                    // The counter counts the credential REGISTERs sent. With the limit at 4, the
                    // fifth 401 in a row is reported and the counter starts again from zero.
                    if (authRetries_ >= kMaxAuthRetries) {
                        authRetries_ = 0;
                        Failed(401);
                        return false;
                    }
                    agent_.SetUseCredentials(true);
                    {
                        // Credentials are switched on for this one REGISTER only, then off again,
                        // so that refreshes go out without them until the next challenge.
                        const int sent = agent_.Register();
                        agent_.SetUseCredentials(false);
                        ++authRetries_;
                        if (sent < 0) {
                            authRetries_ = 0;
                            Failed(401);
                        }
                    }
                    return false;
                // The refresh timer has already been stopped above, and no REGISTER is sent here.
                // Only the observer reacts to a REGISTER that got no answer.
                case kNoAnswer:
                    if (observer_ != nullptr) observer_->OnRegisterNoAnswer();
                    return false;
                default:
                    Failed(message.value);
                    return true;
            }

        case NotifyKind::e_deregistered:
            refresh_.Stop();
            deregisterRetries_ = 0;
            return true;

        case NotifyKind::e_deregister_failed:
            refresh_.Stop();
            // Only a 401 is retried here, up to the same limit as for registration; any other
            // failure to deregister is dropped.
            if (message.value == 401) {
                if (deregisterRetries_ >= kMaxAuthRetries) {
                    LogError("OnNotification()", "deregistration still challenged; given up");
                    deregisterRetries_ = 0;
                    return true;
                }
                ++deregisterRetries_;
                agent_.SetUseCredentials(true);
                agent_.Deregister();
                agent_.SetUseCredentials(false);
            }
            return true;

        default:
            return true;  // call notifications belong to the dial panel
    }
}

int CRegistrationKeeper::Poll() {
    const std::int64_t now = clock_.NowMs();
    int fired = 0;
    if (refresh_.Expired(now)) {
        // Re-arming before the REGISTER goes out keeps refreshing periodic even when no
        // notification comes back.
        refresh_.Restart(now);  // periodic until a notification re-arms or stops it
        ++fired;
        agent_.ResetRegisterInProgress();
        if (agent_.Register() < 0) LogError("Poll()", "refresh REGISTER not sent");
    }
    if (keepAlive_.Expired(now)) {
        keepAlive_.Restart(now);
        ++fired;
        // An unset callback counts as a failed STUN test, so the tick still counts as fired but
        // nothing is sent.
        if (stunSucceeded_ && stunSucceeded_()) agent_.SendKeepAlive();
    }
    return fired;
}

std::optional<std::int64_t> CRegistrationKeeper::NextDueMs() const {
    return EarliestDue({&refresh_, &keepAlive_});
}
