// STUN datagrams from the wire: decode; whatever decodes must encode into a datagram that decodes
// again to the same addresses, flags and transaction ID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/Stun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    stun::SMessage first;
    if (!stun::Decode(data, size, first)) return 0;
    const std::vector<std::uint8_t> wire = stun::Encode(first);
    stun::SMessage second;
    if (!stun::Decode(wire.data(), wire.size(), second)) std::abort();
    if (second.id != first.id || second.type != first.type) std::abort();
    if (second.hasMappedAddress != first.hasMappedAddress || !(second.mappedAddress == first.mappedAddress))
        std::abort();
    if (!(second.changedAddress == first.changedAddress) || second.changeRequest != first.changeRequest)
        std::abort();
    if (second.username != first.username || second.serverName != first.serverName) std::abort();
    if (second.unknownAttributes != first.unknownAttributes) std::abort();
    return 0;
}
