/*
 * Tests the portal answer helpers, both the encoders that build request text (HexUtf16,
 * EscapeText, ContactList) and the parsers that read answers. The parsers run from SplitFields and
 * ParseNumber up to the login, card-kind and contact-page readers. Narrow test text is produced
 * with G, so Chinese names enter as narrow text while the source stays UTF-8. Each parser test
 * checks the values read and also what failure leaves behind: an exception or error code, and
 * output arguments that keep their earlier contents.
 */
#include "portal/PortalAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TextConversion.h"
#include "support/HeapBytes.h"

using namespace portal;

namespace {

// Converts the source's UTF-8 literals to narrow text, the form the parsers and ContactList
// receive.
std::string G(const char* utf8) {
    return HWSW::Utf8ToNarrow(utf8);
}

}  // namespace

TEST(HexUtf16Test, EachCharacterIsFourHexDigits) {
    // Each character becomes its UTF-16 code as four lowercase hex digits: '6' is 0x36, ',' is
    // 0x2c.
    EXPECT_EQ(HexUtf16(std::string_view("6,")), "0036002c");
    EXPECT_EQ(HexUtf16(std::string_view("Az~")), "0041007a007e");
    // An 11-digit phone number, a comma and an n-character password: 4 x (12 + n) digits.
    const std::string password = "secret7";
    // Trace: "13800138000," is 12 characters and the password 7, so 19 x 4 = 76 digits; the comma
    // is character 11, at digit offset 11 x 4 = 44.
    const std::string encoded = HexUtf16(std::string_view("13800138000," + password));
    EXPECT_EQ(encoded.size(), 4 * (12 + password.size()));
    EXPECT_EQ(encoded.substr(44, 4), "002c");
    // Beyond 0xFF the code takes all four digits; narrow text is read as GBK.
    EXPECT_EQ(HexUtf16(std::u16string_view(u"中")), "4e2d");
    EXPECT_EQ(HexUtf16(std::string_view(G("中a"))), "4e2d0061");
}

TEST(EscapeTextTest, LettersDigitsPercentAndPercentU) {
    // Only letters and digits pass; other characters below 0x100 become "%" and two lowercase hex
    // digits, such as a space as %20 and a newline as %0a.
    EXPECT_EQ(EscapeText(u"Hello 123"), u"Hello%20123");
    EXPECT_EQ(EscapeText(u"a\nb"), u"a%0ab");
    EXPECT_EQ(EscapeText(u"你好!"), u"%u4f60%u597d%21");
    // From 0x100 up the form is "%u" with no leading zeros, so U+0100 is "%u100", while U+00E9
    // stays a two-digit escape.
    EXPECT_EQ(EscapeText(u"\u0100\u00e9-"), u"%u100%e9%2d");
    EXPECT_EQ(EscapeText(u""), u"");
}

TEST(ContactListTest, EscapedCommasBetweenItemsAndUtf8Names) {
    EXPECT_EQ(ContactList({}), "");
    // Each contact gives id, number and name, all joined by "%2C"; the name goes out as its UTF-8
    // bytes escaped in uppercase hex, with the space as %20.
    const std::vector<PortalContact> contacts = {{1, "13900000001", G("张三")}, {3, "020888", "Bob Smith"}};
    EXPECT_EQ(ContactList(contacts), "1%2C13900000001%2C%E5%BC%A0%E4%B8%89%2C3%2C020888%2CBob%20Smith");
}

TEST(SplitFieldsTest, RunsOfTildeAndCaretSeparate) {
    using V = std::vector<std::string>;
    // Any run of '~' and '^' is one separator and empty fields are dropped, so leading and
    // trailing runs add nothing.
    EXPECT_EQ(SplitFields("=-=-=-=-=-0~^~^one~^~^two"), (V{"=-=-=-=-=-0", "one", "two"}));
    EXPECT_EQ(SplitFields("a^b~c"), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitFields("~~^^a~^~^~^~^b^"), (V{"a", "b"}));
    EXPECT_EQ(SplitFields(""), V{});
    EXPECT_EQ(SplitFields("~^~^"), V{});
    // The marker must start the text: a leading space or a different last character fails.
    EXPECT_TRUE(HasSuccessMarker("=-=-=-=-=-0"));
    EXPECT_FALSE(HasSuccessMarker("=-=-=-=-=-1~^~^x"));
    EXPECT_FALSE(HasSuccessMarker(" =-=-=-=-=-0"));
}

