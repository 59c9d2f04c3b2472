// The portal client's requests and answer handling, with a recording transport in place of HTTP:
// exact request addresses, parameter order, status and failure texts.
#include "portal/WebServerInterface.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/TextConversion.h"
#include "portal/Http.h"
#include "support/TempDir.h"

using portal::CardKind;
using portal::PortalContact;

namespace {

std::string G(const char* utf8) {
    return HWSW::Utf8ToNarrow(utf8);
}

// The recorder stands in for HTTP: every request is kept in order, and replies are handed out
// first in, first out.
struct Recorder {
    std::vector<PortalRequest> requests;
    std::deque<PortalReply> replies;

    PortalTransport Transport() {
        return [this](const PortalRequest& request) {
            requests.push_back(request);
            // When no reply is queued, the transport answers with an empty, value-initialised
            // reply.
            if (replies.empty()) return PortalReply{};
            PortalReply reply = replies.front();
            replies.pop_front();
            return reply;
        };
    }
    std::string Address(std::size_t i = 0) const {
        // at() throws if fewer requests were sent than the index asks for, which fails the test
        // instead of reading past the end.
        return HWSW::WideStringToNarrowString(requests.at(i).address);
    }
};

// kBase is the default server A page with the fixed f and v parameters and an empty n, as every
// account request starts.
const std::string kBase = "http://portal-a.pexilo.example:8081/gprs/mc.asp?n=&f=39947797&v=946874964";
const std::string kAlicePw = "0061006c006900630065002c00700077";  // "alice,pw"

class PortalRequestTest : public ::testing::Test {
protected:
    PortalRequestTest() {
        // The transport captures the recorder's address. recorder_ is declared before portal_, so
        // it is built first and destroyed last, outliving the client that calls it.
        portal_.SetTransport(recorder_.Transport());
        portal_.SetCredentials("", "alice", "pw");
    }
    void Reply(const std::string& body, unsigned long error = 0) {
        // The error is the transport error code; 0 means the body arrived normally.
        recorder_.replies.push_back({body, error});
    }

    Recorder recorder_;
    WebServerInterface portal_;
};

}  // namespace

TEST_F(PortalRequestTest, LoginByAccountAddressAndAnswer) {
    // After the marker the answer is split on "~^~^". Field 6 holds the alternate base and then
    // the two addresses, field 9 the account class, and field 11 the notice.
    Reply(
        "=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^4~^~^5~^~^http://alt:8081/gprs/"
        "mc.asp,10.0.0.1:5060,10.0.0.2:5060~^~^7~^~^"
        "8~^~^4~^~^10~^~^\xE6\x96\xB0\xE4\xBC\x98\xE6\x83\xA0");  // answers are UTF-8: 新优惠
    // Both strings start as "unchanged", so the test sees that the login overwrote them.
    std::string a = "unchanged", b = "unchanged";
    ASSERT_TRUE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(recorder_.Address(), kBase + "&t=1&c=7&z=1&b=1&p=" + kAlicePw);
    // The login request has pathFromAddress false, unlike the SMS and contact uploads below.
    EXPECT_FALSE(recorder_.requests[0].pathFromAddress);
    EXPECT_EQ(portal_.LoginStatus(), e_portal_logged_in);
    EXPECT_EQ(a, "10.0.0.1:5060");
    EXPECT_EQ(b, "10.0.0.2:5060");
    EXPECT_EQ(portal_.AlternateBaseAddress(), "http://alt:8081/gprs/mc.asp");
    EXPECT_EQ(portal_.AccountClassName(), G("钻石贵宾用户"));
    std::string notice;
    ASSERT_TRUE(portal_.TakeNotice(notice));
    EXPECT_EQ(notice, G("新优惠"));
    EXPECT_FALSE(portal_.TakeNotice(notice));
}

