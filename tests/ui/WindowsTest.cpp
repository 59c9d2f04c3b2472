// The windows over the session's call logic: what a person sees and what the keys and clicks
// do, under Qt's offscreen platform. The call side is a real call controller and user agent
// opposite a scripted server on loopback, so a window test fails when the window misreads it.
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
#include "client/CallController.h"
#include "client/ContactBook.h"
#include "client/DiagnosticsReport.h"
#include "client/DialCommands.h"
#include "portal/WebServerInterface.h"
#include "sip/CallTestSupport.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "ui/CallHistoryCtrl.h"
#include "ui/DialPanel.h"
#include "ui/DiagnoseDlg.h"
#include "ui/DialRuleDlg.h"
#include "ui/LogonDlg.h"
#include "ui/MainFrameDlg.h"
#include "ui/NullBackend.h"
#include "ui/PhoneBackend.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/StatusTexts.h"
#include "ui/WebPageModule.h"

namespace {

// The event's name, whether the record carries it as a field or names its kind.
template <class Event>
std::string NameOf(const Event& e) {
    if constexpr (requires { e.name; }) {
        return e.name;
    } else {
        return e.Name();
    }
}

class RecordingMedia : public ICallMediaControl {
public:
    void PrepareCall() override {}
    void ApplyMediaChanges() override {}
    void StopAllStreams() override {}
    bool SendDtmf(int digit) override {
        digits.push_back(digit);
        return true;
    }
    void PlayTone(const std::string& path, bool) override { tones.push_back(path); }
    void StopTones() override {}
    std::vector<int> digits;
    std::vector<std::string> tones;
};

// The windows' backend on a real controller and user agent.
class ControllerBackend : public IPhoneBackend {
public:
    ControllerBackend(SIP_Control& agent, CCallController& controller, CallHistory& history)
        : agent_(agent), controller_(controller), history_(history) {
        portal.SetTransport([](const PortalRequest&) { return PortalReply{}; });
    }

    void StartLogin(const SLoginRequest& request) override { logins.push_back(request); }
    void CancelLogin() override { ++cancels; }
    bool IsRegistered() override { return agent_.IsRegistered(); }
    bool AnyLineBusy() override { return agent_.AnyLineBusy(); }
    bool AnyInConversation() override { return agent_.AnyInConversation(); }
    int Dial(const std::string& box) override { return controller_.Dial(box); }
    int HangUp() override { return controller_.HangUp(); }
    int SendDigits(const std::string& digits) override { return controller_.SendDigits(digits); }
    std::string CallStatus() override { return controller_.Status(); }
    std::string LastDialled() override { return controller_.LastDialled(); }
    void SetRegistrationExpiry(int seconds) override { expiry = seconds; }
    void SyncContacts() override {}
    void SetSpeakerOn(bool) override {}
    void SetMicrophoneOn(bool on) override { micOn = on; }
    void PlayTone(const std::string& path, bool) override { tones.push_back(path); }
    void StopTones() override {}
    CallHistory& History() override { return history_; }
    PreferenceSetting& Settings() override { return settings; }
    std::string AccountName() override { return "13800138000"; }
    std::string AccountClass() override { return accountClass; }
    void QueryBalance(std::function<void(bool, std::string)> done) override { done(true, "<b>12.50</b>"); }
    void OpenHomePage() override {}
    void OpenCallDetails() override {}
    void OpenRatePage() override {}
    void OpenFindPassword() override {}
    std::string HotLineNumber() override { return "95000"; }
    void Shutdown(std::function<void()> done) override {
        ++shutdowns;
        done();
    }
    ContactBook& Contacts() override { return book; }
    WebServerInterface& Portal() override { return portal; }
    std::vector<portal::CardKind>& CardKinds() override { return cardKinds; }
    void RunBlocking(std::function<bool()> work, std::function<void(bool)> then) override { then(work()); }

