// Whether the SIP transport must move after the machine's network changed, and to which address.
// A pure function of what the network watcher saw (NetworkWatcher.h): the usable addresses, with
// the same rules as LocalAddressList::Build, and the default route, before and after the change.
//
// The rules:
// - A pinned address (settings key "LocalAddress" or --local-address) never moves. While it is
//   not among the usable addresses the phone is unreachable there, and the decision says so
//   (loopback, which only a pin can choose, never goes away and does not care for routes). When it is usable
//   again, or the default route moved while it stayed, the path to the server may be a new one: the owner
//   probes and registers again without rebinding.
// - An unpinned transport moves when its address is gone (deleted, or its interface is down or
//   has lost its carrier), or when the default route moved to another interface: sent from an
//   address of the old interface, datagrams would now leave through the new one with a source
//   that network does not route back. It moves to the address the default route names as its
//   preferred source, else to the first usable address of the route's interface, else to the
//   first usable address (the choice at start-up).
// - The route moved but the bound address is still the right one (the gateway changed, or the
//   route came back after an outage): no rebind, but the NAT mapping and the registrar's view of
//   the contact may be stale, so the owner probes and registers again at once.
//
// After a rebind the old contact may still be reachable (the old address still exists): the owner
// then removes it with a de-REGISTER from there (RFC 3261 10.2.2) before registering the new one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/OwnAddress.h"

// The IPv4 default route of the main table (the one of lowest metric when there are several).
struct SDefaultRoute {
    std::string interface;        // outgoing interface's name
    std::string gateway;          // dotted; empty for a route straight onto a link
    std::string preferredSource;  // dotted; empty when the route names none
    std::uint32_t metric = 0;
    bool operator==(const SDefaultRoute&) const = default;
};

// What the network looks like at one moment.
struct SNetworkState {
    std::vector<SInterfaceAddress> addresses;  // usable, as UsableInterfaceAddresses lists them
    std::optional<SDefaultRoute> route;
    bool operator==(const SNetworkState&) const = default;
};

enum class RebindAction {
    kStay,        // nothing to do
    kRefresh,     // same address, new path: probe and register again at once
    kRebind,      // move the transport to `address`, probe, register there
    kPinnedLost,  // the pinned address is not usable: report it, keep trying there
    kNoAddress,   // no usable address at all: unreachable until the next change
};

struct SRebindDecision {
    RebindAction action = RebindAction::kStay;
    std::string address;  // kRebind: the new address; otherwise the bound one
    bool operator==(const SRebindDecision&) const = default;
};

// `bound`: the address the transport is bound to now; `pinned`: the pin, or empty.
SRebindDecision DecideRebind(const std::string& bound, const std::string& pinned, const SNetworkState& before,
                             const SNetworkState& now);

// Whether the default route leaves through another interface or gateway (or appeared, or went).
bool RouteMoved(const std::optional<SDefaultRoute>& before, const std::optional<SDefaultRoute>& now);

// The address a transport without a pin takes in `state` (see above); empty when there is none.
std::string PreferredAddress(const SNetworkState& state);
