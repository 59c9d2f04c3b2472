// The sound-card path through PortAudio, on a PulseAudio server of the test's own whose null
// sink's monitor is the default source: what the engine plays comes back as what it records.
// Runs at the pace of real time (seven seconds).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "EngineHarness.h"
#include "Signal.h"
#include "media/engine/G711.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

extern char** environ;

using namespace voice;
using namespace engine_test;
using signal_test::Goertzel;
using signal_test::Rms;
using signal_test::Tone;

namespace {

TEST(EnginePulse, PlaysAndRecordsThroughTheSoundCardPath) {
    CSoundSystemLeaksIgnored ignored;
    TempDir dir;
    CPulseServer pulse(dir);
    ASSERT_TRUE(pulse.Running()) << "pulseaudio did not start (package pulseaudio)";
    ASSERT_TRUE(pulse.KeptBusy()) << "pacat did not start (package pulseaudio-utils)";

    std::vector<CPortAudioDevice::SDeviceInfo> devices;
    std::string error;
    ASSERT_TRUE(CPortAudioDevice::List(devices, error)) << error;
    ASSERT_FALSE(devices.empty()) << "PortAudio sees no device (package libasound2-plugins)";

    // The far end: a plain UDP socket that collects what the engine sends, with the port
    // beside it taken for the engine's reports, so nothing goes to a stranger's port.
    int far = -1, farControl = -1;
    sockaddr_in address{};
    for (int attempt = 0; attempt < 50 && farControl < 0; ++attempt) {
        if (far >= 0) ::close(far);
        far = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        address = sockaddr_in{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(far, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(far, reinterpret_cast<sockaddr*>(&address), &length);
        sockaddr_in control = address;
        control.sin_port = htons(static_cast<std::uint16_t>(ntohs(address.sin_port) + 1));
        farControl = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (::bind(farControl, reinterpret_cast<sockaddr*>(&control), sizeof control) != 0) {
            ::close(farControl);
            farControl = -1;
        }
    }
    ASSERT_GE(farControl, 0);

    WriteInput(dir.File("tone.wav"), Tone(1000, 1, 8000));
    CVoiceEngine engine;
    SEngineOptions options;  // the loop is an echo on purpose: keep it
    options.echoCancellation = false;
    options.noiseSuppression = false;
    engine.SetOptions(options);
    ASSERT_EQ(engine.VeInit(), 0);
    engine.SetSoundDeviceNames("pulse", "pulse");
    const int channel = engine.VeCreateChannel();
    ASSERT_EQ(engine.VeSetLocalReceiver(channel, 0, 0, "127.0.0.1"), 0);
    ASSERT_EQ(engine.VeSetSendPort(channel, ntohs(address.sin_port)), 0);
    ASSERT_EQ(engine.VeSetSendAddress(channel, "127.0.0.1"), 0);
    ASSERT_EQ(engine.VeSetSendCodec(channel, CodecNamed(engine, "PCMU")), 0);
    ASSERT_EQ(engine.VeStartReceive(channel), 0);
    ASSERT_EQ(engine.VeStartPlayout(channel), 0) << engine.LastError();
    ASSERT_EQ(engine.VeStartSend(channel), 0) << engine.LastError();
    ASSERT_EQ(engine.VePlayFile(0, dir.File("tone.wav").c_str(), 1, 1, 1.0f), 0) << engine.LastError();

    // Half way the call moves to the other device PortAudio lists ("pulse" and "default" both
    // reach the server), as when the user picks another card.
    int other = -1;
    for (const auto& d : devices) {
        if (d.name != "pulse" && d.inputChannels > 0 && d.outputChannels > 0) other = d.index;
    }
    ASSERT_GE(other, 0) << "PortAudio lists no second device";
    std::vector<std::int16_t> recorded;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(7);
    bool moved = false;
    while (std::chrono::steady_clock::now() < until) {
        if (!moved && std::chrono::steady_clock::now() > start + std::chrono::milliseconds(2500)) {
            ASSERT_EQ(engine.VeSetSoundDevices(other, other), 0) << engine.LastError();
            moved = true;
        }
        std::uint8_t datagram[2048];
        const ssize_t size = ::recv(far, datagram, sizeof datagram, 0);
        if (size <= 12) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (ssize_t i = 12; i < size; ++i) recorded.push_back(g711::UlawToLinear(datagram[i]));
    }
    EXPECT_EQ(engine.VeStopPlayFile(0), 0);
    EXPECT_EQ(engine.VeStopSend(channel), 0);
    EXPECT_EQ(engine.VeStopPlayout(channel), 0);
    EXPECT_EQ(engine.VeDeleteChannel(channel), 0);
    EXPECT_EQ(engine.VeTerminate(), 0);
    ::close(far);
    ::close(farControl);

    // The server holds both directions back for a second or two when a device opens (the engine
    // sends silence meanwhile), after the start and again after the move; the last second, four
    // and a half seconds after the move to the second device, carries the played tone back.
    ASSERT_GE(recorded.size(), 8000u * 3 / 2);
    const std::size_t end = recorded.size(), begin = end - 8000;
    EXPECT_GT(Rms(recorded, begin, end), 1000);
    EXPECT_GT(Goertzel(recorded, begin, end, 1000), 100 * Goertzel(recorded, begin, end, 440));
}

}  // namespace
