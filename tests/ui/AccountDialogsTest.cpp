// The short-message, recharge and web registration dialogs under the offscreen platform, with
// the portal client talking to the portal simulator on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/PreferenceSetting.h"
#include "app/TextConversion.h"
#include "client/AccountServices.h"
#include "client/ContactBook.h"
#include "portal/PortalSimProcess.h"
#include "portal/WebServerInterface.h"
#include "ui/LogonDlg.h"
#include "ui/NullBackend.h"
#include "ui/RechargeDialog.h"
#include "ui/SmsDlg.h"
#include "ui/WebPageModule.h"
#include "ui/WebPageView.h"
#include "ui/WebRegDlg.h"

namespace {

// The session's worker, reduced: the work on a thread of its own, the result back on the UI
// thread through the event loop.
AccountServices::Run Worker() {
    return [](std::function<bool()> work, std::function<void(bool)> then) {
        std::thread([work = std::move(work), then = std::move(then)]() mutable {
            const bool ok = work();
            QMetaObject::invokeMethod(
                qApp, [then = std::move(then), ok] { then(ok); }, Qt::QueuedConnection);
        }).detach();
    };
}

struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

void Screenshot(QWidget* widget, const char* name) {
    if (const char* dir = std::getenv("PEXILO_SCREENSHOT_DIR")) {
        widget->grab().save(QString("%1/%2.png").arg(dir, name));
    }
}

class AccountDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        PortalConfig config;
        config.portalServerA = sim_.Server();
        config.portalServerB = sim_.Server();
        config.webSite = sim_.Base();
        portal_ = std::make_unique<WebServerInterface>(config);
        portal_->SetCredentials("", "alice", "pa55word");
        services_ = std::make_unique<AccountServices>(*portal_, Worker());
    }
    Messenger Recorder() {
        return [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            shown_.push_back({icon, title, text});
        };
    }
    // Waits until `done` holds, running the event loop.
    template <typename F>
    bool WaitFor(F done, int ms = 10000) {
        return QTest::qWaitFor(done, ms);
    }

    PortalSimProcess sim_;
    std::unique_ptr<WebServerInterface> portal_;
    std::unique_ptr<AccountServices> services_;
    std::vector<Shown> shown_;
};

ContactBook Book() {
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    Contact a;
    a.name = "张三李四";
    a.number = "13900000001";
    Contact b = a;
    b.name = "欧阳小明";
    b.number = "13900000002";
    Contact c = b;
    c.number = "02088880000";
    book.AddContact("好友", a);
    book.AddContact("好友", b);
    book.AddContact("同事", c);  // the same name in another group, another number
    return book;
}

}  // namespace

