// The engine's devices and local playback, and a running engine under hostile datagrams.
#include <gtest/gtest.h>

#include <cstdlib>

#include "EngineHarness.h"
#include "Signal.h"
#include "support/TempDir.h"

using namespace voice;
using namespace engine_test;
using signal_test::Goertzel;
using signal_test::Rms;
using signal_test::Tone;

namespace {

// Without a sound card starting playout fails with a plain reason; with one (a machine with a
// card, or a PulseAudio null sink) it runs, even when it only plays or only records. Either way
// the outcome matches what PortAudio lists.
TEST(EngineDevices, NoSoundCardIsAClearErrorNotACrash) {
    CSoundSystemLeaksIgnored ignored;
    std::vector<CPortAudioDevice::SDeviceInfo> devices;
    std::string error;
    ASSERT_TRUE(CPortAudioDevice::List(devices, error)) << error;
    bool input = false, output = false;
    for (const auto& d : devices) {
        input |= d.inputChannels > 0;
        output |= d.outputChannels > 0;
    }
    CVoiceEngine engine;
    ASSERT_EQ(engine.VeInit(), 0);
    const int channel = engine.VeCreateChannel();
    ASSERT_GE(channel, 0);
    // A card that does not exist falls back to the default.
    engine.SetSoundDeviceNames("no such card", "none either");
    EXPECT_EQ(engine.VeSetSoundDevices(7, 9), 0);
    // One direction is enough for a call; none is an error.
    if (input || output) {
        EXPECT_EQ(engine.VeStartPlayout(channel), 0) << engine.LastError();
    } else {
        EXPECT_EQ(engine.VeStartPlayout(channel), -1);
        EXPECT_EQ(engine.LastError(), "no sound device");
    }
    EXPECT_EQ(engine.VeStopPlayout(channel), 0);
    EXPECT_EQ(engine.VeDeleteChannel(channel), 0);
    EXPECT_EQ(engine.VePlayFile(0, PEXILO_SOURCE_DIR "/missing.wav", 0, 1, 1.0f), -1);
    EXPECT_NE(engine.LastError().find("cannot open sound file"), std::string::npos);
}

TEST(EngineDevices, OperationsOnUnknownChannelsFail) {
    CVoiceEngine engine;
    EXPECT_EQ(engine.VeCreateChannel(), -1);  // before VeInit
    ASSERT_EQ(engine.VeInit(), 0);
    SVoiceCodec codec;
    ASSERT_EQ(engine.VeCodecAt(0, codec), 0);
    EXPECT_EQ(engine.VeCodecAt(engine.VeCodecCount(), codec), -1);
    for (int channel : {-1, 0, 31, 1000}) {
        EXPECT_EQ(engine.VeSetSendPort(channel, 4000), -1);
        EXPECT_EQ(engine.VeSetSendCodec(channel, codec), -1);
        EXPECT_EQ(engine.VeStartReceive(channel), -1);
        EXPECT_EQ(engine.VeStartSend(channel), -1);
        EXPECT_EQ(engine.VeSendDigit(channel, '1', 0), -1);
        EXPECT_EQ(engine.VeDeleteChannel(channel), -1);
    }
    const int channel = engine.VeCreateChannel();
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(engine.VeSetSendAddress(channel, "not an address"), -1);
    EXPECT_EQ(engine.VeSetSendPort(channel, 70000), -1);
    EXPECT_EQ(engine.VeStartReceive(channel), -1);  // no local receiver yet
    EXPECT_EQ(engine.VeStartSend(channel), -1);     // no codec, no destination
    codec.name = "iLBC";
    EXPECT_EQ(engine.VeSetSendCodec(channel, codec), -1);
    EXPECT_EQ(engine.VeSendDigit(channel, '1', 1), -1);  // not sending
}

// A port (or the RTCP port beside it) already taken is a plain failure, and the channel keeps
// no half-open socket; port 0 finds a free pair.
TEST(EngineDevices, LocalReceiverPortsInUseFailCleanly) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int taken = ntohs(address.sin_port);

