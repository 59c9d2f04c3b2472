// The windows over the program's own wiring: what a person sees and what the keys and clicks do,
// under Qt's offscreen platform. The phone is the program's backend and session (client/) in
// simulated time, opposite a scripted SIP server and portal on loopback, so a window test fails
// when the window, the backend or the session misreads it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTranslator>

#include "app/PreferenceSetting.h"
#include "client/AccountBadge.h"
#include "client/CallHistory.h"
#include "client/ContactBook.h"
#include "client/DiagnosticsReport.h"
#include "client/DialCommands.h"
#include "client/PhoneTexts.h"
#include "client/SmsRules.h"
#include "portal/WebServerInterface.h"
#include "sip/CallTestSupport.h"
#include "support/Screenshot.h"
#include "support/ScriptedService.h"
#include "support/TempDir.h"
#include "ui/CallHistoryCtrl.h"
#include "ui/DiagnoseDlg.h"
#include "ui/DialPanel.h"
#include "ui/DialRuleDlg.h"
#include "ui/LogonDlg.h"
#include "ui/MainFrameDlg.h"
#include "ui/NullBackend.h"
#include "ui/ResGallery.h"
#include "ui/SessionBackend.h"
#include "ui/SkinControls.h"
#include "ui/StatusTexts.h"
#include "ui/WebPageModule.h"

namespace {

// Open() must run before Register, Tick, Session or Status, because backend and panel are null
// until then.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.sip.Ok());
        service.settings.userName = "alice";
        service.settings.password = "secret";
        // Gives the scripted service a function that drains Qt's pending events.
        service.pump = [] { QCoreApplication::processEvents(); };
    }
    void TearDown() override {
        // The window goes before the backend because it was built over *backend.
        window.reset();
        backend.reset();
    }
    // The program's phone and windows, as pexilo's main() wires them.
    DialPanel* Open() {
        backend = std::make_unique<SessionBackend>(service.settings, clock);
        backend->Session().SetPortal(service.portal);
        PhoneMedia media;
        media.nullAudio = true;
        std::string error;
        // A failed open fails the test and prints the error text it returned.
        EXPECT_TRUE(backend->Open(&error, media)) << error;
        window = std::make_unique<MainFrameDlg>(*backend);
        panel = window->Dial();
        return panel;
    }
    PhoneSession& Session() { return backend->Session(); }
    // Registered directly with the scripted server; the main window shows.
    void Register() {
        Session().Connect("alice");
        // The assert below treats "<nothing>" as no REGISTER having arrived.
        const std::string request = service.NextRequest("REGISTER");
        ASSERT_NE(request, "<nothing>");
        ASSERT_TRUE(service.AcceptRegister(request));
        // The main window appears only once the registration is accepted, so this waits up to 5 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    }
    // Moves the session's clock on and runs its timers, as its wake-up does.
    void Tick(std::int64_t ms) {
        // Only the manual clock moves, and RunDueTimers fires what has become due. Time-driven
        // behaviour therefore needs no real waiting.
        clock.Advance(ms);
        backend->RunDueTimers();
    }
    QString Status() { return panel->StatusText(); }
    // Polls for up to 5 s while running events, for status changes that arrive through the event
    // loop.
    bool StatusBecomes(const QString& text) {
        return QTest::qWaitFor([&] { return Status() == text; }, 5000);
    }

    ScriptedService service;
    ManualClock clock{1000};
    std::unique_ptr<SessionBackend> backend;
    std::unique_ptr<MainFrameDlg> window;
    DialPanel* panel = nullptr;
};