    PreferenceSetting settings{"/dev/null"};
    ContactBook book;
    // No portal on this test's loopback: every request fails at once.
    WebServerInterface portal;
    std::vector<portal::CardKind> cardKinds;
    std::vector<SLoginRequest> logins;
    std::vector<std::string> tones;
    std::string accountClass = "黄金贵宾用户";
    int cancels = 0;
    int expiry = 0;
    int shutdowns = 0;
    bool micOn = true;

private:
    SIP_Control& agent_;
    CCallController& controller_;
    CallHistory& history_;
};

class WindowsTest : public calltest::CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        controller.SetEventSink([this](const auto& e) {
            if (panel) panel->OnCallEvent(NameOf(e), e.text, e.by);
        });
    }
    void TearDown() override {
        window.reset();
        CallFixture::TearDown();
    }
    DialPanel* Panel() {
        if (!window) {
            window = std::make_unique<MainFrameDlg>(backend);
            panel = window->Dial();
        }
        return panel;
    }
    // Hands the queued notifications to the controller as the session does, then lets Qt run.
    void Pump() {
        while (auto n = queue.TryPop()) controller.OnNotification(*n);
        QCoreApplication::processEvents();
    }
    // The controller's timers up to now, as the session's scheduler fires them.
    void Tick(std::int64_t ms) {
        clock.Advance(ms);
        controller.Poll();
        panel->RefreshStatus();
    }
    QString Status() { return panel->StatusText(); }

    RecordingMedia media;
    CallHistory history;
    CCallController controller{agent, media, history, clock};
    ControllerBackend backend{agent, controller, history};
    std::unique_ptr<MainFrameDlg> window;
    DialPanel* panel = nullptr;
};

TEST_F(WindowsTest, ReturnDialsTheRewrittenNumberDigitsGoAsDtmfTheClockRunsAndEmptyReturnRedials) {
    DialPanel* p = Panel();
    window->OnRegistered();
    p->NumberBox()->setText(" 13800138000 ");
    QTest::keyClick(p->NumberBox(), Qt::Key_Return);
    const std::string invite = Next();
    EXPECT_EQ(calltest::StartLine(invite).substr(0, 24), "INVITE sip:013800138000@");
    EXPECT_EQ(Status(), "发起呼叫中，请稍侯......");

    FromServer(calltest::Answer(invite, 180, "Ringing"));
    Pump();
    EXPECT_EQ(Status(), "等待对方接听......");
    ASSERT_FALSE(backend.tones.empty());
    EXPECT_NE(backend.tones.back().find("203.wav"), std::string::npos);

    FromServer(calltest::Answer(invite, 200, "OK", {}, true));
    Next();
    Pump();
    EXPECT_EQ(Status(), "通话中");
    // A digit typed during the call enters the box and goes out as DTMF; no history popup.
    QTest::keyClicks(p->NumberBox(), "5#");
    EXPECT_EQ(media.digits, (std::vector<int>{5, 11}));
    EXPECT_TRUE(p->HistoryPopup()->isHidden());

    Tick(65000);
    EXPECT_EQ(Status(), "通话中：00:01:05");
    Tick(3600000 - 65000);
    EXPECT_EQ(Status(), "通话中：01:00:00");

    QTest::mouseClick(window->findChild<QAbstractButton*>("hangUpButton"), Qt::LeftButton);
    std::string bye = Next();
    while (calltest::StartLine(bye).substr(0, 5) == "INFO ") bye = Next();  // the call's keep-alives
    EXPECT_EQ(calltest::StartLine(bye).substr(0, 4), "BYE ");
    FromServer(calltest::Answer(bye, 200, "OK"));
    Pump();
    EXPECT_EQ(Status(), "空闲");
    EXPECT_TRUE(p->NumberBox()->text().isEmpty());
    ASSERT_EQ(history.Records().size(), 1u);

    // Return in the empty box puts the last number back and dials it unchanged.
    QTest::keyClick(p->NumberBox(), Qt::Key_Return);
    EXPECT_EQ(calltest::StartLine(Next()).substr(0, 24), "INVITE sip:013800138000@");
    EXPECT_EQ(p->NumberBox()->text(), "013800138000");
}

TEST_F(WindowsTest, FailureTextHoldsASecondThenIdle) {
    const std::pair<int, const char*> cases[] = {
        {404, "被叫不可达，请按拨号规则检查号码格式"},
        {402, "余额不足，请及时充值"},
        {487, "呼叫已取消"},
        {480, "操作失败，错误码: 0x00000480"},
    };
    DialPanel* p = Panel();
    for (const auto& [status, text] : cases) {
        p->NumberBox()->setText("5551");
        QTest::keyClick(p->NumberBox(), Qt::Key_Return);
        const std::string invite = Next();
        FromServer(calltest::Answer(invite, status, "Failed"));
        Next();  // ACK
        Pump();
        EXPECT_EQ(Status(), QString::fromUtf8(text)) << status;
        QTest::qWait(1100);
        EXPECT_EQ(Status(), "空闲") << status;
        if (status == 404) Snapshot(window.get(), "main-window-failure");
    }
    EXPECT_TRUE(history.Records().empty());  // none of them rang
}

