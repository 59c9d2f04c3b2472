#include "updater/ReleaseInstall.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace updater {

namespace {

struct Step {
    std::string destination;  // full path
    std::string fresh;        // the new file beside it, until renamed into place
    std::string backup;       // the old file, once moved aside; empty when there was none
    bool placed = false;
};

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Makes a unique empty file "<folder>.<tag>.XXXXXX" and returns its path ("" on failure).
std::string UniqueName(const std::string& folder, const char* tag, int* fdOut) {
    std::string pattern = folder + "." + tag + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    if (fdOut != nullptr) {
        *fdOut = fd;
    } else {
        ::close(fd);
    }
    return pattern;
}

bool LooksLikeProgram(const char* head, ssize_t size) {
    return (size >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (size >= 2 && std::memcmp(head, "#!", 2) == 0);
}

// Copies `source` to a new hidden file in `folder`; false with `why` set.
bool CopyBeside(const std::string& source, const std::string& folder, const std::string& destination, Step& step,
                std::string& why) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = Reason("cannot open", source);
        return false;
    }
    int out = -1;
    step.fresh = UniqueName(folder, "pexilo-new", &out);
    if (step.fresh.empty()) {
        why = Reason("cannot create a file in", folder);
        ::close(in);
        return false;
    }
    char buffer[65536];
    char head[4] = {};
    ssize_t headSize = 0;
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0) {
            ok = false;
            why = Reason("cannot read", source);
            break;
        }
        if (count == 0) break;
        if (headSize < 4) {
            const ssize_t take = std::min<ssize_t>(4 - headSize, count);
            std::memcpy(head + headSize, buffer, static_cast<std::size_t>(take));
            headSize += take;
        }
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(count - done));
            if (written < 0) {
                ok = false;
                why = Reason("cannot write", step.fresh);
                break;
            }
            done += written;
        }
        if (!ok) break;
    }
    mode_t mode = LooksLikeProgram(head, headSize) ? 0755 : 0644;
    struct stat old {};
    if (::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
    if (ok && ::fchmod(out, mode) != 0) {
        ok = false;
        why = Reason("cannot set the mode of", step.fresh);
    }
    if (ok && ::fsync(out) != 0) {
        ok = false;
        why = Reason("cannot sync", step.fresh);
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        why = Reason("cannot write", step.fresh);
    }
    ::close(in);
    return ok;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts back what the steps changed, last first.
void RollBack(std::vector<Step>& steps) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (!step->backup.empty()) {
            // Renaming the backup over the destination removes the new file in the same move.
            if (::rename(step->backup.c_str(), step->destination.c_str()) != 0) {
                std::perror(("cannot restore " + step->destination).c_str());
            }
        } else if (step->placed) {
            ::unlink(step->destination.c_str());
        }
        if (!step->fresh.empty() && !step->placed) ::unlink(step->fresh.c_str());
    }
}

}  // namespace

bool InstallRelease(const std::string& folder, const std::vector<StagedFile>& files, std::string& why) {
    std::vector<Step> steps;
    steps.reserve(files.size());
    for (const StagedFile& file : files) {
        Step step;
        step.destination = folder + file.destination;
        const bool copied = CopyBeside(file.stagedPath, folder, step.destination, step, why);
        steps.push_back(step);
        if (!copied) {
            RollBack(steps);
            return false;
        }
    }
    for (Step& step : steps) {
        struct stat old {};
        if (::lstat(step.destination.c_str(), &old) == 0) {
            step.backup = UniqueName(folder, "pexilo-old", nullptr);
            if (step.backup.empty()) {
                why = Reason("cannot create a file in", folder);
                RollBack(steps);
                return false;
            }
            if (::rename(step.destination.c_str(), step.backup.c_str()) != 0) {
                why = Reason("cannot move aside", step.destination);
                ::unlink(step.backup.c_str());
                step.backup.clear();
                RollBack(steps);
                return false;
            }
        }
        if (::rename(step.fresh.c_str(), step.destination.c_str()) != 0) {
            why = Reason("cannot put in place", step.destination);
            RollBack(steps);
            return false;
        }
        step.placed = true;
    }
    for (const Step& step : steps) {
        if (!step.backup.empty()) ::unlink(step.backup.c_str());
    }
    SyncFolder(folder);
    return true;
}

}  // namespace updater
