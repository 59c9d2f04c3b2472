// A user agent opposite a scripted server on loopback, with a recording media side: the fixture of
// the call-flow tests. The far end's messages are built here as plain text.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SipTestSupport.h"
#include "UdpTestPeer.h"
#include "app/Clock.h"
#include "sip/SipControl.h"
#include "support/NotificationQueue.h"

namespace calltest {

using siptest::kLoopback;

// Records what the call layer asked of the media side.
class FakeCallMedia : public ICallMedia {
public:
    // Records each offer's hold flag. A held offer is sendonly and any other offer sendrecv. The
    // result is true only when the local media description is accepted.
    bool BuildOffer(CSdp& sdp, bool hold) override {
        offers.push_back(hold);
        return Fill(sdp, hold ? MediaDirection::kSendOnly : MediaDirection::kSendRecv);
    }
    // Counts the answers; an answer is always sendrecv.
    bool BuildAnswer(CSdp& sdp) override {
        ++answers;
        return Fill(sdp, MediaDirection::kSendRecv);
    }
    // Records the remote media of each SDP received. The return value follows acceptRemote, so a
    // test can make the call layer see the remote SDP as refused.
    bool SetRemote(const CSdp& sdp) override {
        remotes.push_back(sdp.RemoteMediaDes());
        return acceptRemote;
    }

