#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/Log.h"
#include "media/FakeStunServer.h"
#include "media/MediaLock.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/OwnAddressScope.h"
#include "media/StreamSet.h"
#include "media/StunWire.h"
#include "support/FakeVoiceEngine.h"
#include "support/TempDir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Datagrams = FakeStunServer::Datagrams;

// Short cycles: the fake server answers within a millisecond on loopback.
constexpr SNatTestTiming kFast{20, 0, 7};

// An address no interface of this machine has, so the client knows it is mapped by a NAT. The
// client is bound to 127.0.0.1, from where the kernel refuses to send anywhere but loopback: the
// hairpin request to it never leaves the machine.
constexpr std::uint32_t kForeign = 0xC0000201;  // 192.0.2.1

struct VerdictCase {
    const char* name;
    std::set<int> answered;  // tests the server answers
    bool foreign;            // the mapping is not an address of this machine
    bool test10Differs;      // the second server address sees another mapping
    NatType expected;
};
// Names the row in gtest's messages instead of printing its bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class NatVerdict : public ::testing::TestWithParam<VerdictCase> {
protected:
    OwnAddressScope scope_{{"127.0.0.1"}};
};

TEST_P(NatVerdict, FollowsTheAnswers) {
    const VerdictCase& c = GetParam();
    FakeStunServer server([&c](const stun::SMessage& request, bool, stun::SAddress4 from) -> Datagrams {
        // The script reads the test number from the first byte of the transaction id and answers
        // only the tests listed in the row.
        const int test = request.id[0];
        if (!c.answered.count(test)) return {};
        stun::SAddress4 mapped{from.port, c.foreign ? kForeign : from.address};
        // A mapped port one higher on test 10 means the same client port, seen through the second
        // server address, got another mapping, which is what makes the row symmetric.
        if (test == 10 && c.test10Differs) mapped.port = static_cast<std::uint16_t>(mapped.port + 1);
        // The third argument gives the answer a changed address, which is where test 10 is sent;
        // without one, as in the hairpin test, test 10 has nowhere to go.
        return {FakeStunServer::Answer(request, mapped, {0, FakeStunServer::kSecondary})};
    });
    stun::SAddress4 mapped;
    SNatTestDetail detail;
    EXPECT_EQ(NatTypeTest("127.0.0.1", server.port(), 0, &mapped, kFast, &detail), c.expected);
    if (c.answered.count(1)) {
        // The mapping reported is the one from test 1: kForeign behind a NAT, otherwise the source
        // address the server saw, which the test expects to be FakeStunServer::kPrimary.
        EXPECT_EQ(mapped.address, c.foreign ? kForeign : FakeStunServer::kPrimary);
        // The script keeps the client's port in every mapping, so the port always counts as
        // preserved here.
        EXPECT_TRUE(detail.portPreserved);
    }
    EXPECT_EQ(detail.test10, c.answered.count(10) == 1);
    // Test 10 goes to the changed address that only an answer to test 1 supplies, so a server that
    // never answers test 1 never sees it.
    EXPECT_EQ(server.Requests(10) > 0, c.answered.count(1) == 1);  // sent only once test 1 is answered
}

