/*
 * Tests the RTP and RTCP packet code and the send and receive streams built on it. Packet builds a
 * plain RTP datagram that the receive tests feed to CReceiveStream with an arrival time, then pull
 * playout frames and check the outcome of each packet, the counters and the samples played.
 * Parsing is tried on hostile or inconsistent headers, and source statistics on sequence wrap and
 * jumps. The streams are tried on foreign sources, late playout, wild timestamps, varied packet
 * times and telephone events from CSendStream.
 */
#include "media/engine/Rtp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/engine/ReceiveStream.h"
#include "media/engine/SendStream.h"

using namespace voice;

namespace {

std::vector<std::uint8_t> Packet(int payloadType, std::uint16_t sequence, std::uint32_t timestamp,
                                 std::size_t payloadSize, std::uint32_t ssrc = 0x11223344) {
    // Every payload byte is 0xD5 so played frames can be checked sample by sample; the marker bit
    // is always clear.
    std::vector<std::uint8_t> payload(payloadSize, 0xD5);
    std::vector<std::uint8_t> out;
    WriteRtp(false, payloadType, sequence, timestamp, ssrc, payload.data(), payload.size(), out);
    return out;
}

TEST(Rtp, WritesAndReadsTheHeader) {
    const std::uint8_t payload[] = {1, 2, 3};
    std::vector<std::uint8_t> bytes;
    WriteRtp(true, 18, 0xFFFE, 0xA0B0C0D0, 0xDEADBEEF, payload, sizeof payload, bytes);
    // Twelve header bytes plus three payload bytes make 15; the marker shows as the top bit of the
    // second byte, alongside payload type 18.
    ASSERT_EQ(bytes.size(), 15u);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x80 | 18);
    SRtpPacket packet;
    ASSERT_EQ(ParseRtp(bytes.data(), bytes.size(), packet), RtpParseResult::kOk);
    EXPECT_TRUE(packet.marker);
    EXPECT_EQ(packet.payloadType, 18);
    EXPECT_EQ(packet.sequence, 0xFFFE);
    EXPECT_EQ(packet.timestamp, 0xA0B0C0D0u);
    EXPECT_EQ(packet.ssrc, 0xDEADBEEFu);
    ASSERT_EQ(packet.payloadSize, 3u);
    EXPECT_EQ(packet.payload[2], 3);
}

TEST(Rtp, SkipsCsrcListExtensionAndPadding) {
    // 2 CSRCs, an extension of one word, 4 payload bytes and 4 bytes of padding.
    std::vector<std::uint8_t> bytes = {0xB2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, /*csrc*/ 1, 1, 1, 1, 2, 2, 2, 2,
                                       /*ext*/ 0xBE, 0xDE, 0, 1, 7, 7, 7, 7, /*payload*/ 0xA, 0xB, 0xC, 0xD,
                                       /*padding*/ 0, 0, 0, 4};
    SRtpPacket packet;
    ASSERT_EQ(ParseRtp(bytes.data(), bytes.size(), packet), RtpParseResult::kOk);
    // Only the four payload bytes may remain once the CSRCs, the extension and the padding named
    // by the last byte are stripped.
    ASSERT_EQ(packet.payloadSize, 4u);
    EXPECT_EQ(packet.payload[0], 0xA);
}

