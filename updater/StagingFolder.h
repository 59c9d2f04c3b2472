// A private folder for one update's downloads: made with mkdtemp (mode 0700) in $TMPDIR (or
// /tmp) as "pexilo-update-XXXXXX", locked while in use (app/FolderLock.h), removed with everything
// in it when the object goes away.
#pragma once

#include <memory>
#include <string>

class FolderLock;

class StagingFolder {
public:
    StagingFolder();
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool Made() const { return !path_.empty(); }
    // With a trailing "/"; empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    // Removes the folder now (also done by the destructor).
    void Remove();

    // Removes the staging folders of this user that no running update holds: what a killed
    // updater left behind. Returns how many were removed.
    static int RemoveStale();

private:
    std::string path_;
    std::unique_ptr<FolderLock> lock_;
};
