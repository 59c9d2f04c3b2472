// The address book against the portal simulator over HTTP on loopback: a download that fails at
// login never lets the exit upload touch the portal's book, and a whole round trip keeps every
// contact. Also the simulator's web pages that the registration and payment windows open.
#include "client/ContactSync.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/TextConversion.h"
#include "client/ContactBook.h"
#include "client/WebRegistration.h"
#include "portal/PortalSimProcess.h"
#include "portal/WebServerInterface.h"

using portal::PortalContact;

namespace {

// The portal's copy of alice's book in the simulator's data file, as JSON.
const char* kAliceBook =
    "[[1, \"13900000001\", \"张三\"], [2, \"13900000002\", \"李四\"], [3, \"02088880000\", \"Pexilo客服\"], "
    "[4, \"13900000004\", \"Bob Smith\"], [5, \"13900000005\", \"王五\"]]";

// One raw HTTP/1.0 exchange with the simulator; the whole answer, headers included.
std::string Exchange(int port, const std::string& request) {
    // The request is sent whole with MSG_NOSIGNAL, so a closed peer gives a send error instead of
    // SIGPIPE. The answer is read until the peer closes, which an HTTP/1.0 server does after
    // replying.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A failed connect or a short send leaves the answer empty, which then fails the test's find
    // checks.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t count;
        while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, count);
    }
    ::close(fd);
    return answer;
}

// SetUp aims both portal servers and the web site at the one simulator and logs in as alice. If
// the simulator did not start, the ASSERT ends the test.
class ContactSyncSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        PortalConfig config;
        config.portalServerA = sim_.Server();
        config.portalServerB = sim_.Server();
        config.webSite = sim_.Base();
        portal_ = std::make_unique<WebServerInterface>(config);
        portal_->SetCredentials("", "alice", "pa55word");
    }

    // Login download, then the exit upload, as the program runs them.
    contact_sync::UploadResult LoginAndExit(ContactBook& book) {
        // The same pages object serves both the download and the upload, so both go through the
        // same logged-in interface.
        const contact_sync::PortalPages pages = contact_sync::PagesOf(*portal_);
        contact_sync::ApplyDownload(book, contact_sync::DownloadAll(pages));
        return contact_sync::Upload(book, pages);
    }
    // This returns alice's stored book from the simulator's control interface as JSON, in the same
    // form as kAliceBook.
    std::string PortalBook() { return sim_.Control("book?account=alice"); }

    PortalSimProcess sim_;
    std::unique_ptr<WebServerInterface> portal_;
};

}  // namespace

TEST_F(ContactSyncSimTest, ADownloadThatFailedLeavesThePortalBookUnchangedAtExit) {
    ASSERT_EQ(PortalBook(), kAliceBook);
    const struct {
        const char* what;
        const char* mode;
        const char* match;  // the download page that fails (alice's book is three pages of two)
    } cases[] = {
        {"no answer to page 1", "empty", "&c=2&t=16&p="},
        {"page 1 refused", "nomarker", "&c=2&t=16&p="},
        {"page 3 lost", "drop", "&q=3"},
    };
    for (const auto& c : cases) {
        // The named fault is armed for a request whose address contains the match text, so each
        // case breaks a different download page.
        sim_.Fault(c.mode, 1, c.match);
        ContactBook book;
        book.AddBuiltInGroupsIfEmpty();
        const contact_sync::UploadResult result = LoginAndExit(book);
        EXPECT_EQ(result.outcome, contact_sync::UploadResult::kNotAllowed) << c.what;
        EXPECT_EQ(PortalBook(), kAliceBook) << c.what;
        // An empty uploads object in the simulator's state shows that the refused upload sent no
        // page at all.
        EXPECT_NE(sim_.State().find("\"uploads\": {}"), std::string::npos) << c.what << ": nothing was sent";
    }
}

