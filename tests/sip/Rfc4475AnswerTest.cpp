// What the user agent answers to the requests of the RFC 4475 torture corpus (tests/data/rfc4475)
// when they come from the server: the malformed ones get 400 saying what is wrong (505 for a
// version other than 2.0) and open no line; the well-formed ones are served as usual.
#include <filesystem>

#include "CallTestSupport.h"

using namespace calltest;

namespace {

const std::filesystem::path kDir = std::filesystem::path(PEXILO_TESTDATA_DIR) / "rfc4475";

class Rfc4475AnswerTest : public CallFixture {};

TEST_F(Rfc4475AnswerTest, EachRequestGetsItsAnswer) {
    struct Case {
        const char* file;
        const char* answer;  // the start line of the first answer; empty: none
    };
    const Case cases[] = {
        // 3.1.2: malformed messages.
        {"badinv01.dat", "SIP/2.0 400 Bad Via"},  // also empty Contact parameters
        {"clerr.dat", "SIP/2.0 400 Bad Content-Length"},
        {"ncl.dat", "SIP/2.0 400 Bad Content-Length"},
        {"scalar02.dat", "SIP/2.0 400 Bad CSeq"},
        {"quotbal.dat", "SIP/2.0 400 Bad To"},
        {"ltgtruri.dat", "SIP/2.0 400 Bad Request-URI"},
        {"lwsruri.dat", "SIP/2.0 400 Bad Request-Line"},
        {"lwsstart.dat", "SIP/2.0 400 Bad Request-Line"},
        {"trws.dat", "SIP/2.0 400 Bad Request-Line"},
        {"escruri.dat", "SIP/2.0 400 Bad Request-URI"},
        {"baddate.dat", "SIP/2.0 400 Bad Date"},
        {"regbadct.dat", "SIP/2.0 400 Bad Contact"},
        {"badaddr.dat", "SIP/2.0 400 Bad To"},
        {"baddn.dat", "SIP/2.0 400 Bad From"},
        {"badvers.dat", "SIP/2.0 505 Version Not Supported"},
        {"mismatch01.dat", "SIP/2.0 400 CSeq method does not match"},
        {"mismatch02.dat", "SIP/2.0 400 CSeq method does not match"},
        // Responses to nothing we sent: nothing goes back.
        {"scalarlg.dat", ""},
        {"bigcode.dat", ""},
        // 3.1.1: well-formed requests, odd as they look.
        {"wsinv.dat", "SIP/2.0 180 Ringing"},
        {"intmeth.dat", "SIP/2.0 405"},
        {"esc01.dat", "SIP/2.0 180 Ringing"},
        {"escnull.dat", "SIP/2.0 200 OK"},
        {"esc02.dat", "SIP/2.0 405"},
        {"lwsdisp.dat", "SIP/2.0 200 OK"},
        {"longreq.dat", "SIP/2.0 180 Ringing"},
        {"semiuri.dat", "SIP/2.0 200 OK"},
        {"transports.dat", "SIP/2.0 200 OK"},
        // 3.3: requests well-formed in their syntax.
        {"unksm2.dat", "SIP/2.0 200 OK"},
        {"inv2543.dat", "SIP/2.0 180 Ringing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = siptest::ReadFile(kDir / c.file);
        ASSERT_FALSE(bytes.empty());
        FromServer(bytes);
        const std::string expected = c.answer;
        if (expected.empty()) {
            EXPECT_TRUE(Quiet());
            continue;
        }
        EXPECT_EQ(StartLine(Next()).substr(0, expected.size()), expected);
        const bool malformed =
            expected.find(" 400 ") != std::string::npos || expected.find(" 505 ") != std::string::npos;
        if (malformed) {
            EXPECT_EQ(agent.LineCount(), 0u);
            EXPECT_TRUE(Notes().empty());
        }
        // A call that rang is declined, so the next case starts without a line.
        if (agent.LineCount() != 0) {
            agent.EndCall(0, agent.CurrentLine());
            Next();
        }
        EXPECT_EQ(agent.LineCount(), 0u);
        Notes();
    }
}

}  // namespace
