// pexilo: the desktop softphone. Options: --home DIR (the program directory), and Qt's own.
#include <memory>

#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "ui/MainFrameDlg.h"
#include "ui/NullBackend.h"
#include "ui/PexiloApp.h"

int main(int argc, char** argv) {
    PexiloApp app(argc, argv);
    if (!app.InitInstance()) return 1;

    PreferenceSetting settings(pexilo::kSettingsFileName);
    settings.Load();
    PublishPreferences(&settings);
    CNullBackend phone(settings);

    MainFrameDlg window(phone);
    QObject::connect(&app, &PexiloApp::sessionEnding, &window, &MainFrameDlg::ExitWithoutQuestions);
    window.Start();
    const int code = app.exec();
    PublishPreferences(nullptr);
    return code;
}
