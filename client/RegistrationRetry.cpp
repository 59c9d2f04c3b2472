/*
 * CRegistrationRetry schedules re-registration after a registration is lost. It alternates between
 * the current server and the other one, with exponential backoff, random jitter and any
 * Retry-After from the server. OnLost works out the next attempt and its due time. Poll hands that
 * attempt out once the due time has come, and OnRegistered or Stop clear the schedule.
 */
#include "client/RegistrationRetry.h"

#include <algorithm>
#include <memory>
#include <random>

#include "sip/Notification.h"

namespace {

CRegistrationRetry::Random SystemRandom() {
    // The engine is held through a shared_ptr so that the lambda stays copyable, which
    // std::function requires.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

CRegistrationRetry::CRegistrationRetry(const Clock& clock, Random random)
    : clock_(clock), random_(random ? std::move(random) : SystemRandom()), servers_{""}, notBefore_{0} {}

void CRegistrationRetry::SetServers(const std::string& current, const std::string& other) {
    servers_ = {current};
    // The other server is added only when it is given and differs from the current one, so the
    // list holds one or two servers.
    if (!other.empty() && other != current) servers_.push_back(other);
    notBefore_.assign(servers_.size(), 0);
    current_ = 0;
    next_ = 0;
}

const std::string& CRegistrationRetry::CurrentServer() const {
    return servers_[current_];
}

bool CRegistrationRetry::Retryable(std::int32_t status) {
    return status == kNoAnswer || status == 408 || (status >= 500 && status <= 599);
}

std::int64_t CRegistrationRetry::BackoffMs(int attempt) {
    if (attempt < 1) attempt = 1;
    // Beyond attempt 6 the value is capped without shifting, which also keeps the shift from
    // overflowing.
    if (attempt > 6) return kMaxDelayMs;  // 2 s << 5 passes the cap already
    return std::min(kFirstDelayMs << (attempt - 1), kMaxDelayMs);
}

std::optional<CRegistrationRetry::SPlan> CRegistrationRetry::OnLost(
    std::int32_t status, std::optional<std::int32_t> retryAfterSeconds) {
    if (!Retryable(status)) {
        Stop();
        return std::nullopt;
    }
    const std::int64_t now = clock_.NowMs();
    if (retryAfterSeconds && *retryAfterSeconds > 0) {
        const std::int64_t wait =
            std::min<std::int64_t>(std::int64_t{*retryAfterSeconds} * 1000, kMaxRetryAfterMs);
        // Retry-After only ever pushes a server's not-before time later, capped at
        // kMaxRetryAfterMs.
        notBefore_[current_] = std::max(notBefore_[current_], now + wait);
    }
    if (attempts_ == 0) next_ = current_;  // the first attempt goes to the server in use
    attempting_ = false;
    ++attempts_;

    const std::int64_t backoff = BackoffMs(attempts_);
    const double r = std::clamp(random_(), 0.0, 1.0);
    // The jitter takes up to kJitter of the backoff away, never adding to it, so the attempt falls
    // at or before the plain backoff.
    const std::int64_t earliest =
        now + backoff - static_cast<std::int64_t>(static_cast<double>(backoff) * kJitter * r);
    // The preferred server, unless its Retry-After keeps it longer than the other one's.
    std::size_t pick = next_;
    const std::size_t other = OtherIndex(pick);
    // The other server is chosen only when it can be tried strictly earlier than the preferred
    // one.
    if (std::max(earliest, notBefore_[other]) < std::max(earliest, notBefore_[pick])) pick = other;
    due_ = std::max(earliest, notBefore_[pick]);
    current_ = pick;
    // The next loss prefers the server not tried this time, so the attempts alternate.
    next_ = OtherIndex(pick);
    return SPlan{*due_ - now, servers_[pick], attempts_};
}

void CRegistrationRetry::OnRegistered() {
    due_.reset();
    attempting_ = false;
    attempts_ = 0;
}

void CRegistrationRetry::Stop() {
    OnRegistered();
}

std::optional<std::int64_t> CRegistrationRetry::NextDueMs() const {
    return due_;
}

std::optional<CRegistrationRetry::SAttempt> CRegistrationRetry::Poll() {
    if (!due_ || clock_.NowMs() < *due_) return std::nullopt;
    due_.reset();
    attempting_ = true;
    // due_ is cleared first, so each planned attempt is handed out only once.
    return SAttempt{servers_[current_], attempts_};
}
