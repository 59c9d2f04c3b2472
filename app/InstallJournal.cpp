/*
 * Keeps an on-disk record of an install in progress and uses it to finish or undo an interrupted
 * one. WriteInstallRecord writes a header line, a state line and one tab-separated line per file,
 * and ReadRecord parses that same form back, refusing names that leave the folder or lack the
 * expected hidden prefix. RepairInterruptedInstall reads a leftover record and runs
 * CompleteInstall or RollBackInstall, then RemoveLeftovers removes the remaining hidden files.
 * Folder paths must end with "/", because every name is appended to them directly.
 */
#include "app/InstallJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/ProgramDirectory.h"

namespace {

// First line of every record; ReadRecord rejects a record whose first line is anything else.
constexpr const char* kRecordHeader = "pexilo-install 1";
constexpr const char* kStateInstalling = "install";
// A record in this state is never completed forward: RepairInterruptedInstall starts allPlaced as
// false for it and always rolls back.
constexpr const char* kStateRollingBack = "back";
// ReplaceFileAtomically writes the record through "<record>.tmp<number>".
constexpr const char* kRecordTemporaryPrefix = ".pexilo-install.tmp";
// A larger record counts as unreadable, so the repair returns kFailed and leaves the folder as it
// is.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// lstat, so a dangling symlink counts as present and the link itself is checked, not its target.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A name inside the folder: no path, nothing that could leave it.
bool IsFolderEntry(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Fails on a wrong header, an unknown state, a line with fewer than two tabs, a bad name, or no
// step lines at all. For example, "a\t" + kFreshFilePrefix + "1\t-" gives destination "a", that
// new copy, and an empty backup.
bool ReadRecord(const std::string& path, std::vector<InstallStep>& steps, bool& rollingBack) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > kMaxRecordBytes) return false;
    std::istringstream lines(text.str());
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeader) return false;
    if (!std::getline(lines, line) || (line != kStateInstalling && line != kStateRollingBack)) return false;
    rollingBack = line == kStateRollingBack;
    steps.clear();
    while (std::getline(lines, line)) {
        const std::size_t first = line.find('\t');
        // When there is no first tab, second stays npos, so a line without tabs is rejected at
        // once; everything after the second tab becomes the backup.
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) return false;
        InstallStep step{line.substr(0, first), line.substr(first + 1, second - first - 1),
                         line.substr(second + 1)};
        // "-" is how WriteInstallRecord writes an empty backup.
        if (step.backup == "-") step.backup.clear();
        // Only bare names with the right prefixes pass, so the repair never renames or unlinks
        // anything outside the folder or anything that is not its own copy.
        if (!IsFolderEntry(step.destination) || !IsFolderEntry(step.fresh) ||
            !StartsWith(step.fresh, kFreshFilePrefix) ||
            (!step.backup.empty() &&
             (!IsFolderEntry(step.backup) || !StartsWith(step.backup, kBackupFilePrefix)))) {
            return false;
        }
        steps.push_back(std::move(step));
    }
    return !steps.empty();
}

// Removes hidden leftovers of earlier attempts: new copies, backups, half-written records.
bool RemoveLeftovers(const std::string& folder) {
    // Only regular names with one of the three prefixes are unlinked; directories are skipped, and
    // the result is true only when at least one file went.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool removed = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!StartsWith(name, kFreshFilePrefix) && !StartsWith(name, kBackupFilePrefix) &&
            !StartsWith(name, kRecordTemporaryPrefix)) {
            continue;
        }
        struct stat info {};
        const std::string path = folder + name;
        if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(path.c_str()) == 0)
            removed = true;
    }
    ::closedir(dir);
    // The folder is synced only when something was removed.
    if (removed) SyncFolder(folder);
    return removed;
}

}  // namespace

// Errors from open and fsync are ignored; the sync is a best effort.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// With one step {"a", kFreshFilePrefix + "1", ""} the text is the header, "install", then "a", the
// copy and "-" joined by tabs, each line ending with "\n".
bool WriteInstallRecord(const std::string& folder, const std::vector<InstallStep>& steps, bool rollingBack,
                        std::string& why) {
    std::string text =
        std::string(kRecordHeader) + "\n" + (rollingBack ? kStateRollingBack : kStateInstalling) + "\n";
    for (const InstallStep& step : steps) {
        text +=
            step.destination + "\t" + step.fresh + "\t" + (step.backup.empty() ? "-" : step.backup) + "\n";
    }
    const std::string path = folder + kInstallRecordName;
    if (!ReplaceFileAtomically(path, text)) {
        why = Reason("cannot write", path);
        return false;
    }
    // ReplaceFileAtomically syncs the data before its rename; this sync makes the rename itself
    // durable.
    SyncFolder(folder);
    return true;
}

