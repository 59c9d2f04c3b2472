// Identifiers of SIP requests and dialogs: Via branches, tags, Call-IDs and CSeq counters.
// They keep the textual forms the service has always seen ("z9hG4bK" and digits, decimal tags,
// "Corvel-Phone<n>@<address>", tick + seconds + counter "@<address>"), but every random part
// comes from one std::mt19937 seeded from std::random_device instead of srand(time), so two
// calls in the same second (or two clients started together) never share a tag or a branch.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "app/Clock.h"

class CSipIdGenerator {
public:
    // Seconds of the wall clock (time(nullptr) by default).
    using SecondsSource = std::function<std::int64_t()>;

    // Seeded from std::random_device; the tick count comes from `clock`.
    explicit CSipIdGenerator(const Clock& clock = SteadyClock(), SecondsSource seconds = {});
    // Deterministic, for tests.
    CSipIdGenerator(std::uint32_t seed, const Clock& clock, SecondsSource seconds = {});

    // Re-seeds the random source (tests).
    void Seed(std::uint32_t seed);

    // One value in 0 .. 2^31-1, the range of rand() on this platform.
    std::int32_t Random();
    // "z9hG4bK" + decimal millisecond tick count + decimal random value: a new value for every
    // new request.
    std::string Branch();
    // A tag: the decimal text of one random value (INVITE From tags, REGISTER From tags, tags
    // added to To lines of responses).
    std::string Tag();
    // "Corvel-Phone" + random value + "@" + advertised address.
    std::string RegisterCallId(std::string_view address);
    // Decimal tick count + decimal seconds + decimal value of a counter incremented per call +
    // "@" + advertised address, without separators.
    std::string InviteCallId(std::string_view address);
    // Appends ";tag=" and a new tag to a To line that has no "tag=" (any case), unless the status
    // is 100. True when a tag was added.
    bool AddToTag(std::string& toLine, std::int32_t status);

private:
    std::int64_t Seconds() const;

    const Clock& clock_;
    SecondsSource seconds_;
    std::mutex mutex_;
    std::mt19937 engine_;
    std::uint32_t callCounter_ = 0;
};

// The process-wide generator.
CSipIdGenerator& SipIdGenerator();

// A CSeq counter: starts at 1; `Take` returns the current value and moves on (REGISTER: one per
// REGISTER sent); `Current` reads it without moving (INVITE: every new INVITE carries it).
class CSeqCounter {
public:
    std::int32_t Current() const { return value_; }
    std::int32_t Take() { return value_ < INT32_MAX ? value_++ : value_; }
    void Increment() {
        if (value_ < INT32_MAX) ++value_;
    }
    void Reset() { value_ = 1; }

private:
    std::int32_t value_ = 1;
};