// Read across the rows: every test answered without a NAT is open, and test 1 alone without a NAT
// is a firewall; behind a NAT, test 2 answered is full cone, test 3 without test 2 is restricted
// cone, and test 1 alone is port restricted; another mapping on test 10 is symmetric even when
// test 2 was answered.
INSTANTIATE_TEST_SUITE_P(
    NatTypeTest, NatVerdict,
    ::testing::Values(VerdictCase{"Open", {1, 2, 3, 10}, false, false, NatType::kOpen},
                      VerdictCase{"FirewallAnswersTest1Only", {1}, false, false, NatType::kFirewall},
                      VerdictCase{"FullCone", {1, 2, 3, 10}, true, false, NatType::kFullCone},
                      VerdictCase{"RestrictedCone", {1, 3, 10}, true, false, NatType::kRestrictedCone},
                      VerdictCase{"PortRestrictedTest1Only", {1}, true, false, NatType::kPortRestrictedCone},
                      VerdictCase{"Symmetric", {1, 10}, true, true, NatType::kSymmetric},
                      VerdictCase{
                          "SymmetricEvenIfTest2Answered", {1, 2, 10}, true, true, NatType::kSymmetric}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NatTypeTest, SilentServerIsBlockedAfterSevenCycles) {
    OwnAddressScope scope({"127.0.0.1"});
    FakeStunServer server([](const stun::SMessage&, bool, stun::SAddress4) { return Datagrams{}; });
    stun::SAddress4 mapped{1, 2};
    // The mapping starts non-zero, so the check below shows that a blocked verdict clears it.
    EXPECT_EQ(NatTypeTest("127.0.0.1", server.port(), 0, &mapped, kFast), NatType::kBlocked);
    EXPECT_EQ(mapped, stun::SAddress4{});
    // Tests 1, 2 and 3 are each sent once in each of kFast's seven cycles without a reply.
    for (int test : {1, 2, 3})
        EXPECT_EQ(server.Requests(static_cast<std::uint8_t>(test)), 7) << "test " << test;
    // Tests 10 and 11 follow only an answer, so neither is ever sent here.
    EXPECT_EQ(server.Requests(10) + server.Requests(11), 0);
}

TEST(NatTypeTest, HairpinReachesTheClientsOwnMapping) {
    OwnAddressScope scope({"127.0.0.1"});
    FakeStunServer server([](const stun::SMessage& request, bool, stun::SAddress4 from) -> Datagrams {
        // Answering with the request's own source address makes the client look unmapped and gives
        // no changed address.
        return {FakeStunServer::Answer(request, from)};
    });
    SNatTestDetail detail;
    EXPECT_EQ(NatTypeTest("127.0.0.1", server.port(), 0, nullptr, kFast, &detail), NatType::kOpen);
    // The client's mapping is its own loopback address, so the hairpin request sent to it arrives.
    EXPECT_TRUE(detail.hairpin);
    EXPECT_FALSE(detail.test10);  // no CHANGED-ADDRESS, so nowhere to send test 10
}

// Junk that never stops arriving must not keep the test from reaching its verdict.
TEST(NatTypeTest, EndsWhileAStrangerFloodsItsPort) {
    OwnAddressScope scope({"127.0.0.1"});
    FakeStunServer server([](const stun::SMessage&, bool, stun::SAddress4) { return Datagrams{}; });
    // The local port is fixed beforehand so the flood thread knows where to aim.
    const std::uint16_t local = PickFreePort("127.0.0.1");
    ASSERT_NE(local, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const int fd = OpenUdpPort(0, "127.0.0.1");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(local);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A datagram that answers no request of the client's: each one must be dropped and counted
        // without stretching the cycles.
        const std::vector<std::uint8_t> junk = stun_wire::Datagram({stun_wire::Attr(0x0024, {1, 2, 3, 4})});
        while (!stop) {
            ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
    });
    SNatTestDetail detail;
    const NatType type = NatTypeTest("127.0.0.1", server.port(), local, nullptr, kFast, &detail);
    stop = true;
    flood.join();
    EXPECT_EQ(type, NatType::kBlocked);
    // The dropped count shows the junk did reach the client, yet test 1 still went out exactly
    // seven times before the verdict.
    EXPECT_GT(detail.droppedDatagrams, 0);
    EXPECT_EQ(server.Requests(1), 7);
}

TEST(NatTypeTest, SecondAnswerToTest1ChangesNothing) {
    OwnAddressScope scope({"127.0.0.1"});
    FakeStunServer server([](const stun::SMessage& request, bool, stun::SAddress4 from) -> Datagrams {
        if (request.id[0] != 1) return {};
        return {FakeStunServer::Answer(request, {from.port, kForeign}),
                FakeStunServer::Answer(request, {from.port, FakeStunServer::kPrimary})};
    });
    stun::SAddress4 mapped;
    // Only the first answer to test 1 counts: the later one with the primary address would have
    // meant no NAT, yet the verdict stays port restricted cone and the mapping stays kForeign.
    EXPECT_EQ(NatTypeTest("127.0.0.1", server.port(), 0, &mapped, kFast), NatType::kPortRestrictedCone);
    EXPECT_EQ(mapped.address, kForeign);
}

// Every lie a server (or someone else) can tell in place of the answer to test 1: each is dropped
// and the test goes on to the true answer behind them.
TEST(NatTypeTest, DropsBadAnswersAndStrangersAndGoesOn) {
    using namespace stun_wire;
    OwnAddressScope scope({"127.0.0.1"});
    FakeStunServer server([](const stun::SMessage& request, bool, stun::SAddress4 from) -> Datagrams {
        if (request.id[0] != 1) return {};
        std::array<std::uint8_t, 16> id;
        std::copy(request.id.begin(), request.id.end(), id.begin());
        const auto foreign = AddressAttr(1, kForeign, 1000);
        std::vector<std::uint8_t> lyingLength = Datagram({foreign}, 0x0101, id);
        // The header's message length field grows by 8 past the bytes that actually follow.
        lyingLength[3] += 8;
        std::vector<std::uint8_t> lyingAttribute = Datagram({foreign}, 0x0101, id);
        // The attribute's own length field claims 200 bytes, more than the datagram holds.
        lyingAttribute[23] = 200;
        std::vector<std::uint8_t> ipv6 = Datagram({foreign}, 0x0101, id);
        // The address family byte is changed to the IPv6 value, which the client must not read as
        // an IPv4 mapping.
        ipv6[25] = 2;
        std::array<std::uint8_t, 16> strangerId = id;
        strangerId[15] ^= 0xFF;  // claims test 1, but answers no request of ours
        return {
            lyingLength,
            lyingAttribute,
            ipv6,
            Datagram({foreign, Attr(0x0030, {0, 0, 0, 0})}, 0x0101, id),
            Datagram({Attr(9, std::vector<std::uint8_t>(300, 'e')), foreign}, 0x0101, id),
            Datagram({Attr(0x8022, std::vector<std::uint8_t>(400, 's')), foreign}, 0x0101, id),
            Datagram({foreign}, 0x0101, strangerId),
            Datagram({foreign}, 0x0111, id),                             // an error answer gives no mapping
            Datagram({Attr(0x8022, {'o', 'k', ' ', ' '})}, 0x0101, id),  // no mapping at all
            FakeStunServer::Answer(request, from),
        };
    });
    stun::SAddress4 mapped;
    SNatTestDetail detail;
    // Behind the nine bad datagrams the true answer maps the client to its own address, and with
    // tests 2 and 3 unanswered the verdict is firewall.
    EXPECT_EQ(NatTypeTest("127.0.0.1", server.port(), 0, &mapped, kFast, &detail), NatType::kFirewall);
    EXPECT_EQ(mapped.address, FakeStunServer::kPrimary);
    EXPECT_EQ(detail.droppedDatagrams, 9 * server.Requests(1));  // each retransmission drew all nine
}

TEST(NatTypeTest, PortsThatCannotBeOpenedFail) {
    OwnAddressScope scope({"127.0.0.1"});
    const int busy = OpenUdpPort(0, "127.0.0.1");
    ASSERT_GE(busy, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&local), &length);
    const std::uint16_t port = ntohs(local.sin_port);
    // Socket A binds the given port and socket B the one above it, so a busy port fails the test
    // whichever socket needs it; a server name that cannot be resolved fails as well.
    EXPECT_EQ(NatTypeTest("127.0.0.1", 3478, port, nullptr, kFast), NatType::kFailure);  // socket A
    EXPECT_EQ(NatTypeTest("127.0.0.1", 3478, static_cast<std::uint16_t>(port - 1), nullptr, kFast),
              NatType::kFailure);  // socket B
    EXPECT_EQ(NatTypeTest("no.such.host.invalid", 3478, 0, nullptr, kFast), NatType::kFailure);
    ::close(busy);
}