TEST_F(WindowsTest, TypingWhileIdleOpensTheSortedHistoryAndDoubleClickFillsTheBox) {
    history.AddCall("5559", " ", "t");
    history.AddCall("013800138000", " ", "t");
    history.AddCall("02088889999", " ", "t");
    DialPanel* p = Panel();
    window->OnRegistered();
    // Only "0"-"9", "a"-"z", "*", "#" can be typed.
    QTest::keyClicks(p->NumberBox(), "1A=b ");
    EXPECT_EQ(p->NumberBox()->text(), "1b");
    ASSERT_TRUE(p->HistoryPopup()->isVisible());
    QListWidget* list = p->HistoryPopup()->List();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "013800138000");
    EXPECT_EQ(list->item(1)->text(), "02088889999");
    EXPECT_EQ(list->item(2)->text(), "5559");
    Snapshot(window.get(), "main-window-history");

    const QRect itemRect = list->visualItemRect(list->item(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, itemRect.center());
    EXPECT_EQ(p->NumberBox()->text(), "5559");
    EXPECT_TRUE(p->HistoryPopup()->isHidden());
    EXPECT_TRUE(Quiet());  // picking a number does not dial it
}

TEST_F(WindowsTest, DialRulePopupShowsWhileTheMouseRestsOnItsLink) {
    DialPanel* p = Panel();
    window->OnRegistered();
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

TEST_F(WindowsTest, AfterRegistrationTheMainWindowShowsTheDialPageWithTheNumberBoxFocused) {
    Panel();
    window->Start();
    Snapshot(window->Logon(), "login-window");
    window->OnRegistered();
    EXPECT_EQ(window->windowTitle(), "Pexilo");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Logon()->isHidden());
    EXPECT_EQ(window->CurrentPage(), 0);
    EXPECT_EQ(window->focusWidget(), panel->NumberBox());
    EXPECT_EQ(window->Badge()->NormalImage(), 3042);
    Snapshot(window.get(), "main-window");
}

TEST_F(WindowsTest, MicrophoneSwitchMutesOfferedCallRingsAndTextsStayPlain) {
    DialPanel* p = Panel();
    window->OnRegistered();
    QTest::mouseClick(p->MicSwitch(), Qt::LeftButton);
    EXPECT_FALSE(backend.micOn);
    EXPECT_EQ(p->MicSwitch()->NormalImage(), 2523);

    window->ShowPage(1);
    FromServer(calltest::FarRequest("INVITE", "in-ui@127.0.0.1", 1, {}, true));
    Next();
    Pump();
    EXPECT_EQ(window->CurrentPage(), 0);  // an offered call brings the dial page
    EXPECT_EQ(Status(), "bob 来电");
    ASSERT_FALSE(backend.tones.empty());
    EXPECT_NE(backend.tones.back().find("204.wav"), std::string::npos);
    Snapshot(window.get(), "main-window-incoming");

    // Texts of the portal and of peers are never read as markup.
    for (QLabel* l : window->findChildren<QLabel*>()) {
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    }
}

