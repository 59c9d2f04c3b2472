// The first call with a phone that is not ours: pexilo-ua and baresip through kamailio on
// loopback, each calling the other in turn. Each side's microphone is a WAV file of its own tone
// (440 Hz for the agent, 1 kHz for baresip); each side records what it hears, and both recordings
// must hold the far side's tone and not the own one. DTMF sent by the agent must reach baresip as
// the digits sent. baresip hangs up when its file ends: that ends the call it answers; the agent
// ends the call it answers itself. The peers are started here; a missing kamailio or baresip fails
// the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "BaresipPeer.h"
#include "PeerProcess.h"
#include "engine/Signal.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

using integration::AgentProcess;
using integration::BaresipRecording;
using integration::BaresipControl;
using integration::SendDigitsAndHangUp;
using integration::ExpectFarTone;
using integration::Field;
using integration::kAgentTone;
using integration::kBaresipTone;
using integration::kSentAmplitude;
using integration::PeerProcess;
using integration::WriteBaresipHome;
using integration::WriteKamailioConfig;
using integration::WriteWav;

namespace {

struct CallCase {
    const char* name;
    bool agentCalls;
    bool agentHangsUp;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

class BaresipCall : public ::testing::TestWithParam<CallCase> {
protected:
    void StartKamailio() {
        const std::string program =
            integration::FindProgram({"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"});
        ASSERT_FALSE(program.empty()) << "kamailio is missing (scripts/setup)";
        kamailioPort = siptest::FreeUdpPort();
        WriteKamailioConfig(dir.File("kamailio.cfg"), "127.0.0.1", kamailioPort, siptest::FreeUdpPort());
        kamailio = integration::StartKamailio(program, dir.File("kamailio.cfg"), dir.path().string(),
                                              dir.File("kamailio.out"));
        ASSERT_TRUE(kamailio->Started());
        ASSERT_TRUE(integration::WaitUntilBound(kamailioPort, 10000)) << kamailio->Log();
    }

    // baresip registered as bob, its microphone `tone`, its recordings in recordings/.
    void StartBaresip(const std::string& tone) {
        const std::string program = integration::FindProgram({"/usr/bin/baresip", "/usr/local/bin/baresip"});
        ASSERT_FALSE(program.empty()) << "baresip is missing (scripts/setup: baresip-core)";
        const std::uint16_t ctrlPort = integration::FreeTcpPort();
        WriteBaresipHome({dir.File("baresip"), "127.0.0.1", siptest::FreeUdpPort(), ctrlPort, tone,
                          dir.File("recordings"), kamailioPort});
        baresip = std::make_unique<PeerProcess>(std::vector<std::string>{program, "-f", dir.File("baresip")},
                                                dir.File("baresip.out"));
        ASSERT_TRUE(baresip->Started());
        ASSERT_TRUE(control.Connect(ctrlPort, 10000)) << baresip->Log();
        ASSERT_TRUE(control.WaitRegistered(10000)) << baresip->Log() << control.All();
    }

    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "---- agent talk.dat ----\n" << ReadAll(dir.File("alice/talk.dat")) << "\n";
        if (kamailio) std::cerr << "---- kamailio ----\n" << kamailio->Log() << "\n";
        if (baresip) std::cerr << "---- baresip ----\n" << baresip->Log() << "\n";
        std::cerr << "---- baresip events ----\n" << control.All() << "\n";
    }

    TempDir dir;
    std::uint16_t kamailioPort = 0;
    std::unique_ptr<PeerProcess> kamailio;
    std::unique_ptr<PeerProcess> baresip;
    BaresipControl control;
};

TEST_P(BaresipCall, BothHearTheFarToneAndBaresipSeesTheDigits) {
    const CallCase& c = GetParam();
    // Unless the agent hangs up first, baresip's file sets the call's length; the agent's
    // outlasts it.
    WriteWav(dir.File("agent.wav"), signal_test::Tone(kAgentTone, 12, kSentAmplitude));
    WriteWav(dir.File("baresip.wav"),
             signal_test::Tone(kBaresipTone, c.agentHangsUp ? 10 : 4, kSentAmplitude));
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(StartBaresip(dir.File("baresip.wav")));

    std::vector<std::string> args = {PEXILO_UA,
                                     "--home",
                                     dir.File("alice"),
                                     "--sip-server",
                                     "127.0.0.1:" + std::to_string(kamailioPort),
                                     "--user",
                                     "alice",
                                     "--password",
                                     "secret",
                                     "--local-address",
                                     "127.0.0.1",
                                     "--wire-scramble",
                                     "0",
                                     "--audio-in",
                                     dir.File("agent.wav"),
                                     "--audio-out",
                                     dir.File("heard.wav")};
    if (!c.agentCalls) args.push_back("--auto-answer");
    AgentProcess agent(args, dir.File("alice.err"));
    ASSERT_TRUE(agent.WaitEvent("registered")) << agent.Output();

    if (c.agentCalls) {
        agent.Send("call bob");
    } else {
        control.Command("dial", "alice");
        const auto incoming = agent.WaitEvent("incoming");
        ASSERT_TRUE(incoming) << agent.Output();
        EXPECT_EQ(Field(*incoming, "peer"), "bob");
    }
    ASSERT_TRUE(agent.WaitEvent("answered")) << agent.Output();
    ASSERT_TRUE(control.WaitEvent("CALL_ESTABLISHED")) << control.All();

    SendDigitsAndHangUp(agent, control, c.agentHangsUp);
    if (HasFatalFailure()) return;
    baresip->Stop();

    const struct {
        const char* who;
        std::string path;
        double far;
        double near;
    } recordings[] = {{"agent", dir.File("heard.wav"), kBaresipTone, kAgentTone},
                      {"baresip", BaresipRecording(dir.File("recordings")), kAgentTone, kBaresipTone}};
    for (const auto& r : recordings) ExpectFarTone(c.name, r.who, r.path, r.far, r.near);
}

INSTANTIATE_TEST_SUITE_P(Kamailio, BaresipCall,
                         ::testing::Values(CallCase{"AgentCallsBaresipHangsUp", true, false},
                                           CallCase{"BaresipCallsAgentHangsUp", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
