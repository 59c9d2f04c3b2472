/*
 * Checks the HTTP client in Utility from address parsing up to live requests. It covers CrackUrl
 * and WirePath alone, the HTTP constructor's choice of verb, port and path, and the GBK and UTF-8
 * conversions. It then makes real requests against a simulator child process, setting a fault
 * before a request and reading its log afterwards. Several tests change the process-wide limits
 * through SetHttpLimits and rely on a LimitsGuard to put the earlier values back when the test
 * ends. After a request, LastHttpError and LastHttpStatus report what happened, so each check
 * follows the call it describes.
 */
#include "portal/Http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portal/PortalSimProcess.h"

using Utility::HTTP;
using Utility::Url;

namespace {

// Restores the process-wide limits after a test changed them.
class LimitsGuard {
public:
    // Copies the limits in force at construction; destruction writes exactly that copy back, so a
    // test may call SetHttpLimits any number of times in between.
    LimitsGuard() : saved_(Utility::CurrentHttpLimits()) {}
    ~LimitsGuard() { Utility::SetHttpLimits(saved_); }

private:
    Utility::HttpLimits saved_;
};

// Seconds elapsed on the steady clock. The timeout tests compare it against a bound a little above
// the configured limit, e.g. a 0.7 s limit checked against 2.0 s.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";           // "中文" in GBK
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // "中文" in UTF-8

}  // namespace

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(UrlTest, CracksHostPortAndPathWithQuery) {
    Utility::CrackedUrl url;
    ASSERT_TRUE(Utility::CrackUrl("http://portal.example:8081/gprs/mc.asp?n=&f=1", url));
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "portal.example");
    EXPECT_EQ(url.port, 8081u);
    EXPECT_EQ(url.path, "/gprs/mc.asp?n=&f=1");

    // The scheme is matched without regard to case and stored lowercase; with no port the default
    // follows the scheme (443 here, 80 below), and an empty path becomes "/".
    ASSERT_TRUE(Utility::CrackUrl("HTTPS://Example.COM", url));
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.port, 443u);
    EXPECT_EQ(url.path, "/");
    // A query right after the host still gets a leading "/", and the fragment is dropped.
    ASSERT_TRUE(Utility::CrackUrl("http://h?x=1#frag", url));
    EXPECT_EQ(url.port, 80u);
    EXPECT_EQ(url.path, "/?x=1");
    // The brackets around an IPv6 literal are removed from the host, and the port after them is
    // still read.
    ASSERT_TRUE(Utility::CrackUrl("http://[::1]:99/a", url));
    EXPECT_EQ(url.host, "::1");
    EXPECT_EQ(url.port, 99u);
}

TEST(UrlTest, DecodesEscapesOfThePath) {
    Utility::CrackedUrl url;
    // Trace: "%41" becomes "A" and "%2C" becomes ","; "%u4f60" is no two-digit escape and the
    // trailing "%2" lacks a digit, so both stay as written.
    ASSERT_TRUE(Utility::CrackUrl("http://h/a%41b?c=%2C%u4f60%2", url));
    EXPECT_EQ(url.path, "/aAb?c=,%u4f60%2");
}

TEST(UrlTest, RefusesWhatIsNoHttpAddress) {
    Utility::CrackedUrl url;
    // Each entry breaks one rule: no scheme, a scheme other than http or https, an empty host,
    // port 0, a port above 65535, a non-digit in the port, a space in the host, an unclosed
    // bracket.
    for (const char* bad :
         {"", "portal.example/x", "ftp://h/x", "file:///etc/passwd", "http://", "http:///x", "http://:80/x",
          "http://h:0/", "http://h:65536/", "http://h:8o/", "http://h h/", "http://[::1/x"}) {
        EXPECT_FALSE(Utility::CrackUrl(bad, url)) << bad;
    }
}

