// The diagnostics report while a run is under way, and the system name from os-release.
#include <gtest/gtest.h>

#include <fstream>

#include "client/DiagnosticsReport.h"
#include "support/TempDir.h"

namespace {

TEST(DiagnosticsReport, StepsWithoutMarkAndNoVerdictYet) {
    using Step = DiagnosticsReport::Step;
    // Text starts with the system name, the version and a rule of 52 '=' signs. A finished step
    // gets tabs and the done mark, a running step shows only its label, and there is no verdict
    // line while no verdict is set.
    DiagnosticsReport report;
    report.systemName = "Debian GNU/Linux 12 (bookworm)";
    report.version = "1.0.109.716";
    report.network = Step::kDone;
    report.loginData = Step::kRunning;
    const std::string rule(52, '=');
    EXPECT_EQ(report.Text(), "操作系统：Debian GNU/Linux 12 (bookworm)\r\n当前软件版本：1.0.109.716\r\n" +
                                 rule + "\r\n检测网络连接...\t\t\t\t 完毕 ( √ )\r\n准备登录数据...\r\n");
    // The refused verdict puts refusedStatus into the code in its text, and Text then ends with
    // that verdict line.
    report.verdict = DiagnosticsReport::Verdict::kRefused;
    report.refusedStatus = 486;
    EXPECT_EQ(report.VerdictText().Chinese(), "诊断结果：服务器拒绝(0x.8486)。请联系客服。");
    EXPECT_EQ(report.Text().substr(report.Text().size() - 64),
              "\r\n诊断结果：服务器拒绝(0x.8486)。请联系客服。\r\n");
    // Each fixed text goes through the translation on its own; the values do not.
    const std::string english = report.Text([](const char* pattern) {
        return std::string(pattern) == "检测网络连接..." ? "Network..."
               : std::string(pattern) == "完毕 ( √ )"    ? "done"
                                                         : pattern;
    });
    EXPECT_NE(english.find("\r\nNetwork...\t\t\t\t done\r\n"), std::string::npos) << english;
    // ClearSteps drops the step lines and the verdict, leaving only the header and the rule.
    report.ClearSteps();
    EXPECT_EQ(report.Text(),
              "操作系统：Debian GNU/Linux 12 (bookworm)\r\n当前软件版本：1.0.109.716\r\n" + rule + "\r\n");
}

TEST(DiagnosticsReport, SystemNameFromOsRelease) {
    struct Case {
        const char* contents;  // nullptr: no file
        const char* name;
    };
    // PRETTY_NAME wins over NAME, and double quotes, single quotes and a trailing CR are stripped.
    // Without either key, or without the file at all, the name is "Linux".
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"ID=alpine\nNAME='Alpine Linux'\r\n", "Alpine Linux"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"ID=nothing\n", "Linux"},
        {nullptr, "Linux"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = dir.File("os-release" + std::to_string(n++));
        if (c.contents != nullptr) std::ofstream(file) << c.contents;
        EXPECT_EQ(SystemName(file), c.name) << file;
    }
}

}  // namespace
