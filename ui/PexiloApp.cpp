#include "ui/PexiloApp.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>

#include "app/CorvelApp.h"
#include "app/ProgramDirectory.h"
#include "ui/ResGallery.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    // Only async-signal-safe work here: the event loop reads the byte.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

PexiloApp::PexiloApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Pexilo"));
    setQuitOnLastWindowClosed(false);  // the tray keeps the program
    // A steady caret: a blinking one wakes the idle program twice a second.
    setCursorFlashTime(0);
}

PexiloApp::~PexiloApp() {
    if (signalPipe[0] >= 0) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
}

bool PexiloApp::InitInstance() {
    std::vector<std::string> args;
    const QStringList qtLeft = arguments();
    for (int i = 1; i < qtLeft.size(); ++i) args.push_back(qtLeft[i].toStdString());
    CorvelApp core;
    if (!core.InitInstance(args)) {
        std::fprintf(stderr, "pexilo: %s\n", core.LastError().c_str());
        return false;
    }
    // The gallery beside the settings, else beside the executable.
    Gallery().Load({QString::fromStdString(core.ProgramDirectory()), applicationDirPath()});
    InstallTranslation();
    WatchSignals();
    return true;
}

void PexiloApp::InstallTranslation() {
    // Chinese is the program's own language; other locales get the English translation.
    // Qt's own texts (the Yes and No of the questions) follow the same choice.
    const QLocale locale = QLocale::system();
    const QString qtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (locale.language() == QLocale::Chinese || locale.language() == QLocale::C) {
        if (qtTranslator_.load(QStringLiteral("qtbase_zh_CN"), qtTranslations)) installTranslator(&qtTranslator_);
        return;
    }
    if (translator_.load(QStringLiteral(":/i18n/pexilo_en.qm"))) installTranslator(&translator_);
}

void PexiloApp::WatchSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        emit sessionEnding();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