// A phone login uses c=15, puts the number in n=, and builds p from "number,password". The user
// name is read from field 15.
TEST_F(PortalRequestTest, LoginByPhoneUsesPhoneCredentialsAndFieldFifteen) {
    portal_.SetCredentials("13800138000", "", "pw");
    Reply(
        "=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^4~^~^5~^~^alt,a:1,b:2~^~^7~^~^8~^~^1~^~^10~^~^n~^~^12~^~^13~^~^14~^~^"
        "alice");
    std::string a, b, user;
    ASSERT_TRUE(portal_.LoginByPhone(a, b, "13800138000", user));
    EXPECT_EQ(recorder_.Address(),
              "http://portal-a.pexilo.example:8081/gprs/"
              "mc.asp?n=13800138000&f=39947797&v=946874964&t=1&c=15&z=1&b=1&p="
              "00310033003800300030003100330038003000300030002c00700077");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(portal_.AccountClassName(), G("普通用户"));
}

// A marker with no fields counts as success but changes nothing: the strings keep their values,
// the alternate base stays the configured server B, and there is no notice.
TEST_F(PortalRequestTest, MarkerAloneIsASuccessThatChangesNothing) {
    Reply("=-=-=-=-=-0");
    std::string a = "A", b = "B";
    ASSERT_TRUE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(a, "A");
    EXPECT_EQ(b, "B");
    EXPECT_EQ(portal_.AlternateBaseAddress(), "http://portal-b.pexilo.example:8081/gprs/mc.asp");
    std::string notice;
    EXPECT_FALSE(portal_.TakeNotice(notice));
}

TEST_F(PortalRequestTest, LoginFailures) {
    struct Case {
        std::string body;
        PortalStatus status;
    };
    // A marker of 1 followed by the wrong-password text gives wrong password. When the texts
    // appear without the marker, unknown error wins over wrong password. An answer that has
    // neither marker nor texts leaves the status at none.
    const std::vector<Case> cases = {
        {"=-=-=-=-=-1~^~^" +
             std::string("\xE8\xB4\xA6\xE5\x8F\xB7\xE6\x88\x96\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99"
                         "\xE8\xAF\xAF"),  // 账号或密码错误
         e_portal_wrong_password},
        {"=-=-=-=-=-1~^~^\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF",
         e_portal_unknown_error},  // 未知错误
        {"\xE8\xB4\xA6\xE5\x8F\xB7\xE6\x88\x96\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99\xE8\xAF\xAF "
         "\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF",
         e_portal_unknown_error},  // both: unknown error wins
        {"<html>busy</html>", e_portal_none},
    };
    for (const Case& c : cases) {
        Reply(c.body);
        std::string a, b;
        EXPECT_FALSE(portal_.LoginByAccount(a, b)) << c.body;
        EXPECT_EQ(portal_.LoginStatus(), c.status) << c.body;
    }
    // A non-numeric account class makes the answer unreadable.
    Reply("=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^4~^~^5~^~^6~^~^7~^~^8~^~^gold");
    std::string a, b;
    EXPECT_FALSE(portal_.LoginByAccount(a, b));
}

TEST_F(PortalRequestTest, EmptyLoginAnswerIsResentOnceOnlyAfterADroppedConnection) {
    std::string a, b;
    // kHttpErrorWrongState with an empty body is treated as a dropped connection, and the
    // identical address is sent once more.
    Reply("", Utility::kHttpErrorWrongState);
    Reply("=-=-=-=-=-0");
    EXPECT_TRUE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(recorder_.requests.size(), 2u);
    EXPECT_EQ(recorder_.Address(0), recorder_.Address(1));

    recorder_.requests.clear();
    // Two drops in a row end after two requests with the no-response text.
    Reply("", Utility::kHttpErrorWrongState);
    Reply("", Utility::kHttpErrorWrongState);
    EXPECT_FALSE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(recorder_.requests.size(), 2u);
    EXPECT_EQ(portal_.StatusText(), G("服务器无响应。"));

    recorder_.requests.clear();
    // A timeout is not resent: one request is made, and the queued success is never used.
    Reply("", Utility::kHttpErrorTimeout);
    Reply("=-=-=-=-=-0");
    EXPECT_FALSE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(recorder_.requests.size(), 1u);
}

TEST_F(PortalRequestTest, AnEarlierWrongPasswordDoesNotDecideTheNextAttempt) {
    std::string a, b;
    Reply("\xE8\xB4\xA6\xE5\x8F\xB7\xE6\x88\x96\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99\xE8\xAF\xAF");
    EXPECT_FALSE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(portal_.LoginStatus(), e_portal_wrong_password);
    // The status is reset on every attempt, so an empty answer after a wrong password leaves none,
    // not the old wrong password.
    Reply("");  // the server is down this time
    EXPECT_FALSE(portal_.LoginByAccount(a, b));
    EXPECT_EQ(portal_.LoginStatus(), e_portal_none);
}

