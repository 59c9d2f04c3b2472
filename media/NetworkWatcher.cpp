/*
 * Watches the kernel's IPv4 networking over a netlink socket and reports when the usable addresses
 * or the default route have really changed. Open subscribes to address, route and link groups and
 * then reads a first state. Read drains the socket, sorts each message into news bits and moves a
 * due time that lets a burst of news settle. Poll, once that time has come, reads the state again
 * and returns the old and new state only when they differ. Read has to run when the socket is
 * readable, and Poll at or after NextDueMs.
 */
#include "media/NetworkWatcher.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/Log.h"

namespace {

// Room for one netlink datagram; Read skips any datagram that arrives truncated.
constexpr std::size_t kBufferSize = 64 * 1024;

// Calls `each` with every whole netlink message of one datagram until it answers false.
template <typename Each>
void ForEachMessage(const char* data, std::size_t size, Each each) {
    std::size_t at = 0;
    // A length below the header size or past the datagram's end stops the walk, so a malformed
    // message can neither loop forever nor read beyond the data.
    while (at < size && size - at >= sizeof(nlmsghdr)) {
        const auto* h = reinterpret_cast<const nlmsghdr*>(data + at);
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at || !each(h)) return;
        // Messages start on aligned offsets: the next message after a 37-byte one starts at offset
        // 40.
        at += NLMSG_ALIGN(h->nlmsg_len);
    }
}

std::string InterfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    // An interface that no longer exists gives an empty name, which DefaultRoute treats as no
    // route.
    return if_indextoname(static_cast<unsigned>(index), name) != nullptr ? std::string(name) : std::string();
}

std::string Dotted(const rtattr* attribute) {
    // A payload shorter than an IPv4 address gives empty text rather than reading past it.
    if (RTA_PAYLOAD(attribute) < sizeof(in_addr)) return {};
    in_addr address{};
    std::memcpy(&address, RTA_DATA(attribute), sizeof address);
    return DottedText(ntohl(address.s_addr));
}

// One default route of the main table from an RTM_NEWROUTE of a dump; nullopt for any other route.
std::optional<SDefaultRoute> DefaultRoute(const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) {
        return std::nullopt;
    }
    // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, carries the full table
    // number and overrides it.
    std::uint32_t table = route->rtm_table;
    SDefaultRoute found;
    int interfaceIndex = 0;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        switch (a->rta_type) {
            case RTA_TABLE:
                if (RTA_PAYLOAD(a) >= sizeof table) std::memcpy(&table, RTA_DATA(a), sizeof table);
                break;
            case RTA_OIF:
                if (RTA_PAYLOAD(a) >= sizeof interfaceIndex)
                    std::memcpy(&interfaceIndex, RTA_DATA(a), sizeof interfaceIndex);
                break;
            case RTA_GATEWAY:
                found.gateway = Dotted(a);
                break;
            case RTA_PREFSRC:
                found.preferredSource = Dotted(a);
                break;
            case RTA_PRIORITY:
                if (RTA_PAYLOAD(a) >= sizeof found.metric)
                    std::memcpy(&found.metric, RTA_DATA(a), sizeof found.metric);
                break;
            case RTA_MULTIPATH:
                // Several next hops: the first one stands for the route.
                if (interfaceIndex == 0 && RTA_PAYLOAD(a) >= sizeof(rtnexthop)) {
                    // Used only when no RTA_OIF came first; a hop whose length exceeds the
                    // attribute is ignored.
                    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
                    if (hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= RTA_PAYLOAD(a)) {
                        interfaceIndex = hop->rtnh_ifindex;
                        // The hop's own attributes follow its rtnexthop header, so their length is
                        // the hop's length minus that header.
                        int hopLength = hop->rtnh_len - static_cast<int>(RTNH_LENGTH(0));
                        for (const rtattr* h = RTNH_DATA(hop); RTA_OK(h, hopLength);
                             h = RTA_NEXT(h, hopLength)) {
                            if (h->rta_type == RTA_GATEWAY) found.gateway = Dotted(h);
                        }
                    }
                }
                break;
            default:
                break;
        }
    }
    // Routes of other tables, and routes with no outgoing interface, are not the main default
    // route.
    if (table != RT_TABLE_MAIN || interfaceIndex == 0) return std::nullopt;
    found.interface = InterfaceName(interfaceIndex);
    if (found.interface.empty()) return std::nullopt;
    return found;
}

// The default route of lowest metric (the first of equals), asked of the kernel by a route dump.
bool ReadDefaultRoute(std::optional<SDefaultRoute>& best) {
    best.reset();
    // A socket of its own, so the dump's replies never mix with the watcher's subscribed
    // notifications.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        LogError("ReadDefaultRoute()", std::string("netlink socket: ") + std::strerror(errno));
        return false;
    }
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A dump request: the kernel answers with one RTM_NEWROUTE per IPv4 route, possibly over
    // several datagrams, and ends with NLMSG_DONE.
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // A zeroed sockaddr_nl, with port id 0, addresses the kernel.
    bool ok = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                       sizeof kernel) >= 0;
    std::vector<char> buffer(kBufferSize);
    bool done = false;
    while (ok && !done) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        ForEachMessage(buffer.data(), static_cast<std::size_t>(n), [&](const nlmsghdr* h) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                return false;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                return false;
            }
            if (h->nlmsg_type != RTM_NEWROUTE) return true;
            // Strict less-than keeps the first route among routes of equal metric.
            if (std::optional<SDefaultRoute> route = DefaultRoute(h);
                route && (!best || route->metric < best->metric)) {
                best = std::move(route);
            }
            return true;
        });
        // The end of the stream before NLMSG_DONE counts as a failure.
        if (n == 0) ok = false;
    }
    if (!ok) LogError("ReadDefaultRoute()", std::string("route dump failed: ") + std::strerror(errno));
    ::close(fd);
    return ok;
}