TEST_F(WindowsTest, WithoutATrayClosingAsksTheExitQuestion) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    Panel();
    window->OnRegistered();
    window->close();
    EXPECT_TRUE(window->isVisible());
    auto* box = qobject_cast<QMessageBox*>(window->OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "您将退出Pexilo应用程序，是否继续？");
    EXPECT_EQ(box->windowTitle(), "Pexilo");
    Snapshot(box, "exit-question");
    box->button(QMessageBox::No)->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(backend.shutdowns, 0);
    window->close();
    box = qobject_cast<QMessageBox*>(window->OpenMessage());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    EXPECT_EQ(backend.shutdowns, 1);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowsTest, LoginWindowStartsOnReturnAndShowsEachResult) {
    Panel();
    LogonDlg* logon = window->Logon();
    window->Start();
    // Empty fields: nothing starts.
    QTest::keyClick(logon, Qt::Key_Return);
    EXPECT_TRUE(backend.logins.empty());
    logon->AccountEdit()->setText("13800138000");
    logon->PasswordEdit()->setText("secret");
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    ASSERT_EQ(backend.logins.size(), 1u);
    EXPECT_EQ(backend.logins[0].account, "13800138000");
    EXPECT_EQ(backend.logins[0].password, "secret");
    EXPECT_TRUE(logon->Busy());
    logon->ShowStatus("正在检测网络状态......");
    EXPECT_EQ(logon->StatusText(), "正在检测网络状态......");
    Snapshot(logon, "login-window-busy");

    struct Case {
        int result;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {2, "登陆失败", "登录失败，请检查账号和密码是否正确。"},
        {4, "登陆失败", "登录失败，无法连接到服务器。是否启用故障诊断程序？"},
        {5, "登陆失败", "登录失败，无法连接到服务器。是否启用故障诊断程序？"},
    };
    for (const Case& c : cases) {
        QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
        if (!logon->Busy()) QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
        ASSERT_TRUE(logon->Busy());
        logon->OnLoginResult(c.result);
        EXPECT_FALSE(logon->Busy()) << c.result;
        auto* box = qobject_cast<QMessageBox*>(logon->OpenMessage());
        ASSERT_NE(box, nullptr) << c.result;
        EXPECT_EQ(box->windowTitle(), c.title);
        EXPECT_EQ(box->text(), c.text);
        if (c.result == 2) Snapshot(box, "login-wrong-password");
        box->close();
    }

    // Registration failures after a login in progress ask about diagnostics.
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    ASSERT_TRUE(logon->Busy());
    logon->OnRegisterFailed(401);
    auto* box = qobject_cast<QMessageBox*>(logon->OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "登录失败");
    EXPECT_EQ(box->text(), "登录失败，服务器返回错误。是否启动故障诊断程序？");
    box->close();
    QTest::keyClick(logon->PasswordEdit(), Qt::Key_Return);
    logon->OnRegisterNoAnswer();
    box = qobject_cast<QMessageBox*>(logon->OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "登录失败，服务器没有响应。是否启动故障诊断程序？");
    box->close();

    // The login's update offer: a question in the window, its answer handed back.
    std::vector<bool> answers;
    for (QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No}) {
        logon->AskUpdate(
            "程序检测到新版本，目前版本已不可用。请确定是否升级？", [&](bool yes) { answers.push_back(yes); }, "1.0.110.0");
        box = qobject_cast<QMessageBox*>(logon->OpenMessage());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "升级提示");
        EXPECT_EQ(box->text(), "程序检测到新版本，目前版本已不可用。请确定是否升级？");
        EXPECT_EQ(box->informativeText(), "新版本：1.0.110.0");  // the offer names the version
        if (button == QMessageBox::Yes) Snapshot(box, "login-update-question");
        box->button(button)->click();
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST(WebRegistrationTest, WithoutTheWebPageModuleTheNewUserLinkSaysSo) {
    // A program folder without the module: the link answers with a message, no dialog opens.
    TempDir empty;
    web_page_module::SetFolder(QString::fromStdString(empty.path().string()));
    QString error;
    EXPECT_EQ(web_page_module::Load(&error), nullptr);
    EXPECT_TRUE(error.contains("pexilo-webview.so")) << error.toStdString();
    PreferenceSetting settings("/dev/null");
    CNullBackend phone(settings);
    LogonDlg logon(phone);
    logon.show();
    logon.RegisterNewUser();
    EXPECT_EQ(logon.OpenRegistration(), nullptr);
    auto* box = qobject_cast<QMessageBox*>(logon.OpenMessage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "新用户注册");
    EXPECT_EQ(box->text(), "无法打开注册页面：本程序的网页组件 pexilo-webview.so 缺失或无法加载，请重新安装本程序。");
    Snapshot(box, "login-no-web-page-module");
    box->close();
}

