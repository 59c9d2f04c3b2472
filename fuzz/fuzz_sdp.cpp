// SDP bodies from the wire: decode, write the result back as our own offer, decode that again.
// Our own text must always read back, with one description per media line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/Sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CSdp received;
    received.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    MediaDesList remote;
    if (received.GetRemoteMediaDes(&remote) != 0) std::abort();

    CSdp answer;
    answer.SetLocalMediaDes(&remote);
    char body[CSdp::kBodyBufferSize];
    const int length = answer.Encode(body, sizeof body);
    const std::string text = answer.Encode();
    if (length >= 0 && std::string_view(body, static_cast<std::size_t>(length)) != text) std::abort();
    if (remote.empty()) return 0;

    CSdp reread;
    if (reread.Decode(text) != 0 || reread.RemoteMediaDes().size() != remote.size()) std::abort();
    return 0;
}
