// Test releases for the updater: signed catalogs (support/ReleaseSigning.h), and the stand-in
// client of a program folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ReleaseSigning.h"
#include "support/TempDir.h"

inline void MakeExecutable(const std::string& path) {
    ::chmod(path.c_str(), 0755);
}

// A shell script that appends its tag and arguments to "restarted.log" in its own folder.
inline std::string ClientStub(const std::string& tag) {
    return "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo \"" + tag + " $*\" >> restarted.log\n";
}
