// The call with baresip again, with pexilo-ua behind a real NAT: the agent in the NAT lab's client
// namespace (10.77.1.2), kamailio, stund and baresip outside in the server namespace (198.18.0.2).
// The server namespace has no route back to the client's network: only what the agent learns from
// stund (the router's outside address and the mapped ports) and the pinholes the agent opens by
// sending first can carry the call. Each side calls the other in turn, the agent sends DTMF, each
// side plays its own tone and records what it hears, and both recordings must hold the far tone.
// The NAT keeps source ports (plain MASQUERADE), so the mapping stund reports is the one baresip
// reaches; it lets in only what answers the agent's own packets, so the proxy records the route
// and baresip's requests within the call reach the agent from the proxy's address. The peers and
// the namespaces are made here and go whatever the outcome; a missing peer, tool or root fails
// the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "BaresipPeer.h"
#include "NatLab.h"
#include "PeerProcess.h"
#include "StunServerProcess.h"
#include "engine/Signal.h"
#include "support/TempDir.h"

using integration::AgentProcess;
using integration::BaresipControl;
using integration::SendDigitsAndHangUp;
using integration::BaresipRecording;
using integration::ExpectFarTone;
using integration::Field;
using integration::FindProgram;
using integration::kAgentTone;
using integration::kBaresipTone;
using integration::kSentAmplitude;
using integration::NatLab;
using integration::PeerProcess;
using integration::StunServerProcess;
using integration::WriteBaresipHome;
using integration::WriteKamailioConfig;
using integration::WriteWav;