TEST(UrlTest, WirePathEscapesOnlyWhatCannotStandInARequestLine) {
    // Characters that may stand in a request line, including "%", "?", "&" and "=", pass through,
    // so escapes already present are not escaped twice.
    EXPECT_EQ(Utility::WirePath("/a?b=%u4f60%20&c=1%2C2"), "/a?b=%u4f60%20&c=1%2C2");
    // Space, newline, "#" and a byte of 0x80 or above each become "%" and two uppercase hex
    // digits.
    EXPECT_EQ(Utility::WirePath("/a b\n#\x80"), "/a%20b%0A%23%80");
}

TEST(UrlTest, NarrowAddressesAreReadAsGbk) {
    // Url reads narrow text as GBK and keeps it as UTF-16, which Text returns.
    const Url url("http://h/" + kGbkChinese);
    EXPECT_EQ(url.Text(), u"http://h/中文");
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(HttpOpenTest, HttpsInAnyCaseConnectsToPort443) {
    for (const char* address :
         {"https://127.0.0.1:8443/x", "HTTPS://127.0.0.1/x", "hTtPs://127.0.0.1:80/x"}) {
        // Whatever port the address names, an https address is opened on 443, and WireAddress
        // rebuilds the address with that port.
        HTTP http(Url(address), 1, false);
        EXPECT_TRUE(http.Secure()) << address;
        EXPECT_EQ(http.Port(), 443u) << address;
        EXPECT_EQ(http.WireAddress(), "https://127.0.0.1:443/x");
    }
    HTTP plain(Url("http://127.0.0.1/x"), 1, false);
    EXPECT_FALSE(plain.Secure());
    EXPECT_EQ(plain.Port(), 80u);
}

TEST(HttpOpenTest, ConstructorsChooseVerbAndCaching) {
    // Two arguments make a GET, reporting Caching when the flag is true; with three, 0, 1 and 2
    // pick GET, POST and HEAD, and the last flag decides whether the path is kept as written.
    HTTP a(Url("http://h/x"), true);
    EXPECT_EQ(a.Verb(), "GET");
    EXPECT_TRUE(a.Caching());
    HTTP get(Url("http://h/x"), 0, false);
    EXPECT_EQ(get.Verb(), "GET");
    EXPECT_FALSE(get.Caching());
    HTTP post(Url("http://h/x"), 1, false);
    EXPECT_EQ(post.Verb(), "POST");
    HTTP head(Url("http://h/x"), 2, false);
    EXPECT_EQ(head.Verb(), "HEAD");
    EXPECT_STREQ(HTTP::kAgent, "Microsoft Internet Explorer");
}

TEST(HttpOpenTest, BadAddressesRaiseOpeningErrors) {
    // Each failure is thrown by the constructor, before any request: unparsable text, an
    // unsupported scheme, a port out of range.
    EXPECT_THROW(HTTP(Url("not an address"), 1, false), Utility::HttpOpenError);
    EXPECT_THROW(HTTP(Url("gopher://h/"), false), Utility::HttpOpenError);
    EXPECT_THROW(HTTP(Url("http://h:123456/"), 0, false), Utility::HttpOpenError);
}

TEST(HttpOpenTest, PathFromAddressKeepsEscapesAsWritten) {
    const std::string address = "http://h:8081/gprs/mc.asp?c2=%u4f60%20x&a=1%2C2";
    // With the flag set, Path is the address's path exactly as written, and WireAddress equals the
    // input.
    HTTP literal(Url(address), 1, true);
    EXPECT_EQ(literal.Path(), "/gprs/mc.asp?c2=%u4f60%20x&a=1%2C2");
    EXPECT_EQ(literal.WireAddress(), address);

    // Without it, CrackUrl decodes "%20" to a space and "%2C" to a comma; WirePath then escapes
    // the space again but not the comma, so the wire form ends in "a=1,2".
    HTTP cracked(Url(address), 1, false);
    EXPECT_EQ(cracked.Path(), "/gprs/mc.asp?c2=%u4f60 x&a=1,2");
    EXPECT_EQ(cracked.WireAddress(), "http://h:8081/gprs/mc.asp?c2=%u4f60%20x&a=1,2");

    // Escaped text stays escaped whether the address names its port or not: a decoded "%26" or
    // "%3D" would split an SMS text or a contact name into separate parameters.
    const struct {
        const char* address;
        const char* path;
    } cases[] = {
        {"http://h/gprs/mc.asp?c2=a%26b%3Dc&n=%u5f20", "/gprs/mc.asp?c2=a%26b%3Dc&n=%u5f20"},
        {"https://h/gprs/mc.asp?c2=x%26y", "/gprs/mc.asp?c2=x%26y"},
        {"http://h:80/a?x=%41", "/a?x=%41"},
        {"http://h/a?t=10:80/%41", "/a?t=10:80/%41"},
        {"http://[::1]/a?x=%25", "/a?x=%25"},
        {"http://h?x=%41", "/?x=%41"},
        {"http://h/a#frag%41", "/a"},
    };
    // Only the path part is taken, whatever surrounds it: a ":80/" inside the query is not read as
    // a port, an empty path before "?" becomes "/", and a fragment is dropped with its escape.
    for (const auto& c : cases) {
        HTTP literal(Url(c.address), 1, true);
        EXPECT_EQ(literal.Path(), c.path) << c.address;
    }
}

TEST(HttpOpenTest, DefaultTimeLimits) {
    // Default limits: 8 s to connect, 20 s per request, 30 min (1,800,000 ms) per download, 30 s
    // of stall, and 2 << 20 = 2,097,152 bytes of answer.
    const Utility::HttpLimits limits;
    EXPECT_EQ(limits.connectMs, 8000);
    EXPECT_EQ(limits.requestMs, 20000);
    EXPECT_EQ(limits.downloadMs, 30L * 60 * 1000);
    EXPECT_EQ(limits.stallSeconds, 30);
    EXPECT_EQ(limits.maxAnswerBytes, 2u << 20);
}

// ---------------------------------------------------------------------------------------------
// Code page conversions

TEST(CodePageTest, AsciiIsUnchanged) {
    const std::string ascii = "=-=-=-=-=-0~^~^abc 123\n";
    // Bytes below 0x80 are the same in both code pages, so both directions return the input.
    EXPECT_EQ(Utility::AnsiToUtf8(ascii), ascii);
    EXPECT_EQ(Utility::Utf8ToAnsi(ascii), ascii);
}

TEST(CodePageTest, EveryTwoByteCharacterBecomesThreeBytes) {
    // Each two-byte GBK character becomes a three-byte UTF-8 character: the four GBK bytes give
    // six UTF-8 bytes, and the reverse call restores the four.
    EXPECT_EQ(Utility::AnsiToUtf8("a" + kGbkChinese + "b"), "a" + kUtf8Chinese + "b");
    EXPECT_EQ(Utility::AnsiToUtf8(kGbkChinese).size(), 6u);
    EXPECT_EQ(Utility::Utf8ToAnsi("a" + kUtf8Chinese + "b"), "a" + kGbkChinese + "b");
}

TEST(CodePageTest, OddInputStaysBounded) {
    // A lone lead byte at the end, an incomplete sequence, a surrogate half, zero values.
    EXPECT_EQ(Utility::AnsiToUtf8("\xD6").size(), 3u);
    // A sequence cut short at the end of the input is dropped, and a surrogate half becomes "?".
    EXPECT_EQ(Utility::Utf8ToAnsi("ab\xE4\xB8"), "ab");
    EXPECT_EQ(Utility::Utf8ToAnsi("\xED\xA0\x80"), "?");
    EXPECT_EQ(Utility::Utf8ToAnsi(std::string("\xE0\x80\x80", 3)), std::string(1, '\0'));
    // A pair whose second byte is ASCII is still one character.
    EXPECT_EQ(Utility::AnsiToUtf8("\xB0\x41").size(), 3u);
    const std::string junk = "\xFF\xFE\x80\x00\xC3\xA9z";
    // Whatever the input, the output may be at most twice the input's length.
    EXPECT_LE(Utility::Utf8ToAnsi(junk).size(), junk.size() * 2);
}

// ---------------------------------------------------------------------------------------------
// Over real HTTP against the simulator

class HttpSimTest : public ::testing::Test {
protected:
    // Every test of this fixture needs the simulator; if its process failed to start, the reason
    // from Error is printed and the test stops here.
    void SetUp() override { ASSERT_TRUE(sim_.Running()) << sim_.Error(); }

    std::string Address(const std::string& path) const { return sim_.Base() + path; }

    PortalSimProcess sim_;
    // Declared after sim_; members are destroyed in reverse order, so the limits are put back
    // before the simulator process is stopped.
    LimitsGuard limits_;
};

TEST_F(HttpSimTest, PostSendsTheBodyAndReadsTheAnswer) {
    HTTP http(Url(Address("/sync/contact.do?x=1")), 1, false);
    const std::string body = http.SendAndRead("the body");
    EXPECT_EQ(body,
              "=-=-=-=-=-0~^~^"
              "\xE5\x90\x8C\xE6\xAD\xA5\xE6\x88\x90\xE5\x8A\x9F");  // 同步成功
    // The simulator logs each request, so these read back what the client sent: method, body and
    // target as given, the client's fixed user agent, and no Expect header.
    EXPECT_EQ(sim_.Last("method"), "POST");
    EXPECT_EQ(sim_.Last("body"), "the body");
    EXPECT_EQ(sim_.Last("target"), "/sync/contact.do?x=1");
    EXPECT_EQ(sim_.Last("headers.user-agent"), "Microsoft Internet Explorer");
    EXPECT_EQ(sim_.Last("headers.expect"), "");
    // A successful request leaves kHttpOk and status 200 as the last error and status.
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpOk);
    EXPECT_EQ(Utility::LastHttpStatus(), 200);
}

