// The texts of the telephone and the login that both front ends show, in one place: the status
// line of the dial page, the call's time-out, the login's status line, its failures and its
// update offers. The session reports values (CallStatus, LoginStep, LoginResult); these
// functions make the texts of them. The agent prints PhoneText::Chinese(); the windows translate
// the patterns (context "Status", ui/translations) and put the values in.
#pragma once

#include <cstdint>
#include <string>

#include "client/PhoneText.h"

// What the status line of the dial page shows, as a value.
struct CallStatus {
    enum class Kind {
        kIdle,           // "空闲"
        kCalling,        // "发起呼叫中，请稍侯......": our INVITE is out
        kWaitingAnswer,  // "等待对方接听......": the far end rings
        kTalking,        // "通话中": in conversation, before the first tick of the clock
        kClock,          // "通话中：hh:mm:ss" after `seconds` of conversation
        kIncoming,       // "<peer> 来电": an offered call from `peer`
        kFailed,         // the failure text of `failure` (a SIP status, or 1004/1005 of our own)
    };
    Kind kind = Kind::kIdle;
    std::string peer;
    std::int64_t seconds = 0;
    std::int32_t failure = 0;

    bool operator==(const CallStatus&) const = default;
};

PhoneText CallStatusText(const CallStatus& status);
// The message box and event text of a call that was never answered within the set-up time.
PhoneText CallTimedOutText();

// The steps of the login's status line, in the order they can appear.
enum class LoginStep {
    kPreparing,         // "正在准备数据，请稍候......"
    kRetrying,          // "当前连接失败，正在重试......": the other portal is tried
    kPortalDown,        // "连接服务器失败......"
    kVersionCheck,      // "正在检测程序版本......"
    kNetworkCheck,      // "正在检测网络状态......"
    kContacts,          // "正在获取通讯录......"
    kReady,             // "准备完毕，正在登录......"
    kNetworkDown,       // "网络不可用，请重试......"
    kNoRegisterAnswer,  // "登录服务器没有响应，正在重试......": the other SIP server is tried
};
PhoneText LoginStepText(LoginStep step);

// The question of an update offer: `required` when the running version can no longer be used;
// `byPackageManager` when the system's package manager brings the release (only news then).
PhoneText UpdateOfferText(bool required, bool byPackageManager);

// The login's failure texts of results 2 (wrong account or password) and 4 and 5 (no
// connection), as the agent reports them.
PhoneText WrongPasswordText();
PhoneText NoConnectionText();
