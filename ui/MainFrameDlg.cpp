/*
 * Builds the main window and owns the login window, linking them through the backend's
 * registration. The constructor lays out the header, tabs, command buttons, stacked dial and
 * contacts pages, banner and tray menu, and creates the LogonDlg without a parent. Start shows
 * only the login window. OnRegistered fills the header and shows the main window on the first
 * successful registration, and on each one refreshes the contacts and hides the login window.
 * Message, BringToFront and the recharge dialog pick their owner by whether the main window shows
 * yet. Every exit goes through Quit, which runs once and ends the application when the backend's
 * shutdown calls back.
 */
#include "ui/MainFrameDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/Log.h"
#include "app/ProgramInfo.h"
#include "client/AccountBadge.h"
#include "ui/CallHistoryCtrl.h"
#include "ui/ContactsPage.h"
#include "ui/DialPanel.h"
#include "ui/LogonDlg.h"
#include "ui/RechargeDialog.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/TrayNotifyIcon.h"

namespace {
constexpr int kHeaderHeight = 96;
}

MainFrameDlg::MainFrameDlg(PhoneBackend& phone, QWidget* parent) : SkinnedWindow(parent), phone_(phone) {
    SetSkin(kHeaderHeight, QRect(12, 12, 48, 48), false);
    setObjectName("MainFrameDlg");
    setWindowTitle(QStringLiteral("Pexilo"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(QIcon(Gallery().Image(133)));
    setFixedSize(300, 600);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: account, presence, class badge; minimise and close.
    auto* header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(header);
    // The 70-pixel left margin keeps the account text clear of the header rectangle passed to
    // SetSkin, which ends at x 60.
    headerRow->setContentsMargins(70, 12, 8, 24);
    accountLabel_ = new CLabel(QString(), header);
    accountLabel_->setObjectName("accountLabel");
    QFont accountFont(QStringLiteral("Comic"));
    accountFont.setPixelSize(16);
    accountFont.setBold(true);
    accountLabel_->setFont(accountFont);
    accountLabel_->SetColor(Qt::white);
    presenceLabel_ = new CLabel(tr("<在线>"), header);
    presenceLabel_->setFont(CResGallery::NormalFont());
    presenceLabel_->SetColor(Qt::white);
    badge_ = new CSXButton(header);
    badge_->SetImages(3040);
    auto* minimise = new CSXButton(header);
    minimise->SetImages(3003);
    auto* close = new CSXButton(header);
    close->SetImages(3006);
    // The account on its own line (a phone number is long), presence and badge under it.
    auto* accountColumn = new QVBoxLayout;
    accountColumn->setSpacing(2);
    auto* presenceRow = new QHBoxLayout;
    presenceRow->addWidget(presenceLabel_);
    presenceRow->addWidget(badge_);
    presenceRow->addStretch();
    accountColumn->addWidget(accountLabel_);
    accountColumn->addLayout(presenceRow);
    headerRow->addLayout(accountColumn, 1);
    headerRow->addWidget(minimise, 0, Qt::AlignTop);
    headerRow->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(header);
    connect(minimise, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);

    // Tabs and command buttons.
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(8, 6, 8, 6);
    tabRow->setSpacing(4);
    dialTab_ = new CSXButton(this);
    contactsTab_ = new CSXButton(this);
    tabRow->addWidget(dialTab_);
    tabRow->addWidget(contactsTab_);
    tabRow->addStretch();
    // One row per command button: base image, tooltip to translate, member action (or null) and
    // whether the button starts hidden.
    struct Command {
        int image;
        const char* tip;
        void (MainFrameDlg::*action)();
        bool hidden;
    };
    const Command commands[] = {
        {2524, QT_TR_NOOP("点击查询余额"), &MainFrameDlg::BalanceCommand, false},
        {2527, QT_TR_NOOP("点击发送短信"), &MainFrameDlg::MessageCommand, false},
        {2530, QT_TR_NOOP("点击查询历史记录"), nullptr, true},
        {2533, QT_TR_NOOP("点击开始充值"), &MainFrameDlg::RechargeCommand, false},
    };
    for (const Command& c : commands) {
        auto* b = new CSXButton(this);
        // Each button takes three consecutive images from its base: 2524 gives 2524, 2525 and
        // 2526.
        b->SetImages(c.image, c.image + 1, c.image + 2);
        b->setToolTip(tr(c.tip));
        b->setVisible(!c.hidden);
        // The entry with no member action is recognised by its image number and wired to the
        // call-details service instead; it is still hidden by its table row.
        if (c.image == 2530)
            connect(b, &QAbstractButton::clicked, this, [this] { phone_.Services().OpenCallDetails(); });
        if (c.action) connect(b, &QAbstractButton::clicked, this, c.action);
        tabRow->addWidget(b);
    }
    auto* site = new CSXButton(this);
    site->SetImages(3029);
    site->setToolTip(tr("点击访问官方网站"));
    connect(site, &QAbstractButton::clicked, this, [this] { phone_.Services().OpenHomePage(); });
    tabRow->addWidget(site);
    column->addLayout(tabRow);

    // Page order matters: ShowPage and CurrentPage treat index 0 as the dial page and 1 as
    // contacts.
    pages_ = new QStackedWidget(this);
    dialPanel_ = new DialPanel(phone_, pages_);
    contactPanel_ = new ContactsPage(phone_, pages_);
    pages_->addWidget(dialPanel_);
    pages_->addWidget(contactPanel_);
    column->addWidget(pages_, 1);
    connect(dialTab_, &QAbstractButton::clicked, this, [this] { ShowPage(0); });
    connect(contactsTab_, &QAbstractButton::clicked, this, [this] { ShowPage(1); });
    // A contact is called as a number typed on the dial page.
    connect(contactPanel_, &ContactsPage::dialWanted, this, [this](const QString& number) {
        ShowPage(0);
        dialPanel_->DialNumber(number);
    });
    connect(dialPanel_, &DialPanel::addContactWanted, this,
            [this](const QString& number) { contactPanel_->NewContactFor(number, 1); });

    banner_ = new CPictureEx(this);
    banner_->SetFrames(Gallery().Frames(179), 400, 3);
    banner_->setFixedHeight(48);
    banner_->setAlignment(Qt::AlignCenter);
    column->addWidget(banner_);

    trayMenu_ = new QMenu(this);
    trayMenu_->addAction(tr("查询余额"), this, &MainFrameDlg::BalanceCommand);
    trayMenu_->addAction(tr("话费充值"), this, &MainFrameDlg::RechargeCommand);
    trayMenu_->addAction(tr("发送短信"), this, &MainFrameDlg::MessageCommand);
    trayMenu_->addAction(tr("关于"), this, &MainFrameDlg::AboutCommand);
    trayMenu_->addAction(tr("退出程序"), this, &MainFrameDlg::ExitCommand);
    tray_ = new CTrayNotifyIcon(windowIcon(), QStringLiteral("Pexilo"), trayMenu_, this);
    connect(tray_, &CTrayNotifyIcon::doubleClicked, this, &MainFrameDlg::RestoreFromTray);

    // An incoming call switches to the dial page, brings the window out of the tray or minimised
    // state to the front, and shows a tray balloon with the caller text.
    connect(dialPanel_, &DialPanel::incomingCall, this, [this](const QString& text) {
        ShowPage(0);
        show();
        showNormal();
        BringToFront();
        tray_->ShowBalloon(text, tr("来电提醒"));
    });

    // No parent, so the login window is its own top-level window and Qt does not delete it with
    // this one; the destructor does.
    logon_ = new LogonDlg(phone_, nullptr);
    connect(&phone_, &PhoneBackend::registered, this, &MainFrameDlg::OnRegistered);
    // The updater takes over (or a required update was declined): the program ends.
    connect(&phone_, &PhoneBackend::loginFailed, this, [this](LoginResult result) {
        // kUpdating reaches this handler as well as LogonDlg, which ignores it; here it ends the
        // program without questions.
        if (result == LoginResult::kUpdating) ExitWithoutQuestions();
    });
    // Sets the tab images for the initial page as well as the page itself.
    ShowPage(0);
}

MainFrameDlg::~MainFrameDlg() {
    delete logon_;
}

void MainFrameDlg::Start() {
    logon_->show();
    LogInfo("MainFrameDlg::Start()", "login window shown");
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres on the available area: with 1920×1040 available from (0,0), the centre is
        // (959,519); the 300×400 window's rect centre is (149,199), so it moves to (810,320).
        logon_->move(screen->availableGeometry().center() - logon_->rect().center());
    }
    // The main window is not visible yet, so this raises the login window.
    BringToFront();
}

void MainFrameDlg::ShowPage(int index) {
    pages_->setCurrentIndex(index);
    const bool dial = index == 0;
    if (dial) {
        // The selected tab gets its image triple in reverse order; the other tab gets its triple
        // in order.
        dialTab_->SetImages(2502, 2501, 2500);
        contactsTab_->SetImages(2505, 2504, 2503);
    } else {
        dialTab_->SetImages(2500, 2501, 2502);
        contactsTab_->SetImages(2503, 2504, 2505);
    }
}

int MainFrameDlg::CurrentPage() const {
    return pages_->currentIndex();
}

void MainFrameDlg::OnRegistered() {
    // The header is filled, centred and shown only on the first registration; later ones skip to
    // refreshing contacts and hiding the login window.
    if (!headerShown_) {
        headerShown_ = true;
        accountLabel_->setText(QString::fromStdString(phone_.AccountName()));
        const std::string className = phone_.AccountClass();
        badge_->SetImages(BadgeImageForClass(className));
        // The class text comes from the portal: shown as plain text, never as markup.
        badge_->setToolTip(QString::fromStdString(className).toHtmlEscaped());
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
        ShowPage(0);
        show();
        BringToFront();
        dialPanel_->NumberBox()->setFocus();
        LogInfo("MainFrameDlg::OnRegistered()", "main window shown");
    }
    contactPanel_->Refresh();  // the login merged the portal's book
    logon_->OnRegistered();
    // On later registrations the number box gets focus only while the window is visible, not while
    // it sits in the tray.
    if (isVisible()) dialPanel_->NumberBox()->setFocus();
}

void MainFrameDlg::BringToFront() {
    // Before the first registration the main window is hidden, so the login window is the one
    // raised.
    QWidget* w = isVisible() ? static_cast<QWidget*>(this) : logon_;
    w->raise();
    w->activateWindow();
}

void MainFrameDlg::RestoreFromTray() {
    // Before the first registration there is no main window to restore, so the tray brings back
    // the login window.
    if (!headerShown_) {
        logon_->show();
        logon_->raise();
        logon_->activateWindow();
        return;
    }
    show();
    showNormal();
    BringToFront();
}

void MainFrameDlg::Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                           std::function<void(bool)> answer) {
    // The box is owned by whichever window shows now, so it appears in front of it.
    ShowMessage(icon, title, text, std::move(answer), isVisible() ? static_cast<QWidget*>(this) : logon_);
}

