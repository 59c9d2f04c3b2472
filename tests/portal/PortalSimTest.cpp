// The portal client against the portal simulator over real HTTP on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/TextConversion.h"
#include "portal/Http.h"
#include "portal/PortalSimProcess.h"
#include "portal/WebServerInterface.h"

using portal::CardKind;
using portal::PortalContact;

namespace {

// G runs a UTF-8 literal through HWSW::Utf8ToNarrow, so expected names and status texts compare
// byte for byte with the narrow strings the client returns.
std::string G(const char* utf8) {
    return HWSW::Utf8ToNarrow(utf8);
}

// A loopback port that nothing listens on.
int DeadPort() {
    // Binding to port 0 makes the kernel pick a free loopback port, and getsockname reads back
    // which one it chose.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket is closed before the port is returned, so a connection to that port is refused at
    // once instead of hanging until a time limit.
    return ntohs(address.sin_port);
}

// Each test gets its own simulator process through the sim_ member, so request counts and the
// "last request" fields start empty in every test.
class PortalSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the simulator failed to start, the ASSERT ends the test here and prints the
        // simulator's own error text.
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        // The HTTP limits are process-wide, so they are saved before the test body and put back in
        // TearDown; this lets a test shorten them without affecting the tests after it.
        saved_ = Utility::CurrentHttpLimits();
    }
    void TearDown() override { Utility::SetHttpLimits(saved_); }

    // Both portal servers point at the same simulator, so either server the client chooses reaches
    // the same recorder. The contact sync address is built from the simulator's base plus its sync
    // path.
    PortalConfig Config() const {
        PortalConfig config;
        config.portalServerA = sim_.Server();
        config.portalServerB = sim_.Server();
        config.contactSyncPortal = sim_.Base() + "/sync/contact.do";
        return config;
    }

    PortalSimProcess sim_;
    Utility::HttpLimits saved_;
};

}  // namespace

// The simulator records what it received under keys such as target, method, body and credentials.
// The target must carry the fixed f and v parameters and p as HexUtf16 of "account,password".
TEST_F(PortalSimTest, LoginByAccountOnTheWire) {
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    std::string a, b;
    ASSERT_TRUE(portal.LoginByAccount(a, b)) << portal.StatusText();
    const std::string target = "/gprs/mc.asp?n=&f=39947797&v=946874964&t=1&c=7&z=1&b=1&p=" +
                               portal::HexUtf16(std::string_view("alice,pa55word"));
    EXPECT_EQ(sim_.Last("target"), target);
    EXPECT_EQ(sim_.Last("method"), "POST");
    EXPECT_EQ(sim_.Last("body"), "http://" + sim_.Server() + target);  // the body is the address itself
    EXPECT_EQ(sim_.Last("credentials"), "alice,pa55word");
    // The two addresses handed back come from the simulator's login answer.
    EXPECT_EQ(a, "127.0.0.1:5060");
    EXPECT_EQ(b, "127.0.0.1:5062");
    EXPECT_EQ(portal.LoginStatus(), e_portal_logged_in);
    EXPECT_EQ(portal.AccountClassName(), G("黄金贵宾用户"));
    // After login, the alternate base comes from the answer, so here it is the simulator's own
    // page rather than the configured server B.
    EXPECT_EQ(portal.AlternateBaseAddress(), sim_.Base() + "/gprs/mc.asp");
}

// A phone login puts the number in n= and in the credentials in place of the account name, and the
// user name comes back from the answer.
TEST_F(PortalSimTest, LoginByPhoneGivesTheUserName) {
    WebServerInterface portal(Config());
    portal.SetCredentials("13800138000", "", "pa55word");
    std::string a, b, user;
    ASSERT_TRUE(portal.LoginByPhone(a, b, "13800138000", user)) << portal.StatusText();
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(sim_.Last("op"), "LoginByPhone");
    EXPECT_EQ(sim_.Last("credentials"), "13800138000,pa55word");
    EXPECT_NE(sim_.Last("target").find("?n=13800138000&f="), std::string::npos);
}

