// Upward notifications of the user agent: one small record per event the window layer (or the
// headless agent) reacts to, handed over on whichever thread found the event.
//
// The raising thread only appends to a queue and never waits for the consumer, so a
// notification can be raised while the user agent's lock is held.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// What a notification reports. The numbers are part of what the program prints (log lines and
// the agent's JSON "notify" events), so they stay fixed.
enum class NotifyKind : std::int32_t {
    e_none = 0,
    e_registered = 1,         // value 0
    e_register_failed = 2,    // value: status code, or kNoAnswer
    e_deregistered = 4,       // value 0
    e_deregister_failed = 5,  // value: status code, or kNoAnswer
    e_incoming = 6,           // a new call waits for the user
    e_ringing = 7,            // the far end rings
    e_call_failed = 8,        // value: status code, kCallFailed or kNotRegistered
    e_answered = 9,           // the call is in conversation
    e_remote_hangup = 10,     // the far end ended the call
    e_early_media = 11,       // a provisional answer carried SDP
    e_call_modify = 12,       // the far end changed the media (re-INVITE, UPDATE)
    e_info = 13,              // an INFO arrived on the call
    e_message_ok = 16,
    e_message_failed = 17,
    e_message_trying = 18,
    e_call_started = 22,      // our INVITE left
    e_line_removed = 23,      // the line is gone (always the last word on a line)
    e_not_acknowledged = 24,  // our 200 was never acknowledged
    e_ended = 25,             // our BYE or CANCEL was answered
    e_established = 27,       // the ACK to our 200 arrived
    e_hold_failed = 28,       // our hold or resume re-INVITE was refused; value: its status. The
                              // call goes on as it was
};

// The enumerator's name without its prefix ("registered", "line_removed"), for logs and test
// output; "unknown" for a value outside the list.
const char* NotifyKindName(NotifyKind kind);

inline std::ostream& operator<<(std::ostream& out, NotifyKind kind) {
    return out << NotifyKindName(kind) << "(" << static_cast<std::int32_t>(kind) << ")";
}

// Failure code carried in `value` when a REGISTER was never answered.
inline constexpr std::int32_t kNoAnswer = 888;

struct SNotifyMsg {
    NotifyKind kind = NotifyKind::e_none;
    std::int32_t value = 0;
    std::int32_t lineId = 0;
    std::string text;  // the far party's number when 1 to 39 characters, else empty

    // Applies the length rule of `text`.
    static std::string PeerText(std::string_view peer) {
        return (peer.size() >= 1 && peer.size() <= 39) ? std::string(peer) : std::string();
    }
};

class INotificationSink {
public:
    virtual ~INotificationSink() = default;
    // Takes a copy of the record. -1 when there is nobody to deliver to (the record is dropped).
    virtual int Deliver(const SNotifyMsg& message) = 0;
};
