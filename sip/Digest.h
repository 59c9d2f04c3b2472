// HTTP digest authentication as SIP uses it (RFC 2617 without qop, MD5 of RFC 1321):
//   HA1 = MD5(user ":" realm ":" password), HA2 = MD5(method ":" uri),
//   response = MD5(HA1 ":" nonce ":" HA2), every hash written as 32 lower-case hex digits.
#pragma once

#include <string>
#include <string_view>

class CSipMessage;
class SWWWAuthen;

// 32 lower-case hexadecimal digits of the MD5 of `data`.
std::string Md5Hex(std::string_view data);

struct SDigestInput {
    std::string_view user;
    std::string_view realm;
    std::string_view password;
    std::string_view method;  // "REGISTER", "INVITE"
    std::string_view uri;     // the digest-uri exactly as it is sent in the Authorization line
    std::string_view nonce;
};

// The response value of the Authorization line.
std::string DigestResponse(const SDigestInput& input);

// The one digest filler of the user agent: puts Authorization (or, for a 407's challenge,
// Proxy-Authorization) for `challenge` into a request whose start line is complete. The method
// is the request's own and the digest-uri its Request-URI, unless `uri` names another (a
// REGISTER answers with its To URI).
void FillDigestCredentials(CSipMessage& request, const SWWWAuthen& challenge, bool proxy,
                           std::string_view user, std::string_view password,
                           const struct SipUri* uri = nullptr);