TEST(Rtp, RejectsHostileHeaders) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        RtpParseResult result;
    };
    const std::vector<Case> cases = {
        {"empty", {}, RtpParseResult::kTooShort},
        {"eleven bytes", std::vector<std::uint8_t>(11, 0x80), RtpParseResult::kTooShort},
        {"version 1", {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, RtpParseResult::kBadVersion},
        {"15 CSRCs in a header", {0x8F, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, RtpParseResult::kBadCsrc},
        {"extension header cut", {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE}, RtpParseResult::kBadExtension},
        {"extension longer than packet",
         {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0xFF, 0xFF, 0, 0, 0, 0},
         RtpParseResult::kBadExtension},
        {"padding past payload", {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 200}, RtpParseResult::kBadPadding},
        {"padding of zero", {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, RtpParseResult::kBadPadding},
        {"RTCP receiver report on the RTP port", {0x80, 201, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, RtpParseResult::kRtcpType},
    };
    // Each case parses into a fresh packet, so nothing left from an earlier parse can make it
    // pass.
    for (const auto& c : cases) {
        SRtpPacket packet;
        EXPECT_EQ(ParseRtp(c.bytes.data(), c.bytes.size(), packet), c.result) << c.what;
    }
}

TEST(Rtcp, SenderReportWithBlockSurvivesARoundTrip) {
    SRtcpSenderInfo sender{0x0102030405060708ULL, 1234, 50, 8000};
    SReportBlock block;
    block.ssrc = 77;
    // A negative cumulative loss must survive the signed 24-bit field of the report block.
    block.fractionLost = 13;
    block.cumulativeLost = -3;
    // A value above 65535 checks that the extended highest sequence, with its cycle count, is kept
    // whole.
    block.highestSequence = 70000;
    block.jitter = 40;
    block.lastSenderReport = 0x03040506;
    block.delaySinceLastSenderReport = 65536;
    std::vector<std::uint8_t> bytes;
    // One sender report from SSRC 99 with one block, followed by the CNAME and a goodbye in the
    // same compound packet.
    WriteRtcp(99, &sender, {block}, "pexilo-test", true, bytes);
    ASSERT_EQ(bytes.size() % 4, 0u);
    SRtcpReport report;
    ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), report));
    EXPECT_TRUE(report.senderReport);
    EXPECT_EQ(report.senderSsrc, 99u);
    EXPECT_EQ(report.ntpTime, sender.ntpTime);
    EXPECT_EQ(report.packetCount, 50u);
    EXPECT_EQ(report.cname, "pexilo-test");
    EXPECT_TRUE(report.bye);
    ASSERT_EQ(report.blocks.size(), 1u);
    EXPECT_EQ(report.blocks[0].ssrc, 77u);
    EXPECT_EQ(report.blocks[0].fractionLost, 13);
    EXPECT_EQ(report.blocks[0].cumulativeLost, -3);
    EXPECT_EQ(report.blocks[0].highestSequence, 70000u);
    EXPECT_EQ(report.blocks[0].lastSenderReport, 0x03040506u);
}

TEST(Rtcp, RejectsLyingLengths) {
    // A report that parses is the starting point; each case below spoils one thing in a copy, so
    // each rejection comes from that change alone.
    std::vector<std::uint8_t> good;
    WriteRtcp(5, nullptr, {SReportBlock{}}, "x", false, good);
    SRtcpReport report;
    ASSERT_TRUE(ParseRtcp(good.data(), good.size(), report));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // with copies the good bytes before applying the change, so cases never build on one another.
    auto with = [&](const char* what, auto change) {
        auto bytes = good;
        change(bytes);
        cases.push_back({what, bytes});
    };
    with("length word too large", [](auto& b) { b[3] = 0xFF; });
    with("length word too small", [](auto& b) { b[3] = 1; });
    with("report count beyond the length", [](auto& b) { b[0] = 0x80 | 5; });
    with("version 1", [](auto& b) { b[0] = 0x41; });
    with("not starting with SR or RR", [](auto& b) { b[1] = 202; });
    with("cut in the middle", [](auto& b) { b.resize(b.size() - 4); });
    with("trailing bytes", [](auto& b) { b.insert(b.end(), {0, 0, 0, 0}); });
    with("padding on the first part", [](auto& b) { b[0] |= 0x20; });
    with("SDES item past its packet", [&](auto& b) { b[8 + 24 + 8 + 1] = 200; });
    // Three bytes are too few for any RTCP header.
    cases.push_back({"too short", {0x80, 201, 0}});
    for (const auto& c : cases) EXPECT_FALSE(ParseRtcp(c.bytes.data(), c.bytes.size(), report)) << c.what;
}

TEST(SourceStats, CountsLossAcrossTheSequenceWrap) {
    CRtpSourceStats stats;
    EXPECT_FALSE(stats.Update(65530));  // probation
    int accepted = 0;
    // Sequences 65531 to 65555 are offered, 25 values across the wrap, with 65533, 65543 and 65553
    // skipped, so 22 arrive.
    for (std::uint32_t s = 65531; s < 65536 + 20; ++s) {
        if (s % 10 == 3) continue;  // lost
        accepted += stats.Update(static_cast<std::uint16_t>(s));
    }
    // The wrap is counted as one cycle, so the highest extended sequence is 65536 + 19 = 65555
    // rather than 19.
    EXPECT_EQ(stats.ExtendedMax(), 65536u + 19u);
    // 65531 ends probation and is the base; 65533, 65543 and 65553 are missing.
    EXPECT_EQ(stats.Expected(), 25);
    EXPECT_EQ(stats.Lost(), 3);
    EXPECT_EQ(accepted, 22);
    // Fraction lost is 8-bit fixed point: 3 * 256 / 25 = 30; taking it resets the interval, so the
    // next call with no new packets yields 0.
    EXPECT_EQ(stats.TakeFractionLost(), 3 * 256 / 25);
    EXPECT_EQ(stats.TakeFractionLost(), 0);
}

