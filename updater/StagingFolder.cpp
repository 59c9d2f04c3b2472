#include "updater/StagingFolder.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/FolderLock.h"

namespace {

constexpr const char* kPrefix = "pexilo-update-";

std::string TemporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
}

}  // namespace

StagingFolder::StagingFolder() {
    std::string pattern = TemporaryDirectory() + kPrefix + "XXXXXX";
    // mkdtemp makes the folder with mode 0700: no other user can read or swap the downloads.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern + "/";
    lock_ = std::make_unique<FolderLock>(path_);
}

StagingFolder::~StagingFolder() {
    Remove();
}

void StagingFolder::Remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
    lock_.reset();
}

int StagingFolder::RemoveStale() {
    const std::string folder = TemporaryDirectory();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only our own names: the prefix and mkdtemp's six characters.
        if (name.rfind(kPrefix, 0) != 0 || name.size() != std::strlen(kPrefix) + 6) continue;
        const std::string path = folder + name;
        struct stat info {};
        // A real folder of this user (never a link planted by someone else).
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        stale.push_back(path);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& path : stale) {
        FolderLock lock(path);
        if (!lock.Held()) continue;  // a running update's downloads
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error) ++removed;
    }
    return removed;
}
