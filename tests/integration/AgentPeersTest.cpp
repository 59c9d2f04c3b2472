// Calls between agents through kamailio on loopback (registrar and proxy with digest
// authentication), plain and behind the scrambling relay: two pexilo-ua processes driven by
// their commands and read by their JSON lines; and 200 calls in a row between two user agents
// in this process that must leave no line behind. The peers are started here; a missing kamailio
// fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "PeerProcess.h"
#include "app/Log.h"
#include "client/RegistrationKeeper.h"
#include "media/OwnAddress.h"
#include "sip/CallTestSupport.h"
#include "sip/SipControl.h"
#include "support/NotificationQueue.h"
#include "support/TempDir.h"

using integration::AgentProcess;
using integration::PeerProcess;
using siptest::kLoopback;

namespace {

const std::string kPeers = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/peers/";
const std::string kRelay = std::string(PEXILO_SOURCE_DIR) + "/tools/scramble_relay/scramble_relay.py";

class KamailioFixture {
public:
    explicit KamailioFixture(TempDir& dir) : dir_(dir) {}

    // `defines` are the configuration's "-A" switches (WITH_RECORD_ROUTE, ...).
    void Start(const std::vector<std::string>& defines = {}) {
        const std::string kamailio =
            integration::FindProgram({"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"});
        ASSERT_FALSE(kamailio.empty()) << "kamailio is missing (scripts/setup)";
        port = siptest::FreeUdpPort();
        std::ifstream in(kPeers + "kamailio_proxy.cfg");
        std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cfg = std::regex_replace(cfg, std::regex("@PORT@"), std::to_string(port));
        cfg = std::regex_replace(cfg, std::regex("@ECHO@"), "9999");
        cfg = std::regex_replace(cfg, std::regex("@ECHO_PORT@"), std::to_string(siptest::FreeUdpPort()));
        std::ofstream(dir_.File("kamailio.cfg")) << cfg;
        std::vector<std::string> args{kamailio,
                                      "-f",
                                      dir_.File("kamailio.cfg"),
                                      "-DD",
                                      "-E",
                                      "-w",
                                      dir_.path().string(),
                                      "-Y",
                                      dir_.path().string(),
                                      "-m",
                                      "32",
                                      "-M",
                                      "4"};
        for (const std::string& define : defines) args.insert(args.end(), {"-A", define});
        server = std::make_unique<PeerProcess>(args, dir_.File("kamailio.out"));
        ASSERT_TRUE(server->Started());
        ASSERT_TRUE(integration::WaitUntilBound(port, 10000)) << server->Log();
    }

    // The port clients talk to: kamailio, or a relay in front of it.
    std::uint16_t Relay(bool relayed) {
        if (!relayed) return port;
        const std::uint16_t relayPort = siptest::FreeUdpPort();
        relay = integration::StartRelay(kRelay, relayPort, port, dir_.File("relay.out"));
        EXPECT_TRUE(relay->Started());
        EXPECT_TRUE(integration::WaitUntilBound(relayPort, 5000)) << relay->Log();
        return relayPort;
    }

    std::uint16_t port = 0;
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<PeerProcess> relay;

private:
    TempDir& dir_;
};

struct AgentCase {
    const char* name;
    bool relayed;
    bool callerHangsUp;
};

// Two pexilo-ua processes against one kamailio.
class AgentPair : public ::testing::Test {
protected:
    std::unique_ptr<AgentProcess> Agent(const std::string& user, std::uint16_t serverPort, bool scramble,
                                        std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {PEXILO_UA,
                                         "--home",
                                         dir.File(user),
                                         "--sip-server",
                                         "127.0.0.1:" + std::to_string(serverPort),
                                         "--user",
                                         user,
                                         "--password",
                                         "secret",
                                         "--local-address",
                                         "127.0.0.1",
                                         "--wire-scramble",
                                         scramble ? "1" : "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<AgentProcess>(args, dir.File(user + ".err"));
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const char* user : {"alice", "bob"}) {
                std::ifstream log(dir.File(user) + "/talk.dat");
                std::cerr << "---- " << user << " talk.dat ----\n" << log.rdbuf() << "\n";
            }
            if (kamailio.server) std::cerr << "---- kamailio ----\n" << kamailio.server->Log() << "\n";
        }
    }

    TempDir dir;
    KamailioFixture kamailio{dir};
};

class TwoAgents : public AgentPair, public ::testing::WithParamInterface<AgentCase> {};

