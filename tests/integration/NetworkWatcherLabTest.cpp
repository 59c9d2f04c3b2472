// The network watcher on a real kernel: the client of the lab's "roam" layout (two networks to one
// server, nat_lab/nat_lab.sh) changes its addresses, links and default route in one burst; the
// watcher, opened inside the client's namespace, must report the new state once, and the address
// DecideRebind then picks must reach the server. The namespaces are made here and go whatever the
// outcome; without root or ip the test fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "integration/NatLab.h"
#include "integration/StunServerProcess.h"
#include "media/NetworkWatcher.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

namespace {

using integration::FindProgram;
using integration::NatLab;

constexpr std::uint32_t kServer = 0xC6120002;  // 198.18.0.2
constexpr std::uint16_t kServerPort = 5060;
const std::string kBound = "10.77.1.2";

struct Watched {
    std::vector<SNetworkChange> changes;
    std::int64_t firstAfterMs = -1;  // from the end of the burst to the first report
};

// Runs the owner's loop for the watcher: until it has seen news and stayed quiet for a second
// after settling, or 5 s.
Watched Watch(CNetworkWatcher& watcher, std::int64_t burstEndMs) {
    Watched seen;
    const Clock& clock = SteadyClock();
    const std::int64_t end = clock.NowMs() + 5000;
    std::int64_t quietUntil = -1;
    while (clock.NowMs() < end && (quietUntil < 0 || clock.NowMs() < quietUntil)) {
        std::int64_t wait = end - clock.NowMs();
        if (const auto due = watcher.NextDueMs())
            wait = std::min(wait, std::max<std::int64_t>(*due - clock.NowMs(), 0));
        if (quietUntil >= 0) wait = std::min(wait, quietUntil - clock.NowMs());
        pollfd p{watcher.Descriptor(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait, 0)));
        if (watcher.Read() != kNoNews) quietUntil = -1;
        if (auto change = watcher.Poll()) {
            if (seen.changes.empty()) seen.firstAfterMs = clock.NowMs() - burstEndMs;
            seen.changes.push_back(std::move(*change));
        }
        if (!watcher.NextDueMs() && quietUntil < 0) quietUntil = clock.NowMs() + 1000;
    }
    return seen;
}

// Sends one datagram from `address` to the server, in the calling thread's namespace.
bool SendFrom(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(ParseDotted(address));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kServerPort);
    to.sin_addr.s_addr = htonl(kServer);
    const bool sent = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                      ::sendto(fd, "REGISTER", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 8;
    if (fd >= 0) ::close(fd);
    return sent;
}

struct ChangeCase {
    const char* name;
    const char* commands;  // in the client's namespace, as one burst
    std::size_t reports;   // how many changes the watcher reports (the burst is one)
    RebindAction action;
    std::string address;  // where the transport is bound afterwards
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class NetworkWatcherLab : public ::testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(FindProgram("ip").empty()) << "ip is missing: run scripts/setup";
        ASSERT_EQ(::geteuid(), 0u) << "the lab needs root for its network namespaces";
    }
    TempDir dir_;
};

