/*
 * Wraps an OpenSSL digest context behind a hidden Context, so callers add bytes any number of
 * times and then read the hex digest once.
 */
#include "updater/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

// Defaulted here, where Context is complete, so the unique_ptr can destroy it.
Sha256::~Sha256() = default;

void Sha256::Add(std::string_view bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->md, digest, &size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high nibble first (0x3f gives "3f"), so SHA-256's 32 bytes give
    // 64 digits.
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

std::string Sha256::Of(std::string_view bytes) {
    Sha256 sha;
    sha.Add(bytes);
    return sha.HexDigest();
}
