/*
 * Tests that CSdp turns a list of media descriptions into SDP text. Small builders give audio and
 * video descriptions with no NAT, meaning the public and private endpoints equal the announced
 * ones. Each test loads a list with SetLocalMediaDes and then calls Encode, either into a caller's
 * buffer, which returns the length or -1, or as a std::string. The tests check the exact text, the
 * order of attribute lines, which cases write a media line only, and the buffer limits.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "net/Sdp.h"

namespace {

constexpr std::uint32_t kLocal = 0xC000020A;   // 192.0.2.10
constexpr std::uint32_t kPublic = 0xCB007107;  // 203.0.113.7

// Builds a send-and-receive audio description at 192.0.2.10. The announced address goes in network
// order through htonl, while the public and private fields stay in host order, and the expected
// text shows both as the same dotted address.
CMediaDes Audio(std::vector<SCodecEntry> codecs, std::uint16_t port = 22000,
                std::int32_t direction = MediaDirection::kSendRecv) {
    CMediaDes des;
    des.kind = MediaKind::kAudio;
    des.direction = direction;
    des.address = htonl(kLocal);
    des.port = port;
    des.audioCodecs = std::move(codecs);
    // Without a NAT our address and port look the same from outside and inside.
    des.publicAddress = des.privateAddress = kLocal;
    des.publicPort = des.privatePort = port;
    return des;
}

// The video counterpart of Audio. It differs only in its kind, its default port and its codec
// list.
CMediaDes Video(std::vector<SCodecEntry> codecs, std::uint16_t port = 18000) {
    CMediaDes des;
    des.kind = MediaKind::kVideo;
    des.direction = MediaDirection::kSendRecv;
    des.address = htonl(kLocal);
    des.port = port;
    des.videoCodecs = std::move(codecs);
    des.publicAddress = des.privateAddress = kLocal;
    des.publicPort = des.privatePort = port;
    return des;
}

// Each entry gives a codec type, a packet time and a payload number. Only the telephone-event
// entry carries its own payload number, 101, which appears both in the media line and in its
// rtpmap and fmtp lines.
const SCodecEntry kG729{AudioCodec::kG729, 20, 0};
const SCodecEntry kPCMU{AudioCodec::kPCMU, 20, 0};
const SCodecEntry kPCMA{AudioCodec::kPCMA, 20, 0};
const SCodecEntry kILBC{AudioCodec::kILBC, 20, 0};
const SCodecEntry kEvent101{AudioCodec::kTelephoneEvent, 0, 101};

// Encodes one list with a fresh CSdp, failing the test if the list is refused. The whole text is
// returned, header lines included.
std::string EncodeList(const MediaDesList& list) {
    CSdp sdp;
    EXPECT_EQ(sdp.SetLocalMediaDes(&list), 0);
    return sdp.Encode();
}

// The text between the header lines and the end.
std::string MediaPart(const std::string& text) {
    // Returns the text from the first "m=" onward, or an empty string if there is none, so cases
    // compare only the media sections.
    const std::size_t start = text.find("m=");
    return start == std::string::npos ? std::string() : text.substr(start);
}

TEST(SdpEncode, UsualOfferByteForByte) {
    const MediaDesList offer{Audio({kG729, kPCMU, kPCMA, kEvent101})};
    CSdp sdp;
    ASSERT_EQ(sdp.SetLocalMediaDes(&offer), 0);
    char body[CSdp::kBodyBufferSize];
    // Uses the buffer form. The buffer is kBodyBufferSize bytes, the same size the overflow test
    // later exceeds.
    const int length = sdp.Encode(body, sizeof body);

    const std::string expected =
        "v=0\r\n"
        "o=Corvel 998877 778899 IN IP4 192.0.2.10\r\n"
        "s=none\r\n"
        "c=IN IP4 192.0.2.10\r\n"
        "t=0 0\r\n"
        "m=audio 22000 RTP/AVP 18 0 8 101\r\n"
        "a=fmtp: 0 X-ptime: 20 30\r\n"
        "a=fmtp: 8 X-ptime: 20 30\r\n"
        "a=fmtp: 18 X-ptime: 20\r\n"
        "a=alt: public 192.0.2.10 22000\r\n"
        "a=alt: private 192.0.2.10 22000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=sendrecv\r\n";
    // The return value counts the text without its terminating zero, which the last check expects
    // at body[length].
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(body, length), expected);
    EXPECT_EQ(body[length], '\0');
}

TEST(SdpEncode, UsualOfferBehindNatCarriesBothForms) {
    // The mapped address and port announced, the local ones beside them.
    CMediaDes audio = Audio({kG729, kPCMU, kPCMA, kEvent101}, 40002);
    audio.address = htonl(kPublic);
    audio.publicAddress = kPublic;
    audio.privatePort = 22000;

    EXPECT_EQ(EncodeList({audio}),
              "v=0\r\n"
              "o=Corvel 998877 778899 IN IP4 203.0.113.7\r\n"
              "s=none\r\n"
              "c=IN IP4 203.0.113.7\r\n"
              "t=0 0\r\n"
              "m=audio 40002 RTP/AVP 18 0 8 101\r\n"
              "a=fmtp: 0 X-ptime: 20 30\r\n"
              "a=fmtp: 8 X-ptime: 20 30\r\n"
              "a=fmtp: 18 X-ptime: 20\r\n"
              "a=alt: public 203.0.113.7 40002\r\n"
              "a=alt: private 192.0.2.10 22000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\n"
              "a=fmtp:101 0-15\r\n"
              "a=sendrecv\r\n");
}

TEST(SdpEncode, MediaSections) {
    CMediaDes application;
    application.kind = MediaKind::kApplication;
    application.direction = MediaDirection::kRecvOnly;
    application.port = 0;
    CMediaDes control;
    control.kind = MediaKind::kControl;
    // Seven is outside the direction constants used here. The expected output shows that no a=
    // direction line is written for it.
    control.direction = 7;  // no direction line
    control.port = 5060;
    CMediaDes unknown;
    // A kind with no encoding of its own. The expected media text for this case has nothing after
    // the control line.
    unknown.kind = 9;
    unknown.port = 1000;

    const struct {
        const char* name;
        MediaDesList list;
        const char* media;
    } cases[] = {
        {"iLBC alone brings PCMU and PCMA along",
         {Audio({kILBC})},
         "m=audio 22000 RTP/AVP 126 0 8\r\n"
         "a=fmtp: 0 X-ptime: 20 30\r\n"
         "a=fmtp: 8 X-ptime: 20 30\r\n"
         "a=rtpmap:126 iLBC/8000 \r\n"
         "a=fmtp:126 mode=20\r\n"
         "a=alt: public 192.0.2.10 22000\r\n"
         "a=alt: private 192.0.2.10 22000\r\n"
         "a=sendrecv\r\n"},
        {"fmtp lines in a fixed order whatever the payload order",
         {Audio({kPCMA, kG729, kILBC, kPCMU, {AudioCodec::kG723, 30, 0}}, 22000, MediaDirection::kSendOnly)},
         "m=audio 22000 RTP/AVP 8 18 126 0 4\r\n"
         "a=fmtp: 0 X-ptime: 20 30\r\n"
         "a=fmtp: 8 X-ptime: 20 30\r\n"
         "a=fmtp: 18 X-ptime: 20\r\n"
         "a=rtpmap:126 iLBC/8000 \r\n"
         "a=fmtp:126 mode=20\r\n"
         "a=alt: public 192.0.2.10 22000\r\n"
         "a=alt: private 192.0.2.10 22000\r\n"
         "a=sendonly\r\n"},
        {"refused audio is its media line alone",
         {Audio({kG729, kPCMU, kEvent101}, 0), Video({{VideoCodec::kH263, VideoCodec::kCIF, 150}}, 0)},
         "m=audio 0 RTP/AVP 18 0 101\r\n"
         "m=video 0 RTP/AVP 34\r\n"},
        {"codec types without a payload of their own write nothing; the last event payload wins",
         {Audio({{AudioCodec::kG729A, 20, 0},
                 kPCMU,
                 {AudioCodec::kComfortNoise, 0, 0},
                 {AudioCodec::kTelephoneEvent, 0, 0x165},
                 {AudioCodec::kTelephoneEvent, 0, 96}},
                22000, MediaDirection::kInactive)},
         "m=audio 22000 RTP/AVP 0 101 96\r\n"
         "a=fmtp: 0 X-ptime: 20 30\r\n"
         "a=alt: public 192.0.2.10 22000\r\n"
         "a=alt: private 192.0.2.10 22000\r\n"
         "a=rtpmap:96 telephone-event/8000\r\n"
         "a=fmtp:96 0-15\r\n"
         "a=inactive\r\n"},
        {"H263 in one CIF entry",
         {Video({{VideoCodec::kH263, VideoCodec::kCIF, 150}})},
         "m=video 18000 RTP/AVP 34\r\n"
         "a=rtpmap:34 H263/90000\r\n"
         "a=fmtp:34 CIF=2/MaxBitRate=1280\r\n"
         "a=alt: public 192.0.2.10 18000\r\n"
         "a=alt: private 192.0.2.10 18000\r\n"
         "a=sendrecv\r\n"},
        {"both video codecs, MPEG-4 first",
         {Video({{VideoCodec::kMP4VES, 0, 0},
                 {VideoCodec::kH263, VideoCodec::kQCIF, 300},
                 {VideoCodec::kMP4VES, VideoCodec::kCIF, 0},
                 {VideoCodec::kH263, VideoCodec::kCIF, 100},
                 {VideoCodec::kH263, 3, 150},
                 {VideoCodec::kH263, VideoCodec::kCIF, 0}})},
         "m=video 18000 RTP/AVP 98 34\r\n"
         "a=rtpmap:34 H263/90000\r\n"
         "a=fmtp:34 QCIF=1 CIF=3 2/MaxBitRate=1280\r\n"
         "a=rtpmap:98 MP4V-ES/90000\r\n"
         "a=fmtp:98 profile-level-id=34;config=000001B001000\r\n"
         "a=alt: public 192.0.2.10 18000\r\n"
         "a=alt: private 192.0.2.10 18000\r\n"
         "a=sendrecv\r\n"},
        {"MPEG-4 without a known picture size has no fmtp line",
         {Video({{VideoCodec::kMP4VES, 0, 0}})},
         "m=video 18000 RTP/AVP 98\r\n"
         "a=rtpmap:98 MP4V-ES/90000\r\n"
         "a=alt: public 192.0.2.10 18000\r\n"
         "a=alt: private 192.0.2.10 18000\r\n"
         "a=sendrecv\r\n"},
        {"video without a codec is written refused", {Video({})}, "m=video 0 RTP/AVP 34\r\n"},
        {"application, control and unknown kinds",
         {application, control, unknown},
         "m=application 0 udp wb\r\n"
         "a=recvonly\r\n"
         "m=control 5060 SIP SOAP\r\n"},
    };
    // SCOPED_TRACE attaches each case's name to any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaPart(EncodeList(c.list)), c.media);
    }
}

TEST(SdpEncode, ConnectionAddressIsTheFirstDescriptions) {
    CMediaDes first = Audio({kPCMU});
    first.address = htonl(0x0A000001);
    const std::string text = EncodeList({first, Audio({kPCMA})});
    EXPECT_NE(text.find("o=Corvel 998877 778899 IN IP4 10.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(text.find("c=IN IP4 10.0.0.1\r\n"), std::string::npos);
}

TEST(SdpEncode, ControlMediaIsNoted) {
    CMediaDes control;
    control.kind = MediaKind::kControl;
    const MediaDesList list{control};
    CSdp sdp;
    // HasControlMedia is still false after SetLocalMediaDes and turns true only once Encode has
    // run over a control description.
    sdp.SetLocalMediaDes(&list);
    EXPECT_FALSE(sdp.HasControlMedia());
    sdp.Encode();
    EXPECT_TRUE(sdp.HasControlMedia());
}

TEST(SdpEncode, NeverWritesPastTheBuffer) {
    const MediaDesList offer{Audio({kG729, kPCMU, kPCMA, kEvent101})};
    CSdp sdp;
    sdp.SetLocalMediaDes(&offer);
    const std::string text = sdp.Encode();

    // Eight spare bytes filled with 'x' show whether anything is written beyond the requested
    // size.
    std::vector<char> buffer(text.size() + 8, 'x');
    // The text and its terminating zero must fit; otherwise nothing at all is written.
    EXPECT_EQ(sdp.Encode(buffer.data(), text.size()), -1);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), 'x'));
    // One more byte is enough. The text and its zero are written and the byte after them is left
    // alone.
    EXPECT_EQ(sdp.Encode(buffer.data(), text.size() + 1), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer.data(), text.size()), text);
    EXPECT_EQ(buffer[text.size()], '\0');
    EXPECT_EQ(buffer[text.size() + 1], 'x');

    // Both a null buffer and a zero size are refused with -1.
    EXPECT_EQ(sdp.Encode(nullptr, 100), -1);
    EXPECT_EQ(sdp.Encode(buffer.data(), 0), -1);

    // Forty audio lines make a text beyond the body buffer of a SIP message.
    const MediaDesList many(40, offer.front());
    // The list is only pointed to, so `many` must outlive the Encode calls below.
    sdp.SetLocalMediaDes(&many);
    char body[CSdp::kBodyBufferSize];
    EXPECT_GT(sdp.Encode().size(), sizeof body);
    // The string form still gives the whole text, but the buffer form refuses it rather than
    // cutting it short.
    EXPECT_EQ(sdp.Encode(body, sizeof body), -1);
}

TEST(SdpEncode, EmptyListGivesNothing) {
    CSdp sdp;
    char body[16] = "unchanged";
    // A CSdp with no list set refuses the buffer form and leaves the buffer unchanged.
    EXPECT_EQ(sdp.Encode(body, sizeof body), -1);
    EXPECT_STREQ(body, "unchanged");
    EXPECT_EQ(sdp.Encode(), "");
    // A null list pointer is refused with -1.
    EXPECT_EQ(sdp.SetLocalMediaDes(nullptr), -1);

    const MediaDesList one{Audio({kPCMU})};
    sdp.SetLocalMediaDes(&one);
    // Reset drops the loaded list, so Encode behaves as it does on a fresh CSdp.
    sdp.Reset();
    EXPECT_TRUE(sdp.LocalMediaDes().empty());
    EXPECT_EQ(sdp.Encode(body, sizeof body), -1);
}

}  // namespace
