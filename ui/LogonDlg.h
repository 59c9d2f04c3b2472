// The login window: account and password with their remember boxes, the login button (Return
// too), the status line and busy animation while the session's login sequence runs, and the
// messages and questions of its results.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include "ui/PhoneBackend.h"

class CLabel;
class CPictureEx;
class CSXButton;
class DiagnoseDlg;
class QCheckBox;
class QLineEdit;
class WebRegDlg;

class LogonDlg : public QDialog {
    Q_OBJECT
public:
    explicit LogonDlg(IPhoneBackend& phone, QWidget* parent = nullptr);

    // Login button or Return: starts a login, or cancels the running one.
    void StartOrCancel();
    bool Busy() const { return busy_; }

    // From the session (UI thread).
    void ShowStatus(const QString& text);
    // The sequence ended with `result` (2 wrong account, 3 quitting for an update, 4 portal
    // unreachable, 5 network unusable); 0 waits for the registration result.
    void OnLoginResult(int result);
    void OnRegistered();
    void OnRegisterFailed(int status);
    // Registration never answered on any address and server.
    void OnRegisterNoAnswer();
    // A question of the sequence (update offers); `answer` gets Yes (true) or No.
    void Ask(const QString& title, const QString& text, std::function<void(bool)> answer);
    // The login's offer of a newer version (`question` as the session words it), naming the
    // `version` offered.
    void AskUpdate(const QString& question, std::function<void(bool)> answer, const QString& version = {});
    // The news of a newer version that the system's package manager brings; `closed` when read.
    void TellUpdate(const QString& text, std::function<void()> closed, const QString& version = {});

    QLineEdit* AccountEdit() const { return account_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QString StatusText() const;
    // The message box currently open (tests read its title and text), or null.
    QWidget* OpenMessage() const { return message_; }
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
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void SetBusy(bool busy);
    // `more` (when not empty) stands below `text`.
    void ShowMessage(int icon, const QString& title, const QString& text, std::function<void(bool)> answer,
                     const QString& more = {});
    // The line below an update offer that names the version offered.
    QString VersionLine(const QString& version) const;

    IPhoneBackend& phone_;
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
    QWidget* message_ = nullptr;
    DiagnoseDlg* diagnose_ = nullptr;
    QPointer<WebRegDlg> registration_;
    bool busy_ = false;
    QPoint dragFrom_;
};