TEST_F(AccountDialogsTest, SmsCounterStopsAt140AndBackspaceGivesOneBack) {
    const ContactBook book = Book();
    SmsDlg dlg(book, *services_, "");
    dlg.SetMessenger(Recorder());
    dlg.show();
    EXPECT_EQ(dlg.Counter()->text(), "140/140");
    dlg.Content()->setFocus();
    QTest::keyClicks(dlg.Content(), QString(139, 'a'));
    EXPECT_EQ(dlg.Counter()->text(), "1/140");
    QTest::sendKeyEvent(QTest::Click, dlg.Content(), Qt::Key_unknown, QString("中"), Qt::NoModifier);
    // two bytes do not fit in one
    EXPECT_EQ(dlg.Counter()->text(), "1/140");
    QTest::keyClick(dlg.Content(), 'a');
    EXPECT_EQ(dlg.Counter()->text(), "0/140");
    QTest::keyClick(dlg.Content(), 'b');
    EXPECT_EQ(dlg.Content()->toPlainText().size(), 140);
    QTest::keyClick(dlg.Content(), Qt::Key_Backspace);
    EXPECT_EQ(dlg.Counter()->text(), "1/140");

    // Pasted text is not limited while typing, but the counter never goes below zero and the
    // send refuses it without asking the portal.
    dlg.Content()->setPlainText(QString(150, 'x'));
    EXPECT_EQ(dlg.Counter()->text(), "0/140");
    dlg.Recipients()->setText("13900000001");
    const int requests = sim_.Count();
    dlg.SendButton()->click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, "短消息");
    EXPECT_EQ(shown_[0].text, "短信内容不能超过140个字节，请删减后再发送!");
    EXPECT_EQ(sim_.Count(), requests);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(AccountDialogsTest, SmsChecksTheRecipientsAndSendsThroughThePortal) {
    const ContactBook book = Book();
    SmsDlg dlg(book, *services_, "");
    dlg.SetMessenger(Recorder());
    dlg.show();
    ASSERT_TRUE(WaitFor([&] { return dlg.Balance()->text() != "您的账户余额为: 元"; }));
    EXPECT_EQ(dlg.Balance()->text(), "您的账户余额为: 128.50元");
    ASSERT_EQ(dlg.AddressList()->count(), 3);
    EXPECT_EQ(dlg.AddressList()->item(0)->text(), "张三李四 13900000001");

    const struct {
        const char* recipients;
        const char* content;
        const char* text;
    } cases[] = {
        {"", "hi", "请输入对端号码!"},
        {"13900000001", "", "请输入短信内容!"},
        {"1390000", "hi", "输入对端号码有误，请检查!"},
        {"23900000001", "hi", "输入对端号码有误，请检查!"},
        {"欧阳小明", "hi", "联系人“欧阳小明”有重名，请直接输入号码!"},
    };
    for (const auto& c : cases) {
        shown_.clear();
        dlg.Recipients()->setText(c.recipients);
        dlg.Content()->setPlainText(c.content);
        dlg.SendButton()->click();
        ASSERT_EQ(shown_.size(), 1u) << c.recipients;
        EXPECT_EQ(shown_[0].text, c.text);
        EXPECT_EQ(shown_[0].title, "短消息");
    }
    EXPECT_TRUE(dlg.isVisible());

    // The comma key names the number; the send resolves the name again.
    shown_.clear();
    dlg.Recipients()->setText("13900000001");
    dlg.Recipients()->setFocus();
    dlg.Recipients()->end(false);
    QTest::keyClick(dlg.Recipients(), ',');
    EXPECT_EQ(dlg.Recipients()->text(), "张三李四");
    dlg.Recipients()->setText(dlg.Recipients()->text() + ",13800000000");
    dlg.Content()->setPlainText("你好 hi");
    Screenshot(&dlg, "sms_dialog");
    dlg.SendButton()->click();
    ASSERT_TRUE(WaitFor([&] { return !shown_.empty(); }));
    EXPECT_EQ(shown_[0].title, "发送成功");
    EXPECT_EQ(shown_[0].text, "恭喜，短消息成功发送到对端!");
    EXPECT_EQ(sim_.Last("sms.receivers"), "13900000001,13800000000");
    EXPECT_EQ(sim_.Last("sms.message"), "你好 hi");
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(AccountDialogsTest, SmsPortalFailureShowsThePortalTextAndCloses) {
    const ContactBook book = Book();
    SmsDlg dlg(book, *services_, "13900000099");
    dlg.SetMessenger(Recorder());
    dlg.show();
    EXPECT_EQ(dlg.Recipients()->text(), "13900000099");
    dlg.Content()->setPlainText("x");
    dlg.SendButton()->click();
    ASSERT_TRUE(WaitFor([&] { return !shown_.empty(); }));
    EXPECT_EQ(shown_[0].title, "发送失败");
    EXPECT_EQ(shown_[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown_[0].text, "发送失败，服务器返回错误。");
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(AccountDialogsTest, RechargeKindsHintsAndChecks) {
    RechargeDialog dlg(*services_);
    dlg.SetMessenger(Recorder());
    dlg.show();
    ASSERT_TRUE(WaitFor([&] { return dlg.Kinds()->count() > 4; }));
    QStringList labels;
    for (int i = 0; i < dlg.Kinds()->count(); ++i) labels << dlg.Kinds()->item(i)->text();
    // The one-entry kind "单面值卡" is left out.
    EXPECT_EQ(labels, QStringList({"移动充值卡(推荐)", "网银充值(推荐)", "支付宝充值(推荐)", "联通充值卡",
                                   "神州行充值卡", "Pexilo卡", "骏网一卡通"}));
    EXPECT_EQ(services_->CardKinds().size(), 4u) << "the portal's list is kept for the run";
    EXPECT_EQ(dlg.Kinds()->currentRow(), 0);
    EXPECT_EQ(dlg.CardHint()->text(), "长度 10 - 17 位");

    // Switching kinds clears the fields and changes hints and visibility.
    dlg.CardNumber()->setText("123");
    dlg.Kinds()->setCurrentRow(1);
    EXPECT_TRUE(dlg.CardNumber()->text().isEmpty());
    EXPECT_FALSE(dlg.CardNumber()->isVisible());
    EXPECT_EQ(dlg.Remark()->text(), "说明：请输入充值金额");
    dlg.Kinds()->setCurrentRow(6);
    EXPECT_TRUE(dlg.CardNumber()->isVisible());
    EXPECT_EQ(dlg.CardHint()->text(), "长度  16 -  16 位");
    EXPECT_TRUE(dlg.Remark()->text().startsWith("说明：网吧，报刊购买各大报亭便利店"));

    // The amount: empty and over-long are refused; only digits can be typed.
    dlg.CardNumber()->setText("1234567890123456");
    dlg.Password()->setText("6543210987654321");
    dlg.RechargeButton()->click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, "充值金额错误，请重新输入。");
    QTest::keyClicks(dlg.Amount(), "3a0");
    EXPECT_EQ(dlg.Amount()->text(), "30");
    Screenshot(&dlg, "recharge_dialog");
    dlg.RechargeButton()->click();
    ASSERT_TRUE(WaitFor([&] { return shown_.size() == 2; }));
    EXPECT_EQ(shown_[1].text, "您的充值请求已经提交，请3-5分钟后查询余额确定是否充值成功！");
    EXPECT_EQ(sim_.Last("recharge.kind"), "14");
    // The same card again fails (used up).
    dlg.RechargeButton()->click();
    ASSERT_TRUE(WaitFor([&] { return shown_.size() == 3; }));
    EXPECT_EQ(shown_[2].text, "充值失败，请检查卡号，密码以及输入金额是否正确。");
    EXPECT_TRUE(dlg.isVisible());

    dlg.Amount()->setText("99999999999999999999");
    dlg.RechargeButton()->click();
    ASSERT_EQ(shown_.size(), 4u);
    EXPECT_EQ(shown_[3].text, "充值金额错误，请重新输入。");
}

TEST_F(AccountDialogsTest, InEnglishTheDialogsAndTheSessionsTextsAreTranslated) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/pexilo_en.qm")));
    QCoreApplication::installTranslator(&english);
    {
        const ContactBook book = Book();
        SmsDlg sms(book, *services_, "");
        sms.SetMessenger(Recorder());
        sms.show();
        // Our words are translated; the balance is the portal's, shown as it came ("元" and all).
        ASSERT_TRUE(WaitFor([&] { return sms.Balance()->text() == "Your balance: 128.50元"; }))
            << sms.Balance()->text().toStdString();
        EXPECT_EQ(sms.windowTitle(), "Short message");
        EXPECT_EQ(sms.SendButton()->text(), "Send");
        Screenshot(&sms, "sms_dialog_english");
        sms.SendButton()->click();
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].title, "Short message");
        EXPECT_EQ(shown_[0].text, "Please enter the recipient's number!");

        RechargeDialog recharge(*services_);
        recharge.show();
        ASSERT_TRUE(WaitFor([&] { return recharge.Kinds()->count() > 4; }));
        EXPECT_EQ(recharge.windowTitle(), "Recharge");
        EXPECT_EQ(recharge.Kinds()->item(0)->text(), "Mobile card (rec.)");
        EXPECT_EQ(recharge.CardHint()->text(), "Length 10 - 17 digits");
        EXPECT_EQ(recharge.RechargeButton()->text(), "Recharge");
        Screenshot(&recharge, "recharge_dialog_english");
    }
    QCoreApplication::removeTranslator(&english);
}

