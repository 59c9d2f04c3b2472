// The main window: account header with the class badge, the dial and contacts tabs with the
// account commands, the page area, the banner, the tray icon and its menu, and the exit path.
// It hides until the first registration and then shows the dial page with the number box
// focused.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "ui/PhoneBackend.h"
#include "ui/SkinnedWindow.h"

class CLabel;
class CPictureEx;
class CSXButton;
class CTrayNotifyIcon;
class ContactsPage;
class DialPanel;
class LogonDlg;
class QMenu;
class QStackedWidget;

class MainFrameDlg : public SkinnedWindow<QWidget> {
    Q_OBJECT
public:
    explicit MainFrameDlg(PhoneBackend& phone, QWidget* parent = nullptr);
    ~MainFrameDlg() override;

    // Shows the login window in front (start-up).
    void Start();
    // Registration succeeded: the header is filled the first time, the window shows.
    void OnRegistered();
    // Exit command (tray menu; close without a tray): asks, then ends the program.
    void ExitCommand();
    // The desktop session ends (SIGTERM, SIGINT): the exit path without questions.
    void ExitWithoutQuestions();

    LogonDlg* Logon() const { return logon_; }
    DialPanel* Dial() const { return dialPanel_; }
    ContactsPage* Contacts() const { return contactPanel_; }
    QMenu* TrayMenu() const { return trayMenu_; }
    // The recharge dialog while it is open, else null.
    QDialog* OpenRecharge() const;
    CSXButton* Badge() const { return badge_; }
    void ShowPage(int index);
    int CurrentPage() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void BalanceCommand();
    void MessageCommand();
    void RechargeCommand();
    void AboutCommand();
    void RestoreFromTray();
    void BringToFront();
    // A message box in front of what shows now (the login window before the first login).
    void Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                 std::function<void(bool)> answer = {});
    void Quit();

    PhoneBackend& phone_;
    LogonDlg* logon_;
    DialPanel* dialPanel_;
    ContactsPage* contactPanel_;
    QPointer<QDialog> recharge_;
    QStackedWidget* pages_;
    CLabel* accountLabel_;
    CLabel* presenceLabel_;
    CSXButton* badge_;
    CSXButton* dialTab_;
    CSXButton* contactsTab_;
    CPictureEx* banner_;
    QMenu* trayMenu_;
    CTrayNotifyIcon* tray_;
    bool headerShown_ = false;
    bool quitting_ = false;
};