TEST_F(HttpSimTest, GetReloadsFromTheServerUnlessCachingIsAllowed) {
    // A GET opened with three arguments sends "Cache-Control: no-cache"; the two-argument form
    // with false, below, sends none.
    HTTP reload(Url(Address("/ok")), 0, false);
    EXPECT_EQ(reload.SendEmptyAndRead(), "redirected-ok");
    EXPECT_EQ(sim_.Last("method"), "GET");
    EXPECT_EQ(sim_.Last("headers.cache-control"), "no-cache");

    HTTP cached(Url(Address("/ok")), false);
    EXPECT_EQ(cached.SendEmptyAndRead(), "redirected-ok");
    EXPECT_EQ(sim_.Last("headers.cache-control"), "");

    HTTP head(Url(Address("/ok")), 2, false);
    // A HEAD answer has no body, so the read returns empty.
    EXPECT_EQ(head.SendEmptyAndRead(), "");
    EXPECT_EQ(sim_.Last("method"), "HEAD");
}

TEST_F(HttpSimTest, PathFromAddressReachesTheServerAsWritten) {
    const std::string query = "/gprs/mc.asp?c2=%u4f60%20x&a=1%2C2";
    HTTP literal(Url(Address(query)), 1, true);
    literal.SendAndRead("b");
    EXPECT_EQ(sim_.Last("target"), query);

    HTTP cracked(Url(Address(query)), 1, false);
    cracked.SendAndRead("b");
    // Only the decoded comma stays decoded on the wire; the space is escaped back to "%20" and
    // "%u4f60" was never decoded.
    EXPECT_EQ(sim_.Last("target"), "/gprs/mc.asp?c2=%u4f60%20x&a=1,2");
}