TEST_F(WindowsTest, ReturnDialsTheRewrittenNumberTheClockRunsAndEmptyReturnRedials) {
    DialPanel* p = Open();
    Register();
    // The spaces are trimmed and a 0 is put in front: " 13800138000 " is dialled as
    // "013800138000". The first 24 characters cover "INVITE sip:" (11), the 12 digits and "@".
    p->NumberBox()->setText(" 13800138000 ");
    QTest::keyClick(p->NumberBox(), Qt::Key_Return);
    const std::string invite = service.NextRequest("INVITE");
    EXPECT_EQ(calltest::StartLine(invite).substr(0, 24), "INVITE sip:013800138000@");
    EXPECT_EQ(Status(), "发起呼叫中，请稍侯......");

    service.ToPhone(calltest::Answer(invite, 180, "Ringing"));
    EXPECT_TRUE(StatusBecomes("等待对方接听......")) << Status().toStdString();
    EXPECT_NE(Session().Tone().find("203.wav"), std::string::npos) << Session().Tone();  // ring-back

    service.ToPhone(calltest::Answer(invite, 200, "OK", {}, true));
    EXPECT_TRUE(StatusBecomes("通话中")) << Status().toStdString();
    EXPECT_EQ(calltest::StartLine(service.NextRequest("ACK")).substr(0, 4), "ACK ");
    EXPECT_TRUE(Session().Tone().empty());  // the ring-back stops at the answer
    // A digit typed during the call enters the box (and goes out as DTMF); no history popup.
    QTest::keyClicks(p->NumberBox(), "5#");
    EXPECT_TRUE(p->NumberBox()->text().endsWith("5#"));
    EXPECT_TRUE(p->HistoryPopup()->isHidden());

    // The session's clock ticks the status line; no window timer reads it.
    // (Short of the call's first keep-alive: the SIP layer runs on the same clock and would see
    // an unanswered INFO time out. The hour's form is CallTextsTest's.)
    Tick(65000);
    // 65000 ms is 65 s, shown as 00:01:05.
    EXPECT_EQ(Status(), "通话中：00:01:05");

    QTest::mouseClick(window->findChild<QAbstractButton*>("hangUpButton"), Qt::LeftButton);
    const std::string bye = service.NextRequest("BYE");
    ASSERT_EQ(calltest::StartLine(bye).substr(0, 4), "BYE ");
    service.ToPhone(calltest::Answer(bye, 200, "OK"));
    EXPECT_TRUE(StatusBecomes("空闲")) << Status().toStdString();
    EXPECT_TRUE(p->NumberBox()->text().isEmpty());
    // The answered call is the one history record.
    ASSERT_EQ(Session().History().Records().size(), 1u);

    // Return in the empty box puts the last number back and dials it unchanged.
    QTest::keyClick(p->NumberBox(), Qt::Key_Return);
    EXPECT_EQ(calltest::StartLine(service.NextRequest("INVITE")).substr(0, 24), "INVITE sip:013800138000@");
    EXPECT_EQ(p->NumberBox()->text(), "013800138000");
}

TEST_F(WindowsTest, FailureTextHoldsASecondThenIdle) {
    const std::pair<int, const char*> cases[] = {
        {404, "被叫不可达，请按拨号规则检查号码格式"},
        {402, "余额不足，请及时充值"},
        {487, "呼叫已取消"},
        {480, "操作失败，错误码: 0x00000480"},
    };
    DialPanel* p = Open();
    Register();
    // Each failure status has its own text. 480 has no text of its own and shows its code padded
    // to eight digits.
    for (const auto& [status, text] : cases) {
        p->NumberBox()->setText("5551");
        QTest::keyClick(p->NumberBox(), Qt::Key_Return);
        const std::string invite = service.NextRequest("INVITE");
        service.ToPhone(calltest::Answer(invite, status, "Failed"));
        EXPECT_TRUE(StatusBecomes(QString::fromUtf8(text))) << status << ": " << Status().toStdString();
        service.NextRequest("ACK");
        // Just over a second, after which the failure text must have given way to the idle text.
        QTest::qWait(1100);
        EXPECT_EQ(Status(), "空闲") << status;
        if (status == 404) Snapshot(window.get(), "main-window-failure");
    }
    EXPECT_TRUE(Session().History().Records().empty());  // none of them rang
}