TEST(PickFreePort, RetriesUntilAPortAndTheNextOneCanBeBound) {
    const int busy = OpenUdpPort(0, "127.0.0.1");
    ASSERT_GE(busy, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&local), &length);
    const std::uint16_t taken = ntohs(local.sin_port);
    // A pair is free only if both a port and the one above it can be bound, the pair that
    // PickFreePort itself looks for.
    const auto pairFree = [](std::uint16_t port) {
        const int a = OpenUdpPort(port, "127.0.0.1");
        const int b = OpenUdpPort(static_cast<std::uint16_t>(port + 1), "127.0.0.1");
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
        return a >= 0 && b >= 0;
    };
    std::uint16_t pair = 0;
    // Even ports from 20000 up are tried, skipping any pair that touches the busy port.
    for (std::uint16_t port = 20000; port < 30000 && pair == 0; port += 2) {
        if (port != taken && port + 1 != taken && pairFree(port)) pair = port;
    }
    ASSERT_NE(pair, 0);

    // Taken itself, taken as the second of a pair, no port at all, then a free pair.
    std::vector<std::uint16_t> draws{taken, static_cast<std::uint16_t>(taken - 1), 0, pair};
    std::size_t next = 0;
    const auto source = [&] { return draws[next++ % draws.size()]; };
    EXPECT_EQ(PickFreePort("127.0.0.1", source), pair);
    // Only the fourth draw can be used: taken is busy, taken - 1 fails on its neighbour and 0 is
    // no port, so exactly four draws are made.
    EXPECT_EQ(next, 4u);
    // An address nothing can be bound to gives up instead of drawing for ever.
    next = 0;
    // With a limit of five draws, a source that only returns the busy port ends in 0.
    EXPECT_EQ(PickFreePort(
                  "127.0.0.1", [&] { return taken; }, 5),
              0);
    EXPECT_EQ(PickFreePort("192.0.2.1", RandomPort, 5), 0);
    ::close(busy);

    for (int i = 0; i < 2000; ++i) {
        const std::uint16_t port = RandomPort();
        ASSERT_GE(port, 16384);
        ASSERT_LE(port, 32767);
    }
}

