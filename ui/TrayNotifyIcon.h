// The tray icon of the main window: tooltip, context menu, double click, balloons. Where the
// desktop has no tray the icon is never shown and IsAvailable() says so; the main window then
// asks the exit question on close instead of hiding where nobody could reach it.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

class CTrayNotifyIcon : public QObject {
    Q_OBJECT
public:
    CTrayNotifyIcon(const QIcon& icon, const QString& tooltip, QMenu* menu, QObject* parent = nullptr);
    static bool IsAvailable();
    bool Shown() const { return tray_.isVisible(); }
    void Remove() { tray_.hide(); }
    // Information balloon for 10 s; text at most 256 characters, title at most 64.
    void ShowBalloon(const QString& text, const QString& title);

signals:
    void doubleClicked();

private:
    QSystemTrayIcon tray_;
};
