// The UDP transport on loopback: scrambling on both paths, send results, start and stop, and
// the receive loop's behaviour on read errors, empty and large datagrams.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "SipTestSupport.h"
#include "UdpTestPeer.h"
#include "sip/UdpTransport.h"
#include "sip/WireScramble.h"

using siptest::kLoopback;
using siptest::UdpTestPeer;

namespace {

// Hands each delivered datagram to a queue guarded by lock_, and lets a test make the next socket
// reads fail with chosen errno values before the real read runs.
class TestTransport : public CUdpTransport {
public:
    TestTransport() {
        // The receiver is set in the constructor, before the fixture calls StartModule, so the
        // receive loop has it from the first datagram on.
        SetReceiver([this](const char* data, std::size_t length, const SDestination& from) {
            OnReceive(data, length, from);
        });
    }
    // Stopping here, in the derived destructor, ends the receive loop while lock_, arrived_ and
    // received_ still exist; the base destructor runs only after these members are destroyed.
    ~TestTransport() override { StopModule(); }

    // Waits (real time) for the next datagram handed up.
    std::string NextReceived(int timeoutMs = 2000) {
        std::unique_lock<std::mutex> guard(lock_);
        // wait_for with a predicate returns false only if time ran out with the queue still empty;
        // the "<nothing>" marker then shows up as an ordinary mismatch in EXPECT_EQ.
        if (!arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&] { return !received_.empty(); })) {
            return "<nothing>";
        }
        std::string front = received_.front();
        received_.pop_front();
        return front;
    }

    // Read errors to report before the real reads: each entry is one errno.
    std::deque<int> injectedErrors;
    std::mutex injectLock;

protected:
    void OnReceive(const char* data, std::size_t length, const SDestination& from) {
        EXPECT_EQ(from.address, kLoopback);
        // Checks that a NUL follows the delivered bytes, so a handler may read the data as a C
        // string.
        EXPECT_EQ(data[length], '\0');
        std::lock_guard<std::mutex> guard(lock_);
        received_.emplace_back(data, length);
        arrived_.notify_all();
    }

    // Runs on the receive loop's thread, so entries are taken under injectLock, which tests also
    // hold while filling the deque; each call uses up one entry and returns -1 with errno set, and
    // once the deque is empty every read goes to the base class.
    ssize_t ReadDatagram(char* buffer, std::size_t capacity, sockaddr_in* from) override {
        {
            std::lock_guard<std::mutex> guard(injectLock);
            if (!injectedErrors.empty()) {
                errno = injectedErrors.front();
                injectedErrors.pop_front();
                return -1;
            }
        }
        return CUdpTransport::ReadDatagram(buffer, capacity, from);
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::string> received_;
};

class UdpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ok());
        // The port was free a moment ago; if something takes it in between, StartModule fails and
        // the ASSERT below reports it.
        transport.SetListen(siptest::FreeUdpPort(), kLoopback);
        transport.SetServer(kLoopback, server.Port());
        ASSERT_TRUE(transport.StartModule());
        ASSERT_NE(transport.BoundPort(), 0);
    }

    siptest::LogCapture log;
    UdpTestPeer server;
    TestTransport transport;
};

const std::string kInvite = "INVITE sip:100@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";

TEST_F(UdpTransportTest, SendScramblesPlainTextAndLeavesScrambledDataAlone) {
    std::string plain = kInvite;
    EXPECT_EQ(transport.SendMsg(plain.data(), static_cast<int>(plain.size())),
              static_cast<int>(plain.size()));
    EXPECT_EQ(server.Receive(), siptest::XorWire(kInvite));
    EXPECT_EQ(plain, kInvite);  // the caller's buffer is untouched

    // Data the send path takes as already scrambled goes out byte for byte.
    const std::string scrambled = "\xC0\x01\x02 already on the wire";
    EXPECT_GT(transport.SendMsg(scrambled.data(), static_cast<int>(scrambled.size())), 0);
    EXPECT_EQ(server.Receive(), scrambled);

    transport.SetWireScramble(false);
    EXPECT_GT(transport.SendMsg(plain.data(), static_cast<int>(plain.size())), 0);
    EXPECT_EQ(server.Receive(), kInvite);
    EXPECT_TRUE(log.Contains("OUT "));
}

