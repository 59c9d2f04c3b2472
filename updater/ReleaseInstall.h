// Puts downloaded release files into the program folder, whole or not at all, and so that a crash
// at any point is finished or undone by the next start (app/InstallJournal.h).
//
// Every file is first copied next to its destination under a hidden name (same file system, so
// the final step is a rename) and synced. The install record is written and synced. Then, file by
// file, the old file is kept under its backup name (a second hard link, so the program never goes
// missing; a rename where the file system has no hard links) and the new copy renamed into place.
// When any step fails, every file already placed is put back from its backup (or removed when
// there was none before); only when all are in place are the backups deleted.
//
// A replaced file keeps its permission bits, read with lstat and without setuid, setgid or write
// access for group and others (a program keeps its execute bit). A new file, or one that replaces
// a symbolic link (the link is replaced, never followed), is made executable when it starts like a
// program ("\x7f" "ELF" or "#!"), else readable by all.
#pragma once

#include <string>
#include <vector>

namespace updater {

struct StagedFile {
    std::string stagedPath;   // the downloaded file
    std::string destination;  // a plain name in the program folder
};

enum class InstallResult {
    kInstalled,    // every file is in place
    kUnchanged,    // a step failed and the folder is as it was
    kNotRestored,  // a step failed and not every old file could be put back
};

// `folder` ends with "/"; the caller holds its FolderLock. `why` says what failed.
InstallResult InstallRelease(const std::string& folder, const std::vector<StagedFile>& files,
                             std::string& why);

}  // namespace updater
