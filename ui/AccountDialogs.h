// What the account dialogs (short messages, recharge, web registration) share: how they run a
// portal request off the user-interface thread, and how they show a message box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Runs `work` on a worker thread and then `then` with its result on the user-interface thread
// (the client session's RunBlocking).
using RunBlocking = std::function<void(std::function<bool()> work, std::function<void(bool)> then)>;

// Shows a message box; tests replace it to read what the user would see.
using Messenger = std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
Messenger DefaultMessenger();