// With no destination given, a message goes to the SetServer address; an explicit SDestination
// overrides it; after SetServer(0, 0), SendMsg returns -1, logs, and nothing reaches the server
// within 200 ms.
TEST_F(UdpTransportTest, DestinationRules) {
    UdpTestPeer explicitPeer;
    transport.SetWireScramble(false);
    EXPECT_GT(transport.SendMsg(kInvite.data(), static_cast<int>(kInvite.size())), 0);
    EXPECT_EQ(server.Receive(), kInvite);
    const SDestination to{kLoopback, explicitPeer.Port()};
    EXPECT_GT(transport.SendMsg(kInvite.data(), static_cast<int>(kInvite.size()), &to), 0);
    EXPECT_EQ(explicitPeer.Receive(), kInvite);
    transport.SetServer(0, 0);
    EXPECT_EQ(transport.SendMsg(kInvite.data(), static_cast<int>(kInvite.size())), -1);
    EXPECT_TRUE(log.Contains("[SendMsg()] not specify peer address"));
    EXPECT_EQ(server.Receive(200), std::nullopt);
}

TEST_F(UdpTransportTest, ReceivesPlainAndScrambledDatagrams) {
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), kInvite));
    EXPECT_EQ(transport.NextReceived(), kInvite);
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), siptest::XorWire(kInvite)));
    // A plain and a scrambled datagram are both handed up as the same plain text.
    EXPECT_EQ(transport.NextReceived(), kInvite);
    // A plain 0xB5 byte (GBK text) scrambles to NUL; the whole datagram is still recovered.
    const std::string gbk = "MESSAGE sip:1@h SIP/2.0\r\nSubject: \xB5\xE7\r\n\r\n";
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), siptest::XorWire(gbk)));
    EXPECT_EQ(transport.NextReceived(), gbk);
    EXPECT_TRUE(log.Contains("IN "));
}

TEST_F(UdpTransportTest, LargeDatagramsArriveWholeAndEmptyOnesAreIgnored) {
    // Richer INVITEs run past 2 kB (RFC 4475's "longreq" is 3.5 kB); the largest datagram UDP
    // over IPv4 carries is 65,507 bytes.
    const std::string big = "INVITE sip:x@y SIP/2.0\r\n" + std::string(3500, 'a');
    const std::string largest(65507, 'b');
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), big));
    // The empty datagram sits between two others; it is neither handed up nor ends the loop, since
    // the next delivery is `largest` and the loop is still running.
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), std::string()));
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), largest));
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), kInvite));
    EXPECT_EQ(transport.NextReceived(), big);
    EXPECT_EQ(transport.NextReceived(), largest);
    EXPECT_EQ(transport.NextReceived(), kInvite);
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_TRUE(log.Contains("empty datagram ignored"));
}

TEST_F(UdpTransportTest, TransientReadErrorsKeepTheLoopAlive) {
    // Each of these errno values must leave the loop running and reading.
    for (int error : {ECONNREFUSED, EINTR, ENOBUFS, ENOMEM, EAGAIN, EHOSTUNREACH}) {
        {
            std::lock_guard<std::mutex> guard(transport.injectLock);
            // Assigning replaces any entries left from the previous round.
            transport.injectedErrors = {error};
        }
        const std::string message = kInvite + std::to_string(error);
        // The first datagram wakes the loop and meets the injected error; the second one is read.
        ASSERT_TRUE(server.SendTo(transport.BoundPort(), message));
        ASSERT_TRUE(server.SendTo(transport.BoundPort(), message));
        EXPECT_EQ(transport.NextReceived(), message) << std::strerror(error);
        EXPECT_TRUE(transport.IsRunning()) << std::strerror(error);
        EXPECT_EQ(transport.NextReceived(), message) << std::strerror(error);
    }
}

