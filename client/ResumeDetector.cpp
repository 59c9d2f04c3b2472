#include "client/ResumeDetector.h"

CResumeDetector::CResumeDetector(const Clock& steady, const Clock& boot)
    : steady_(steady), boot_(boot), lastSteady_(steady.NowMs()), lastBoot_(boot.NowMs()) {}

std::optional<CResumeDetector::SResume> CResumeDetector::Woke() {
    const std::int64_t steady = steady_.NowMs();
    const std::int64_t boot = boot_.NowMs();
    const std::int64_t slept = (boot - lastBoot_) - (steady - lastSteady_);
    lastSteady_ = steady;
    lastBoot_ = boot;
    const std::optional<std::int64_t> armed = armed_;
    armed_.reset();  // each wait arms anew

    if (slept > threshold_) return SResume{Cause::kSlept, slept};
    if (armed && steady - *armed > threshold_) return SResume{Cause::kStalled, steady - *armed};
    return std::nullopt;
}
