// The updater's command line: "/p CATALOG /d BASE [--unattended]".
//
// The switches "/p" and "/d" are found without regard to case; the argument after each is used
// exactly as given (paths and addresses are case-sensitive here). Both must be present and not
// empty. "--unattended" asks no questions, shows no window and reports by exit status.
#pragma once

#include <string>
#include <vector>

namespace updater {

struct UpdaterCommandLine {
    std::string catalogFile;
    std::string downloadBase;
    bool unattended = false;
    bool valid = false;
};

// `args` without the program name.
UpdaterCommandLine ParseUpdaterCommandLine(const std::vector<std::string>& args);

}  // namespace updater
