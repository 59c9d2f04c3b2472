#include "media/StreamSet.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/PreferenceSetting.h"
#include "media/OwnAddress.h"
#include "net/Sdp.h"
#include "support/FakeVoiceEngine.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Our audio capability on port 22000. PCMU has a 30 ms packet time while the others have 20, which
// lets tests tell whose packet time is kept after negotiation.
CMediaDes AudioCapability(std::int32_t direction = MediaDirection::kSendRecv) {
    CMediaDes des;
    des.kind = MediaKind::kAudio;
    des.direction = direction;
    des.address = htonl(ParseDotted("127.0.0.1"));
    des.port = 22000;
    des.audioCodecs = {{AudioCodec::kG729, 20, 0},
                       {AudioCodec::kPCMU, 30, 0},
                       {AudioCodec::kPCMA, 20, 0},
                       {AudioCodec::kTelephoneEvent, 0, 101}};
    return des;
}

// Decodes SDP text and returns the remote descriptions it found, failing the test if decoding
// fails.
MediaDesList Decode(const std::string& sdp) {
    CSdp codec;
    EXPECT_EQ(codec.Decode(sdp), 0);
    MediaDesList list;
    codec.GetRemoteMediaDes(&list);
    return list;
}

std::string Answer(const std::string& media) {
    // Wraps media lines in a fixed header from a peer at 127.0.0.2. That address becomes the send
    // address unless a media-level c= line overrides it.
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n" + media;
}

class StreamSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The preferences are published before the set is configured. TearDown clears them again
        // because `settings` is destroyed with the fixture.
        PublishPreferences(&settings);
        LocalAddresses().Assign({"127.0.0.1"});
        ResetPublicValues();
        set.SetCapability(AudioCapability());
        // Drains any engine calls made during setup, so tests start with an empty log.
        engine.Take();
    }
    void TearDown() override { PublishPreferences(nullptr); }

    // Offer, then the peer's answer, then the media start: what an outgoing call does.
    void Call(const std::string& answer) {
        MediaDesList offer;
        ASSERT_EQ(set.GetLocalMediaDes(&offer, true), 0);
        MediaDesList remote = Decode(Answer(answer));
        ASSERT_EQ(set.SetRemoteMediaDes(&remote, true), 0);
        set.ApplyMediaChanges();
    }

    // Members are built in declaration order, so the temporary directory exists before the
    // settings file inside it is used, and the engine exists before the stream set that holds a
    // pointer to it. Destruction runs in reverse, so the set goes before the engine.
    TempDir dir;
    PreferenceSetting settings{dir.File("PRESET.DAT")};
    FakeVoiceEngine engine;
    CStreamSet set{&engine};
};

TEST_F(StreamSetTest, AnsweredCallStartsBothDirectionsInTheEngineOrder) {
    Call("m=audio 30000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n");
    // The expected order is: create the channel, set devices, set the send port and address from
    // the answer, then the local receiver and event payload, then start receiving and playout.
    // Playout is stopped and restarted around a second device setting, and sending comes last,
    // after the codec and event payload are set.
    EXPECT_THAT(
        engine.Take(),
        ElementsAre("CreateChannel", "SetSoundDevices -1 -1", "SetSendPort 30000", "SetSendAddress 127.0.0.2",
                    "SetLocalReceiver 22000 127.0.0.1", "SetReceivePayload audio/telephone-event 101",
                    "StartReceive", "StartPlayout", "StopPlayout", "SetSoundDevices -1 -1", "StartPlayout",
                    "SetSendCodec PCMU 0", "SetEventPayload 101", "StartSend"));
    EXPECT_TRUE(set.rxOn && set.txOn);
    // PCMU keeps our packet time; telephone-event follows the chosen codec on both sides.
    EXPECT_THAT(set.local.audioCodecs, ElementsAre(SCodecEntry{AudioCodec::kPCMU, 30, 0},
                                                   SCodecEntry{AudioCodec::kTelephoneEvent, 30, 101}));
    EXPECT_EQ(set.remote.audioCodecs, set.local.audioCodecs);
    ASSERT_EQ(set.SendDtmf(5), 0);
    EXPECT_THAT(engine.Take(), ElementsAre("SendDigit 5 event"));

    // Stopping everything deletes the engine channel and empties the list of active streams.
    set.StopAllStreams();
    EXPECT_EQ(engine.channelsAlive, 0);
    EXPECT_THAT(set.Active(), IsEmpty());
}