void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 16-bit mono 8 kHz WAV file of a 440 Hz tone.
void WriteTone(const std::string& path, int seconds) {
    std::string samples;
    for (int i = 0; i < 8000 * seconds; ++i) {
        PutLe(samples,
              static_cast<std::uint16_t>(
                  static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0))),
              2);
    }
    std::string wav = "RIFF";
    PutLe(wav, 36 + static_cast<std::uint32_t>(samples.size()), 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);
    PutLe(wav, 1, 2);
    PutLe(wav, 8000, 4);
    PutLe(wav, 16000, 4);
    PutLe(wav, 2, 2);
    PutLe(wav, 16, 2);
    wav += "data";
    PutLe(wav, static_cast<std::uint32_t>(samples.size()), 4);
    std::ofstream(path, std::ios::binary) << wav << samples;
}

// Samples louder than a whisper in a 16-bit WAV file written by the agent (44-byte header).
int LoudSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int loud = 0;
    for (std::size_t i = 44; i + 1 < data.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(data[i]) |
                                                      (static_cast<unsigned char>(data[i + 1]) << 8));
        if (std::abs(sample) > 1000) ++loud;
    }
    return loud;
}

std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::size_t start = at + key.size();
    if (line[start] == '"') {
        ++start;
        return line.substr(start, line.find('"', start) - start);
    }
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// The SIP messages the agent with program directory `home` logged as sent ("OUT") or received
// ("IN") whose first line begins with `start`. Each logged message is a rule, the direction with
// the message's size and the time, a rule, then the message itself.
std::vector<std::string> LoggedMessages(const std::string& home, const std::string& direction,
                                        const std::string& start) {
    std::ifstream in(home + "/talk.dat", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string rule(76, '=');
    std::vector<std::string> found;
    const std::string head = rule + "\n" + direction + " ";
    for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const std::size_t sizeAt = at + head.size();
        const std::size_t body = log.find(rule + "\n", sizeAt);
        if (body == std::string::npos) break;
        const std::size_t size = std::stoul(log.substr(sizeAt, log.find(' ', sizeAt) - sizeAt));
        const std::string message = log.substr(body + rule.size() + 1, size);
        if (message.rfind(start, 0) == 0) found.push_back(message);
    }
    return found;
}

// The payload types of a description's video line whose port is not 0; empty without one.
std::vector<int> VideoPayloads(const std::string& message) {
    static const std::regex line(R"(\r\nm=video ([1-9]\d*) RTP/AVP((?: \d+)+)\r\n)");
    std::smatch m;
    if (!std::regex_search(message, m, line)) return {};
    std::vector<int> types;
    std::istringstream list(m[2].str());
    for (int type = 0; list >> type;) types.push_back(type);
    return types;
}

