// The login window: account and password with their remember boxes, the login button (Return
// too), the status line and busy animation while the session's login sequence runs, and the
// messages and questions of its results.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include "ui/PhoneBackend.h"
#include "ui/SkinnedWindow.h"

class CLabel;
class CPictureEx;
class CSXButton;
class DiagnoseDlg;
class QCheckBox;
class QLineEdit;
class WebRegDlg;

class LogonDlg : public SkinnedWindow<QDialog> {
    Q_OBJECT
public:
    explicit LogonDlg(PhoneBackend& phone, QWidget* parent = nullptr);

    // Login button or Return: starts a login, or cancels the running one.
    void StartOrCancel();
    bool Busy() const { return busy_; }

    // From the session (the backend's signals, UI thread).
    void ShowStatus(const PhoneText& text);
    // The sequence ended without logging in (kReady waits for the registration result, and
    // kUpdating ends the program).
    void OnLoginResult(LoginResult result);
    void OnRegistered();
    void OnRegisterFailed(int status);
    // Registration never answered on any address and server.
    void OnRegisterNoAnswer();
    // A question in a message box; `answer` gets Yes (true) or No.
    void Ask(const QString& title, const QString& text, std::function<void(bool)> answer);
    // The login's offer of a newer version, naming the `version` offered: the answer goes back
    // to the backend.
    void AskUpdate(const PhoneText& question, const std::string& version);
    // The news of a newer version that the system's package manager brings; the backend hears
    // when it was read.
    void TellUpdate(const PhoneText& text, const std::string& version);

    QLineEdit* AccountEdit() const { return account_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QString StatusText() const;
    // The "故障诊断" window (hidden until diagnosticsWanted).
    DiagnoseDlg* Diagnostics() const { return diagnose_; }
    // The new-user link: the web registration dialog; a registration that succeeds fills the
    // account and the password and ticks both remember boxes. Without the web page module
    // (WebPageModule.h) a message says the page cannot open.
    void RegisterNewUser();
    WebRegDlg* OpenRegistration() const;
    QCheckBox* RememberAccountBox() const { return rememberAccount_; }
    QCheckBox* RememberPasswordBox() const { return rememberPassword_; }

signals:
    void diagnosticsWanted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void PaintHeader(QPainter& painter) override;

private:
    void SetBusy(bool busy);
    // The line below an update offer that names the version offered.
    QString VersionLine(const std::string& version) const;

    PhoneBackend& phone_;
    QLineEdit* account_;
    QLineEdit* password_;
    CLabel* accountLabel_;
    CLabel* passwordLabel_;
    QCheckBox* rememberAccount_;
    QCheckBox* rememberPassword_;
    CSXButton* loginButton_;
    CLabel* registerLink_;
    CLabel* forgotLink_;
    CLabel* status_;
    CPictureEx* busyAnimation_;
    CPictureEx* banner_;
    CSXButton* minimiseButton_;
    CSXButton* closeButton_;
    DiagnoseDlg* diagnose_ = nullptr;
    QPointer<WebRegDlg> registration_;
    bool busy_ = false;
};