TEST_F(StreamSetTest, NegotiationCases) {
    struct Case {
        const char* name;
        std::int32_t capabilityDirection;
        const char* media;
        // A port of 0 means the line is refused. In that case the loop also requires that no
        // engine channel is left.
        std::uint16_t localPort;  // 0: the line is refused
        std::int32_t localDirection;
        std::int32_t remoteDirection;
        bool rx, tx;
    } cases[] = {
        {"peer only sends", MediaDirection::kSendRecv, "m=audio 30000 RTP/AVP 18\r\na=sendonly\r\n", 22000,
         MediaDirection::kRecvOnly, MediaDirection::kSendOnly, true, false},
        {"we only send", MediaDirection::kSendOnly, "m=audio 30000 RTP/AVP 18\r\n", 22000,
         MediaDirection::kSendOnly, MediaDirection::kRecvOnly, false, true},
        {"peer holds with 0.0.0.0", MediaDirection::kSendRecv,
         "m=audio 30000 RTP/AVP 8\r\nc=IN IP4 0.0.0.0\r\n", 22000, MediaDirection::kRecvOnly,
         MediaDirection::kSendOnly, true, false},
        {"only G723", MediaDirection::kSendRecv, "m=audio 30000 RTP/AVP 4\r\n", 0, MediaDirection::kSendRecv,
         MediaDirection::kSendRecv, false, false},
        {"directions cannot meet", MediaDirection::kSendOnly, "m=audio 30000 RTP/AVP 18\r\na=sendonly\r\n", 0,
         MediaDirection::kSendOnly, MediaDirection::kSendOnly, false, false},
    };
    for (const Case& c : cases) {
        // Each case starts from stopped streams and a capability with its own direction. Draining
        // the engine log keeps the previous case's calls out of the checks.
        set.StopAllStreams();
        set.SetCapability(AudioCapability(c.capabilityDirection));
        engine.Take();
        Call(c.media);
        EXPECT_EQ(set.local.port, c.localPort) << c.name;
        EXPECT_EQ(set.local.direction, c.localDirection) << c.name;
        EXPECT_EQ(set.remote.direction, c.remoteDirection) << c.name;
        EXPECT_EQ(set.rxOn, c.rx) << c.name;
        EXPECT_EQ(set.txOn, c.tx) << c.name;
        if (c.localPort == 0) {
            EXPECT_EQ(engine.channelsAlive, 0) << c.name;
        }
    }
}

// Our offer announces our own address and port from outside and inside the NAT; a peer that
// announces our public address is behind the same NAT (and needs a known public address).
TEST_F(StreamSetTest, OwnEndpointsAndSameNat) {
    MediaDesList offer;
    ASSERT_EQ(set.GetLocalMediaDes(&offer, true), 0);
    ASSERT_FALSE(offer.empty());
    EXPECT_EQ(offer[0].publicAddress, 0x7F000001u);
    EXPECT_EQ(offer[0].privateAddress, 0x7F000001u);
    EXPECT_EQ(offer[0].privatePort, 22000);
    const std::string peer = "m=audio 30000 RTP/AVP 0\r\na=alt: public 203.0.113.7 40002\r\n";
    MediaDesList remote = Decode(Answer(peer));
    ASSERT_EQ(set.SetRemoteMediaDes(&remote, true), 0);
    // The peer's a=alt public line alone does not set sameNat while no public address of ours is
    // known.
    EXPECT_FALSE(remote[0].sameNat);
    // With our public SIP address equal to the peer's announced public address, the re-decoded
    // answer is marked sameNat. ResetPublicValues afterwards keeps this setting out of later
    // tests.
    SetPublicSipAddress(0xCB007107, 40001);  // 203.0.113.7
    remote = Decode(Answer(peer));
    ASSERT_EQ(set.SetRemoteMediaDes(&remote, true), 0);
    EXPECT_TRUE(remote[0].sameNat);
    ResetPublicValues();
}

TEST_F(StreamSetTest, AnswerWithPortZeroIsTakenAs17000) {
    Call("m=audio 0 RTP/AVP 18\r\n");
    // An answer with port 0 is not treated as a refusal here. The remote port becomes 17000 and
    // sending still starts.
    EXPECT_EQ(set.remote.port, 17000);
    EXPECT_TRUE(set.txOn);
}

