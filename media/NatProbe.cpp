/*
 * Runs the classic NAT-type test with STUN binding requests from two adjacent local UDP ports and
 * turns the answers into a NatType verdict. NatTypeTest paces rounds of requests by a steady
 * clock, matches answers to tests by transaction ID and records what it learned in an
 * SNatTestDetail. StunProbe runs that test against the configured server and keeps the verdict
 * under a mutex. InitialSipStun and InitialAudioPort pick a free port pair, probe it and store the
 * mapping. The last two functions build the audio capability of the basic audio stream.
 */
#include "media/NatProbe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "media/MediaLock.h"
#include "media/MediaStream.h"
#include "media/OwnAddress.h"
#include "media/StreamSet.h"
#include "net/UdpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Diagnostics of the probe go to the standard error stream, one line per message.
void Say(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Host-order IPv4 address of a dotted text or a host name; 0 when there is none.
std::uint32_t ResolveIpv4(const std::string& host) {
    if (host.empty()) return 0;
    in_addr parsed{};
    // Dotted text is taken as it stands; only other text goes to the resolver.
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) return ntohl(parsed.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    sockaddr_in address{};
    // Only the first result is used; the hints restrict results to IPv4, so its address is a
    // sockaddr_in.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    return ntohl(address.sin_addr.s_addr);
}

sockaddr_in SocketAddress(std::uint32_t hostOrderAddress, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(hostOrderAddress);
    return to;
}

// Owns one descriptor and closes it on destruction or on Close; -1 means none, so closing twice
// does nothing.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// One test of the probe: its request (with a transaction ID kept for the whole run, so answers to
// retransmissions are recognised and a stranger's datagram is not) and whether it was answered.
struct STest {
    std::uint8_t number;
    stun::SMessage request;
    std::vector<std::uint8_t> wire;
    bool answered = false;
};

// The wire form is encoded once and resent unchanged on every cycle, so each retransmission
// carries the same transaction ID.
STest MakeTest(std::uint8_t number, std::uint32_t changeFlags) {
    STest test{number, stun::BindingRequest(number, changeFlags), {}};
    test.wire = stun::Encode(test.request);
    return test;
}

// A failed send is only reported; an unanswered request is sent again on the next cycle.
void Send(int fd, const STest& test, std::uint32_t address, std::uint16_t port, int pauseMs) {
    const sockaddr_in to = SocketAddress(address, port);
    if (::sendto(fd, test.wire.data(), test.wire.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        Say("Error sending STUN test " + std::to_string(test.number) + ": " + std::strerror(errno));
    }
    // pauseMs spaces the requests of one cycle: with the default 10 ms and five sends, a cycle
    // spends 50 ms sending.
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation.
std::mutex& ProbeStateLock() {
    static std::mutex lock;
    return lock;
}
// Both values are read and written only under ProbeStateLock, in every accessor below.
NatType lastNatType = NatType::kBlocked;
bool sipStunDone = false;

}  // namespace

const char* NatTypeName(NatType type) {
    switch (type) {
        case NatType::kFailure:
            return "failure";
        case NatType::kOpen:
            return "open";
        case NatType::kBlocked:
            return "blocked";
        case NatType::kFullCone:
            return "full cone";
        case NatType::kRestrictedCone:
            return "restricted cone";
        case NatType::kPortRestrictedCone:
            return "port restricted cone";
        case NatType::kSymmetric:
            return "symmetric";
        case NatType::kFirewall:
            return "firewall";
    }
    return "unknown";
}

std::uint16_t RandomPort() {
    // Masking with 0x3FFF gives 0 to 16383, and setting 0x4000 moves that to 16384 to 32767; a
    // draw whose low bits are 5 gives 16389.
    return static_cast<std::uint16_t>((stun::Random32() & 0x3FFF) | 0x4000);
}

int OpenUdpPort(std::uint16_t port, const std::string& address) {
    std::uint32_t bindAddress = INADDR_ANY;
    if (!address.empty()) {
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            Say("Cannot assign requested address");
            return -1;
        }
        bindAddress = ntohl(parsed.s_addr);
    }
    CUdpSocket socket;
    if (const int error = socket.Create(); error != 0) {
        Say("Could not create a UDP socket: " + std::to_string(error));
        return -1;
    }
    if (const int error = socket.Bind(bindAddress, port); error != 0) {
        if (error == EADDRINUSE) {
            Say("Port " + std::to_string(port) + " for receiving UDP is in use");
        } else if (error == EADDRNOTAVAIL) {
            Say("Cannot assign requested address");
        } else {
            Say("Could not bind UDP receive port Error=" + std::to_string(error) + " " +
                std::strerror(error));
        }
        return -1;
    }
    // The caller owns the returned descriptor and must close it.
    return socket.Release();
}

std::uint16_t PickFreePort(const std::string& address, const std::function<std::uint16_t()>& next,
                           int attempts) {
    // Port 0 would bind any port and 0xFFFF has no following port, so both are skipped, each still
    // using up an attempt.
    for (int i = 0; i < attempts; ++i) {
        const std::uint16_t port = next();
        if (port == 0 || port == 0xFFFF) continue;
        const int fd = OpenUdpPort(port, address);
        if (fd < 0) continue;
        // Both sockets are closed again before returning; only the port number is handed back, and
        // the caller binds it afresh.
        const int next = OpenUdpPort(static_cast<std::uint16_t>(port + 1), address);
        ::close(fd);
        if (next >= 0) {
            ::close(next);
            return port;
        }
    }
    return 0;
}

NatType NatTypeTest(const std::string& server, std::uint16_t serverPort, std::uint16_t localPort,
                    stun::SAddress4* mapped, const SNatTestTiming& timing, SNatTestDetail* detail) {
    // Outputs are cleared up front so an early failure leaves no earlier result in them.
    SNatTestDetail seen;
    if (mapped) *mapped = {};
    if (detail) *detail = seen;

    const std::uint32_t serverAddress = ResolveIpv4(server);
    if (serverAddress == 0 || serverPort == 0) {
        Say("Cannot resolve STUN server " + server);
        return NatType::kFailure;
    }
    if (localPort == 0) localPort = RandomPort();
    const std::string localAddress = LocalAddresses().CurrentLocalAddress();
    Socket a(OpenUdpPort(localPort, localAddress));
    // The probe needs the port and its successor, so local port 0xFFFF cannot be used and fails
    // here.
    Socket b(localPort < 0xFFFF ? OpenUdpPort(static_cast<std::uint16_t>(localPort + 1), localAddress) : -1);
    if (a.fd() < 0 || b.fd() < 0) {
        Say("Some problem opening port/interface to send on");
        return NatType::kFailure;
    }

    // Test 1 asks plainly, 2 asks for an answer from the other IP, and 3 asks for one from the
    // other port. Test 10 repeats test 1 toward the changed address, and test 11 goes to our own
    // mapping.
    STest test1 = MakeTest(1, 0);
    STest test2 = MakeTest(2, stun::ChangeFlag::kIp);
    STest test3 = MakeTest(3, stun::ChangeFlag::kPort);
    STest test10 = MakeTest(10, 0);
    STest test11 = MakeTest(11, 0);
    // Answers are matched to a test by comparing their ID with each request in this array.
    STest* const tests[] = {&test1, &test2, &test3, &test10, &test11};
    stun::SAddress4 mapped1;

    // Cycles are paced by the clock, not by idle waits: datagrams that keep arriving (a stranger's
    // flood included) cannot keep the test from ending.
    int cycles = 0;
    Clock::time_point nextCycle = Clock::now();
    const auto cycleWait = std::chrono::milliseconds(timing.cycleWaitMs);
    // Each round of requests gets a full cycle to be answered before the verdict.
    for (;;) {
        const auto now = Clock::now();
        if (now >= nextCycle) {
            // cycles counts rounds since the last reset; with maxCycles 7, the eighth due time
            // ends the loop instead of sending.
            if (cycles >= timing.maxCycles) break;
            ++cycles;
            nextCycle = Clock::now() + cycleWait;
            if (!test1.answered) Send(a.fd(), test1, serverAddress, serverPort, timing.pauseMs);
            // Test 10 needs the changed address that test 1's answer may carry; without one it is
            // never sent, and sameMapping keeps its default of true.
            if (test1.answered && !test10.answered && seen.changedAddress.address != 0) {
                Send(a.fd(), test10, seen.changedAddress.address, serverPort, timing.pauseMs);
            }
            if (!test2.answered) Send(b.fd(), test2, serverAddress, serverPort, timing.pauseMs);
            if (!test3.answered) Send(b.fd(), test3, serverAddress, serverPort, timing.pauseMs);
            if (test1.answered && !test11.answered && mapped1.address != 0) {
                Send(a.fd(), test11, mapped1.address, mapped1.port, timing.pauseMs);
            }
            // Going round again re-reads the clock, so the poll below waits for the new nextCycle.
            continue;
        }

        pollfd fds[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
        // duration_cast truncates, so 1 ms is added to avoid waking just before nextCycle and
        // spinning; 149.6 ms left gives 149 + 1 = 150.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextCycle - now).count() + 1;
        const int ready = ::poll(fds, 2, static_cast<int>(wait));
        if (ready < 0) {
            // A signal only restarts the loop; the clock still ends the test.
            if (errno == EINTR) continue;
            Say("Error " + std::to_string(errno) + " " + std::strerror(errno) + " in select");
            return NatType::kFailure;
        }
        for (const pollfd& p : fds) {
            if ((p.revents & (POLLIN | POLLERR)) == 0) continue;
            std::uint8_t buffer[2048];
            // MSG_DONTWAIT keeps a readiness with no datagram behind it from blocking the loop.
            const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0) continue;  // an ICMP error or nothing after all
            stun::SMessage answer;
            if (!stun::Decode(buffer, static_cast<std::size_t>(got), answer)) {
                ++seen.droppedDatagrams;
                continue;
            }
            STest* matched = nullptr;
            for (STest* t : tests) {
                if (t->request.id == answer.id) matched = t;
            }
            if (matched == nullptr) {
                Say("Dropping a STUN message that answers no request of ours");
                ++seen.droppedDatagrams;
                continue;
            }
            // The hairpin test receives our own request; every other test wants a binding
            // response, and tests 1 and 10 want the mapping in it.
            const bool wantsMapping = matched->number == 1 || matched->number == 10;
            if (matched->number != 11 &&
                (answer.type != stun::kBindingResponse || (wantsMapping && !answer.hasMappedAddress))) {
                Say("Dropping a STUN answer to test " + std::to_string(matched->number) +
                    " that is no binding response with a mapping");
                ++seen.droppedDatagrams;
                continue;
            }
            switch (matched->number) {
                case 1:
                    // Answers to retransmissions arrive more than once; only the first one counts.
                    if (test1.answered) break;
                    test1.answered = true;
                    mapped1 = answer.mappedAddress;
                    if (mapped) *mapped = mapped1;
                    seen.portPreserved = mapped1.port == localPort;
                    if (answer.hasChangedAddress) seen.changedAddress = answer.changedAddress;
                    // The first answer resets the count and starts a round at once, so tests 10
                    // and 11, which need its data, still get maxCycles full rounds.
                    cycles = 0;
                    nextCycle = Clock::now();
                    break;
                case 10:
                    if (test10.answered) break;
                    test10.answered = true;
                    // A mapping that differs toward the other server address means the NAT maps
                    // per destination; that is the symmetric case below.
                    seen.sameMapping = answer.mappedAddress == mapped1;
                    break;
                default:
                    // Tests 2, 3 and 11 only record that they were answered.
                    matched->answered = true;
                    break;
            }
        }
    }
    a.Close();
    b.Close();

    seen.test1 = test1.answered;
    seen.test2 = test2.answered;
    seen.test3 = test3.answered;
    seen.test10 = test10.answered;
    seen.hairpin = test11.answered;
    NatType result;
    if (!test1.answered) {
        result = NatType::kBlocked;
    } else {
        // Only an address of this machine can be bound: a mapping elsewhere means a NAT.
        Socket probe(OpenUdpPort(0, DottedText(mapped1.address)));
        // Binding the mapped address succeeds only if it belongs to this machine; port 0 lets the
        // system choose any port, so only the address is tested.
        seen.behindNat = probe.fd() < 0;
        if (!seen.behindNat) {
            // Without a NAT, an answer from the other IP means open Internet, and none means a
            // firewall drops what comes from elsewhere.
            result = test2.answered ? NatType::kOpen : NatType::kFirewall;
        } else if (!seen.sameMapping) {
            // Behind a NAT, a changed mapping is symmetric. Otherwise the loosest filter that
            // still let an answer through decides: another IP gives full cone, another port only
            // gives restricted cone, and neither gives port restricted cone.
            result = NatType::kSymmetric;
        } else if (test2.answered) {
            result = NatType::kFullCone;
        } else if (test3.answered) {
            result = NatType::kRestrictedCone;
        } else {
            result = NatType::kPortRestrictedCone;
        }
    }
    // detail is written only here and at the start, so a run that fails early leaves it at its
    // defaults.
    if (detail) *detail = seen;
    return result;
}

SNatTestTiming& ProbeTiming() {
    static SNatTestTiming timing;
    return timing;
}

bool StunProbe(std::uint16_t localPort, std::uint16_t* mappedPort, std::uint32_t* mappedAddress) {
    if (mappedPort) *mappedPort = 0;
    if (mappedAddress) *mappedAddress = 0;
    // Port 0 is refused here rather than drawn at random as NatTypeTest would do.
    if (localPort == 0) return false;
    const PreferenceSetting* settings = Preferences();
    if (settings == nullptr) {
        LogError("Initial Stun", "No settings.");
        return false;
    }
    stun::SAddress4 mapped;
    const NatType type =
        NatTypeTest(settings->stunServer, settings->stunPort, localPort, &mapped, ProbeTiming());
    {
        std::lock_guard guard(ProbeStateLock());
        // Every verdict is kept, failures included, so LastNatType also reports a failed probe.
        lastNatType = type;
    }
    // Only failure and blocked count as unreachable; firewall, open and every NAT type yield a
    // mapping.
    if (type == NatType::kFailure || type == NatType::kBlocked) {
        LogError("Initial Stun", "Can't reach stun server");
        return false;
    }
    if (mappedPort) *mappedPort = mapped.port;
    if (mappedAddress) *mappedAddress = mapped.address;
    return true;
}

NatType LastNatType() {
    std::lock_guard guard(ProbeStateLock());
    return lastNatType;
}

bool SipStunDone() {
    std::lock_guard guard(ProbeStateLock());
    return sipStunDone;
}

bool InitialSipStun() {
    PreferenceSetting* settings = Preferences();
    // With no settings, PickFreePort is not run and the port stays 0, which leads to the failure
    // log.
    const std::uint16_t port = settings ? PickFreePort(LocalAddresses().CurrentLocalAddress()) : 0;
    if (port == 0) {
        LogError("InitialSipStun", "Initial stun failed.");
        return false;
    }
    // The port is stored before the probe, so it stays set even when the probe then fails.
    settings->localSipPort = port;
    std::uint16_t mappedPort = 0;
    std::uint32_t mappedAddress = 0;
    if (!StunProbe(port, &mappedPort, &mappedAddress)) {
        LogError("InitialSipStun", "Initial stun failed.");
        return false;
    }
    {
        std::lock_guard guard(ProbeStateLock());
        // Set only after a successful probe, and never cleared in this code.
        sipStunDone = true;
    }
    settings->stunSucceeded = true;
    SetPublicSipAddress(mappedAddress, mappedPort);
    return true;
}

bool InitialAudioPort() {
    PreferenceSetting* settings = Preferences();
    const std::uint16_t port = settings ? PickFreePort(LocalAddresses().CurrentLocalAddress()) : 0;
    std::uint16_t mappedPort = 0;
    std::uint32_t mappedAddress = 0;
    // As for SIP, the audio port is stored whenever one was found, before the probe decides
    // success.
    if (port != 0) settings->audioPort = port;
    if (port == 0 || !StunProbe(port, &mappedPort, &mappedAddress)) {
        LogError("InitialAudioPort", "Initial Audio Port Failed.");
        return false;
    }
    SetPublicAudioPort(mappedPort);
    // The capability is set again only when StreamSet() returns a set.
    if (CStreamSet* set = StreamSet()) SetAudioCapability(*set);
    return true;
}

CMediaDes AudioCapability(std::int32_t preferred, int packetTime) {
    CMediaDes des;
    des.kind = MediaKind::kAudio;
    des.direction = MediaDirection::kSendRecv;
    const MediaEndpoint endpoint = AudioMediaEndpoint();
    des.address = endpoint.address;
    des.port = endpoint.port;
    // The preferred codec goes first, and G.729 always gets 20 ms: preferred PCMA with packetTime
    // 30 gives PCMA/30, PCMU/30, G.729/20.
    des.audioCodecs.push_back({preferred, preferred == AudioCodec::kG729 ? 20 : packetTime, 0});
    for (const std::int32_t codec : {AudioCodec::kPCMU, AudioCodec::kPCMA, AudioCodec::kG729}) {
        if (codec == preferred) continue;
        des.audioCodecs.push_back({codec, codec == AudioCodec::kG729 ? 20 : packetTime, 0});
    }
    return des;
}

void SetAudioCapability(CMediaStream& stream, std::int32_t preferred, int packetTime) {
    // The capability is replaced and telephone-event is checked under one lock, so both steps
    // happen together.
    MediaLockGuard guard(MediaLock());
    stream.SetCapability(AudioCapability(preferred, packetTime));
    std::vector<SCodecEntry>& codecs = stream.capability.audioCodecs;
    // telephone-event is added only when the list does not already end with it.
    if (codecs.empty() || codecs.back().type != AudioCodec::kTelephoneEvent) {
        codecs.push_back({AudioCodec::kTelephoneEvent, 0, 101});
    }
}
