// The recharge rules: the kinds offered, their hints and remarks, and the recharge button.
#include "client/RechargeRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TextConversion.h"

using portal::CardEntry;
using portal::CardKind;
using recharge::PaymentKind;
using recharge::Plan;

namespace {

// Card-kind names are held in the narrow encoding, so each UTF-8 literal passes through
// HWSW::Utf8ToNarrow before it reaches the rules, while labels, hints and remarks are read back
// with Chinese() and compared as UTF-8.
std::string G(const std::string& utf8) {
    return HWSW::Utf8ToNarrow(utf8);
}

// Entry i gets the bounds 9+3i..15+4i, so entry 0 spans 9..15 and entry 1 spans 12..19: the
// card-number and password ranges the hint cases below expect.
CardKind Kind(int id, const std::string& utf8Name, int entries) {
    CardKind kind{id, G(utf8Name), {}};
    for (int i = 0; i < entries; ++i)
        kind.entries.push_back(CardEntry{100 + i, 50, "50", 0, 9 + i * 3, 15 + i * 4});
    return kind;
}

}  // namespace

TEST(RechargeKindsTest, FixedItemsThenPortalKindsWithAtLeastTwoEntries) {
    // Kinds 12 (one entry) and 13 (none) are dropped, so kind 11 follows the four fixed items at
    // index 4 and kind 14 sits at index 5.
    const auto items = recharge::PaymentItems(
        {Kind(11, "骏网一卡通", 2), Kind(12, "单张卡", 1), Kind(13, "空卡", 0), Kind(14, "易宝", 3)});
    std::vector<std::string> labels;
    for (const auto& item : items) labels.push_back(item.label.Chinese());
    EXPECT_EQ(labels, (std::vector<std::string>{"移动充值卡(推荐)", "网银充值(推荐)", "支付宝充值(推荐)",
                                                "联通充值卡", "骏网一卡通", "易宝"}));
    EXPECT_EQ(items[4].card.id, 11);
    EXPECT_EQ(items[5].kind, PaymentKind::kPortalCard);
}

TEST(RechargeKindsTest, HintsAndRemarks) {
    const auto items =
        recharge::PaymentItems({Kind(11, "QQ电信卡", 2), Kind(12, "电信", 2), Kind(13, "其他卡", 2)});
    // Items 0 to 3 are the fixed kinds and items 4 to 6 the portal kinds in list order; the two
    // page kinds (1 and 2) show no card fields and have empty hints.
    const struct {
        std::size_t item;
        bool cardFields;
        std::string cardHint;
        std::string passwordHint;
        std::string remarkStart;
    } cases[] = {
        {0, true, "长度 10 - 17 位", "长度 18 位", "说明：营业厅，报刊购买由中国移动通信"},
        {1, false, "", "", "说明：请输入充值金额"},
        {2, false, "", "", "说明：请输入充值金额"},
        {3, true, "长度 9 - 15 位", "长度 10 - 19 位", "说明：营业厅，报刊购买由中国联通"},
        // Portal kinds: entry 0 bounds the card number (9..15), entry 1 the password (12..19).
        {4, true, "长度  9 -  15 位", "长度  12 -  19 位",
         "说明：网吧，报刊购买由腾讯公司"},  // "QQ" wins over "电信"
        {5, true, "长度  9 -  15 位", "长度  12 -  19 位", "说明：营业厅，报刊购买由中国电信"},
        {6, true, "长度  9 -  15 位", "长度  12 -  19 位", "说明："},
    };
    for (const auto& c : cases) {
        const recharge::Hints hints = recharge::HintsFor(items.at(c.item));
        EXPECT_EQ(hints.cardFields, c.cardFields) << c.item;
        EXPECT_EQ(hints.cardHint.Chinese(), c.cardHint) << c.item;
        EXPECT_EQ(hints.passwordHint.Chinese(), c.passwordHint) << c.item;
        const std::string remark = hints.remark.Chinese();
        // rfind with position 0 only matches at the start, so this pins the remark's opening and
        // leaves any following text free.
        EXPECT_EQ(remark.rfind(c.remarkStart, 0), 0u) << c.item << ": " << remark;
    }
    // A name that matches no known carrier gets the bare prefix and nothing after it.
    EXPECT_EQ(recharge::HintsFor(items[6]).remark.Chinese(), "说明：");
    // The QQ kind's remark also carries the 20% fee notice further on, past the checked opening.
    EXPECT_NE(recharge::HintsFor(items[4]).remark.Chinese().find("声明：用游戏点卡充值需扣除20%的手续费"),
              std::string::npos);
}

TEST(RechargeAmountTest, DigitsOnlyAndBounded) {
    const struct {
        const char* text;
        int amount;  // -1: no amount
    } cases[] = {
        {"0", 0}, {"50", 50}, {"007", 7}, {"100000", 100000}, {"100001", -1}, {"99999999999999999999", -1},
        {"", -1}, {"-5", -1}, {"5a", -1}, {" 5", -1},         {"５", -1},
    };
    for (const auto& c : cases) {
        const auto amount = recharge::ParseAmount(c.text);
        EXPECT_EQ(amount.value_or(-1), c.amount) << c.text;
    }
}

TEST(RechargePlanTest, WhatTheButtonDoes) {
    const auto items = recharge::PaymentItems({Kind(11, "骏网", 2)});
    const struct {
        std::size_t item;
        const char* card;
        const char* password;
        const char* amount;
        Plan::Action action;
        int cardKind;
    } cases[] = {
        {0, "123", "456", "", Plan::kAmountError, 0}, {0, "123", "456", "1e9", Plan::kAmountError, 0},
        {0, "123", "456", "0", Plan::kCard, 1},  // zero is sent
        {3, "123", "456", "50", Plan::kCard, 2},      {0, "", "456", "50", Plan::kNothing, 0},
        {4, "123", "", "50", Plan::kNothing, 0},      {4, "123", "456", "50", Plan::kCardKind, 0},
        {1, "", "", "30", Plan::kOpenPage, 0},        {2, "", "", "30", Plan::kOpenPage, 0},
    };
    for (const auto& c : cases) {
        const Plan plan = recharge::PlanRecharge(items.at(c.item), c.card, c.password, c.amount);
        EXPECT_EQ(plan.action, c.action) << c.item << " " << c.amount;
        EXPECT_EQ(plan.cardKind, c.cardKind) << c.item;
    }
    EXPECT_EQ(recharge::PlanRecharge(items[1], "", "", "30").page, RechargePage::kWebBank);
    EXPECT_EQ(recharge::PlanRecharge(items[2], "", "", "30").page, RechargePage::kOnlinePayment);
    // The plan carries the parsed amount, here "30" as 30.
    EXPECT_EQ(recharge::PlanRecharge(items[0], "1", "2", "30").amount, 30);
}