TEST_F(HttpSimTest, BodyOfExactly4096BytesIsReadWhole) {
    HTTP http(Url(Address("/exact4096")), 0, false);
    // A body of exactly one 4,096-byte piece must come back whole, with the end of the answer
    // falling right on a piece boundary.
    EXPECT_EQ(http.SendEmptyAndRead(), std::string(4096, 'x'));
}

TEST_F(HttpSimTest, ErrorStatusesAreFailuresNotBodies) {
    for (const char* status : {"500", "404", "403", "503"}) {
        // Arms one fault: the next request gets this status instead of its normal answer.
        sim_.Fault("status", 1, "", status);
        HTTP http(Url(Address("/ok")), 1, false);
        // The error page's body is not returned; the error kind and the numeric status are
        // recorded instead.
        EXPECT_EQ(http.SendAndRead("x"), "") << status;
        EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorStatus);
        EXPECT_EQ(Utility::LastHttpStatus(), std::stol(status));
    }
    // A path the simulator does not serve fails the same way, with no fault set.
    HTTP missing(Url(Address("/no/such/page")), 0, false);
    EXPECT_EQ(missing.SendEmptyAndRead(), "");
}

TEST_F(HttpSimTest, A302IsFollowedOnceToTheSameHost) {
    // "HTTP://" + host + Location: a Location of ":PORT/ok" lands on the simulator again.
    sim_.Fault("redirect", 1, "", ":" + std::to_string(sim_.Port()) + "/ok");
    HTTP http(Url(Address("/gprs/mc.asp?x=1")), 1, false);
    // The 302 is followed with a GET to the same simulator, and the logged target is the path
    // taken from Location.
    EXPECT_EQ(http.SendAndRead("x"), "redirected-ok");
    EXPECT_EQ(sim_.Last("method"), "GET");
    EXPECT_EQ(sim_.Last("target"), "/ok");

    // A second redirect is not followed.
    sim_.Fault("redirect", 2, "", ":" + std::to_string(sim_.Port()) + "/ok");
    HTTP twice(Url(Address("/gprs/mc.asp?x=2")), 1, false);
    EXPECT_EQ(twice.SendAndRead("x"), "");

    // A complete address in Location is appended unchanged, which names no reachable host.
    const int before = sim_.Count();
    sim_.Fault("redirect", 1, "", Address("/ok"));
    HTTP complete(Url(Address("/gprs/mc.asp?x=3")), 1, false);
    EXPECT_EQ(complete.SendAndRead("x"), "");
    EXPECT_EQ(sim_.Count(), before + 1);
}

