// pexilo: the desktop softphone. Options: --home DIR (the program directory), and Qt's own.
#include <cstdio>
#include <memory>

#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "ui/InputScript.h"
#include "ui/MainFrameDlg.h"
#include "ui/NullBackend.h"
#include "ui/PexiloApp.h"
#include "ui/SessionBackend.h"

int main(int argc, char** argv) {
    PexiloApp app(argc, argv);
    if (!app.InitInstance()) return 1;

    PreferenceSetting settings(pexilo::kSettingsFileName);
    settings.Load();

    // The phone (settings published, own addresses found, login ready); when it cannot be built
    // the windows still open, and say so at login.
    auto session = std::make_unique<SessionBackend>(settings);
    std::unique_ptr<NullBackend> none;
    PhoneBackend* phone = session.get();
    std::string error;
    if (!session->Open(&error)) {
        std::fprintf(stderr, "pexilo: %s\n", error.c_str());
        session.reset();
        none = std::make_unique<NullBackend>(settings);
        phone = none.get();
    }

    MainFrameDlg window(*phone);
    QObject::connect(&app, &PexiloApp::sessionEnding, &window, &MainFrameDlg::ExitWithoutQuestions);
    window.Start();
    CInputScript::FromEnvironment(&app);  // tests of the whole program only
    const int code = app.exec();
    session.reset();  // saves what the user asked to remember
    return code;
}
