#include "ui/AccountDialogs.h"

Messenger DefaultMessenger() {
    return [](QMessageBox::Icon icon, const QString& title, const QString& text) {
        // Modal and without an owner window: the user answers it before the dialog goes on.
        QMessageBox box(icon, title, text, QMessageBox::Ok);
        box.exec();
    };
}
