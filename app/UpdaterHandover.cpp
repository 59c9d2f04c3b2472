#include "app/UpdaterHandover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <strings.h>

#include "app/Log.h"
#include "app/ProgramDirectory.h"
#include "app/ProgramInfo.h"

namespace {

bool ReadFile(const std::string& path, std::string& contents) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) contents.append(buffer, n);
    const bool ok = !std::ferror(stream);
    std::fclose(stream);
    return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

void RefreshUpdaterCopy(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (i < args.size() && ::strcasecmp(args[i].c_str(), "/p") != 0) ++i;
    if (i + 1 >= args.size()) return;
    // The path is used as given: upper-casing it, as a case-insensitive file system allowed,
    // would name another file here.
    const std::string& source = args[i + 1];
    if (source.empty()) return;

    const std::string target = pexilo::kUpdaterExecutable;
    // Handing over the installed updater itself must not delete it.
    if (SameFile(source, target)) return;

    std::string contents;
    if (ReadFile(source, contents) && ReplaceFileAtomically(target, contents)) {
        ::chmod(target.c_str(), 0755);
    } else {
        LogLine("Can't find the live update application...");
    }
    ::unlink(source.c_str());
}
