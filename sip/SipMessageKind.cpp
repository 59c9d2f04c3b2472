/*
 * Maps between SIP method names, status codes and SipMessageKind values. MethodKind scans kMethods
 * in order with an ASCII case-insensitive compare, so "invite" and "INVITE" both give
 * e_req_invite. MethodName is the reverse mapping, written as a switch.
 */
#include "sip/SipMessageKind.h"

#include "sip/SipText.h"

namespace {

struct MethodEntry {
    std::string_view name;
    SipMessageKind kind;
};

// Compared in this order.
constexpr MethodEntry kMethods[] = {
    {"INVITE", e_req_invite},       {"CANCEL", e_req_cancel},     {"BYE", e_req_bye},
    {"OPTIONS", e_req_options},     {"REGISTER", e_req_register}, {"ACK", e_req_ack},
    {"INFO", e_req_info},           {"MESSAGE", e_req_message},   {"PRACK", e_req_prack},
    {"SUBSCRIBE", e_req_subscribe}, {"NOTIFY", e_req_notify},     {"UPDATE", e_req_update},
};

}  // namespace

SipMessageKind MethodKind(std::string_view name) {
    for (const auto& entry : kMethods) {
        if (siptext::EqualsNoCase(name, entry.name)) return entry.kind;
    }
    // An empty or unrecognised name, such as "PUBLISH", gives e_unknown.
    return e_unknown;
}

const char* MethodName(std::int32_t kind) {
    switch (kind) {
        case e_req_update:
            return "UPDATE";
        case e_req_invite:
            return "INVITE";
        case e_req_cancel:
            return "CANCEL";
        case e_req_bye:
            return "BYE";
        case e_req_options:
            return "OPTIONS";
        case e_req_register:
            return "REGISTER";
        case e_req_ack:
            return "ACK";
        case e_req_info:
            return "INFO";
        case e_req_message:
            return "MESSAGE";
        case e_req_prack:
            return "PRACK";
        case e_req_subscribe:
            return "SUBSCRIBE";
        case e_req_notify:
            return "NOTIFY";
        default:
            return "UNKNOWN";
    }
}

// Only exact codes are matched. Any other status, such as 181, 202 or 486, maps to e_rsp_fail, and
// so does a value outside 100 to 699.
SipMessageKind StatusKind(std::int32_t status) {
    switch (status) {
        case 100:
            return e_rsp_try;
        case 180:
        case 182:
        case 183:
            return e_rsp_ring;
        case 200:
            return e_rsp_ok;
        case 300:
        case 301:
        case 302:
            return e_rsp_redirect;
        default:
            return e_rsp_fail;
    }
}
