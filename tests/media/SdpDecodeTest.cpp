/*
 * Decodes SDP bodies with CSdp and reduces each remote media description to a one-line summary, so
 * a table can state, for each body, the return value and the descriptions kept. The cases cover
 * payloads, directions and hold addresses, connection lines at session and media level, H263 and
 * MPEG-4 parameters, packet times, alternative addresses, line endings, out-of-range numbers and
 * malformed lines. Further tests check telephone-event and control reporting, that each Decode
 * starts over, that the remote list is handed out as a copy, that an encoded offer reads back the
 * same, and large inputs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <initializer_list>

#include "net/Dotted.h"
#include "net/Sdp.h"

using namespace std::string_literals;

namespace {

// One line of text per description, so that a table of cases can state what a body yields.
std::string Summary(const CMediaDes& des) {
    // The array order must follow the MediaKind and MediaDirection values, because des.kind and
    // des.direction index these arrays directly; out-of-range values print as a number or "?"
    // instead of reading past the end.
    static const char* const kKinds[] = {"unset", "audio", "video", "application", "control", "other"};
    static const char* const kDirections[] = {"inactive", "sendonly", "recvonly", "sendrecv"};
    std::string text = des.kind >= 0 && des.kind <= 5 ? kKinds[des.kind] : "kind" + std::to_string(des.kind);
    // A kOther description keeps the media name and format text from its m= line, for example
    // "other(image udptl t38)".
    if (des.kind == MediaKind::kOther) text += '(' + des.otherMedia + ' ' + des.otherFormats + ')';
    text += ' ' + std::to_string(des.port);
    text += ' ';
    text += des.direction >= 0 && des.direction <= 3 ? kDirections[des.direction] : "?";
    // des.address is held in network order, so it is turned into host order before printing; the
    // public and private addresses below are printed as they are, in host order.
    text += " c=" + DottedText(ntohl(des.address));
    // Audio entries print the name and param, the packet time (for example G729/20); a
    // telephone-event entry prints its payload number from extra instead, for example event101.
    for (const SCodecEntry& e : des.audioCodecs) {
        switch (e.type) {
            case AudioCodec::kPCMU:
                text += " PCMU/" + std::to_string(e.param);
                break;
            case AudioCodec::kPCMA:
                text += " PCMA/" + std::to_string(e.param);
                break;
            case AudioCodec::kG723:
                text += " G723/" + std::to_string(e.param);
                break;
            case AudioCodec::kG729:
                text += " G729/" + std::to_string(e.param);
                break;
            case AudioCodec::kILBC:
                text += " iLBC/" + std::to_string(e.param);
                break;
            case AudioCodec::kTelephoneEvent:
                text += " event" + std::to_string(e.extra);
                break;
            default:
                text += " audio?" + std::to_string(e.type);
        }
    }
    for (const SCodecEntry& e : des.videoCodecs) {
        // Video entries print the codec, the picture size and, for H263 only, extra (for example
        // H263:CIF@150); a size other than CIF or QCIF prints as its number.
        text += e.type == VideoCodec::kH263 ? " H263" : e.type == VideoCodec::kMP4VES ? " MP4V" : " video?";
        text += e.param == VideoCodec::kCIF    ? ":CIF"
                : e.param == VideoCodec::kQCIF ? ":QCIF"
                                               : ":" + std::to_string(e.param);
        if (e.type == VideoCodec::kH263) text += '@' + std::to_string(e.extra);
    }
    // Alternative addresses and flags appear only when set, so bodies without them keep short
    // summaries.
    if (des.publicAddress != 0 || des.publicPort != 0) {
        text += " public=" + DottedText(des.publicAddress) + ':' + std::to_string(des.publicPort);
    }
    if (des.privateAddress != 0 || des.privatePort != 0) {
        text += " private=" + DottedText(des.privateAddress) + ':' + std::to_string(des.privatePort);
    }
    if (des.sameNat) text += " sameNat";
    if (des.sbcSession) text += " sbc";
    return text;
}

std::vector<std::string> Summaries(const CSdp& sdp) {
    std::vector<std::string> list;
    for (const CMediaDes& des : sdp.RemoteMediaDes()) list.push_back(Summary(des));
    return list;
}

// Ends every line with CRLF, the last one included; cases that need other line endings write their
// text directly.
std::string Body(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

// result is the expected Decode return (0 or -1), and remote the descriptions expected to remain,
// even after a failure.
struct DecodeCase {
    const char* name;
    std::string body;
    int result;
    std::vector<std::string> remote;
};

TEST(SdpDecode, EdgeCases) {
    // Video and attributes: H263 fmtp sizes give an interval of 300 divided by the value, for
    // example QCIF=3 gives 100. The first usable size rewrites the H263 entry from the m= line and
    // later sizes are appended; SQCIF, 4CIF, 16CIF, 0, empty and non-numeric values are stepped
    // over, and an oversized value yields 0. ptime affects only the PCMU and PCMA entries of its
    // own section, X-mptime's first value counts too, and ptime:0 is ignored. Session-level
    // attributes other than direction are dropped.
    const DecodeCase cases[] = {
        {"usual answer",
         Body({"v=0", "o=peer 1 1 IN IP4 198.51.100.9", "s=-", "c=IN IP4 198.51.100.9", "t=0 0",
               "m=audio 17000 RTP/AVP 18 101", "a=rtpmap:18 G729/8000", "a=rtpmap:101 telephone-event/8000",
               "a=fmtp:101 0-15", "a=sendrecv"}),
         0,
         {"audio 17000 sendrecv c=198.51.100.9 G729/20 event101"}},
        {"at most four payloads; 101 is no static payload and 126 the seventh token",
         Body({"c=IN IP4 198.51.100.9", "m=audio 17000 RTP/AVP 0 8 18 101 126"}),
         0,
         {"audio 17000 sendrecv c=198.51.100.9 PCMU/20 PCMA/20 G729/20"}},
        {"all static audio payloads",
         Body({"m=audio 17000 RTP/AVP 4 126 9 0"}),
         0,
         {"audio 17000 sendrecv c=0.0.0.0 G723/30 iLBC/20 PCMU/20"}},
        {"hold address in a media section holds that line only",
         Body({"c=IN IP4 198.51.100.9", "m=audio 17000 RTP/AVP 0", "c=IN IP4 0.0.0.0",
               "m=video 18000 RTP/AVP 34"}),
         0,
         {"audio 17000 sendonly c=198.51.100.9 PCMU/20", "video 18000 sendrecv c=198.51.100.9 H263:CIF@150"}},
        {"hold address at session level holds every line without its own direction",
         Body({"c=IN IP4 0.0.0.0", "m=audio 17000 RTP/AVP 0", "m=video 18000 RTP/AVP 34", "a=sendrecv"}),
         0,
         {"audio 17000 sendonly c=0.0.0.0 PCMU/20", "video 18000 sendrecv c=0.0.0.0 H263:CIF@150"}},
        {"directions at both levels; inactive is not recognised",
         Body({"a=recvonly", "m=audio 17000 RTP/AVP 0", "m=audio 17002 RTP/AVP 8", "a=inactive",
               "m=audio 17004 RTP/AVP 18", "a=sendonly", "a=inactive"}),
         0,
         {"audio 17000 recvonly c=0.0.0.0 PCMU/20", "audio 17002 recvonly c=0.0.0.0 PCMA/20",
          "audio 17004 sendonly c=0.0.0.0 G729/20"}},
        {"session connection address for lines without their own",
         Body({"c=IN IP4 198.51.100.9", "m=audio 17000 RTP/AVP 0", "c=IN IP4 192.0.2.77",
               "m=video 18000 RTP/AVP 98", "m=application 5000 udp wb", "m=control 5060 SIP SOAP"}),
         0,
         {"audio 17000 sendrecv c=192.0.2.77 PCMU/20", "video 18000 sendrecv c=198.51.100.9 MP4V:QCIF",
          "application 5000 sendrecv c=198.51.100.9", "control 5060 sendrecv c=198.51.100.9"}},
        {"a connection line after the last media line still names its own",
         Body({"m=audio 17000 RTP/AVP 0", "c=IN IP4 198.51.100.9"}),
         0,
         {"audio 17000 sendrecv c=198.51.100.9 PCMU/20"}},
        {"H263 sizes and intervals",
         Body({"m=video 18000 RTP/AVP 34 98", "a=fmtp:34 CIF=2 QCIF=2"}),
         0,
         {"video 18000 sendrecv c=0.0.0.0 H263:CIF@150 MP4V:QCIF H263:QCIF@150"}},
        {"H263 sizes it cannot show are stepped over; a slash ends the list",
         Body({"m=video 18000/2 RTP/AVP 34", "a=fmtp:34 SQCIF=1 4CIF=1 16CIF=1 QCIF=3 CIF=1/QCIF=1"}),
         0,
         {"video 18000 sendrecv c=0.0.0.0 H263:QCIF@100 H263:CIF@300"}},
        {"H263 intervals of 0, none or beyond 300 never divide by 0",
         Body({"m=video 18000 RTP/AVP 34", "a=fmtp:34 CIF=0 QCIF= CIF=x QCIF=99999999999999"}),
         0,
         {"video 18000 sendrecv c=0.0.0.0 H263:QCIF@0"}},
        {"H263 parameters without an H263 entry are ignored",
         Body({"m=video 18000 RTP/AVP 98", "a=fmtp:34 QCIF=1", "a=fmtp:98 profile-level-id=34"}),
         0,
         {"video 18000 sendrecv c=0.0.0.0 MP4V:CIF"}},
        {"MPEG-4 profile levels",
         Body({"m=video 18000 RTP/AVP 99", "a=fmtp:99 profile-level-id=1;config=000001B001000",
               "m=video 18002 RTP/AVP 98", "a=fmtp:98 profile-level-id=3"}),
         0,
         {"video 18000 sendrecv c=0.0.0.0 MP4V:QCIF", "video 18002 sendrecv c=0.0.0.0 MP4V:QCIF"}},
        {"packet time applies to PCMA and PCMU only",
         Body({"a=ptime:40", "m=audio 17000 RTP/AVP 0 8 18", "a=ptime:30", "m=audio 17002 RTP/AVP 8",
               "a=X-mptime:40,30", "a=ptime:0"}),
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/30 PCMA/30 G729/20",
          "audio 17002 sendrecv c=0.0.0.0 PCMA/40"}},
        {"alternative addresses; the own public address marks the same NAT",
         Body({"m=audio 17000 RTP/AVP 0", "a=alt: public 203.0.113.7 40002", "a=alt: private 10.1.2.3 22000",
               "m=audio 17002 RTP/AVP 0", "a=alt: public 203.0.113.8 40004", "a=x-sbc-session"}),
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20 public=203.0.113.7:40002 private=10.1.2.3:22000",
          "audio 17002 sendrecv c=0.0.0.0 PCMU/20 public=203.0.113.8:40004 sbc"}},
        {"session-level description attributes other than direction are dropped",
         Body({"a=alt: public 203.0.113.7 40002", "a=X-SBC-Session", "a=fmtp:34 QCIF=1", "a=ptime:30",
               "m=audio 17000 RTP/AVP 0"}),
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20"}},
        {"an unknown media line keeps its place and its own attributes",
         Body({"m=audio 17000 RTP/AVP 0", "m=image 0 udptl t38", "a=sendonly", "a=alt: public 203.0.113.7 1",
               "m=text 17004 RTP/AVP 98 100", "m=audio 17002 RTP/AVP 8"}),
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20",
          "other(image udptl t38) 0 sendonly c=0.0.0.0 public=203.0.113.7:1",
          "other(text RTP/AVP 98) 17004 sendrecv c=0.0.0.0", "audio 17002 sendrecv c=0.0.0.0 PCMA/20"}},
        {"blanks around lines and values, and line types that carry nothing",
         Body({"  v=0", "b=AS:64", "x", " m=  audio   17000   RTP/AVP   0   ", "a=  sendonly  ",
               "c=IN IP4 198.51.100.9   "}),
         0,
         {"audio 17000 sendonly c=198.51.100.9 PCMU/20"}},
        {"bare LF and bare CR end lines too",
         "m=audio 17000 RTP/AVP 0\na=sendonly\rm=video 18000 RTP/AVP 34\r\n",
         0,
         {"audio 17000 sendonly c=0.0.0.0 PCMU/20", "video 18000 sendrecv c=0.0.0.0 H263:CIF@150"}},
        {"an empty line ends the body",
         "m=audio 17000 RTP/AVP 0\r\n\r\nm=video 18000 RTP/AVP 34\r\n",
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20"}},
        {"a NUL byte ends the text",
         "m=audio 17000 RTP/AVP 0\r\n\0m=video 18000 RTP/AVP 34\r\n"s,
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20"}},
        {"numbers beyond their range",
         Body({"m=audio 99999999999999999999 RTP/AVP 99999999999999999999 0", "a=ptime:99999999999999",
               "a=rtpmap:4294967397 telephone-event/8000", "a=alt: private 10.0.0.300 70000",
               "m=audio 65536 X"}),
         0,
         {"audio 0 sendrecv c=0.0.0.0 PCMU/2147483647", "audio 0 sendrecv c=0.0.0.0"}},
        {"connection address that is no dotted address",
         Body({"c=IN IP4 host.example", "m=audio 17000 RTP/AVP 0"}),
         0,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20"}},
        {"a connection line without a blank fails; what came before stays",
         Body({"m=audio 17000 RTP/AVP 0", "m=audio 17002 RTP/AVP 8", "c=IN", "m=audio 17004 RTP/AVP 18"}),
         -1,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20"}},
        {"a media line without a name fails",
         Body({"m=audio 17000 RTP/AVP 0", "m=   "}),
         -1,
         {"audio 17000 sendrecv c=0.0.0.0 PCMU/20"}},
        {"empty text", "", 0, {}},
    };
    // Each case decodes into a fresh CSdp. Blanks around lines and values are trimmed, and unknown
    // line types are skipped. LF, CR and CRLF all end a line, while an empty line or a NUL ends
    // the body. Out-of-range ports read as 0, an overlong ptime clamps to 2147483647, and
    // overflowing payloads, rtpmaps and alternative addresses are dropped. A c= line without a
    // blank, or an m= line without a name, returns -1 and drops the description being built: c=IN
    // after 17002 leaves only 17000.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSdp sdp;
        EXPECT_EQ(sdp.Decode(c.body), c.result);
        EXPECT_EQ(Summaries(sdp), c.remote);
    }
}

// Before any decode the telephone-event payload is -1; afterwards it is the media-level rtpmap
// value (96), not the session-level 100. The control line is reported through HasControlMedia and
// carries no audio codecs, and the rtpmap for iLBC adds no entry after the event.
TEST(SdpDecode, TelephoneEventsAndControlMedia) {
    CSdp sdp;
    EXPECT_EQ(sdp.TelephoneEventPayload(), -1);
    ASSERT_EQ(sdp.Decode(
                  Body({"a=rtpmap:100 telephone-event/8000", "m=control 5060 SIP SOAP", "m=audio 1 RTP/AVP 0",
                        "a=rtpmap:96 telephone-event/8000", "a=rtpmap:97 iLBC/8000"})),
              0);
    EXPECT_EQ(sdp.TelephoneEventPayload(), 96);
    EXPECT_TRUE(sdp.HasControlMedia());
    ASSERT_EQ(sdp.RemoteMediaDes().size(), 2u);
    EXPECT_TRUE(sdp.RemoteMediaDes()[0].audioCodecs.empty());
    EXPECT_EQ(sdp.RemoteMediaDes()[1].audioCodecs.back(), (SCodecEntry{AudioCodec::kTelephoneEvent, 0, 96}));

    // A new body starts from nothing.
    ASSERT_EQ(sdp.Decode(Body({"m=audio 1 RTP/AVP 0"})), 0);
    EXPECT_FALSE(sdp.HasControlMedia());
    EXPECT_EQ(sdp.RemoteMediaDes().size(), 1u);
}

// A default string_view fails with -1, unlike an empty string, which decodes to 0 with no
// descriptions; the failure also clears the descriptions from the earlier decode.
TEST(SdpDecode, NoTextFails) {
    CSdp sdp;
    ASSERT_EQ(sdp.Decode(Body({"m=audio 1 RTP/AVP 0"})), 0);
    EXPECT_EQ(sdp.Decode(std::string_view()), -1);
    EXPECT_TRUE(sdp.RemoteMediaDes().empty());
}

// GetRemoteMediaDes replaces the caller's three-element list with the two decoded entries, and
// editing that copy leaves the decoder's list unchanged; a null target returns -1.
TEST(SdpDecode, RemoteListIsHandedOutAsCopies) {
    CSdp sdp;
    ASSERT_EQ(sdp.Decode(Body({"m=audio 1 RTP/AVP 0", "m=video 2 RTP/AVP 34"})), 0);
    MediaDesList list(3);
    ASSERT_EQ(sdp.GetRemoteMediaDes(&list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].kind, MediaKind::kVideo);
    list[0].port = 9;
    EXPECT_EQ(sdp.RemoteMediaDes()[0].port, 1);
    EXPECT_EQ(sdp.GetRemoteMediaDes(nullptr), -1);
}

TEST(SdpDecode, OwnOfferReadsBack) {
    CMediaDes audio;
    audio.kind = MediaKind::kAudio;
    audio.direction = MediaDirection::kSendOnly;
    audio.address = htonl(0xC000020A);
    audio.port = 22000;
    audio.publicAddress = audio.privateAddress = 0xC000020A;
    audio.publicPort = audio.privatePort = 22000;
    audio.audioCodecs = {
        {AudioCodec::kG729, 20, 0}, {AudioCodec::kPCMU, 20, 0}, {AudioCodec::kTelephoneEvent, 0, 101}};
    CMediaDes video;
    video.kind = MediaKind::kVideo;
    video.direction = MediaDirection::kSendRecv;
    video.port = 18000;
    video.publicAddress = video.privateAddress = 0xC000020A;
    video.publicPort = video.privatePort = 18000;
    video.videoCodecs = {{VideoCodec::kH263, VideoCodec::kQCIF, 150},
                         {VideoCodec::kMP4VES, VideoCodec::kCIF, 0}};
    const MediaDesList offer{audio, video};

    CSdp writer, reader;
    writer.SetLocalMediaDes(&offer);
    ASSERT_EQ(reader.Decode(writer.Encode()), 0);
    EXPECT_EQ(Summaries(reader),
              (std::vector<std::string>{
                  "audio 22000 sendonly c=192.0.2.10 G729/20 PCMU/20 event101 public=192.0.2.10:22000 "
                  "private=192.0.2.10:22000",
                  "video 18000 sendrecv c=192.0.2.10 H263:QCIF@150 MP4V:CIF public=192.0.2.10:18000 "
                  "private=192.0.2.10:18000"}));
}

// Load case: 20000 audio sections, each with an rtpmap, then a 1 MiB attribute line and a 1 MiB
// H263 fmtp value. Decoding must still succeed with all 20001 descriptions, and the last audio
// section keeps its event entry.
TEST(SdpDecode, ManyLinesAndLongLines) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "m=audio 1 RTP/AVP 0\r\na=rtpmap:101 telephone-event/8000\r\n";
    body += "a=" + std::string(1 << 20, 'x') + "\r\n";
    body += "m=video 2 RTP/AVP 34\r\na=fmtp:34 " + std::string(1 << 20, 'C') + "\r\n";
    CSdp sdp;
    ASSERT_EQ(sdp.Decode(body), 0);
    ASSERT_EQ(sdp.RemoteMediaDes().size(), 20001u);
    EXPECT_EQ(Summary(sdp.RemoteMediaDes()[19999]), "audio 1 sendrecv c=0.0.0.0 PCMU/20 event101");
}

}  // namespace
