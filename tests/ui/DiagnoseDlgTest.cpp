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

// A phone whose diagnostics the test plays: it notes the runs; the test emits the reports.
class DiagnosticsBackend : public NullBackend {
public:
    using NullBackend::NullBackend;
    // Notes each start as "account/password", so the test can check which fields a run took. The
    // return value is accept: setting accept to false makes the start refuse, and the dialog must
    // then give its start button back.
    bool StartDiagnostics(const std::string& account, const std::string& password) override {
        runs.push_back(account + "/" + password);
        return accept;
    }
    // Counts stop requests; one click on "结束" is expected to add exactly one.
    void StopDiagnostics() override { ++stops; }

    // One entry per StartDiagnostics call, in call order, e.g. "alice/secret".
    std::vector<std::string> runs;
    int stops = 0;
    // Set to false before a click to play a run that cannot start.
    bool accept = true;
};

using Step = DiagnosticsReport::Step;
using Verdict = DiagnosticsReport::Verdict;

// Fills the report's steps in the order of lines: network, loginData, service, connect. Steps not
// given keep DiagnosticsReport's defaults. At most four steps may be passed, one per entry of
// lines.
DiagnosticsReport Report(std::initializer_list<Step> steps, Verdict verdict, int refused = 0) {
    DiagnosticsReport r;
    r.systemName = "Debian GNU/Linux 12 (bookworm)";
    r.version = "1.0.109.716";
    // This order decides which step each list position fills: Report({kDone, kRunning}, ...) sets
    // network to kDone and loginData to kRunning.
    Step* lines[] = {&r.network, &r.loginData, &r.service, &r.connect};
    int i = 0;
    for (Step step : steps) *lines[i++] = step;
    r.verdict = verdict;
    // Only the kRefused case passes a status; 403 then appears in its expected verdict line as
    // "(0x.8403)".
    r.refusedStatus = refused;
    return r;
}

class DiagnoseDlgTest : public ::testing::Test {
protected:
    PreferenceSetting settings{"/dev/null"};
    // Declared after settings because it takes settings by reference, and members are constructed
    // in declaration order.
    DiagnosticsBackend backend{settings};
};

TEST_F(DiagnoseDlgTest, TheLoginsQuestionOpensItAndItsButtonsStartAndEnd) {
    LogonDlg logon(backend);
    logon.show();
    // The dialog already exists but stays hidden until the login window's diagnostics question is
    // answered Yes.
    DiagnoseDlg* dlg = logon.Diagnostics();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "故障诊断");
    EXPECT_EQ(dlg->StartButton()->text(), "开始诊断");
    EXPECT_EQ(dlg->EndButton()->text(), "结束");

    logon.AccountEdit()->setText("alice");
    logon.PasswordEdit()->setText("secret");
    logon.StartOrCancel();
    // The login result is fed in directly. kPortalUnreachable is the result that raises the
    // question offering diagnostics.
    logon.OnLoginResult(LoginResult::kPortalUnreachable);
    auto* box = qobject_cast<QMessageBox*>(logon.OpenMessage());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(dlg->isVisible());
    Snapshot(dlg, "diagnostics-window");

    // A run starts with the login window's fields; the button waits for the verdict.
    dlg->StartButton()->click();
    // The run took the login window's account and password, not text of its own.
    ASSERT_EQ(backend.runs, std::vector<std::string>{"alice/secret"});
    EXPECT_FALSE(dlg->StartButton()->isEnabled());
    // A progress report with no verdict (kNone) must keep the start button disabled.
    emit backend.diagnosticsChanged(Report({Step::kDone, Step::kRunning}, Verdict::kNone), false, false);
    EXPECT_FALSE(dlg->StartButton()->isEnabled());
    Snapshot(dlg, "diagnostics-running");

    // "结束" stops the run and hides the window; the button is there for the next time.
    dlg->EndButton()->click();
    EXPECT_EQ(backend.stops, 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->StartButton()->isEnabled());

    // A run that cannot start (a login is on) leaves the button available.
    dlg->show();
    // From here the start hook refuses, so the click must leave the button enabled.
    backend.accept = false;
    dlg->StartButton()->click();
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
}