TEST_F(AccountDialogsTest, WebRegistrationOnTheSimulatorsPage) {
    QString error;
    IWebPageModule* module = web_page_module::Load(&error);
    ASSERT_NE(module, nullptr) << error.toStdString();
    WebRegDlg dlg(*module, sim_.Base());
    dlg.SetCloseDelay(200);
    QSignalSpy reads(&dlg, &WebRegDlg::PageRead);
    dlg.show();
    ASSERT_TRUE(WaitFor([&] { return reads.count() >= 1; }, 60000)) << "the registration page did not load";
    EXPECT_EQ(reads.at(0).at(1).toBool(), false);
    EXPECT_TRUE(dlg.RegistrationResult().isEmpty());
    Screenshot(&dlg, "web_registration_form");

    // A link off the site is not followed: the view refuses it, and the page stays.
    QSignalSpy refused(&dlg, &WebRegDlg::NavigationRefused);
    dlg.Page()->RunScript("document.getElementById('elsewhere').click();");
    ASSERT_TRUE(WaitFor([&] { return refused.count() >= 1; })) << "the link off the site was not refused";
    EXPECT_FALSE(refused.at(0).at(0).toString().startsWith(QString::fromStdString(sim_.Base())))
        << refused.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(dlg.Page()->Address().toString().startsWith(QString::fromStdString(sim_.Base())));

    dlg.Page()->RunScript(
        "document.getElementById('account').value='newbie42';"
        "document.getElementById('password').value='s3cret';"
        "document.forms[0].submit();");
    ASSERT_TRUE(WaitFor([&] { return !dlg.RegistrationResult().isEmpty(); }, 30000));
    Screenshot(&dlg, "web_registration_done");
    const auto account = dlg.NewAccount();
    ASSERT_TRUE(account.has_value()) << dlg.RegistrationResult().toStdString();
    EXPECT_EQ(account->account, "newbie42");
    EXPECT_EQ(account->password, "s3cret");
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_NE(sim_.State().find("\"account\": \"newbie42\""), std::string::npos);
}

