// An exclusive lock on a folder (flock(2) on the folder itself), taken without waiting and held
// until the object goes away or the process ends, however it ends: a killed holder leaves no
// stale lock behind.
//
// The updater holds it on the program folder for a whole run, so two runs never mix their files
// and the program does not repair a folder an update is still writing; it also marks a staging
// folder in use. The descriptor is closed on exec, so a program started meanwhile does not
// inherit the lock.
#pragma once

#include <string>

class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when another process holds the folder (or it cannot be opened).
    bool Held() const { return fd_ >= 0; }
    // Why the lock is not held.
    const std::string& Failure() const { return failure_; }

private:
    int fd_ = -1;
    std::string failure_;
};
