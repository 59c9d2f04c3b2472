// STUN messages as RFC 3489 defines them: the binding request this client sends and the strict
// decoder for whatever comes back. The decoder never trusts a length it reads: an attribute that
// does not fit, a family other than IPv4, an oversize string or error text, or an unknown
// attribute the sender marked as mandatory fails the whole message, with a line on the standard
// error stream saying why. Addresses are kept in host byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stun {

inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingResponse = 0x0101;
inline constexpr std::uint16_t kBindingErrorResponse = 0x0111;

inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kMaxStringSize = 256;  // a string is shorter than this
inline constexpr std::size_t kMaxErrorSize = 261;   // the whole ERROR-CODE value
inline constexpr std::size_t kMaxUnknownAttributes = 8;

namespace Attribute {
inline constexpr std::uint16_t kMappedAddress = 0x0001, kResponseAddress = 0x0002, kChangeRequest = 0x0003,
                               kSourceAddress = 0x0004, kChangedAddress = 0x0005, kUsername = 0x0006,
                               kPassword = 0x0007, kMessageIntegrity = 0x0008, kErrorCode = 0x0009,
                               kUnknownAttributes = 0x000A, kReflectedFrom = 0x000B, kXorOnly = 0x0021,
                               kXorMappedAddress = 0x8020, kServerName = 0x8022, kSecondaryAddress = 0x8050;
// The code servers of the later protocol revision (stund among them) give XOR-MAPPED-ADDRESS. Its
// value is read like the other one and never used, but the type must be known: below 0x8000 an
// unknown type would fail the whole answer.
inline constexpr std::uint16_t kXorMappedAddressNew = 0x0020;
}  // namespace Attribute

namespace ChangeFlag {
inline constexpr std::uint32_t kIp = 4, kPort = 2;
}

struct SAddress4 {
    std::uint16_t port = 0;
    std::uint32_t address = 0;  // host byte order
    bool operator==(const SAddress4&) const = default;
};

struct SErrorCode {
    std::uint8_t errorClass = 0;
    std::uint8_t number = 0;
    std::string reason;
};

struct SMessage {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    std::array<std::uint8_t, 16> id{};

    bool hasMappedAddress = false;
    SAddress4 mappedAddress;
    bool hasResponseAddress = false;
    SAddress4 responseAddress;
    bool hasChangeRequest = false;
    std::uint32_t changeRequest = 0;
    bool hasSourceAddress = false;
    SAddress4 sourceAddress;
    bool hasChangedAddress = false;
    SAddress4 changedAddress;
    bool hasUsername = false;
    std::string username;
    bool hasPassword = false;
    std::string password;
    bool hasMessageIntegrity = false;
    std::array<std::uint8_t, 20> messageIntegrity{};
    bool hasErrorCode = false;
    SErrorCode errorCode;
    bool hasUnknownAttributes = false;
    std::vector<std::uint16_t> unknownAttributes;
    bool hasReflectedFrom = false;
    SAddress4 reflectedFrom;
    bool xorOnly = false;
    bool hasXorMappedAddress = false;
    SAddress4 xorMappedAddress;
    bool hasServerName = false;
    std::string serverName;
    bool hasSecondaryAddress = false;
    SAddress4 secondaryAddress;
};

// Writes the header and the present attributes in type order. A MESSAGE-INTEGRITY carries a fixed
// placeholder: this client never shares a key with a server. Strings must already obey the size
// rules the decoder enforces (shorter than 256 bytes, a multiple of 4).
std::vector<std::uint8_t> Encode(const SMessage& message);

// Decodes one datagram. On failure each reason is written to the standard error stream and, when
// `reasons` is given, appended to it one per line.
bool Decode(const std::uint8_t* data, std::size_t size, SMessage& message, std::string* reasons = nullptr);

// A binding request for one test of the NAT probe: a random transaction ID whose first byte is
// the test number, and a CHANGE-REQUEST with `changeFlags`.
SMessage BindingRequest(std::uint8_t testNumber, std::uint32_t changeFlags);

// 32 random bits from one process-wide generator, seeded once from the system's entropy source.
std::uint32_t Random32();

}  // namespace stun