TEST(SourceStats, BelievesAJumpOnlyWhenTheNextPacketFollowsIt) {
    CRtpSourceStats stats;
    stats.Update(100);
    ASSERT_TRUE(stats.Update(101));
    // 30000 is far from 101, so it is held as a possible restart rather than accepted.
    EXPECT_FALSE(stats.Update(30000));
    // 9000 does not follow 30000, so the candidate restart is not confirmed either.
    EXPECT_FALSE(stats.Update(9000));
    EXPECT_TRUE(stats.Update(102));  // the old stream goes on
    EXPECT_FALSE(stats.Update(40000));
    // 40001 follows 40000 directly, which confirms the restart; the highest sequence starts again
    // from 40001 with no cycle added.
    EXPECT_TRUE(stats.Update(40001));  // a restart after two in a row
    EXPECT_EQ(stats.ExtendedMax(), 40001u);
}

// What the receive side counts for each kind of bad datagram, with playout going on.
TEST(ReceiveStream, DropsAndCountsHostileInputWhilePlaying) {
    CReceiveStream stream;
    std::uint16_t sequence = 1;
    std::uint32_t timestamp = 0;
    std::int16_t frame[kFrameSamples];
    // Each good packet advances sequence and timestamp by one 160-sample packet and reports the
    // new timestamp as its arrival time.
    auto good = [&] {
        const auto p = Packet(0, sequence++, timestamp, 160);
        timestamp += 160;
        return stream.OnPacket(p.data(), p.size(), timestamp);
    };
    // The first good packet is spent on probation, so only the second is expected to yield audio.
    good();
    ASSERT_EQ(good(), CReceiveStream::Outcome::kAudio);

    const std::vector<std::uint8_t> shortPacket(5, 0x80);
    EXPECT_EQ(stream.OnPacket(shortPacket.data(), shortPacket.size(), 0), CReceiveStream::Outcome::kDropped);
    const auto unknown = Packet(97, sequence, timestamp, 160);
    EXPECT_EQ(stream.OnPacket(unknown.data(), unknown.size(), 0), CReceiveStream::Outcome::kDropped);
    // Both this odd-sized payload and the oversized one below count as bad payloads, giving the 2
    // checked later.
    const auto g729Odd = Packet(18, sequence, timestamp, 13);
    EXPECT_EQ(stream.OnPacket(g729Odd.data(), g729Odd.size(), 0), CReceiveStream::Outcome::kDropped);
    const auto huge = Packet(0, sequence, timestamp, 1400);
    EXPECT_EQ(stream.OnPacket(huge.data(), huge.size(), 0), CReceiveStream::Outcome::kDropped);
    const auto stranger = Packet(0, sequence, timestamp, 160, 0x55555555);
    EXPECT_EQ(stream.OnPacket(stranger.data(), stranger.size(), 0), CReceiveStream::Outcome::kDropped);
    // A flood of jumping sequence numbers and timestamps.
    for (int i = 0; i < 500; ++i) {
        // Sequence numbers step by 7919 and timestamps by 977777, so no packet follows the one
        // before; at least 400 of the 500 must be refused.
        const auto p = Packet(0, static_cast<std::uint16_t>(sequence + 5000 + i * 7919), timestamp + i * 977777u, 160);
        stream.OnPacket(p.data(), p.size(), 0);
        if (i % 10 == 0) stream.PullFrame(frame);
    }
    const auto& counters = stream.Counters();
    EXPECT_EQ(counters.malformed, 1u);
    EXPECT_EQ(counters.unknownPayload, 1u);
    EXPECT_EQ(counters.badPayload, 2u);
    EXPECT_EQ(counters.foreignSource, 1u);
    EXPECT_GE(counters.badSequence, 400u);

    // The real stream takes over again within a packet or two and is heard.
    int accepted = 0, audible = 0;
    // Sequence numbers carry on from before the flood; at most two of the 30 may be lost while the
    // stream is relearned.
    for (int i = 0; i < 30; ++i) {
        accepted += good() == CReceiveStream::Outcome::kAudio;
        stream.PullFrame(frame);
        // Only pulls 26 to 30 are checked, five frames that must each play the payload whole.
        if (i >= 25) audible += frame[0] == 716 && frame[kFrameSamples - 1] == 716;  // 0xD5 in mu-law
    }
    EXPECT_GE(accepted, 28);
    EXPECT_EQ(audible, 5);
}

