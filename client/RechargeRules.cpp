/*
 * Holds the recharge dialog's rules. PaymentItems lists the fixed payment kinds followed by the
 * portal card kinds. HintsFor gives each item its length hints and remark. PlanRecharge turns the
 * dialog's three text fields into a Plan, checking the amount first and then the card fields, and
 * the dialog carries the Plan out.
 */
#include "client/RechargeRules.h"

#include <cstdio>

#include "app/TextConversion.h"

namespace recharge {

namespace {

// Game cards lose a fee on the way; the remarks of their kinds end with this notice.
#define PEXILO_GAME_CARD_FEE                         \
    "\r\n声明：用游戏点卡充值需扣除20%" \
    "的手续费，该费用由运营商收取。例如，用户成功充值10元，实际到账的金额为8元。"

// The remark of a portal card kind, chosen by words in the kind's name.
const char* PortalRemark(const std::string& name) {
    // The first word found in the name decides the remark, so the order of these tests matters
    // when a name holds more than one of them.
    if (name.find("QQ") != std::string::npos)
        return "说明：网吧，报刊购买由腾讯公司推出的\"Q币\"使用卡(卡号9位，密码12位)" PEXILO_GAME_CARD_FEE;
    if (name.find("电信") != std::string::npos)
        return "说明：营业厅，报刊购买由中国电信发行的全国通用充值卡，卡号的第4位是1(卡号19位，密码18位)"
               "，金额必须是50元、100元";
    if (name.find("骏网") != std::string::npos)
        return "说明：网吧，报刊购买各大报亭便利店、网吧购买\"骏网一卡通\"("
               "卡号16，密码均为16位)" PEXILO_GAME_CARD_FEE;
    if (name.find("盛大") != std::string::npos)
        return "说明：网吧、报刊购买只支持卡号以CS、CA、S开头的\"盛大互动娱乐卡\","
               "数字开头的旧版点卡暂不支持" PEXILO_GAME_CARD_FEE;
    if (name.find("征途") != std::string::npos)
        return "说明：网吧、报刊购买 卡号16位， 密码8位" PEXILO_GAME_CARD_FEE;
    if (name.find("易宝") != std::string::npos)
        return "说明：网吧、报刊购买\"易宝E卡通\"，卡号12位，密码10位。金额有30,100。";
    // With no known word in the name, the remark is only the bare prefix, which keeps the "begins
    // with 说明：" rule of Hints.
    return "说明：";
}

#undef PEXILO_GAME_CARD_FEE

PhoneText Length(int length) {
    return PhoneText("长度 %1 位", {std::to_string(length)});
}

PhoneText Lengths(int minimum, int maximum) {
    return PhoneText("长度 %1 - %2 位", {std::to_string(minimum), std::to_string(maximum)});
}

}  // namespace

// The fixed items always come first in this order, so their positions in the list stay the same
// whatever the portal sends.
std::vector<PaymentItem> PaymentItems(const std::vector<portal::CardKind>& portalKinds) {
    std::vector<PaymentItem> items = {
        {PaymentKind::kMobileCard, PhoneText("移动充值卡(推荐)"), {}},
        {PaymentKind::kOnlineBank, PhoneText("网银充值(推荐)"), {}},
        {PaymentKind::kAlipay, PhoneText("支付宝充值(推荐)"), {}},
        {PaymentKind::kUnicomCard, PhoneText("联通充值卡"), {}},
    };
    for (const portal::CardKind& kind : portalKinds) {
        if (kind.entries.size() < 2) continue;
        // The label is verbatim, so the window never translates the portal's name. The whole card
        // kind is copied so that HintsFor and the recharge call can read its entries.
        items.push_back({PaymentKind::kPortalCard, PhoneText::Verbatim(HWSW::NarrowToUtf8(kind.name)), kind});
    }
    return items;
}

PhoneText LengthHint(int minimum, int maximum) {
    const auto padded = [](int n) {
        char text[16];
        // The space flag puts a blank in front of a non-negative number, and the width is 2. So 9
        // gives " 9" and 16 gives " 16".
        std::snprintf(text, sizeof text, "% 2d", n);
        return std::string(text);
    };
    return PhoneText("长度 %1 - %2 位", {padded(minimum), padded(maximum)});
}

Hints HintsFor(const PaymentItem& item) {
    Hints hints;
    switch (item.kind) {
        case PaymentKind::kMobileCard:
            hints.cardHint = Lengths(10, 17);
            hints.passwordHint = Length(18);
            hints.remark = PhoneText(
                "说明：营业厅，报刊购买由中国移动通信发行的全国通用充值卡，卡号的长度17位，金额小于1000元");
            break;
        case PaymentKind::kUnicomCard:
            hints.cardHint = Lengths(9, 15);
            hints.passwordHint = Lengths(10, 19);
            hints.remark = PhoneText(
                "说明：营业厅，报刊购买由中国联通发行的联通一卡通充值卡，卡号的长度15位，金额小于1000元");
            break;
        case PaymentKind::kOnlineBank:
        case PaymentKind::kAlipay:
            hints.cardFields = false;
            hints.remark = PhoneText("说明：请输入充值金额");
            break;
        case PaymentKind::kPortalCard:
            // The fifth and sixth fields of entry 0 bound the card number, those of entry 1 the
            // password.
            if (item.card.entries.size() >= 2) {
                hints.cardHint = LengthHint(item.card.entries[0].fourth, item.card.entries[0].fifth);
                hints.passwordHint = LengthHint(item.card.entries[1].fourth, item.card.entries[1].fifth);
            }
            // For a portal item the label's Chinese() is the converted name itself, so the remark
            // is matched on the UTF-8 words.
            hints.remark = PhoneText(PortalRemark(item.label.Chinese()));
            break;
    }
    return hints;
}

// Rejects an empty string, signs, blanks and any non-digit. "0" is accepted.
std::optional<int> ParseAmount(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after every digit stops the value at once, so a long string of digits cannot
        // overflow. For example, "100000" gives 100000, while "100001" gives no amount.
        if (value > kMaxAmount) return std::nullopt;
    }
    return static_cast<int>(value);
}

Plan PlanRecharge(const PaymentItem& item, std::string_view cardNumber, std::string_view password,
                  std::string_view amountText) {
    Plan plan;
    // The amount is checked before anything else, so a card payment with a bad amount also ends in
    // kAmountError rather than kNothing.
    const std::optional<int> amount = ParseAmount(amountText);
    if (!amount) {
        plan.action = Plan::kAmountError;
        return plan;
    }
    plan.amount = *amount;
    switch (item.kind) {
        case PaymentKind::kOnlineBank:
        case PaymentKind::kAlipay:
            plan.action = Plan::kOpenPage;
            plan.page =
                item.kind == PaymentKind::kAlipay ? RechargePage::kOnlinePayment : RechargePage::kWebBank;
            return plan;
        case PaymentKind::kMobileCard:
        case PaymentKind::kUnicomCard:
        case PaymentKind::kPortalCard:
            break;
    }
    // Only the card kinds reach this point. Empty card fields stop the recharge with no message,
    // but the amount has already been stored in the plan.
    if (cardNumber.empty() || password.empty()) {
        plan.action = Plan::kNothing;
        return plan;
    }
    if (item.kind == PaymentKind::kPortalCard) {
        plan.action = Plan::kCardKind;
    } else {
        plan.action = Plan::kCard;
        // The numbering of cardKind follows the Plan field: 1 for the mobile card and 2 for the
        // Unicom card.
        plan.cardKind = item.kind == PaymentKind::kMobileCard ? 1 : 2;
    }
    return plan;
}

}  // namespace recharge