TEST_F(PortalSimTest, WrongPasswordAndUnknownError) {
    WebServerInterface portal(Config());
    std::string a, b;
    portal.SetCredentials("", "alice", "wrong");
    EXPECT_FALSE(portal.LoginByAccount(a, b));
    EXPECT_EQ(portal.LoginStatus(), e_portal_wrong_password);
    // A wrong-password answer is final: exactly one request reached the simulator.
    EXPECT_EQ(sim_.Count(), 1);  // no resend, no other server

    // A different account gives an answer that the client classes as an unknown error, not as a
    // wrong password.
    portal.SetCredentials("", "carol", "x");
    EXPECT_FALSE(portal.LoginByAccount(a, b));
    EXPECT_EQ(portal.LoginStatus(), e_portal_unknown_error);
}

// Server A is a refused port, so the first login gets no answer at all. The no-response text is
// shown, and the status must not look like a wrong password.
TEST_F(PortalSimTest, FirstServerDownSecondAnswersAndStaysCurrent) {
    PortalConfig config = Config();
    config.portalServerA = "127.0.0.1:" + std::to_string(DeadPort());
    WebServerInterface portal(config);
    portal.SetCredentials("", "alice", "pa55word");
    std::string a, b;
    EXPECT_FALSE(portal.LoginByAccount(a, b));
    EXPECT_EQ(portal.StatusText(), G("服务器无响应。"));
    EXPECT_NE(portal.LoginStatus(), e_portal_wrong_password);
    // Nothing reached the simulator, because the client does not move on to server B by itself.
    EXPECT_EQ(sim_.Count(), 0);

    // After SwapServers, server B is current and stays current, so both the login and the query
    // reach the simulator, giving a count of 2.
    portal.SwapServers();
    ASSERT_TRUE(portal.LoginByAccount(a, b));
    std::string result;
    ASSERT_TRUE(portal.QueryAccount(result));
    EXPECT_EQ(sim_.Count(), 2);
    EXPECT_EQ(portal.CurrentBaseAddress(), sim_.Base() + "/gprs/mc.asp");
}

TEST_F(PortalSimTest, ADroppedConnectionIsResentOnce) {
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    std::string a, b;
    // The drop fault closes the first request whose target contains c=7. The client resends once
    // and the second try succeeds, so two requests are counted.
    sim_.Fault("drop", 1, "c=7");
    EXPECT_TRUE(portal.LoginByAccount(a, b));
    EXPECT_EQ(sim_.Count(), 2);

    // The reset clears the counts and faults. With two drops the resend fails as well, and no
    // third try is made.
    sim_.Control("reset");
    sim_.Fault("drop", 2, "c=7");
    EXPECT_FALSE(portal.LoginByAccount(a, b));
    EXPECT_EQ(sim_.Count(), 2);
}

TEST_F(PortalSimTest, BalanceQueryAndTheNoticeOnlyOnce) {
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    std::string a, b, result, notice;
    ASSERT_TRUE(portal.LoginByAccount(a, b));
    // The login answer carries a notice, and TakeNotice hands it over this once.
    ASSERT_TRUE(portal.TakeNotice(notice));
    EXPECT_EQ(notice, G("充值100送20，本周有效"));
    ASSERT_TRUE(portal.QueryAccount(result));
    EXPECT_EQ(result, G("您的账户余额：128.50元，有效期至2030-12-31"));
    // The balance answer repeats the same notice, and a notice already taken is not offered again.
    EXPECT_FALSE(portal.TakeNotice(notice));  // the same notice again
}