TEST_F(HttpSimTest, EmptyAndGarbageAnswersAreWhatTheyAre) {
    // An answer with no body gives an empty string, just as a failure does.
    sim_.Fault("empty");
    HTTP empty(Url(Address("/ok")), 1, false);
    EXPECT_EQ(empty.SendAndRead("x"), "");

    sim_.Fault("garbage");
    HTTP garbage(Url(Address("/ok")), 1, false);
    const std::string body = garbage.SendAndRead("x");
    // The first piece of 4,096 bytes ends at its first zero byte.
    EXPECT_EQ(body.substr(0, 4), "\xFF\xFE\xE4\xB8");
    EXPECT_EQ(body.size(), 14u + 64u);
}

TEST_F(HttpSimTest, ADroppedConnectionReportsTheWrongStateError) {
    // A dropped connection is reported as a wrong-state error, not as a connect failure.
    sim_.Fault("drop");
    HTTP http(Url(Address("/ok")), 1, false);
    EXPECT_EQ(http.SendAndRead("x"), "");
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorWrongState);
}

TEST(HttpRefusedTest, RefusedConnectionIsAnEmptyBody) {
    // The test relies on nothing listening on loopback port 1, so the connect is refused and the
    // body is empty.
    HTTP http(Url("http://127.0.0.1:1/x"), 1, false);
    EXPECT_EQ(http.SendAndRead("x"), "");
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorCannotConnect);
}

TEST_F(HttpSimTest, ASlowAnswerGivesUpWithinTheTotalLimit) {
    // Only requestMs is lowered; the other limits keep their defaults. With 700 ms allowed, the
    // slow answer must be abandoned within 2 s and reported as a timeout.
    Utility::HttpLimits limits;
    limits.requestMs = 700;
    Utility::SetHttpLimits(limits);
    sim_.Fault("slow", 1, "", "5");
    const auto start = std::chrono::steady_clock::now();
    HTTP http(Url(Address("/ok")), 1, false);
    EXPECT_EQ(http.SendAndRead("x"), "");
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorTimeout);
}

TEST_F(HttpSimTest, ABlackHoledAnswerGivesUpWithinTheTotalLimit) {
    // With no answer at all, the 800 ms request limit still ends the wait, and the result is a
    // timeout.
    Utility::HttpLimits limits;
    limits.requestMs = 800;
    Utility::SetHttpLimits(limits);
    sim_.Fault("blackhole");
    const auto start = std::chrono::steady_clock::now();
    HTTP http(Url(Address("/gprs/mc.asp")), 1, false);
    EXPECT_EQ(http.SendAndRead("x"), "");
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorTimeout);
}

