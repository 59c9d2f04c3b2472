// The desktop program's application object: process start-up (program directory, log, updater
// hand-over), the resource gallery, the translation chosen by the system locale, and the end of
// the desktop session (SIGTERM, SIGINT) turned into the exit path.
#pragma once

#include <QApplication>
#include <QTranslator>

class QSocketNotifier;

class PexiloApp : public QApplication {
    Q_OBJECT
public:
    PexiloApp(int& argc, char** argv);
    ~PexiloApp() override;

    // Start-up with the arguments Qt left; false (with the reason on stderr) when the program
    // directory cannot be had.
    bool InitInstance();

signals:
    // The desktop session ends: leave as the exit command does, without questions.
    void sessionEnding();

private:
    void InstallTranslation();
    void WatchSignals();

    QTranslator translator_;
    QTranslator qtTranslator_;
    QSocketNotifier* signalNotifier_ = nullptr;
};