namespace {

// The lab's addresses (nat_lab/nat_lab.sh): the namespaces are fresh, so fixed ports are free.
const std::string kClient = "10.77.1.2";
const std::string kRouterOutside = "198.18.0.1";
const std::string kServer = "198.18.0.2";
constexpr std::uint32_t kServerAddress = 0xC6120002;
constexpr std::uint16_t kProxyPort = 5060;
constexpr std::uint16_t kEchoPort = 5099;
constexpr std::uint16_t kBaresipSipPort = 5062;
constexpr std::uint16_t kBaresipCtrlPort = 4444;
// The agent's default STUN server: the SIP server's address, port 3478.
constexpr std::uint16_t kStunPort = 3478;

// The SIP messages the agent sent with an SDP body, as talk.dat holds them: each entry is a rule,
// "OUT <length> <time>" or "IN ...", a rule, then the message itself.
std::vector<std::string> SentWithSdp(const std::string& log) {
    const std::string rule = std::string(76, '=') + "\n";
    std::vector<std::string> found;
    for (std::size_t at = log.find(rule + "OUT "); at != std::string::npos; at = log.find(rule + "OUT ", at + 1)) {
        const std::size_t start = log.find(rule, at + rule.size());
        if (start == std::string::npos) break;
        const std::size_t end = log.find(rule, start + rule.size());
        const std::string message = log.substr(start + rule.size(), end == std::string::npos ? end : end - start - rule.size());
        if (message.find("\r\nm=audio ") != std::string::npos) found.push_back(message);
    }
    return found;
}

struct CallCase {
    const char* name;
    bool agentCalls;
    bool agentHangsUp;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

class NatCall : public ::testing::TestWithParam<CallCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"ip", "iptables", "stund", "kamailio", "baresip"}) {
            ASSERT_FALSE(FindProgram(tool).empty()) << tool << " is missing: run scripts/setup";
        }
        ASSERT_EQ(::geteuid(), 0u) << "the NAT lab needs root for its network namespaces";
        ip = FindProgram("ip");
    }

    // `argv` run in the lab's namespace `role`.
    std::vector<std::string> In(const char* role, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {ip, "netns", "exec", lab->Namespace(role)});
        return argv;
    }

    void StartServers() {
        lab = std::make_unique<NatLab>("cone", dir.File("lab.log"));
        ASSERT_TRUE(lab->ok()) << ReadAll(dir.File("lab.log"));

        stund = std::make_unique<StunServerProcess>(kServer, "198.18.0.3", kStunPort, dir.File("stund.log"),
                                                    std::vector<std::string>{"ip", "netns", "exec",
                                                                             lab->Namespace("srv")});
        ASSERT_TRUE(stund->Started());

        WriteKamailioConfig(dir.File("kamailio.cfg"), kServer, kProxyPort, kEchoPort);
        kamailio = std::make_unique<PeerProcess>(
            In("srv", {FindProgram("kamailio"), "-f", dir.File("kamailio.cfg"), "-A", "WITH_RECORD_ROUTE", "-DD",
                       "-E", "-w", dir.path().string(), "-Y", dir.path().string(), "-m", "32", "-M", "4"}),
            dir.File("kamailio.out"));
        ASSERT_TRUE(kamailio->Started());

        WriteBaresipHome({dir.File("baresip"), kServer, kBaresipSipPort, kBaresipCtrlPort, dir.File("baresip.wav"),
                          dir.File("recordings"), kProxyPort});
        baresip = std::make_unique<PeerProcess>(In("srv", {FindProgram("baresip"), "-f", dir.File("baresip")}),
                                                dir.File("baresip.out"));
        ASSERT_TRUE(baresip->Started());
        bool stunReady = false, proxyBound = false, connected = false;
        // The control connection is made in the server namespace, where its socket then stays.
        ASSERT_TRUE(lab->In("srv", [&] {
            proxyBound = integration::WaitUntilBound(kProxyPort, 10000, kServerAddress);
            connected = control.Connect(kBaresipCtrlPort, 10000, kServerAddress);
        }));
        ASSERT_TRUE(proxyBound) << kamailio->Log();
        ASSERT_TRUE(connected) << baresip->Log();
        ASSERT_TRUE(control.WaitRegistered(10000)) << baresip->Log() << control.All();
        // Seen from behind the NAT, as the agent will ask.
        ASSERT_TRUE(lab->InClient([&] { stunReady = stund->WaitReady(); }));
        ASSERT_TRUE(stunReady) << ReadAll(dir.File("stund.log"));
    }

    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "---- agent talk.dat ----\n" << ReadAll(dir.File("alice/talk.dat")) << "\n";
        if (kamailio) std::cerr << "---- kamailio ----\n" << kamailio->Log() << "\n";
        if (baresip) std::cerr << "---- baresip ----\n" << baresip->Log() << "\n";
        std::cerr << "---- baresip events ----\n" << control.All() << "\n";
    }

    TempDir dir;
    std::string ip;
    // Declared before the peers, so the namespaces go after the processes in them.
    std::unique_ptr<NatLab> lab;
    std::unique_ptr<StunServerProcess> stund;
    std::unique_ptr<PeerProcess> kamailio;
    std::unique_ptr<PeerProcess> baresip;
    BaresipControl control;
};