TEST_F(PortalRequestTest, QueryAccountReadsFieldsEvenWithoutTheMarker) {
    Reply("=-=-=-=-=-0~^~^balance 12~^~^2~^~^3~^~^4~^~^5~^~^6~^~^offer");
    std::string result;
    ASSERT_TRUE(portal_.QueryAccount(result));
    // The account query sends c=7 without the z and b parameters that the login adds.
    EXPECT_EQ(recorder_.Address(), kBase + "&t=1&c=7&p=" + kAlicePw);
    // The result is field 1 and the notice is field 7.
    EXPECT_EQ(result, "balance 12");
    std::string notice;
    EXPECT_TRUE(portal_.TakeNotice(notice));
    EXPECT_EQ(notice, "offer");

    Reply("=-=-=-=-=-1~^~^denied");
    EXPECT_FALSE(portal_.QueryAccount(result));
    // With marker 1, the result still receives field 1, and the operation-failed text is set.
    EXPECT_EQ(result, "denied");
    EXPECT_EQ(portal_.StatusText(), G("操作失败，服务器返回错误。"));

    Reply("");
    EXPECT_FALSE(portal_.QueryAccount(result));
    EXPECT_EQ(portal_.StatusText(), G("服务器无响应。"));
}

TEST_F(PortalRequestTest, QueryUpdate) {
    Reply("=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^http://dl.example/rel~^~^releaseCatalog.xml");
    std::string base, catalog;
    ASSERT_TRUE(portal_.QueryUpdate(base, catalog));
    // The update query sends c=5, t=88 and a fixed a= value.
    EXPECT_EQ(recorder_.Address(), kBase + "&c=5&i=&t=88&a=Corvel&p=" + kAlicePw);
    EXPECT_EQ(base, "http://dl.example/rel");
    // The catalog address is field 4 joined with "/" to field 5.
    EXPECT_EQ(catalog, "http://dl.example/rel/releaseCatalog.xml");

    Reply("=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^only-four");
    // With field 5 missing, decoding fails and its own text is shown. Without the marker, the
    // update-failure text is shown; with an empty answer, no response.
    EXPECT_FALSE(portal_.QueryUpdate(base, catalog));
    EXPECT_EQ(portal_.StatusText(), "decode return value failed!");
    Reply("nope");
    EXPECT_FALSE(portal_.QueryUpdate(base, catalog));
    EXPECT_EQ(portal_.StatusText(), G("获取新版本信息失败。"));
    Reply("");
    EXPECT_FALSE(portal_.QueryUpdate(base, catalog));
    EXPECT_EQ(portal_.StatusText(), G("服务器无响应。"));
}

TEST_F(PortalRequestTest, QueryCardKinds) {
    // After the success field and a 0 comes the kind count, then for each kind its id, name and
    // entry count, followed by six fields per entry.
    Reply(
        "=-=-=-=-=-0~^~^\xE8\x8E\xB7\xE5\x8F\x96\xE6\x88\x90\xE5\x8A\x9F~^~^0~^~^1~^~^11~^~^card~^~^2~^~^"
        "101~^~^50~^~^t~^~^1~^~^0~^~^0~^~^102~^~^100~^~^t~^~^1~^~^0~^~^0");
    std::vector<CardKind> kinds;
    ASSERT_TRUE(portal_.QueryCardKinds(kinds));
    EXPECT_EQ(recorder_.Address(), kBase + "&c=3&i=&t=1&p=" + kAlicePw);
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0].entries.size(), 2u);

    // An answer that ends after field 1 gives the card-information failure text.
    Reply("=-=-=-=-=-0~^~^1");
    EXPECT_FALSE(portal_.QueryCardKinds(kinds));
    EXPECT_EQ(portal_.StatusText(), G("获取充值卡信息失败."));
    Reply("=-=-=-=-=-0~^~^\xE8\x8E\xB7\xE5\x8F\x96\xE6\x88\x90\xE5\x8A\x9F~^~^0~^~^1000000000~^~^1");
    EXPECT_FALSE(portal_.QueryCardKinds(kinds));
    // The oversized kind count is refused without setting any status text.
    EXPECT_EQ(portal_.StatusText(), "");
}

