// SipMessageKind: one enumeration that classifies both requests (by method) and responses (by
// status code), with the lookups between kinds, method names and status codes.
#pragma once

#include <cstdint>
#include <string_view>

enum SipMessageKind : std::int32_t {
    e_unknown = 0,
    e_rsp_try = 1,       // 100
    e_rsp_ring = 2,      // 180, 182, 183
    e_rsp_ok = 3,        // 200
    e_rsp_fail = 4,      // every other status
    e_rsp_redirect = 5,  // 300, 301, 302
    e_req_update = 6,
    e_req_invite = 7,
    e_req_cancel = 8,
    e_req_bye = 9,
    e_req_options = 10,
    e_req_register = 11,
    e_req_ack = 12,
    e_req_info = 13,
    e_req_message = 14,
    e_req_prack = 15,
    e_req_subscribe = 16,
    e_req_notify = 17,
};

// Method name to kind, ignoring ASCII case; 0 (e_unknown) when the name is none of the twelve.
SipMessageKind MethodKind(std::string_view name);
// Kind to method name: kinds 6 to 17 give their name, every other value "UNKNOWN".
const char* MethodName(std::int32_t kind);
// Status code to kind: 100 -> 1; 180, 182, 183 -> 2; 200 -> 3; 300, 301, 302 -> 5; else 4.
SipMessageKind StatusKind(std::int32_t status);
// Kinds 1 to 5.
inline constexpr bool IsResponseKind(std::int32_t kind) {
    return kind >= e_rsp_try && kind <= e_rsp_redirect;
}
