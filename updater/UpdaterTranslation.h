// The updater's language: Chinese, its own, under a Chinese (or the C) locale; English under any
// other, as for the main program. Qt's own texts (the details button of a box) follow the choice.
#pragma once

#include <QLocale>
#include <QTranslator>

class UpdaterTranslation {
public:
    // Installs the translation `locale` asks for into the application.
    void Install(const QLocale& locale);
    // Takes it out again (Chinese).
    void Remove();

private:
    QTranslator own_;
    QTranslator qt_;
};