TEST_F(PortalSimTest, CardKindsAndBothRecharges) {
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    std::vector<CardKind> kinds;
    ASSERT_TRUE(portal.QueryCardKinds(kinds)) << portal.StatusText();
    // The simulator offers four card kinds; the third has a single entry.
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[0].name, G("神州行充值卡"));
    EXPECT_EQ(kinds[2].entries.size(), 1u);  // a kind with one entry, as the portal may list
    EXPECT_EQ(kinds[0].entries[1].id, 102);
    EXPECT_EQ(kinds[1].entries[1].fifth, 2);

    EXPECT_TRUE(portal.RechargeByCard(1, "1000200030004000", "777888", 50));
    // Reusing the same card fails because the simulator has already marked it used, and the
    // recharge failure text follows.
    EXPECT_FALSE(portal.RechargeByCard(1, "1000200030004000", "777888", 50));  // the card is used up
    EXPECT_EQ(portal.StatusText(), G("操作失败，服务器返回错误！"));
    // The recharge by card kind reaches the simulator, which records the card number and amount it
    // parsed.
    EXPECT_TRUE(portal.RechargeByCardKind(kinds[0], "9000800070006000", "123456", 100))
        << portal.StatusText();
    EXPECT_EQ(sim_.Last("recharge.card"), "9000800070006000");
    EXPECT_EQ(sim_.Last("recharge.amount"), "100");
}

// Non-ASCII UTF-16 units travel as lowercase %uXXXX, while space, '!' and newline travel as %XX.
// The simulator decodes them back to the exact original text.
TEST_F(PortalSimTest, SmsWithChineseTextTravelsAsPercentUForms) {
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    ASSERT_TRUE(portal.SendSms("13900000001,13900000002", u"你好，世界 hi!\n")) << portal.StatusText();
    EXPECT_NE(sim_.Last("target").find("&c2=%u4f60%u597d%uff0c%u4e16%u754c%20hi%21%0a"), std::string::npos)
        << sim_.Last("target");
    EXPECT_EQ(sim_.Last("sms.message"), "你好，世界 hi!\n");
    EXPECT_EQ(sim_.Last("sms.receivers"), "13900000001,13900000002");

    // The simulator refuses this receiver, so the client shows its send-failure text.
    EXPECT_FALSE(portal.SendSms("10086", u"x"));
    EXPECT_EQ(portal.StatusText(), G("发送失败，服务器返回错误。"));
}

TEST_F(PortalSimTest, ContactsUploadInPagesAndDownloadWithPaging) {
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    // The first call fills in the page count. Pages 2 to that count are then fetched and appended
    // in order; their own page count is ignored.
    const auto downloadAll = [&portal](int& pages) {
        std::vector<PortalContact> all, page;
        EXPECT_TRUE(portal.DownloadContacts(1, pages, page));
        all = page;
        for (int i = 2; i <= pages; ++i) {
            int ignored = 0;
            EXPECT_TRUE(portal.DownloadContacts(i, ignored, page));
            all.insert(all.end(), page.begin(), page.end());
        }
        return all;
    };
    int pages = 0;
    std::vector<PortalContact> all = downloadAll(pages);
    // The simulator's starting book has five contacts spread over three pages.
    ASSERT_EQ(pages, 3);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (PortalContact{1, "13900000001", G("张三")}));
    EXPECT_EQ(all[2].name, G("Pexilo客服"));
    EXPECT_EQ(all[4], (PortalContact{5, "13900000005", G("王五")}));

    // A replacing upload in two pages, each with its own contacts: the book is replaced when the
    // last page arrives, and the download gives it back.
    const std::vector<PortalContact> mine = {{1, "13900000001", G("张三")}, {2, "13900000002", "Bob Smith"}};
    // The arguments appear in the target as k (page total), q (page number) and s2; s1 is 0 in
    // every request shown.
    ASSERT_TRUE(portal.UploadContacts(2, 1, 1, mine));
    // Only the first of two pages has arrived, so the book is still the original five.
    EXPECT_EQ(downloadAll(pages).size(), 5u) << "half an upload changes nothing";
    ASSERT_TRUE(portal.UploadContacts(2, 1, 1, mine));
    ASSERT_TRUE(portal.UploadContacts(2, 2, 1, {{3, "13900000003", G("李四")}}));
    // The a= value is percent-encoded UTF-8 holding id, number and name triples, with commas sent
    // as %2C.
    EXPECT_NE(sim_.Last("target").find("&k=2&q=2&s1=0&s2=1&a=3%2C13900000003%2C%E6%9D%8E%E5%9B%9B"),
              std::string::npos)
        << sim_.Last("target");
    // The simulator's state dump shows the stored book, which confirms that page 1's contacts were
    // kept until page 2 completed the upload.
    const std::string state = sim_.State();
    EXPECT_NE(state.find("[\"1\", \"13900000001\", \"张三\"], [\"2\", \"13900000002\", \"Bob Smith\"]"),
              std::string::npos)
        << state;
    all = downloadAll(pages);
    // The three contacts now fit in two pages.
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(all, (std::vector<PortalContact>{{1, "13900000001", G("张三")},
                                               {2, "13900000002", "Bob Smith"},
                                               {3, "13900000003", G("李四")}}));
    // A page out of order is refused and the book stays.
    EXPECT_FALSE(portal.UploadContacts(2, 2, 1, mine));
    // The refused out-of-order page left the three-contact book unchanged.
    EXPECT_EQ(downloadAll(pages).size(), 3u);
}

