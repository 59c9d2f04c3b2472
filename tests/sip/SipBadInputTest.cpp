// Datagrams from anyone on the network: every byte sequence up to the datagram size decodes to 0
// or -1 with a logged line, never a crash, a read past the text (ASan), or an allocation sized by
// a number inside the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "SipTestSupport.h"
#include "sip/SipMessage.h"

using siptest::Crlf;

// The largest single allocation while tracking is on; operator new is replaced for this test
// program so that the decoder's allocations can be bounded.
namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t size) {
    if (g_tracking.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// GCC sees new and free meet once these are inlined; they are a matched pair by construction.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

const std::string kRegisterOk = Crlf(
    "SIP/2.0 200 OK\n"
    "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bK98765;rport=5062\n"
    "From: <sip:8613912345678@192.0.2.10>;tag=846930886\n"
    "To: <sip:8613912345678@192.0.2.10>;tag=as6151ad25\n"
    "Call-ID: Corvel-Phone1681692777@198.51.100.7\n"
    "CSeq: 2 REGISTER\n"
    "Contact: <sip:8613912345678@198.51.100.7:5062>;expires=360\n"
    "WWW-Authenticate: Digest realm=\"corvel\", nonce=\"4f1a\"\n"
    "Content-Type: application/sdp\n"
    "Content-Length: 47\n"
    "\n"
    "v=0\n"
    "c=IN IP4 192.0.2.10\n"
    "m=audio 30000 RTP/AVP 0\n");

// Decodes `text` and parses every record on demand; returns Decode's result.
int DecodeEverything(std::string_view text) {
    CSipMessage m;
    m.Clear();
    const int result = m.Decode(text);
    m.from.Decode();
    m.to.Decode();
    m.via.Decode();
    m.cseq.Decode();
    m.callId.Decode();
    m.contact.Decode();
    m.contentLength.Decode();
    m.contentType.Decode();
    m.expires.Decode();
    m.recordRoute.Decode();
    m.authorization.Decode();
    m.wwwAuthenticate.Decode();
    m.proxyAuthenticate.Decode();
    m.rseq.Decode();
    m.failReason.Decode();
    m.pAssertedId.Decode();
    char buffer[2048];
    m.Encode(buffer, sizeof buffer);
    return result;
}

}  // namespace

TEST(SipBadInput, AbsentAndEmptyTexts) {
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(m.Decode(std::string_view()), -1);
    EXPECT_EQ(m.Decode(""), -1);
    EXPECT_EQ(m.Decode("\r\n"), -1);
    EXPECT_EQ(m.Decode("\r\n\r\n"), -1);  // a keep-alive is no message
    EXPECT_TRUE(log.Contains("[Error] [Decode()]")) << log.Text();
}

TEST(SipBadInput, MissingStartLine) {
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("Via: SIP/2.0/UDP 192.0.2.1\nCall-ID: x\nCSeq: 1 INVITE\n\n")), -1);
    EXPECT_TRUE(log.Contains("[Error] [Decode()] Bad start line: Via: SIP/2.0/UDP 192.0.2.1")) << log.Text();
}

TEST(SipBadInput, EveryTruncationDecodes) {
    siptest::LogCapture log;
    for (std::size_t n = 0; n <= kRegisterOk.size(); ++n) {
        // A copy of exactly n bytes, so ASan sees a read past the cut.
        const std::string cut = kRegisterOk.substr(0, n);
        const int result = DecodeEverything(cut);
        ASSERT_TRUE(result == 0 || result == -1) << n;
    }
}

TEST(SipBadInput, NoCarriageReturnAtAll) {
    std::string text(65535, 'A');
    text[6] = ' ';
    text[20] = ' ';
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(text), 0);  // one long request line
    EXPECT_EQ(m.presentMask, 0u);
    std::string junk(65535, 'A');
    m.Clear();
    siptest::LogCapture log;
    EXPECT_EQ(m.Decode(junk), -1);
    EXPECT_TRUE(log.Contains("Bad start line")) << log.Text().substr(0, 300);
    EXPECT_LT(log.Text().size(), 1000u);  // the logged line is cut short
}

TEST(SipBadInput, NulBytesAreOrdinaryBytes) {
    std::string text = Crlf("OPTIONS sip:a@b SIP/2.0\nCall-ID: ab");
    text += '\0';
    text += Crlf("cd\nX-Junk: 1\nCSeq: 5 OPTIONS\n\n");
    text.insert(text.find("X-") + 2, 1, '\0');
    CSipMessage m;
    m.Clear();
    siptest::LogCapture log;
    ASSERT_EQ(m.Decode(text), 0);
    ASSERT_EQ(m.callId.Decode(), 0);
    EXPECT_EQ(m.callId.value, std::string("ab\0cd", 5));
    ASSERT_EQ(m.cseq.Decode(), 0);
    EXPECT_EQ(m.cseq.number, 5);
    // A NUL inside the SDP body ends the SDP text, nothing else.
    std::string sdp = kRegisterOk;
    sdp.insert(sdp.find("m=audio"), 1, '\0');
    EXPECT_EQ(DecodeEverything(sdp), 0);
}