TEST(ParseNumberTest, WholeDecimalNumbersOnly) {
    EXPECT_EQ(ParseNumber("42"), 42);
    EXPECT_EQ(ParseNumber("-7"), -7);
    // 2147483647 is the largest value accepted; one more throws, as do a sign alone, spaces, hex,
    // decimals and trailing letters.
    EXPECT_EQ(ParseNumber("2147483647"), 2147483647);
    for (const char* bad : {"", "-", "4x", " 4", "0x10", "2147483648", "99999999999", "1.5"}) {
        EXPECT_THROW(ParseNumber(bad), PortalParseError) << bad;
    }
}

TEST(LoginAnswerTest, FieldsSixNineElevenAndFifteen) {
    // Indexed from 0: field 6 holds the alternate base and two servers split by commas, 9 the
    // account class, 11 the notice and 15 the user name; the others are not checked here.
    std::vector<std::string> fields = {
        "=-=-=-=-=-0", "1",  "2", "3",  "4",      "5",  "http://alt/gprs/mc.asp,1.2.3.4:5060,5.6.7.8:5061",
        "7",           "8",  "2", "10", "notice", "12", "13",
        "14",          "bob"};
    const LoginAnswer answer = ParseLoginAnswer(fields);
    EXPECT_EQ(answer.alternateBase, "http://alt/gprs/mc.asp");
    EXPECT_EQ(answer.serverA, "1.2.3.4:5060");
    EXPECT_EQ(answer.serverB, "5.6.7.8:5061");
    EXPECT_EQ(answer.accountClass, 2);
    EXPECT_EQ(answer.notice, "notice");
    EXPECT_EQ(answer.userName, "bob");

    // The marker alone: nothing.
    const LoginAnswer none = ParseLoginAnswer({"=-=-=-=-=-0"});
    // With only the marker, every field tested here is empty or unset.
    EXPECT_FALSE(none.alternateBase || none.serverA || none.serverB || none.accountClass || none.notice);

    // Field 6 with the alternate base only, fields beyond 9 missing.
    const LoginAnswer part = ParseLoginAnswer({"m", "1", "2", "3", "4", "5", "http://alt", "7", "8", "3"});
    EXPECT_EQ(part.alternateBase, "http://alt");
    EXPECT_FALSE(part.serverA || part.serverB || part.notice);
    EXPECT_EQ(part.accountClass, 3);

    // A non-numeric account class makes the whole answer unreadable.
    fields[9] = "gold";
    EXPECT_THROW(ParseLoginAnswer(fields), PortalParseError);
}

namespace {

std::string CardAnswer(const std::string& rest) {
    // Builds the marker, a message and "0" ahead of the list, the prefix ParseCardKinds expects.
    return "=-=-=-=-=-0~^~^" + G("获取成功") + "~^~^0" + rest;
}

}  // namespace

TEST(CardKindsTest, KindsWithTheirEntries) {
    std::vector<CardKind> kinds;
    // Trace: count 2; kind 11 with its name and 2 entries of six fields each (101,50,fifty,1,0,0
    // and 102,100,x,1,2,3); kind 12 named "other" with 0 entries.
    ASSERT_EQ(ParseCardKinds(
                  CardAnswer("~^~^2~^~^11~^~^" + G("神州行") +
                             "~^~^2~^~^101~^~^50~^~^fifty~^~^1~^~^0~^~^0~^~^102~^~^100~^~^x~^~^1~^~^2~^~^3"
                             "~^~^12~^~^other~^~^0"),
                  kinds),
              CardKindsResult::kOk);
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].id, 11);
    EXPECT_EQ(kinds[0].name, G("神州行"));
    ASSERT_EQ(kinds[0].entries.size(), 2u);
    EXPECT_EQ(kinds[0].entries[1], (CardEntry{102, 100, "x", 1, 2, 3}));
    EXPECT_EQ(kinds[1].id, 12);
    EXPECT_TRUE(kinds[1].entries.empty());

    // A count of 0 is valid, and the two kinds read before are gone, so a successful read replaces
    // the list.
    ASSERT_EQ(ParseCardKinds(CardAnswer("~^~^0"), kinds), CardKindsResult::kOk);
    EXPECT_TRUE(kinds.empty());
}