bool RollBackInstall(const std::string& folder, const std::vector<InstallStep>& steps, std::string& why) {
    // From here on a crash must lead back, not forward, even once every new copy is gone.
    std::string unmarked;
    // Marks the record as rolling back before any file is touched, so if a crash hits during the
    // undo, the next repair rolls back again instead of judging the half-undone folder complete.
    WriteInstallRecord(folder, steps, true, unmarked);
    bool whole = true;
    // Steps are undone in reverse order.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const std::string destination = folder + step->destination;
        if (!step->backup.empty()) {
            const std::string backup = folder + step->backup;
            if (!Exists(backup)) continue;  // the old file never left, or is back already
            // Renaming the backup over the destination removes the new file in the same move.
            // While the backup is still a second link to the destination, the rename does
            // nothing and the backup name is removed instead.
            if (::rename(backup.c_str(), destination.c_str()) != 0) {
                // Only the first failure's reason is kept, but the loop goes on, so every other
                // step is still put back.
                if (whole) why = Reason("cannot put back", destination);
                whole = false;
                continue;
            }
            if (Exists(backup)) ::unlink(backup.c_str());
        } else if (!Exists(folder + step->fresh)) {
            // Nothing was replaced and the new copy is gone: the file in place is the new one
            // (or it never got there).
            if (::unlink(destination.c_str()) != 0 && errno != ENOENT) {
                if (whole) why = Reason("cannot remove", destination);
                whole = false;
            }
        }
    }
    // A new copy tells the next attempt that its file was never put in place: they go only
    // once everything is back.
    if (!whole) return false;
    // New copies go only once every destination is settled, and their removal is synced before the
    // record goes, so the record never disappears while copies remain.
    for (const InstallStep& step : steps) ::unlink((folder + step.fresh).c_str());
    SyncFolder(folder);
    ::unlink((folder + kInstallRecordName).c_str());
    SyncFolder(folder);
    return true;
}

// Backups go before the record: after a crash in between, the record still shows every file
// placed, so the repair completes again and unlinking backups that are already gone is harmless.
void CompleteInstall(const std::string& folder, const std::vector<InstallStep>& steps) {
    for (const InstallStep& step : steps) {
        if (!step.backup.empty()) ::unlink((folder + step.backup).c_str());
    }
    SyncFolder(folder);
    ::unlink((folder + kInstallRecordName).c_str());
    SyncFolder(folder);
}

RepairResult RepairInterruptedInstall(const std::string& folder, std::string& what) {
    what.clear();
    const std::string record = folder + kInstallRecordName;
    RepairResult result = RepairResult::kNothing;
    if (Exists(record)) {
        std::vector<InstallStep> steps;
        bool rollingBack = false;
        if (!ReadRecord(record, steps, rollingBack)) {
            // An unreadable record stops everything, including the leftover sweep, since those
            // files may be the only way back.
            what = "the install record " + record + " cannot be read; the folder is left as it is";
            return RepairResult::kFailed;
        }
        bool allPlaced = !rollingBack;
        for (const InstallStep& step : steps) {
            // Example: with two steps where the first copy was renamed in but the second copy
            // still exists, allPlaced becomes false and the whole install is rolled back.
            if (Exists(folder + step.fresh) || !Exists(folder + step.destination)) allPlaced = false;
        }
        if (allPlaced) {
            CompleteInstall(folder, steps);
            what = "finished an interrupted install";
            result = RepairResult::kCompleted;
        } else {
            std::string why;
            if (!RollBackInstall(folder, steps, why)) {
                what = "cannot undo an interrupted install: " + why;
                return RepairResult::kFailed;
            }
            what = "undid an interrupted install";
            result = RepairResult::kRolledBack;
        }
    }
    // Leftovers are swept after every successful repair, but kCleaned is reported only when there
    // was no record.
    if (RemoveLeftovers(folder) && result == RepairResult::kNothing) {
        what = "removed the leftovers of an interrupted install";
        result = RepairResult::kCleaned;
    }
    return result;
}
