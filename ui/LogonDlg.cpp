/*
 * Builds the frameless login window and runs one login attempt at a time through it. StartOrCancel
 * hands the fields and remember boxes to the PhoneBackend and switches the window into its busy
 * state. The backend's signals come back to ShowStatus, OnLoginResult, OnRegisterFailed,
 * OnRegisterNoAnswer, AskUpdate and TellUpdate, which show a message or question and leave the
 * busy state. busy_ is the shared state: SetBusy keeps it in step with which widgets show, and the
 * failure handlers check it to tell whether a failure belongs to a running attempt. Failures that
 * point at the network offer the diagnostics window through diagnosticsWanted.
 */
#include "ui/LogonDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include "portal/WebServerInterface.h"
#include "ui/DiagnoseDlg.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/StatusTexts.h"
#include "ui/WebPageModule.h"
#include "ui/WebRegDlg.h"

namespace {
// Height of the skinned header strip; the column layout's top margin is set from it, so the fields
// start below the painted header.
constexpr int kHeaderHeight = 96;
}

LogonDlg::LogonDlg(PhoneBackend& phone, QWidget* parent) : SkinnedWindow(parent), phone_(phone) {
    SetSkin(kHeaderHeight, QRect(20, 26, 44, 44), true);
    setObjectName("LogonDlg");
    setWindowTitle(tr("Pexilo 登录"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(QIcon(Gallery().Image(133)));
    setFixedSize(300, 400);

    minimiseButton_ = new CSXButton(this);
    minimiseButton_->SetImages(3003);
    closeButton_ = new CSXButton(this);
    closeButton_->SetImages(3006);
    // The two title buttons are placed by hand, outside the layout: 20 wide at x 250 and 274 in a
    // 300-wide window, they end at 270 and 294, leaving 6 pixels at the right edge.
    minimiseButton_->setGeometry(250, 6, 20, 20);
    closeButton_->setGeometry(274, 6, 20, 20);
    connect(minimiseButton_, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(closeButton_, &QAbstractButton::clicked, this, &QWidget::close);

    auto* column = new QVBoxLayout(this);
    // Top margin 96 + 14 = 110 pixels, so the first row sits 14 pixels under the header.
    column->setContentsMargins(24, kHeaderHeight + 14, 24, 0);
    column->setSpacing(8);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    accountLabel_ = new CLabel(tr("手机 / 账号："), this);
    passwordLabel_ = new CLabel(tr("密码："), this);
    account_ = new QLineEdit(this);
    // The object names on the fields, status, login button and register link are what scripted
    // test input uses to find, click and read these widgets.
    account_->setObjectName("account");
    password_ = new QLineEdit(this);
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {account_, password_}) e->setMinimumHeight(28);
    grid->addWidget(accountLabel_, 0, 0, Qt::AlignRight);
    grid->addWidget(account_, 0, 1);
    grid->addWidget(passwordLabel_, 1, 0, Qt::AlignRight);
    grid->addWidget(password_, 1, 1);
    column->addLayout(grid);

    auto* boxes = new QHBoxLayout;
    rememberAccount_ = new QCheckBox(tr("保存账号信息"), this);
    rememberPassword_ = new QCheckBox(tr("保存密码"), this);
    boxes->addWidget(rememberAccount_);
    boxes->addWidget(rememberPassword_);
    column->addLayout(boxes);

    status_ = new CLabel(QString(), this);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    busyAnimation_ = new CPictureEx(this);
    busyAnimation_->setAlignment(Qt::AlignCenter);
    busyAnimation_->SetFrames(Gallery().Frames(201), 90);
    column->addWidget(busyAnimation_);
    column->addWidget(status_);

    loginButton_ = new CSXButton(this);
    loginButton_->setObjectName("loginButton");
    loginButton_->SetImages(3010);
    loginButton_->setText(tr("登录"));
    QFont buttonFont = CResGallery::BoldFont();
    buttonFont.setPixelSize(15);
    loginButton_->setFont(buttonFont);
    loginButton_->setFixedSize(200, 36);
    column->addWidget(loginButton_, 0, Qt::AlignHCenter);

    auto* links = new QHBoxLayout;
    registerLink_ = new CLabel(tr("新用户免费注册"), this);
    registerLink_->setObjectName("registerLink");
    forgotLink_ = new CLabel(tr("忘记了密码？"), this);
    for (CLabel* l : {registerLink_, forgotLink_}) {
        l->SetLink();
        l->SetColor(QColor(14, 143, 134));
        links->addWidget(l, 0, Qt::AlignHCenter);
    }
    column->addLayout(links);
    column->addStretch();

    banner_ = new CPictureEx(this);
    banner_->SetFrames(Gallery().Frames(179), 400, 3);
    banner_->setFixedHeight(48);
    column->addWidget(banner_);

    connect(loginButton_, &QAbstractButton::clicked, this, &LogonDlg::StartOrCancel);
    // The forgot-password link opens no dialog of its own; the backend's services handle it
    // entirely.
    connect(forgotLink_, &CLabel::clicked, this, [this] { phone_.Services().OpenFindPassword(); });
    connect(registerLink_, &CLabel::clicked, this, &LogonDlg::RegisterNewUser);

    // The remembered account: the user name when that is remembered, else the phone number.
    const SavedAccount remembered = phone_.RememberedAccount();
    // The fields and boxes are filled before SetBusy(false), which then shows them in the idle
    // layout.
    account_->setText(QString::fromStdString(remembered.account));
    rememberAccount_->setChecked(remembered.rememberAccount);
    rememberPassword_->setChecked(remembered.rememberPassword);
    password_->setText(QString::fromStdString(remembered.password));
    // busy_ already starts false, but this call is what hides the status line and busy animation
    // at first and sets the login button's idle images and text.
    SetBusy(false);
    banner_->Draw();
    (account_->text().isEmpty() ? account_ : password_)->setFocus();

    // The diagnostics window, hidden until the user accepts the diagnostics question. A run uses
    // the account and password in the fields now.
    diagnose_ = new DiagnoseDlg(this);
    diagnose_->SetHooks(
        [this] {
            // The && chain short-circuits, so StartDiagnostics is only called when both fields
            // hold text and no login runs; otherwise the hook answers false without touching the
            // backend.
            return !account_->text().isEmpty() && !password_->text().isEmpty() && !busy_ &&
                   phone_.StartDiagnostics(account_->text().toStdString(), password_->text().toStdString());
        },
        [this] { phone_.StopDiagnostics(); });
    // Diagnostics reports go straight to the diagnostics window, whether or not it shows.
    connect(&phone_, &PhoneBackend::diagnosticsChanged, diagnose_, &DiagnoseDlg::ShowReport);
    connect(&phone_, &PhoneBackend::loginStatusChanged, this, &LogonDlg::ShowStatus);
    connect(&phone_, &PhoneBackend::loginFailed, this, &LogonDlg::OnLoginResult);
    connect(&phone_, &PhoneBackend::registrationFailed, this, &LogonDlg::OnRegisterFailed);
    connect(&phone_, &PhoneBackend::registrationNotAnswered, this, &LogonDlg::OnRegisterNoAnswer);
    connect(&phone_, &PhoneBackend::updateOffered, this, &LogonDlg::AskUpdate);
    connect(&phone_, &PhoneBackend::updateNews, this, &LogonDlg::TellUpdate);
    // A server or port that cannot be used: as a portal that cannot be reached.
    connect(&phone_, &PhoneBackend::connectionFailed, this, [this] {
        // A connection failure only counts while a login runs; it then takes the same path as an
        // unreachable portal, which offers diagnostics. Outside an attempt it is ignored.
        if (busy_) OnLoginResult(LoginResult::kPortalUnreachable);
    });
    // diagnosticsWanted is emitted from the failure questions' answer callbacks; this handler
    // brings up the hidden diagnostics window.
    connect(this, &LogonDlg::diagnosticsWanted, this, [this] {
        diagnose_->show();
        diagnose_->raise();
    });
}

QString LogonDlg::StatusText() const {
    return status_->text();
}

// While busy, only the status line, the busy animation and the login button (now a cancel button)
// show; the fields, labels, boxes and links hide, and the animation starts or stops with the
// state.
void LogonDlg::SetBusy(bool busy) {
    busy_ = busy;
    loginButton_->SetImages(busy ? 3011 : 3010);
    loginButton_->setText(busy ? tr("取消") : tr("登录"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{account_, password_, accountLabel_, passwordLabel_, rememberAccount_,
                                         rememberPassword_, registerLink_, forgotLink_}) {
        w->setVisible(!busy);
    }
    status_->setVisible(busy);
    busyAnimation_->setVisible(busy);
    if (busy) {
        busyAnimation_->Draw();
    } else {
        busyAnimation_->Stop();
    }
}

void LogonDlg::StartOrCancel() {
    const QString account = account_->text();
    const QString password = password_->text();
    // The empty-field check comes before the busy test, so it applies to a cancel as well as a
    // start.
    if (account.isEmpty() || password.isEmpty()) return;
    if (busy_) {
        phone_.CancelLogin();
        SetBusy(false);
        return;
    }
    // Clearing first keeps the previous attempt's status text from showing in the new busy state.
    status_->clear();
    SetBusy(true);
    // Request fields in order: account, password, remember-account box, remember-password box.
    phone_.StartLogin({account.toStdString(), password.toStdString(), rememberAccount_->isChecked(),
                       rememberPassword_->isChecked()});
}

WebRegDlg* LogonDlg::OpenRegistration() const {
    // registration_ is a QPointer, so this is null once the delete-on-close dialog is gone.
    return registration_.data();
}

void LogonDlg::RegisterNewUser() {
    // A second click on the link brings the open dialog forward instead of opening another.
    if (registration_) {
        registration_->raise();
        registration_->activateWindow();
        return;
    }
    // The registration page needs the web page module; without it the link says so.
    IWebPageModule* module = web_page_module::Load();
    auto* dlg = module ? new WebRegDlg(*module, phone_.Services().WebSite(), this) : nullptr;
    // A dialog without a page is discarded here too; the warning names the module's file name.
    if (!dlg || !dlg->Page()) {
        delete dlg;
        ShowMessage(QMessageBox::Warning, tr("新用户注册"),
                    tr("无法打开注册页面：本程序的网页组件 %1 缺失或无法加载，请重新安装本程序。")
                        .arg(QString::fromLatin1(web_page_module::kFileName)),
                    {});
        return;
    }
    // Delete-on-close plus the QPointer in registration_ means no pointer to a deleted dialog
    // stays behind.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    registration_ = dlg;
    connect(dlg, &QDialog::finished, this, [this, dlg](int) {
        // Cleared first, so the link opens a fresh dialog even when the registration created no
        // account.
        registration_ = nullptr;
        // Only an account and a password that passed the checks reach the fields.
        const auto created = dlg->NewAccount();
        if (!created) return;
        account_->setText(QString::fromStdString(created->account));
        password_->setText(QString::fromStdString(created->password));
        rememberAccount_->setChecked(true);
        rememberPassword_->setChecked(true);
    });
    // open() returns at once; the outcome arrives through the finished handler above.
    dlg->open();
}

void LogonDlg::ShowStatus(const PhoneText& text) {
    status_->setText(Shown(text));
}

void LogonDlg::Ask(const QString& title, const QString& text, std::function<void(bool)> answer) {
    ShowMessage(QMessageBox::Question, title, text, std::move(answer));
}

void LogonDlg::AskUpdate(const PhoneText& question, const std::string& version) {
    // show() first, so the question is in front even after OnRegistered has hidden this window;
    // the yes or no goes back through AnswerUpdate.
    show();
    ShowMessage(
        QMessageBox::Question, tr("升级提示"), Shown(question),
        [this](bool yes) { phone_.AnswerUpdate(yes); }, nullptr, VersionLine(version));
}

void LogonDlg::TellUpdate(const PhoneText& text, const std::string& version) {
    show();
    // Any button counts as read: the answer's bool is ignored and AnswerUpdate always gets true.
    ShowMessage(
        QMessageBox::Information, tr("升级提示"), Shown(text), [this](bool) { phone_.AnswerUpdate(true); },
        nullptr, VersionLine(version));
}

QString LogonDlg::VersionLine(const std::string& version) const {
    // An empty version gives an empty string, so no version line is added; "2.1" gives the
    // "新版本：2.1" line.
    return version.empty() ? QString() : tr("新版本：%1").arg(QString::fromStdString(version));
}

void LogonDlg::OnLoginResult(LoginResult result) {
    // kReady waits for the registration; kUpdating is quitting.
    if (result == LoginResult::kReady || result == LoginResult::kUpdating) return;
    // Only a wrong password gets a plain error; any other failing result is treated as a
    // connection failure and offers diagnostics.
    if (result == LoginResult::kWrongPassword) {
        ShowMessage(QMessageBox::Critical, tr("登陆失败"), tr("登录失败，请检查账号和密码是否正确。"), {});
    } else {
        ShowMessage(QMessageBox::Question, tr("登陆失败"),
                    tr("登录失败，无法连接到服务器。是否启用故障诊断程序？"), [this](bool yes) {
                        if (yes) emit diagnosticsWanted();
                    });
    }
    SetBusy(false);
}

void LogonDlg::OnRegistered() {
    // After a successful registration the login window hides and busy_ is false, so later failure
    // handlers show only the window and ask nothing.
    SetBusy(false);
    hide();
}

// The status code is unused. show() brings the window back, and the question is asked only if a
// login was running, read before SetBusy clears the flag.
void LogonDlg::OnRegisterFailed(int) {
    show();
    const bool wasBusy = busy_;
    SetBusy(false);
    if (wasBusy) {
        Ask(tr("登录失败"), tr("登录失败，服务器返回错误。是否启动故障诊断程序？"), [this](bool yes) {
            if (yes) emit diagnosticsWanted();
        });
    }
}

void LogonDlg::OnRegisterNoAnswer() {
    show();
    // Outside an attempt only the window is shown again; no question is asked.
    if (!busy_) return;
    SetBusy(false);
    Ask(tr("登录失败"), tr("登录失败，服务器没有响应。是否启动故障诊断程序？"), [this](bool yes) {
        if (yes) emit diagnosticsWanted();
    });
}

void LogonDlg::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad's Enter both act as the login button, so during a login they cancel
    // it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        StartOrCancel();
        return;
    }
    if (event->key() == Qt::Key_Escape) return;  // Escape does not close the login window
    QDialog::keyPressEvent(event);
}

// The title text starts at x 74, 10 pixels right of the header rectangle given to SetSkin (x 20,
// 44 wide), with the same top and height so the two line up.
void LogonDlg::PaintHeader(QPainter& p) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(26);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(74, 26, 200, 44), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pexilo"));
}