// What a message of the subscribed groups is news of; kNoNews for anything else.
unsigned NewsOf(const nlmsghdr* h) {
    // IPv4 address and route messages count as news; link messages count unless they are wireless
    // events; malformed or other messages do not.
    switch (h->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)) &&
                static_cast<const ifaddrmsg*>(NLMSG_DATA(h))->ifa_family == AF_INET) {
                return kAddressNews;
            }
            return kNoNews;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)) &&
                static_cast<const rtmsg*>(NLMSG_DATA(h))->rtm_family == AF_INET) {
                return kRouteNews;
            }
            return kNoNews;
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return kNoNews;
            // Wireless drivers report scan and association events as link messages carrying
            // IFLA_WIRELESS; they change no address or carrier.
            const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            // The attribute bytes are what follows the ifinfomsg header within this message.
            int length = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
            for (const rtattr* a = IFLA_RTA(link); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == IFLA_WIRELESS) return kNoNews;
            }
            return kLinkNews;
        }
        default:
            return kNoNews;
    }
}

}  // namespace

CNetworkWatcher::CNetworkWatcher(const Clock& clock) : clock_(clock) {}

CNetworkWatcher::~CNetworkWatcher() {
    Close();
}

bool CNetworkWatcher::Open() {
    // Reopening closes first, which also drops a pending burst.
    Close();
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) {
        LogError("CNetworkWatcher::Open()", std::string("netlink socket: ") + std::strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // IPv4 address and route changes, and link changes.
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
    std::optional<SNetworkState> first;
    // If the bind or the first state read fails, the socket is closed and state_ keeps its earlier
    // value.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || !(first = ReadState())) {
        LogError("CNetworkWatcher::Open()", std::string("netlink subscription: ") + std::strerror(errno));
        Close();
        return false;
    }
    // Subscribed before the first read, so a change between the two arrives as news.
    state_ = std::move(*first);
    return true;
}

void CNetworkWatcher::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // A pending burst is dropped, so Poll reports nothing until new news arrives.
    burstStart_.reset();
}

unsigned CNetworkWatcher::Read() {
    if (fd_ < 0) return kNoNews;
    unsigned news = kNoNews;
    std::vector<char> buffer(kBufferSize);
    // Reads until the nonblocking socket would block, so one readiness covers every queued
    // datagram.
    for (;;) {
        sockaddr_nl from{};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // ENOBUFS means the kernel dropped notifications because the receive queue overflowed.
            // kLostNews makes the caller treat the state as unknown, and reading goes on.
            if (errno == ENOBUFS) {
                news |= kLostNews;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                LogError("CNetworkWatcher::Read()", std::string("netlink read: ") + std::strerror(errno));
            }
            break;
        }
        if (n == 0) break;
        // Only the kernel speaks on these groups; anything else is not news.
        if (from.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0) continue;
        // The bits accumulate, so one call can report address, route and link news together.
        ForEachMessage(buffer.data(), static_cast<std::size_t>(n), [&](const nlmsghdr* h) {
            news |= NewsOf(h);
            return true;
        });
    }
    if (news != kNoNews) {
        const std::int64_t now = clock_.NowMs();
        if (!burstStart_) burstStart_ = now;
        // Each piece of news moves the due time to kQuietMs after it, but never past kMaxSettleMs
        // after the burst's first news. Steady news therefore still leads to a state read no later
        // than kMaxSettleMs after the burst began.
        due_ = std::min(now + kQuietMs, *burstStart_ + kMaxSettleMs);
    }
    return news;
}

std::optional<std::int64_t> CNetworkWatcher::NextDueMs() const {
    if (!burstStart_) return std::nullopt;
    return due_;
}

std::optional<SNetworkChange> CNetworkWatcher::Poll() {
    // Nothing is due before the burst has settled.
    if (!burstStart_ || clock_.NowMs() < due_) return std::nullopt;
    // Cleared before the read, so news that arrives afterwards starts a new burst.
    burstStart_.reset();
    std::optional<SNetworkState> now = ReadState();
    if (!now) {
        // Asked again later rather than missing the change.
        burstStart_ = clock_.NowMs();
        due_ = *burstStart_ + kMaxSettleMs;
        return std::nullopt;
    }
    // News that left the addresses and default route as they were reports nothing.
    if (*now == state_) return std::nullopt;
    // The change carries the old state and the new one; state_ then holds the new one for the next
    // comparison.
    SNetworkChange change{std::move(state_), *now};
    state_ = std::move(*now);
    return change;
}

std::optional<SNetworkState> CNetworkWatcher::ReadState() {
    SNetworkState state;
    // A state needs both parts; failing to read either gives nullopt.
    if (!UsableInterfaceAddresses(state.addresses) || !ReadDefaultRoute(state.route)) return std::nullopt;
    return state;
}
