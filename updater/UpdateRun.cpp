/*
 * Drives one update: Prepare fills the plan and checks the folder, then Execute downloads each
 * file into a staging folder, installs them and reports progress and the outcome. The shared
 * cancel flag is checked after each download and once more before installing, and failure_
 * collects why the run stopped.
 */
#include "updater/UpdateRun.h"

#include <unistd.h>

#include <vector>

#include "updater/ReleaseDownload.h"
#include "updater/ReleaseInstall.h"
#include "updater/StagingFolder.h"

// Cancel() is a single atomic store, and only a lock-free atomic may be touched from a signal
// handler.
static_assert(std::atomic<bool>::is_always_lock_free, "Cancel() is called from signal handlers");

namespace updater {

UpdateRun::UpdateRun(Options options) : options_(std::move(options)) {}

bool UpdateRun::Prepare() {
    if (!LoadReleasePlan(options_.catalogFile, options_.downloadBase, options_.trust, plan_, failure_)) {
        return false;
    }
    // A folder the user cannot write (a system-wide install) is updated by the package manager.
    if (::access(options_.programFolder.c_str(), W_OK) != 0) {
        failure_ = "the program folder " + options_.programFolder + " is not writable";
        return false;
    }
    return true;
}

UpdateOutcome UpdateRun::Execute(const ProgressSink& progress) {
    const auto report = [&](int bar, std::string status, std::string name, std::int64_t done,
                            std::int64_t total) {
        if (progress) progress(UpdateProgress{bar, std::move(status), std::move(name), done, total});
    };
    // Removed on every return from Execute, together with the downloads it still holds.
    StagingFolder staging;
    if (!staging.Made()) {
        failure_ = "cannot make a staging folder";
        return UpdateOutcome::kFailed;
    }
    std::vector<StagedFile> staged;
    const std::size_t count = plan_.files.size();
    for (std::size_t index = 0; index < count; ++index) {
        const ReleaseFile& file = plan_.files[index];
        // The staging name is the entry's position: catalog names never become paths here.
        const std::string local = staging.Path() + std::to_string(index);
        const DownloadResult result = DownloadReleaseFile(
            file, local, cancel_,
            [&](std::int64_t bytes, std::int64_t length) {
                report(-1, kStatusDownloading, file.name, bytes / 1024, length / 1024);
            },
            failure_);
        // A cancel that arrives while a file's last bytes come in still stops the run here, even
        // when the download itself succeeded.
        if (result == DownloadResult::kCancelled || cancel_.load()) {
            failure_ = "cancelled";
            return UpdateOutcome::kCancelled;
        }
        if (result == DownloadResult::kFailed) return UpdateOutcome::kFailed;
        staged.push_back({local, file.destination});
        // With three files the bar goes 33, 66, then 300 / 3 = 100, which is shown as 90 so that
        // 95 and 100 stay for installing and success.
        const std::size_t bar = ((index + 1) * 100) / count;
        report(bar >= 100 ? 90 : static_cast<int>(bar), {}, {}, 0, 0);
    }
    report(95, kStatusInstalling, {}, 0, 0);
    // This is the last look at the flag: once InstallRelease starts, Cancel no longer affects this
    // run.
    if (cancel_.load()) {
        failure_ = "cancelled";
        return UpdateOutcome::kCancelled;
    }
    switch (InstallRelease(options_.programFolder, staged, failure_)) {
        case InstallResult::kInstalled:
            break;
        case InstallResult::kUnchanged:
            return UpdateOutcome::kFailed;
        case InstallResult::kNotRestored:
            return UpdateOutcome::kNotRestored;
    }
    for (const StagedFile& file : staged) {
        if (file.destination == kUpdaterCopyName) updaterCopyInstalled_ = true;
    }
    // Failure() must be empty after success, whatever the earlier steps wrote here.
    failure_.clear();
    report(100, {}, {}, 0, 0);
    return UpdateOutcome::kInstalled;
}

}  // namespace updater
