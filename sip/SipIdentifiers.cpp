/*
 * Produces the random and time-based text of SIP identifiers from one std::mt19937 that the
 * process shares through SipIdGenerator(). Random and Seed hold the mutex around the engine, and
 * InviteCallId holds it only while it bumps the call counter, so concurrent callers each get their
 * own draw and their own counter value. Branch, Tag, RegisterCallId and AddToTag all draw through
 * Random.
 */
#include "sip/SipIdentifiers.h"

#include "sip/SipText.h"

namespace {

std::uint32_t RandomSeed() {
    std::random_device device;
    // Two draws so that a device with a weak single draw still mixes in something more.
    const std::uint32_t a = device();
    const std::uint32_t b = device();
    // The second draw is multiplied by an odd constant before the XOR, so two equal draws do not
    // cancel to zero.
    return a ^ (b * 0x9E3779B9u);
}

}  // namespace

CSipIdGenerator::CSipIdGenerator(const Clock& clock, SecondsSource seconds)
    : clock_(clock), seconds_(std::move(seconds)), engine_(RandomSeed()) {}

CSipIdGenerator::CSipIdGenerator(std::uint32_t seed, const Clock& clock, SecondsSource seconds)
    : clock_(clock), seconds_(std::move(seconds)), engine_(seed) {}

void CSipIdGenerator::Seed(std::uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_.seed(seed);
}

std::int64_t CSipIdGenerator::Seconds() const {
    return seconds_ ? seconds_() : static_cast<std::int64_t>(std::time(nullptr));
}

std::int32_t CSipIdGenerator::Random() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Masking the top bit keeps the value non-negative after the cast, e.g. a draw of 0xFFFFFFFF
    // gives 2147483647.
    return static_cast<std::int32_t>(engine_() & 0x7FFFFFFFu);
}

std::string CSipIdGenerator::Branch() {
    std::string out = "z9hG4bK";
    siptext::AppendDecimal(out, clock_.NowMs());
    siptext::AppendDecimal(out, Random());
    return out;
}

std::string CSipIdGenerator::Tag() {
    return std::to_string(Random());
}

std::string CSipIdGenerator::RegisterCallId(std::string_view address) {
    std::string out = "Corvel-Phone";
    siptext::AppendDecimal(out, Random());
    out += '@';
    out += address;
    return out;
}

std::string CSipIdGenerator::InviteCallId(std::string_view address) {
    std::uint32_t counter = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Pre-increment, so the first INVITE Call-ID carries counter 1.
        counter = ++callCounter_;
    }
    std::string out;
    siptext::AppendDecimal(out, clock_.NowMs());
    siptext::AppendDecimal(out, Seconds());
    siptext::AppendDecimal(out, counter);
    out += '@';
    out += address;
    return out;
}

bool CSipIdGenerator::AddToTag(std::string& toLine, std::int32_t status) {
    // A 100 answer gets no tag, and an existing tag (any case) is never replaced, so the To line
    // keeps the first tag it was given.
    if (status == 100 || siptext::FindNoCase(toLine, "tag=") != std::string_view::npos) return false;
    toLine += ";tag=";
    toLine += Tag();
    return true;
}

CSipIdGenerator& SipIdGenerator() {
    // Built on first use with the default clock and a random_device seed; C++11 makes this
    // initialisation thread-safe.
    static CSipIdGenerator generator;
    return generator;
}