TEST_F(WindowsTest, TypingWhileIdleOpensTheSortedHistoryAndDoubleClickFillsTheBox) {
    CallHistory history;
    // The history is saved into the service's folder before Open, so the session has it when it
    // starts.
    history.AddCall("5559", " ", "t");
    history.AddCall("013800138000", " ", "t");
    history.AddCall("02088889999", " ", "t");
    ASSERT_TRUE(history.SaveHistory(service.dir.File("Hist.dat")));
    DialPanel* p = Open();
    Register();
    // Only "0"-"9", "a"-"z", "*", "#" can be typed.
    QTest::keyClicks(p->NumberBox(), "1A=b ");
    EXPECT_EQ(p->NumberBox()->text(), "1b");
    ASSERT_TRUE(p->HistoryPopup()->isVisible());
    QListWidget* list = p->HistoryPopup()->List();
    ASSERT_EQ(list->count(), 3);
    // The list is sorted as text: "013…" before "020…" before "5559".
    EXPECT_EQ(list->item(0)->text(), "013800138000");
    EXPECT_EQ(list->item(1)->text(), "02088889999");
    EXPECT_EQ(list->item(2)->text(), "5559");
    Snapshot(window.get(), "main-window-history");

    const QRect itemRect = list->visualItemRect(list->item(2));
    // A single click selects the item first; the double-click then picks it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, itemRect.center());
    EXPECT_EQ(p->NumberBox()->text(), "5559");
    EXPECT_TRUE(p->HistoryPopup()->isHidden());
    // Waits 150 ms for any SIP message; none may come.
    EXPECT_FALSE(service.sip.Receive(150).has_value());  // picking a number does not dial it
}

