/*
 * Tests the program's one log file. PrepareLog opens the log at a path and fails when the folder
 * does not exist. Each Log* call then appends one entry in its own prefixed form, and
 * LogSipMessage writes a ruled header with direction, length and time before the raw message.
 * After CloseLog, later calls write nothing. The fixture closes the log after every test, because
 * the log is program-wide and an open one would carry into the next test.
 */
#include "app/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/TempDir.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { CloseLog(); }
    TempDir dir;
    // dir is declared before path, so the TempDir exists when this path is built from it.
    std::string path = dir.File("talk.dat");
};

TEST_F(LogTest, EntryForms) {
    ASSERT_TRUE(PrepareLog(path));
    LogLine("plain");
    LogData("http://portal/x?a=1");
    LogInfo("Login", "started");
    LogError("Initial Stun", "Can't reach stun server");
    EXPECT_EQ(ReadAll(path),
              "plain\n"
              "[Data] http://portal/x?a=1\n"
              "[Login] started\n"
              "[Error] [Initial Stun] Can't reach stun server\n");
}

// The log holds SIP traffic with the account's digest exchanges: created readable by the user only.
TEST_F(LogTest, CreatedPrivateToTheUser) {
    ASSERT_TRUE(PrepareLog(path));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LogTest, SipMessageDump) {
    ASSERT_TRUE(PrepareLog(path));
    const std::string message(300, 'm');
    LogSipMessage(true, message);
    LogSipMessage(false, "SIP/2.0 200 OK\r\n\r\n");
    const std::string rule(76, '=');
    // asctime form: "Sat Dec 12 15:01:24 2026\n"
    const std::string when = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)";
    // The 18 in the IN header is the reply's length: 14 bytes of status line, 2 for its CRLF and 2
    // for the empty line. The OUT message has no line end, so the next rule follows it directly.
    const std::regex expected(rule + "\nOUT 300 " + when + rule + "\n" + message + rule + "\nIN 18 " + when + rule +
                              "\nSIP/2\\.0 200 OK\r\n\r\n");
    EXPECT_TRUE(std::regex_match(ReadAll(path), expected)) << ReadAll(path);
}

TEST_F(LogTest, TrimsOnlyWhenLargerThanTheLimit) {
    WriteAll(path, std::string(kLogTrimSize, 'x'));
    ASSERT_TRUE(PrepareLog(path));
    LogLine("kept");
    // The file starts at exactly kLogTrimSize bytes, which is not larger than the limit, so it is
    // kept and grows by the 5 bytes of "kept\n".
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kLogTrimSize) + 5);

    CloseLog();
    ASSERT_TRUE(PrepareLog(path));  // now one byte over: emptied
    LogLine("fresh");
    EXPECT_EQ(ReadAll(path), "fresh\n");
}

TEST_F(LogTest, NothingHappensWithoutALog) {
    CloseLog();
    LogLine("lost");
    LogError("a", "b");
    LogSipMessage(true, "x");
    EXPECT_EQ(ProgramLog(), nullptr);
    EXPECT_FALSE(PrepareLog(dir.File("no/such/dir/talk.dat")));
    EXPECT_EQ(ProgramLog(), nullptr);
}

}  // namespace
