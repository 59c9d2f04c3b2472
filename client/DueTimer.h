// A timer of the phone's logic without a thread of its own: armed to a due time on the owner's
// Clock, and checked when the owner's single wake-up comes (see PhoneSession). The registration
// keeper and the call controller keep theirs this way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

class DueTimer {
public:
    // Armed to fire `period` ms after `now`, and every `period` ms after that while it is kept.
    void Start(std::int64_t now, std::int64_t period) {
        armed_ = true;
        period_ = period;
        due_ = now + period;
    }
    void Stop() { armed_ = false; }
    bool Armed() const { return armed_; }
    std::int64_t Due() const { return due_; }
    bool Expired(std::int64_t now) const { return armed_ && now >= due_; }
    // The next period counted from `now` (a keep-alive that need not catch up).
    void Restart(std::int64_t now) { due_ = now + period_; }
    // The next period counted from the due time (a clock that counts every tick it missed).
    void Advance() { due_ += period_; }

private:
    bool armed_ = false;
    std::int64_t due_ = 0;
    std::int64_t period_ = 0;
};

// The earliest due time of the armed timers, none when none is armed.
inline std::optional<std::int64_t> EarliestDue(std::initializer_list<const DueTimer*> timers) {
    std::optional<std::int64_t> next;
    for (const DueTimer* t : timers) {
        if (t->Armed() && (!next || t->Due() < *next)) next = t->Due();
    }
    return next;
}