TEST(TranslationTest, EnglishTextsComeFromTheBuiltTranslation) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/pexilo_en.qm")));
    QCoreApplication::installTranslator(&english);
    PreferenceSetting settings("/dev/null");
    CNullBackend phone(settings);
    {
        MainFrameDlg window(phone);
        window.OnRegistered();
        EXPECT_EQ(window.Dial()->StatusText(), "Idle");
        EXPECT_EQ(window.Dial()->RuleLink()->text(), "Dialling rules");
        EXPECT_EQ(window.windowTitle(), "Pexilo");
        Snapshot(&window, "main-window-english");
        Snapshot(window.Logon(), "login-window-english");
        DiagnoseDlg diagnose;
        SDiagnosticsReport report;
        report.system = std::string(DiagnoseText::kSystem) + "Debian GNU/Linux 12";
        report.version = std::string(DiagnoseText::kVersion) + "1.0.109.716";
        report.network = std::string(DiagnoseText::kNetwork) + DiagnoseText::kDone;
        report.loginData = std::string(DiagnoseText::kLoginData) + DiagnoseText::kDone;
        report.service = std::string(DiagnoseText::kService) + DiagnoseText::kFailed;
        report.verdict = DiagnoseText::kServiceFault;
        diagnose.show();
        diagnose.ShowReport(report, true, false);
        EXPECT_TRUE(diagnose.ReportText().contains("Checking the service...")) << diagnose.ReportText().toStdString();
        EXPECT_FALSE(diagnose.ReportText().contains("检测")) << diagnose.ReportText().toStdString();
        Snapshot(&diagnose, "diagnostics-english");
    }
    // The session's texts: whole ones, and those it composes of fixed phrases and values.
    const struct {
        const char* session;
        const char* shown;
    } cases[] = {
        {"对方无人接听，呼叫超时...", "No answer, the call timed out..."},
        {"通话中：00:01:05", "In call: 00:01:05"},
        {"13800138000 来电", "13800138000 is calling"},
        {"您的账户余额为: 12.50元", "Your balance: 12.50 yuan"},
        {"检测网络连接...\t\t\t\t 完毕 ( √ )", "Checking the network connection...\t\t\t\t done ( √ )"},
        {"诊断结果：服务器拒绝(0x.8403)。请联系客服。", "Result: the server refused (0x.8403). Please contact customer service."},
        {"联系人“张三”有重名，请直接输入号码!", "The contact name “张三” is not unique; please type the number!"},
        {"好友", "Friends"},
        {"某个门户的原文", "某个门户的原文"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionText(c.session), QString::fromUtf8(c.shown)) << c.session;
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(SessionText("通话中：00:01:05"), "通话中：00:01:05");
}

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
    const std::pair<const char*, int> cases[] = {
        {"普通用户", 3041}, {"黄金贵宾用户", 3042}, {"白金贵宾用户", 3043},
        {"钻石贵宾用户", 3044}, {"钻石贵宾用户 ", 3040}, {"", 3040},
    };
    for (const auto& [name, image] : cases) EXPECT_EQ(BadgeImageForClass(name), image) << name;
}

TEST(SkinControlsTest, SliderClickAtTheEdgesSetsTheLimits) {
    VSliderCtrl slider;
    slider.setRange(0, 100);
    slider.resize(120, 18);
    EXPECT_EQ(slider.PositionAt(120), 100);
    EXPECT_EQ(slider.PositionAt(0), 0);
    EXPECT_EQ(slider.PositionAt(60), 50);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(119, 9));
    EXPECT_GE(slider.value(), 99);
}

TEST(ResGalleryTest, MissingGalleryGivesNothingAndTheGalleryHasItsNumbers) {
    CResGallery none;
    EXPECT_FALSE(none.Load({QDir::tempPath() + "/no-such-folder"}));
    EXPECT_TRUE(none.Image(3017).isNull());
    EXPECT_TRUE(none.ToneFile(4000).isEmpty());
    ASSERT_TRUE(Gallery().Loaded());
    for (int n : {133, 135, 3003, 3006, 3015, 3016, 3037, 3040, 3041, 3042, 3043, 3044, 188, 189, 160, 167, 168, 208,
                  209, 3030, 3038}) {
        EXPECT_FALSE(Gallery().Image(n).isNull()) << n;
    }
    for (int n = 3017; n <= 3028; ++n) EXPECT_FALSE(Gallery().Image(n).isNull()) << n;
    for (int n = 2500; n <= 2541; ++n) {
        if (n >= 2506 && n <= 2515) continue;
        EXPECT_FALSE(Gallery().Image(n).isNull()) << n;
    }
    EXPECT_EQ(Gallery().Frames(179).size(), 3);
    for (int n = 4000; n <= 4011; ++n) EXPECT_FALSE(Gallery().ToneFile(n).isEmpty()) << n;
    for (int n : {203, 204}) EXPECT_FALSE(Gallery().ToneFile(n).isEmpty()) << n;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Gallery().Load({QStringLiteral(PEXILO_GALLERY_DIR)});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
