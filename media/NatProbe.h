// How this client is seen from the Internet: the classic RFC 3489 NAT-type test against a STUN
// server with two addresses, and the probes that run it from a freshly drawn local port before
// registering and before each call. A successful probe stores the mapped address and ports in the
// own-address provider, whence they reach the SIP headers and the SDP.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/Stun.h"
#include "net/MediaDes.h"

class CMediaStream;

enum class NatType : int {
    kFailure = 1,  // sockets or waiting failed
    kOpen = 2,     // open Internet
    kBlocked = 3,  // no answer
    kFullCone = 4,
    kRestrictedCone = 5,
    kPortRestrictedCone = 6,
    kSymmetric = 7,
    kFirewall = 8,  // not behind a NAT, but the firewall drops what comes from elsewhere
};

// "open", "full cone", "symmetric" ...: the text reported to scripts and the diagnostics.
const char* NatTypeName(NatType type);

// The rhythm of the test. The defaults are the real ones (seven idle cycles of 150 ms, about a
// second for a server that never answers); tests shorten them.
struct SNatTestTiming {
    int cycleWaitMs = 150;
    int pauseMs = 10;   // after each request sent
    int maxCycles = 7;  // idle cycles before the verdict
};

// What the test learned, beyond the verdict.
struct SNatTestDetail {
    bool test1 = false;  // answered
    bool test2 = false;
    bool test3 = false;
    bool test10 = false;
    bool hairpin = false;
    bool portPreserved = false;  // mapped port equals the local port
    bool sameMapping = true;     // test 10 saw the mapping of test 1 (unanswered counts as same)
    bool behindNat = false;
    stun::SAddress4 changedAddress;
    int droppedDatagrams = 0;  // undecodable, strangers' or unexpected answers
};

// Runs the test from `localPort` (0: a random one) and `localPort` + 1 on the current local
// address against `server` (dotted IPv4 text or a host name) and `serverPort`. `mapped` (may be
// null) receives the mapping of the first answer, host byte order.
NatType NatTypeTest(const std::string& server, std::uint16_t serverPort, std::uint16_t localPort,
                    stun::SAddress4* mapped, const SNatTestTiming& timing = {},
                    SNatTestDetail* detail = nullptr);

// A random port from 16384 to 32767.
std::uint16_t RandomPort();

// Opens a UDP socket bound to `port` on `address` (any address when empty); -1 on failure, with
// the reason on the standard error stream.
int OpenUdpPort(std::uint16_t port, const std::string& address);

// Draws ports from `next` until one can be bound on `address` together with the port after it,
// and releases them again: the probe uses both, and so does the media (RTP and RTCP). Gives 0
// after `attempts` failures: an address that cannot be bound at all must not hang the caller.
std::uint16_t PickFreePort(const std::string& address,
                           const std::function<std::uint16_t()>& next = RandomPort, int attempts = 1000);

// The timing the probes below use; tests shorten it.
SNatTestTiming& ProbeTiming();

// Runs the test from `localPort` against the configured STUN server (settings "stunServer" and
// "stunPort"). True when the server answered; then `mappedPort` and `mappedAddress` (host order)
// hold the mapping, else they are cleared. The verdict of the last probe is kept (LastNatType).
bool StunProbe(std::uint16_t localPort, std::uint16_t* mappedPort, std::uint32_t* mappedAddress);
NatType LastNatType();

// Draws a new local SIP port, probes it and keeps the public address and SIP port on success.
bool InitialSipStun();
bool SipStunDone();
// Draws a new local audio port, probes it, keeps the public audio port and gives the basic audio
// stream its capability on success.
bool InitialAudioPort();

// The audio capability announced for the basic audio stream: `preferred` first (G.729 always with
// 20 ms), then PCMU, PCMA and G.729 where not preferred, PCMU and PCMA with `packetTime`; sendrecv,
// on the audio media endpoint of the own-address provider.
CMediaDes AudioCapability(std::int32_t preferred = AudioCodec::kG729, int packetTime = 20);
// Gives `stream` that capability and makes sure it ends with telephone-event (payload 101).
void SetAudioCapability(CMediaStream& stream, std::int32_t preferred = AudioCodec::kG729,
                        int packetTime = 20);