TEST_F(StreamSetTest, RepeatedIdenticalAnswerDoesNotRestart) {
    const std::string answer = "m=audio 30000 RTP/AVP 18 0\r\n";
    Call(answer);
    // nextChannel counts the channels created so far, so 1 means exactly one channel was made.
    EXPECT_EQ(engine.nextChannel, 1);
    engine.Take();
    MediaDesList again = Decode(Answer(answer));
    ASSERT_EQ(set.SetRemoteMediaDes(&again, true), 0);
    set.ApplyMediaChanges();
    // The same answer again produces no engine calls at all, neither stopping nor restarting.
    EXPECT_THAT(engine.Take(), IsEmpty());

    // A new address does restart it, on a fresh channel.
    MediaDesList moved = Decode(Answer("m=audio 30002 RTP/AVP 18 0\r\n"));
    ASSERT_EQ(set.SetRemoteMediaDes(&moved, true), 0);
    set.ApplyMediaChanges();
    // A different remote port makes a second channel, and the first one is deleted, leaving one
    // alive.
    EXPECT_EQ(engine.nextChannel, 2);
    EXPECT_EQ(engine.channelsAlive, 1);
}

TEST_F(StreamSetTest, IncomingOfferAnswersEveryLineAndRefusesTheSurplus) {
    MediaDesList offer =
        Decode(Answer("m=audio 30000 RTP/AVP 8 4\r\n"
                      "m=video 30002 RTP/AVP 34\r\n"
                      "m=application 30004 udp wb\r\n"
                      "m=audio 30006 RTP/AVP 0\r\n"));
    ASSERT_EQ(set.SetRemoteMediaDes(&offer, false), 0);
    MediaDesList answer;
    ASSERT_EQ(set.GetLocalMediaDes(&answer, false), 0);
    ASSERT_EQ(answer.size(), 4u);
    // The answer keeps one entry per offered line, in order. Of the two audio lines, only the
    // first gets our stream on port 22000.
    EXPECT_EQ(answer[0].port, 22000);  // PCMA agreed
    EXPECT_THAT(answer[0].audioCodecs, ElementsAre(SCodecEntry{AudioCodec::kPCMA, 20, 0}));
    EXPECT_EQ(answer[1].port, 0);      // no video here: a temporary stream refuses it
    EXPECT_EQ(answer[2].port, 30004);  // application lines are answered as offered
    EXPECT_EQ(answer[3].port, 0);      // a second audio line has no stream left

    CSdp sdp;
    sdp.SetLocalMediaDes(&answer);
    // The refused video line is still encoded as an m=video line with port 0.
    EXPECT_NE(sdp.Encode().find("m=video 0 RTP/AVP"), std::string::npos);

    set.ApplyMediaChanges();
    EXPECT_TRUE(set.rxOn && set.txOn);
    set.StopAllStreams();
    // Once the streams are stopped, all kTempStreams temporary streams are back.
    EXPECT_EQ(set.TempCount(), static_cast<std::size_t>(CStreamSet::kTempStreams));
}

TEST_F(StreamSetTest, UnknownMediaIsRefusedInItsPlace) {
    // RFC 3264 6: the answer has as many "m=" lines as the offer, in its order; a kind we do not
    // carry is refused with port 0, keeping its media name and one of its formats.
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "text first" : "audio first");
        const std::string audio = "m=audio 30000 RTP/AVP 0\r\n";
        const std::string text = "m=text 30002 RTP/AVP 98 99\r\na=rtpmap:98 t140/1000\r\na=sendonly\r\n";
        MediaDesList offer = Decode(Answer(first ? text + audio : audio + text));
        ASSERT_EQ(set.SetRemoteMediaDes(&offer, true), 0);
        MediaDesList answer;
        ASSERT_EQ(set.GetLocalMediaDes(&answer, false), 0);
        CSdp sdp;
        sdp.SetLocalMediaDes(&answer);
        const std::string body = sdp.Encode();
        const std::size_t audioAt = body.find("m=audio 22000 RTP/AVP 0");
        const std::size_t textAt = body.find("m=text 0 RTP/AVP 98\r\n");
        ASSERT_NE(audioAt, std::string::npos) << body;
        ASSERT_NE(textAt, std::string::npos) << body;
        EXPECT_EQ(textAt < audioAt, first) << body;
        CSdp reread;
        ASSERT_EQ(reread.Decode(body), 0);
        EXPECT_EQ(reread.RemoteMediaDes().size(), 2u) << body;
        set.ApplyMediaChanges();
        EXPECT_TRUE(set.rxOn && set.txOn);
        set.StopAllStreams();
        EXPECT_EQ(set.TempCount(), static_cast<std::size_t>(CStreamSet::kTempStreams));
    }
}

