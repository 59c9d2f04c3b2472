// A private folder for one update's downloads: made with mkdtemp (mode 0700) in $TMPDIR (or
// /tmp), removed with everything in it when the object goes away.
#pragma once

#include <string>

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

private:
    std::string path_;
};