    std::vector<bool> offers;
    int answers = 0;
    std::vector<MediaDesList> remotes;
    bool acceptRemote = true;

private:
    // One audio stream on loopback port 20000 with the two codec entries given. htonl stores the
    // address in network byte order.
    static bool Fill(CSdp& sdp, std::int32_t direction) {
        CMediaDes audio;
        audio.kind = MediaKind::kAudio;
        audio.direction = direction;
        audio.address = htonl(kLoopback);
        audio.port = 20000;
        audio.audioCodecs = {{AudioCodec::kPCMU, 20, 0}, {AudioCodec::kTelephoneEvent, 0, 101}};
        const MediaDesList list{audio};
        return sdp.SetLocalMediaDes(&list) == 0;
    }
};

// The far end's media: loopback port 40000 with payloads 0 and 101. Its lines end in CR LF, and
// WithBody uses its length as the Content-Length.
inline const char* const kFarSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

// `head` (header lines each ending in CR LF, no Content-Length) and an optional SDP body.
inline std::string WithBody(const std::string& head, bool sdp) {
    if (!sdp) return head + "Content-Length: 0\r\n\r\n";
    const std::string body = kFarSdp;
    return head + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// An answer to one of our requests, with the far end's tag, extra lines and an optional body.
inline std::string Answer(const std::string& request, int status, const std::string& reason,
                          const std::string& extra = {}, bool sdp = false,
                          const std::string& toTag = "far1") {
    // Copies Via, From, To, Call-ID and CSeq from our request so that the answer matches its
    // transaction. A To tag is added unless the status is 100 or the To already has one, as in
    // requests within the dialog. Each line in `extra` must end in CR LF.
    std::string head = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    head += siptest::HeaderLine(request, "Via") + "\r\n";
    head += siptest::HeaderLine(request, "From") + "\r\n";
    std::string to = siptest::HeaderLine(request, "To");
    if (status != 100 && to.find("tag=") == std::string::npos) to += ";tag=" + toTag;
    head += to + "\r\n";
    head += siptest::HeaderLine(request, "Call-ID") + "\r\n";
    head += siptest::HeaderLine(request, "CSeq") + "\r\n";
    head += "Contact: <sip:bob@127.0.0.1:5070>\r\n";
    head += extra;
    return WithBody(head, sdp);
}

// A request of the far end in dialog `callId`.
inline std::string FarRequest(const std::string& method, const std::string& callId, int cseq,
                              const std::string& toTag = {}, bool sdp = false,
                              const std::string& cseqMethod = {}, const std::string& branch = "z9hG4bKfar1") {
    // Comes from bob, tag far1, on port 5070. An empty toTag gives a request outside any dialog,
    // and a distinct branch makes a separate transaction.
    std::string head = method + " sip:alice@127.0.0.1 SIP/2.0\r\n";
    head += "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=" + branch + "\r\n";
    head += "From: <sip:bob@127.0.0.1>;tag=far1\r\n";
    head += "To: <sip:alice@127.0.0.1>" + (toTag.empty() ? std::string() : ";tag=" + toTag) + "\r\n";
    head += "Call-ID: " + callId + "\r\n";
    head += "CSeq: " + std::to_string(cseq) + " " + (cseqMethod.empty() ? method : cseqMethod) + "\r\n";
    head += "Contact: <sip:bob@127.0.0.1:5070>\r\n";
    head += "Max-Forwards: 70\r\n";
    return WithBody(head, sdp);
}

// The tag of a To or From line.
inline std::string TagOf(const std::string& line) {
    // Returns everything after "tag=" to the end of the line, so any parameter after the tag is
    // included.
    const std::size_t at = line.find("tag=");
    return at == std::string::npos ? std::string() : line.substr(at + 4);
}

inline std::string StartLine(const std::string& message) {
    return message.substr(0, message.find("\r\n"));
}

inline std::string BranchOf(const std::string& viaLine) {
    const std::size_t at = viaLine.find("branch=");
    if (at == std::string::npos) return {};
    // The branch runs up to the next ';' or CR. When neither follows, it runs to the end of the
    // line.
    return viaLine.substr(at + 7, viaLine.find_first_of(";\r", at + 7) - at - 7);
}

class CallFixture : public ::testing::Test {
protected:
    // The server socket must be open before the agent is pointed at its port. The sink, media and
    // account are set before StartModule.
    void SetUp() override {
        ASSERT_TRUE(server.Ok());
        localPort = siptest::FreeUdpPort();
        agent.SetListen(localPort, kLoopback);
        agent.SetServer(kLoopback, server.Port());
        agent.SetWireScramble(false);
        agent.SetTimerThread(false);
        agent.SetAccount({"alice", "secret", "127.0.0.1", server.Port(), "127.0.0.1", localPort});
        agent.SetSink(&queue);
        agent.SetMedia(&media);
        agent.SetRegistered(true);
        ASSERT_TRUE(agent.StartModule());
    }
    void TearDown() override { agent.StopModule(); }

    // A timeout yields "<nothing>", so a failed expectation shows that the server got no message.
    // Quiet passes only if nothing arrives within 150 ms.
    std::string Next(int timeoutMs = 2000) { return server.Receive(timeoutMs).value_or("<nothing>"); }
    bool Quiet() { return !server.Receive(150).has_value(); }

    void FromServer(const std::string& text) {
        // Feeds the text straight into the agent as a datagram from the server's address, without
        // sending it over a socket.
        agent.HandleDatagram(text.data(), text.size(), {kLoopback, server.Port()});
    }

    // Drains the queue, so any call also discards the notifications that Kinds would have seen.
    std::vector<std::pair<NotifyKind, int>> Notes() {
        std::vector<std::pair<NotifyKind, int>> out;
        while (auto n = queue.TryPop()) out.emplace_back(n->kind, n->value);
        return out;
    }
    std::vector<NotifyKind> Kinds() {
        std::vector<NotifyKind> out;
        while (auto n = queue.TryPop()) out.push_back(n->kind);
        return out;
    }

    // Places a call to "bob" and returns the INVITE as sent.
    std::string Dial(const std::string& number = "bob") {
        agent.SetCalleeNumber(number);
        EXPECT_EQ(agent.StartCall(), 0);
        return Next();
    }

    // An outgoing call answered with SDP and acknowledged; returns the INVITE.
    std::string Talking() {
        const std::string invite = Dial();
        // The 180 comes before the 200 with SDP. The ACK is taken off the server and the
        // notifications cleared, so the test begins from a talking call.
        FromServer(Answer(invite, 180, "Ringing"));
        FromServer(Answer(invite, 200, "OK", {}, true));
        Next();  // ACK
        Notes();
        return invite;
    }

    siptest::LogCapture log;
    ManualClock clock;
    siptest::UdpTestPeer server;
    std::uint16_t localPort = 0;
    CNotificationQueue queue;
    FakeCallMedia media;
    // Declared last, so it is built after the clock it takes and destroyed before the clock, queue
    // and media it uses.
    SIP_Control agent{clock};
};

}  // namespace calltest