void MainFrameDlg::BalanceCommand() {
    phone_.Services().QueryBalance([this](bool ok, std::string text) {
        if (!ok) return;  // the portal client keeps its status; nothing is shown
        Message(QMessageBox::Information, QStringLiteral("Pexilo"),
                tr("查询结果：%1").arg(QString::fromStdString(text)));
    });
}

void MainFrameDlg::MessageCommand() {
    Message(QMessageBox::Information, QStringLiteral("Pexilo"), tr("抱歉，短信功能尚未开通！"));
}

void MainFrameDlg::RechargeCommand() {
    if (recharge_) {
        recharge_->raise();
        recharge_->activateWindow();
        return;
    }
    // Parented to this window only once it shows, otherwise top-level; ApplicationModal blocks
    // every other window while it is open, and recharge_ clears when the delete-on-close dialog
    // goes.
    auto* dlg = new RechargeDialog(phone_.Services(), isVisible() ? this : nullptr);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    recharge_ = dlg;
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->show();
}

QDialog* MainFrameDlg::OpenRecharge() const {
    return recharge_;
}

void MainFrameDlg::AboutCommand() {
    Message(
        QMessageBox::Information, tr("关于Pexilo"),
        tr("Pexilo 网络电话客户端") + QStringLiteral("\n") + QString::fromLatin1(pexilo::kProgramVersion));
}

