/*
 * Resetting and capability setting for the base stream, answers for the temporary, application and
 * control lines, and two helpers for agreeing directions and copying a peer's endpoint.
 */
#include "media/MediaStream.h"

// Only the per-call state is cleared; capability and capabilitySet survive, so a stream keeps what
// it can do across calls.
void CMediaStream::Reset() {
    rxOn = false;
    txOn = false;
    changed = false;
    localRejected = false;
    local.Reset();
    remote.Reset();
}

int CMediaStream::SetCapability(const CMediaDes& des) {
    capability = des;
    capabilitySet = true;
    return 0;
}

bool CTempStream::SetRemoteMediaDes(CMediaDes* remoteDes) {
    if (!remoteDes) return false;
    local = *remoteDes;
    // Port 0 on both sides marks the line as refused while still echoing the peer's description.
    local.port = 0;
    remote = *remoteDes;
    remote.port = 0;
    return true;
}

bool CAppStream::SetRemoteMediaDes(CMediaDes* remoteDes) {
    if (!remoteDes) return false;
    local = *remoteDes;
    remote = *remoteDes;
    return true;
}

// The control stream's capability always names port 5060.
CControlStream::CControlStream() : CMediaStream(StreamKind::kControl) {
    capability.kind = MediaKind::kControl;
    capability.port = 5060;
}

bool CControlStream::SetRemoteMediaDes(CMediaDes* remoteDes) {
    if (!remoteDes) return false;
    local = *remoteDes;
    remote = *remoteDes;
    return true;
}

bool AgreeDirections(std::int32_t& capabilityDirection, std::int32_t& remoteDirection) {
    using namespace MediaDirection;
    switch (remoteDirection) {
        case kSendOnly:
            // A sendonly peer needs a capability holding the recvonly bit, and the capability is
            // then narrowed to exactly recvonly; recvonly mirrors this.
            if (!(capabilityDirection & kRecvOnly)) return false;
            capabilityDirection = kRecvOnly;
            return true;
        case kRecvOnly:
            if (!(capabilityDirection & kSendOnly)) return false;
            capabilityDirection = kSendOnly;
            return true;
        case kSendRecv:
            // With a sendrecv peer the capability stays untouched; only the peer's direction is
            // narrowed to mirror a one-way or inactive capability.
            if (capabilityDirection == kSendOnly) remoteDirection = kRecvOnly;
            if (capabilityDirection == kRecvOnly) remoteDirection = kSendOnly;
            if (capabilityDirection == kInactive) remoteDirection = kInactive;
            return true;
        case kInactive:
            capabilityDirection = kInactive;
            return true;
        default:
            // Any other direction value cannot be agreed.
            return false;
    }
}

// Codecs and every other field of `into` are left as they were.
void TakePeerEndpoint(CMediaDes& into, const CMediaDes& peer, std::int32_t kind) {
    into.kind = kind;
    into.direction = peer.direction;
    into.address = peer.address;
    into.port = peer.port;
    into.sameNat = peer.sameNat;
    into.publicAddress = peer.publicAddress;
    into.publicPort = peer.publicPort;
    into.privateAddress = peer.privateAddress;
    into.privatePort = peer.privatePort;
}
