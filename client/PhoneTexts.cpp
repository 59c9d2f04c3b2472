/*
 * Builds the PhoneText for each call status, login step, update offer and login failure. Each
 * result is a fixed Chinese pattern, with values only where a number or peer must go in, so the
 * windows can translate the pattern and then fill it.
 */
#include "client/PhoneTexts.h"

#include <cstdio>

namespace {

std::string TwoDigits(std::int64_t value) {
    char text[32];
    // The precision makes at least two digits, so 5 gives "05", while 125 stays "125" because
    // hours are not wrapped.
    std::snprintf(text, sizeof text, "%.2lld", static_cast<long long>(value));
    return text;
}

// A null result sends the caller to the generic text with the code in it. Only the statuses listed
// here have texts of their own.
const char* FailurePattern(std::int32_t status) {
    switch (status) {
        case 400:
            return "请求错误，请重试";
        case 402:
            return "余额不足，请及时充值";
        case 403:
        case 406:
            return "账号暂时无法进行语音业务";
        case 404:
            return "被叫不可达，请按拨号规则检查号码格式";
        case 405:
            return "该业务请求暂不支持";
        case 407:
            return "业务故障，请重试或和客服联系";
        case 408:
            return "请求超时，请重拨";
        case 487:
            return "呼叫已取消";
        case 518:
            return "程序正在重新注册，请稍候再试";
        default:
            return nullptr;
    }
}

}  // namespace

PhoneText CallStatusText(const CallStatus& status) {
    switch (status.kind) {
        case CallStatus::Kind::kIdle:
            return PhoneText("空闲");
        case CallStatus::Kind::kCalling:
            return PhoneText("发起呼叫中，请稍侯......");
        case CallStatus::Kind::kWaitingAnswer:
            return PhoneText("等待对方接听......");
        case CallStatus::Kind::kTalking:
            return PhoneText("通话中");
        case CallStatus::Kind::kClock: {
            // Hours are not wrapped; minutes and seconds are.
            const std::int64_t minutes = status.seconds / 60;
            // For example, 3725 seconds gives 62 minutes, which fills in as "01", "02" and "05"
            // for 通话中：01:02:05.
            return PhoneText("通话中：%1:%2:%3", {TwoDigits(minutes / 60), TwoDigits(minutes % 60),
                                                  TwoDigits(status.seconds % 60)});
        }
        case CallStatus::Kind::kIncoming:
            return PhoneText("%1 来电", {status.peer});
        case CallStatus::Kind::kFailed:
            // A status that has its own text takes no values. Any other status, such as 1004, ends
            // as 0x000001004.
            if (const char* text = FailurePattern(status.failure)) return PhoneText(text);
            // The status in decimal after a "0x": it reads like hexadecimal, as the service's
            // subscribers know it.
            return PhoneText("操作失败，错误码: 0x00000%1", {std::to_string(status.failure)});
    }
    // Reached only when kind holds a value outside the enumerators.
    return PhoneText("空闲");
}

PhoneText CallTimedOutText() {
    return PhoneText("对方无人接听，呼叫超时...");
}

PhoneText LoginStepText(LoginStep step) {
    switch (step) {
        case LoginStep::kPreparing:
            return PhoneText("正在准备数据，请稍候......");
        case LoginStep::kRetrying:
            return PhoneText("当前连接失败，正在重试......");
        case LoginStep::kPortalDown:
            return PhoneText("连接服务器失败......");
        case LoginStep::kVersionCheck:
            return PhoneText("正在检测程序版本......");
        case LoginStep::kNetworkCheck:
            return PhoneText("正在检测网络状态......");
        case LoginStep::kContacts:
            return PhoneText("正在获取通讯录......");
        case LoginStep::kReady:
            return PhoneText("准备完毕，正在登录......");
        case LoginStep::kNetworkDown:
            return PhoneText("网络不可用，请重试......");
        case LoginStep::kNoRegisterAnswer:
            return PhoneText("登录服务器没有响应，正在重试......");
    }
    // Same as the call status fallback above. The default PhoneText is Empty(), so it renders as
    // an empty string.
    return {};
}

// The two flags pick one of four fixed texts. A package-manager release asks nothing and points to
// the system's manager.
PhoneText UpdateOfferText(bool required, bool byPackageManager) {
    if (byPackageManager) {
        return PhoneText(required
                             ? "程序检测到新版本，目前版本已不可用。请通过系统的软件包管理器升级。"
                             : "程序检测到新版本, "
                               "为了使您拥有更好的用户体验，推荐您通过系统的软件包管理器升级到最新版本。");
    }
    return PhoneText(
        required ? "程序检测到新版本，目前版本已不可用。请确定是否升级？"
                 : "程序检测到新版本, 为了使您拥有更好的用户体验，推荐您升级到最新版本。请确定是否升级？");
}

PhoneText WrongPasswordText() {
    return PhoneText("登录失败，请检查账号和密码是否正确。");
}

PhoneText NoConnectionText() {
    return PhoneText("登录失败，无法连接到服务器。");
}
