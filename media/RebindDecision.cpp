/*
 * Applies the rebind rules to two snapshots of the network state. DecideRebind settles the pinned
 * case first, then the unpinned cases in a fixed order: no addresses, bound address gone, route
 * unchanged, route moved. RouteMoved and PreferredAddress are the building blocks it shares with
 * other callers; Find and Loopback look addresses up by their dotted text.
 */
#include "media/RebindDecision.h"

#include <algorithm>

namespace {

const SInterfaceAddress* Find(const SNetworkState& state, const std::string& address) {
    const auto at = std::find_if(state.addresses.begin(), state.addresses.end(),
                                 [&](const SInterfaceAddress& a) { return a.address == address; });
    return at == state.addresses.end() ? nullptr : &*at;
}

bool Loopback(const std::string& address) {
    return (ParseDotted(address) >> 24) == 127;
}

}  // namespace

bool RouteMoved(const std::optional<SDefaultRoute>& before, const std::optional<SDefaultRoute>& now) {
    if (before.has_value() != now.has_value()) return true;
    // Both absent: nothing moved.
    if (!now) return false;
    // A new metric or preferred source alone leaves the path as it was.
    return before->interface != now->interface || before->gateway != now->gateway;
}

std::string PreferredAddress(const SNetworkState& state) {
    if (state.route) {
        const SDefaultRoute& route = *state.route;
        // The preferred source counts only when it is usable and on the route's own interface;
        // example: a route through wlan0 whose source is listed on eth0 yields wlan0's first
        // address instead.
        if (const SInterfaceAddress* source = Find(state, route.preferredSource);
            source != nullptr && source->interface == route.interface) {
            return source->address;
        }
        for (const SInterfaceAddress& a : state.addresses) {
            if (a.interface == route.interface) return a.address;
        }
    }
    return state.addresses.empty() ? std::string() : state.addresses.front().address;
}

SRebindDecision DecideRebind(const std::string& bound, const std::string& pinned, const SNetworkState& before,
                             const SNetworkState& now) {
    const bool moved = RouteMoved(before.route, now.route);
    if (!pinned.empty()) {
        if (Loopback(pinned)) return {RebindAction::kStay, pinned};  // no route or link of its own
        if (Find(now, pinned) == nullptr) return {RebindAction::kPinnedLost, pinned};
        // A pin absent before and present now has come back, which is handled like a moved route.
        const bool returned = Find(before, pinned) == nullptr;
        return {returned || moved ? RebindAction::kRefresh : RebindAction::kStay, pinned};
    }

    if (now.addresses.empty()) return {RebindAction::kNoAddress, bound};
    // An empty bound address matches no entry and is treated as gone.
    const SInterfaceAddress* current = bound.empty() ? nullptr : Find(now, bound);
    if (current == nullptr) return {RebindAction::kRebind, PreferredAddress(now)};
    if (!moved) return {RebindAction::kStay, bound};
    if (now.route && current->interface != now.route->interface) {
        const std::string better = PreferredAddress(now);
        // PreferredAddress gives an address of the route's interface when one exists; when its
        // fallback lies on another interface, moving gains nothing and the bound address is
        // refreshed instead.
        if (Find(now, better)->interface == now.route->interface) return {RebindAction::kRebind, better};
    }
    return {RebindAction::kRefresh, bound};
}
