#include "client/StreamSetMedia.h"

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "media/MediaLock.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"

bool CStreamSetMedia::BuildOffer(CSdp& sdp, bool hold) {
    MediaDesList list;
    if (set_.GetLocalMediaDes(&list, true) != 0 || list.empty()) return false;
    for (CMediaDes& des : list) {
        // On hold we keep sending (music, silence) and ask the far end to stop.
        if (des.kind == MediaKind::kAudio && hold) des.direction = MediaDirection::kSendOnly;
    }
    return sdp.SetLocalMediaDes(&list) == 0;
}

bool CStreamSetMedia::BuildAnswer(CSdp& sdp) {
    MediaDesList list;
    if (set_.GetLocalMediaDes(&list, false) != 0 || list.empty()) return false;
    return sdp.SetLocalMediaDes(&list) == 0;
}

bool CStreamSetMedia::SetRemote(const CSdp& sdp) {
    MediaDesList list;
    if (sdp.GetRemoteMediaDes(&list) != 0 || list.empty()) return false;
    // Streams are matched to the peer's lines by position. Those of our own offer have no remote
    // port yet: they must be kept to take the answer, not released as refused lines.
    return set_.SetRemoteMediaDes(&list, true) == 0;
}

void CStreamSetMedia::PrepareCall() {
    const std::uint16_t port = PickFreePort(OwnAddressText(true));
    if (port != 0) {
        if (PreferenceSetting* settings = Preferences()) settings->audioPort = port;
    } else {
        LogError("PrepareCall()", "no free local audio port");
    }
    SetAudioCapability(set_);
}