TEST_P(NatCall, BothHearTheFarToneThroughTheMappedAddresses) {
    const CallCase& c = GetParam();
    WriteWav(dir.File("agent.wav"), signal_test::Tone(kAgentTone, 12, kSentAmplitude));
    // Unless the agent hangs up first, baresip's file sets the call's length.
    WriteWav(dir.File("baresip.wav"), signal_test::Tone(kBaresipTone, c.agentHangsUp ? 10 : 4, kSentAmplitude));
    ASSERT_NO_FATAL_FAILURE(StartServers());

    std::vector<std::string> args = {PEXILO_UA, "--home", dir.File("alice"), "--sip-server",
                                     kServer + ":" + std::to_string(kProxyPort), "--user", "alice", "--password",
                                     "secret", "--local-address", kClient, "--wire-scramble", "0", "--audio-in",
                                     dir.File("agent.wav"), "--audio-out", dir.File("heard.wav")};
    if (!c.agentCalls) args.push_back("--auto-answer");
    AgentProcess agent(In("cli", args), dir.File("alice.err"));
    const auto sipNat = agent.WaitEvent("nat", 15000);
    ASSERT_TRUE(sipNat) << agent.Output() << ReadAll(dir.File("alice.err"));
    EXPECT_EQ(Field(*sipNat, "probe"), "sip");
    EXPECT_EQ(Field(*sipNat, "type"), "port restricted cone");
    const std::string sipMapped = Field(*sipNat, "address");
    ASSERT_THAT(sipMapped, ::testing::StartsWith(kRouterOutside + ":"));
    ASSERT_TRUE(agent.WaitEvent("registered", 10000)) << agent.Output();

    if (c.agentCalls) {
        agent.Send("call bob");
    } else {
        // The proxy reaches the agent at the mapping its registration left open.
        control.Command("dial", "alice");
        const auto incoming = agent.WaitEvent("incoming", 15000);
        ASSERT_TRUE(incoming) << agent.Output();
        EXPECT_EQ(Field(*incoming, "peer"), "bob");
    }
    ASSERT_TRUE(agent.WaitEvent("answered", 15000)) << agent.Output();
    ASSERT_TRUE(control.WaitEvent("CALL_ESTABLISHED")) << control.All();

    // RFC 2833 events ride the RTP stream: they reach baresip only through the NAT's mapping.
    SendDigitsAndHangUp(agent, control, c.agentHangsUp);
    if (HasFatalFailure()) return;
    baresip->Stop();

    // The audio port's mapping, as the agent's last probe before the call was answered found it.
    std::string audioMapped;
    std::istringstream output(agent.Output());
    for (std::string line; std::getline(output, line) && Field(line, "event") != "answered";) {
        if (Field(line, "event") == "nat" && Field(line, "probe") == "audio") audioMapped = Field(line, "address");
    }
    ASSERT_THAT(audioMapped, ::testing::StartsWith(kRouterOutside + ":")) << agent.Output();
    const std::string audioPort = audioMapped.substr(audioMapped.find(':') + 1);
    // baresip took the agent's media as coming from the mapped port it was offered.
    EXPECT_THAT(baresip->Log(), ::testing::HasSubstr("receiving from " + audioMapped + "\n"));

    // The offer (or answer) announced the mapped address and port; the private ones only as the
    // alternative for a peer behind the same NAT. Via and Contact carry the SIP port's mapping.
    const auto sent = SentWithSdp(ReadAll(dir.File("alice/talk.dat")));
    ASSERT_FALSE(sent.empty()) << ReadAll(dir.File("alice/talk.dat"));
    const std::string& sdp = sent.back();
    std::cout << "[ sdp      ] " << c.name << " (SIP mapped to " << sipMapped << ", audio to " << audioMapped
              << "):\n"
              << sdp.substr(sdp.find("\r\n\r\n") + 4) << std::endl;
    EXPECT_THAT(sdp, ::testing::StartsWith(c.agentCalls ? "INVITE sip:bob@" : "SIP/2.0 200 OK\r\n"));
    EXPECT_THAT(sdp, ::testing::HasSubstr("\r\nc=IN IP4 " + kRouterOutside + "\r\n"));
    EXPECT_THAT(sdp, ::testing::HasSubstr("\r\nm=audio " + audioPort + " "));
    EXPECT_THAT(sdp, ::testing::HasSubstr("\r\na=alt: public " + kRouterOutside + " " + audioPort + "\r\n"));
    EXPECT_THAT(sdp, ::testing::Not(::testing::HasSubstr("IN IP4 " + kClient)));
    EXPECT_THAT(sdp, ::testing::HasSubstr("\r\nContact: sip:alice@" + sipMapped + "\r\n"));
    if (c.agentCalls) {
        EXPECT_THAT(sdp, ::testing::HasSubstr("\r\nVia: SIP/2.0/UDP " + sipMapped + ";"));
    }

    ExpectFarTone(c.name, "agent", dir.File("heard.wav"), kBaresipTone, kAgentTone);
    ExpectFarTone(c.name, "baresip", BaresipRecording(dir.File("recordings")), kAgentTone, kBaresipTone);
}

INSTANTIATE_TEST_SUITE_P(ConeNat, NatCall,
                         ::testing::Values(CallCase{"AgentCallsBaresipHangsUp", true, false},
                                           CallCase{"BaresipCallsAgentHangsUp", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