TEST_F(PortalRequestTest, RechargeByCardCarriesTheCardInP) {
    Reply("=-=-=-=-=-0");
    ASSERT_TRUE(portal_.RechargeByCard(2, "5000", "999", 100));
    // "alice,5000*100,999"
    EXPECT_EQ(recorder_.Address(),
              kBase + "&t=1&i=&c=4&z=2&p=" + portal::HexUtf16(std::string_view("alice,5000*100,999")));
    Reply("=-=-=-=-=-1");
    EXPECT_FALSE(portal_.RechargeByCard(1, "1", "2", 50));
    EXPECT_EQ(portal_.StatusText(), G("操作失败，服务器返回错误！"));
    Reply("");
    EXPECT_FALSE(portal_.RechargeByCard(1, "1", "2", 50));
    EXPECT_EQ(portal_.StatusText(), G("服务器无响应。"));
}

TEST_F(PortalRequestTest, RechargeByCardKindRepeatsTheSecondEntryForTheAmount) {
    CardKind kind{11, "card", {{101, 50, "a", 1, 0, 0}, {102, 100, "b", 1, 0, 0}}};
    Reply("=-=-=-=-=-0~^~^ok");
    ASSERT_TRUE(portal_.RechargeByCardKind(kind, "9000", "123", 100));
    // z lists the kind id, then first entry id*card number, second entry id*password, and second
    // entry id*amount again; the credentials go in p before c.
    EXPECT_EQ(recorder_.Address(), kBase + "&t=1&i=&p=" + kAlicePw + "&c=5&z=11,101*9000,102*123,102*100");

    kind.entries.pop_back();
    // With only one entry left, the call fails before sending anything, so the request count stays
    // at 1.
    EXPECT_FALSE(portal_.RechargeByCardKind(kind, "9000", "123", 100));
    EXPECT_EQ(portal_.StatusText(), "There is an exception while send request!");
    EXPECT_EQ(recorder_.requests.size(), 1u);
}

TEST_F(PortalRequestTest, SendSmsEscapesTheMessageAndKeepsTheEscapes) {
    Reply("=-=-=-=-=-0");
    ASSERT_TRUE(portal_.SendSms("13900000001,13900000002", u"你好 Bob\n"));
    const PortalRequest& request = recorder_.requests.at(0);
    EXPECT_TRUE(request.pathFromAddress);
    EXPECT_TRUE(request.wideBody);
    // c1 carries the receivers as given, while c2 carries the escaped message.
    EXPECT_EQ(recorder_.Address(), kBase + "&t=15&i=&z=1&p=" + kAlicePw +
                                       "&c=2&c1=13900000001,13900000002&c2=%u4f60%u597d%20Bob%0a");
    Reply("=-=-=-=-=-1~^~^x");
    EXPECT_FALSE(portal_.SendSms("10086", u"x"));
    EXPECT_EQ(portal_.StatusText(), G("发送失败，服务器返回错误。"));
}

TEST_F(PortalRequestTest, UploadContacts) {
    std::string result;
    Reply("");
    // The failed query leaves a status text, so the upload below can show that a successful
    // request clears it.
    portal_.QueryAccount(result);  // leaves "服务器无响应。"
    ASSERT_FALSE(portal_.StatusText().empty());
    recorder_.requests.clear();
    Reply("=-=-=-=-=-0");
    ASSERT_TRUE(portal_.UploadContacts(2, 1, 1, {{1, "139", G("张三")}, {3, "020", "A b"}}));
    EXPECT_TRUE(recorder_.requests.at(0).pathFromAddress);
    // Contact fields are percent-encoded UTF-8, with commas as %2C and a space as %20.
    EXPECT_EQ(recorder_.Address(), kBase + "&c=1&t=16&p=" + kAlicePw +
                                       "&k=2&q=1&s1=0&s2=1&a=1%2C139%2C%E5%BC%A0%E4%B8%89%2C3%2C020%2CA%20b");
    EXPECT_EQ(portal_.StatusText(), "");

    Reply("=-=-=-=-=-0");
    ASSERT_TRUE(portal_.UploadContacts(1, 1, 0, {}));
    // An empty page still sends a=, with nothing after it.
    EXPECT_EQ(recorder_.Address(1), kBase + "&c=1&t=16&p=" + kAlicePw + "&k=1&q=1&s1=0&s2=0&a=");
}

