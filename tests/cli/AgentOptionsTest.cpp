// pexilo-ua's command line: what each option takes, and what is refused with which reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PreferenceSetting.h"
#include "cli/AgentOptions.h"

namespace {

// Parses `args` (after the program name); the reason of a refusal in `error`.
bool Parse(std::vector<std::string> args, AgentOptions& options, std::string& error) {
    // The parser reads argv as a program receives it: the program name first and a null pointer at
    // the end.
    args.insert(args.begin(), "pexilo-ua");
    std::vector<char*> argv;
    // argv points into args' own strings, which stay alive and unmoved until the parse returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ParseAgentOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

TEST(AgentOptionsTest, ValuesInBothFormsAndTheirDefaults) {
    AgentOptions o;
    std::string error;
    // Values are given both as "--name value" and as "--name=value". The flags take no value.
    ASSERT_TRUE(Parse(
        {"--home", "/tmp/h", "--user=alice", "--password", "pw", "--portal", "127.0.0.1:8080,http://b/x",
         "--local-port=5062", "--wire-scramble", "0", "--stun-server", "stun.example:3479", "--null-audio",
         "--auto-answer", "--raw-notify", "--remember", "--accept-update"},
        o, error))
        << error;
    EXPECT_EQ(o.home, "/tmp/h");
    EXPECT_EQ(o.user, "alice");
    EXPECT_EQ(o.password, "pw");
    // A bare host:port is the portal's request address on that host.
    EXPECT_EQ(o.portals, (std::vector<std::string>{"http://127.0.0.1:8080/gprs/mc.asp", "http://b/x"}));
    EXPECT_EQ(o.localPort, 5062);
    EXPECT_EQ(o.wireScramble, false);
    EXPECT_EQ(o.stunServer, "stun.example:3479");
    EXPECT_TRUE(o.nullAudio && o.autoAnswer && o.rawNotify && o.remember && o.acceptUpdate);
    EXPECT_FALSE(o.noStun || o.diagnose || o.help || o.version);

    AgentOptions none;
    ASSERT_TRUE(Parse({}, none, error)) << error;
    // With no arguments the optional values stay unset rather than taking defaults, so settings
    // the options do not name keep what the file had.
    EXPECT_FALSE(none.user.has_value());
    EXPECT_FALSE(none.password.has_value());
    EXPECT_FALSE(none.localPort.has_value());
    EXPECT_FALSE(none.wireScramble.has_value());
    EXPECT_TRUE(none.portals.empty());
}

// What the options change in the run's settings, and what they leave as the file had it.
TEST(AgentOptionsTest, TheRunsSettingsTakeTheOptions) {
    AgentOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--local-address", "127.0.0.1", "--wire-scramble", "0", "--video-source", "test",
                       "--sip-server", "127.0.0.1:5070", "--stun-server", "127.0.0.1:3479"},
                      o, error))
        << error;
    // Load is never called, so fields the options do not set keep the object's defaults.
    PreferenceSetting settings("/nonexistent/PRESET.DAT");
    ApplyToSettings(o, settings);
    EXPECT_EQ(settings.localAddress, "127.0.0.1");
    EXPECT_FALSE(settings.wireScramble);
    // Choosing a video source turns video calls on.
    EXPECT_TRUE(settings.videoCalls);
    EXPECT_EQ(settings.sipServer, "127.0.0.1");
    EXPECT_EQ(settings.sipServerPort, 5070);
    // --stun-server is kept as text in fixedStunServer, and STUN stays on.
    EXPECT_EQ(settings.fixedStunServer, "127.0.0.1:3479");
    EXPECT_TRUE(settings.stunOption);
    EXPECT_EQ(MediaOf(o).videoSource, "test");

    AgentOptions quiet;
    ASSERT_TRUE(Parse({"--no-stun", "--null-audio"}, quiet, error)) << error;
    PreferenceSetting defaults("/nonexistent/PRESET.DAT");
    ApplyToSettings(quiet, defaults);
    // --no-stun turns STUN off. wireScramble, which was not named, keeps its default.
    EXPECT_FALSE(defaults.stunOption);
    EXPECT_TRUE(defaults.wireScramble);
    EXPECT_TRUE(defaults.fixedStunServer.empty());
    EXPECT_TRUE(MediaOf(quiet).nullAudio);
}

TEST(AgentOptionsTest, RefusalsSayWhy) {
    // Each case is parsed into fresh options, and the reason must match exactly, including any
    // echoed value.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--sip-server", "127.0.0.1"}, "--sip-server wants HOST:PORT: 127.0.0.1"},
        {{"--sip-server", ":5060"}, "--sip-server wants HOST:PORT: :5060"},
        {{"--sip-server", "127.0.0.1:0"}, "--sip-server wants HOST:PORT: 127.0.0.1:0"},
        {{"--sip-server", "127.0.0.1:65536"}, "--sip-server wants HOST:PORT: 127.0.0.1:65536"},
        {{"--stun-server", "host:34x"}, "--stun-server wants HOST:PORT"},
        {{"--local-port", "0"}, "--local-port wants a port number: 0"},
        {{"--local-port", "123456"}, "--local-port wants a port number: 123456"},
        {{"--local-address", "localhost"}, "--local-address wants a dotted IPv4 address: localhost"},
        {{"--wire-scramble", "yes"}, "--wire-scramble wants 0 or 1"},
        {{"--portal", "a,b,c"}, "--portal takes at most two addresses"},
        {{"--portal", "a,"}, "--portal wants URL_A[,URL_B]"},
        {{"--user"}, "option --user needs a value"},
        {{"--colour"}, "unknown option --colour"},
        {{"stray"}, "unexpected argument stray"},
        {{"--no-stun", "--stun-server", "h:1"}, "--no-stun excludes --stun-server"},
        {{"--null-audio", "--sound-device", "x"},
         "--null-audio excludes --audio-in, --audio-out and --sound-device"},
        {{"--sip-server", "h:1", "--portal", "p:2"}, "--sip-server excludes --portal"},
        {{"--diagnose", "--sip-server", "h:1"},
         "--diagnose excludes --sip-server (the diagnostics run the portal login)"},
        {{"--audio-in", "/nonexistent/in.wav"}, "--audio-in file cannot be read: /nonexistent/in.wav"},
    };
    for (const auto& c : cases) {
        AgentOptions o;
        std::string error;
        // The first argument labels a failing case in the output.
        EXPECT_FALSE(Parse(c.args, o, error)) << c.args.front();
        EXPECT_EQ(error, c.reason) << c.args.front();
    }
}

}  // namespace