TEST(CardKindsTest, BadListsFail) {
    std::vector<CardKind> kinds = {CardKind{1, "kept", {}}};
    // Without the message and "0" that CardAnswer adds, or with an empty answer, the result is
    // kNoMarker, not kUnreadable.
    EXPECT_EQ(ParseCardKinds("=-=-=-=-=-0~^~^1~^~^11~^~^x~^~^0", kinds), CardKindsResult::kNoMarker);
    EXPECT_EQ(ParseCardKinds("", kinds), CardKindsResult::kNoMarker);
    // Each rest is cut short or malformed: no count, a non-numeric count, a kind without an entry
    // count, a non-numeric id, a non-numeric entry field, and negative counts.
    for (const std::string& rest : {std::string(""), std::string("~^~^x"), std::string("~^~^1~^~^11~^~^name"),
                                    std::string("~^~^1~^~^eleven~^~^name~^~^0"),
                                    std::string("~^~^1~^~^11~^~^n~^~^1~^~^1~^~^2~^~^t~^~^3~^~^4~^~^five"),
                                    std::string("~^~^1~^~^11~^~^n~^~^-1"), std::string("~^~^-3")}) {
        EXPECT_EQ(ParseCardKinds(CardAnswer(rest), kinds), CardKindsResult::kUnreadable) << rest;
    }
    EXPECT_EQ(kinds.size(), 1u);  // a failed read leaves the list as it was
}

// A claimed count of a billion ends with the fields that are there: what the parse asks of the
// heap is that of the few fields read, nothing sized by the count.
TEST(CardKindsTest, AHugeCountEndsWithTheFields) {
    std::vector<CardKind> kinds;
    for (const char* rest : {"~^~^1000000000~^~^11~^~^n~^~^0", "~^~^1~^~^11~^~^n~^~^1000000000"}) {
        const std::string answer = CardAnswer(rest);
        CardKindsResult result = CardKindsResult::kOk;
        // HeapBytesOf measures the heap taken while the lambda runs; staying under 16 KiB shows no
        // allocation was sized by the billion.
        const std::size_t bytes = HeapBytesOf([&] { result = ParseCardKinds(answer, kinds); });
        EXPECT_EQ(result, CardKindsResult::kUnreadable) << rest;
        EXPECT_LT(bytes, 16u * 1024) << rest;
    }
}

TEST(ContactsPageTest, PageCountAndTriples) {
    int pages = -1;
    std::vector<PortalContact> contacts;
    // Fields are split on commas; "k=" gives the page count, "a=" opens id, number, name triples,
    // and "^~~^" ends the list, so what follows it is ignored.
    ParseContactsPage("=-=-=-=-=-0,k=3,a=1,139001," + G("张三") + ",2,139002,Bob^~~^junk,a=9,9,9", pages,
                      contacts);
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0], (PortalContact{1, "139001", G("张三")}));
    EXPECT_EQ(contacts[1], (PortalContact{2, "139002", "Bob"}));
}

TEST(ContactsPageTest, EmptyListsAndTrailingPartialTriples) {
    int pages = 0;
    std::vector<PortalContact> contacts = {{9, "x", "y"}};
    // The list starts cleared: the old contact is gone even though no triple is read.
    ParseContactsPage("=-=-=-=-=-0,k=1,a=^~~^", pages, contacts);
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(contacts.empty());

    ParseContactsPage("=-=-=-=-=-0,k=2", pages, contacts);
    EXPECT_EQ(pages, 2);
    EXPECT_TRUE(contacts.empty());

    // The second triple has only two of its three fields, so only the first contact is kept.
    ParseContactsPage("=-=-=-=-=-0,k=1,a=1,139,n,2,140", pages, contacts);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].number, "139");
}

TEST(ContactsPageTest, BadPagesFail) {
    int pages = 5;
    std::vector<PortalContact> contacts;
    for (const std::string& body :
         {std::string("=-=-=-=-=-0"), std::string("=-=-=-=-=-0,a=1,2,3"), std::string("=-=-=-=-=-0,k=,a="),
          std::string("=-=-=-=-=-0,k=x"), std::string("=-=-=-=-=-0,k=1,a=one,139,n"),
          std::string("=-=-=-=-=-0,k=1000000000,a="), std::string("=-=-=-=-=-0,k=99999999999999")}) {
        EXPECT_THROW(ParseContactsPage(body, pages, contacts), PortalParseError) << body;
    }
    // pages keeps 5 after every failure, so it is written only when a page parses.
    EXPECT_EQ(pages, 5);
}
