/*
 * Maps each NotifyKind to its enumerator name without the "e_" prefix, the text that logs and
 * operator<< print. The switch has a case for every enumerator and returns from each one. So only
 * an integer cast into the enumeration outside its list, such as 3, 14 or 26, falls through to the
 * fallback after the switch.
 */
#include "sip/Notification.h"

const char* NotifyKindName(NotifyKind kind) {
    switch (kind) {
        case NotifyKind::e_none:
            return "none";
        case NotifyKind::e_registered:
            return "registered";
        case NotifyKind::e_register_failed:
            return "register_failed";
        case NotifyKind::e_deregistered:
            return "deregistered";
        case NotifyKind::e_deregister_failed:
            return "deregister_failed";
        case NotifyKind::e_incoming:
            return "incoming";
        case NotifyKind::e_ringing:
            return "ringing";
        case NotifyKind::e_call_failed:
            return "call_failed";
        case NotifyKind::e_answered:
            return "answered";
        case NotifyKind::e_remote_hangup:
            return "remote_hangup";
        case NotifyKind::e_early_media:
            return "early_media";
        case NotifyKind::e_call_modify:
            return "call_modify";
        case NotifyKind::e_info:
            return "info";
        case NotifyKind::e_message_ok:
            return "message_ok";
        case NotifyKind::e_message_failed:
            return "message_failed";
        case NotifyKind::e_message_trying:
            return "message_trying";
        case NotifyKind::e_call_started:
            return "call_started";
        case NotifyKind::e_line_removed:
            return "line_removed";
        case NotifyKind::e_not_acknowledged:
            return "not_acknowledged";
        case NotifyKind::e_ended:
            return "ended";
        case NotifyKind::e_established:
            return "established";
        case NotifyKind::e_hold_failed:
            return "hold_failed";
    }
    // Reached only for values that name no enumerator. The numbering has gaps (3, 14 and 15, 19 to
    // 21, 26), so such values can arise from a cast.
    return "unknown";
}
