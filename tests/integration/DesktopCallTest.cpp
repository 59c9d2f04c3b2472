// The desktop program as a person uses it, against the whole local service: pexilo (offscreen)
// starts with a remembered account, Return logs in through the portal simulator, the phone
// registers through the scrambling relay with kamailio, the number typed into the number box and
// Return call baresip (answering by itself, its microphone a 1 kHz tone), the tone comes out of
// the program's sound card (a PulseAudio null sink of the test's own, recorded from its
// monitor), a digit typed during the call reaches baresip as DTMF, the hang-up button ends the
// call, and after the desktop session ends (SIGTERM) the call is in Hist.dat. Keys and clicks go
// in through the program's scripted input (PEXILO_TEST_INPUT). A missing peer fails the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "BaresipPeer.h"
#include "PeerProcess.h"
#include "StunServerProcess.h"
#include "app/IniFile.h"
#include "app/PreferenceSetting.h"
#include "client/CallHistory.h"
#include "engine/Signal.h"
#include "portal/PortalSimProcess.h"
#include "sip/UdpTestPeer.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

using integration::AgentProcess;
using integration::BaresipControl;
using integration::Field;
using integration::PeerProcess;

namespace {

const std::string kRelay = std::string(PEXILO_SOURCE_DIR) + "/tools/scramble_relay/scramble_relay.py";
// baresip's account: a number, as a person dials it from the box.
const char* kCallee = "8001";

bool WaitForText(const std::string& path, const std::string& text, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadAll(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class DesktopCall : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string kamailio = integration::FindProgram(
            std::vector<std::string>{"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"});
        ASSERT_FALSE(kamailio.empty()) << "kamailio is missing (scripts/setup)";
        const std::string baresipProgram =
            integration::FindProgram(std::vector<std::string>{"/usr/bin/baresip", "/usr/local/bin/baresip"});
        ASSERT_FALSE(baresipProgram.empty()) << "baresip is missing (scripts/setup: baresip-core)";
        ASSERT_FALSE(integration::FindProgram("stund").empty()) << "stund is missing (scripts/setup)";

        pulse = std::make_unique<CPulseServer>(dir);
        ASSERT_TRUE(pulse->Running()) << "pulseaudio did not start (package pulseaudio)";
        ASSERT_TRUE(pulse->KeptBusy()) << "pacat did not start (package pulseaudio-utils)";

        // kamailio, with baresip's numbered account beside the named ones.
        sipPort = siptest::FreeUdpPort();
        integration::WriteKamailioConfig(dir.File("kamailio.cfg"), "127.0.0.1", sipPort,
                                         siptest::FreeUdpPort());
        std::string cfg = ReadAll(dir.File("kamailio.cfg"));
        const std::string bob = "$sht(users=>bob) = \"secret\";";
        ASSERT_NE(cfg.find(bob), std::string::npos);
        cfg.replace(cfg.find(bob), bob.size(), bob + "\n    $sht(users=>" + kCallee + ") = \"secret\";");
        WriteAll(dir.File("kamailio.cfg"), cfg);
        server = integration::StartKamailio(kamailio, dir.File("kamailio.cfg"), dir.path().string(),
                                            dir.File("kamailio.out"));
        ASSERT_TRUE(integration::WaitUntilBound(sipPort, 10000)) << server->Log();

        relayPort = siptest::FreeUdpPort();
        relay = integration::StartRelay(kRelay, relayPort, sipPort, dir.File("relay.out"));
        ASSERT_TRUE(integration::WaitUntilBound(relayPort, 5000)) << relay->Log();

        stunPort = siptest::FreeUdpPort();
        stun = std::make_unique<integration::StunServerProcess>("127.0.0.1", "127.0.0.2", stunPort,
                                                                dir.File("stund.log"));
        ASSERT_TRUE(stun->WaitReady()) << ReadAll(dir.File("stund.log"));

        const std::string relayed = "127.0.0.1:" + std::to_string(relayPort);
        std::ofstream(dir.File("portal.json"))
            << R"({"portal_path": "/gprs/mc.asp", "accounts": [{"user": "alice", "phone": "13800138000",
            "password": "secret", "class": 2, "sip_servers": [")"
            << relayed << R"(", ")" << relayed
            << R"("], "contacts": [[2, "13900000001", "张三"], [1, "13900000002", "李四"]]}]})";
        PortalSimProcess::Options options;
        options.dataFile = dir.File("portal.json");
        portal = std::make_unique<PortalSimProcess>(options);
        ASSERT_TRUE(portal->Running()) << portal->Error();

        // baresip as 8001, its microphone a tone longer than the call.
        integration::WriteWav(dir.File("baresip.wav"),
                              signal_test::Tone(integration::kBaresipTone, 30, integration::kSentAmplitude));
        const std::uint16_t ctrlPort = integration::FreeTcpPort();
        integration::WriteBaresipHome({dir.File("baresip"), "127.0.0.1", siptest::FreeUdpPort(), ctrlPort,
                                       dir.File("baresip.wav"), dir.File("recordings"), sipPort});
        std::string accounts = ReadAll(dir.File("baresip/accounts"));
        accounts.replace(accounts.find("sip:bob@"), 8, std::string("sip:") + kCallee + "@");
        WriteAll(dir.File("baresip/accounts"), accounts);
        baresip = std::make_unique<PeerProcess>(
            std::vector<std::string>{baresipProgram, "-f", dir.File("baresip")}, dir.File("baresip.out"));
        ASSERT_TRUE(control.Connect(ctrlPort, 10000)) << baresip->Log();
        ASSERT_TRUE(control.WaitRegistered(10000)) << baresip->Log() << control.All();
    }

    // The program directory: the account and password remembered as the login window stores
    // them, and the installation's read-only keys.
    void WriteHome() {
        std::filesystem::create_directories(home);
        const std::string file = home + "/PRESET.DAT";
        PreferenceSetting remembered(file);
        remembered.userName = "alice";
        remembered.rememberUserName = true;
        remembered.password = "secret";
        remembered.rememberPassword = true;
        remembered.Save();
        const std::string section = "SETTINGS";
        CIniFile::WriteValue("PortalServerA", portal->Server(), section, file);
        CIniFile::WriteValue("PortalServerB", portal->Server(), section, file);
        CIniFile::WriteValue("LocalAddress", "127.0.0.1", section, file);
        CIniFile::WriteValue("WireScramble", "1", section, file);
        CIniFile::WriteValue("StunServer", "127.0.0.1:" + std::to_string(stunPort), section, file);
    }

    // A picture of the program's active window when PEXILO_SCREENSHOT_DIR names a folder.
    void Snapshot(AgentProcess& program, const std::string& name) {
        const char* folder = std::getenv("PEXILO_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') return;
        std::filesystem::create_directories(folder);
        Ask(program, "grab " + std::string(folder) + "/" + name + ".png", "grab");
    }

    // One scripted query to the program and its answer.
    std::string Ask(AgentProcess& program, const std::string& query, const std::string& event) {
        program.Send(query);
        const auto answer = program.WaitEvent(event, 5000);
        return answer ? *answer : std::string();
    }

    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "---- pexilo talk.dat ----\n" << ReadAll(home + "/talk.dat") << "\n";
        std::cerr << "---- pexilo stderr ----\n" << ReadAll(dir.File("pexilo.err")) << "\n";
        if (server) std::cerr << "---- kamailio ----\n" << server->Log() << "\n";
        if (baresip) std::cerr << "---- baresip ----\n" << baresip->Log() << "\n";
        std::cerr << "---- baresip events ----\n" << control.All() << "\n";
    }

    TempDir dir;
    std::string home = dir.File("home");
    std::uint16_t sipPort = 0;
    std::uint16_t relayPort = 0;
    std::uint16_t stunPort = 0;
    std::unique_ptr<CPulseServer> pulse;
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<PeerProcess> relay;
    std::unique_ptr<integration::StunServerProcess> stun;
    std::unique_ptr<PortalSimProcess> portal;
    std::unique_ptr<PeerProcess> baresip;
    BaresipControl control;
};

