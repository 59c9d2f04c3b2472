// The web registration rules: the page, the addresses allowed, and the account read from the page.
#include "client/WebRegistration.h"

#include <gtest/gtest.h>

namespace wr = web_registration;

TEST(WebRegistrationTest, PageOnTheConfiguredSite) {
    EXPECT_EQ(wr::PageAddress("http://127.0.0.1:8080"), "http://127.0.0.1:8080/talkReg.jsp?f=39947797");
}

// The host is matched without regard to case, and an explicit port 80 counts as no port. A
// different scheme or port is refused, as is the site name appearing only in the query, as a
// prefix of a longer host, or on either side of an '@'.
TEST(WebRegistrationTest, OnlyTheConfiguredSchemeHostAndPort) {
    const std::string site = "http://www.pexilo.example";
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"http://www.pexilo.example/talkReg.jsp?f=1", true},
        {"http://WWW.Pexilo.Example:80/reg/done.jsp", true},
        {"https://www.pexilo.example/talkReg.jsp", false},
        {"http://www.pexilo.example:8080/", false},
        {"http://evil.example/?www.pexilo.example", false},
        {"http://www.pexilo.example.evil.example/", false},
        {"http://www.pexilo.example@evil.example/", false},
        {"http://evil.example@www.pexilo.example/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,result=success", false},
        {"", false},
    };
    // The empty address and the javascript:, file: and data: schemes are all refused as well.
    for (const auto& c : cases) EXPECT_EQ(wr::OnWebSite(c.address, site), c.allowed) << c.address;
}

// The account is the first `value=` and the password the second. In the first case a value ends
// before a space or a '>'.
TEST(WebRegistrationTest, TheNewAccountIsCheckedBeforeItIsUsed) {
    const struct {
        const char* text;
        const char* account;  // nullptr: refused
        const char* password;
    } cases[] = {
        {"result=success <input value=13812345678 ><input value=abc123>", "13812345678", "abc123"},
        {"result=success value=alice value=pw99", "alice", "pw99"},
        {"result=success value=alice", nullptr, nullptr},
        {"result=success", nullptr, nullptr},
        {"result=success value=al\"ice value=pw", nullptr, nullptr},
        {"result=success value=alice value=<script>", nullptr, nullptr},
        {"result=success value=a value=pw", nullptr, nullptr},
        {"result=success value=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa value=pw", nullptr, nullptr},  // 33
        {"result=success value=王五 value=pw", nullptr, nullptr},
    };
    // A refusal comes from a missing password, a '"' or '<' in a value, a one-letter account, a
    // 33-letter account, or non-ASCII letters. Five letters and a two-letter password are
    // accepted.
    for (const auto& c : cases) {
        const auto account = wr::ReadNewAccount(c.text);
        if (c.account == nullptr) {
            EXPECT_FALSE(account.has_value()) << c.text;
        } else {
            ASSERT_TRUE(account.has_value()) << c.text;
            EXPECT_EQ(account->account, c.account);
            EXPECT_EQ(account->password, c.password);
        }
    }
    // "result=success" is found anywhere in the text, not only at its start.
    EXPECT_TRUE(wr::AnnouncesSuccess("...result=success..."));
    EXPECT_FALSE(wr::AnnouncesSuccess("result=failure"));
}
