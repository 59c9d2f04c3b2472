/*
 * Implements the detector by comparing how far the two clocks moved since the last Rebase(), and
 * how late the wake-up came against the armed time.
 */
#include "client/ResumeDetector.h"

CResumeDetector::CResumeDetector(const Clock& steady, const Clock& boot) : steady_(steady), boot_(boot) {
    Rebase();
}

void CResumeDetector::Rebase() {
    baseSteady_ = steady_.NowMs();
    baseBoot_ = boot_.NowMs();
}

std::optional<CResumeDetector::SResume> CResumeDetector::Woke() {
    const std::int64_t steady = steady_.NowMs();
    // Example: 70 s on the boot clock and 10 s on the steady clock since Rebase() give slept =
    // 60000, reported as kSlept.
    const std::int64_t slept = (boot_.NowMs() - baseBoot_) - (steady - baseSteady_);
    const std::optional<std::int64_t> armed = armed_;
    armed_.reset();  // each wait arms anew

    std::optional<SResume> found;
    if (slept > threshold_) {
        found = SResume{Cause::kSlept, slept};
    } else if (armed && steady - *armed > threshold_) {
        found = SResume{Cause::kStalled, steady - *armed};
    }
    if (found) Rebase();
    return found;
}