TEST_F(DesktopCall, ReturnLogsInDigitsAndReturnCallTheToneIsHeardAndTheCallIsInTheHistory) {
    WriteHome();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("PEXILO_TEST_INPUT", "1", 1);
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    AgentProcess program({PEXILO, "--home", home}, dir.File("pexilo.err"));
    ::unsetenv("PEXILO_TEST_INPUT");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForText(home + "/talk.dat", "login window shown", 15000));

    // The login window in front, both fields filled, the caret in the password.
    std::string focus = Ask(program, "focus", "focus");
    EXPECT_EQ(Field(focus, "window"), "Pexilo 登录") << focus;
    EXPECT_EQ(Field(focus, "widget"), "password") << focus;
    EXPECT_EQ(Field(Ask(program, "text account", "text"), "text"), "alice");
    Snapshot(program, "program-login");

    program.Send("key Return");
    // The status line tells the steps.
    std::string status;
    for (int i = 0; i < 100 && status.empty(); ++i) {
        status = Field(Ask(program, "text status", "text"), "text");
        if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(status.find("......"), std::string::npos) << status;
    Snapshot(program, "program-login-busy");
    ASSERT_TRUE(WaitForText(home + "/talk.dat", "main window shown", 30000)) << program.Output();
    const std::string log = portal->Control("log");
    EXPECT_NE(log.find("LoginByAccount"), std::string::npos) << log;
    focus = Ask(program, "focus", "focus");
    EXPECT_EQ(Field(focus, "window"), "Pexilo") << focus;
    EXPECT_EQ(Field(focus, "widget"), "numberBox") << focus;
    Snapshot(program, "program-main-window");

    // The program's loudspeaker, recorded from the null sink it plays into.
    PeerProcess heard({"/usr/bin/parecord", "--device=nullsink.monitor", "--rate=8000", "--channels=1",
                       "--format=s16le", "--file-format=wav", dir.File("heard.wav")},
                      dir.File("parecord.out"));
    ASSERT_TRUE(heard.Started()) << "parecord is missing (scripts/setup: pulseaudio-utils)";

    program.Send(std::string("type ") + kCallee);
    program.Send("key Return");
    ASSERT_TRUE(control.WaitEvent("CALL_ESTABLISHED", 20000)) << control.All();
    ASSERT_TRUE(control.SeenEvent("CALL_RTPESTAB", 25000)) << control.All();
    program.Send("type 5");
    const auto digit = control.WaitEvent("CALL_DTMF_START", 5000);
    ASSERT_TRUE(digit) << control.All();
    EXPECT_EQ(Field(*digit, "param"), "5");
    const std::string first = Field(Ask(program, "text statusLine", "text"), "text");
    EXPECT_EQ(first.rfind("通话中", 0), 0u) << first;
    Snapshot(program, "program-call");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The call clock runs on the status line: seconds later it reads more than before.
    const std::string talking = Field(Ask(program, "text statusLine", "text"), "text");
    EXPECT_EQ(talking.rfind("通话中：00:00:0", 0), 0u) << talking;
    EXPECT_NE(talking, first);
    if (first.rfind("通话中：", 0) == 0) {
        EXPECT_GT(talking, first);
    }
    Snapshot(program, "program-call-clock");

    program.Send("click hangUpButton");
    ASSERT_TRUE(control.WaitEvent("CALL_CLOSED", 10000)) << control.All();
    Snapshot(program, "program-after-call");
    heard.Stop();

    // The desktop session ends: the program leaves as its exit command does and saves the history.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(10000), 0);
    CallHistory history;
    ASSERT_TRUE(history.LoadHistory(home + "/Hist.dat"));
    ASSERT_EQ(history.Records().size(), 1u);
    EXPECT_EQ(history.Records()[0].number, kCallee);
    EXPECT_NE(history.Records()[0].answered, " ");

    // baresip's 1 kHz came out of the loudspeaker for two seconds at least.
    const integration::Wav wav = integration::ReadWav(dir.File("heard.wav"));
    const integration::ToneCheck check =
        integration::CheckTone(wav, integration::kBaresipTone, integration::kAgentTone);
    std::cout << "[ tones    ] pexilo heard " << integration::kBaresipTone << " Hz at " << check.farDb
              << " dB in " << check.held << " of " << check.blocks << " blocks of 100 ms" << std::endl;
    EXPECT_GE(check.held, 20u) << wav.samples.size() << " samples";
}

