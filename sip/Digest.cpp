/*
 * Computes the digest values that answer a SIP server's challenge. Md5Hex turns any text into 32
 * hex digits, and DigestResponse chains three such hashes. FillDigestCredentials copies a
 * challenge's realm and nonce into the request's Authorization or Proxy-Authorization record, then
 * computes the response from the method and the record's own URI text, so the URI that is hashed
 * is the one stored in the record.
 */
#include "sip/Digest.h"

#include "sip/SipMessage.h"

#include <openssl/evp.h>

#include <stdexcept>

std::string Md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The buffer fits any digest, and the check on `size` guarantees the loop below reads exactly
    // 16 bytes.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16) {
        // Only a crypto library without MD5 (a FIPS-only build) ends here.
        throw std::runtime_error("MD5 is not available");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    // Each byte becomes two digits, high nibble first: the byte 0xA5 gives "a5".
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

void FillDigestCredentials(CSipMessage& m, const SWWWAuthen& challenge, bool proxy, std::string_view user,
                           std::string_view password, const SipUri* uri) {
    // The cast gives both branches of the conditional the same reference type, so one
    // `credentials` reference serves either header.
    SAuthorization& credentials =
        proxy ? static_cast<SAuthorization&>(m.proxyAuthorization) : m.authorization;
    credentials.username = std::string(user);
    credentials.realm = challenge.realm;
    credentials.nonce = challenge.nonce;
    credentials.uri = uri != nullptr ? *uri : m.startLine.uri;
    // Taken after the assignment above, so the digest-uri hashed is the text of the URI the record
    // now holds.
    const std::string digestUri = credentials.uri.Text();
    credentials.response = DigestResponse(
        {user, challenge.realm, password, MethodName(m.startLine.kind), digestUri, challenge.nonce});
    m.SetPresent(proxy ? SipBit::kProxyAuthorization : SipBit::kAuthorization);
}