    CVoiceEngine engine;
    ASSERT_EQ(engine.VeInit(), 0);
    const int channel = engine.VeCreateChannel();
    struct Case {
        int port;
        const char* address;
        bool ok;
    };
    const Case cases[] = {
        {taken, "127.0.0.1", false},      // RTP port taken
        {taken - 1, "127.0.0.1", false},  // its RTCP port taken
        {0, "127.0.0.1", true},
        {0, "", true},                    // any address
        {0, "192.0.2.1", false},          // not an address of this machine
        {0, "localhost", false},          // dotted addresses only
        {70000, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.VeSetLocalReceiver(channel, c.port, 0, c.address) == 0, c.ok) << c.port << " " << c.address;
        if (c.ok) {
            EXPECT_GT(engine.LocalPort(channel), 0);
        } else {
            EXPECT_EQ(engine.LocalPort(channel), -1);
            EXPECT_FALSE(engine.LastError().empty());
        }
    }
    ::close(holder);
}

// The file device on its own: input then the tail of silence, recorded as it was played.
TEST(EngineDevices, FileDeviceRunsItsInputAndTail) {
    TempDir dir;
    WriteInput(dir.File("in.wav"), Tone(500, 0.1));  // 800 samples: five frames
    struct Case {
        int tailFrames;
        std::size_t frames;  // 0: endless, stopped by the test
    };
    for (const Case& c : {Case{0, 5}, Case{3, 8}, Case{-1, 0}}) {
        SFileDeviceOptions options;
        options.tailFrames = c.tailFrames;
        CFileDevice device(dir.File("in.wav"), dir.File("out.wav"), options);
        std::atomic<int> calls{0};
        std::string error;
        ASSERT_TRUE(device.Start(
            [&](const std::int16_t* capture, std::int16_t* playout) {
                std::copy(capture, capture + kFrameSamples, playout);  // record what was captured
                ++calls;
            },
            error))
            << error;
        if (c.frames == 0) {
            while (calls < 500) std::this_thread::yield();
            EXPECT_FALSE(device.Done());
            device.Stop();
        } else {
            device.WaitDone();
            EXPECT_EQ(calls, static_cast<int>(c.frames)) << c.tailFrames;
        }
        device.Stop();
        const auto out = ReadOutput(dir.File("out.wav"));
        ASSERT_EQ(out.size() % kFrameSamples, 0u);
        if (c.frames) {
            EXPECT_EQ(out.size(), c.frames * kFrameSamples);
        }
        EXPECT_NEAR(Rms(out, 0, 800), 8000 * 0.707, 200);
        EXPECT_EQ(Rms(out, 800, out.size()), 0);
    }
}

struct PlaybackCase {
    const char* what;
    bool loop;
    bool heardAtEnd;
};

void PrintTo(const PlaybackCase& c, std::ostream* out) { *out << c.what; }