TEST_P(TwoAgents, CallWithDtmfAndHangUp) {
    const AgentCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(kamailio.Start());
    const std::uint16_t port = kamailio.Relay(c.relayed);
    // Alice speaks a tone, Bob records what he hears.
    WriteTone(dir.File("tone.wav"), 3);
    auto alice = Agent("alice", port, c.relayed, {"--audio-in", dir.File("tone.wav")});
    auto bob = Agent("bob", port, c.relayed, {"--audio-out", dir.File("heard.wav")});
    ASSERT_TRUE(alice->WaitEvent("registered")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("registered")) << bob->Output();

    alice->Send("call bob");
    const auto incoming = bob->WaitEvent("incoming");
    ASSERT_TRUE(incoming) << bob->Output();
    EXPECT_EQ(Field(*incoming, "peer"), "alice");
    ASSERT_TRUE(alice->WaitEvent("ringing")) << alice->Output();
    bob->Send("answer");
    ASSERT_TRUE(alice->WaitEvent("answered")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("answered")) << bob->Output();
    ASSERT_TRUE(bob->WaitEvent("established")) << bob->Output();

    alice->Send("dtmf 19#");
    for (const char* digit : {"1", "9", "#"}) {
        const auto got = bob->WaitEvent("dtmf_received");
        ASSERT_TRUE(got) << bob->Output();
        EXPECT_EQ(Field(*got, "digit"), digit);
    }

    // The caller puts the call on hold and takes it back: a re-INVITE each time.
    alice->Send("hold");
    ASSERT_TRUE(alice->WaitEvent("holding")) << alice->Output();
    ASSERT_TRUE(alice->WaitEvent("media_changed")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("media_changed")) << bob->Output();
    alice->Send("resume");
    ASSERT_TRUE(alice->WaitEvent("media_changed")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("media_changed")) << bob->Output();

    // A second of conversation for the tone to be heard. (The file device records anew each
    // time the engine starts it again, as after the re-INVITEs: this is the part that stays.)
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    AgentProcess& hanger = c.callerHangsUp ? *alice : *bob;
    AgentProcess& other = c.callerHangsUp ? *bob : *alice;
    hanger.Send("hangup");
    const auto local = hanger.WaitEvent("hangup");
    ASSERT_TRUE(local) << hanger.Output();
    EXPECT_EQ(Field(*local, "by"), "local");
    const auto remote = other.WaitEvent("hangup");
    ASSERT_TRUE(remote) << other.Output();
    EXPECT_EQ(Field(*remote, "by"), "remote");

    for (AgentProcess* a : {alice.get(), bob.get()}) {
        a->Send("status");
        const auto status = a->WaitEvent("status");
        ASSERT_TRUE(status);
        EXPECT_EQ(Field(*status, "lines"), "0") << *status;
        a->Send("quit");
        ASSERT_TRUE(a->WaitEvent("exit", 5000)) << a->Output();
        EXPECT_EQ(a->WaitExit(5000), 0);
    }
    // Bob's last quality line counts the whole call's playout: a loopback call raises its
    // delay a frame or two (a few more on a loaded machine) and conceals far less than the second
    // it lasted.
    const auto qualities = bob->Events("quality");
    ASSERT_FALSE(qualities.empty()) << bob->Output();
    EXPECT_EQ(Field(qualities.back(), "final"), "true") << qualities.back();
    EXPECT_LE(std::stoll(Field(qualities.back(), "held")), 10) << qualities.back();
    EXPECT_LT(std::stoll(Field(qualities.back(), "concealed")), 40) << qualities.back();
    EXPECT_GE(std::stoll(Field(qualities.back(), "skipped")), 0) << qualities.back();
    // A fifth of a second of the tone at least reached Bob.
    EXPECT_GT(LoudSamples(dir.File("heard.wav")), 1600)
        << std::filesystem::file_size(dir.File("heard.wav")) << " bytes";
    // The caller keeps the call in its history, the callee does not.
    EXPECT_EQ(alice->Events("history").size(), 1u);
    EXPECT_TRUE(bob->Events("history").empty());
}

