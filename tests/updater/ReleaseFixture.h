// Test releases: an Ed25519 signing key (OpenSSL), a program folder with the old program in it,
// and a release folder that the portal simulator serves under /release/.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "updater/Sha256.h"

class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    std::string PublicHex() const {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (unsigned char byte : raw) {
            text.push_back(hex[byte >> 4]);
            text.push_back(hex[byte & 15]);
        }
        return text;
    }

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

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct CatalogEntry {
    std::string name;
    std::string contents;      // what the server serves
    std::string sha256 = "=";  // "=": the digest of `contents`; "": no Sha256 attribute
};

inline std::string CatalogXml(const std::string& version, const std::string& link,
                              const std::vector<CatalogEntry>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<releases Version=\"" + version +
                      "\" PackageLink=\"" + link + "\">\n";
    for (const CatalogEntry& entry : entries) {
        xml += "  <files Name=\"" + entry.name + "\"";
        if (!entry.sha256.empty()) {
            xml += " Sha256=\"" + (entry.sha256 == "=" ? Sha256::Of(entry.contents) : entry.sha256) + "\"";
        }
        xml += "/>\n";
    }
    return xml + "</releases>\n";
}

inline void MakeExecutable(const std::string& path) { ::chmod(path.c_str(), 0755); }

// A shell script that appends its tag and arguments to "restarted.log" in its own folder.
inline std::string ClientStub(const std::string& tag) {
    return "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo \"" + tag + " $*\" >> restarted.log\n";
}
