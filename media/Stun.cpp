/*
 * Turns STUN datagrams into SMessage values and back. Decode checks the 20-byte header, then walks
 * the attributes, handing each to ParseAttribute. That function dispatches on the type to a small
 * parser, which validates the length and fills both the field and its has-flag; any failure is
 * reported through Complain and ends the decode. Encode appends the present attributes with the
 * Put helpers and then patches the total length into the header. BindingRequest fills its
 * transaction ID from Random32, whose generator is shared process-wide behind a mutex.
 */
#include "media/Stun.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace stun {
namespace {

// Big-endian reads; the caller must already have checked that the bytes lie inside the datagram.
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Get32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Appends in network byte order, high byte first, so 0x0801 becomes the bytes 0x08 then 0x01.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value >> 16));
    Put16(out, static_cast<std::uint16_t>(value));
}

// Four hex digits with a prefix, e.g. 0x21 gives "0x0021"; eight bytes hold the six characters and
// the terminator.
std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Why a datagram was refused: for the operator on the standard error stream, and for the caller.
void Complain(std::string* reasons, const std::string& text) {
    // Printed whether or not the caller collects reasons, so a refused datagram always leaves a
    // line on the error stream.
    std::fprintf(stderr, "%s\n", text.c_str());
    if (reasons) {
        reasons->append(text);
        reasons->push_back('\n');
    }
}

// The value is exactly 8 bytes: one ignored byte, the family, a 2-byte port and a 4-byte IPv4
// address, both turned into host order. Family 2 gets its own message; any family other than 1 is
// refused.
bool ParseAddress(const std::uint8_t* body, std::size_t length, SAddress4& out, std::string* reasons) {
    if (length != 8) {
        Complain(reasons, "hdrLen wrong for Address");
        return false;
    }
    const std::uint8_t family = body[1];
    if (family == 2) {
        Complain(reasons, "ipv6 not supported");
        return false;
    }
    if (family != 1) {
        Complain(reasons, "bad address family: " + std::to_string(family));
        return false;
    }
    out.port = Get16(body + 2);
    out.address = Get32(body + 4);
    return true;
}

bool ParseString(const std::uint8_t* body, std::size_t length, std::string& out, std::string* reasons) {
    // Lengths 0 to 252 in steps of 4 pass; 256 fails even though it is a multiple of 4. The bytes
    // are kept as received, padding included.
    if (length >= kMaxStringSize) {
        Complain(reasons, "String is too large");
        return false;
    }
    if (length % 4 != 0) {
        Complain(reasons, "Bad length string " + std::to_string(length));
        return false;
    }
    out.assign(reinterpret_cast<const char*>(body), length);
    return true;
}

bool ParseChangeRequest(const std::uint8_t* body, std::size_t length, std::uint32_t& out,
                        std::string* reasons) {
    if (length != 4) {
        Complain(reasons, "Incorrect size for ChangeRequest");
        return false;
    }
    out = Get32(body);
    return true;
}

// The value is two ignored bytes, the class in the low three bits of the third byte, the number in
// the fourth and then the reason text; 4 to 261 bytes pass, so a reason holds at most 257 bytes.
bool ParseError(const std::uint8_t* body, std::size_t length, SErrorCode& out, std::string* reasons) {
    if (length > kMaxErrorSize) {
        Complain(reasons, "head on Error too large");
        return false;
    }
    if (length < 4) {
        Complain(reasons, "Error code shorter than its header");
        return false;
    }
    out.errorClass = body[2] & 0x07;
    out.number = body[3];
    out.reason.assign(reinterpret_cast<const char*>(body + 4), length - 4);
    return true;
}

// Each entry is a 2-byte type and at most eight are allowed: a 6-byte value gives three types,
// while 5 or 18 bytes fail.
bool ParseUnknown(const std::uint8_t* body, std::size_t length, std::vector<std::uint16_t>& out,
                  std::string* reasons) {
    if (length % 2 != 0 || length / 2 > kMaxUnknownAttributes) {
        Complain(reasons, "Bad length for UnknownAttributes " + std::to_string(length));
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < length; i += 2) out.push_back(Get16(body + i));
    return true;
}

