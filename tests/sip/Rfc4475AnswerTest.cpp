// What the user agent answers to each message of the RFC 4475 torture corpus (tests/data/rfc4475)
// when it comes from the server: the answer every file gets is the "answer" column of
// expectations.tsv (the start line, "-" for none). Malformed requests get 400 saying what is
// wrong (505 for a version other than 2.0); what we cannot serve gets 416, 420, 415 or 406; none
// of these opens a line. The well-formed ones are served as usual.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CallTestSupport.h"

using namespace calltest;

namespace {

const std::filesystem::path kDir = std::filesystem::path(PEXILO_TESTDATA_DIR) / "rfc4475";

struct Expected {
    std::string file;
    std::string answer;
};

std::vector<Expected> Answers() {
    std::vector<Expected> out;
    std::ifstream in(kDir / "expectations.tsv");
    std::string line;
    std::getline(in, line);
    std::istringstream header(line);
    std::string column;
    int answerColumn = -1;
    for (int i = 0; std::getline(header, column, '\t'); ++i) {
        if (column == "pexilo_answer") answerColumn = i;
    }
    EXPECT_GE(answerColumn, 0);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> values;
        while (std::getline(fields, column, '\t')) values.push_back(column);
        if (answerColumn >= 0 && static_cast<int>(values.size()) > answerColumn)
            out.push_back({values[0], values[answerColumn]});
    }
    return out;
}

class Rfc4475AnswerTest : public CallFixture {};

TEST_F(Rfc4475AnswerTest, EachMessageGetsItsAnswer) {
    const std::vector<Expected> expected = Answers();
    EXPECT_EQ(expected.size(), 50u);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        const std::string bytes = siptest::ReadFile(kDir / e.file);
        ASSERT_FALSE(bytes.empty());
        FromServer(bytes);
        std::string answer;
        if (e.answer == "-") {
            EXPECT_TRUE(Quiet());
        } else {
            // "ACK": an answer to an INVITE of nobody's is acknowledged all the same.
            answer = Next();
            EXPECT_EQ(StartLine(answer).substr(0, e.answer.size()), e.answer);
        }
        const int status = e.answer.size() >= 11 ? std::atoi(e.answer.substr(8, 3).c_str()) : 0;
        if (status >= 400) {
            EXPECT_EQ(agent.LineCount(), 0u);
            EXPECT_TRUE(Notes().empty());
        }
        // What we cannot serve is named in the answer (RFC 3261 8.2.2.3, 8.2.3).
        if (status == 420) {
            EXPECT_EQ(siptest::HeaderLine(answer, "Unsupported"),
                      "Unsupported: nothingSupportsThis, nothingSupportsThisEither");
        }
        if (status == 415 || status == 406) {
            EXPECT_EQ(siptest::HeaderLine(answer, "Accept"), "Accept: application/sdp");
        }
        if (status == 405) {
            EXPECT_NE(siptest::HeaderLine(answer, "Allow"), "");
        }
        // A call that rang is declined, so the next case starts without a line.
        if (agent.LineCount() != 0) {
            agent.EndCall(0, agent.CurrentLine());
            Next();
        }
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(agent.LineCount(), 0u);
        Notes();
    }
}

}  // namespace
