#include "ui/AccountDialogs.h"

Messenger DefaultMessenger() {
    return [](QMessageBox::Icon icon, const QString& title, const QString& text) {
        // Without an owner window, as the dialogs' user errors have always been shown.
        QMessageBox box(icon, title, text, QMessageBox::Ok);
        box.exec();
    };
}
