/*
 * Checks Ed25519 signatures over release catalogs through OpenSSL's EVP interface. DecodeKey trims
 * the key text and turns it into 32 raw bytes. IsUpdateKey runs only that decoding.
 * VerifyCatalogSignature also requires a 64-byte signature, builds a raw public key from the bytes
 * and verifies the whole message in one call.
 */
#include "portal/CatalogSignature.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <vector>

namespace WebUpdate {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool DecodeKey(std::string_view keyText, std::vector<unsigned char>& key) {
    keyText = Trimmed(keyText);
    // After trimming, the text must be exactly 64 digits; 63 or 66 digits are refused before any
    // byte is decoded.
    if (keyText.size() != 2 * kKeyBytes) return false;
    key.clear();
    for (std::size_t i = 0; i < keyText.size(); i += 2) {
        const int high = HexValue(keyText[i]);
        const int low = HexValue(keyText[i + 1]);
        if (high < 0 || low < 0) return false;
        // Each pair of digits gives one byte: "a7" gives 10 * 16 + 7 = 167.
        key.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

}  // namespace

bool IsUpdateKey(std::string_view keyText) {
    std::vector<unsigned char> key;
    return DecodeKey(keyText, key);
}

bool VerifyCatalogSignature(std::string_view keyText, std::string_view message, std::string_view signature) {
    std::vector<unsigned char> key;
    if (!DecodeKey(keyText, key) || signature.size() != kSignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null and EVP_DigestVerify checks the
    // message in a single pass.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace WebUpdate