TEST(ReceiveStream, PlayoutStartingLateBeginsWithFreshAudio) {
    CReceiveStream stream;
    std::uint16_t sequence = 1;
    std::uint32_t timestamp = 0;
    auto feed = [&](std::uint8_t byte) {
        std::vector<std::uint8_t> payload(160, byte), bytes;
        WriteRtp(false, 0, sequence++, timestamp, 42, payload.data(), payload.size(), bytes);
        timestamp += 160;
        stream.OnPacket(bytes.data(), bytes.size(), timestamp);
    };
    for (int i = 0; i < 150; ++i) feed(0xD5);  // 3 s received, nobody playing (716 in mu-law)
    // Discards what piled up while nobody played, so the first pull plays the newly fed packets
    // rather than three seconds of backlog.
    stream.ResetPlayout();
    std::int16_t frame[kFrameSamples];
    int fresh = 0;
    for (int i = 0; i < 20; ++i) {
        feed(0x55);  // -716
        stream.PullFrame(frame);
        fresh += frame[0] == -716 && frame[159] == -716;
    }
    EXPECT_EQ(fresh, 20);
    EXPECT_EQ(stream.Counters().packets, 169u);  // 150 + 20, less the first one's probation
}

TEST(ReceiveStream, NewSourceTakesOverAtOnceAfterAGoodbye) {
    CReceiveStream stream;
    std::int16_t frame[kFrameSamples];
    for (std::uint16_t s = 1; s <= 5; ++s) {
        // The first source sends five packets with SSRC 0xAAAA, one pull after each.
        const auto p = Packet(0, s, s * 160u, 160, 0xAAAA);
        stream.OnPacket(p.data(), p.size(), 0);
        stream.PullFrame(frame);
    }
    // While the first source is alive a second one is refused; after its goodbye it is taken.
    const auto second = Packet(8, 900, 0, 160, 0xBBBB);
    EXPECT_EQ(stream.OnPacket(second.data(), second.size(), 0), CReceiveStream::Outcome::kDropped);
    EXPECT_EQ(stream.Counters().foreignSource, 1u);
    // After SourceLeft the next packet from a new SSRC starts its probation instead of counting as
    // foreign, as the unchanged count below shows.
    stream.SourceLeft();
    const auto next = Packet(8, 901, 160, 160, 0xBBBB);
    stream.OnPacket(next.data(), next.size(), 0);  // the new source's probation
    const auto after = Packet(8, 902, 320, 160, 0xBBBB);
    EXPECT_EQ(stream.OnPacket(after.data(), after.size(), 0), CReceiveStream::Outcome::kAudio);
    EXPECT_EQ(stream.SourceSsrc(), 0xBBBBu);
    EXPECT_EQ(stream.Counters().foreignSource, 1u);
}

// A sender whose timestamps go wild for a while (sequence numbers still in order) must not
// leave the jitter buffer stuck on the wild timeline once sane packets return.
TEST(ReceiveStream, RecoversFromJumpingTimestamps) {
    CReceiveStream stream;
    std::uint16_t sequence = 1;
    std::uint32_t timestamp = 5000;
    std::int16_t frame[kFrameSamples];
    int audibleAtEnd = 0;
    std::mt19937 random(11);
    for (int tick = 0; tick < 400; ++tick) {
        const bool wild = tick >= 100 && tick < 150;
        // The sane timestamp keeps advancing through the wild stretch, so packets after it
        // continue the original timeline.
        const std::uint32_t ts = wild ? static_cast<std::uint32_t>(random()) : timestamp;
        const auto p = Packet(0, sequence++, ts, 160);
        stream.OnPacket(p.data(), p.size(), tick * 160u);
        timestamp += 160;
        stream.PullFrame(frame);
        // Ticks 170 to 399 are 230 frames, so every one of them must play the payload whole.
        if (tick >= 170) audibleAtEnd += frame[0] == 716 && frame[159] == 716;
    }
    EXPECT_EQ(audibleAtEnd, 230);  // back within 20 frames of the wild stretch
}