TEST_F(ContactSyncSimTest, ARoundTripKeepsEveryContactAndAFailedPageLeavesTheBook) {
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    // This first round trip downloads alice's five contacts and uploads them back. The fresh
    // download then returns exactly those five, with their kinds unchanged.
    ASSERT_EQ(LoginAndExit(book).outcome, contact_sync::UploadResult::kUploaded);
    const contact_sync::PortalPages pages = contact_sync::PagesOf(*portal_);
    contact_sync::Download again = contact_sync::DownloadAll(pages);
    ASSERT_TRUE(again.complete);
    ASSERT_EQ(again.contacts.size(), 5u);
    const auto has = [&](const PortalContact& c) {
        return std::find(again.contacts.begin(), again.contacts.end(), c) != again.contacts.end();
    };
    EXPECT_TRUE(has({1, "13900000001", HWSW::Utf8ToNarrow("张三")}));
    EXPECT_TRUE(has({3, "02088880000", HWSW::Utf8ToNarrow("Pexilo客服")}));

    // 51 contacts: the second page fails; the portal keeps the book it had.
    const std::string before = PortalBook();
    // The 5 downloaded contacts plus 46 new ones make 51, which is two upload pages.
    for (int i = 0; i < 46; ++i) {
        Contact c;
        c.name = "c" + std::to_string(i);
        c.number = "1380000" + std::to_string(1000 + i);
        ASSERT_EQ(book.AddContact("同学", c), AddContactResult::kAdded);
    }
    ASSERT_EQ(book.ContactCount(), 51u);
    sim_.Fault("nomarker", 1, "&k=2&q=2&");
    const contact_sync::UploadResult failed = contact_sync::Upload(book, pages);
    EXPECT_EQ(failed.outcome, contact_sync::UploadResult::kPageFailed);
    EXPECT_EQ(failed.failedPage, 2);
    // Page 1 was sent, yet the stored book is still the earlier one after page 2 fails.
    EXPECT_EQ(PortalBook(), before);

    // The fault is spent, so a second Upload succeeds and a download returns all 51 contacts.
    ASSERT_EQ(contact_sync::Upload(book, pages).outcome, contact_sync::UploadResult::kUploaded);
    again = contact_sync::DownloadAll(pages);
    EXPECT_EQ(again.contacts.size(), 51u);
}

TEST_F(ContactSyncSimTest, TheSimulatorsWebPages) {
    const std::string page = web_registration::PageAddress(sim_.Base());
    ASSERT_TRUE(web_registration::OnWebSite(page, sim_.Base()));
    const std::string form = Exchange(sim_.Port(), "GET /talkReg.jsp?f=39947797 HTTP/1.0\r\n\r\n");
    EXPECT_NE(form.find("<form method=\"post\""), std::string::npos) << form;
    EXPECT_EQ(form.find("result=success"), std::string::npos);

    const std::string body = "account=newbie42&password=s3cret";
    const std::string done =
        Exchange(sim_.Port(), "POST /talkReg.jsp?f=39947797 HTTP/1.0\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(web_registration::AnnouncesSuccess(done)) << done;
    // The account and password are parsed from the text that starts at the success marker.
    const auto account = web_registration::ReadNewAccount(done.substr(done.find("result=success")));
    ASSERT_TRUE(account.has_value()) << done;
    EXPECT_EQ(account->account, "newbie42");
    EXPECT_EQ(account->password, "s3cret");

    // The new account logs in.
    portal_->SetCredentials("", "newbie42", "s3cret");
    std::string a, b;
    EXPECT_TRUE(portal_->LoginByAccount(a, b)) << portal_->StatusText();

    // Call details and payment pages, reached with the account's credentials in the address.
    const std::string details = portal_->CallDetailsAddress().substr(sim_.Base().size());
    EXPECT_NE(Exchange(sim_.Port(), "GET " + details + " HTTP/1.0\r\n\r\n").find("通话详单：newbie42"),
              std::string::npos);
    const std::string pay =
        portal_->RechargePageAddress(RechargePage::kOnlinePayment, 30).substr(sim_.Base().size());
    EXPECT_NE(Exchange(sim_.Port(), "GET " + pay + " HTTP/1.0\r\n\r\n").find("type=zfb fee=30"),
              std::string::npos);
    EXPECT_NE(Exchange(sim_.Port(), "GET /rates.jsp HTTP/1.0\r\n\r\n").find("资费标准"), std::string::npos);
}
