/*
 * Wraps libosip2's SDP message type as opaque pointers, so callers never include its header.
 */
#include "bench/OsipSdp.h"

#include <cstdlib>

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

namespace osip_sdp {

void* Parse(const char* body) {
    sdp_message_t* sdp = nullptr;
    if (sdp_message_init(&sdp) != 0) return nullptr;
    // A body that fails to parse frees the half-built message and gives null.
    if (sdp_message_parse(sdp, body) != 0) {
        sdp_message_free(sdp);
        return nullptr;
    }
    return sdp;
}

char* Print(void* sdp) {
    char* text = nullptr;
    return sdp_message_to_str(static_cast<sdp_message_t*>(sdp), &text) == 0 ? text : nullptr;
}

void Free(void* sdp) { sdp_message_free(static_cast<sdp_message_t*>(sdp)); }

void FreeText(char* text) { osip_free(text); }

}  // namespace osip_sdp
