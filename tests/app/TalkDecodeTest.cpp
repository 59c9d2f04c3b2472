// tools/talk_decode reads "talk.dat" as the program writes it (this test writes it with the
// program's own log) and prints the SIP messages as plain text: scrambled datagrams unscrambled,
// GBK shown as UTF-8, records found by their stated length whatever their bytes hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "app/Log.h"
#include "support/TempDir.h"

namespace {

std::string Decode(const std::string& path, const std::string& options = {}) {
    const std::string command = "python3 '" + std::string(PEXILO_SOURCE_DIR) + "/tools/talk_decode/talk_decode.py' " +
                                options + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run python3";
    std::string output;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (::pclose(pipe) != 0) output += "\n(the tool failed)";
    return output;
}

TEST(TalkDecode, PrintsEveryMessagePlainWhateverItsBytes) {
    TempDir dir;
    const std::string path = dir.File("talk.dat");
    ASSERT_TRUE(PrepareLog(path));
    // Scrambled on the wire, with the display name "档" (GBK B5 B5), which scrambles to two NULs.
    std::string invite = "INVITE sip:9999@h SIP/2.0\r\nFrom: \"\xB5\xB5\" <sip:alice@h>\r\n\r\n";
    for (char& c : invite) c = static_cast<char>(static_cast<unsigned char>(c) ^ 0xB5);  // the wire's key
    LogSipMessage(true, invite);
    LogData("http://portal/x?a=1");
    // Plain, its body without a line end and holding a line like the log's own rule.
    const std::string ok = "SIP/2.0 200 OK\r\nContent-Length: 80\r\n\r\n" + std::string(76, '=') + "\nend";
    LogSipMessage(false, ok);
    LogError("Initial Stun", "Can't reach stun server");
    CloseLog();
    // A record cut short, as when the program ended in the middle of writing it.
    {
        std::FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        const std::string cut = std::string(76, '=') + "\nIN 40 Sun Dec 13 07:00:00 2026\n" + std::string(76, '=') +
                                "\nSIP/2.0 180 Ringing\r\n";
        std::fwrite(cut.data(), 1, cut.size(), f);
        std::fclose(f);
    }

    const std::string when = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})";
    const std::regex expected("--- OUT " + std::to_string(invite.size()) + " bytes, " + when +
                              ", scrambled\n"
                              "INVITE sip:9999@h SIP/2\\.0\nFrom: \"档\" <sip:alice@h>\n\n"
                              "--- IN " + std::to_string(ok.size()) + " bytes, " +
                              when +
                              "\n"
                              "SIP/2\\.0 200 OK\nContent-Length: 80\n\n" +
                              std::string(76, '=') +
                              "\nend\n"
                              "--- IN 40 bytes, Sun Dec 13 07:00:00 2026\n"
                              "SIP/2\\.0 180 Ringing\n\\(cut short: 21 of 40 bytes\\)\n");
    const std::string plain = Decode(path);
    EXPECT_TRUE(std::regex_match(plain, expected)) << plain;

    // --all keeps the other lines where they were; --crlf the line ends.
    const std::string all = Decode(path, "--all --crlf");
    EXPECT_NE(all.find("\r\n\r\n[Data] http://portal/x?a=1\n--- IN " + std::to_string(ok.size())), std::string::npos) << all;
    EXPECT_NE(all.find("\nend\n[Error] [Initial Stun] Can't reach stun server\n--- IN 40"), std::string::npos) << all;
}

}  // namespace
