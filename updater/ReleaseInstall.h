// Puts downloaded release files into the program folder, whole or not at all.
//
// Every file is first copied next to its destination under a hidden temporary name (same file
// system, so the final step is a rename) and synced. Then, file by file, the old file is renamed
// to a hidden backup and the new one renamed into place. When any step fails, every file already
// placed is put back from its backup (or removed when there was none before) and the temporary
// files are removed; only when all are in place are the backups deleted.
//
// A replaced file keeps its permission bits (a program keeps its execute bit); a new file is made
// executable when it starts like a program ("\x7f" "ELF" or "#!"), else readable by all.
#pragma once

#include <string>
#include <vector>

namespace updater {

struct StagedFile {
    std::string stagedPath;   // the downloaded file
    std::string destination;  // a plain name in the program folder
};

// `folder` ends with "/". False with a reason when nothing was changed.
bool InstallRelease(const std::string& folder, const std::vector<StagedFile>& files, std::string& why);

}  // namespace updater
