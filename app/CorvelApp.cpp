#include "app/CorvelApp.h"

#include <unistd.h>

#include "app/FolderLock.h"
#include "app/InstallJournal.h"
#include "app/Log.h"
#include "app/ProgramDirectory.h"
#include "app/ProgramInfo.h"
#include "app/UpdaterHandover.h"

bool CorvelApp::InitInstance(const std::vector<std::string>& args) {
    std::string home;
    remaining_.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) {
            home = args[++i];
        } else if (args[i].rfind("--home=", 0) == 0) {
            home = args[i].substr(7);
        } else {
            remaining_.push_back(args[i]);
        }
    }

    programDirectory_ = ResolveProgramDirectory(home);
    if (programDirectory_.empty()) {
        lastError_ = home.empty() ? "No writable program directory" : "Can't create the program directory " + home;
        return false;
    }
    SetModuleDirectory(programDirectory_);
    // Every relative file name of the program resolves in its own directory from here on.
    if (::chdir(programDirectory_.c_str()) != 0) {
        lastError_ = "Can't enter the program directory " + programDirectory_;
        return false;
    }
    PrepareLog(programDirectory_ + pexilo::kLogFileName);
    RepairProgramFolder();
    RefreshUpdaterCopy(remaining_);
    return true;
}

void CorvelApp::RepairProgramFolder() {
    // The updater installs into the executable's folder; a crash there leaves a record that the
    // next start finishes or undoes. A running update holds the folder, and is left alone.
    const std::string folder = DirectoryOf(ExecutablePath());
    if (folder.empty() || ::access(folder.c_str(), W_OK) != 0) return;
    FolderLock lock(folder);
    if (!lock.Held()) return;
    std::string what;
    if (RepairInterruptedInstall(folder, what) != RepairResult::kNothing)
        LogInfo("RepairProgramFolder()", what);
}