class LocalPlayback : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(LocalPlayback, FileIsMixedIntoThePlayout) {
    TempDir dir;
    WriteInput(dir.File("tone.wav"), Tone(600, 0.5));
    SFileDeviceOptions options;
    options.silentFrames = 100;  // 2 s
    auto device = std::make_shared<CFileDevice>("", dir.File("out.wav"), options);
    CVoiceEngine engine;
    ASSERT_EQ(engine.VeInit(), 0);
    engine.SetAudioDevice(device);
    ASSERT_EQ(engine.VePlayFile(0, dir.File("tone.wav").c_str(), GetParam().loop, 1, 0.5f), 0) << engine.LastError();
    device->WaitDone();
    EXPECT_EQ(engine.IsPlayingFile(), GetParam().loop);
    EXPECT_EQ(engine.VeStopPlayFile(0), 0);
    EXPECT_FALSE(engine.IsPlayingFile());
    const auto out = ReadOutput(dir.File("out.wav"));
    ASSERT_EQ(out.size(), 16000u);
    // Half scale: a sine of amplitude 8000 comes out at 4000.
    EXPECT_NEAR(Rms(out, 400, 3600), 4000 * 0.707, 100);
    EXPECT_GT(Goertzel(out, 400, 3600, 600), 1000 * Goertzel(out, 400, 3600, 1000));
    const double end = Rms(out, 12000, 16000);
    if (GetParam().heardAtEnd) {
        EXPECT_NEAR(end, 4000 * 0.707, 100) << GetParam().what;
    } else {
        EXPECT_EQ(end, 0) << GetParam().what;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LocalPlayback,
                         ::testing::Values(PlaybackCase{"once", false, false}, PlaybackCase{"looping", true, true}));

// A third party floods the receiving engine's ports with garbage while the call goes on.
TEST(EngineHostileInput, DropsAndCountsGarbageAndKeepsPlaying) {
    TempDir dir;
    WriteInput(dir.File("tone.wav"), Tone(1000, 3));
    WriteInput(dir.File("silence.wav"), std::vector<std::int16_t>(8000 * 3, 0));
    auto lockstep = std::make_shared<CLockstep>(3);  // both engines and the attacker
    SEngineOptions options;
    options.noiseSuppression = false;
    options.echoCancellation = false;
    Side a(dir.File("tone.wav"), "", lockstep, options);
    Side b(dir.File("silence.wav"), dir.File("b_out.wav"), lockstep, options);

    const int attacker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in rtp{};
    rtp.sin_family = AF_INET;
    rtp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rtp.sin_port = htons(static_cast<std::uint16_t>(b.port));
    sockaddr_in rtcp = rtp;
    rtcp.sin_port = htons(static_cast<std::uint16_t>(b.port + 1));
    const std::vector<std::vector<std::uint8_t>> rtpGarbage = {
        {0x80},                                            // short
        {0x40, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xD5},     // version 1
        {0x8F, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},     // CSRCs past the end
        {0x90, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0x40, 0, 1, 2},  // extension past the end
        {0x80, 99, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xD5},    // payload type never agreed
    };
    const std::vector<std::vector<std::uint8_t>> rtcpGarbage = {
        {0x81, 201, 0x00, 0x40, 0, 0, 0, 1},  // length says 260 bytes
        {0x81, 201, 0x00, 0x01, 0, 0, 0, 1},  // count 1, no room for the block
        {0x80, 222, 0x00, 0x01, 0, 0, 0, 1},  // not SR or RR first
    };
    // One round of garbage per frame from 1 s to 1.4 s into the call, then 300 random
    // datagrams in each of ten frames.
    std::thread flood([&] {
        std::mt19937 random(3550);
        std::vector<std::uint8_t> noise(200);
        for (int frame = 0; frame < 100; ++frame) {
            lockstep->ArriveAndWait();
            if (frame >= 80 && frame < 90) {
                for (int i = 0; i < 300; ++i) {
                    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
                    noise[1] = 0x80 | 99;  // never an agreed payload number, whatever else parses
                    ::sendto(attacker, noise.data(), 12 + random() % 180, 0, reinterpret_cast<sockaddr*>(&rtp), sizeof rtp);
                }
            }
            if (frame < 50 || frame >= 70) continue;
            for (const auto& g : rtpGarbage) {
                ::sendto(attacker, g.data(), g.size(), 0, reinterpret_cast<sockaddr*>(&rtp), sizeof rtp);
            }
            for (const auto& g : rtcpGarbage) {
                ::sendto(attacker, g.data(), g.size(), 0, reinterpret_cast<sockaddr*>(&rtcp), sizeof rtcp);
            }
        }
        lockstep->Leave();
    });
    a.CallTo(b.port, CodecNamed(a.engine, "PCMA"));
    b.CallTo(a.port, CodecNamed(b.engine, "PCMA"));
    a.Finish();
    b.Finish();
    flood.join();
    ::close(attacker);

    SChannelStatistics stats;
    ASSERT_TRUE(b.engine.GetStatistics(b.channel, stats));
    // The kernel may drop part of the random burst; all that arrives is dropped by the engine.
    EXPECT_GE(stats.receive.malformed, 80u);
    EXPECT_GE(stats.receive.malformed + stats.receive.unknownPayload, 100u + 500u);
    EXPECT_LE(stats.receive.malformed + stats.receive.unknownPayload, 100u + 3000u);
    EXPECT_EQ(stats.rtcpDropped, 60u);
    EXPECT_GE(stats.packetsReceived, 140u);
    const auto out = ReadOutput(dir.File("b_out.wav"));
    for (std::size_t start = 4000; start + 4000 <= 24000; start += 4000) {
        EXPECT_NEAR(Rms(out, start, start + 4000), 8000 * 0.707, 300) << start;
    }
}

}  // namespace
