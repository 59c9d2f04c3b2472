/*
 * Carries out the program's side of the updater handover: RefreshUpdaterCopy puts the file named
 * after "/p" in place of the updater in the current directory, UpdaterCanInstall checks a folder's
 * updater and write access, and LaunchUpdater spawns that updater detached.
 */
#include "app/UpdaterHandover.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/Log.h"
#include "app/ProgramDirectory.h"
#include "app/ProgramInfo.h"

// Passed to posix_spawn so the updater inherits this process's environment.
extern char** environ;

namespace {

// Appends the file in 64 KiB chunks; false if it cannot be opened or a read fails, in which case
// `contents` may hold only part of it.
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

// Equal device and inode numbers mean one file, even under different paths or links; false if
// either path cannot be stat'ed.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

void RefreshUpdaterCopy(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (i < args.size() && ::strcasecmp(args[i].c_str(), "/p") != 0) ++i;
    // No "/p", or "/p" as the last argument, leaves everything unchanged.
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

bool UpdaterCanInstall(const std::string& folder) {
    const std::string updater = folder + pexilo::kUpdaterExecutable;
    return ::access(updater.c_str(), X_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

bool LaunchUpdater(const std::string& folder, const std::string& catalogFile, const std::string& downloadBase,
                   std::string& why) {
    std::vector<std::string> args = {folder + pexilo::kUpdaterExecutable, "/p", catalogFile, "/d", downloadBase};
    std::vector<char*> argv;
    // These pointers point into the strings of `args`, which must stay alive until the spawn call.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror(result).
    const int result = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        why = "cannot start " + args[0] + ": " + std::strerror(result);
        return false;
    }
    return true;
}
