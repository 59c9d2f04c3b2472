// Datagrams on the RTCP port: a compound packet is read whole or dropped whole. What was read
// is written back as our own report, which must read again with the same blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/engine/Rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    voice::SRtcpReport report;
    if (!voice::ParseRtcp(data, size, report)) return 0;
    if (report.blocks.size() > size / 24) std::abort();

    voice::SRtcpSenderInfo sender{report.ntpTime, report.rtpTimestamp, report.packetCount, report.octetCount};
    std::vector<std::uint8_t> written;
    voice::WriteRtcp(report.senderSsrc, report.senderReport ? &sender : nullptr, report.blocks, report.cname,
                     report.bye, written);
    voice::SRtcpReport again;
    if (!voice::ParseRtcp(written.data(), written.size(), again)) std::abort();
    const std::size_t kept = std::min<std::size_t>(report.blocks.size(), 31);
    if (again.blocks.size() != kept || again.senderSsrc != report.senderSsrc || again.bye != report.bye) std::abort();
    for (std::size_t i = 0; i < kept; ++i) {
        if (again.blocks[i].ssrc != report.blocks[i].ssrc ||
            again.blocks[i].highestSequence != report.blocks[i].highestSequence) {
            std::abort();
        }
    }
    return 0;
}
