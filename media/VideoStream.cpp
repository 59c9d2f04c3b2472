/*
 * Negotiates one video line and drives the graphs that carry it. SetRemoteMediaDes matches the
 * peer's description against the capability and either rejects it or narrows `local` and `remote`
 * to the one agreed codec, raising `changed` when anything differs. Restart then stops both
 * directions and starts the receive graph (render_) and the send graph (capture_) as the
 * directions allow. Both graphs share one socket, created on first use and dropped once no graph
 * needs it, and capture_ also serves the preview, so preview and sending exclude each other.
 */
#include "media/VideoStream.h"

#include <arpa/inet.h>

#include <algorithm>

#include "app/Log.h"
#include "media/MediaLock.h"
#include "media/OwnAddress.h"
#include "media/video/VideoCoder.h"

bool CVideoStream::SetRemoteMediaDes(CMediaDes* r) {
    MediaLockGuard guard(MediaLock());
    // A null description is the only false result; a refused line still returns true after Reject.
    if (!r) return false;
    CMediaDes c = capability;

    // A zero port is replaced rather than refused, so the next check fails only on a missing codec
    // list or address.
    if (r->port == 0) {
        r->port = 18000;
        LogInfo("SetRemoteMediaDes()", "Remote video port(0). Set into 18000!");
    }
    if (r->videoCodecs.empty() || r->address == 0 || r->port == 0) {
        LogInfo("SetRemoteMediaDes()", "Remote video invalid!");
        Reject(*r);
        return true;
    }
    if (!AgreeDirections(c.direction, r->direction)) {
        LogInfo("SetRemoteMediaDes()", "Remote video suppport mode unmatch!");
        Reject(*r);
        return true;
    }

    const SCodecEntry* chosen = nullptr;
    // The peer's order decides: if the peer offers MP4VES then H263 at CIF, MP4VES is chosen, even
    // though the capability lists H263 first.
    for (const SCodecEntry& offered : r->videoCodecs) {
        for (const SCodecEntry& own : c.videoCodecs) {
            if (own.type == offered.type && own.param == offered.param) {
                chosen = &offered;
                break;
            }
        }
        if (chosen) break;
    }
    if (!chosen) {
        Reject(*r);
        return true;
    }

    // The render graph takes the peer's address in host order.
    const std::uint32_t remoteAddress = ntohl(r->address);
    // Any difference in direction, peer address, peer port or agreed codec counts as a change;
    // `changed` is only ever set here, never cleared.
    if ((!local.videoCodecs.empty() && local.direction != c.direction) || remote.address != remoteAddress ||
        remote.port != r->port || local.videoCodecs.empty() || !(local.videoCodecs.front() == *chosen)) {
        changed = true;
    }
    if (!changed) return true;

    TakePeerEndpoint(remote, *r, MediaKind::kVideo);
    // Overwritten after TakePeerEndpoint, so remote.address ends up in host order, the form the
    // comparison above uses.
    remote.address = remoteAddress;
    remote.videoCodecs = {*chosen};
    // Both sides keep only the chosen codec, which StartRX and StartTX read through front().
    c.videoCodecs = {*chosen};
    local = c;
    localRejected = false;
    return true;
}

// The answer mirrors the peer's line, but with our own address and port 0; localRejected keeps
// Restart from starting either graph.
void CVideoStream::Reject(const CMediaDes& remoteDes) {
    remote = remoteDes;
    local = remoteDes;
    local.address = capability.address;
    local.port = 0;
    changed = true;
    localRejected = true;
}

CVideoStream::~CVideoStream() {
    capture_.Stop();
    render_.Stop();
}

int CVideoStream::Restart() {
    MediaLockGuard guard(MediaLock());
    StopRX();
    StopTX();
    // A refused line (answered with port 0) starts nothing.
    if (remote.direction == MediaDirection::kInactive || local.port == 0 || localRejected) return 0;
    // The remote send bit means the peer sends, so we receive; sending also needs a nonzero peer
    // port.
    if (!remote.videoCodecs.empty() && (remote.direction & MediaDirection::kSendOnly)) StartRX();
    if (!local.videoCodecs.empty() && (local.direction & MediaDirection::kSendOnly) && remote.port) StartTX();
    return 0;
}

// Opened on the local address, turned into host order, and cached; a failed open caches nothing,
// so the next call tries again.
std::shared_ptr<CVideoSocket> CVideoStream::Socket(const char* where) {
    if (socket_) return socket_;
    auto socket = std::make_shared<CVideoSocket>();
    if (const int error = socket->Open(ntohl(local.address), local.port); error != 0) {
        LogError(where, VideoFailureText(error, "AddRTPSource()"));
        return nullptr;
    }
    socket_ = socket;
    return socket_;
}

int CVideoStream::StartRX() {
    MediaLockGuard guard(MediaLock());
    if (remote.videoCodecs.empty()) return -1;
    const auto socket = Socket("StartRX()");
    if (!socket) return -1;
    // Any codec other than MP4VES is decoded as H.263.
    const VideoFormat format =
        remote.videoCodecs.front().type == VideoCodec::kMP4VES ? VideoFormat::kMpeg4 : VideoFormat::kH263;
    std::string error;
    if (const int result = render_.Start(format, socket, renderWindow_, error); result != 0) {
        LogError("StartRX()", error);
        return result;
    }
    rxOn = true;
    LogInfo("StartRX()", "-----> OPEN Video RX");
    return 0;
}

