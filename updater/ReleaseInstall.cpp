/*
 * Installs staged files into the folder in two phases. First each file is copied beside its
 * destination under a hidden fresh name, with its mode set and data synced; folders in the way and
 * taken backup names fail before anything in place changes. Then an install record is written,
 * each old file is kept under a backup name and the fresh copy renamed over its destination. A
 * failed step rolls back, giving kUnchanged when restored and kNotRestored otherwise; success
 * syncs the folder and completes the install.
 */
#include "updater/ReleaseInstall.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/InstallJournal.h"

namespace updater {

namespace {

std::string Reason(const std::string& what, const std::string& path) {
    // errno is read here, so this must be called straight after the call that failed.
    return what + " " + path + ": " + std::strerror(errno);
}

// An ELF header or a "#!" line marks an executable.
bool LooksLikeProgram(const char* head, ssize_t size) {
    return (size >= 4 && std::memcmp(head,
                                     "\x7f"
                                     "ELF",
                                     4) == 0) ||
           (size >= 2 && std::memcmp(head, "#!", 2) == 0);
}

// The mode the new file gets (see ReleaseInstall.h).
mode_t ModeFor(const std::string& destination, const char* head, ssize_t headSize) {
    struct stat old {};
    // An existing regular file keeps its permission bits limited to 0755: 0775 becomes 0755 and
    // 0664 becomes 0644. lstat does not follow a link, so a link falls through to the content
    // test.
    if (::lstat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 0755;
    return LooksLikeProgram(head, headSize) ? 0755 : 0644;
}

// Copies `source` to a new hidden file in `folder` and returns its name ("" with `why` set).
std::string CopyBeside(const std::string& source, const std::string& folder, const std::string& destination,
                       std::string& why) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = Reason("cannot open", source);
        return {};
    }
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively.
    std::string fresh = folder + kFreshFilePrefix + "XXXXXX";
    const int out = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (out < 0) {
        why = Reason("cannot create a file in", folder);
        ::close(in);
        return {};
    }
    char buffer[65536];
    char head[4] = {};
    ssize_t headSize = 0;
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0) {
            ok = false;
            why = Reason("cannot read", source);
            break;
        }
        if (count == 0) break;
        // The first four bytes are gathered across reads, in case the first read is short.
        if (headSize < 4) {
            const ssize_t take = std::min<ssize_t>(4 - headSize, count);
            std::memcpy(head + headSize, buffer, static_cast<std::size_t>(take));
            headSize += take;
        }
        // Loops because write may take only part of the buffer.
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(count - done));
            if (written < 0) {
                ok = false;
                why = Reason("cannot write", fresh);
                break;
            }
            done += written;
        }
        if (!ok) break;
    }
    // The mode is set on the copy before it is renamed, so the destination never appears with
    // another mode.
    if (ok && ::fchmod(out, ModeFor(destination, head, headSize)) != 0) {
        ok = false;
        why = Reason("cannot set the mode of", fresh);
    }
    if (ok && ::fsync(out) != 0) {
        ok = false;
        why = Reason("cannot sync", fresh);
    }
    // close is always attempted; its error counts only if nothing failed before.
    if (::close(out) != 0 && ok) {
        ok = false;
        why = Reason("cannot write", fresh);
    }
    ::close(in);
    // The partial copy is removed so no hidden file is left behind.
    if (!ok) {
        ::unlink(fresh.c_str());
        return {};
    }
    // The name relative to folder: "/opt/p/" plus the prefix and suffix gives just the prefix and
    // suffix.
    return fresh.substr(folder.size());
}

void RemoveCopies(const std::string& folder, const std::vector<InstallStep>& steps) {
    // Unlink failures are ignored; steps holds only copies already made.
    for (const InstallStep& step : steps) ::unlink((folder + step.fresh).c_str());
}

// Keeps the file at `destination` under `backup` as well; where the file system has no hard
// links the file moves there (the destination is then missing until the new file is renamed in).
bool KeepOldFile(const std::string& destination, const std::string& backup) {
    // A hard link leaves the destination in place while keeping the old file; rename is the
    // fallback.
    return ::link(destination.c_str(), backup.c_str()) == 0 ||
           ::rename(destination.c_str(), backup.c_str()) == 0;
}

}  // namespace

InstallResult InstallRelease(const std::string& folder, const std::vector<StagedFile>& files,
                             std::string& why) {
    std::vector<InstallStep> steps;
    for (const StagedFile& file : files) {
        const std::string destination = folder + file.destination;
        struct stat old {};
        // Anything at the destination, a link included, is replaced and needs a backup.
        const bool replaces = ::lstat(destination.c_str(), &old) == 0;
        if (replaces && S_ISDIR(old.st_mode)) {
            why = "a folder stands where " + destination + " goes";
            RemoveCopies(folder, steps);
            // Copies made for earlier files are removed first, so the folder is as it was.
            return InstallResult::kUnchanged;
        }
        InstallStep step;
        step.destination = file.destination;
        step.fresh = CopyBeside(file.stagedPath, folder, destination, why);
        if (step.fresh.empty()) {
            RemoveCopies(folder, steps);
            return InstallResult::kUnchanged;
        }
        // The backup shares the copy's random suffix, with the fresh prefix swapped for the backup
        // one.
        if (replaces) step.backup = kBackupFilePrefix + step.fresh.substr(std::strlen(kFreshFilePrefix));
        steps.push_back(step);
    }
    for (const InstallStep& step : steps) {
        struct stat info {};
        // Checked only once every copy exists, so no old file moves before every backup name is
        // clear.
        if (!step.backup.empty() && ::lstat((folder + step.backup).c_str(), &info) == 0) {
            why = "a file is in the way of the backup " + folder + step.backup;
            RemoveCopies(folder, steps);
            return InstallResult::kUnchanged;
        }
    }
    // Nothing in place has changed yet, so a failure here only removes the copies.
    if (!WriteInstallRecord(folder, steps, false, why)) {
        RemoveCopies(folder, steps);
        return InstallResult::kUnchanged;
    }

    for (const InstallStep& step : steps) {
        const std::string destination = folder + step.destination;
        // A file with no backup is new and goes straight to the rename.
        bool placed = step.backup.empty() || KeepOldFile(destination, folder + step.backup);
        if (!placed) {
            why = Reason("cannot keep the old", destination);
        } else if (::rename((folder + step.fresh).c_str(), destination.c_str()) != 0) {
            why = Reason("cannot put in place", destination);
            placed = false;
        }
        if (!placed) {
            std::string restore;
            // The rollback decides the result; its reason is added when the old files could not be
            // restored.
            if (RollBackInstall(folder, steps, restore)) return InstallResult::kUnchanged;
            why += "; " + restore;
            return InstallResult::kNotRestored;
        }
    }
    // The folder is synced so the renames are on disk before the install is completed.
    SyncFolder(folder);
    CompleteInstall(folder, steps);
    return InstallResult::kInstalled;
}

}  // namespace updater
