// RFC 4475 torture messages (tests/data/rfc4475): every message decodes without a fault
// (run under ASan/UBSan by the asan preset); the valid ones yield their start line, Call-ID and
// CSeq. The expected values were read from the files by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "sip/SipMessage.h"

namespace {

const std::filesystem::path kDir = std::filesystem::path(PEXILO_TESTDATA_DIR) / "rfc4475";

struct Valid {
    int result;  // what Decode returns
    std::int32_t kind;
    std::int32_t status;
    std::string callId;
    std::int32_t cseqNumber;
    std::int32_t cseqMethod;
};

// The 13 messages of section 3.1.1. The decoder does not use Content-Length to bound a body: dblreq's
// trailing INVITE is a body without Content-Type (-1, every header still read), multipartmime's multipart body is
// of no known type (0, body not stored).
const std::map<std::string, Valid>& ValidMessages() {
    static const std::map<std::string, Valid> kValid = {
        {"wsinv.dat", {0, e_req_invite, 0, "wsinv.ndaksdj@192.0.2.1", 9, e_req_invite}},
        {"intmeth.dat",
         {0, e_unknown, 0, "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{", 139122385, e_unknown}},
        {"esc01.dat", {0, e_req_invite, 0, "esc01.239409asdfakjkn23onasd0-3234", 234234, e_req_invite}},
        {"escnull.dat",
         {0, e_req_register, 0, "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", 14398234, e_req_register}},
        {"esc02.dat", {0, e_unknown, 0, "esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf", 29344, e_unknown}},
        {"lwsdisp.dat", {0, e_req_options, 0, "lwsdisp.1234abcd@funky.example.com", 60, e_req_options}},
        {"longreq.dat",
         {0, e_req_invite, 0,
          "longreq."
          "onereallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreally"
          "reallyreallyreallyreallyreallylongcallid",
          3882340, e_req_invite}},
        {"dblreq.dat", {-1, e_req_register, 0, "dblreq.0ha0isndaksdj99sdfafnl3lk233412", 8, e_req_register}},
        {"semiuri.dat", {0, e_req_options, 0, "semiuri.0ha0isndaksdj", 8, e_req_options}},
        {"transports.dat", {0, e_req_options, 0, "transports.kijh4akdnaqjkwendsasfdj", 60, e_req_options}},
        {"multipartmime.dat",
         {0, e_req_message, 0, "3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..", 1, e_req_message}},
        {"unreason.dat", {0, e_rsp_ok, 200, "unreason.1234ksdfak3j2erwedfsASdf", 35, e_req_invite}},
        {"noreason.dat", {0, e_rsp_try, 100, "noreason.asndj203insdf99223ndf", 35, e_req_invite}},
    };
    return kValid;
}

struct Entry {
    std::string file;
    std::string section;
    std::string cls;
};

std::vector<Entry> Expectations() {
    std::vector<Entry> entries;
    std::ifstream in(kDir / "expectations.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        std::getline(fields, e.file, '\t');
        std::getline(fields, e.section, '\t');
        std::getline(fields, e.cls, '\t');
        if (!e.file.empty()) entries.push_back(e);
    }
    return entries;
}

}  // namespace

TEST(Rfc4475, CorpusIsThere) {
    const auto entries = Expectations();
    EXPECT_EQ(entries.size(), 50u);
    int valid = 0;
    for (const auto& e : entries) valid += e.cls == "valid";
    EXPECT_EQ(valid, 13);
}

class Rfc4475Message : public ::testing::TestWithParam<Entry> {};

TEST_P(Rfc4475Message, DecodesWithoutFault) {
    const Entry& e = GetParam();
    const std::string bytes = siptest::ReadFile(kDir / e.file);
    ASSERT_FALSE(bytes.empty()) << e.file;
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    const int result = m.Decode(bytes);
    EXPECT_TRUE(result == 0 || result == -1);
    if (result != 0) {
        EXPECT_FALSE(log.Text().empty()) << e.file << ": a failure is always logged";
    }
    // Every record parses, or fails cleanly, on demand; re-encoding stays within its buffer.
    m.from.Decode();
    m.to.Decode();
    m.via.Decode();
    m.cseq.Decode();
    m.callId.Decode();
    m.contact.Decode();
    m.contentLength.Decode();
    m.expires.Decode();
    m.maxForwards.Decode();
    m.recordRoute.Decode();
    m.authorization.Decode();
    m.proxyAuthorization.Decode();
    m.wwwAuthenticate.Decode();
    m.proxyAuthenticate.Decode();
    m.rseq.Decode();
    m.failReason.Decode();
    char buffer[2048];
    m.Encode(buffer, sizeof buffer);

    const auto& valid = ValidMessages();
    const auto it = valid.find(e.file);
    if (e.cls != "valid") {
        EXPECT_EQ(it, valid.end());
        return;
    }
    ASSERT_NE(it, valid.end()) << e.file;
    const Valid& v = it->second;
    m.Clear();
    EXPECT_EQ(m.Decode(bytes), v.result) << e.file << "\n" << log.Text();
    EXPECT_EQ(m.startLine.kind, v.kind) << e.file;
    EXPECT_EQ(m.startLine.status, v.status) << e.file;
    ASSERT_EQ(m.callId.Decode(), 0) << e.file;
    EXPECT_EQ(m.callId.value, v.callId) << e.file;
    ASSERT_EQ(m.cseq.Decode(), 0) << e.file;
    EXPECT_EQ(m.cseq.number, v.cseqNumber) << e.file;
    EXPECT_EQ(m.cseq.method, v.cseqMethod) << e.file;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Rfc4475Message, ::testing::ValuesIn(Expectations()),
                         [](const ::testing::TestParamInfo<Entry>& info) {
                             std::string name;
                             for (char c : info.param.file)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A few invalid messages whose handling is decided here, not left to chance.
TEST(Rfc4475, ChosenVerdictsForInvalidMessages) {
    const auto decode = [](const char* file, CSipMessage& m) {
        m.Clear();
        return m.Decode(siptest::ReadFile(kDir / file));
    };
    siptest::LogCapture log;
    CSipMessage m;
    // A status code of ten digits is no status code.
    EXPECT_EQ(decode("bigcode.dat", m), -1);
    // Numbers beyond 32 bits are refused by their records; the folded Contact parameter of
    // scalar02 is a continuation line that no record takes.
    decode("scalar02.dat", m);
    EXPECT_EQ(m.cseq.Decode(), -1);
    EXPECT_EQ(m.expires.Decode(), -1);
    EXPECT_EQ(m.maxForwards.Decode(), 0);
    EXPECT_EQ(m.maxForwards.value, 300);
    decode("scalarlg.dat", m);
    EXPECT_EQ(m.cseq.Decode(), -1);
    // The start line without a version (test.dat) is tolerated; the version is then written as
    // SIP/2.0.
    decode("test.dat", m);
    EXPECT_EQ(m.startLine.kind, e_req_invite);
    EXPECT_TRUE(m.startLine.version.empty());
}
