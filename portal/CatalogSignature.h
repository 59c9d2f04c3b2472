// The detached signature of a release catalog: Ed25519 (RFC 8032) over the catalog's bytes, kept
// as the 64 raw signature bytes in "releaseCatalog.sig" beside the catalog.
//
// A public key is written as 64 hexadecimal digits (the 32 raw key bytes), as the build option
// PEXILO_RELEASE_KEY and the read-only settings key "UpdateKey" hold it; tools/release/sign_release
// prints it for a signing key.
#pragma once

#include <string>
#include <string_view>

namespace WebUpdate {

// True when `keyText` (blanks around it ignored) is 64 hexadecimal digits.
bool IsUpdateKey(std::string_view keyText);

// True only when `signature` is a valid Ed25519 signature of `message` under the key.
bool VerifyCatalogSignature(std::string_view keyText, std::string_view message, std::string_view signature);

}  // namespace WebUpdate