TEST(AudioCapability, PreferredCodecFirstThenTheOthers) {
    OwnAddressScope scope({"127.0.0.1"});
    const struct {
        std::int32_t preferred;
        int packetTime;
        std::vector<SCodecEntry> codecs;
    } cases[] = {
        {AudioCodec::kG729,
         30,
         {{AudioCodec::kG729, 20, 0}, {AudioCodec::kPCMU, 30, 0}, {AudioCodec::kPCMA, 30, 0}}},
        {AudioCodec::kPCMA,
         30,
         {{AudioCodec::kPCMA, 30, 0}, {AudioCodec::kPCMU, 30, 0}, {AudioCodec::kG729, 20, 0}}},
        {AudioCodec::kPCMU,
         20,
         {{AudioCodec::kPCMU, 20, 0}, {AudioCodec::kPCMA, 20, 0}, {AudioCodec::kG729, 20, 0}}},
    };
    // The preferred codec leads and the rest follow in PCMU, PCMA, G.729 order; PCMU and PCMA take
    // the requested packet time, while G.729 keeps 20 wherever it sits.
    for (const auto& c : cases) {
        const CMediaDes des = AudioCapability(c.preferred, c.packetTime);
        EXPECT_EQ(des.audioCodecs, c.codecs) << c.preferred;
        EXPECT_EQ(des.kind, MediaKind::kAudio);
        EXPECT_EQ(des.direction, MediaDirection::kSendRecv);
    }
}

// The probes against a scripted server that maps every port to 192.0.2.1 and port + 1000.
class Probes : public ::testing::Test {
protected:
    // Every request is answered with kForeign and the source port plus 1000, so each probe sees a
    // NAT that answers every test and has a predictable public port.
    Probes()
        : server_([](const stun::SMessage& request, bool, stun::SAddress4 from) -> Datagrams {
              return {
                  FakeStunServer::Answer(request, {static_cast<std::uint16_t>(from.port + 1000), kForeign})};
          }) {
        // ProbeTiming is shared by every test, so the fixture keeps the current timing and puts it
        // back in the destructor.
        saved_ = ProbeTiming();
        ProbeTiming() = kFast;
        scope_.settings().stunServer = "127.0.0.1";
        scope_.settings().stunPort = server_.port();
        PrepareLog(dir_.File("talk.dat"));
    }
    ~Probes() override {
        ProbeTiming() = saved_;
        CloseLog();
    }
    std::string Log() {
        // The log is closed before its file is read and opened again afterwards, so later lines
        // still land in the same file.
        CloseLog();
        std::ifstream in(dir_.File("talk.dat"));
        std::stringstream text;
        text << in.rdbuf();
        PrepareLog(dir_.File("talk.dat"));
        return text.str();
    }