INSTANTIATE_TEST_SUITE_P(Kamailio, TwoAgents,
                         ::testing::Values(AgentCase{"PlainCallerHangsUp", false, true},
                                           AgentCase{"PlainCalleeHangsUp", false, false},
                                           AgentCase{"RelayedCallerHangsUp", true, true},
                                           AgentCase{"RelayedCalleeHangsUp", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoAgents, VideoCallWithTheTestPicture) {
    ASSERT_NO_FATAL_FAILURE(kamailio.Start());
    auto alice = Agent("alice", kamailio.port, false, {"--null-audio", "--video-source", "test"});
    auto bob = Agent("bob", kamailio.port, false, {"--null-audio", "--video-source", "test"});
    ASSERT_TRUE(alice->WaitEvent("registered")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("registered")) << bob->Output();
    alice->Send("call bob");
    ASSERT_TRUE(bob->WaitEvent("incoming")) << bob->Output();
    bob->Send("answer");
    ASSERT_TRUE(alice->WaitEvent("answered")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("established")) << bob->Output();

    // Video runs only on an agreed video line: pictures decoded at each end show that both
    // offered it, agreed on it, and sent and received it. Two seconds at 15 pictures a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for (AgentProcess* a : {alice.get(), bob.get()}) {
        a->Send("stats");
        const auto quality = a->WaitEvent("quality");
        ASSERT_TRUE(quality) << a->Output();
        EXPECT_GE(std::stoi(Field(*quality, "video_frames_sent")), 10) << *quality;
        EXPECT_GE(std::stoi(Field(*quality, "video_frames_received")), 10) << *quality;
    }
    // Both descriptions carry the video line: the offer lists H.263 and MP4V-ES, the answer
    // takes the first of them both ends have, H.263.
    const auto offers = LoggedMessages(dir.File("alice"), "OUT", "INVITE ");
    const auto answers = LoggedMessages(dir.File("bob"), "OUT", "SIP/2.0 200 ");
    const auto offer = std::find_if(offers.begin(), offers.end(),
                                    [](const std::string& m) { return !VideoPayloads(m).empty(); });
    const auto answer = std::find_if(answers.begin(), answers.end(),
                                     [](const std::string& m) { return !VideoPayloads(m).empty(); });
    ASSERT_NE(offer, offers.end()) << "no INVITE with a video line";
    ASSERT_NE(answer, answers.end()) << "no 200 with a video line";
    EXPECT_EQ(VideoPayloads(*offer), (std::vector<int>{34, 98})) << *offer;
    EXPECT_NE(offer->find("a=rtpmap:98 MP4V-ES/90000"), std::string::npos) << *offer;
    ASSERT_FALSE(VideoPayloads(*answer).empty());
    EXPECT_EQ(VideoPayloads(*answer).front(), 34) << *answer;
    EXPECT_NE(answer->find("a=rtpmap:34 H263/90000"), std::string::npos) << *answer;
    alice->Send("hangup");
    ASSERT_TRUE(bob->WaitEvent("hangup")) << bob->Output();
    for (AgentProcess* a : {alice.get(), bob.get()}) {
        a->Send("quit");
        EXPECT_EQ(a->WaitExit(5000), 0);
    }
}

TEST_F(TwoAgents, UnknownCalleeAndBadInput) {
    ASSERT_NO_FATAL_FAILURE(kamailio.Start());
    auto alice = Agent("alice", kamailio.port, false, {"--null-audio"});
    ASSERT_TRUE(alice->WaitEvent("registered")) << alice->Output();
    // Nobody registered as carol: the proxy answers 404.
    alice->Send("call carol");
    const auto failed = alice->WaitEvent("call_failed");
    ASSERT_TRUE(failed) << alice->Output();
    EXPECT_EQ(Field(*failed, "status"), "404");
    EXPECT_EQ(Field(*failed, "text"), "被叫不可达，请按拨号规则检查号码格式");
    ASSERT_TRUE(alice->WaitEvent("line_removed"));

    for (const char* bad :
         {"frobnicate", "call", "dtmf 12x", "hangup", "answer", "hold", "call a b", "\x01\x02\xff garbage"}) {
        alice->Send(bad);
        const auto error = alice->WaitEvent("error");
        ASSERT_TRUE(error) << bad << "\n" << alice->Output();
    }
    // Deregistration and registration by command.
    alice->Send("unregister");
    ASSERT_TRUE(alice->WaitEvent("unregistered")) << alice->Output();
    alice->Send("register");
    ASSERT_TRUE(alice->WaitEvent("registered")) << alice->Output();
    alice->Send("quit");
    EXPECT_EQ(alice->WaitExit(5000), 0);

    // Bad options: a message and exit status 2, never a crash.
    for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"},
                                          {"--wire-scramble", "7"},
                                          {"--sip-server", "127.0.0.1"},
                                          {"--local-address", "nowhere"},
                                          {"--null-audio", "--audio-in", "x.wav"},
                                          {"--user"}}) {
        args.insert(args.begin(), {PEXILO_UA, "--home", dir.File("bad")});
        AgentProcess bad(args, dir.File("bad.err"));
        ASSERT_TRUE(bad.WaitEvent("error", 5000)) << bad.Output();
        EXPECT_EQ(bad.WaitExit(5000), 2) << bad.Output();
    }
}

