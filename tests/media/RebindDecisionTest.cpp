// The rebind decision after a network change, as a table: a laptop with a wired interface (eth0)
// and Wi-Fi (wlan0), addresses coming and going, the default route moving.
#include <gtest/gtest.h>

#include <string>

#include "media/RebindDecision.h"

namespace {

// Each link has two addresses, so cases can replace an address on the same interface (kE to kE2)
// or choose between two addresses on Wi-Fi.
const SInterfaceAddress kE{"192.0.2.10", "eth0"};
const SInterfaceAddress kE2{"192.0.2.11", "eth0"};
const SInterfaceAddress kW{"198.51.100.20", "wlan0"};
const SInterfaceAddress kW2{"198.51.100.21", "wlan0"};
// Default routes given as interface, gateway, preferred source and metric; an empty source means
// the route names none, and the wired route has the lower metric.
const SDefaultRoute kViaE{"eth0", "192.0.2.1", "", 100};
const SDefaultRoute kViaW{"wlan0", "198.51.100.1", "", 600};

// Copies a route and overrides the gateway or the preferred source only where a non-null text is
// given; the metric is always replaced, so a caller repeats the old metric to keep it.
SDefaultRoute With(SDefaultRoute route, const char* gateway, const char* source, std::uint32_t metric) {
    if (gateway != nullptr) route.gateway = gateway;
    if (source != nullptr) route.preferredSource = source;
    route.metric = metric;
    return route;
}

// bound is the address in use (empty before the first bind), pinned the configured address (empty
// when unpinned), before and now the two network states compared, and expected the action plus the
// address to use.
struct RebindCase {
    const char* name;
    std::string bound;
    std::string pinned;
    SNetworkState before;
    SNetworkState now;
    SRebindDecision expected;
};

// Lets gtest name a failing case instead of printing the struct's bytes.
void PrintTo(const RebindCase& c, std::ostream* out) {
    *out << c.name;
}

class RebindDecisionTable : public ::testing::TestWithParam<RebindCase> {};

// The actions are compared as int so that gtest can print a mismatch as a number.
TEST_P(RebindDecisionTable, Decides) {
    const RebindCase& c = GetParam();
    const SRebindDecision got = DecideRebind(c.bound, c.pinned, c.before, c.now);
    EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(c.expected.action));
    EXPECT_EQ(got.address, c.expected.address);
}

using A = RebindAction;

INSTANTIATE_TEST_SUITE_P(
    Unpinned, RebindDecisionTable,
    ::testing::Values(
        RebindCase{
            "nothing_changed", kE.address, "", {{kE, kW}, kViaE}, {{kE, kW}, kViaE}, {A::kStay, kE.address}},
        RebindCase{"address_replaced_on_the_same_link",
                   kE.address,
                   "",
                   {{kE}, kViaE},
                   {{kE2}, kViaE},
                   {A::kRebind, kE2.address}},
        RebindCase{"cable_out_wifi_left_without_route",
                   kE.address,
                   "",
                   {{kE, kW}, kViaE},
                   {{kW}, std::nullopt},
                   {A::kRebind, kW.address}},
        RebindCase{"route_moved_to_wifi",
                   kE.address,
                   "",
                   {{kE, kW}, kViaE},
                   {{kE, kW}, kViaW},
                   {A::kRebind, kW.address}},
        RebindCase{"route_names_its_source",
                   kE.address,
                   "",
                   {{kE, kW, kW2}, kViaE},
                   {{kE, kW, kW2}, With(kViaW, nullptr, "198.51.100.21", 600)},
                   {A::kRebind, kW2.address}},
        RebindCase{"source_named_on_another_link_is_not_taken",
                   kE.address,
                   "",
                   {{kE, kW}, kViaE},
                   {{kE, kW}, With(kViaW, nullptr, "192.0.2.10", 600)},
                   {A::kRebind, kW.address}},
        RebindCase{"new_gateway_same_link",
                   kE.address,
                   "",
                   {{kE}, kViaE},
                   {{kE}, With(kViaE, "192.0.2.254", nullptr, 100)},
                   {A::kRefresh, kE.address}},
        RebindCase{"route_came_back",
                   kE.address,
                   "",
                   {{kE}, std::nullopt},
                   {{kE}, kViaE},
                   {A::kRefresh, kE.address}},
        RebindCase{
            "route_went", kE.address, "", {{kE}, kViaE}, {{kE}, std::nullopt}, {A::kRefresh, kE.address}},
        RebindCase{"metric_only",
                   kE.address,
                   "",
                   {{kE}, kViaE},
                   {{kE}, With(kViaE, nullptr, nullptr, 50)},
                   {A::kStay, kE.address}},
        RebindCase{"route_to_a_link_without_address",
                   kE.address,
                   "",
                   {{kE}, kViaE},
                   {{kE}, SDefaultRoute{"tun0", "", "", 0}},
                   {A::kRefresh, kE.address}},
        // The login moved to Wi-Fi after eth0 went unanswered: a change elsewhere keeps it there.
        RebindCase{"chosen_address_off_the_route_stays",
                   kW.address,
                   "",
                   {{kE, kW}, kViaE},
                   {{kE, kE2, kW}, kViaE},
                   {A::kStay, kW.address}},
        RebindCase{"not_bound_yet", "", "", {{}, std::nullopt}, {{kW, kE}, kViaE}, {A::kRebind, kE.address}},
        RebindCase{
            "nothing_left", kE.address, "", {{kE}, kViaE}, {{}, std::nullopt}, {A::kNoAddress, kE.address}}),
    [](const ::testing::TestParamInfo<RebindCase>& info) { return std::string(info.param.name); });

// Pinned: the pinned address is never replaced. While it is missing the action is kPinnedLost, its
// return or a route move only refreshes, and a pinned loopback stays even when every interface
// address and the route are gone.
INSTANTIATE_TEST_SUITE_P(
    Pinned, RebindDecisionTable,
    ::testing::Values(
        RebindCase{
            "present", kE.address, kE.address, {{kE, kW}, kViaE}, {{kE, kW}, kViaE}, {A::kStay, kE.address}},
        RebindCase{"deleted",
                   kE.address,
                   kE.address,
                   {{kE, kW}, kViaE},
                   {{kE2, kW}, kViaE},
                   {A::kPinnedLost, kE.address}},
        RebindCase{"still_missing",
                   kE.address,
                   kE.address,
                   {{kW}, kViaW},
                   {{kW, kW2}, kViaW},
                   {A::kPinnedLost, kE.address}},
        RebindCase{
            "back", kE.address, kE.address, {{kW}, kViaW}, {{kE, kW}, kViaW}, {A::kRefresh, kE.address}},
        RebindCase{"route_moved_never_rebinds",
                   kE.address,
                   kE.address,
                   {{kE, kW}, kViaE},
                   {{kE, kW}, kViaW},
                   {A::kRefresh, kE.address}},
        RebindCase{"loopback_never_goes",
                   "127.0.0.1",
                   "127.0.0.1",
                   {{kE}, kViaE},
                   {{}, std::nullopt},
                   {A::kStay, "127.0.0.1"}}),
    [](const ::testing::TestParamInfo<RebindCase>& info) { return std::string(info.param.name); });

}  // namespace
