// What the phone reports to its front end (the windows, the headless agent): one enumeration for
// call, registration, login and media events, and one record that carries any of them. Text in
// the record is UTF-8; conversion to the wire's or a file's code page happens at those edges.
#pragma once

#include <cstdint>
#include <string>

enum class PhoneEvent {
    // registration
    kRegistered,
    kRegistrationFailed,  // status: the SIP status, or 888 when the server never answered
    kUnregistered,
    kUnregistrationFailed,
    // calls
    kIncoming,
    kCalling,
    kRinging,
    kEarlyMedia,
    kAnswered,
    kEstablished,
    kCallFailed,
    kHangup,  // by: "remote" or "local"
    kTimeout,
    kLineRemoved,
    kNotAcknowledged,
    kMediaChanged,
    kInfo,
    kHistory,
    kDialRefused,  // text: the reason
    kHolding,
    kResuming,
    kDtmfReceived,  // text: the digit
    kQuality,       // the figures in SPhoneEvent::quality
    kNat,           // text: the probe ("sip", "audio"), peer: the mapped address, by: the NAT type
    kNotify,        // a raw notification of the user agent: status = value, line, peer, by = kind
    kSipStarted,    // the transport runs: peer = the SIP server, text = the local address and port
    kError,         // text: what cannot go on (a server or port that cannot be used)
    // login
    kLoginStatus,  // text: the status line's text
    kLoggedIn,
    kLoginFailed,  // status: the login result
    kUpdateOffered,  // text: the version, status: 1 when required, by: "updater" or "package manager"
    kUpdateFailed,   // text: why the accepted updater could not be started
};

// "registered", "call_failed", ...: the name a script or a test sees.
const char* PhoneEventName(PhoneEvent kind);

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

struct SPhoneEvent {
    PhoneEvent kind = PhoneEvent::kNotify;
    std::int32_t line = 0;
    std::string peer;
    std::int32_t status = 0;
    std::string text;  // the status text a window would show, or the reason
    std::string by;
    SCallQuality quality;

    const char* Name() const { return PhoneEventName(kind); }
};
