/*
 * Turns phone events into the names a script or a test sees, and a login failure into the text the
 * agent reports. EventName dispatches on the record the variant holds, with one lambda per record.
 * A call event is named by its kind through CallKindName, and a hold change by its direction.
 * LoginFailedText picks one of three texts from the result.
 */
#include "client/PhoneEvent.h"

namespace {

// Gathers the call operators of several lambdas into one object, so std::visit can pick the one
// whose parameter matches the alternative the variant holds.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets Overloaded{lambda, ...} be written without naming the lambdas' types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Every CallKind has its own name. A value outside the enumeration falls through the switch and
// reads "unknown".
const char* CallKindName(event::CallKind kind) {
    using event::CallKind;
    switch (kind) {
        case CallKind::kIncoming:
            return "incoming";
        case CallKind::kCalling:
            return "calling";
        case CallKind::kRinging:
            return "ringing";
        case CallKind::kEarlyMedia:
            return "early_media";
        case CallKind::kAnswered:
            return "answered";
        case CallKind::kEstablished:
            return "established";
        case CallKind::kCallFailed:
            return "call_failed";
        case CallKind::kHangup:
            return "hangup";
        case CallKind::kLineRemoved:
            return "line_removed";
        case CallKind::kNotAcknowledged:
            return "not_acknowledged";
        case CallKind::kMediaChanged:
            return "media_changed";
        case CallKind::kInfo:
            return "info";
    }
    return "unknown";
}

const char* EventName(const PhoneEvent& e) {
    // Every lambda returns a string literal, so all of them yield const char*. std::visit needs a
    // lambda for every alternative of PhoneEvent, so a record added to the variant without a name
    // here does not compile.
    return std::visit(Overloaded{
                          [](const event::Registered&) { return "registered"; },
                          [](const event::RegistrationFailed&) { return "registration_failed"; },
                          [](const event::Unregistered&) { return "unregistered"; },
                          [](const event::UnregistrationFailed&) { return "unregistration_failed"; },
                          [](const event::Call& c) { return CallKindName(c.kind); },
                          [](const event::CallTimedOut&) { return "timeout"; },
                          [](const event::StatusChanged&) { return "status_changed"; },
                          [](const event::HistoryAdded&) { return "history"; },
                          [](const event::DialRefused&) { return "dial_refused"; },
                          [](const event::HoldChanged& h) { return h.holding ? "holding" : "resuming"; },
                          [](const event::DtmfReceived&) { return "dtmf_received"; },
                          [](const event::Quality&) { return "quality"; },
                          [](const event::Nat&) { return "nat"; },
                          [](const event::SipStarted&) { return "sip"; },
                          [](const event::Error&) { return "error"; },
                          [](const event::Notify&) { return "notify"; },
                          [](const event::LoginStatus&) { return "login_status"; },
                          [](const event::LoggedIn&) { return "logged_in"; },
                          [](const event::LoginFailed&) { return "login_failed"; },
                          [](const event::UpdateOffered&) { return "update_offered"; },
                          [](const event::UpdateFailed&) { return "update_failed"; },
                      },
                      e);
}

// kWrongPassword and kUpdating have their own texts, and every other result, kPortalUnreachable
// and kNetworkUnusable included, reads as no connection. An update that gives no reason reads
// "quitting for the update".
PhoneText LoginFailedText(const event::LoginFailed& failed) {
    switch (failed.result) {
        case LoginResult::kWrongPassword:
            return WrongPasswordText();
        case LoginResult::kUpdating:
            return PhoneText::Verbatim(failed.reason.empty() ? "quitting for the update" : failed.reason);
        default:
            return NoConnectionText();
    }
}
