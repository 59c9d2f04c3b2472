// The call half of the user agent with messages from anyone: a burst of datagrams (separated by a
// line "--") from the server's address, with a call of ours in progress, and commands in between
// as the window layer would send them. "@CALLID@" stands for our call's Call-ID and "@TAG@" for its
// From tag, so the fuzzer reaches the dialog handling. Lines must stay within their states and
// identifiers, notifications within the known kinds, and ending the lines must leave nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/MediaDes.h"
#include "sip/SipControl.h"
#include "sip/SipIdentifiers.h"

namespace {

class CheckingSink : public INotificationSink {
public:
    int Deliver(const SNotifyMsg& n) override {
        const bool known = std::string(NotifyKindName(n.kind)) != "unknown" && n.kind != NotifyKind::e_none;
        if (!known || n.text.size() > 39) std::abort();
        return 0;
    }
};

class FixedMedia : public ICallMedia {
public:
    bool BuildOffer(CSdp& sdp, bool) override { return Fill(sdp); }
    bool BuildAnswer(CSdp& sdp) override { return Fill(sdp); }
    bool SetRemote(const CSdp& sdp) override { return !sdp.RemoteMediaDes().empty(); }

private:
    static bool Fill(CSdp& sdp) {
        CMediaDes audio;
        audio.kind = MediaKind::kAudio;
        audio.direction = MediaDirection::kSendRecv;
        audio.address = 0x0100007F;
        audio.port = 20000;
        audio.audioCodecs = {{AudioCodec::kPCMU, 20, 0}};
        const MediaDesList list{audio};
        return sdp.SetLocalMediaDes(&list) == 0;
    }
};

// A loopback port that was free when first asked for: the agent binds it for every input, so its
// answers really leave (towards the discard port) and every send path runs.
std::uint16_t LocalPort() {
    static const std::uint16_t port = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        socklen_t size = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        ::close(fd);
        return ntohs(a.sin_port);
    }();
    return port;
}

void Check(SIP_Control& agent) {
    for (const CCallLine& line : agent.Lines().Lines()) {
        if (line.state < e_idle || line.state > e_reinvite_proxy) std::abort();
        if (line.lineId < kFirstLineId || line.lineId > kLastLineId) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    SipIdGenerator().Seed(1);
    CheckingSink sink;
    FixedMedia media;
    SIP_Control agent;
    agent.SetTimerThread(false);
    agent.SetServer(0x7F000001, 9);
    agent.SetListen(LocalPort(), 0x7F000001);
    agent.SetWireScramble(false);
    agent.SetAccount({"alice", "secret", "127.0.0.1", 9, "127.0.0.1", LocalPort()});
    agent.SetSink(&sink);
    agent.SetMedia(&media);
    agent.SetRegistered(true);
    agent.SetCalleeNumber("bob");
    agent.StartModule();
    agent.StartCall();

    std::string callId;
    std::string tag;
    if (const CCallLine* line = agent.Lines().Find(agent.CurrentLine())) {
        callId = line->callId;
        SFromTo from = line->local;
        from.Decode();
        tag = from.tag;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [marker, value] :
         {std::pair<std::string, std::string>{"@CALLID@", callId}, {"@TAG@", tag}}) {
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            text.replace(at, marker.size(), value);
            at += value.size();
        }
    }
    std::size_t start = 0;
    unsigned step = 0;
    while (start <= text.size()) {
        std::size_t end = text.find("\n--\n", start);
        if (end == std::string::npos) end = text.size();
        agent.HandleDatagram(text.data() + start, end - start, {0x7F000001, 9});
        Check(agent);
        // Commands in between, chosen by the datagram's length.
        switch ((end - start + step++) % 7) {
            case 0:
                agent.AcceptCall(1);
                break;
            case 1:
                agent.Hold(true, 1);
                break;
            case 2:
                agent.SendInfo(1);
                break;
            case 3:
                agent.Hold(false, 1);
                break;
            default:
                break;
        }
        Check(agent);
        start = end + 4;
    }
    // Ending an idle line removes it: nothing can be left behind.
    while (agent.LineCount() > 0) {
        const std::size_t before = agent.LineCount();
        const std::int32_t id = agent.Lines().Lines().front().lineId;
        agent.SetLineState(e_idle, id);
        agent.EndCall(0, id);
        if (agent.LineCount() >= before) std::abort();
    }
    agent.StopModule();
    return 0;
}
