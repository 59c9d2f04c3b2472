// The one send path of the user agent: every request and answer it builds leaves through
// ISipSender::Send, which encodes the message, logs a failure with the builder's name, stores
// the datagram for retransmission when asked to, and hands it to the transport.
#pragma once

#include <cstdint>
#include <string_view>

#include "sip/SipMessage.h"
#include "sip/UdpTransport.h"

struct SSendOptions {
    SSendOptions(const char* builder, std::int32_t kind = 0, std::int32_t line = 0,
                 const SDestination* destination = nullptr)
        : where(builder), storeKind(kind), lineId(line), to(destination) {}

    // The builder's name for the log ("SendBye()"): "Encode error" is logged under it.
    const char* where = "SendMsg()";
    // The kind it is stored under for retransmission (CRetransManager::IsStoredKind), 0 for none.
    std::int32_t storeKind = 0;
    // The call line the message belongs to (0 for none).
    std::int32_t lineId = 0;
    // Where it goes; the server when null.
    const SDestination* to = nullptr;
    // Header lines the message records cannot carry (each ending in CR LF), added to the header
    // block after encoding: "Accept: application/sdp\r\n", "Unsupported: foo\r\n".
    std::string_view extraLines;
    // A request kept after a provisional answer until its final one, at most this long (a
    // re-INVITE, see RetransEntry); 0: a provisional answer ends its retransmission.
    std::int32_t finalDeadlineMs = 0;
    // Set to whether the message could be encoded (a send refused by the transport still was).
    bool* encoded = nullptr;
};

class ISipSender {
public:
    virtual ~ISipSender() = default;
    // The transport's result (bytes sent), or -1 when the message could not be encoded.
    virtual int Send(CSipMessage& message, const SSendOptions& options) = 0;
    // The service's scrambled wire (its dialect: reason phrases, the REGISTER To tag), or the
    // plain wire of standard peers.
    virtual bool ServiceDialect() const = 0;
};