TEST_F(DiagnoseDlgTest, EachVerdictIsShownAndOnlyAFaultlessRunClosesTheWindow) {
    // No login window here: SetHooks gives the start and stop actions directly. The start hook
    // returns true, telling the dialog the run began.
    DiagnoseDlg dlg;
    bool started = false;
    dlg.SetHooks([&] { return started = true; }, [] {});
    // Each expected report opens with the system and version lines and a rule of 52 '='
    // characters. The verdict line follows a second rule.
    const std::string head =
        "操作系统：Debian GNU/Linux 12 (bookworm)\n当前软件版本：1.0.109.716\n" + std::string(52, '=') + "\n";
    const std::string rule = std::string(52, '=') + "\n";
    const std::string tick = "\t\t\t\t 完毕 ( √ )\n";
    const std::string cross = "\t\t\t\t 完毕 ( Χ )\n";
    // Steps that were never reached have no line. For example, portal-unreachable ends at the
    // login-data line with a cross.
    const std::string network = "检测网络连接..." + tick, login = "准备登录数据...",
                      service = "检测服务状态...", connect = "连接到服务器...";
    struct Case {
        const char* name;
        DiagnosticsReport report;
        bool ok;
        std::string shown;
    };
    const Case cases[] = {
        {"all-good", Report({Step::kDone, Step::kDone, Step::kDone, Step::kDone}, Verdict::kAllGood), true,
         head + network + login + tick + service + tick + connect + tick + rule +
             "诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭\n"},
        {"portal-unreachable", Report({Step::kDone, Step::kFailed}, Verdict::kLoginFault), false,
         head + network + login + cross + rule + "无法启动登录服务，请于客服联系。\n"},
        {"stun-blocked", Report({Step::kDone, Step::kDone, Step::kFailed}, Verdict::kServiceFault), false,
         head + network + login + tick + service + cross + rule + "程序无法到达服务网络，请联系客服。\n"},
        {"refused-403",
         Report({Step::kDone, Step::kDone, Step::kDone, Step::kFailed}, Verdict::kRefused, 403), false,
         head + network + login + tick + service + tick + connect + cross + rule +
             "诊断结果：服务器拒绝(0x.8403)。请联系客服。\n"},
        {"no-answer-888", Report({Step::kDone, Step::kDone, Step::kDone, Step::kFailed}, Verdict::kNoAnswer),
         false,
         head + network + login + tick + service + tick + connect + cross + rule +
             "诊断结果：服务器无响应。请联系客服。\n"},
    };
    // One dialog serves every case, and it is shown again each pass because the all-good case
    // hides it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.show();
        dlg.StartButton()->click();
        ASSERT_TRUE(started);
        EXPECT_FALSE(dlg.StartButton()->isEnabled());
        // Only a case with c.ok true is expected to arm the hide timer, as checked below.
        dlg.ShowReport(c.report, true, c.ok);
        EXPECT_EQ(dlg.ReportText(), QString::fromStdString(c.shown));
        EXPECT_TRUE(dlg.StartButton()->isEnabled());
        EXPECT_EQ(dlg.HideTimer()->isActive(), c.ok);
        Snapshot(&dlg, QString("diagnostics-") + c.name);
        if (c.ok) {
            EXPECT_EQ(dlg.HideTimer()->interval(), 5000);
            // The timer's end hides the window (run at once here rather than waiting 5 s).
            const_cast<QTimer*>(dlg.HideTimer())->start(0);
            // Waits at most 100 × 20 ms = 2 s, leaving as soon as the window is hidden.
            for (int i = 0; i < 100 && dlg.isVisible(); ++i) QTest::qWait(20);
            EXPECT_FALSE(dlg.isVisible());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, since the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
