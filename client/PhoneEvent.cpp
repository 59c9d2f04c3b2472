#include "client/PhoneEvent.h"

const char* PhoneEventName(PhoneEvent kind) {
    switch (kind) {
        case PhoneEvent::kRegistered: return "registered";
        case PhoneEvent::kRegistrationFailed: return "registration_failed";
        case PhoneEvent::kUnregistered: return "unregistered";
        case PhoneEvent::kUnregistrationFailed: return "unregistration_failed";
        case PhoneEvent::kIncoming: return "incoming";
        case PhoneEvent::kCalling: return "calling";
        case PhoneEvent::kRinging: return "ringing";
        case PhoneEvent::kEarlyMedia: return "early_media";
        case PhoneEvent::kAnswered: return "answered";
        case PhoneEvent::kEstablished: return "established";
        case PhoneEvent::kCallFailed: return "call_failed";
        case PhoneEvent::kHangup: return "hangup";
        case PhoneEvent::kTimeout: return "timeout";
        case PhoneEvent::kLineRemoved: return "line_removed";
        case PhoneEvent::kNotAcknowledged: return "not_acknowledged";
        case PhoneEvent::kMediaChanged: return "media_changed";
        case PhoneEvent::kInfo: return "info";
        case PhoneEvent::kHistory: return "history";
        case PhoneEvent::kDialRefused: return "dial_refused";
        case PhoneEvent::kHolding: return "holding";
        case PhoneEvent::kResuming: return "resuming";
        case PhoneEvent::kDtmfReceived: return "dtmf_received";
        case PhoneEvent::kQuality: return "quality";
        case PhoneEvent::kNat: return "nat";
        case PhoneEvent::kNotify: return "notify";
        case PhoneEvent::kSipStarted: return "sip";
        case PhoneEvent::kError: return "error";
        case PhoneEvent::kLoginStatus: return "login_status";
        case PhoneEvent::kLoggedIn: return "logged_in";
        case PhoneEvent::kLoginFailed: return "login_failed";
        case PhoneEvent::kUpdateOffered: return "update_offered";
        case PhoneEvent::kUpdateFailed: return "update_failed";
    }
    return "unknown";
}
