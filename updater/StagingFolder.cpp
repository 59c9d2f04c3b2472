#include "updater/StagingFolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

StagingFolder::StagingFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pexilo-update-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700: no other user can read or swap the downloads.
    if (::mkdtemp(buffer.data()) != nullptr) path_ = std::string(buffer.data()) + "/";
}

StagingFolder::~StagingFolder() { Remove(); }

void StagingFolder::Remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}
