// The one source of this client's own IPv4 address and ports for SIP headers and SDP: the usable
// local addresses with a selection, and the public address and ports learned by STUN. Every
// question has a public form (the STUN-mapped value when known) and a private form (the local
// value). Local ports and the STUN option come from the program-wide settings object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/Dotted.h"

// One usable IPv4 address of the machine and the interface that carries it.
struct SInterfaceAddress {
    std::string address;    // dotted
    std::string interface;  // the interface's name
    bool operator==(const SInterfaceAddress&) const = default;
};

// The addresses LocalAddressList::Build lists without a pin, with their interfaces: IPv4 addresses
// of interfaces that are up and running, in the system's order, each once; 0.0.0.0 and loopback
// left out. False (logged) when the system refused the question; the list is then empty.
bool UsableInterfaceAddresses(std::vector<SInterfaceAddress>& found);

class LocalAddressList {
public:
    // Lists the IPv4 addresses of the interfaces that are up and running, in the system's order,
    // each once; 0.0.0.0 and loopback are left out. With a pinned address (settings key
    // "LocalAddress" or --local-address) that address, loopback included, is the only entry; a
    // pinned text that is not a dotted IPv4 address leaves the list empty rather than fall back
    // to the machine's own addresses. True when at least one address was added.
    bool Build(const std::string& pinnedAddress = "");
    // Replaces the list (tests, and callers that found addresses elsewhere).
    void Assign(std::vector<std::string> addresses);

    std::string CurrentLocalAddress() const;
    // Advances the selection and returns the address then selected; wraps to the first entry when
    // it passes the end. `*wrapped` tells whether it did.
    std::string NextLocalAddress(bool* wrapped = nullptr);
    const std::vector<std::string>& Addresses() const { return addresses_; }
    std::size_t Selected() const { return selected_; }

private:
    std::vector<std::string> addresses_;
    std::size_t selected_ = 0;
};

// The process-wide list, built at start-up.
LocalAddressList& LocalAddresses();

// Public values learned by STUN; 0 means unknown. Host byte order.
struct PublicEndpoint {
    std::uint32_t address = 0;
    std::uint16_t sipPort = 0;
    std::uint16_t audioPort = 0;
    std::uint16_t videoPort = 0;  // nothing sets it: the video port is always the local one
};
PublicEndpoint& PublicValues();
void SetPublicSipAddress(std::uint32_t address, std::uint16_t sipPort);
void SetPublicAudioPort(std::uint16_t audioPort);
void ResetPublicValues();

// Host byte order; 0 when there is no local address.
std::uint32_t OwnAddress(bool privateForm);
std::string OwnAddressText(bool privateForm);
std::uint16_t SipPort(bool privateForm);
std::uint16_t AudioPort(bool privateForm);
std::uint16_t VideoPort(bool privateForm);

struct MediaEndpoint {
    std::uint32_t address = 0;  // network byte order
    std::uint16_t port = 0;
};
// The address and port to announce for audio: the mapped ones when STUN is on and a public
// address is known (the local port while the audio port is unmapped), else the local ones.
MediaEndpoint AudioMediaEndpoint();
MediaEndpoint PrivateVideoEndpoint();