TEST_F(WindowsTest, DialRulePopupShowsWhileTheMouseRestsOnItsLink) {
    DialPanel* p = Open();
    // OnRegistered is called directly, so no server exchange is needed.
    window->OnRegistered();
    // The offscreen platform has no real pointer, so the enter and leave events are sent to the
    // link by hand.
    QEnterEvent enterEvent(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(p->RuleLink(), &enterEvent);
    ASSERT_TRUE(p->RulePopup()->isVisible());
    QStringList shown;
    for (QLabel* l : p->RulePopup()->findChildren<QLabel*>()) shown << l->text();
    EXPECT_EQ(shown, (QStringList{"拨号规则", "1. 手机拨打方法：直接输入手机号码",
                                  "2. 国内固话拨打方法：直接输入区号\n    加电话号码",
                                  "3. PC用户拨打方法：直接输入对方业\n    务账号"}));
    Snapshot(window.get(), "main-window-dial-rules");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(p->RuleLink(), &leave);
    EXPECT_TRUE(p->RulePopup()->isHidden());
}

// Return in the login window logs in through the portal and registers with the server it names;
// the main window then shows the dial page with the account's class badge.
TEST_F(WindowsTest, ReturnInTheLoginWindowLogsInRegistersAndShowsTheMainWindow) {
    service.AnswerLogins(2);
    // A free UDP port for the phone's local SIP side.
    service.settings.localSipPort = siptest::FreeUdpPort();
    Open();
    window->Start();
    Snapshot(window->Logon(), "login-window");
    LogonDlg* logon = window->Logon();
    logon->AccountEdit()->setText("alice");
    logon->PasswordEdit()->setText("secret");
    // Return in the password field starts the login.
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    EXPECT_TRUE(logon->Busy());
    const std::string request = service.NextRequest("REGISTER", 10000);
    ASSERT_NE(request, "<nothing>");
    EXPECT_NE(request.find("sip:alice@"), std::string::npos) << request;
    ASSERT_TRUE(service.AcceptRegister(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    EXPECT_EQ(window->windowTitle(), "Pexilo");
    EXPECT_TRUE(logon->isHidden());
    EXPECT_FALSE(logon->Busy());
    EXPECT_EQ(window->CurrentPage(), 0);
    EXPECT_EQ(window->focusWidget(), panel->NumberBox());
    // The badge follows the account class given by the portal's login answer.
    EXPECT_EQ(window->Badge()->NormalImage(), 3042);  // "黄金贵宾用户"
    const std::vector<std::string> requests = service.PortalRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().find("&c=7&z=1"), std::string::npos) << requests.front();  // by account
    Snapshot(window.get(), "main-window");
}

TEST_F(WindowsTest, MicrophoneSwitchMutesOfferedCallRingsAndTextsStayPlain) {
    DialPanel* p = Open();
    Register();
    QTest::mouseClick(p->MicSwitch(), Qt::LeftButton);
    // The switch mutes the session itself, not only the image.
    EXPECT_TRUE(Session().MicrophoneMuted());
    EXPECT_EQ(p->MicSwitch()->NormalImage(), 2523);

    // Switches away from the dial page so the test can see the offered call bring page 0 back.
    window->ShowPage(1);
    service.ToPhone(calltest::FarRequest("INVITE", "in-ui@127.0.0.1", 1, {}, true));
    EXPECT_TRUE(StatusBecomes("bob 来电")) << Status().toStdString();
    EXPECT_EQ(window->CurrentPage(), 0);  // an offered call brings the dial page
    EXPECT_NE(Session().Tone().find("204.wav"), std::string::npos) << Session().Tone();  // the ring
    Snapshot(window.get(), "main-window-incoming");

    // Texts of the portal and of peers are never read as markup.
    for (QLabel* l : window->findChildren<QLabel*>()) {
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    }
}

TEST_F(WindowsTest, WithoutATrayClosingAsksTheExitQuestion) {
    // With no tray, closing cannot hide the window to one, so the exit question is asked instead.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    Open();
    Register();
    window->close();
    // close() does not hide the window while the question is open.
    EXPECT_TRUE(window->isVisible());
    auto* box = qobject_cast<QMessageBox*>(window->OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "您将退出Pexilo应用程序，是否继续？");
    EXPECT_EQ(box->windowTitle(), "Pexilo");
    Snapshot(box, "exit-question");
    // No keeps both the window and the registration.
    box->button(QMessageBox::No)->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Session().IsRegistered());
    window->close();
    box = qobject_cast<QMessageBox*>(window->OpenMessage());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    EXPECT_FALSE(window->isVisible());
    // The exit deregisters: the phone asks the server to forget it.
    const std::string bye = service.NextRequest("REGISTER");
    // The deregistration is a REGISTER with Expires 0.
    EXPECT_NE(siptest::HeaderLine(bye, "Expires").find(": 0"), std::string::npos) << bye;
}

TEST_F(WindowsTest, LoginWindowStartsOnReturnCancelsOnTheSecondAndShowsEachResult) {
    // A portal that never answers while the test looks: the login stays busy until cancelled.
    std::mutex gate;
    // Locked before the answer function is installed, so every portal answer blocks until
    // gate.unlock below. It must be unlocked before the test returns, or the waiting answer never
    // finishes.
    gate.lock();
    service.SetPortalAnswer([&gate](const std::string&) {
        // Waits on the gate and then answers with an empty string.
        std::lock_guard open(gate);
        return std::string();
    });
    Open();
    LogonDlg* logon = window->Logon();
    window->Start();
    // Empty fields: nothing starts.
    QTest::keyClick(logon, Qt::Key_Return);
    EXPECT_FALSE(logon->Busy());
    EXPECT_FALSE(Session().LoginBusy());
    logon->AccountEdit()->setText("13800138000");
    logon->PasswordEdit()->setText("secret");
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    EXPECT_TRUE(logon->Busy());
    EXPECT_TRUE(Session().LoginBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return logon->StatusText() == "正在准备数据，请稍候......"; }, 5000))
        << logon->StatusText().toStdString();
    Snapshot(logon, "login-window-busy");
    // Return while busy cancels: the window and the session are idle again.
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    EXPECT_FALSE(logon->Busy());
    EXPECT_FALSE(Session().LoginBusy());

    struct Case {
        LoginResult result;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {LoginResult::kWrongPassword, "登陆失败", "登录失败，请检查账号和密码是否正确。"},
        {LoginResult::kPortalUnreachable, "登陆失败", "登录失败，无法连接到服务器。是否启用故障诊断程序？"},
        {LoginResult::kNetworkUnusable, "登陆失败", "登录失败，无法连接到服务器。是否启用故障诊断程序？"},
    };
    // Each pass starts a new login and emits a login result directly. The session's own login is
    // still waiting on the blocked portal, so it is cancelled before the next pass.
    for (const Case& c : cases) {
        QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
        ASSERT_TRUE(logon->Busy());
        emit backend->loginFailed(c.result);
        EXPECT_FALSE(logon->Busy()) << static_cast<int>(c.result);
        auto* box = qobject_cast<QMessageBox*>(logon->OpenMessage());
        ASSERT_NE(box, nullptr) << static_cast<int>(c.result);
        EXPECT_EQ(box->windowTitle(), c.title);
        EXPECT_EQ(box->text(), c.text);
        if (c.result == LoginResult::kWrongPassword) Snapshot(box, "login-wrong-password");
        box->close();
        Session().CancelLogin();
    }

    // Registration failures after a login in progress ask about diagnostics.
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    ASSERT_TRUE(logon->Busy());
    // A registration rejected with 401 during a login gives the "server returned an error"
    // question.
    emit backend->registrationFailed(401);
    auto* box = qobject_cast<QMessageBox*>(logon->OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "登录失败");
    EXPECT_EQ(box->text(), "登录失败，服务器返回错误。是否启动故障诊断程序？");
    box->close();
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    // A registration that got no answer gives its own question text.
    emit backend->registrationNotAnswered();
    box = qobject_cast<QMessageBox*>(logon->OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "登录失败，服务器没有响应。是否启动故障诊断程序？");
    box->close();
    Session().CancelLogin();
    // Releases any portal answer still blocked on the gate.
    gate.unlock();

    // The login's update offer: a question in the window, its answer handed back.
    for (QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No}) {
        // Each pass answers the same offer with one button, Yes then No.
        emit backend->updateOffered(UpdateOfferText(true, false), "1.0.110.0");
        box = qobject_cast<QMessageBox*>(logon->OpenMessage());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "升级提示");
        EXPECT_EQ(box->text(), "程序检测到新版本，目前版本已不可用。请确定是否升级？");
        EXPECT_EQ(box->informativeText(), "新版本：1.0.110.0");  // the offer names the version
        if (button == QMessageBox::Yes) Snapshot(box, "login-update-question");
        box->button(button)->click();
    }
}