// Whatever bytes a peer puts in its headers, every event line is valid UTF-8 JSON: invalid
// sequences become U+FFFD. The test plays the registrar and the caller on one socket; the INVITE
// has the bytes F2 FF (a four-byte lead and a byte UTF-8 never uses) in From and Call-ID. Python's
// json module (strict UTF-8 decoding first) judges the lines.
TEST_F(AgentPair, StrayBytesFromAPeerLeaveEveryEventLineValidJson) {
    siptest::UdpTestPeer server;
    ASSERT_TRUE(server.Ok());
    const std::uint16_t agentPort = siptest::FreeUdpPort();
    auto alice = Agent("alice", server.Port(), false,
                       {"--local-port", std::to_string(agentPort), "--null-audio", "--no-stun"});
    std::uint16_t from = 0;
    const auto registration = server.Receive(5000, &from);
    ASSERT_TRUE(registration) << alice->Output();
    ASSERT_EQ(registration->rfind("REGISTER ", 0), 0u) << *registration;
    ASSERT_TRUE(server.SendTo(from, siptest::AnswerTo(*registration, 200, "OK",
                                                      siptest::HeaderLine(*registration, "Contact") +
                                                          ";expires=3600\r\nExpires: 3600\r\n")));
    ASSERT_TRUE(alice->WaitEvent("registered")) << alice->Output();

    const std::string stray = "\xF2\xFF";
    const std::string sdp =
        "v=0\r\no=x 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string invite = "INVITE sip:alice@127.0.0.1:" + std::to_string(agentPort) + " SIP/2.0\r\n" +
                               "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(server.Port()) +
                               ";branch=z9hG4bK-stray1\r\n"
                               "From: \"" +
                               stray + "x\" <sip:" + stray +
                               "@127.0.0.1>;tag=f1\r\n"
                               "To: <sip:alice@127.0.0.1>\r\n"
                               "Call-ID: " +
                               stray +
                               "call@127.0.0.1\r\n"
                               "CSeq: 1 INVITE\r\n"
                               "Contact: <sip:caller@127.0.0.1:" +
                               std::to_string(server.Port()) +
                               ">\r\n"
                               "Max-Forwards: 70\r\nContent-Type: application/sdp\r\n"
                               "Content-Length: " +
                               std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    ASSERT_TRUE(server.SendTo(agentPort, invite));
    const auto incoming = alice->WaitEvent("incoming");
    ASSERT_TRUE(incoming) << alice->Output();
    EXPECT_NE(incoming->find("\xEF\xBF\xBD"), std::string::npos) << *incoming;  // U+FFFD
    alice->Send("lines");
    ASSERT_TRUE(alice->WaitEvent("lines")) << alice->Output();
    alice->Send("status");
    ASSERT_TRUE(alice->WaitEvent("status")) << alice->Output();
    alice->Send("call " + stray);  // refused: the reason quotes the command
    ASSERT_TRUE(alice->WaitEvent("dial_refused")) << alice->Output();
    alice->Send("quit");
    ASSERT_TRUE(alice->WaitEvent("exit", 5000)) << alice->Output();

    const std::string output = alice->Output();
    EXPECT_EQ(output.find(stray), std::string::npos);
    const std::string lines = dir.File("events.jsonl");
    std::ofstream(lines, std::ios::binary) << output;
    const std::string check =
        "/usr/bin/python3 -c 'import json,sys\n"
        "for l in open(sys.argv[1], \"rb\").read().decode(\"utf-8\").splitlines(): json.loads(l)' " +
        lines;
    EXPECT_EQ(std::system(check.c_str()), 0) << output;
}

struct HoldCase {
    const char* name;
    std::vector<std::string> defines;  // kamailio's "-A" switches
    bool callerHangsUp;
};

class AgentsHold : public AgentPair, public ::testing::WithParamInterface<HoldCase> {};

