/*
 * Finds the directory where the program keeps its files, and writes files by replacing them whole.
 * ResolveProgramDirectory tries an explicit home (created when missing), then the executable's
 * directory when it is writable, then XDG_DATA_HOME or ~/.local/share with a subdirectory, and
 * returns empty when none works. ModuleDirectory returns the override set by SetModuleDirectory,
 * read under a mutex, or else the executable's directory. Every non-empty directory returned ends
 * with "/".
 */
#include "app/ProgramDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>

namespace {

std::mutex g_directoryLock;
std::string g_moduleDirectory;

// "a" becomes "a/", and an empty string becomes "/".
std::string WithSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') directory.push_back('/');
    return directory;
}

// mkdir -p; true when the directory exists afterwards.
bool MakeDirectories(const std::string& path) {
    // Creates each prefix that ends before a slash, then the whole path. For "/x/y" that is "/x"
    // and then "/x/y"; an existing one (EEXIST) is fine, but a path that is a plain file fails the
    // final stat.
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) partial.push_back(path[i]);
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Writable(const std::string& directory) { return ::access(directory.c_str(), W_OK | X_OK) == 0; }

}  // namespace

std::string ExecutablePath() {
    std::string path(4096, '\0');
    // readlink does not add a terminator, so the string is cut to the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/usr/bin/app" gives "/usr/bin/"; a bare name gives "./".
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

std::string ResolveProgramDirectory(const std::string& homeOverride) {
    const std::string executable = ExecutablePath();
    return ResolveProgramDirectory(homeOverride, executable.empty() ? std::string() : DirectoryOf(executable));
}

std::string ResolveProgramDirectory(const std::string& homeOverride, const std::string& executableDirectory) {
    if (!homeOverride.empty()) return MakeDirectories(homeOverride) ? WithSlash(homeOverride) : std::string();

    if (!executableDirectory.empty() && Writable(executableDirectory)) return WithSlash(executableDirectory);

    std::string dataHome;
    // XDG_DATA_HOME counts only when it is an absolute path.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        dataHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dataHome = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    const std::string directory = WithSlash(dataHome) + "pexilo";
    return MakeDirectories(directory) ? WithSlash(directory) : std::string();
}

std::string ModuleDirectory() {
    {
        std::lock_guard<std::mutex> guard(g_directoryLock);
        // The lock is held only for the read; the fallback lookup runs outside it.
        if (!g_moduleDirectory.empty()) return g_moduleDirectory;
    }
    const std::string executable = ExecutablePath();
    return executable.empty() ? std::string("./") : DirectoryOf(executable);
}

void SetModuleDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> guard(g_directoryLock);
    // An empty directory clears the override, so ModuleDirectory falls back to the executable's
    // directory.
    g_moduleDirectory = directory.empty() ? directory : WithSlash(directory);
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents) {
    // One generator per thread; if two writers pick the same name, O_EXCL makes the second open
    // fail instead of sharing the file.
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string temporary = path + ".tmp" + std::to_string(random() % 1000000);
    // A new file is the user's alone (settings with the scrambled password, history, contacts);
    // a replaced file keeps its permissions (below).
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // A write interrupted by a signal is retried; a write of zero bytes counts as a failure so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the file, or a crash could leave an
    // empty file under the real name.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok) {
        // Keep the permissions of the file being replaced.
        struct stat info {};
        // A failed chmod is ignored, and the new file then keeps the mode it was created with.
        if (::stat(path.c_str(), &info) == 0) ::chmod(temporary.c_str(), info.st_mode & 07777);
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    // On any failure the temporary file is removed and the file at path stays as it was.
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}