TEST_F(HttpSimTest, AHugeAnswerIsRefusedWithoutReadingItAll) {
    // The fault asks for 50,000,000 bytes, far above the default cap of 2,097,152; the client
    // stops with kHttpErrorInternal, and the 10 s bound checks it did not read the rest.
    sim_.Fault("huge", 1, "", "50000000");
    const auto start = std::chrono::steady_clock::now();
    HTTP http(Url(Address("/gprs/mc.asp")), 1, false);
    EXPECT_EQ(http.SendAndRead("x"), "");
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorInternal);
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST_F(HttpSimTest, ChunkedDownloadReadsTheWholeFile) {
    // ContentLength sends the request and reports the size before any body is read; 17 is the
    // length of the expected file text.
    HTTP http(Url(Address("/release/pkg/1.0.110.0/pexilo")), 0, false);
    EXPECT_EQ(http.ContentLength(), 17);
    std::string file;
    char buffer[5];
    for (;;) {
        // size goes in as the buffer capacity and comes back as the bytes read, which the return
        // value equals; 17 bytes arrive as 5, 5, 5 and 2, then a 0 ends the loop.
        std::size_t size = sizeof buffer;
        const std::size_t read = http.ReadChunk(buffer, size);
        EXPECT_EQ(read, size);
        if (read == 0) break;
        file.append(buffer, size);
    }
    EXPECT_EQ(file, "new client build\n");
    // DownloadFailed is false after a clean end of data, which tells it apart from the 0 returned
    // on failure.
    EXPECT_FALSE(http.DownloadFailed());
}

TEST_F(HttpSimTest, ChunkedDownloadStreamsLargeBodies) {
    // 6,000,000 bytes is far above the 2,097,152-byte answer cap, yet chunked reads deliver all of
    // it; 131,072-byte reads take 46 calls, the last of 101,760 bytes.
    sim_.Fault("huge", 1, "", "6000000");
    HTTP http(Url(Address("/release/big")), 0, false);
    EXPECT_EQ(http.ContentLength(), 6000000);
    std::vector<char> buffer(131072);
    std::size_t total = 0;
    for (;;) {
        std::size_t size = buffer.size();
        if (http.ReadChunk(buffer.data(), size) == 0) break;
        total += size;
    }
    EXPECT_EQ(total, 6000000u);
    EXPECT_FALSE(http.DownloadFailed());
}

TEST_F(HttpSimTest, ChunkedDownloadOfAMissingFileFails) {
    HTTP http(Url(Address("/release/none")), 0, false);
    // A missing file reports length 0 and its first read returns 0 like a normal end; only
    // DownloadFailed tells the two apart.
    EXPECT_EQ(http.ContentLength(), 0);
    char buffer[16];
    std::size_t size = sizeof buffer;
    EXPECT_EQ(http.ReadChunk(buffer, size), 0u);
    EXPECT_TRUE(http.DownloadFailed());
}

TEST_F(HttpSimTest, ContentLengthSendsOnceMoreWhenTheFirstSendFails) {
    // The match argument aims the drop at a /release/ request; a Count of 2 shows ContentLength
    // sent once more and got the real length.
    sim_.Fault("drop", 1, "/release/");
    HTTP http(Url(Address("/release/pkg/1.0.110.0/pexilo")), 0, false);
    EXPECT_EQ(http.ContentLength(), 17);
    EXPECT_EQ(sim_.Count(), 2);
}

// ---------------------------------------------------------------------------------------------
// Connect time limit against a listener that never completes a handshake

