// The archive encoding of the client's data files ("Hist.dat", "Addr.dat"): 32-bit
// little-endian integers; texts as length-prefixed bytes without terminator, the length as one
// byte below 255, else 255 and a 16-bit length below 65534, else 255, the 16-bit value 65535 and
// a 32-bit length.
//
// The reader works on bytes that came from disk: a length or a count is only ever believed as
// far as the bytes that are really there, so a damaged file never makes it read past the end or
// allocate what the file merely claims.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ArchiveReader {
public:
    explicit ArchiveReader(std::string_view data) : data_(data) {}

    bool Integer(std::uint32_t* value);
    bool Text(std::string* out);
    std::size_t Remaining() const { return data_.size(); }

private:
    std::string_view data_;
};

void PutArchiveInteger(std::string& out, std::uint32_t value);
void PutArchiveText(std::string& out, std::string_view text);
