// Digest responses (RFC 2617 without qop) against values computed independently (Python's
// hashlib), and MD5 itself against RFC 1321's test suite.
#include <gtest/gtest.h>

#include <string>

#include "sip/Digest.h"

namespace {

TEST(Digest, Md5OfTheReferenceStrings) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

struct DigestCase {
    SDigestInput input;
    const char* response;
};

TEST(Digest, ResponsesMatchAnIndependentComputation) {
    const DigestCase cases[] = {
        {{"alice", "pexilo.test", "secret", "REGISTER", "sip:alice@127.0.0.1", "abc123"},
         "d8d009d2b4eb84ace5c2557243734409"},
        // The method enters HA2: the same challenge for an INVITE gives another response.
        {{"alice", "pexilo.test", "secret", "INVITE", "sip:alice@127.0.0.1", "abc123"},
         "a505f01662809ae9cd0e72f697dc1dea"},
        {{"Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
          "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
         "670fd8c2df070c60b045671b8b24ff02"},
    };
    for (const DigestCase& c : cases) EXPECT_EQ(DigestResponse(c.input), c.response) << c.input.method;
}

TEST(Digest, EveryNonceGivesANewLowerCaseResponse) {
    SDigestInput input{"alice", "pexilo.test", "secret", "REGISTER", "sip:alice@127.0.0.1", "n1"};
    const std::string first = DigestResponse(input);
    input.nonce = "n2";
    const std::string second = DigestResponse(input);
    EXPECT_NE(first, second);
    for (const std::string& r : {first, second}) {
        ASSERT_EQ(r.size(), 32u);
        EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos) << r;
    }
}

}  // namespace
