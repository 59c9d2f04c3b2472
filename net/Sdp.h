// The SDP codec: local media descriptions to the text of an offer or answer, and a received SDP
// body to remote media descriptions. A pure text codec: this client's addresses and ports (the
// "a=alt" lines) are values of the local descriptions it is given, and whether a peer is behind
// our own NAT (`sameNat`) is for the media layer to judge, which knows our public address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/MediaDes.h"

class CSdp {
public:
    // Size of the body buffer of a SIP message; an SDP text must fit in it.
    static constexpr std::size_t kBodyBufferSize = 2048;

    CSdp();

    // Replaces the local list by copies; -1 when `list` is null.
    int SetLocalMediaDes(const MediaDesList* list);
    // Writes the SDP text of the local list into `out`, followed by a terminating zero, and
    // returns its length (the zero not counted). -1, with nothing written, when `out` is null,
    // the local list is empty or the text and its zero do not fit in `capacity` bytes.
    //
    // Two cases the offer/answer rules leave open: a video description without an H263 or
    // MP4V-ES entry is written refused ("m=video 0 RTP/AVP 34", an "m=" line needs a format),
    // and MP4V-ES without an entry of size QCIF or CIF gets no "a=fmtp:98" line. An H263 entry
    // whose frame rate is 0 or less has no picture interval and is left out of "a=fmtp:34".
    int Encode(char* out, std::size_t capacity);
    // The same into a string, without the size limit; empty when the local list is empty.
    std::string Encode();
    // Parses an SDP body. A NUL byte ends the text; lines end at CR LF, CR or LF, and an empty
    // line ends the body. 0, or -1 for no text (a view without data), a "c=" line without a
    // blank or an "m=" line without a media name; the remote list then holds what was read
    // before the failure. Anything unknown or out of range is ignored rather than refused:
    // numbers saturate, a port beyond 65535 reads as 0, an address that is not dotted IPv4
    // reads as 0, and only telephone-event payloads 0 to 127 are taken.
    int Decode(std::string_view text);
    // Empties `list` and appends copies of the remote descriptions; -1 when `list` is null.
    int GetRemoteMediaDes(MediaDesList* list) const;
    void Reset();

    std::int32_t SessionDirection() const { return sessionDirection_; }
    std::uint32_t SessionAddress() const { return sessionAddress_; }
    bool HasControlMedia() const { return hasControlMedia_; }
    std::int16_t TelephoneEventPayload() const { return telephoneEventPayload_; }
    const MediaDesList& LocalMediaDes() const { return local_; }
    const MediaDesList& RemoteMediaDes() const { return remote_; }

private:
    std::int32_t sessionDirection_ = MediaDirection::kSendRecv;
    std::uint32_t sessionAddress_ = 0;
    bool hasControlMedia_ = false;
    MediaDesList local_;
    MediaDesList remote_;
    std::int16_t telephoneEventPayload_ = -1;
};
