// Process start-up shared by the windows and the headless agent: program directory, current
// directory, program log, the repair of an install a crash interrupted, and the updater
// hand-over, in that order.
#pragma once

#include <string>
#include <vector>

class CorvelApp {
public:
    // `args` excludes the program name. Recognises "--home DIR" (removed from the remaining
    // arguments); the rest are left for the caller in RemainingArgs(). False when no program
    // directory can be had; the reason is in LastError().
    bool InitInstance(const std::vector<std::string>& args);

    const std::string& ProgramDirectory() const { return programDirectory_; }
    const std::vector<std::string>& RemainingArgs() const { return remaining_; }
    const std::string& LastError() const { return lastError_; }

private:
    // Finishes or undoes an install that a crash interrupted in the executable's folder
    // (app/InstallJournal.h).
    void RepairProgramFolder();

    std::string programDirectory_;
    std::vector<std::string> remaining_;
    std::string lastError_;
};