// The address book at exit: after a login whose download failed, the portal's copy is left as it
// is (the book in memory knows nothing of it); after a complete download it goes back whole.
TEST_F(DesktopCall, TheAddressBookGoesBackAtExitOnlyAfterACompleteDownload) {
    WriteHome();
    const std::string before = portal->Control("book?account=alice");
    ASSERT_NE(before.find("13900000002"), std::string::npos) << before;
    for (const bool downloadFails : {true, false}) {
        if (downloadFails) portal->Fault("empty", 1, "&c=2&t=16&p=");
        std::filesystem::remove(home + "/talk.dat");  // each run's log on its own
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("PEXILO_TEST_INPUT", "1", 1);
        AgentProcess program({PEXILO, "--home", home}, dir.File("pexilo.err"));
        ::unsetenv("PEXILO_TEST_INPUT");
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitForText(home + "/talk.dat", "login window shown", 15000));
        program.Send("key Return");
        ASSERT_TRUE(WaitForText(home + "/talk.dat", "main window shown", 30000)) << program.Output();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitExit(10000), 0) << downloadFails;
        const std::string talk = ReadAll(home + "/talk.dat");
        EXPECT_EQ(portal->Control("book?account=alice"), before) << downloadFails;
        const bool uploaded = portal->State().find("\"uploads\": {}") == std::string::npos;
        EXPECT_EQ(uploaded, !downloadFails) << portal->State();
        const char* line = downloadFails ? "address book not uploaded" : "address book uploaded in 1 page(s)";
        EXPECT_NE(talk.find(line), std::string::npos) << talk;
    }
}

}  // namespace