TEST_P(NetworkWatcherLab, ReportsTheBurstOnceAndTheChosenAddressReachesTheServer) {
    const ChangeCase& c = GetParam();
    NatLab lab("roam", dir_.File("lab.log"));
    ASSERT_TRUE(lab.ok()) << ReadAll(dir_.File("lab.log"));
    std::unique_ptr<siptest::UdpTestPeer> server;
    ASSERT_TRUE(
        lab.In("srv", [&] { server = std::make_unique<siptest::UdpTestPeer>(kServerPort, kServer); }));
    ASSERT_TRUE(server->Ok());

    Watched seen;
    SNetworkState first;
    SRebindDecision decision;
    bool opened = false, changed = false, reached = false;
    ASSERT_TRUE(lab.InClient([&] {
        CNetworkWatcher watcher;
        if (!(opened = watcher.Open())) return;
        first = watcher.State();
        changed = lab.Ip("cli", c.commands);
        seen = Watch(watcher, SteadyClock().NowMs());
        if (!seen.changes.empty()) {
            decision = DecideRebind(kBound, "", seen.changes.front().before, watcher.State());
        }
        reached = SendFrom(decision.action == RebindAction::kRebind ? decision.address : kBound);
    }));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(changed) << c.commands;

    // The lab as it starts: both networks, the default route over the first.
    const std::vector<SInterfaceAddress> start = {{"10.77.1.2", lab.Link("c1")},
                                                  {"10.77.2.2", lab.Link("c2")}};
    EXPECT_EQ(first.addresses, start);
    ASSERT_TRUE(first.route.has_value());
    EXPECT_EQ(first.route->interface, lab.Link("c1"));
    EXPECT_EQ(first.route->gateway, "10.77.1.1");

    ASSERT_EQ(seen.changes.size(), c.reports);
    if (c.reports > 0) {
        std::cout << "reported " << seen.firstAfterMs << " ms after the burst\n";
        EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(c.action));
        EXPECT_EQ(decision.action == RebindAction::kRebind ? decision.address : kBound, c.address);
    }
    ASSERT_TRUE(reached);
    std::uint32_t from = 0;
    ASSERT_TRUE(server->Receive(2000, nullptr, &from).has_value())
        << "the server heard nothing from " << c.address;
    EXPECT_EQ(DottedText(from), c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Roam, NetworkWatcherLab,
    ::testing::Values(
        // A new lease on the same network: the old address goes (and the default route with it).
        ChangeCase{"address_replaced",
                   "addr del 10.77.1.2/24 dev @c1\naddr add 10.77.1.7/24 dev @c1\nroute replace default via "
                   "10.77.1.1\n",
                   1, RebindAction::kRebind, "10.77.1.7"},
        // The default route moves to the second network while the first stays up.
        ChangeCase{"route_moved", "route replace default via 10.77.2.1\n", 1, RebindAction::kRebind,
                   "10.77.2.2"},
        // The first network's link goes down; the second one takes the default route.
        ChangeCase{"link_down", "link set @c1 down\nroute replace default via 10.77.2.1\n", 1,
                   RebindAction::kRebind, "10.77.2.2"},
        // An address that comes and goes within the burst leaves the state as it was.
        ChangeCase{"flap_inside_the_burst", "addr add 10.77.1.9/24 dev @c1\naddr del 10.77.1.9/24 dev @c1\n",
                   0, RebindAction::kStay, "10.77.1.2"},
        // Twenty new addresses at once: one report, and the bound address stays.
        ChangeCase{
            "twenty_at_once",
            "addr add 10.77.1.10/24 dev @c1\naddr add 10.77.1.11/24 dev @c1\naddr add 10.77.1.12/24 dev @c1\n"
            "addr add 10.77.1.13/24 dev @c1\naddr add 10.77.1.14/24 dev @c1\naddr add 10.77.1.15/24 dev @c1\n"
            "addr add 10.77.1.16/24 dev @c1\naddr add 10.77.1.17/24 dev @c1\naddr add 10.77.1.18/24 dev @c1\n"
            "addr add 10.77.1.19/24 dev @c1\naddr add 10.77.2.10/24 dev @c2\naddr add 10.77.2.11/24 dev @c2\n"
            "addr add 10.77.2.12/24 dev @c2\naddr add 10.77.2.13/24 dev @c2\naddr add 10.77.2.14/24 dev @c2\n"
            "addr add 10.77.2.15/24 dev @c2\naddr add 10.77.2.16/24 dev @c2\naddr add 10.77.2.17/24 dev @c2\n"
            "addr add 10.77.2.18/24 dev @c2\naddr add 10.77.2.19/24 dev @c2\n",
            1, RebindAction::kStay, "10.77.1.2"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
