// A video stream: negotiation of the peer's video line against this client's capability. This
// build has no video graphs, so an agreed video line starts nothing.
#pragma once

#include "media/MediaStream.h"

class CVideoStream : public CMediaStream {
public:
    CVideoStream() : CMediaStream(StreamKind::kVideo) {}

    int Restart() override;
    int Stop() override;
    int StopTX() override;
    int StopRX() override;
    bool SetRemoteMediaDes(CMediaDes* remoteDes) override;

private:
    void Reject(const CMediaDes& remoteDes);
};
