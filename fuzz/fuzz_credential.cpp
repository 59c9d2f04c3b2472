// Stored credentials come from a file anyone may edit: reading must cope with any text, and
// every value must come back from its stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/CredentialCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)CredentialCipher::Read(text);

    std::string value = text.substr(0, text.find('\0'));
    if (value.size() > CredentialCipher::kMaxValueLength) value.resize(CredentialCipher::kMaxValueLength);
    if (CredentialCipher::Read(CredentialCipher::Store(value)) != value) std::abort();
    return 0;
}
