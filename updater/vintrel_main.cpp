// vintrel: installs a new release of the program folder it lives in.
//
//   vintrel /p CATALOG /d BASE [--unattended]
//
// With a window it shows the progress dialog; with --unattended it asks nothing, shows nothing
// and exits with 0 only when the release was installed whole. Without a display to show the
// dialog on (the headless agent accepted the update, or an ssh session), it runs as with
// --unattended rather than failing to open a window. Every end (installed, failed,
// cancelled, refused, bad arguments) starts "pexilo" in the same folder again. SIGTERM, SIGINT
// and SIGHUP cancel the run like the dialog's "取消".
#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ProgramDirectory.h"
#include "updater/ProgramRestart.h"
#include "updater/UpdateProgressDialog.h"
#include "updater/UpdateRun.h"
#include "updater/UpdaterCommandLine.h"

namespace {

updater::UpdateRun* g_run = nullptr;

void OnStopSignal(int) {
    if (g_run != nullptr) g_run->Cancel();
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Qt ends the process when its platform has no display, and nobody could answer a window there.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

void Say(const std::string& text) { std::fprintf(stderr, "vintrel: %s\n", text.c_str()); }

int Restart(const std::string& folder, bool updaterCopyInstalled, int status) {
    std::string why;
    if (!updater::RestartMainProgram(folder, updaterCopyInstalled, why)) Say(why);
    return status;
}

const char* OutcomeText(updater::UpdateOutcome outcome) {
    switch (outcome) {
        case updater::UpdateOutcome::kInstalled: return "installed";
        case updater::UpdateOutcome::kFailed: return "failed";
        case updater::UpdateOutcome::kCancelled: return "cancelled";
        case updater::UpdateOutcome::kRefused: return "refused";
    }
    return "?";
}

// Exit statuses: 0 installed, 1 failed, 2 refused, 3 cancelled, 64 bad arguments.
int ExitStatus(updater::UpdateOutcome outcome) {
    switch (outcome) {
        case updater::UpdateOutcome::kInstalled: return 0;
        case updater::UpdateOutcome::kFailed: return 1;
        case updater::UpdateOutcome::kRefused: return 2;
        case updater::UpdateOutcome::kCancelled: return 3;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const updater::UpdaterCommandLine line = updater::ParseUpdaterCommandLine(args);
    const std::string folder = DirectoryOf(ExecutablePath());
    if (!line.valid) {
        Say("usage: vintrel /p CATALOG /d BASE [--unattended]");
        return Restart(folder, false, 64);
    }

    updater::UpdateRun run({line.catalogFile, line.downloadBase, folder, updater::ReadUpdateKey(folder)});
    g_run = &run;
    InstallStopSignals();

    if (!run.Prepare()) {
        Say("release refused: " + run.Failure());
        return Restart(folder, false, ExitStatus(updater::UpdateOutcome::kRefused));
    }

    if (line.unattended || !DisplayAvailable()) {
        const updater::UpdateOutcome outcome = run.Execute({});
        Say(std::string(OutcomeText(outcome)) + (run.Failure().empty() ? "" : ": " + run.Failure()));
        return Restart(folder, run.UpdaterCopyInstalled(), ExitStatus(outcome));
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    UpdateProgressDialog dialog(&run);
    updater::UpdateOutcome ended = updater::UpdateOutcome::kFailed;
    QObject::connect(&dialog, &UpdateProgressDialog::ended, [&](updater::UpdateOutcome outcome) {
        ended = outcome;
        QApplication::quit();
    });
    dialog.Start();
    QApplication::exec();
    if (ended != updater::UpdateOutcome::kInstalled) Say(OutcomeText(ended) + std::string(": ") + run.Failure());
    return Restart(folder, run.UpdaterCopyInstalled(), ExitStatus(ended));
}
