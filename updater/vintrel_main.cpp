// vintrel: installs a new release of the program folder it lives in.
//
//   vintrel /p CATALOG /d BASE [--unattended]
//
// With a window it shows the progress dialog; with --unattended it asks nothing, shows nothing
// and exits with 0 only when the release was installed whole. Without a display to show the
// dialog on (the headless agent accepted the update, or an ssh session), it runs as with
// --unattended rather than failing to open a window.
//
// Every start, whatever its arguments, first takes the program folder's lock (a second run while
// one is going refuses at once, changes nothing and starts nothing), finishes or undoes an install
// a crash interrupted, and removes the staging folders killed runs left. Every end after that
// (installed, failed, cancelled, refused, bad arguments) starts "pexilo" in the same folder again.
// SIGTERM, SIGINT and SIGHUP cancel the run like the dialog's "取消" and close its boxes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FolderLock.h"
#include "app/InstallJournal.h"
#include "app/ProgramDirectory.h"
#include "app/ProgramInfo.h"
#include "portal/PortalConfig.h"
#include "ui/InputScript.h"
#include "updater/ProgramRestart.h"
#include "updater/StagingFolder.h"
#include "updater/UpdateProgressDialog.h"
#include "updater/UpdateRun.h"
#include "updater/UpdaterCommandLine.h"
#include "updater/UpdaterTranslation.h"

namespace {

updater::UpdateRun* g_run = nullptr;
// Written by the signal handler, read by the window's event loop.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    if (g_run != nullptr) g_run->Cancel();
    if (g_signalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
    }
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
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

void Say(const std::string& text) {
    std::fprintf(stderr, "vintrel: %s\n", text.c_str());
}

int Restart(const std::string& folder, bool updaterCopyInstalled, int status) {
    std::string why;
    if (!updater::RestartMainProgram(folder, updaterCopyInstalled, why)) Say(why);
    return status;
}

const char* OutcomeText(updater::UpdateOutcome outcome) {
    switch (outcome) {
        case updater::UpdateOutcome::kInstalled:
            return "installed";
        case updater::UpdateOutcome::kFailed:
            return "failed, the installed program is unchanged";
        case updater::UpdateOutcome::kCancelled:
            return "cancelled";
        case updater::UpdateOutcome::kRefused:
            return "refused";
        case updater::UpdateOutcome::kNotRestored:
            return "failed, and the installed program could not be fully restored (the next start tries "
                   "again)";
    }
    return "?";
}

// Exit statuses: 0 installed, 1 failed, 2 refused, 3 cancelled, 64 bad arguments.
int ExitStatus(updater::UpdateOutcome outcome) {
    switch (outcome) {
        case updater::UpdateOutcome::kInstalled:
            return 0;
        case updater::UpdateOutcome::kFailed:
            return 1;
        case updater::UpdateOutcome::kNotRestored:
            return 1;
        case updater::UpdateOutcome::kRefused:
            return 2;
        case updater::UpdateOutcome::kCancelled:
            return 3;
    }
    return 1;
}

// The window: the dialog until the run has ended and its last box is answered.
updater::UpdateOutcome RunWithWindow(int& argc, char** argv, updater::UpdateRun& run) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    UpdaterTranslation translation;
    translation.Install(QLocale::system());
    UpdateProgressDialog dialog(&run);
    updater::UpdateOutcome ended = updater::UpdateOutcome::kFailed;
    QObject::connect(&dialog, &UpdateProgressDialog::ended, [&](updater::UpdateOutcome outcome) {
        ended = outcome;
        // exit(), not quit(): quit() first asks every window to close and is dropped when one
        // does not, which would keep the updater running with nothing left to answer.
        QCoreApplication::exit(0);
    });
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* stopped = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(stopped, &QSocketNotifier::activated, [&] {
            char byte = 0;
            while (::read(g_signalPipe[0], &byte, 1) > 0) {
            }
            dialog.Stop();
        });
    }
    dialog.Start();
    CInputScript::FromEnvironment(&app);  // tests of the whole program only
    QApplication::exec();
    return ended;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = DirectoryOf(ExecutablePath());
    FolderLock lock(folder);
    if (!lock.Held()) {
        // The run that holds the folder starts the program when it ends; this one changes nothing.
        Say("refused: " + lock.Failure());
        return 2;
    }
    std::string repaired;
    if (RepairInterruptedInstall(folder, repaired) != RepairResult::kNothing) Say(repaired);
    if (const int stale = StagingFolder::RemoveStale(); stale > 0) {
        Say("removed " + std::to_string(stale) + " staging folder(s) of interrupted updates");
    }

    const std::vector<std::string> args(argv + 1, argv + argc);
    const updater::UpdaterCommandLine line = updater::ParseUpdaterCommandLine(args);
    if (!line.valid) {
        Say("usage: vintrel /p CATALOG /d BASE [--unattended]");
        return Restart(folder, false, 64);
    }

    // The same HTTP limits and certificate authorities as the program's portal client.
    const std::string settings = folder + pexilo::kSettingsFileName;
    Utility::SetHttpLimits(PortalConfig::Load(settings).httpLimits);
    updater::UpdateRun run(
        {line.catalogFile, line.downloadBase, folder, WebUpdate::ReadCatalogTrust(settings)});
    g_run = &run;
    InstallStopSignals();

    if (!run.Prepare()) {
        Say("release refused: " + run.Failure());
        return Restart(folder, false, ExitStatus(updater::UpdateOutcome::kRefused));
    }

    updater::UpdateOutcome outcome;
    if (line.unattended || !DisplayAvailable()) {
        outcome = run.Execute({});
    } else {
        outcome = RunWithWindow(argc, argv, run);
    }
    Say(std::string(OutcomeText(outcome)) + (run.Failure().empty() ? "" : ": " + run.Failure()));
    return Restart(folder, run.UpdaterCopyInstalled(), ExitStatus(outcome));
}
