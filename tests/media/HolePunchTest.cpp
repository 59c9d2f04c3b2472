#include "media/HolePunch.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/OwnAddressScope.h"
#include "media/StreamSet.h"
#include "net/Sdp.h"
#include "support/FakeVoiceEngine.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The far end's media port on loopback: counts what arrives and answers as the test says.
class UdpPeer {
public:
    using Reply = std::function<std::vector<std::string>(const std::string& datagram)>;

    explicit UdpPeer(const char* address, Reply reply = {}) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("bind");
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::uint16_t port() const { return port_; }

    // What arrived, once everything already sent to the peer has been read.
    int Count() {
        Settle();
        std::lock_guard guard(lock_);
        return count_;
    }
    std::set<std::string> Contents() {
        Settle();
        std::lock_guard guard(lock_);
        return contents_;
    }
    std::set<std::uint16_t> SourcePorts() {
        Settle();
        std::lock_guard guard(lock_);
        return sources_;
    }

    void SendTo(std::uint16_t port, const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    void Settle() {
        std::unique_lock guard(lock_);
        const int target = idleRounds_ + 2;
        idle_.wait(guard, [&] { return idleRounds_ >= target; });
    }
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) {
                std::lock_guard guard(lock_);
                ++idleRounds_;
                idle_.notify_all();
                continue;
            }
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got =
                ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0) continue;
            const std::string datagram(buffer, static_cast<std::size_t>(got));
            {
                std::lock_guard guard(lock_);
                ++count_;
                contents_.insert(datagram);
                sources_.insert(ntohs(from.sin_port));
            }
            if (reply_) {
                for (const std::string& answer : reply_(datagram)) {
                    ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             length);
                }
            }
        }
    }

    Reply reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable idle_;
    int idleRounds_ = 0;
    int count_ = 0;
    std::set<std::string> contents_;
    std::set<std::uint16_t> sources_;
    std::thread thread_;
};

std::uint16_t FreeLoopbackPort() {
    const int fd = OpenUdpPort(0, "127.0.0.1");
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

// The real rhythm: a burst that blocked its caller would hold the test up for twenty seconds and fail.
constexpr SHolePunchTiming kReal{};
constexpr SHolePunchTiming kFast{200, 1, 0};

TEST(HolePunch, StopsAtThePeersFirstDatagram) {
    UdpPeer peer("127.0.0.2", [](const std::string&) { return std::vector<std::string>{"x"}; });
    const std::uint16_t local = FreeLoopbackPort();
    CHolePunch burst;
    ASSERT_TRUE(burst.Start(INADDR_LOOPBACK, local, 0x7F000002, peer.port(), kReal));
    burst.Join();
    const SHolePunchResult r = burst.Result();
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.failed || r.cancelled);
    EXPECT_EQ(peer.Count(), r.sent);
    EXPECT_THAT(peer.Contents(), ElementsAre("FakeData"));
    EXPECT_THAT(peer.SourcePorts(), ElementsAre(local));
}

TEST(HolePunch, EmptyDatagramsDoNotCountAsAnAnswer) {
    UdpPeer peer("127.0.0.2", [](const std::string&) { return std::vector<std::string>{""}; });
    CHolePunch burst;
    ASSERT_TRUE(burst.Start(INADDR_LOOPBACK, FreeLoopbackPort(), 0x7F000002, peer.port(), kFast));
    burst.Join();
    EXPECT_FALSE(burst.Result().answered);
    EXPECT_EQ(burst.Result().cycles, 200);
}

TEST(HolePunch, PortInUseMeansNoBurst) {
    const int busy = OpenUdpPort(0, "127.0.0.1");
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&local), &length);
    CHolePunch burst;
    EXPECT_FALSE(burst.Start(INADDR_LOOPBACK, ntohs(local.sin_port), 0x7F000002, 9, kFast));
    ::close(busy);
}

// A call's audio through the stream set, with the engine behind the hole-punching engine.
class PunchedCall : public ::testing::Test {
protected:
    explicit PunchedCall(SHolePunchTiming timing = kReal) : punching_(engine_, timing) {
        scope_.settings().audioPort = FreeLoopbackPort();
        set_.SetHolePuncher(punching_.Puncher());
        SetAudioCapability(set_, AudioCodec::kPCMU);
        engine_.Take();
    }

