// The media streams of a call, one per "m=" line: what each can do (capability), what was agreed
// (local) and what the peer announced (remote). Streams live for the whole program and move
// between the stream set's pools, the active list and the released list.
#pragma once

#include <cstdint>

#include "net/MediaDes.h"

namespace StreamKind {
inline constexpr std::int32_t kAudio = 1, kVideo = 2, kApplication = 3, kControl = 4, kTemporary = 5;
}

class CMediaStream {
public:
    explicit CMediaStream(std::int32_t streamKind) : kind(streamKind) {}
    virtual ~CMediaStream() = default;
    CMediaStream(const CMediaStream&) = delete;
    CMediaStream& operator=(const CMediaStream&) = delete;

    virtual void Reset();
    virtual int Restart() { return 0; }
    virtual int StartTX() { return 0; }
    virtual int StartRX() { return 0; }
    virtual int Stop() { return 0; }
    virtual int StopTX() { return 0; }
    virtual int StopRX() { return 0; }
    virtual void SetId(std::int32_t value) { id = value; }
    // Negotiates against the peer's description, which may be modified. False for a missing one.
    virtual bool SetRemoteMediaDes(CMediaDes* remoteDes) = 0;

    int SetCapability(const CMediaDes& des);

    std::int32_t kind;
    std::int32_t id = -1;
    bool rxOn = false;
    bool txOn = false;
    bool changed = false;
    bool capabilitySet = false;
    bool basicAudio = false;
    bool basicVideo = false;
    CMediaDes capability;
    CMediaDes local;
    CMediaDes remote;
    // The line was not agreed: it is answered with port 0 and not started.
    bool localRejected = false;
};

// Agrees the directions of a capability and a peer's description: the peer sending only makes us
// receive only, and so on. `remoteDirection` is adjusted for a sendrecv peer. False when they
// cannot be matched.
bool AgreeDirections(std::int32_t& capabilityDirection, std::int32_t& remoteDirection);

// Copies the peer's direction, addresses and ports (not its codecs) into an agreed description.
void TakePeerEndpoint(CMediaDes& into, const CMediaDes& peer, std::int32_t kind);

// Answers a line that no other stream takes: refused with port 0.
class CTempStream : public CMediaStream {
public:
    CTempStream() : CMediaStream(StreamKind::kTemporary) {}
    bool SetRemoteMediaDes(CMediaDes* remoteDes) override;
};

// Application and control lines carry no media; they are answered as offered.
class CAppStream : public CMediaStream {
public:
    CAppStream() : CMediaStream(StreamKind::kApplication) {}
    bool SetRemoteMediaDes(CMediaDes* remoteDes) override;
};

class CControlStream : public CMediaStream {
public:
    CControlStream();
    bool SetRemoteMediaDes(CMediaDes* remoteDes) override;
};
