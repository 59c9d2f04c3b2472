#include "media/VideoStream.h"

#include <arpa/inet.h>

#include "app/Log.h"
#include "media/MediaLock.h"

bool CVideoStream::SetRemoteMediaDes(CMediaDes* r) {
    MediaLockGuard guard(MediaLock());
    if (!r) return false;
    CMediaDes c = capability;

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
    if ((!local.videoCodecs.empty() && local.direction != c.direction) || remote.address != remoteAddress ||
        remote.port != r->port || local.videoCodecs.empty() || !(local.videoCodecs.front() == *chosen)) {
        changed = true;
    }
    if (!changed) return true;

    TakePeerEndpoint(remote, *r, MediaKind::kVideo);
    remote.address = remoteAddress;
    remote.videoCodecs = {*chosen};
    c.videoCodecs = {*chosen};
    local = c;
    localRejected = false;
    return true;
}

void CVideoStream::Reject(const CMediaDes& remoteDes) {
    remote = remoteDes;
    local = remoteDes;
    local.address = capability.address;
    local.port = 0;
    changed = true;
    localRejected = true;
}

int CVideoStream::Restart() {
    MediaLockGuard guard(MediaLock());
    StopRX();
    StopTX();
    if (remote.direction != MediaDirection::kInactive && !local.videoCodecs.empty()) {
        LogInfo("Restart()", "No video graphs in this build; video stays off");
    }
    return 0;
}

int CVideoStream::StopTX() {
    txOn = false;
    return 0;
}

int CVideoStream::StopRX() {
    rxOn = false;
    return 0;
}

int CVideoStream::Stop() {
    MediaLockGuard guard(MediaLock());
    StopRX();
    StopTX();
    Reset();
    return 0;
}
