// The report of the diagnostics window "故障诊断" as values: the system and the program version,
// the state of each step (network, login data, service, connection) and the verdict. Text() is
// what the window's report box shows, "\r\n" line breaks and all (a system line, the version
// line, a rule, each step that started, with a tick or a cross once done, and a rule and the
// verdict once there is one); the agent prints the same text. The windows pass their translation
// so that each fixed text is translated where it is made, never the finished report.
#pragma once

#include <string>

#include "client/PhoneText.h"

namespace DiagnoseText {
inline constexpr const char* kTitle = "故障诊断";
inline constexpr const char* kStart = "开始诊断";
inline constexpr const char* kEnd = "结束";
inline constexpr const char* kCaption = "单击“开始诊断”将为您进行登录故障诊断";

inline constexpr const char* kSystem = "操作系统：%1";
inline constexpr const char* kVersion = "当前软件版本：%1";
inline constexpr const char* kNetwork = "检测网络连接...";
inline constexpr const char* kLoginData = "准备登录数据...";
inline constexpr const char* kService = "检测服务状态...";
inline constexpr const char* kConnect = "连接到服务器...";
// A done step's line ends in four tabs, a blank and its mark. The cross is the Greek capital
// letter chi (U+03A7).
inline constexpr const char* kMarkGap = "\t\t\t\t ";
inline constexpr const char* kDone = "完毕 ( √ )";
inline constexpr const char* kFailed = "完毕 ( Χ )";

inline constexpr const char* kNetworkFault = "发现网络故障，请检查计算机是否连接到互联网。";
inline constexpr const char* kLoginFault = "无法启动登录服务，请于客服联系。";
inline constexpr const char* kServiceFault = "程序无法到达服务网络，请联系客服。";
inline constexpr const char* kAllGood = "诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭";
inline constexpr const char* kNoAnswer = "诊断结果：服务器无响应。请联系客服。";
// The refusal's SIP status goes after "0x.8" as a decimal number.
inline constexpr const char* kRefused = "诊断结果：服务器拒绝(0x.8%1)。请联系客服。";
}  // namespace DiagnoseText

struct DiagnosticsReport {
    enum class Step { kNotStarted, kRunning, kDone, kFailed };
    enum class Verdict { kNone, kNetworkFault, kLoginFault, kServiceFault, kAllGood, kNoAnswer, kRefused };

    std::string systemName;  // the distribution's name; the system and version lines are
    std::string version;     // empty until a run (or a registration result) fills these
    Step network = Step::kNotStarted;
    Step loginData = Step::kNotStarted;
    Step service = Step::kNotStarted;
    Step connect = Step::kNotStarted;
    Verdict verdict = Verdict::kNone;
    int refusedStatus = 0;  // with kRefused

    std::string Text(const PhoneText::Translate& translate = {}) const;
    PhoneText VerdictText() const;
    // The steps back to not started, no verdict.
    void ClearSteps();

    bool operator==(const DiagnosticsReport&) const = default;
};

// The distribution's name from an os-release file (PRETTY_NAME, else NAME, quotes removed);
// "Linux" when the file cannot be read or names nothing.
std::string SystemName(const std::string& osReleaseFile = "/etc/os-release");