TEST(SipBadInput, TwoThousandHeaderLines) {
    std::string junk = "MESSAGE sip:a@b SIP/2.0\r\n";
    std::string vias = junk;
    for (int i = 0; i < 2000; ++i) {
        junk += "X-Junk-" + std::to_string(i) + ": value\r\n";
        vias += "Via: SIP/2.0/UDP 192.0.2." + std::to_string(i % 250) + "\r\n";
    }
    junk += "\r\n";
    vias += "\r\n";
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(junk), 0);
    // A few unknown lines are logged, then one line counts the rest.
    const std::string logged = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = logged.find("unkown field"); at != std::string::npos;
         at = logged.find("unkown field", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 9u);
    EXPECT_TRUE(log.Contains("1992 more unknown lines skipped")) << logged;
    m.Clear();
    ASSERT_EQ(m.Decode(vias), 0);
    ASSERT_EQ(m.via.Decode(), 0);
    EXPECT_EQ(m.via.host, "192.0.2.0");
    EXPECT_EQ(std::count(m.via.text.begin(), m.via.text.end(), '\n'), 1999);
}

TEST(SipBadInput, LongHeaderName) {
    for (std::size_t length : {511u, 512u, 513u, 600u, 5000u}) {
        const std::string name(length, 'N');
        CSipMessage m;
        m.Clear();
        siptest::LogCapture log;
        EXPECT_EQ(m.Decode(Crlf("OPTIONS sip:a@b SIP/2.0\n" + name + ": v\nCall-ID: after\n\n")), 0)
            << length;
        EXPECT_EQ(m.callId.text, "Call-ID: after");
        EXPECT_TRUE(log.Contains("unkown field")) << length;
    }
    // Leading blanks beyond the scan limit do not hide a name either.
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("OPTIONS sip:a@b SIP/2.0\n" + std::string(600, ' ') + "Call-ID: x\n\n")), 0);
    EXPECT_TRUE(m.callId.text.empty());
}

TEST(SipBadInput, OverflowingNumbers) {
    siptest::LogCapture log;
    const std::string big = "99999999999999999999999999999999";
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\n"
                            "CSeq: " +
                            big +
                            " INVITE\n"
                            "Content-Length: " +
                            big +
                            "\n"
                            "Expires: " +
                            big +
                            "\n"
                            "Max-Forwards: " +
                            big +
                            "\n"
                            "RSeq: " +
                            big +
                            "\n"
                            "Via: SIP/2.0/UDP h:" +
                            big +
                            "\n"
                            "From: <sip:a@b:" +
                            big +
                            ">\n"
                            "Record-Route: <sip:h:" +
                            big +
                            ">\n"
                            "\n")),
              0);
    EXPECT_EQ(m.cseq.Decode(), -1);
    EXPECT_EQ(m.contentLength.Decode(), -1);
    EXPECT_EQ(m.expires.Decode(), -1);
    EXPECT_EQ(m.maxForwards.Decode(), -1);
    EXPECT_EQ(m.rseq.Decode(), -1);
    EXPECT_EQ(m.via.Decode(), -1);
    EXPECT_EQ(m.from.Decode(), -1);
    EXPECT_EQ(m.recordRoute.Decode(), -1);
    // A huge Contact expires saturates, with a logged line.
    m.Clear();
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContact: <sip:a@b>;expires=" + big + "\n\n")), 0);
    std::int32_t expires = 0;
    EXPECT_TRUE(m.ExpiresValue(&expires));
    EXPECT_EQ(expires, INT32_MAX);
    EXPECT_TRUE(log.Contains("Contact expires out of range")) << log.Text();
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("SIP/2.0 " + big + " OK\n\n")), -1);
}

TEST(SipBadInput, NumbersNeverSizeAnAllocation) {
    // Content-Length promises 2 GB; the body is a few bytes. Nothing allocates in proportion to
    // the promise: the largest allocation stays within a small multiple of the text.
    const std::string text = Crlf(
        "INVITE sip:a@b SIP/2.0\n"
        "Content-Length: 2147483647\n"
        "RSeq: 4294967295\n"
        "Content-Type: application/sdp\n"
        "\n"
        "v=0\nm=audio 65535 RTP/AVP 0 8 18\n");
    CSipMessage m;
    m.Clear();
    g_largest = 0;
    g_tracking = true;
    DecodeEverything(text);
    g_tracking = false;
    EXPECT_LT(g_largest.load(), 4 * text.size() + 4096);
}

TEST(SipBadInput, BodyRules) {
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    // A body without Content-Type fails, whatever Content-Length says.
    EXPECT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContent-Length: 0\n\nstray")), -1);
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContent-Type: \n\nstray")), -1);
    // A Content-Type without a body is fine; so is a body of an unknown type.
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContent-Type: application/sdp\nContent-Length: 99\n\n")), 0);
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContent-Type: image/png\n\n\x89PNG")), 0);
    EXPECT_TRUE(log.Contains("ContentType.Decode()"));
    EXPECT_TRUE(log.Contains("Unknown content type found!"));
}

TEST(SipBadInput, RandomAndMutatedBytes) {
    siptest::LogCapture log;
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string alphabet = "\r\n :;<>@\"=,/\t\0SIPsipVvCcTtLl0123456789";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        if (round % 3 == 0) {
            text.resize(static_cast<std::size_t>(random() % 600));
            for (char& c : text) c = static_cast<char>(byte(random));
        } else if (round % 3 == 1) {
            text.resize(static_cast<std::size_t>(random() % 600));
            for (char& c : text) c = alphabet[random() % alphabet.size()];
            text.insert(0, "INVITE sip:a@b SIP/2.0\r\n");
        } else {
            text = kRegisterOk;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) {
                text[random() % text.size()] = static_cast<char>(byte(random));
            }
        }
        const int result = DecodeEverything(text);
        ASSERT_TRUE(result == 0 || result == -1) << round;
    }
}
