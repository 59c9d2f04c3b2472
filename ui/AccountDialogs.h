// What the account dialogs (short messages, recharge, contacts) share: how they show a message
// box. Their portal requests go through client/AccountServices.h.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Shows a message box; tests replace it to read what the user would see.
using Messenger = std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
Messenger DefaultMessenger();