TEST_F(AccountDialogsTest, ARegistrationFromTheLoginWindowFillsItsAccountAndPassword) {
    // The login window over a phone that is not there, with the portal of this test.
    class Phone : public NullBackend {
    public:
        Phone(PreferenceSetting& settings, WebServerInterface& portal) : NullBackend(settings) {
            Services().SetPortal(portal);
        }
    };
    PreferenceSetting settings("/dev/null");
    Phone phone(settings, *portal_);
    LogonDlg logon(phone);
    logon.show();
    ASSERT_FALSE(logon.RememberAccountBox()->isChecked());
    logon.RegisterNewUser();
    WebRegDlg* dlg = logon.OpenRegistration();
    ASSERT_NE(dlg, nullptr);
    dlg->SetCloseDelay(200);
    QSignalSpy reads(dlg, &WebRegDlg::PageRead);
    ASSERT_TRUE(WaitFor([&] { return reads.count() >= 1; }, 60000)) << "the registration page did not load";
    dlg->Page()->RunScript(
        "document.getElementById('account').value='newbie77';"
        "document.getElementById('password').value='pa55w0rd';"
        "document.forms[0].submit();");
    ASSERT_TRUE(WaitFor([&] { return logon.OpenRegistration() == nullptr; }, 30000));
    EXPECT_EQ(logon.AccountEdit()->text(), "newbie77");
    EXPECT_EQ(logon.PasswordEdit()->text(), "pa55w0rd");
    EXPECT_TRUE(logon.RememberAccountBox()->isChecked());
    EXPECT_TRUE(logon.RememberPasswordBox()->isChecked());
    Screenshot(&logon, "login_after_registration");
}

// Chromium inside Qt WebEngine frees some of its objects through a base of another size; that is
// the library's own affair, and this keeps the sanitizer build's check on our code.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// Chromium and the font libraries it drives keep part of what they allocate until the process
// ends; the leak check goes on for everything allocated without passing through them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libharfbuzz.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);  // the tests run as root
    // Not single-process: that mode allows one browser profile per process, and every
    // registration dialog has a profile of its own.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    QApplication app(argc, argv);
    // The web page module from the build tree (the program finds it beside itself).
    web_page_module::SetFolder(QStringLiteral(PEXILO_WEBVIEW_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
