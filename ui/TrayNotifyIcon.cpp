/*
 * Wraps one QSystemTrayIcon: the constructor sets the tooltip and menu and shows the icon only
 * where a tray exists, so balloons appear only while it is visible.
 */
#include "ui/TrayNotifyIcon.h"

#include <QMenu>

CTrayNotifyIcon::CTrayNotifyIcon(const QIcon& icon, const QString& tooltip, QMenu* menu, QObject* parent)
    : QObject(parent), tray_(icon) {
    tray_.setToolTip(tooltip.left(128));
    tray_.setContextMenu(menu);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click (Trigger) also raises doubleClicked, so either activation reaches the
        // same handler.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) emit doubleClicked();
    });
    if (IsAvailable()) tray_.show();
}

bool CTrayNotifyIcon::IsAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayNotifyIcon::ShowBalloon(const QString& text, const QString& title) {
    if (tray_.isVisible()) tray_.showMessage(title.left(64), text.left(256), QSystemTrayIcon::Information, 10000);
}