    // The peer's answer arrives and the media starts: what an answered outgoing call does.
    void Answered(std::uint16_t peerPort) {
        MediaDesList offer;
        ASSERT_EQ(set_.GetLocalMediaDes(&offer, true), 0);
        CSdp sdp;
        ASSERT_EQ(sdp.Decode("v=0\r\no=peer 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                             "m=audio " +
                             std::to_string(peerPort) + " RTP/AVP 0\r\n"),
                  0);
        MediaDesList remote;
        sdp.GetRemoteMediaDes(&remote);
        ASSERT_EQ(set_.SetRemoteMediaDes(&remote, true), 0);
        set_.ApplyMediaChanges();
    }
    std::uint16_t AudioPortNow() { return scope_.settings().audioPort; }
    std::string Receiver() { return "SetLocalReceiver " + std::to_string(AudioPortNow()) + " 127.0.0.1"; }

    OwnAddressScope scope_{{"127.0.0.1"}};
    FakeVoiceEngine engine_;
    CHolePunchingEngine punching_;
    CStreamSet set_{&punching_};
};

TEST_F(PunchedCall, SilentPeerDoesNotHoldUpOtherMediaOperations) {
    UdpPeer peer("127.0.0.2");
    Answered(peer.port());  // returns with the burst still running
    ASSERT_TRUE(punching_.Punching());

    // Another thread's media operations complete while the burst goes on.
    auto other = std::async(std::launch::async, [this] {
        set_.SetSoundDevices(2, 3);
        return set_.SendDtmf(5);
    });
    EXPECT_EQ(other.get(), 0);
    EXPECT_TRUE(punching_.Punching());
    EXPECT_GT(peer.Count(), 0);
    EXPECT_THAT(peer.SourcePorts(), ElementsAre(AudioPortNow()));  // punched from the media port itself

    // Everything but the use of the port itself is done already.
    const std::vector<std::string> before = engine_.Take();
    EXPECT_THAT(before, Contains("CreateChannel"));
    EXPECT_THAT(before, Contains("SetSendCodec PCMU 0"));
    // A digit dialled before sending can start is held, not dropped by an engine that isn't sending.
    for (const char* held : {"StartReceive", "StartSend", "SendDigit 5 inband"}) {
        EXPECT_THAT(before, Not(Contains(held)));
    }
    EXPECT_THAT(before, Not(Contains(Receiver())));
    EXPECT_TRUE(set_.rxOn && set_.txOn);

    // The peer's first datagram ends the burst, which hands the port to the engine.
    peer.SendTo(AudioPortNow(), "RTP");
    ASSERT_TRUE(punching_.WaitUntilIdle(10000));
    EXPECT_TRUE(punching_.LastResult().answered);
    EXPECT_THAT(engine_.Take(), ElementsAre(Receiver(), "StartReceive", "StartSend", "SendDigit 5 inband"));
    const int port = OpenUdpPort(AudioPortNow(), "127.0.0.1");
    EXPECT_GE(port, 0) << "the burst still holds the media port";
    ::close(port);
}

TEST_F(PunchedCall, HangingUpDuringTheBurstStopsIt) {
    UdpPeer peer("127.0.0.2");
    Answered(peer.port());
    ASSERT_TRUE(punching_.Punching());
    set_.StopAllStreams();
    EXPECT_FALSE(punching_.Punching());
    EXPECT_TRUE(punching_.LastResult().cancelled);
    const std::vector<std::string> calls = engine_.Take();
    EXPECT_THAT(calls, Contains("DeleteChannel 0"));
    EXPECT_THAT(calls, Not(Contains(Receiver())));
    // Nothing more goes out: let what was already sent arrive, then watch for longer than two
    // burst cycles (a send every 100 ms while the burst runs).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int sent = peer.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kReal.cycleWaitMs + 100));
    EXPECT_EQ(peer.Count(), sent);

    // The next call punches again and starts normally once answered.
    UdpPeer next("127.0.0.2", [](const std::string&) { return std::vector<std::string>{"ok"}; });
    Answered(next.port());
    ASSERT_TRUE(punching_.WaitUntilIdle(10000));
    EXPECT_THAT(engine_.Take(),
                ::testing::IsSupersetOf({Receiver(), std::string("StartReceive"), std::string("StartSend")}));
}

class PunchedCallFast : public PunchedCall {
protected:
    PunchedCallFast() : PunchedCall(kFast) {}
};

TEST_F(PunchedCallFast, SilentPeerGetsTwoHundredCyclesThenTheMediaStarts) {
    UdpPeer peer("127.0.0.2");
    Answered(peer.port());
    ASSERT_TRUE(punching_.WaitUntilIdle(10000));
    const SHolePunchResult r = punching_.LastResult();
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.cycles, 200);
    // One at the start, then per idle cycle one on the time-out and one closing the cycle.
    EXPECT_EQ(r.sent, 401);
    EXPECT_EQ(peer.Count(), 401);
    EXPECT_THAT(engine_.Take(),
                ::testing::IsSupersetOf({Receiver(), std::string("StartReceive"), std::string("StartSend")}));
}

}  // namespace