int CVideoStream::StartTX() {
    MediaLockGuard guard(MediaLock());
    // capture_ also runs the preview, so a running preview must stop before the send graph can
    // start.
    StopPreview();
    if (local.videoCodecs.empty()) return -1;
    const SCodecEntry& codec = local.videoCodecs.front();
    SVideoSendSetup setup;
    setup.format = codec.type == VideoCodec::kMP4VES ? VideoFormat::kMpeg4 : VideoFormat::kH263;
    PictureSize(codec.param, setup.width, setup.height);
    // The agreed rate is in tenths of a picture per second; none agreed means 15.
    setup.frameRate = codec.extra > 0 ? std::max(1, codec.extra / 10) : 15;
    // VideoCapability's 150 gives 15 pictures a second, and an extra of 5 is raised to 1. Pictures
    // wider than 176 get 384 kbit/s, all others 128 kbit/s.
    setup.bitRate = setup.width > 176 ? 384000 : 128000;
    setup.payloadType = setup.format == VideoFormat::kH263 ? 34 : 98;
    setup.peerAddress = remote.address;
    setup.peerPort = remote.port;
    if (remote.sameNat && remote.privatePort != 0) {
        // Both ends sit behind the same NAT: send to the private address.
        setup.peerAddress = remote.privateAddress;
        setup.peerPort = remote.privatePort;
    }
    std::string error;
    auto source = OpenVideoSource(sourceName_, setup.width, setup.height, setup.frameRate, error);
    if (!source) {
        LogError("StartTX()", error.empty() ? "m_pCapMoniker(NULL)!" : error);
        return -1;
    }
    const auto socket = Socket("StartTX()");
    if (!socket) return -1;
    // Conference streams preview only when a preview was asked for.
    IVideoSink* preview = conference_ ? nullptr : previewWindow_;
    if (const int result = capture_.Start(setup, std::move(source), socket, preview, error); result != 0) {
        LogError("StartTX()", error);
        return result;
    }
    txOn = true;
    LogInfo("StartTX()", "-----> OPEN Video TX");
    return 0;
}

int CVideoStream::StartPreview() {
    MediaLockGuard guard(MediaLock());
    if (!previewWindow_) return -1;
    // A call's send graph already shows the capture in the preview window and holds the camera.
    if (txOn) return 0;
    StopPreview();
    int width = 0, height = 0;
    const SCodecEntry size = capability.videoCodecs.empty() ? SCodecEntry{} : capability.videoCodecs.front();
    PictureSize(size.param, width, height);
    std::string error;
    auto source = OpenVideoSource(sourceName_, width, height, 15, error);
    if (!source) {
        LogError("StartPreview()", error);
        return -1;
    }
    SVideoSendSetup setup;
    setup.width = width;
    setup.height = height;
    // The preview capture gets no socket, so it shows pictures but sends nothing.
    if (const int result = capture_.Start(setup, std::move(source), nullptr, previewWindow_, error); result != 0) {
        LogError("StartPreview()", error);
        return result;
    }
    previewOn_ = true;
    return 0;
}

void CVideoStream::StopPreview() {
    MediaLockGuard guard(MediaLock());
    if (!previewOn_) return;
    capture_.Stop();
    previewOn_ = false;
}

int CVideoStream::StopTX() {
    MediaLockGuard guard(MediaLock());
    if (txOn) {
        capture_.Stop();
        // Frame counts are read after Stop and summed, so the totals span every send graph started
        // so far.
        framesSentBefore_ += capture_.FramesSent();
    }
    txOn = false;
    // The socket stays while the receive graph or the preview is still running.
    if (!rxOn && !previewOn_) socket_.reset();
    return 0;
}

int CVideoStream::StopRX() {
    MediaLockGuard guard(MediaLock());
    if (rxOn) {
        render_.Stop();
        framesReceivedBefore_ += render_.FramesReceived();
    }
    rxOn = false;
    if (!txOn) socket_.reset();
    return 0;
}

int CVideoStream::Stop() {
    MediaLockGuard guard(MediaLock());
    StopRX();
    StopTX();
    Reset();
    return 0;
}

// Send and receive on the private video endpoint, offering H.263 before MPEG-4, both at CIF with
// an extra of 150, which StartTX reads as 15 pictures a second.
CMediaDes VideoCapability() {
    CMediaDes des;
    des.kind = MediaKind::kVideo;
    des.direction = MediaDirection::kSendRecv;
    const MediaEndpoint endpoint = PrivateVideoEndpoint();
    des.address = endpoint.address;
    des.port = endpoint.port;
    des.videoCodecs.push_back({VideoCodec::kH263, VideoCodec::kCIF, 150});
    des.videoCodecs.push_back({VideoCodec::kMP4VES, VideoCodec::kCIF, 150});
    return des;
}