// Bob calls alice through kamailio; each side holds and resumes in turn, then one side hangs
// up. Every re-INVITE is answered (the callee's too, whose CSeq numbers count apart from the
// caller's), nothing is left to ring as a phantom call, and no request meets a 481.
TEST_P(AgentsHold, HoldAndResumeFromEitherSideThenHangUp) {
    const HoldCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(kamailio.Start(c.defines));
    auto alice = Agent("alice", kamailio.port, false);
    auto bob = Agent("bob", kamailio.port, false);
    ASSERT_TRUE(alice->WaitEvent("registered")) << alice->Output();
    ASSERT_TRUE(bob->WaitEvent("registered")) << bob->Output();

    bob->Send("call alice");
    ASSERT_TRUE(alice->WaitEvent("incoming")) << alice->Output();
    alice->Send("answer");
    ASSERT_TRUE(bob->WaitEvent("answered")) << bob->Output();
    ASSERT_TRUE(alice->WaitEvent("established")) << alice->Output();

    for (const bool calleeActs : {true, false}) {
        AgentProcess& actor = calleeActs ? *alice : *bob;
        AgentProcess& other = calleeActs ? *bob : *alice;
        for (const char* verb : {"hold", "resume"}) {
            SCOPED_TRACE(std::string(calleeActs ? "alice " : "bob ") + verb);
            actor.Send(verb);
            ASSERT_TRUE(actor.WaitEvent(std::string(verb) == "hold" ? "holding" : "resuming"))
                << actor.Output();
            // The far end takes the new offer, and our side the answer to it.
            ASSERT_TRUE(other.WaitEvent("media_changed")) << other.Output();
            ASSERT_TRUE(actor.WaitEvent("media_changed")) << actor.Output();
            // status tells whether the call is held; lines name the state in words.
            actor.Send("status");
            const auto status = actor.WaitEvent("status");
            ASSERT_TRUE(status) << actor.Output();
            EXPECT_EQ(Field(*status, "hold"), std::string(verb) == "hold" ? "true" : "false") << *status;
            actor.Send("lines");
            const auto lines = actor.WaitEvent("lines");
            ASSERT_TRUE(lines) << actor.Output();
            EXPECT_EQ(Field(*lines, "count"), "1") << *lines;
            EXPECT_NE(lines->find("\"lines\":[\"talking "), std::string::npos) << *lines;
            EXPECT_EQ(lines->find("e_talking"), std::string::npos) << *lines;
        }
    }

    AgentProcess& hanger = c.callerHangsUp ? *bob : *alice;
    AgentProcess& hungUp = c.callerHangsUp ? *alice : *bob;
    hanger.Send("hangup");
    const auto local = hanger.WaitEvent("hangup");
    ASSERT_TRUE(local) << hanger.Output();
    EXPECT_EQ(Field(*local, "by"), "local");
    const auto remote = hungUp.WaitEvent("hangup");
    ASSERT_TRUE(remote) << hungUp.Output();
    EXPECT_EQ(Field(*remote, "by"), "remote");
    ASSERT_TRUE(hanger.WaitEvent("line_removed")) << hanger.Output();
    ASSERT_TRUE(hungUp.WaitEvent("line_removed")) << hungUp.Output();
    // A stale re-INVITE retransmitted by the server would now ring as a new call.
    EXPECT_FALSE(alice->WaitEvent("incoming", 3000)) << alice->Output();
    EXPECT_FALSE(bob->WaitEvent("incoming", 100)) << bob->Output();
    alice.reset();
    bob.reset();
    for (const char* user : {"alice", "bob"}) {
        const std::string log = siptest::ReadFile(dir.File(user) + "/talk.dat");
        EXPECT_EQ(log.find("SIP/2.0 481"), std::string::npos) << user;
        // Where the server challenges re-INVITEs, each side's holds met a 407 and went again.
        const bool challenged =
            std::find(c.defines.begin(), c.defines.end(), "WITH_REINVITE_CHALLENGE") != c.defines.end();
        if (challenged) {
            EXPECT_NE(log.find("SIP/2.0 407"), std::string::npos) << user;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kamailio, AgentsHold,
    ::testing::Values(HoldCase{"CallerHangsUp", {}, true},
                      // The stock dialog branch (a REGISTER with the challenge's To tag gets 404)
                      // and a server that challenges every re-INVITE with 407.
                      HoldCase{"ChallengedReInvitesCalleeHangsUp",
                               {"WITH_RECORD_ROUTE", "WITH_STOCK_TOTAG", "WITH_REINVITE_CHALLENGE"},
                               false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// Two user agents of this process, registered with kamailio through their keepers.
class InProcessAgent {
public:
    InProcessAgent(const std::string& user, std::uint16_t serverPort) {
        localPort = siptest::FreeUdpPort();
        sip.SetListen(localPort, kLoopback);
        sip.SetServer(kLoopback, serverPort);
        sip.SetWireScramble(false);
        sip.SetAccount({user, "secret", "127.0.0.1", serverPort, "127.0.0.1", localPort});
        sip.SetSink(&queue);
        sip.SetMedia(&media);
    }
    ~InProcessAgent() { sip.StopModule(); }

    // Pumps notifications (the keeper sees them all) until `kind` arrived.
    bool RunUntil(NotifyKind kind, int timeoutMs = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (auto n = queue.WaitPop(20)) {
                keeper.OnNotification(*n);
                if (n->kind == kind) {
                    lastLine = n->lineId;
                    return true;
                }
            }
        }
        return false;
    }

    std::uint16_t localPort = 0;
    std::int32_t lastLine = 0;
    CNotificationQueue queue;
    calltest::FakeCallMedia media;
    SIP_Control sip;
    ManualClock keeperClock;
    CRegistrationKeeper keeper{sip, keeperClock};
};

TEST_F(TwoAgents, TwoHundredCallsLeaveNoLineBehind) {
    ASSERT_NO_FATAL_FAILURE(kamailio.Start());
    PrepareLog(dir.File("talk.dat"));
    LocalAddresses().Assign({"127.0.0.1"});
    {
        InProcessAgent alice("alice", kamailio.port);
        InProcessAgent bob("bob", kamailio.port);
        ASSERT_TRUE(alice.sip.StartModule());
        ASSERT_TRUE(bob.sip.StartModule());
        alice.keeper.Start();
        bob.keeper.Start();
        ASSERT_TRUE(alice.RunUntil(NotifyKind::e_registered));
        ASSERT_TRUE(bob.RunUntil(NotifyKind::e_registered));
        for (int i = 0; i < 200; ++i) {
            SCOPED_TRACE(i);
            alice.sip.SetCalleeNumber("bob");
            ASSERT_EQ(alice.sip.StartCall(), 0);
            ASSERT_TRUE(bob.RunUntil(NotifyKind::e_incoming));
            ASSERT_EQ(bob.lastLine, kFirstLineId + i);
            ASSERT_EQ(bob.sip.AcceptCall(1), 0);
            ASSERT_TRUE(alice.RunUntil(NotifyKind::e_answered));
            ASSERT_TRUE(bob.RunUntil(NotifyKind::e_established));
            // Every other call is ended by the callee.
            InProcessAgent& hanger = i % 2 == 0 ? alice : bob;
            InProcessAgent& other = i % 2 == 0 ? bob : alice;
            hanger.sip.EndCall(0, 1);
            ASSERT_TRUE(hanger.RunUntil(NotifyKind::e_ended));
            ASSERT_TRUE(other.RunUntil(NotifyKind::e_remote_hangup));
            ASSERT_EQ(alice.sip.LineCount(), 0u);
            ASSERT_EQ(bob.sip.LineCount(), 0u);
        }
        // Each call was a new line of the callee's.
        EXPECT_EQ(bob.lastLine, kFirstLineId + 199);
        // Nothing waits for an answer any more.
        EXPECT_EQ(alice.sip.Retrans().Size(), 0u);
        EXPECT_EQ(bob.sip.Retrans().Size(), 0u);
    }
    LocalAddresses().Assign({});
    CloseLog();
}

}  // namespace

namespace {

// The README's run command against its local service (portal, kamailio behind the relay, stund,
// the echo callee), with the agent built here.
TEST(Demo, LogsInRegistersCallsTheEchoNumberAndHangsUp) {
    TempDir dir;
    setenv("PEXILO_DEMO_UA", PEXILO_UA, 1);
    setenv("PEXILO_DEMO_HOME", dir.File("home").c_str(), 1);
    AgentProcess demo({"/bin/bash", std::string(PEXILO_SOURCE_DIR) + "/scripts/demo"}, dir.File("demo.err"));
    // The portal login names the relay in front of kamailio; the network check finds stund.
    const auto logged = demo.WaitEvent("logged_in", 20000);
    ASSERT_TRUE(logged) << demo.Output() << siptest::ReadFile(dir.File("demo.err"));
    ASSERT_TRUE(demo.WaitEvent("registered", 10000))
        << demo.Output() << siptest::ReadFile(dir.File("demo.err"));
    ASSERT_TRUE(demo.WaitEvent("answered", 10000)) << demo.Output();
    for (const char* digit : {"1", "2", "3"}) {
        const auto got = demo.WaitEvent("dtmf_received", 10000);
        ASSERT_TRUE(got) << demo.Output();
        EXPECT_EQ(Field(*got, "digit"), digit);
    }
    const auto quality = demo.WaitEvent("quality", 10000);
    ASSERT_TRUE(quality) << demo.Output();
    EXPECT_GT(std::stoi(Field(*quality, "received")), 0) << *quality;
    ASSERT_TRUE(demo.WaitEvent("hangup", 10000)) << demo.Output();
    ASSERT_TRUE(demo.WaitEvent("exit", 10000)) << demo.Output();
    EXPECT_EQ(demo.WaitExit(10000), 0) << siptest::ReadFile(dir.File("demo.err"));
    EXPECT_TRUE(demo.Events("login_failed").empty()) << demo.Output();
    const auto probes = demo.Events("nat");
    EXPECT_FALSE(probes.empty()) << demo.Output();
    for (const std::string& probe : probes) EXPECT_NE(Field(probe, "type"), "blocked") << probe;
    unsetenv("PEXILO_DEMO_UA");
    unsetenv("PEXILO_DEMO_HOME");
}

}  // namespace
