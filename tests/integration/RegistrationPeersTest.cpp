// Registration against real servers on loopback: sipp as a scripted registrar that checks the
// digest, realm and nonce, and kamailio as a registrar with digest authentication, each plain
// and behind the scrambling relay (the client then speaks its default, scrambled wire format).
// The peers are started and stopped here; a missing peer fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "app/Clock.h"
#include "app/Log.h"
#include "client/RegistrationKeeper.h"
#include "sip/UdpTestPeer.h"
#include "sip/UserAgentCore.h"
#include "support/NotificationQueue.h"
#include "support/TempDir.h"

using integration::PeerProcess;
using siptest::kLoopback;

namespace {

const std::string kPeers = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/peers/";
const std::string kRelay = std::string(PEXILO_SOURCE_DIR) + "/tools/scramble_relay/scramble_relay.py";

class RecordingObserver : public IRegistrationObserver {
public:
    void OnRegistered() override { events.push_back("registered"); }
    void OnRegisterFailed(std::int32_t status) override {
        events.push_back("failed " + std::to_string(status));
    }
    void OnRegisterNoAnswer() override { events.push_back("no answer"); }
    std::vector<std::string> events;
};

using Pairs = std::vector<std::pair<NotifyKind, int>>;

// The user agent with its keeper, as the headless agent wires them: notifications drained on
// the test's thread into the keeper. The keeper's timers run on a manual clock so that a refresh
// can be asked for at once; the user agent's retransmissions run in real time.
class Client {
public:
    Client(std::uint16_t serverPort, const std::string& password, bool scramble, std::int32_t t1 = 1000) {
        localPort = siptest::FreeUdpPort();
        agent.SetListen(localPort, kLoopback);
        agent.SetServer(kLoopback, serverPort);
        agent.SetWireScramble(scramble);
        agent.SetT1(t1);
        agent.SetAccount({"alice", password, "127.0.0.1", serverPort, "127.0.0.1", localPort});
        agent.SetNotificationSink(&queue);
    }
    ~Client() { agent.StopModule(); }

    // Hands notifications to the keeper until `done` holds or `timeoutMs` passed.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            if (auto n = queue.WaitPop(50)) {
                seen.emplace_back(n->kind, n->value);
                keeper.OnNotification(*n);
            }
        }
        return true;
    }
    bool RunUntilEvent(const std::string& event, int timeoutMs = 5000) {
        return RunUntil(
            [&] {
                return std::find(observer.events.begin(), observer.events.end(), event) !=
                       observer.events.end();
            },
            timeoutMs);
    }
    bool RunUntilSeen(std::pair<NotifyKind, int> note, int timeoutMs = 5000) {
        return RunUntil([&] { return std::find(seen.begin(), seen.end(), note) != seen.end(); }, timeoutMs);
    }
    Pairs TakeSeen() { return std::exchange(seen, {}); }

    std::uint16_t localPort = 0;
    CNotificationQueue queue;
    ManualClock keeperClock;
    CUserAgentCore agent;
    RecordingObserver observer;
    CRegistrationKeeper keeper{agent, keeperClock, &observer};
    Pairs seen;
};

enum class Peer { kSipp, kKamailio };

struct PeerCase {
    const char* name;
    Peer peer;
    bool relayed;
};

class RealRegistrar : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        PrepareLog(dir.File("talk.dat"));
        serverPort = siptest::FreeUdpPort();
    }
    void TearDown() override {
        relay.reset();
        server.reset();
        if (HasFailure()) {
            std::ifstream log(dir.File("talk.dat"));
            std::cerr << "---- talk.dat ----\n" << log.rdbuf() << "\n";
        }
        CloseLog();
    }

    void StartSipp() {
        const std::string sipp = integration::FindProgram({"/usr/bin/sipp", "/usr/local/bin/sipp"});
        ASSERT_FALSE(sipp.empty()) << "sipp is missing (Debian package sip-tester, scripts/setup)";
        server = std::make_unique<PeerProcess>(
            std::vector<std::string>{sipp, "-sf", kPeers + "sipp_registrar.xml", "-i", "127.0.0.1", "-mi",
                                     "127.0.0.1", "-p", std::to_string(serverPort), "-m", "1", "-nostdin",
                                     "-trace_err", "-error_file", dir.File("sipp_errors.log")},
            dir.File("sipp.out"));
        ASSERT_TRUE(server->Started());
        ASSERT_TRUE(integration::WaitUntilBound(serverPort, 5000)) << server->Log();
    }

    void StartKamailio(int minExpires) {
        const std::string kamailio =
            integration::FindProgram({"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"});
        ASSERT_FALSE(kamailio.empty()) << "kamailio is missing (scripts/setup)";
        std::ifstream in(kPeers + "kamailio_registrar.cfg");
        std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cfg = std::regex_replace(cfg, std::regex("@PORT@"), std::to_string(serverPort));
        cfg = std::regex_replace(cfg, std::regex("@MIN_EXPIRES@"), std::to_string(minExpires));
        std::ofstream(dir.File("kamailio.cfg")) << cfg;
        server = integration::StartKamailio(kamailio, dir.File("kamailio.cfg"), dir.path().string(),
                                            dir.File("kamailio.out"), "16");
        ASSERT_TRUE(server->Started());
        ASSERT_TRUE(integration::WaitUntilBound(serverPort, 10000)) << server->Log();
    }

    // The port the client talks to: the server itself, or the relay in front of it.
    std::uint16_t StartRelayIfAsked(bool relayed) {
        if (!relayed) return serverPort;
        const std::uint16_t relayPort = siptest::FreeUdpPort();
        relay = integration::StartRelay(kRelay, relayPort, serverPort, dir.File("relay.out"));
        EXPECT_TRUE(relay->Started());
        EXPECT_TRUE(integration::WaitUntilBound(relayPort, 5000)) << relay->Log();
        return relayPort;
    }

    TempDir dir;
    std::uint16_t serverPort = 0;
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<PeerProcess> relay;
};