TEST_F(UdpTransportTest, ABrokenSocketEndsTheLoop) {
    {
        std::lock_guard<std::mutex> guard(transport.injectLock);
        // EBADF, unlike the transient errors, stops the loop; the shorter 500 ms wait below
        // expects nothing to arrive.
        transport.injectedErrors = {EBADF};
    }
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), kInvite));
    EXPECT_EQ(transport.NextReceived(500), "<nothing>");
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_TRUE(log.Contains("[Receive()] recv()"));
    // A new start brings the receiver back.
    ASSERT_TRUE(transport.StartModule());
    ASSERT_TRUE(server.SendTo(transport.BoundPort(), kInvite));
    EXPECT_EQ(transport.NextReceived(), kInvite);
}

TEST_F(UdpTransportTest, StartTwiceKeepsTheSocketAndStopEndsTheLoopPromptly) {
    const std::uint16_t port = transport.BoundPort();
    // A second start on a running transport succeeds without reopening, so the bound port stays
    // the same.
    EXPECT_TRUE(transport.StartModule());
    EXPECT_EQ(transport.BoundPort(), port);
    const auto before = std::chrono::steady_clock::now();
    transport.StopModule();
    const auto took = std::chrono::steady_clock::now() - before;
    // The loop must notice the stop within kStopBoundMs rather than waiting for a datagram to wake
    // it.
    EXPECT_LT(took, std::chrono::milliseconds(CUdpTransport::kStopBoundMs));
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_EQ(transport.BoundPort(), 0);
    EXPECT_EQ(transport.SendMsg(kInvite.data(), static_cast<int>(kInvite.size())), -1);
    EXPECT_TRUE(log.Contains("[SendMsg()] socket is invalid"));
}

// The owner stops the transport while another thread (the retransmission timer) sends: no send
// may use the descriptor once it is being closed (ThreadSanitizer reports the race; the system
// may hand the number to the next socket opened).
TEST_F(UdpTransportTest, StopWhileAnotherThreadSends) {
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        while (!stop.load()) {
            if (transport.SendMsg(kInvite.data(), static_cast<int>(kInvite.size())) > 0) sent.fetch_add(1);
        }
    });
    while (sent.load() < 20) std::this_thread::yield();
    transport.StopModule();
    // A socket opened now may take the closed descriptor's number; nothing of ours reaches it.
    UdpTestPeer reused;
    const int before = sent.load();
    stop = true;
    sender.join();
    // The sender counts a success only after SendMsg returns, so one send finished before
    // StopModule may still be counted after `before` was read; any more would mean sends went on
    // after the stop.
    EXPECT_LE(sent.load(), before + 1);
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_EQ(reused.Receive(100), std::nullopt);
}

TEST(CallControlStart, RefusesPortZeroAndABusyPort) {
    siptest::LogCapture log;
    TestTransport transport;
    transport.SetListen(0, kLoopback);
    // Port zero is refused outright and logged, before any bind.
    EXPECT_FALSE(transport.StartModule());
    EXPECT_TRUE(log.Contains("[StartModule()] listen port null"));
    UdpTestPeer occupant;
    transport.SetListen(occupant.Port(), kLoopback);
    // The occupant holds the port, so bind fails and StartModule reports it in the log.
    EXPECT_FALSE(transport.StartModule());
    EXPECT_TRUE(log.Contains("[StartModule()] bind()"));
    EXPECT_FALSE(transport.IsRunning());
}

}  // namespace

namespace {

// Both functions return true only when they changed the buffer: sending leaves already scrambled
// data as it is, receiving leaves plain text as it is, and a null or empty buffer gives false.
TEST(WireScramble, DirectionRules) {
    std::string plain = "REGISTER";
    EXPECT_TRUE(WireScrambleSend(plain.data(), plain.size()));
    EXPECT_EQ(plain, siptest::XorWire("REGISTER"));
    std::string again = plain;
    EXPECT_FALSE(WireScrambleSend(again.data(), again.size()));  // already scrambled: unchanged
    EXPECT_EQ(again, plain);
    EXPECT_TRUE(WireScrambleReceive(again.data(), again.size()));
    EXPECT_EQ(again, "REGISTER");
    EXPECT_FALSE(WireScrambleReceive(again.data(), again.size()));  // plain text is used as received
    EXPECT_EQ(again, "REGISTER");
    EXPECT_FALSE(WireScrambleSend(nullptr, 0));
    EXPECT_FALSE(WireScrambleReceive(again.data(), 0));
}

}  // namespace