// Peers choose their own packet time; whatever it is, the 20 ms playout frames come out whole and
// in order, with nothing concealed once the buffer is running.
TEST(ReceiveStream, PlaysEveryPacketTimeWithoutGaps) {
    struct Case {
        CodecKind kind;
        int payloadType;
        int packetSamples;
    };
    // Packet times of 80, 160, 240 and 480 samples at 8 kHz are 10, 20, 30 and 60 ms.
    const Case cases[] = {{CodecKind::kPcmu, 0, 80},  {CodecKind::kPcmu, 0, 160}, {CodecKind::kPcmu, 0, 240},
                          {CodecKind::kPcmu, 0, 480}, {CodecKind::kG729, 18, 80}, {CodecKind::kG729, 18, 240}};
    for (const Case& c : cases) {
        CSendStream sender(7, 1, 1000);
        ASSERT_TRUE(sender.SetCodec(c.kind, c.payloadType, c.packetSamples));
        CReceiveStream receiver;
        std::vector<std::int16_t> input(kFrameSamples), played;
        std::vector<std::vector<std::uint8_t>> packets;
        std::int16_t frame[kFrameSamples];
        std::uint64_t concealedBefore = 0;
        for (int tick = 0; tick < 150; ++tick) {
            // Concealment while the buffer fills during the first 50 ticks is excluded by
            // remembering the count at tick 50.
            if (tick == 50) concealedBefore = receiver.Counters().concealedFrames;
            for (int i = 0; i < kFrameSamples; ++i) {
                // A 3000-amplitude sine has a mean square of 4.5 million, well above the one
                // million needed per 10 ms block below.
                input[i] = static_cast<std::int16_t>(3000 * std::sin((tick * kFrameSamples + i) * 0.3));
            }
            packets.clear();
            sender.ProcessFrame(input.data(), packets);
            for (const auto& p : packets) receiver.OnPacket(p.data(), p.size(), tick * kFrameSamples);
            receiver.PullFrame(frame);
            if (tick >= 50) played.insert(played.end(), frame, frame + kFrameSamples);
        }
        EXPECT_EQ(receiver.Counters().concealedFrames, concealedBefore) << c.packetSamples;
        // No 10 ms of the steady part is silent: the signal never drops out.
        for (std::size_t start = 0; start + 80 <= played.size(); start += 80) {
            double energy = 0;
            for (std::size_t i = start; i < start + 80; ++i) energy += double(played[i]) * played[i];
            ASSERT_GT(energy / 80, 1000.0 * 1000) << "packet " << c.packetSamples << " samples, block " << start / 80;
        }
    }
}

TEST(ReceiveStream, ReportsEachTelephoneEventOnce) {
    CSendStream sender(1, 100, 0);
    sender.SetEventPayload(101);
    ASSERT_TRUE(sender.SetCodec(CodecKind::kPcmu, 0, 160));
    // The repeated 11 checks that two equal events in a row are reported as two, not merged.
    ASSERT_TRUE(sender.QueueDigit(5, false));
    ASSERT_TRUE(sender.QueueDigit(11, false));
    ASSERT_TRUE(sender.QueueDigit(11, false));
    CReceiveStream receiver;
    receiver.SetPayload(101, CodecKind::kTelephoneEvent);
    std::int16_t silence[kFrameSamples] = {};
    std::vector<std::vector<std::uint8_t>> packets;
    // Forty frames of silence give the sender frames in which to send the three queued events;
    // arrival time plays no part here.
    for (int frame = 0; frame < 40; ++frame) {
        packets.clear();
        sender.ProcessFrame(silence, packets);
        for (const auto& p : packets) receiver.OnPacket(p.data(), p.size(), 0);
    }
    EXPECT_EQ(receiver.TakeDigits(), (std::vector<int>{5, 11, 11}));
    // TakeDigits empties the list, so a second call finds nothing.
    EXPECT_TRUE(receiver.TakeDigits().empty());
}

}  // namespace
