// Watches the machine's IPv4 addresses, links and routes through a routing netlink socket
// (NETLINK_ROUTE, groups of IPv4 addresses, IPv4 routes and links), so that the phone follows a
// changed network at once instead of finding out at its next refresh.
//
// The owner's loop watches Descriptor() for input (a QSocketNotifier in the window, the agent's
// poll()) and calls Read() when it is readable; Read() drains the socket and says what kinds of
// news came. A network switch arrives as a burst of messages (a Wi-Fi roam or a DHCP renewal
// deletes and adds addresses and routes one by one), so nothing is judged per message: the
// watcher waits until the burst has been quiet for kQuietMs (at most kMaxSettleMs after its first
// message, so a flapping link still gets looked at), then reads the whole state again (the
// usable addresses by LocalAddressList's rules and the default route) and reports it when it
// differs from the last one. The owner arms its wake-up for NextDueMs() and calls Poll() then,
// as for the registration keeper; what to do about a change is DecideRebind's
// (RebindDecision.h).
//
// No threads: every member runs on the owner's thread. The socket belongs to the network
// namespace of the thread that called Open(), and the state is read in the calling thread's
// namespace, so the owner keeps both on one thread (tests run it in a namespace of their own).
// When the kernel's queue overflowed (ENOBUFS) messages were lost: the state is read again all
// the same.
#pragma once

#include <cstdint>
#include <optional>

#include "app/Clock.h"
#include "media/RebindDecision.h"

// Kinds of news Read() found, as bits.
enum NetworkNews : unsigned {
    kNoNews = 0,
    kAddressNews = 1u << 0,
    kRouteNews = 1u << 1,
    kLinkNews = 1u << 2,
    kLostNews = 1u << 3,  // the kernel dropped messages: anything may have changed
};

struct SNetworkChange {
    SNetworkState before;
    SNetworkState now;
};

class CNetworkWatcher {
public:
    static constexpr std::int64_t kQuietMs = 400;
    static constexpr std::int64_t kMaxSettleMs = 2000;

    explicit CNetworkWatcher(const Clock& clock = SteadyClock());
    ~CNetworkWatcher();
    CNetworkWatcher(const CNetworkWatcher&) = delete;
    CNetworkWatcher& operator=(const CNetworkWatcher&) = delete;

    // Opens and subscribes the socket and reads the first state. False (logged) when the system
    // refused: the phone then keeps its address until the next start.
    bool Open();
    void Close();
    // The socket to watch for input; -1 while closed.
    int Descriptor() const { return fd_; }

    // Drains the socket without waiting. Relevant news arms the settle timer.
    unsigned Read();
    // When the settle timer is armed: its clock time.
    std::optional<std::int64_t> NextDueMs() const;
    // When the settle time has come: reads the state, and returns it with the previous one when
    // they differ.
    std::optional<SNetworkChange> Poll();

    // The state as last read.
    const SNetworkState& State() const { return state_; }

    // The state now, read in the calling thread's namespace; nullopt (logged) when the system
    // refused to tell.
    static std::optional<SNetworkState> ReadState();

private:
    const Clock& clock_;
    int fd_ = -1;
    SNetworkState state_;
    std::optional<std::int64_t> burstStart_;
    std::int64_t due_ = 0;
};
