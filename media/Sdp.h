// The SDP codec: local media descriptions to the text of an offer or answer, and a received SDP
// body to remote media descriptions. A pure text codec; addresses and ports of this client come
// from the own-address provider while encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/MediaDes.h"

class CSdp {
public:
    // Size of the body buffer of a SIP message; an SDP text must fit in it.
    static constexpr std::size_t kBodyBufferSize = 2048;

    CSdp();

    // Replaces the local list by copies; -1 when `list` is null.
    int SetLocalMediaDes(const MediaDesList* list);
    // Writes the SDP text of the local list into `out` (no terminating zero counted in the
    // result). -1 when the local list is empty or the text does not fit in `capacity` bytes.
    int Encode(char* out, std::size_t capacity);
    // The same into a string; empty when the local list is empty.
    std::string Encode();
    // Parses an SDP body (a NUL byte ends the text). 0, or -1 on a syntax failure; the remote
    // list then holds what was read before it.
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