    OwnAddressScope scope_{{"127.0.0.1"}};
    FakeStunServer server_;
    TempDir dir_;
    SNatTestTiming saved_;
};

TEST_F(Probes, SipProbeKeepsThePublicAddressAndPort) {
    const std::uint16_t before = scope_.settings().localSipPort;
    ASSERT_TRUE(InitialSipStun());
    const std::uint16_t port = scope_.settings().localSipPort;
    // InitialSipStun moves the local SIP port to a new one, at least 16384, and keeps the public
    // port the server reported for it, port + 1000.
    EXPECT_NE(port, before);
    EXPECT_GE(port, 16384);
    EXPECT_TRUE(SipStunDone());
    EXPECT_TRUE(scope_.settings().stunSucceeded);
    EXPECT_EQ(PublicValues().address, kForeign);
    EXPECT_EQ(PublicValues().sipPort, port + 1000);
    // With the probe done, OwnAddressText(false) and SipPort(false) give the public address and
    // port, and SipPort(true) gives the local port.
    EXPECT_EQ(OwnAddressText(false), "192.0.2.1");
    EXPECT_EQ(SipPort(false), port + 1000);
    EXPECT_EQ(SipPort(true), port);
    EXPECT_EQ(LastNatType(), NatType::kFullCone);  // the script answers every test
}

TEST_F(Probes, AudioProbeSetsTheCapabilityOfTheBasicAudioStream) {
    FakeVoiceEngine engine;
    CStreamSet set(&engine);
    // The audio probe writes its capability into the published stream set, which is published only
    // around the call and withdrawn before the set is destroyed.
    PublishStreamSet(&set);
    SetPublicSipAddress(kForeign, 7000);
    ASSERT_TRUE(InitialAudioPort());
    PublishStreamSet(nullptr);
    const std::uint16_t port = scope_.settings().audioPort;
    EXPECT_EQ(PublicValues().audioPort, port + 1000);
    ASSERT_TRUE(set.capabilitySet);
    const CMediaDes& c = set.capability;
    // The capability holds the public address in network byte order, while PublicValues holds it
    // in host order.
    EXPECT_EQ(c.address, htonl(kForeign));
    EXPECT_EQ(c.port, port + 1000);
    EXPECT_THAT(
        c.audioCodecs,
        ElementsAre(SCodecEntry{AudioCodec::kG729, 20, 0}, SCodecEntry{AudioCodec::kPCMU, 20, 0},
                    SCodecEntry{AudioCodec::kPCMA, 20, 0}, SCodecEntry{AudioCodec::kTelephoneEvent, 0, 101}));
}

TEST_F(Probes, FailedProbesLeaveThePublicValuesAndSayWhy) {
    // Public values set beforehand show that failed probes leave them as they were.
    SetPublicSipAddress(0x0A000001, 5555);
    SetPublicAudioPort(6666);
    FakeVoiceEngine engine;
    CStreamSet set(&engine);
    PublishStreamSet(&set);
    scope_.settings().stunPort = static_cast<std::uint16_t>(server_.port() + 1);  // nobody there
    EXPECT_FALSE(InitialSipStun());
    EXPECT_FALSE(InitialAudioPort());
    PublishStreamSet(nullptr);
    EXPECT_EQ(PublicValues().address, 0x0A000001u);
    EXPECT_EQ(PublicValues().sipPort, 5555);
    EXPECT_EQ(PublicValues().audioPort, 6666);
    EXPECT_FALSE(set.capabilitySet);
    // Nothing answered, so the last NAT type recorded is blocked.
    EXPECT_EQ(LastNatType(), NatType::kBlocked);
    // Each of the two failures leaves its own lines in the log.
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("[Initial Stun] Can't reach stun server"));
    EXPECT_THAT(log, HasSubstr("[InitialSipStun] Initial stun failed."));
    EXPECT_THAT(log, HasSubstr("Initial Audio Port Failed."));

    std::uint16_t port = 1;
    std::uint32_t address = 1;
    // A failed StunProbe clears both outputs, so the 1s set here must come back as 0.
    EXPECT_FALSE(StunProbe(0, &port, &address));
    EXPECT_EQ(port, 0);
    EXPECT_EQ(address, 0u);
}

}  // namespace
