// What the phone reports to its front end (the windows, the headless agent): one value per
// event, each kind its own record with named fields, in one variant. Text in the records is
// UTF-8; conversion to the wire's or a file's code page happens at those edges. Texts for people
// are made of the values by client/PhoneTexts.h, never carried pre-composed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/PhoneTexts.h"

// The status a "registration_failed" carries when the server never answered the REGISTER.
inline constexpr std::int32_t kRegistrationNoAnswer = 888;

// The results of a login (the agent's exit status when it fails).
enum class LoginResult : int {
    kReady = 0,
    kWrongPassword = 2,
    kUpdating = 3,
    kPortalUnreachable = 4,
    kNetworkUnusable = 5,
};

// Figures of one call's voice as the engine counts them, and the E-model estimate made of them.
struct SCallQuality {
    std::int64_t packetsSent = 0;
    std::int64_t packetsReceived = 0;
    double lossPercent = 0;
    double jitterMs = 0;
    double roundTripMs = 0;
    double mos = 0;
    std::string codec;
    // The receiving side's playout: frames made up for missing audio, and frames made up to
    // raise the playout delay and left out to lower it.
    std::int64_t concealedFrames = 0;
    std::int64_t heldFrames = 0;
    std::int64_t skippedFrames = 0;
    // Video pictures sent and decoded by the basic video stream since the program started.
    std::int64_t videoFramesSent = 0;
    std::int64_t videoFramesReceived = 0;
    bool final = false;  // the figures at the end of the call
};

namespace event {

// Registration.
struct Registered {
    std::string user;
};
struct RegistrationFailed {
    std::int32_t status = 0;  // the SIP status, or kRegistrationNoAnswer
    bool NoAnswer() const { return status == kRegistrationNoAnswer; }
};
struct Unregistered {};
struct UnregistrationFailed {
    std::int32_t status = 0;
};

// What happened to a call, as the user agent reported it.
enum class CallKind {
    kIncoming,
    kCalling,
    kRinging,
    kEarlyMedia,
    kAnswered,
    kEstablished,
    kCallFailed,
    kHangup,
    kLineRemoved,
    kNotAcknowledged,
    kMediaChanged,
    kInfo,
};
enum class HungUpBy { kRemote, kLocal };
struct Call {
    CallKind kind = CallKind::kIncoming;
    std::int32_t line = 0;
    std::string peer;         // the far party's number, when the agent knows it
    std::int32_t status = 0;  // the notification's value (a SIP status for kCallFailed)
    // The dial page's status after the event, for the kinds that change what it shows.
    std::optional<CallStatus> shown;
    std::optional<HungUpBy> by;  // kHangup
};
// No answer within the set-up time: the call was ended with 408.
struct CallTimedOut {};
// What the dial page's status line shows changed (an event, a tick of the call clock).
struct StatusChanged {
    CallStatus status;
};
// A call went into the history ("answered" or not).
struct HistoryAdded {
    std::string number;
    bool answered = false;
};
struct DialRefused {
    std::string reason;
};
struct HoldChanged {
    std::int32_t line = 0;
    bool holding = false;
};
struct DtmfReceived {
    std::string digit;
};
struct Quality {
    std::int32_t line = 0;
    SCallQuality figures;
};

// The network and the transport.
struct Nat {
    std::string probe;    // "sip" or "audio"
    std::string type;     // the NAT type's name
    std::string address;  // the mapped address and port, empty when the probe got none
};
struct SipStarted {
    std::string server;  // address:port
    std::string local;   // address:port
    std::string user;
    bool wireScramble = true;
};
// What cannot go on (a server or port that cannot be used).
struct Error {
    std::string reason;
};
// A raw notification of the user agent.
struct Notify {
    std::int32_t kind = 0;
    std::int32_t value = 0;
    std::int32_t line = 0;
    std::string peer;
};

// The login.
struct LoginStatus {
    LoginStep step = LoginStep::kPreparing;
};
struct LoggedIn {
    std::vector<std::string> servers;  // the SIP servers the portal named
    std::string className;
};
struct LoginFailed {
    LoginResult result = LoginResult::kPortalUnreachable;
    std::string reason;  // why, for kUpdating
};
struct UpdateOffered {
    std::string version;
    bool required = false;
    bool byPackageManager = false;  // the system's package manager brings it, not the updater
};
struct UpdateFailed {
    std::string reason;
};

}  // namespace event

using PhoneEvent =
    std::variant<event::Registered, event::RegistrationFailed, event::Unregistered,
                 event::UnregistrationFailed, event::Call, event::CallTimedOut, event::StatusChanged,
                 event::HistoryAdded, event::DialRefused, event::HoldChanged, event::DtmfReceived,
                 event::Quality, event::Nat, event::SipStarted, event::Error, event::Notify,
                 event::LoginStatus, event::LoggedIn, event::LoginFailed, event::UpdateOffered,
                 event::UpdateFailed>;

// "registered", "call_failed", ...: the name a script or a test sees.
const char* EventName(const PhoneEvent& e);
const char* CallKindName(event::CallKind kind);
// The text of a login failure as the agent reports it.
PhoneText LoginFailedText(const event::LoginFailed& failed);