TEST_F(PortalSimTest, ContactSyncPortal) {
    WebServerInterface portal(Config());
    // The sync request carries no account credentials; its target has the fixed vc, vi, cd and si
    // values, then ap.
    EXPECT_TRUE(portal.SyncContactsPortal());
    EXPECT_EQ(sim_.Last("op"), "SyncContactsPortal");
    EXPECT_NE(sim_.Last("target").find("?vc=39947797&vi=946874964&cd=0002&si=07&ap="), std::string::npos);
}

TEST_F(PortalSimTest, FailureModesEndInTheirFailureTexts) {
    Utility::HttpLimits limits;
    // A short 800 ms request limit makes the slow, blackhole and stall-like modes end quickly;
    // TearDown restores the limit.
    limits.requestMs = 800;
    Utility::SetHttpLimits(limits);
    WebServerInterface portal(Config());
    portal.SetCredentials("", "alice", "pa55word");
    std::string result;
    struct Case {
        const char* mode;
        const char* arg;
        std::string text;
    };
    // Modes in which a readable answer arrives without a valid marker give the operation-failed
    // text. Modes that fail in transport, including a redirect, status 500 and an oversized body,
    // give the no-response text.
    const std::vector<Case> cases = {
        {"empty", "", G("服务器无响应。")},
        {"nomarker", "", G("操作失败，服务器返回错误。")},
        {"slow", "3", G("服务器无响应。")},
        {"blackhole", "", G("服务器无响应。")},
        {"redirect", "/elsewhere", G("服务器无响应。")},
        {"status", "500", G("服务器无响应。")},
        {"huge", "50000000", G("服务器无响应。")},
        {"garbage", "", G("操作失败，服务器返回错误。")},
        {"drop", "", G("服务器无响应。")},
    };
    for (const Case& c : cases) {
        // Each fault applies to one request only, so every case starts with a simulator that
        // otherwise answers normally.
        sim_.Fault(c.mode, 1, "", c.arg);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(portal.QueryAccount(result)) << c.mode;
        EXPECT_EQ(portal.StatusText(), c.text) << c.mode;
        // Every failure must end within 5 s, which shows the time and size limits cut off slow or
        // huge answers.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.mode;
    }
    // Garbage where the card kinds are expected.
    std::vector<CardKind> kinds;
    // The marker and success field are present, but the count field is 1000000000. The client
    // refuses this answer rather than trying to read that many kinds.
    sim_.Fault("body", 1, "", "=-=-=-=-=-0~^~^获取成功~^~^0~^~^1000000000~^~^1~^~^x");
    EXPECT_FALSE(portal.QueryCardKinds(kinds));
    sim_.Fault("garbage");
    EXPECT_FALSE(portal.QueryCardKinds(kinds));
    EXPECT_EQ(portal.StatusText(), G("获取充值卡信息失败."));
    // A contacts page with a trailing partial triple.
    int pages = 0;
    std::vector<PortalContact> contacts;
    // One complete triple is followed by a partial one, "2,140". The partial triple is dropped and
    // the page still counts as read.
    sim_.Fault("body", 1, "", "=-=-=-=-=-0,k=1,a=1,139,name,2,140^~~^");
    ASSERT_TRUE(portal.DownloadContacts(1, pages, contacts));
    EXPECT_EQ(contacts.size(), 1u);
}
