// The "故障诊断" window: opened by the login window's diagnostics question, its buttons, and its
// report box for the verdicts a run can end with. PEXILO_SCREENSHOT_DIR=DIR saves its pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "app/PreferenceSetting.h"
#include "support/Screenshot.h"
#include "ui/DiagnoseDlg.h"
#include "ui/LogonDlg.h"
#include "ui/NullBackend.h"

namespace {

// A phone whose diagnostics the test plays: it notes the runs and hands out the listener.
class DiagnosticsBackend : public CNullBackend {
public:
    using CNullBackend::CNullBackend;
    bool StartDiagnostics(const std::string& account, const std::string& password) override {
        runs.push_back(account + "/" + password);
        return accept;
    }
    void StopDiagnostics() override { ++stops; }
    void SetDiagnosticsListener(DiagnosticsListener l) override { listener = std::move(l); }

    std::vector<std::string> runs;
    int stops = 0;
    bool accept = true;
    DiagnosticsListener listener;
};

SDiagnosticsReport Report(std::initializer_list<std::string> steps, const std::string& verdict) {
    SDiagnosticsReport r;
    r.system = "操作系统：Debian GNU/Linux 12 (bookworm)";
    r.version = "当前软件版本：1.0.109.716";
    std::string* lines[] = {&r.network, &r.loginData, &r.service, &r.connect};
    int i = 0;
    for (const std::string& step : steps) *lines[i++] = step;
    r.verdict = verdict;
    return r;
}

class DiagnoseDlgTest : public ::testing::Test {
protected:
    PreferenceSetting settings{"/dev/null"};
    DiagnosticsBackend backend{settings};
};

TEST_F(DiagnoseDlgTest, TheLoginsQuestionOpensItAndItsButtonsStartAndEnd) {
    LogonDlg logon(backend);
    logon.show();
    DiagnoseDlg* dlg = logon.Diagnostics();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "故障诊断");
    EXPECT_EQ(dlg->StartButton()->text(), "开始诊断");
    EXPECT_EQ(dlg->EndButton()->text(), "结束");

    logon.AccountEdit()->setText("alice");
    logon.PasswordEdit()->setText("secret");
    logon.StartOrCancel();
    logon.OnLoginResult(4);
    auto* box = qobject_cast<QMessageBox*>(logon.OpenMessage());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(dlg->isVisible());
    Snapshot(dlg, "diagnostics-window");

    // A run starts with the login window's fields; the button waits for the verdict.
    dlg->StartButton()->click();
    ASSERT_EQ(backend.runs, std::vector<std::string>{"alice/secret"});
    EXPECT_FALSE(dlg->StartButton()->isEnabled());
    ASSERT_TRUE(backend.listener);
    backend.listener(Report({"检测网络连接...\t\t\t\t 完毕 ( √ )", "准备登录数据..."}, ""), false, false);
    EXPECT_FALSE(dlg->StartButton()->isEnabled());
    Snapshot(dlg, "diagnostics-running");

    // "结束" stops the run and hides the window; the button is there for the next time.
    dlg->EndButton()->click();
    EXPECT_EQ(backend.stops, 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->StartButton()->isEnabled());

    // A run that cannot start (a login is on) leaves the button available.
    dlg->show();
    backend.accept = false;
    dlg->StartButton()->click();
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
}

TEST_F(DiagnoseDlgTest, EachVerdictIsShownAndOnlyAFaultlessRunClosesTheWindow) {
    DiagnoseDlg dlg;
    bool started = false;
    dlg.SetHooks([&] { return started = true; }, [] {});
    const std::string tick = "\t\t\t\t 完毕 ( √ )";
    const std::string cross = "\t\t\t\t 完毕 ( Χ )";
    struct Case {
        const char* name;
        SDiagnosticsReport report;
        bool ok;
    };
    const Case cases[] = {
        {"all-good",
         Report({"检测网络连接..." + tick, "准备登录数据..." + tick, "检测服务状态..." + tick, "连接到服务器..." + tick},
                "诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭"),
         true},
        {"portal-unreachable",
         Report({"检测网络连接..." + tick, "准备登录数据..." + cross}, "无法启动登录服务，请于客服联系。"), false},
        {"stun-blocked",
         Report({"检测网络连接..." + tick, "准备登录数据..." + tick, "检测服务状态..." + cross},
                "程序无法到达服务网络，请联系客服。"),
         false},
        {"refused-403",
         Report({"检测网络连接..." + tick, "准备登录数据..." + tick, "检测服务状态..." + tick, "连接到服务器..." + cross},
                "诊断结果：服务器拒绝(0x.8403)。请联系客服。"),
         false},
        {"no-answer-888",
         Report({"检测网络连接..." + tick, "准备登录数据..." + tick, "检测服务状态..." + tick, "连接到服务器..." + cross},
                "诊断结果：服务器无响应。请联系客服。"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.show();
        dlg.StartButton()->click();
        ASSERT_TRUE(started);
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        dlg.ShowReport(c.report, true, c.ok);
        QString expected = QString::fromStdString(c.report.Text());
        expected.replace("\r\n", "\n");
        EXPECT_EQ(dlg.ReportText(), expected);
        EXPECT_TRUE(dlg.StartButton()->isEnabled());
        EXPECT_EQ(dlg.HideTimer()->isActive(), c.ok);
        Snapshot(&dlg, QString("diagnostics-") + c.name);
        if (c.ok) {
            EXPECT_EQ(dlg.HideTimer()->interval(), 5000);
            // The timer's end hides the window (run at once here rather than waiting 5 s).
            const_cast<QTimer*>(dlg.HideTimer())->start(0);
            for (int i = 0; i < 100 && dlg.isVisible(); ++i) QTest::qWait(20);
            EXPECT_FALSE(dlg.isVisible());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
