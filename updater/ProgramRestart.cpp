/*
 * Builds the argument vector for the restart and spawns the main program from it with posix_spawn,
 * running in the given folder and in a session of its own. The call does not wait for the child.
 */
#include "updater/ProgramRestart.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "updater/ReleasePlan.h"

extern char** environ;

namespace updater {

std::vector<std::string> RestartArguments(const std::string& folder, bool updaterCopyInstalled) {
    // The name is appended directly, so folder must end in a separator: "/opt/pexilo/" gives
    // "/opt/pexilo/pexilo".
    std::vector<std::string> args = {folder + "pexilo"};
    if (updaterCopyInstalled) {
        args.push_back("/p");
        args.push_back(kUpdaterCopyName);
    }
    return args;
}

bool RestartMainProgram(const std::string& folder, bool updaterCopyInstalled, std::string& why) {
    std::vector<std::string> args = RestartArguments(folder, updaterCopyInstalled);
    std::vector<char*> argv;
    // argv points into the strings of args, which must live until posix_spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The program finds "vintrel.ex.bak" and its data relative to its own folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A new session keeps the program running after the updater and its session leader end.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(result);
    // argv[0] is a path, so no PATH search is done.
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        why = "cannot start " + args[0] + ": " + std::strerror(result);
        return false;
    }
    return true;
}

}  // namespace updater
