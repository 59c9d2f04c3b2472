// The retry policy after a registration is lost: the phone keeps trying on its own, with a capped
// backoff, instead of staying unreachable until someone logs in again.
//
// A registration counts as lost when a REGISTER (the first one, a refresh, or a retry) went
// unanswered (kNoAnswer), timed out at the server (408) or met a server failure (5xx). Any other
// final answer (403, 404, an authentication failure after the keeper's retries, ...) says the
// account itself is refused: retrying would not help, so the policy stops.
//
// The waits before the attempts are 2, 4, 8, 16 s, then every 30 s, each shortened by up to a
// fifth at random so that a server's many subscribers, who all lost it at the same moment, do not
// come back in lock-step when it returns (the reasoning of RFC 5626 4.5). A Retry-After in the
// answer (RFC 3261 20.33, 21.5.4: 503 and other failures) is honoured for the server that gave
// it: that server is not asked again before then (at most kMaxRetryAfterMs later, so that a server
// cannot silence the phone for hours); meanwhile the other server may be. The attempts alternate
// between the server in use and the other one the portal named, starting with the one in use.
// Each attempt starts from a fresh NAT probe where STUN is on (the mapping may have gone with the
// outage); that is the owner's part. A successful registration ends the retries and starts the
// backoff over.
//
// No threads and no timers of its own: the owner hands it each outcome on its own thread and calls
// Poll() when NextDueMs() has come (a QTimer, a poll timeout, or a test moving a ManualClock),
// exactly as for the registration keeper. Every attempt Poll() hands out must end with OnLost() or
// OnRegistered(): a probe or a send that fails counts as OnLost(kNoAnswer).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Clock.h"

class CRegistrationRetry {
public:
    static constexpr std::int64_t kFirstDelayMs = 2000;
    static constexpr std::int64_t kMaxDelayMs = 30000;
    static constexpr std::int64_t kMaxRetryAfterMs = 300000;
    // The largest fraction taken off a wait at random.
    static constexpr double kJitter = 0.2;

    // A number uniformly in [0, 1); tests give a fixed one.
    using Random = std::function<double()>;

    // What to report when an attempt is scheduled ("registration_retry").
    struct SPlan {
        std::int64_t delayMs = 0;
        std::string server;
        int attempt = 0;  // 1 for the first attempt after the loss
    };
    // The attempt to make now: probe, then REGISTER with `server`.
    struct SAttempt {
        std::string server;
        int attempt = 0;
    };

    // Without `random`, a generator seeded from the system's entropy.
    explicit CRegistrationRetry(const Clock& clock = SteadyClock(), Random random = {});

    // The servers of the login ("host:port"): `current` the one registered with, `other` the one
    // the portal named beside it (empty, or the same: only `current` is tried).
    void SetServers(const std::string& current, const std::string& other);
    // The server registered with, or of the latest attempt (scheduled or made).
    const std::string& CurrentServer() const;

    // Whether a failed REGISTER with this status is retried.
    static bool Retryable(std::int32_t status);
    // The waits before attempt `attempt` (from 1) without jitter: 2, 4, 8, 16, 30, 30, ... s.
    static std::int64_t BackoffMs(int attempt);

    // The registration, or the attempt in progress, failed with `status`; `retryAfterSeconds` is
    // the answer's Retry-After. Schedules the next attempt and returns it; nullopt when the
    // status is not retried (then nothing more is tried until the owner starts over).
    std::optional<SPlan> OnLost(std::int32_t status,
                                std::optional<std::int32_t> retryAfterSeconds = std::nullopt);
    // Registered again (with the server of the last attempt): the retries end.
    void OnRegistered();
    // The user unregistered or logged out, or the phone closes: nothing more is tried.
    void Stop();

    // The clock time of the next attempt, while one is scheduled.
    std::optional<std::int64_t> NextDueMs() const;
    // The attempt, once its time has come. Until its outcome is reported nothing else is due.
    std::optional<SAttempt> Poll();

    bool Scheduled() const { return due_.has_value(); }
    // An attempt is out and its outcome awaited.
    bool Attempting() const { return attempting_; }
    // Attempts since the registration was lost (0 while registered).
    int Attempts() const { return attempts_; }

private:
    std::size_t OtherIndex(std::size_t index) const { return servers_.size() > 1 ? 1 - index : index; }

    const Clock& clock_;
    Random random_;
    std::vector<std::string> servers_;     // one or two
    std::vector<std::int64_t> notBefore_;  // per server: its Retry-After, as a clock time
    std::size_t current_ = 0;              // the server registered with, or of the last attempt
    std::size_t next_ = 0;                 // the server the next attempt prefers
    std::optional<std::int64_t> due_;
    bool attempting_ = false;
    int attempts_ = 0;
};