TEST(HttpBlackHoleTest, AConnectThatIsNeverAnsweredGivesUpWithinTheConnectLimit) {
    LimitsGuard guard;
    // A listener with a full accept queue drops further handshakes: a black hole on loopback.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the accept queue as small as the system allows, so a few connects fill
    // it.
    ASSERT_EQ(::listen(listener, 0), 0);
    // bind used port 0, so getsockname reads back the port the system picked.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Four non-blocking connects fill the queue without waiting for their handshakes; they stay
    // open until the end so the queue stays full.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }

    Utility::HttpLimits limits;
    // With 600 ms to connect, the check below allows 1.6 s, and the failure must be a timeout
    // rather than a refused connection.
    limits.connectMs = 600;
    Utility::SetHttpLimits(limits);
    const auto start = std::chrono::steady_clock::now();
    HTTP http(Url("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/gprs/mc.asp"), 1, false);
    EXPECT_EQ(http.SendAndRead("x"), "");
    const double elapsed = SecondsSince(start);
    EXPECT_LT(elapsed, 1.6);
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorTimeout);

    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

// ---------------------------------------------------------------------------------------------
// HTTPS with a test certificate. An https address always goes to port 443, so the simulator
// listens there (the tests run as root, as CI does).

class HttpsTest : public ::testing::Test {
protected:
    static std::string Data(const std::string& name) {
        // Certificates and keys for these tests are kept under tests/portal/data in the source
        // tree.
        return std::string(PEXILO_SOURCE_DIR) + "/tests/portal/data/" + name;
    }
    static std::unique_ptr<PortalSimProcess> StartOn443(const std::string& certificate) {
        PortalSimProcess::Options options;
        options.port = 443;
        options.tlsCert = Data(certificate + ".pem");
        options.tlsKey = Data(certificate + ".key");
        std::unique_ptr<PortalSimProcess> sim;
        // Up to 20 tries 250 ms apart, about 5 s, for port 443 to come free; the last object is
        // returned even if it is not running, so the caller's ASSERT prints its Error.
        for (int attempt = 0; attempt < 20; ++attempt) {
            sim = std::make_unique<PortalSimProcess>(options);
            if (sim->Running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));  // still held by a previous run
        }
        return sim;
    }
};

TEST_F(HttpsTest, VerifiedAgainstTheTestCaOnPort443) {
    const auto sim = StartOn443("test_server");
    ASSERT_TRUE(sim->Running()) << "HTTPS test server on 127.0.0.1:443: " << sim->Error();

    LimitsGuard guard;
    Utility::HttpLimits limits;
    // Points the client at the test CA file; after the limits are reset to defaults below, the
    // same server is refused.
    limits.caFile = Data("test_ca.pem");
    Utility::SetHttpLimits(limits);
    // The address names port 8443 and a mixed-case scheme, yet the request reaches the simulator
    // on 443.
    HTTP http(Url("HttpS://127.0.0.1:8443/release/releaseCatalog.xml"), 0, false);
    EXPECT_EQ(http.Port(), 443u);
    const std::string catalog = http.SendEmptyAndRead();
    EXPECT_NE(catalog.find("<releases Version=\"1.0.110.0\""), std::string::npos) << catalog;

    HTTP post(Url("https://127.0.0.1/sync/contact.do?x=1"), 1, false);
    EXPECT_EQ(post.SendAndRead("x").substr(0, 11), "=-=-=-=-=-0");

    // The certificate check is on: without the test CA the same server is refused.
    Utility::SetHttpLimits(Utility::HttpLimits());
    HTTP untrusted(Url("https://127.0.0.1/release/releaseCatalog.xml"), 0, false);
    EXPECT_EQ(untrusted.SendEmptyAndRead(), "");
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorSecure);
}

TEST_F(HttpsTest, ACertificateForAnotherHostIsRefused) {
    // The server presents the other test certificate, and even with the test CA trusted the check
    // fails with kHttpErrorSecure.
    const auto sim = StartOn443("test_other");
    ASSERT_TRUE(sim->Running()) << "HTTPS test server on 127.0.0.1:443: " << sim->Error();
    LimitsGuard guard;
    Utility::HttpLimits limits;
    limits.caFile = Data("test_ca.pem");
    Utility::SetHttpLimits(limits);
    HTTP http(Url("https://127.0.0.1/release/releaseCatalog.xml"), 0, false);
    EXPECT_EQ(http.SendEmptyAndRead(), "");
    EXPECT_EQ(Utility::LastHttpError(), Utility::kHttpErrorSecure);
}
