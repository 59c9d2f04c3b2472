// One run of the updater, without any window: check the release, download every file into a
// private staging folder, install them whole or not at all, and say how it ended. The progress
// dialog and the unattended mode of `vintrel` both drive it.
//
// Progress follows the dialog's bar: 10 at the start, ((index + 1) * 100) / count after each
// file (at most 90), 95 while installing, 100 when installed. The status text is
// "正在下载更新文件: " followed by the file's name while a file downloads (with its kilobytes read
// and announced when the server announced a length), then "下载完毕，正在更新，请稍候...".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/ReleasePlan.h"

namespace updater {

inline constexpr const char* kStatusDownloading = "正在下载更新文件: ";
inline constexpr const char* kStatusInstalling = "下载完毕，正在更新，请稍候...";

struct UpdateProgress {
    int bar = 10;          // -1: unchanged
    std::string status;    // one of the texts above, UTF-8; empty: unchanged
    std::string fileName;  // the file the status is about, UTF-8; empty: none
    std::int64_t kilobytesDone = 0;
    std::int64_t kilobytesTotal = 0;  // 0: no counter shown
};

enum class UpdateOutcome {
    kInstalled,    // every file is in place
    kFailed,       // a download, check or install step failed; the old program is as it was
    kCancelled,    // the user (or a signal) stopped it; the old program is as it was
    kRefused,      // the release was refused before any download (catalog, names, signature, folder)
    kNotRestored,  // an install step failed and not every old file could be put back; the next
                   // start of the updater or the program tries again (app/InstallJournal.h)
};

class UpdateRun {
public:
    struct Options {
        std::string catalogFile;
        std::string downloadBase;
        std::string programFolder;  // where the release goes, with a trailing "/"
        WebUpdate::CatalogTrust trust;
    };
    using ProgressSink = std::function<void(const UpdateProgress&)>;

    explicit UpdateRun(Options options);

    // Reads and checks the catalog and the program folder; false (with Failure()) refuses the release.
    bool Prepare();
    // Downloads and installs; call after a successful Prepare, on any thread, with the program
    // folder locked (app/FolderLock.h).
    UpdateOutcome Execute(const ProgressSink& progress);
    // Safe from any thread and from a signal handler. A run stops before installing; once the
    // files are being put in place the install completes or rolls back.
    void Cancel() { cancel_.store(true); }
    bool Cancelled() const { return cancel_.load(); }

    const ReleasePlan& Plan() const { return plan_; }
    bool UpdaterCopyInstalled() const { return updaterCopyInstalled_; }
    // Why the run did not install (empty after a success).
    const std::string& Failure() const { return failure_; }

private:
    Options options_;
    ReleasePlan plan_;
    std::atomic<bool> cancel_{false};
    bool updaterCopyInstalled_ = false;
    std::string failure_;
};

}  // namespace updater
