// "Addr.dat" as found on disk: any bytes. Decoding never fails hard, keeps no more groups than
// the bytes can hold, and what it kept writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/LegacyAddressBook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace lab = legacy_address_book;
    const lab::Decoded first =
        lab::Decode(std::string_view(reinterpret_cast<const char*>(data), size), "5550100");
    // A group takes at least ten bytes: identifier, two empty texts, contact count.
    if (first.groups.size() > size / 10 + 1) std::abort();
    const std::string written = lab::Encode(first.groups);
    const lab::Decoded again = lab::Decode(written, "5550100");
    if (!again.complete || lab::Encode(again.groups) != written) std::abort();
    return 0;
}
