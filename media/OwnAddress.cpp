/*
 * Keeps the process-wide own-address state and answers every address and port question from it.
 * Build fills the local list either from a pin or from UsableInterfaceAddresses, which walks
 * getifaddrs; CurrentLocalAddress and NextLocalAddress read and rotate the selection. STUN results
 * go into the single PublicValues object through the setters, and each public-form query falls
 * back to the local value while the public one is still 0. Ports come from the published settings
 * object, read again on every call, so a newly published one takes effect without rebuilding
 * anything.
 */
#include "media/OwnAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/Log.h"
#include "app/PreferenceSetting.h"

namespace {

// The local ports and the STUN option as the settings object holds them. Before any settings
// object is published these are the defaults a fresh PreferenceSetting carries.
struct LocalSettings {
    std::uint16_t sipPort = 5060;
    std::uint16_t audioPort = 22000;
    std::uint16_t videoPort = 18000;
    bool stunOption = true;
};

// Copies the four values from the published settings when there is one; otherwise the struct keeps
// its defaults, so for example SipPort(true) gives 5060 before any settings exist.
LocalSettings CurrentSettings() {
    LocalSettings settings;
    if (const PreferenceSetting* published = Preferences()) {
        settings.sipPort = published->localSipPort;
        settings.audioPort = published->audioPort;
        settings.videoPort = published->videoPort;
        settings.stunOption = published->stunOption;
    }
    return settings;
}

}  // namespace

bool LocalAddressList::Build(const std::string& pinnedAddress) {
    addresses_.clear();
    // Cleared before anything else, so every false return leaves the list empty and the selection
    // at 0.
    selected_ = 0;

    if (!pinnedAddress.empty()) {
        // A pinned address is taken as it is, loopback included, and nothing else is listed.
        std::uint32_t pinned = ParseDotted(pinnedAddress);
        if (pinned == 0) {
            LogError("BuildLocalAddressList()", "Pinned local address is no IPv4 address: " + pinnedAddress);
            return false;
        }
        // The entry is formatted again from the parsed value, not copied from the setting text.
        addresses_.push_back(DottedText(pinned));
        return true;
    }

    std::vector<SInterfaceAddress> found;
    if (!UsableInterfaceAddresses(found)) return false;
    for (SInterfaceAddress& entry : found) addresses_.push_back(std::move(entry.address));
    // True only when at least one usable address was found; a machine with nothing but loopback
    // gives false and an empty list.
    return !addresses_.empty();
}

bool UsableInterfaceAddresses(std::vector<SInterfaceAddress>& found) {
    found.clear();
    ifaddrs* interfaces = nullptr;
    // On failure `found` is already empty, since it was cleared above.
    if (getifaddrs(&interfaces) != 0) {
        LogError("BuildLocalAddressList()", std::string("getifaddrs failed: ") + std::strerror(errno));
        return false;
    }
    // In the order the system lists them; an interface with several IPv4 addresses gives each.
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        // Both IFF_UP and IFF_RUNNING are required, so an interface that is up without a carrier
        // is skipped, as is every loopback interface whatever its address.
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
        sockaddr_in inet{};
        // Copied rather than cast through the pointer; the AF_INET check above makes the
        // sockaddr_in layout apply.
        std::memcpy(&inet, entry->ifa_addr, sizeof inet);
        // Kept in host byte order, the order ParseDotted, DottedText and PublicValues use
        // throughout.
        const std::uint32_t address = ntohl(inet.sin_addr.s_addr);
        if (address == 0) continue;
        std::string text = DottedText(address);
        // Duplicates are dropped by their dotted text: when two interfaces carry the same address,
        // the one the system lists first keeps it.
        const bool listed = std::any_of(found.begin(), found.end(),
                                        [&](const SInterfaceAddress& a) { return a.address == text; });
        if (!listed) found.push_back({std::move(text), entry->ifa_name != nullptr ? entry->ifa_name : ""});
    }
    freeifaddrs(interfaces);
    return true;
}

void LocalAddressList::Assign(std::vector<std::string> addresses) {
    addresses_ = std::move(addresses);
    selected_ = 0;
}

std::string LocalAddressList::CurrentLocalAddress() const {
    if (addresses_.empty()) return {};
    // The range check falls back to the first entry should the selection ever point past the end.
    return addresses_[selected_ < addresses_.size() ? selected_ : 0];
}

// Example: with three addresses and selection 2, the increment gives 3, which passes the end, so
// the selection becomes 0 and *wrapped is true; with an empty list the call reports a wrap and
// returns an empty string.
std::string LocalAddressList::NextLocalAddress(bool* wrapped) {
    ++selected_;
    const bool passedEnd = selected_ >= addresses_.size();
    if (passedEnd) selected_ = 0;
    if (wrapped != nullptr) *wrapped = passedEnd;
    return CurrentLocalAddress();
}

LocalAddressList& LocalAddresses() {
    static LocalAddressList list;
    return list;
}

PublicEndpoint& PublicValues() {
    static PublicEndpoint values;
    return values;
}

void SetPublicSipAddress(std::uint32_t address, std::uint16_t sipPort) {
    PublicValues().address = address;
    PublicValues().sipPort = sipPort;
}

void SetPublicAudioPort(std::uint16_t audioPort) {
    PublicValues().audioPort = audioPort;
}

void ResetPublicValues() {
    // All four fields go back to 0, which every query reads as unknown, so answers fall back to
    // local values.
    PublicValues() = PublicEndpoint{};
}

std::uint32_t OwnAddress(bool privateForm) {
    const std::string local = LocalAddresses().CurrentLocalAddress();
    if (local.empty()) return 0;
    const std::uint32_t localAddress = ParseDotted(local);
    // The private form ignores STUN entirely.
    if (privateForm) return localAddress;
    const std::uint32_t publicAddress = PublicValues().address;
    return publicAddress != 0 ? publicAddress : localAddress;
}

std::string OwnAddressText(bool privateForm) {
    return DottedText(OwnAddress(privateForm));
}

namespace {
std::uint16_t PublicOrLocal(bool privateForm, std::uint16_t publicPort, std::uint16_t localPort) {
    return !privateForm && publicPort != 0 ? publicPort : localPort;
}
}  // namespace

std::uint16_t SipPort(bool privateForm) {
    return PublicOrLocal(privateForm, PublicValues().sipPort, CurrentSettings().sipPort);
}

std::uint16_t AudioPort(bool privateForm) {
    return PublicOrLocal(privateForm, PublicValues().audioPort, CurrentSettings().audioPort);
}

std::uint16_t VideoPort(bool privateForm) {
    return PublicOrLocal(privateForm, PublicValues().videoPort, CurrentSettings().videoPort);
}

MediaEndpoint AudioMediaEndpoint() {
    const LocalSettings settings = CurrentSettings();
    const PublicEndpoint& mapped = PublicValues();
    // The result is in network byte order, so every address here passes through htonl; the values
    // it comes from are held in host order.
    if (settings.stunOption && mapped.address != 0) {
        // A probe of the SIP port alone leaves the audio port unmapped: the local port is then
        // the best guess, and a port 0 would announce a refused line.
        return {htonl(mapped.address), mapped.audioPort != 0 ? mapped.audioPort : settings.audioPort};
    }
    // Without STUN, the local address even when a public one is known.
    return {htonl(OwnAddress(true)), settings.audioPort};
}

MediaEndpoint PrivateVideoEndpoint() {
    // Always the private form: the local address and the configured video port, whatever STUN
    // learnt.
    return {htonl(OwnAddress(true)), CurrentSettings().videoPort};
}