void MainFrameDlg::ExitCommand() {
    const bool inCall = phone_.AnyLineBusy();
    const QString question =
        inCall ? tr("退出程序将会结束当前呼叫，是否继续？") : tr("您将退出Pexilo应用程序，是否继续？");
    // inCall is captured when asking, so the hang-up happens only if a call was running then.
    Message(QMessageBox::Question, QStringLiteral("Pexilo"), question, [this, inCall](bool yes) {
        if (!yes) return;
        if (inCall) dialPanel_->HangUpCommand();
        Quit();
    });
}

void MainFrameDlg::ExitWithoutQuestions() {
    // Same exit path as ExitCommand with yes answered, without the question.
    if (phone_.AnyLineBusy()) dialPanel_->HangUpCommand();
    Quit();
}

void MainFrameDlg::Quit() {
    // quitting_ lets the teardown run once, even if exit is asked again while the backend shuts
    // down.
    if (quitting_) return;
    quitting_ = true;
    tray_->Remove();
    logon_->hide();
    hide();
    // The application quits only when the backend's shutdown calls back; the windows and tray icon
    // are already gone by then.
    phone_.Shutdown([] { QCoreApplication::quit(); });
}

void MainFrameDlg::closeEvent(QCloseEvent* event) {
    // Once quitting, the close goes ahead without a question.
    if (quitting_) return event->accept();
    // Otherwise the close itself never goes through: with a tray icon both windows only hide.
    event->ignore();
    if (tray_->Shown()) {
        // The program keeps running in the tray.
        hide();
        logon_->hide();
        return;
    }
    // No tray to come back from: closing is leaving.
    ExitCommand();
}

void MainFrameDlg::mousePressEvent(QMouseEvent* event) {
    // A left press on the window hides the dial panel's history popup if it shows; the base class
    // still gets the press.
    if (event->button() == Qt::LeftButton && dialPanel_->HistoryPopup()->isVisible())
        dialPanel_->HistoryPopup()->hide();
    SkinnedWindow::mousePressEvent(event);  // and the drag by the header
}
