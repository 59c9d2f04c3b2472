#include "sip/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

std::string Md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16) {
        // Only a crypto library without MD5 (a FIPS-only build) ends here.
        throw std::runtime_error("MD5 is not available");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (unsigned int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

std::string DigestResponse(const SDigestInput& in) {
    std::string a1;
    a1.reserve(in.user.size() + in.realm.size() + in.password.size() + 2);
    a1.append(in.user).append(":").append(in.realm).append(":").append(in.password);
    std::string a2;
    a2.reserve(in.method.size() + in.uri.size() + 1);
    a2.append(in.method).append(":").append(in.uri);
    std::string kd = Md5Hex(a1);
    kd.append(":").append(in.nonce).append(":").append(Md5Hex(a2));
    return Md5Hex(kd);
}