TEST_F(PortalRequestTest, DownloadContacts) {
    // A contacts answer is comma-separated after the marker: k= gives the page count, and a= gives
    // triples up to "^~~^". The partial "2,140" is dropped.
    Reply("=-=-=-=-=-0,k=2,a=1,139,\xE5\xBC\xA0\xE4\xB8\x89,2,140^~~^");
    int pages = 0;
    std::vector<PortalContact> contacts;
    ASSERT_TRUE(portal_.DownloadContacts(1, pages, contacts));
    // The page number goes in q, after s1=1&s2=1.
    EXPECT_EQ(recorder_.Address(), kBase + "&c=2&t=16&p=" + kAlicePw + "&s1=1&s2=1&q=1");
    EXPECT_EQ(pages, 2);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].name, G("张三"));

    // A page count that is not a number fails the download with its failure text.
    Reply("=-=-=-=-=-0,k=x");
    EXPECT_FALSE(portal_.DownloadContacts(2, pages, contacts));
    EXPECT_EQ(portal_.StatusText(), "unknown reason failed while send http request!");
    Reply("");
    EXPECT_FALSE(portal_.DownloadContacts(2, pages, contacts));
    EXPECT_EQ(portal_.StatusText(), G("服务器无响应。"));
}

TEST_F(PortalRequestTest, SyncContactsPortal) {
    Reply("anything");
    ASSERT_TRUE(portal_.SyncContactsPortal());
    // The address comes from the default sync settings. ap is HexUtf16 of the access string, and
    // pg=1&ps=1000 follow it.
    EXPECT_EQ(recorder_.Address(),
              "http://sync.pexilo.example:8090/sync/contact.do?vc=39947797&vi=946874964&cd=0002&si=07&ap=" +
                  portal::HexUtf16(std::string_view("PexiloSoftCall")) + "&pg=1&ps=1000");
    // Each UTF-16 unit becomes 4 hex digits: 14 characters × 4 = 56.
    EXPECT_EQ(portal::HexUtf16(std::string_view("PexiloSoftCall")).size(), 56u);
    Reply("");
    // Any non-empty body counts as success; only an empty one fails.
    EXPECT_FALSE(portal_.SyncContactsPortal());
    EXPECT_EQ(portal_.StatusText(), G("服务器无响应。"));
}

TEST_F(PortalRequestTest, OpeningErrorsAreCaughtInsideTheRequests) {
    // With no transport, the client uses real HTTP, and the address cannot be opened. Each request
    // catches that itself and sets its own status text.
    portal_.SetTransport(nullptr);  // real HTTP, on an address that cannot be opened
    portal_.OverrideBaseAddress("no address");
    std::string a, b, result;
    EXPECT_FALSE(portal_.LoginByAccount(a, b));
    EXPECT_FALSE(portal_.QueryUpdate(a, b));
    EXPECT_EQ(portal_.StatusText(), "decode return value failed!");
    EXPECT_FALSE(portal_.UploadContacts(1, 1, 0, {}));
    EXPECT_EQ(portal_.StatusText(), "unknown reason failed while send http request: upload contact!");
    EXPECT_FALSE(portal_.RechargeByCard(1, "1", "2", 3));
    EXPECT_EQ(portal_.StatusText(), "There is an exception while send request!");
}

TEST_F(PortalRequestTest, SwapAndOverrideChangeTheCurrentBase) {
    std::string result;
    // After the swap, requests go to server B.
    portal_.SwapServers();
    Reply("=-=-=-=-=-0");
    portal_.QueryAccount(result);
    EXPECT_EQ(recorder_.Address().rfind("http://portal-b.pexilo.example:8081/gprs/mc.asp?n=", 0), 0u);
    // The override replaces the current base, and the query parameters are still appended after
    // "?".
    portal_.OverrideBaseAddress("http://super:1/x.asp");
    Reply("=-=-=-=-=-0");
    portal_.QueryAccount(result);
    EXPECT_EQ(recorder_.Address(1).rfind("http://super:1/x.asp?n=&f=", 0), 0u);
}

