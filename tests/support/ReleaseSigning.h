// Signed test releases: an Ed25519 signing key (OpenSSL) made fresh for each test, and catalogs
// with each file's SHA-256, as tools/release/sign_release lays them out.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Writes two lowercase hex digits per byte, high nibble first, so the byte 0xA5 becomes "a5", the
// text is always twice `size` long, and zero bytes give an empty string.
inline std::string HexOf(const unsigned char* bytes, std::size_t size) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 15]);
    }
    return text;
}

// Hashes the whole view in one EVP_Digest call; the digest reports its own length (32 bytes for
// SHA-256), so the result is 64 hex characters.
inline std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return HexOf(digest, size);
}

class SigningKey {
public:
    // Each construction makes a new Ed25519 key pair, so two SigningKey objects never share a key;
    // the unique_ptr member allows moving but not copying.
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    // The value of "UpdateKey" for this key.
    std::string PublicHex() const {
        // An Ed25519 public key is 32 raw bytes; `size` goes in as the buffer's room and comes
        // back as the length written.
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
        return HexOf(raw, size);
    }

    // Returns the raw signature bytes, not hex. Ed25519 signs the message itself rather than a
    // separate digest, which is why no digest is named at init and the one-shot EVP_DigestSign is
    // used; the 64-byte buffer is trimmed to the length reported.
    std::string Sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        signature.resize(size);
        return signature;
    }

    // The private key as PEM, for the portal simulator's --release-key.
    bool SavePem(const std::string& path) const {
        // Writes the key unencrypted (no cipher) and returns false when the file cannot be opened
        // or when writing or closing fails; the file is closed even after a failed write.
        std::FILE* out = std::fopen(path.c_str(), "w");
        if (out == nullptr) return false;
        const bool ok = PEM_write_PrivateKey(out, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(out) == 0 && ok;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct CatalogEntry {
    std::string name;
    std::string contents;      // what the server serves
    std::string sha256 = "=";  // "=": the digest of `contents`; "": no Sha256 attribute
};

// Values go into the attributes exactly as given, with no escaping, so names, versions and links
// must not contain quotes, '<' or '&'.
inline std::string CatalogXml(const std::string& version, const std::string& link,
                              const std::vector<CatalogEntry>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<releases Version=\"" + version +
                      "\" PackageLink=\"" + link + "\">\n";
    for (const CatalogEntry& entry : entries) {
        xml += "  <files Name=\"" + entry.name + "\"";
        if (!entry.sha256.empty()) {
            // The "=" marker is replaced by the SHA-256 hex of `contents`; any other non-empty
            // value is written verbatim, so a caller can give a digest that does not match what
            // the server serves.
            xml += " Sha256=\"" + (entry.sha256 == "=" ? Sha256Hex(entry.contents) : entry.sha256) + "\"";
        }
        xml += "/>\n";
    }
    return xml + "</releases>\n";
}