TEST(WebRegistrationTest, WithoutTheWebPageModuleTheNewUserLinkSaysSo) {
    // A program folder without the module: the link answers with a message, no dialog opens.
    TempDir empty;
    // An empty folder, so Load finds no module and its error names the missing file.
    web_page_module::SetFolder(QString::fromStdString(empty.path().string()));
    QString error;
    EXPECT_EQ(web_page_module::Load(&error), nullptr);
    EXPECT_TRUE(error.contains("pexilo-webview.so")) << error.toStdString();
    PreferenceSetting settings("/dev/null");
    NullBackend phone(settings);
    LogonDlg logon(phone);
    logon.show();
    logon.RegisterNewUser();
    // The link opens no registration dialog, only the message box.
    EXPECT_EQ(logon.OpenRegistration(), nullptr);
    auto* box = qobject_cast<QMessageBox*>(logon.OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "新用户注册");
    EXPECT_EQ(box->text(),
              "无法打开注册页面：本程序的网页组件 pexilo-webview.so 缺失或无法加载，请重新安装本程序。");
    Snapshot(box, "login-no-web-page-module");
    box->close();
}

TEST(TranslationTest, EnglishTextsComeFromTheBuiltTranslation) {
    QTranslator english;
    // Loads the English translation from the program's resources; the test stops if it is missing.
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/pexilo_en.qm")));
    // Installed application-wide, so it affects every window built until it is removed below.
    QCoreApplication::installTranslator(&english);
    PreferenceSetting settings("/dev/null");
    NullBackend phone(settings);
    {
        MainFrameDlg window(phone);
        window.OnRegistered();
        EXPECT_EQ(window.Dial()->StatusText(), "Idle");
        EXPECT_EQ(window.Dial()->RuleLink()->text(), "Dialling rules");
        EXPECT_EQ(window.windowTitle(), "Pexilo");
        Snapshot(&window, "main-window-english");
        Snapshot(window.Logon(), "login-window-english");
        DiagnoseDlg diagnose;
        DiagnosticsReport report;
        report.systemName = "Debian GNU/Linux 12";
        report.version = "1.0.109.716";
        report.network = DiagnosticsReport::Step::kDone;
        report.loginData = DiagnosticsReport::Step::kDone;
        report.service = DiagnosticsReport::Step::kFailed;
        report.verdict = DiagnosticsReport::Verdict::kServiceFault;
        diagnose.show();
        // The English report keeps the tab layout and the cross mark; only the words change.
        diagnose.ShowReport(report, true, false);
        EXPECT_TRUE(diagnose.ReportText().contains("Operating system: Debian GNU/Linux 12\n"))
            << diagnose.ReportText().toStdString();
        EXPECT_TRUE(diagnose.ReportText().contains("Checking the service...\t\t\t\t done ( Χ )\n"))
            << diagnose.ReportText().toStdString();
        // No Chinese step label may be left in the English report.
        EXPECT_FALSE(diagnose.ReportText().contains("检测")) << diagnose.ReportText().toStdString();
        Snapshot(&diagnose, "diagnostics-english");
    }
    // The phone's texts: each fixed text translated where it is made, the values put in as they
    // came; a portal's or a peer's text is never edited, not even half.
    ContactGroup friends;
    friends.groupId = 1;
    friends.name = "好友";
    ContactGroup named = friends;
    // Same name as friends but a different id. The expected texts show that only group 1's title
    // is translated and group 7's name stays as given.
    named.groupId = 7;  // a group of the portal's that happens to carry the name
    const struct {
        PhoneText text;
        const char* shown;
    } cases[] = {
        {CallTimedOutText(), "No answer, the call timed out..."},
        {CallStatusText({CallStatus::Kind::kClock, {}, 65, 0}), "In call: 00:01:05"},
        {CallStatusText({CallStatus::Kind::kIncoming, "13800138000", 0, 0}), "13800138000 is calling"},
        {CallStatusText({CallStatus::Kind::kFailed, {}, 0, 480}), "Operation failed, error code: 0x00000480"},
        {sms::BalanceLine("您的账户余额：12.50，"), "Your balance: 12.50 yuan"},
        {sms::BalanceLine("您的账户余额：12.50元，"), "Your balance: 12.50元"},
        {sms::CheckText({sms::SendCheck::kAmbiguousName, {}, "张三"}),
         "The contact name “张三” is not unique; please type the number!"},
        {LoginStepText(LoginStep::kNetworkCheck), "Checking the network......"},
        {GroupTitle(friends), "Friends"},
        {GroupTitle(named), "好友"},
        {PhoneText::Verbatim("某个门户的原文 元"), "某个门户的原文 元"},
    };
    for (const auto& c : cases) EXPECT_EQ(Shown(c.text), QString::fromUtf8(c.shown)) << c.text.Chinese();
    // Removed so later tests see the Chinese texts; the clock text then shows in Chinese again.
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(Shown(CallStatusText({CallStatus::Kind::kClock, {}, 65, 0})), "通话中：00:01:05");
}