bool ParseIntegrity(const std::uint8_t* body, std::size_t length, std::array<std::uint8_t, 20>& out,
                    std::string* reasons) {
    if (length != out.size()) {
        Complain(reasons, "MessageIntegrity must be 20 bytes");
        return false;
    }
    std::memcpy(out.data(), body, out.size());
    return true;
}

// One attribute into the message; false when it does not parse. `name` is set for known types
// and stays null for an unknown one.
bool ParseAttribute(std::uint16_t type, const std::uint8_t* body, std::size_t length, SMessage& m,
                    const char*& name, std::string* reasons) {
    switch (type) {
        case Attribute::kMappedAddress:
            name = "MappedAddress";
            return (m.hasMappedAddress = ParseAddress(body, length, m.mappedAddress, reasons));
        case Attribute::kResponseAddress:
            name = "ResponseAddress";
            return (m.hasResponseAddress = ParseAddress(body, length, m.responseAddress, reasons));
        case Attribute::kChangeRequest:
            name = "ChangeRequest";
            return (m.hasChangeRequest = ParseChangeRequest(body, length, m.changeRequest, reasons));
        case Attribute::kSourceAddress:
            name = "SourceAddress";
            return (m.hasSourceAddress = ParseAddress(body, length, m.sourceAddress, reasons));
        case Attribute::kChangedAddress:
            name = "ChangedAddress";
            return (m.hasChangedAddress = ParseAddress(body, length, m.changedAddress, reasons));
        case Attribute::kUsername:
            name = "Username";
            return (m.hasUsername = ParseString(body, length, m.username, reasons));
        case Attribute::kPassword:
            name = "Password";
            return (m.hasPassword = ParseString(body, length, m.password, reasons));
        case Attribute::kMessageIntegrity:
            name = "MessageIntegrity";
            return (m.hasMessageIntegrity = ParseIntegrity(body, length, m.messageIntegrity, reasons));
        case Attribute::kErrorCode:
            name = "ErrorCode";
            return (m.hasErrorCode = ParseError(body, length, m.errorCode, reasons));
        case Attribute::kUnknownAttributes:
            name = "UnknownAttribute";
            return (m.hasUnknownAttributes = ParseUnknown(body, length, m.unknownAttributes, reasons));
        case Attribute::kReflectedFrom:
            name = "ReflectedFrom";
            return (m.hasReflectedFrom = ParseAddress(body, length, m.reflectedFrom, reasons));
        // Only the presence of XOR-ONLY is recorded; its value is neither read nor checked.
        case Attribute::kXorOnly:
            name = "XorOnly";
            m.xorOnly = true;
            return true;
        // Both type codes fill the same field, so when a message carries both, the one that comes
        // later wins.
        case Attribute::kXorMappedAddress:
        case Attribute::kXorMappedAddressNew:
            name = "XorMappedAddress";
            return (m.hasXorMappedAddress = ParseAddress(body, length, m.xorMappedAddress, reasons));
        case Attribute::kServerName:
            name = "ServerName";
            return (m.hasServerName = ParseString(body, length, m.serverName, reasons));
        case Attribute::kSecondaryAddress:
            name = "SecondaryAddress";
            return (m.hasSecondaryAddress = ParseAddress(body, length, m.secondaryAddress, reasons));
        // An unknown type leaves `name` null, which makes Decode apply the mandatory-bit rule
        // instead of failing outright.
        default:
            return false;
    }
}

// Always 12 bytes: the type, a length of 8, a zero byte, family 1, then port and address in
// network order, the mirror of ParseAddress.
void PutAddress(std::vector<std::uint8_t>& out, std::uint16_t type, const SAddress4& address) {
    Put16(out, type);
    Put16(out, 8);
    out.push_back(0);
    out.push_back(1);
    Put16(out, address.port);
    Put32(out, address.address);
}

