// The rules of the recharge dialog, apart from its widgets: the payment kinds it offers, the
// hints and remark of each, and what the recharge button does with the fields.
//
// Text is UTF-8; the portal's card kind names arrive in GBK and are converted here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/PhoneText.h"
#include "portal/PortalAnswer.h"
#include "portal/WebServerInterface.h"

namespace recharge {

enum class PaymentKind { kMobileCard, kOnlineBank, kAlipay, kUnicomCard, kPortalCard };

struct PaymentItem {
    PaymentKind kind = PaymentKind::kMobileCard;
    PhoneText label;        // ours for the fixed items, the portal's name for its card kinds
    portal::CardKind card;  // with kPortalCard: the portal's card kind
};
// The four fixed items, then one per portal card kind. A kind with fewer than two entries cannot
// be used (a recharge names the identifiers of entries 0 and 1) and is left out.
std::vector<PaymentItem> PaymentItems(const std::vector<portal::CardKind>& portalKinds);

struct Hints {
    bool cardFields = true;  // card number and password shown (false for the web payments)
    PhoneText cardHint;
    PhoneText passwordHint;
    PhoneText remark;  // begins with "说明："
};
Hints HintsFor(const PaymentItem& item);

// "长度 % 2d - % 2d 位" (each bound after a blank, at least two characters wide).
PhoneText LengthHint(int minimum, int maximum);

// The amount field: digits only, at most kMaxAmount; anything else is no amount.
inline constexpr int kMaxAmount = 100000;
std::optional<int> ParseAmount(std::string_view text);

struct Plan {
    enum Action {
        kAmountError,  // "充值金额错误，请重新输入。"
        kNothing,      // a card kind without card number or password: stop silently
        kOpenPage,     // the web payment page in the browser
        kCard,         // RechargeByCard(cardKind, ...)
        kCardKind,     // RechargeByCardKind(item.card, ...)
    } action = kNothing;
    RechargePage page = RechargePage::kWebBank;
    int cardKind = 0;  // 1 the mobile card, 2 the Unicom card
    int amount = 0;
};
Plan PlanRecharge(const PaymentItem& item, std::string_view cardNumber, std::string_view password,
                  std::string_view amountText);

inline constexpr const char* kAmountErrorText = "充值金额错误，请重新输入。";
inline constexpr const char* kSubmittedText = "您的充值请求已经提交，请3-5分钟后查询余额确定是否充值成功！";
inline constexpr const char* kFailedText = "充值失败，请检查卡号，密码以及输入金额是否正确。";
inline constexpr const char* kNotice = "注意：所输金额必须与卡面金额一致。若由此带来的损失，本公司概不负责";

}  // namespace recharge