// SetRegExp accepts 10 to 7200 inclusive. Anything outside that range, with trailing characters,
// or empty gives kBadRegExpiry with value 0. Command names are case-sensitive ("Sync" is kNone),
// and "upload" counts only when the second argument is true.
TEST(DialCommandsTest, SpecialCommandsOfTheNumberBox) {
    const struct {
        const char* box;
        bool upload;
        SDialCommand::Kind kind;
        int value;
    } cases[] = {
        {"SetRegExp=600", false, SDialCommand::kSetRegExpiry, 600},
        {"SetRegExp=10", false, SDialCommand::kSetRegExpiry, 10},
        {"SetRegExp=7200", false, SDialCommand::kSetRegExpiry, 7200},
        {"SetRegExp=9", false, SDialCommand::kBadRegExpiry, 0},
        {"SetRegExp=7201", false, SDialCommand::kBadRegExpiry, 0},
        {"SetRegExp=60x", false, SDialCommand::kBadRegExpiry, 0},
        {"SetRegExp=", false, SDialCommand::kBadRegExpiry, 0},
        {"sync", false, SDialCommand::kSync, 0},
        {"Sync", false, SDialCommand::kNone, 0},
        {"upload", false, SDialCommand::kNone, 0},
        {"upload", true, SDialCommand::kUpload, 0},
        {"logoff", false, SDialCommand::kLogoff, 0},
        {"StartVideo", false, SDialCommand::kStartVideo, 0},
        {"TestAudio", false, SDialCommand::kTestAudio, 0},
        {"13800138000", false, SDialCommand::kNone, 0},
    };
    for (const auto& c : cases) {
        const SDialCommand got = ParseDialCommand(c.box, c.upload);
        EXPECT_EQ(got.kind, c.kind) << c.box;
        EXPECT_EQ(got.value, c.value) << c.box;
    }
}