// Register through the challenge, refresh (challenged again, since a refresh carries no
// credentials), deregister (challenged, then sent with credentials).
TEST_P(RealRegistrar, RegisterRefreshAndDeregister) {
    const PeerCase& c = GetParam();
    if (c.peer == Peer::kSipp) {
        ASSERT_NO_FATAL_FAILURE(StartSipp());
    } else {
        ASSERT_NO_FATAL_FAILURE(StartKamailio(600));
    }
    const std::uint16_t port = StartRelayIfAsked(c.relayed);
    Client client(port, "secret", /*scramble=*/c.relayed);
    ASSERT_TRUE(client.agent.StartModule());

    ASSERT_GE(client.keeper.Start(), 0);
    ASSERT_TRUE(client.RunUntilEvent("registered")) << testing::PrintToString(client.seen);
    if (c.peer == Peer::kSipp) {
        EXPECT_EQ(client.TakeSeen(),
                  (Pairs{{NotifyKind::e_register_failed, 401}, {NotifyKind::e_registered, 0}}));
        EXPECT_EQ(client.agent.RegistrationExpiry(), 60);
    } else {
        // 360 s is below the registrar's minimum: 423, then the minimum, then the challenge.
        EXPECT_EQ(client.TakeSeen(), (Pairs{{NotifyKind::e_register_failed, 423},
                                            {NotifyKind::e_register_failed, 401},
                                            {NotifyKind::e_registered, 0}}));
        EXPECT_EQ(client.agent.MinExpiry(), 600);
        EXPECT_EQ(client.agent.RegistrationExpiry(), 600);
    }
    EXPECT_TRUE(client.agent.IsRegistered());
    ASSERT_TRUE(client.keeper.RefreshArmed());

    // The refresh timer comes due.
    client.keeperClock.Set(client.keeper.RefreshDueMs());
    EXPECT_GE(client.keeper.Poll(), 1);  // the keep-alive timer may be due as well
    ASSERT_TRUE(client.RunUntilSeen({NotifyKind::e_registered, 0})) << testing::PrintToString(client.seen);
    EXPECT_EQ(client.TakeSeen(),
              (Pairs{{NotifyKind::e_register_failed, 401}, {NotifyKind::e_registered, 0}}));
    EXPECT_TRUE(client.agent.IsRegistered());

    ASSERT_GT(client.keeper.Stop(), 0);
    ASSERT_TRUE(client.RunUntilSeen({NotifyKind::e_deregistered, 0})) << testing::PrintToString(client.seen);
    EXPECT_EQ(client.TakeSeen(),
              (Pairs{{NotifyKind::e_deregister_failed, 401}, {NotifyKind::e_deregistered, 0}}));
    EXPECT_FALSE(client.agent.IsRegistered());
    EXPECT_EQ(client.observer.events, (std::vector<std::string>{"registered", "registered"}));

    if (relay) {
        // Every datagram of the client reached the relay scrambled.
        EXPECT_EQ(relay->Log().find("plain datagram"), std::string::npos) << relay->Log();
        EXPECT_NE(relay->Log().find("client 127.0.0.1:" + std::to_string(client.localPort)),
                  std::string::npos);
    }
    if (c.peer == Peer::kSipp) {
        // The scenario ends with the accepted deregistration: one successful call.
        EXPECT_EQ(server->WaitExit(5000), std::optional<int>(0)) << server->Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, RealRegistrar,
                         ::testing::Values(PeerCase{"SippPlain", Peer::kSipp, false},
                                           PeerCase{"SippRelayed", Peer::kSipp, true},
                                           PeerCase{"KamailioPlain", Peer::kKamailio, false},
                                           PeerCase{"KamailioRelayed", Peer::kKamailio, true}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

class RealRegistrarFailures : public RealRegistrar {};

TEST_F(RealRegistrarFailures, WrongPasswordFailsAfterFourRetries) {
    ASSERT_NO_FATAL_FAILURE(StartSipp());
    Client client(serverPort, "not-the-secret", false);
    ASSERT_TRUE(client.agent.StartModule());
    ASSERT_GE(client.keeper.Start(), 0);
    ASSERT_TRUE(client.RunUntilEvent("failed 401")) << testing::PrintToString(client.seen);
    EXPECT_EQ(client.TakeSeen(), Pairs(5, {NotifyKind::e_register_failed, 401}));
    EXPECT_FALSE(client.agent.IsRegistered());
}

TEST_F(RealRegistrarFailures, ServerThatNeverAnswers) {
    siptest::UdpTestPeer silent;
    Client client(silent.Port(), "secret", true);
    ASSERT_TRUE(client.agent.StartModule());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GE(client.keeper.Start(), 0);
    ASSERT_TRUE(client.RunUntilEvent("no answer", 12000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(client.TakeSeen(), (Pairs{{NotifyKind::e_register_failed, 888}}));
    EXPECT_GE(took, std::chrono::milliseconds(7000));
    int copies = 0;
    while (silent.Receive(0)) ++copies;
    EXPECT_EQ(copies, 4);  // the REGISTER and its three resends
}

}  // namespace
