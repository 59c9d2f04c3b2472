// The short-message rules: the byte counter, the recipients and the checks before sending.
#include "client/SmsRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<sms::Addressee> kBook = {
    {"张三李四", "13900000001"},                           // 8 bytes: stands for its number
    {"欧阳小明", "13900000002"},                           // two contacts of this name with different numbers
    {"欧阳小明", "02088880000"}, {"王五", "13900000005"},  // 4 bytes: too short to stand for a number
    {"赵六赵六", "13900000006"},  // the same name twice with the same number is one person
    {"赵六赵六", "13900000006"},
};

}  // namespace

TEST(SmsCounterTest, BytesLeftNeverNegative) {
    const std::string b139(139, 'a');
    const struct {
        std::string content;
        int bytes;
        std::string counter;
    } cases[] = {
        {"", 0, "140/140"},
        {"abc", 3, "137/140"},
        {"短信", 4, "136/140"},
        {b139, 139, "1/140"},
        {b139 + "a", 140, "0/140"},
        {b139 + "中", 141, "0/140"},  // pasted beyond the limit: the counter stops at zero
        {std::string(300, 'x'), 300, "0/140"},
        {"\xF0\x9F\x98\x80", 4, "136/140"},  // outside GBK: two UTF-16 units, two bytes each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sms::ContentBytes(c.content), c.bytes) << c.content;
        EXPECT_EQ(sms::CounterText(c.content), c.counter) << c.content;
    }
}

TEST(SmsCounterTest, TypingStopsAtTheLimitEvenForATwoByteCharacter) {
    const std::string b139(139, 'a');
    EXPECT_TRUE(sms::AcceptsTyped(b139, "a"));
    EXPECT_FALSE(sms::AcceptsTyped(b139 + "a", "a"));
    EXPECT_FALSE(sms::AcceptsTyped(b139, "中"));  // would make 141
    EXPECT_TRUE(sms::AcceptsTyped(std::string(138, 'a'), "中"));
}

TEST(SmsRecipientTest, CommaKey) {
    const struct {
        std::string text;
        std::size_t caret;
        std::string result;
    } cases[] = {
        {"13900000001", 11, "张三李四"},                         // at the end: no comma, number named
        {"1390000000113900000005", 11, "张三李四,13900000005"},  // inside: a comma at the caret
        {"13900000005", 11, "13900000005"},                      // the name is too short to stand for it
        {"13900000002", 11, "13900000002"},                      // the name is shared: the number stays
        {"13900000006", 11, "赵六赵六"},
        {",,13900000009,", 14, "13900000009"},
    };
    for (const auto& c : cases) EXPECT_EQ(sms::OnCommaKey(c.text, c.caret, kBook), c.result) << c.text;
}

TEST(SmsSendTest, ChecksInOrder) {
    using sms::SendCheck;
    const std::string ok = "hello";
    const struct {
        std::string recipients;
        std::string content;
        SendCheck check;
        std::string receivers;
    } cases[] = {
        {"", ok, SendCheck::kNoRecipient, ""},
        {"13900000001", "", SendCheck::kNoContent, ""},
        {"13900000001", std::string(141, 'x'), SendCheck::kContentTooLong, ""},
        {"13900000001", std::string(140, 'x'), SendCheck::kOk, "13900000001"},
        {"13900000001,13800000000", ok, SendCheck::kOk, "13900000001,13800000000"},
        {"020888800001", ok, SendCheck::kOk, "020888800001"},
        {"2088880000", ok, SendCheck::kOk, "2088880000"},  // ten digits, any first digit
        {"13900000001,", ok, SendCheck::kOk, "13900000001"},
        {"1390000000123", ok, SendCheck::kBadNumber, ""},
        {"23900000001", ok, SendCheck::kBadNumber, ""},
        {"139-0000001", ok, SendCheck::kBadNumber, ""},
        {"139 0000001", ok, SendCheck::kBadNumber, ""},
        {",", ok, SendCheck::kBadNumber, ""},
        {"张三李四,13800000000", ok, SendCheck::kOk, "13900000001,13800000000"},
        {"王五", ok, SendCheck::kBadNumber, ""},  // too short to be looked up: sent as typed, refused
        {"赵六赵六", ok, SendCheck::kOk, "13900000006"},
        {"13800000000,欧阳小明", ok, SendCheck::kAmbiguousName, ""},
    };
    for (const auto& c : cases) {
        const sms::SendPlan plan = sms::CheckSend(c.recipients, c.content, kBook);
        EXPECT_EQ(plan.check, c.check) << c.recipients;
        EXPECT_EQ(plan.receivers, c.receivers) << c.recipients;
    }
    const sms::SendPlan ambiguous = sms::CheckSend("欧阳小明", ok, kBook);
    EXPECT_EQ(sms::CheckText(ambiguous).Chinese(), "联系人“欧阳小明”有重名，请直接输入号码!");
    EXPECT_EQ(sms::CheckText(sms::CheckSend("1", ok, kBook)).Chinese(), "输入对端号码有误，请检查!");
}

TEST(SmsBalanceTest, BetweenTheFullWidthColonAndComma) {
    EXPECT_EQ(sms::BalanceText("您的账户余额：128.50元，有效期至2030-12-31"), "128.50元");
    EXPECT_EQ(sms::BalanceText("您的账户余额：0.00，"), "0.00");
    EXPECT_EQ(sms::BalanceText("余额:12,"), "");
    EXPECT_EQ(sms::BalanceText("余额：12"), "");
    EXPECT_EQ(sms::BalanceLine("您的账户余额：128.50元，有效期至2030-12-31").Chinese(),
              "您的账户余额为: 128.50元");
    EXPECT_EQ(sms::BalanceLine("您的账户余额：0.00，").Chinese(), "您的账户余额为: 0.00元");
    EXPECT_EQ(sms::BalanceLine("-").Chinese(), "您的账户余额为: 元");
}

TEST(SmsAddressListTest, ContactsOfTheBookInGroupOrder) {
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    Contact a;
    a.name = "张三李四";
    a.nickname = "小张";
    a.number2 = "13900000001";
    Contact b;
    b.name = "王五";
    ASSERT_EQ(book.AddContact("家人", a), AddContactResult::kAdded);
    ASSERT_EQ(book.AddContact("好友", b), AddContactResult::kAdded);
    const auto addressees = sms::AddresseesOf(book);
    ASSERT_EQ(addressees.size(), 2u);
    EXPECT_EQ(addressees[0].name, "王五");
    EXPECT_EQ(addressees[1].dialNumber, "13900000001");
    EXPECT_EQ(sms::AddressListText(a), "小张 13900000001");
    EXPECT_EQ(sms::AddressListText(b), "王五");
}