// Strings are padded to a multiple of 4 and kept below the decoder's limit, so what this client
// writes it would itself accept.
void PutString(std::vector<std::uint8_t>& out, std::uint16_t type, const std::string& text) {
    // Capped at 252 so the padded length never reaches 256: a 5-byte name is written with length 8
    // and three zero bytes, and a 300-byte one is cut to 252.
    std::size_t length = std::min<std::size_t>(text.size(), kMaxStringSize - 4);
    const std::size_t padded = (length + 3) & ~std::size_t{3};
    Put16(out, type);
    Put16(out, static_cast<std::uint16_t>(padded));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    out.insert(out.end(), padded - length, 0);
}

// A function-local static, so the mutex exists by the first Random32 call whatever the order of
// static initialisation.
std::mutex& RandomLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// The lock serialises every draw from the shared std::mt19937, which has no locking of its own;
// seeding happens on the first call only.
std::uint32_t Random32() {
    std::lock_guard guard(RandomLock());
    static std::mt19937 generator(std::random_device{}());
    return static_cast<std::uint32_t>(generator());
}

bool Decode(const std::uint8_t* data, std::size_t size, SMessage& message, std::string* reasons) {
    // Cleared first so that no flag from an earlier message survives; on failure the message keeps
    // whatever was parsed before the error.
    message = SMessage{};
    if (data == nullptr || size < kHeaderSize) {
        Complain(reasons, "Bad message");
        return false;
    }
    message.type = Get16(data);
    message.length = Get16(data + 2);
    std::memcpy(message.id.data(), data + 4, message.id.size());
    // The declared length must match the bytes after the header exactly, so trailing or missing
    // bytes fail: a 28-byte datagram must declare 8.
    if (message.length != size - kHeaderSize) {
        Complain(reasons, "Message header length doesn't match message size: " +
                              std::to_string(message.length) + " - " + std::to_string(size - kHeaderSize));
        return false;
    }

    const std::uint8_t* at = data + kHeaderSize;
    std::size_t left = message.length;
    // Each step consumes a 4-byte header plus `length` bytes, with no padding skipped; with 16
    // bytes left, a MAPPED-ADDRESS (4 + 8) leaves 4 for the next header.
    while (left > 0) {
        if (left < 4) {
            Complain(reasons, "claims attribute is larger than size of message (" + std::to_string(left) +
                                  " bytes left, an attribute header needs 4)");
            return false;
        }
        const std::uint16_t type = Get16(at);
        const std::uint16_t length = Get16(at + 2);
        // Widened before adding 4 so a length near 65535 cannot wrap; together with the check
        // above, no parser ever reads past the datagram.
        if (std::size_t{length} + 4 > left) {
            Complain(reasons, "claims attribute is larger than size of message (attribute type=" +
                                  Hex16(type) + " length=" + std::to_string(length) + ", " +
                                  std::to_string(left - 4) + " bytes left)");
            return false;
        }
        const char* name = nullptr;
        if (!ParseAttribute(type, at + 4, length, message, name, reasons)) {
            // A known type whose value did not parse fails the whole message; only unknown types
            // get past this point.
            if (name != nullptr) {
                Complain(reasons, std::string("problem parsing ") + name);
                return false;
            }
            // The sender marks what a receiver may ignore with the top bit of the type.
            if (type < 0x8000) {
                Complain(reasons, "Unknown mandatory attribute: " + Hex16(type));
                return false;
            }
        }
        // An unknown optional type, such as 0x8028, is skipped here unparsed.
        at += 4 + length;
        left -= 4 + length;
    }
    return true;
}