TEST(AccountClassTest, Names) {
    // Classes 0 and 1 share a name. Class 5, the unlisted 7 and -1 all get the same name.
    const std::vector<std::pair<int, const char*>> names = {
        {0, "普通用户"},     {1, "普通用户"}, {2, "黄金贵宾用户"}, {3, "白金贵宾用户"},
        {4, "钻石贵宾用户"}, {5, "体验用户"}, {7, "体验用户"},     {-1, "体验用户"}};
    for (const auto& [accountClass, name] : names) {
        // A fresh recorder and client are made for each case, and the reply is queued before the
        // login that consumes it.
        Recorder recorder;
        WebServerInterface portal;
        portal.SetTransport(recorder.Transport());
        recorder.replies.push_back(
            {"=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^4~^~^5~^~^6~^~^7~^~^8~^~^" + std::to_string(accountClass), 0});
        std::string a, b;
        ASSERT_TRUE(portal.LoginByAccount(a, b));
        EXPECT_EQ(portal.AccountClassName(), G(name)) << accountClass;
    }
}

TEST(WebPageTest, AddressesOnTheWebSite) {
    WebServerInterface portal;
    portal.SetCredentials("", "alice", "pw");
    // The web addresses carry the credentials as the same hex p value as the portal requests.
    EXPECT_EQ(portal.CallDetailsAddress(),
              "http://www.pexilo.example/interFace.do?operate=callDetailInterface&p=" + kAlicePw);
    EXPECT_EQ(portal.RechargePageAddress(RechargePage::kOnlinePayment, 50),
              "http://www.pexilo.example/interFace.do?operate=rechargeInterface&type=zfb&p=" + kAlicePw +
                  "&fee=50");
    EXPECT_EQ(portal.RechargePageAddress(RechargePage::kWebBank, 100),
              "http://www.pexilo.example/interFace.do?operate=rechargeInterface&type=web&p=" + kAlicePw +
                  "&fee=100");
    EXPECT_EQ(portal.FindPasswordAddress(), "http://www.pexilo.example/login.do?operate=toFindpsd");
    EXPECT_EQ(portal.HomePageAddress(), "http://www.pexilo.example/");

    std::vector<std::string> opened;
    // The page opener is static and shared by every client, so it is reset to nullptr afterwards.
    WebServerInterface::SetPageOpener([&opened](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    EXPECT_TRUE(portal.OpenFindPassword());
    EXPECT_TRUE(portal.OpenHomePage());
    WebServerInterface::SetPageOpener(nullptr);
    // With no opener set, opening fails, and nothing is recorded.
    EXPECT_FALSE(portal.OpenCallDetails());
    EXPECT_EQ(opened, (std::vector<std::string>{portal.FindPasswordAddress(), portal.HomePageAddress()}));
}

TEST(PortalConfigTest, ReadOnlyKeysOverrideTheDefaults) {
    TempDir dir;
    const std::string file = dir.File("PRESET.DAT");
    WriteAll(
        file,
        "[SETTINGS]\nPortalServerA=127.0.0.1:9001\nPortalServerB=127.0.0.1:9002\nWebSite=https://web.test/\n"
        "ContactSyncSiteCode=42\nHotLine=95555\nHttpConnectTimeoutMs=1500\nHttpTimeoutMs=2500\n");
    const std::string before = ReadAll(file);
    // Load only reads the file. The trailing '/' of WebSite is dropped, keys that are absent keep
    // their defaults, and a missing file gives the defaults.
    const PortalConfig config = PortalConfig::Load(file);
    EXPECT_EQ(config.portalServerA, "127.0.0.1:9001");
    EXPECT_EQ(config.portalServerB, "127.0.0.1:9002");
    EXPECT_EQ(config.webSite, "https://web.test");
    EXPECT_EQ(config.contactSyncSiteCode, "42");
    EXPECT_EQ(config.contactSyncAccess, "PexiloSoftCall");
    EXPECT_EQ(config.hotLine, "95555");
    EXPECT_EQ(config.httpLimits.connectMs, 1500);
    EXPECT_EQ(config.httpLimits.requestMs, 2500);
    EXPECT_EQ(config.httpLimits.downloadMs, Utility::HttpLimits().downloadMs);
    EXPECT_EQ(ReadAll(file), before);  // never written

    const PortalConfig defaults = PortalConfig::Load(dir.File("missing.dat"));
    EXPECT_EQ(defaults.portalServerA, PortalConfig().portalServerA);
    WebServerInterface portal(config);
    EXPECT_EQ(portal.CurrentBaseAddress(), "http://127.0.0.1:9001/gprs/mc.asp");
    EXPECT_EQ(portal.AlternateBaseAddress(), "http://127.0.0.1:9002/gprs/mc.asp");
}

TEST(PortalInstanceTest, MadeFromThePublishedSettingsWithTheirOverride) {
    TempDir dir;
    const std::string file = dir.File("PRESET.DAT");
    WriteAll(file,
             "[SETTINGS]\nSUPER_HTTP_SEVER=http://127.0.0.1:9/super/mc.asp\nPortalServerB=127.0.0.1:9002\n"
             "HttpTimeoutMs=4321\n");
    PreferenceSetting settings(file);
    settings.Load();
    // Instance builds its single client from the published settings. SUPER_HTTP_SEVER replaces the
    // current base, and HttpTimeoutMs sets the process-wide request limit.
    PublishPreferences(&settings);
    const Utility::HttpLimits before = Utility::CurrentHttpLimits();
    WebServerInterface& portal = WebServerInterface::Instance();
    EXPECT_EQ(&portal, &WebServerInterface::Instance());
    EXPECT_EQ(portal.CurrentBaseAddress(), "http://127.0.0.1:9/super/mc.asp");
    EXPECT_EQ(portal.AlternateBaseAddress(), "http://127.0.0.1:9002/gprs/mc.asp");
    EXPECT_EQ(Utility::CurrentHttpLimits().requestMs, 4321);
    // Limits and published settings are global, so both are put back for the tests that follow.
    Utility::SetHttpLimits(before);
    PublishPreferences(nullptr);
}

TEST_F(PortalRequestTest, TheLogKeepsRequestsAndAnswersButNoSecrets) {
    TempDir dir;
    ASSERT_TRUE(PrepareLog(dir.File("talk.dat")));
    // The log keeps whole answers but replaces the p and z values with <hidden>.
    Reply("=-=-=-=-=-0~^~^\xE6\x88\x90\xE5\x8A\x9F");  // 成功
    std::string result;
    portal_.QueryAccount(result);
    Reply("=-=-=-=-=-0");
    portal_.RechargeByCardKind(CardKind{11, "k", {{101, 1, "a", 0, 0, 0}, {102, 1, "b", 0, 0, 0}}}, "9000",
                               "4242", 50);
    // The browser gets the whole address; the log only the page.
    std::vector<std::string> opened;
    WebServerInterface::SetPageOpener([&opened](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    portal_.OpenRechargePage(RechargePage::kWebBank, 30);
    portal_.OpenCallDetails();
    WebServerInterface::SetPageOpener(nullptr);
    CloseLog();
    const std::string log = ReadAll(dir.File("talk.dat"));
    EXPECT_NE(log.find(kBase + "&t=1&c=7&p=<hidden>"), std::string::npos) << log;
    EXPECT_NE(log.find("=-=-=-=-=-0~^~^" + G("成功")), std::string::npos) << log;
    EXPECT_NE(log.find("&c=5&z=<hidden>"), std::string::npos) << log;
    // Neither the hex credentials nor the card password appear anywhere in the log.
    EXPECT_EQ(log.find(kAlicePw), std::string::npos);
    EXPECT_EQ(log.find("4242"), std::string::npos);
    EXPECT_NE(log.find("operate=rechargeInterface&type=web&p=<hidden>&fee=30"), std::string::npos) << log;
    EXPECT_NE(log.find("operate=callDetailInterface&p=<hidden>"), std::string::npos) << log;
    ASSERT_EQ(opened.size(), 2u);
    // The browser still receives the real p value, while the log shows the same address with it
    // hidden.
    EXPECT_NE(opened[0].find("&p=" + kAlicePw + "&fee=30"), std::string::npos);
}