TEST(AccountBadgeTest, BadgeByClass) {
    // Only exact class names get their own badge; a trailing space or an empty name falls back to
    // 3040.
    const std::pair<const char*, int> cases[] = {
        {"普通用户", 3041},     {"黄金贵宾用户", 3042},  {"白金贵宾用户", 3043},
        {"钻石贵宾用户", 3044}, {"钻石贵宾用户 ", 3040}, {"", 3040},
    };
    for (const auto& [name, image] : cases) EXPECT_EQ(BadgeImageForClass(name), image) << name;
}

TEST(SkinControlsTest, SliderClickAtTheEdgesSetsTheLimits) {
    VSliderCtrl slider;
    slider.setRange(0, 100);
    slider.resize(120, 18);
    // Over a width of 120, the position scales linearly: 0 gives 0, 60 gives 50 and 120 gives 100.
    EXPECT_EQ(slider.PositionAt(120), 100);
    EXPECT_EQ(slider.PositionAt(0), 0);
    EXPECT_EQ(slider.PositionAt(60), 50);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(119, 9));
    // The click lands at x = 119, one pixel short of the edge, so at least 99 is accepted.
    EXPECT_GE(slider.value(), 99);
}

TEST(ResGalleryTest, MissingGalleryGivesNothingAndTheGalleryHasItsNumbers) {
    CResGallery none;
    // A missing folder makes Load fail, and both lookups then come back empty.
    EXPECT_FALSE(none.Load({QDir::tempPath() + "/no-such-folder"}));
    EXPECT_TRUE(none.Image(3017).isNull());
    EXPECT_TRUE(none.ToneFile(4000).isEmpty());
    ASSERT_TRUE(Gallery().Loaded());
    for (int n : {133,  135, 3003, 3006, 3015, 3016, 3037, 3040, 3041, 3042, 3043,
                  3044, 188, 189,  160,  167,  168,  208,  209,  3030, 3038}) {
        EXPECT_FALSE(Gallery().Image(n).isNull()) << n;
    }
    for (int n = 3017; n <= 3028; ++n) EXPECT_FALSE(Gallery().Image(n).isNull()) << n;
    for (int n = 2500; n <= 2541; ++n) {
        // 2506 to 2515 are not required in the gallery.
        if (n >= 2506 && n <= 2515) continue;
        EXPECT_FALSE(Gallery().Image(n).isNull()) << n;
    }
    // Picture 179 is made of 3 frames.
    EXPECT_EQ(Gallery().Frames(179).size(), 3);
    for (int n = 4000; n <= 4011; ++n) EXPECT_FALSE(Gallery().ToneFile(n).isEmpty()) << n;
    for (int n : {203, 204}) EXPECT_FALSE(Gallery().ToneFile(n).isEmpty()) << n;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used only when none was chosen in the environment, so a real
    // display can still be picked.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Loaded before the tests run, since ResGalleryTest asserts Gallery().Loaded() and the windows
    // draw from it.
    Gallery().Load({QStringLiteral(PEXILO_GALLERY_DIR)});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
