// The voice engine behind the hole-punching engine: the call's stream starts while the burst holds
// the media port, the engine takes the port over when the peer's first packet arrives, and RTP
// then flows both ways on loopback.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "media/HolePunch.h"
#include "media/MediaLock.h"
#include "media/NatProbe.h"
#include "media/OwnAddressScope.h"
#include "media/StreamSet.h"
#include "media/engine/AudioDevice.h"
#include "media/engine/EngineBinding.h"
#include "media/engine/VoiceEngine.h"
#include "net/Sdp.h"

namespace {

std::uint16_t FreeLoopbackPort() {
    const int fd = OpenUdpPort(0, "127.0.0.1");
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

// Scans the engine's codec table by index and returns the first entry named PCMU, where VeCodecAt
// returns 0 on success; with none it records a non-fatal failure and returns an empty codec, so
// the far engine's setup goes on and fails at its send step.
voice::SVoiceCodec Pcmu(voice::CVoiceEngine& engine) {
    for (int i = 0; i < engine.VeCodecCount(); ++i) {
        voice::SVoiceCodec codec;
        if (engine.VeCodecAt(i, codec) == 0 && codec.name == "PCMU") return codec;
    }
    ADD_FAILURE() << "the engine has no PCMU";
    return {};
}

// Waits, as a guard against a hang, until `done` holds.
template <typename Condition>
bool Eventually(Condition done) {
    // Polls up to 500 times at 10 ms, about 5 s; the check after the loop lets a condition that
    // turned true during the last sleep still pass.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(PunchedEngine, EngineTakesThePortOverAndAudioFlowsBothWays) {
    OwnAddressScope scope({"127.0.0.1"});
    const std::uint16_t ourPort = FreeLoopbackPort();
    // Set before the stream set is built, so the offer and the burst both use this port.
    scope.settings().audioPort = ourPort;

    // The chain runs engine, binding, punching engine, stream set; the null device lets the engine
    // run with no sound hardware.
    voice::CVoiceEngine ours;
    ours.SetAudioDevice(std::make_shared<voice::CNullDevice>());
    CEngineBinding binding(&ours);
    CHolePunchingEngine punching(binding);
    CStreamSet set(&punching);
    set.SetHolePuncher(punching.Puncher());
    SetAudioCapability(set, AudioCodec::kPCMU);

    // The far end: an engine of its own on 127.0.0.2, not sending yet.
    voice::CVoiceEngine far;
    far.SetAudioDevice(std::make_shared<voice::CNullDevice>());
    ASSERT_EQ(far.VeInit(), 0);
    const int farChannel = far.VeCreateChannel();
    ASSERT_EQ(far.VeSetLocalReceiver(farChannel, 0, 0, "127.0.0.2"), 0) << far.LastError();
    const int farPort = far.LocalPort(farChannel);

    MediaDesList offer;
    ASSERT_EQ(set.GetLocalMediaDes(&offer, true), 0);
    CSdp answer;
    // Payload 0 in the answer is PCMU, the one codec offered through SetAudioCapability.
    ASSERT_EQ(answer.Decode("v=0\r\no=far 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                            "m=audio " +
                            std::to_string(farPort) + " RTP/AVP 0\r\n"),
              0);
    MediaDesList remote;
    answer.GetRemoteMediaDes(&remote);
    ASSERT_EQ(set.SetRemoteMediaDes(&remote, true), 0);
    // Applying the answer starts the burst on ourPort, so the engine's channel has no socket yet
    // and LocalPort reports -1.
    set.ApplyMediaChanges();
    ASSERT_TRUE(punching.Punching());
    EXPECT_EQ(ours.LocalPort(set.channel), -1);  // the burst still has the port

    // The far engine sends to ourPort, where the burst's socket receives its first packet and ends
    // the punch.
    ASSERT_EQ(far.VeSetSendPort(farChannel, ourPort), 0);
    ASSERT_EQ(far.VeSetSendAddress(farChannel, "127.0.0.1"), 0);
    ASSERT_EQ(far.VeSetSendCodec(farChannel, Pcmu(far)), 0);
    ASSERT_EQ(far.VeStartReceive(farChannel), 0);
    ASSERT_EQ(far.VeStartPlayout(farChannel), 0);
    ASSERT_EQ(far.VeStartSend(farChannel), 0) << far.LastError();

    ASSERT_TRUE(punching.WaitUntilIdle(10000));
    EXPECT_TRUE(punching.LastResult().answered);
    {
        // The port is read under MediaLock, as the statistics are below.
        MediaLockGuard guard(MediaLock());
        EXPECT_EQ(ours.LocalPort(set.channel), ourPort);
    }
    voice::SChannelStatistics ourFigures, farFigures;
    // Both sides must count more than 5 received packets, which shows RTP going each way; on
    // timeout the message prints the last counts.
    EXPECT_TRUE(Eventually([&] {
        MediaLockGuard guard(MediaLock());
        return ours.GetStatistics(set.channel, ourFigures) && ourFigures.packetsReceived > 5 &&
               far.GetStatistics(farChannel, farFigures) && farFigures.packetsReceived > 5;
    })) << "ours received "
        << ourFigures.packetsReceived << ", far received " << farFigures.packetsReceived;

    // Our streams stop before the far engine halts and terminates.
    set.StopAllStreams();
    far.VeStopSend(farChannel);
    far.VeTerminate();
}

}  // namespace