TEST_F(StreamSetTest, ReOffersAfterARefusalAndAClassicHold) {
    // Each call decodes a full offer, optionally with a different session connection address,
    // answers it and applies the change. It returns the first answered description, or a default
    // one if the answer is empty.
    const auto answerTo = [this](const std::string& media, const std::string& connection = "127.0.0.2") {
        MediaDesList offer = Decode("v=0\r\no=peer 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 " + connection +
                                    "\r\nt=0 0\r\n" + media);
        EXPECT_EQ(set.SetRemoteMediaDes(&offer, true), 0);
        MediaDesList answer;
        EXPECT_EQ(set.GetLocalMediaDes(&answer, false), 0);
        set.ApplyMediaChanges();
        // CMediaDes{} stands in when the answer is empty, so the .port checks below still have a
        // value to read.
        return answer.empty() ? CMediaDes{} : answer.front();
    };
    EXPECT_EQ(answerTo("m=audio 30000 RTP/AVP 0\r\n").port, 22000);
    // Only a codec we lack: the line is refused with port 0 ...
    EXPECT_EQ(answerTo("m=audio 30000 RTP/AVP 4\r\n").port, 0);
    // ... and a later offer we can take at the same address is agreed again.
    EXPECT_EQ(answerTo("m=audio 30000 RTP/AVP 0\r\n").port, 22000);
    // A hold by the connection address 0.0.0.0 alone keeps the line, answered as a hold.
    const CMediaDes held = answerTo("m=audio 30000 RTP/AVP 0\r\n", "0.0.0.0");
    EXPECT_EQ(held.port, 22000);
    EXPECT_EQ(held.direction, MediaDirection::kRecvOnly);
    const CMediaDes inactive = answerTo("m=audio 30000 RTP/AVP 0\r\na=recvonly\r\n", "0.0.0.0");
    EXPECT_EQ(inactive.port, 22000);
    EXPECT_EQ(inactive.direction, MediaDirection::kInactive);
    // Back at a real address, the plain offer is agreed on port 22000 again.
    EXPECT_EQ(answerTo("m=audio 30000 RTP/AVP 0\r\n").port, 22000);
}

TEST_F(StreamSetTest, ChannelIsDeletedOnceAndRecreatedOnRestart) {
    Call("m=audio 30000 RTP/AVP 18\r\n");
    ASSERT_TRUE(set.rxOn && set.txOn);
    // Stopping only the sending side keeps the channel, because receiving still uses it.
    set.StopTX();
    EXPECT_EQ(engine.channelsAlive, 1);
    set.StopRX();
    // Stopping the second side deletes the channel and sets the handle to -1.
    EXPECT_EQ(engine.channelsAlive, 0);
    EXPECT_EQ(set.channel, -1);
    set.StopRX();  // already stopped: nothing more
    EXPECT_EQ(engine.channelsAlive, 0);
    // Starting again needs a new channel, so nextChannel moves to 2.
    ASSERT_EQ(set.StartTX(), 0);
    EXPECT_EQ(engine.nextChannel, 2);
}

TEST_F(StreamSetTest, SpeakerOffStartsSendingOnly) {
    // With the speaker off, ApplyMediaChanges starts sending only.
    set.SetSpeakerOn(false);
    Call("m=audio 30000 RTP/AVP 18\r\n");
    EXPECT_TRUE(set.txOn);
    EXPECT_FALSE(set.rxOn);
    set.SetSpeakerOn(true);
    ASSERT_EQ(set.StartRX(), 0);
    EXPECT_TRUE(set.rxOn);
    // The receive side joins the channel made for sending rather than creating a new one.
    EXPECT_EQ(engine.nextChannel, 1);  // the running channel is reused
}

TEST_F(StreamSetTest, CodecTheEngineLacksIsRefusedAtStart) {
    // Cuts the fake engine's codec list to its first two entries. InitEngine then re-reads the
    // list, so G729 from the answer cannot be set and neither direction starts.
    engine.codecs.resize(2);  // PCMU and PCMA only
    set.InitEngine();
    Call("m=audio 30000 RTP/AVP 18\r\n");
    EXPECT_FALSE(set.txOn);
    EXPECT_FALSE(set.rxOn);
    EXPECT_EQ(engine.channelsAlive, 0);
}

TEST_F(StreamSetTest, LocalPlaybackRestartsAndStops) {
    // An empty file name is refused with -1.
    EXPECT_EQ(set.PlayFile("", true), -1);
    ASSERT_EQ(set.PlayFile("res/busy.wav", true), 0);
    ASSERT_EQ(set.PlayFile("res/ring.wav", false), 0);
    set.StopFile();
    EXPECT_FALSE(set.filePlaying);
    // Starting a second file first stops the one playing, which is why StopFile appears between
    // the two PlayFile entries. The word "loop" is logged only when the second argument is true.
    EXPECT_THAT(engine.Take(),
                ElementsAre("PlayFile res/busy.wav loop", "StopFile", "PlayFile res/ring.wav", "StopFile"));
}

}  // namespace
