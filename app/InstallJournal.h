// The record of an install in progress, so that a crash in the middle of putting a release in
// place never leaves the program folder mixed or without its program.
//
// An install (updater/ReleaseInstall.h) first copies every new file beside its destination under
// a hidden name (".pexilo-new.XXXXXX"), then writes this record, synced, naming for each file its
// destination, its new copy and, when a file is being replaced, the backup name the old one gets
// (".pexilo-old." + the same suffix). Only then does it keep each old file under its backup name
// (a hard link, so the destination never goes missing) and rename the new copy over the
// destination. When every file is in, the backups and then the record are removed; when a step
// fails, the record is marked as rolling back and every step is undone.
//
// The next start of the updater or of the program (RepairInterruptedInstall, under the folder's
// lock) finds a record left by a crash and finishes what it describes: forward when every new
// copy is already in place (only the backups are left to remove), else back to the old files.
// Either way the folder then holds one release whole, and the hidden leftovers of any earlier
// attempt are removed.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kInstallRecordName = ".pexilo-install";
inline constexpr const char* kFreshFilePrefix = ".pexilo-new.";
inline constexpr const char* kBackupFilePrefix = ".pexilo-old.";

// One file of an install; names in the program folder.
struct InstallStep {
    std::string destination;  // the file the release puts in place
    std::string fresh;        // its new copy (kFreshFilePrefix + suffix)
    std::string backup;       // kBackupFilePrefix + the same suffix; empty when nothing is replaced
};

// Writes the record for `steps` (`rollingBack`: the install is being undone) into `folder` (with a
// trailing "/") through a synced temporary file and a rename, and syncs the folder.
bool WriteInstallRecord(const std::string& folder, const std::vector<InstallStep>& steps, bool rollingBack,
                        std::string& why);

// Puts every old file back and removes the new ones and the new copies, last step first; the
// record goes only when everything was put back. False with a reason when a file could not be put
// back (the record, marked as rolling back, then stays for the next start to try again).
bool RollBackInstall(const std::string& folder, const std::vector<InstallStep>& steps, std::string& why);

// Every new file is in place: removes the backups, then the record.
void CompleteInstall(const std::string& folder, const std::vector<InstallStep>& steps);

// fsync of the folder, so that renames in it survive a power cut.
void SyncFolder(const std::string& folder);

enum class RepairResult {
    kNothing,     // no record and no leftovers
    kCleaned,     // leftovers of an attempt that never began to replace files were removed
    kRolledBack,  // an interrupted install was undone: the old release is whole
    kCompleted,   // an interrupted install was finished: the new release is whole
    kFailed,      // the record could not be read or a file not put back; `what` says which
};

// Repairs `folder` (trailing "/") as described above; the caller holds the folder's lock.
// `what` tells what was done (empty for kNothing).
RepairResult RepairInterruptedInstall(const std::string& folder, std::string& what);
