// The report of the diagnostics window "故障诊断": a system line, the version line, one line per
// step (network, login data, service, connection), each ending in a tick or a cross once the step
// is done, and a one-line verdict. Text() is what the window's report box shows, "\r\n" line
// breaks and all; the agent prints the same text.
#pragma once

#include <string>

namespace DiagnoseText {
inline constexpr const char* kTitle = "故障诊断";
inline constexpr const char* kStart = "开始诊断";
inline constexpr const char* kEnd = "结束";
inline constexpr const char* kCaption = "单击“开始诊断”将为您进行登录故障诊断";

inline constexpr const char* kSystem = "操作系统：";
inline constexpr const char* kVersion = "当前软件版本：";
inline constexpr const char* kNetwork = "检测网络连接...";
inline constexpr const char* kLoginData = "准备登录数据...";
inline constexpr const char* kService = "检测服务状态...";
inline constexpr const char* kConnect = "连接到服务器...";
// Appended to a step's line. The cross is the Greek capital letter chi (U+03A7).
inline constexpr const char* kDone = "\t\t\t\t 完毕 ( √ )";
inline constexpr const char* kFailed = "\t\t\t\t 完毕 ( Χ )";

inline constexpr const char* kNetworkFault = "发现网络故障，请检查计算机是否连接到互联网。";
inline constexpr const char* kLoginFault = "无法启动登录服务，请于客服联系。";
inline constexpr const char* kServiceFault = "程序无法到达服务网络，请联系客服。";
inline constexpr const char* kAllGood = "诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭";
inline constexpr const char* kNoAnswer = "诊断结果：服务器无响应。请联系客服。";
// The refusal's SIP status goes after "0x.8" as a decimal number.
inline constexpr const char* kRefusedBefore = "诊断结果：服务器拒绝(0x.8";
inline constexpr const char* kRefusedAfter = ")。请联系客服。";
}  // namespace DiagnoseText

struct SDiagnosticsReport {
    std::string system;     // "操作系统：" + the distribution's name
    std::string version;    // "当前软件版本：" + the program version
    std::string network;    // the four step lines; empty until the step starts
    std::string loginData;
    std::string service;
    std::string connect;
    std::string verdict;

    // System line, "\r\n", version line, a line of 52 "=", then each step line that is not empty
    // with its "\r\n", then, when there is a verdict, another line of "=" and the verdict.
    std::string Text() const;
    // Empties the step lines and the verdict.
    void ClearSteps();
};

// "诊断结果：服务器拒绝(0x.8403)。请联系客服。" for 403.
std::string RefusedVerdict(int code);

// The distribution's name from an os-release file (PRETTY_NAME, else NAME, quotes removed);
// "Linux" when the file cannot be read or names nothing.
std::string SystemName(const std::string& osReleaseFile = "/etc/os-release");