std::vector<std::uint8_t> Encode(const SMessage& m) {
    std::vector<std::uint8_t> out;
    out.reserve(128);
    Put16(out, m.type);
    Put16(out, 0);  // the length, once known
    out.insert(out.end(), m.id.begin(), m.id.end());

    if (m.hasMappedAddress) PutAddress(out, Attribute::kMappedAddress, m.mappedAddress);
    if (m.hasResponseAddress) PutAddress(out, Attribute::kResponseAddress, m.responseAddress);
    if (m.hasChangeRequest) {
        Put16(out, Attribute::kChangeRequest);
        Put16(out, 4);
        Put32(out, m.changeRequest);
    }
    if (m.hasSourceAddress) PutAddress(out, Attribute::kSourceAddress, m.sourceAddress);
    if (m.hasChangedAddress) PutAddress(out, Attribute::kChangedAddress, m.changedAddress);
    if (m.hasUsername) PutString(out, Attribute::kUsername, m.username);
    if (m.hasPassword) PutString(out, Attribute::kPassword, m.password);
    if (m.hasMessageIntegrity) {
        static constexpr char kPlaceholder[] = "hmac-not-implemented";
        Put16(out, Attribute::kMessageIntegrity);
        Put16(out, 20);
        out.insert(out.end(), kPlaceholder, kPlaceholder + 20);
    }
    if (m.hasErrorCode) {
        // The reason is cut to 256 bytes and zero-padded, so the value (4 + padded) stays within
        // the decoder's 261; e.g. a 10-byte reason is written as 12 bytes with a value length of
        // 16.
        const std::size_t length = std::min<std::size_t>(m.errorCode.reason.size(), kMaxErrorSize - 5);
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        Put16(out, Attribute::kErrorCode);
        Put16(out, static_cast<std::uint16_t>(4 + padded));
        Put16(out, 0);
        // The first two value bytes are zero, and only the low three class bits are kept, as
        // ParseError reads them.
        out.push_back(m.errorCode.errorClass & 0x07);
        out.push_back(m.errorCode.number);
        out.insert(out.end(), m.errorCode.reason.begin(),
                   m.errorCode.reason.begin() + static_cast<std::ptrdiff_t>(length));
        out.insert(out.end(), padded - length, 0);
    }
    if (m.hasUnknownAttributes) {
        // At most eight types are written, the decoder's limit; any further entries are dropped.
        const std::size_t count = std::min(m.unknownAttributes.size(), kMaxUnknownAttributes);
        Put16(out, Attribute::kUnknownAttributes);
        Put16(out, static_cast<std::uint16_t>(2 * count));
        for (std::size_t i = 0; i < count; ++i) Put16(out, m.unknownAttributes[i]);
    }
    if (m.hasReflectedFrom) PutAddress(out, Attribute::kReflectedFrom, m.reflectedFrom);
    // Written with an empty value; the decoder only records its presence.
    if (m.xorOnly) {
        Put16(out, Attribute::kXorOnly);
        Put16(out, 0);
    }
    if (m.hasXorMappedAddress) PutAddress(out, Attribute::kXorMappedAddress, m.xorMappedAddress);
    if (m.hasServerName) PutString(out, Attribute::kServerName, m.serverName);
    if (m.hasSecondaryAddress) PutAddress(out, Attribute::kSecondaryAddress, m.secondaryAddress);

    // The length excludes the 20-byte header: a request carrying only CHANGE-REQUEST is 28 bytes
    // long and stores 8 in bytes 2 and 3.
    const std::size_t length = out.size() - kHeaderSize;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return out;
}

SMessage BindingRequest(std::uint8_t testNumber, std::uint32_t changeFlags) {
    SMessage m;
    m.type = kBindingRequest;
    // Each 32-bit word fills four ID bytes, lowest byte first.
    for (std::size_t word = 0; word < 4; ++word) {
        const std::uint32_t value = Random32();
        for (std::size_t byte = 0; byte < 4; ++byte) {
            m.id[word * 4 + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
        }
    }
    // Overwrites the first random byte, so 15 of the 16 bytes stay random.
    m.id[0] = testNumber;
    m.hasChangeRequest = true;
    m.changeRequest = changeFlags;
    return m;
}

}  // namespace stun
