/*
 * Scans the arguments once, taking the first "/p" and the first "/d" that have a following value
 * and ignoring every other word.
 */
#include "updater/UpdaterCommandLine.h"

#include <strings.h>

namespace updater {

UpdaterCommandLine ParseUpdaterCommandLine(const std::vector<std::string>& args) {
    UpdaterCommandLine line;
    bool haveCatalog = false;
    bool haveBase = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--unattended") {
            line.unattended = true;
        } else if (::strcasecmp(args[i].c_str(), "/p") == 0 && !haveCatalog && i + 1 < args.size()) {
            line.catalogFile = args[++i];
            haveCatalog = true;
        } else if (::strcasecmp(args[i].c_str(), "/d") == 0 && !haveBase && i + 1 < args.size()) {
            line.downloadBase = args[++i];
            haveBase = true;
        }
    }
    // A switch given with an empty value, as in "/p" "" "/d" B, leaves the line invalid.
    line.valid = !line.catalogFile.empty() && !line.downloadBase.empty();
    return line;
}

}  // namespace updater
