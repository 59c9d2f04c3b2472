// Raw STUN datagrams built byte by byte, so tests can say exactly what a peer puts on the wire,
// lies included.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace stun_wire {

inline std::vector<std::uint8_t> Attr(std::uint16_t type, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                  static_cast<std::uint8_t>(body.size() >> 8),
                                  static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<std::uint8_t> AddressAttr(std::uint16_t type, std::uint32_t address, std::uint16_t port) {
    return Attr(type, {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                       static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                       static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

// A header whose length is right for the attributes that follow.
inline std::vector<std::uint8_t> Datagram(std::initializer_list<std::vector<std::uint8_t>> attributes,
                                          std::uint16_t type = 0x0101,
                                          std::array<std::uint8_t, 16> id = {1}) {
    std::size_t length = 0;
    for (const auto& a : attributes) length += a.size();
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    out.insert(out.end(), id.begin(), id.end());
    for (const auto& a : attributes) out.insert(out.end(), a.begin(), a.end());
    return out;
}

}  // namespace stun_wire
