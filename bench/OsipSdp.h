// libosip2's SDP parser and printer behind plain functions: its SDP header and sofia-sip's
// declare the same type names, so the two libraries' SDP code cannot share one source file.
#pragma once

namespace osip_sdp {
// A parsed body (null when it does not parse); free it with Free.
void* Parse(const char* body);
// The body written back; free it with FreeText. Null on failure.
char* Print(void* sdp);
void Free(void* sdp);
void FreeText(char* text);
}  // namespace osip_sdp
