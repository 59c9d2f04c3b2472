// CCallDispatcher: every received message that is not the registration's, dispatched by its kind
// on the line of its dialog (Call-ID and tags), and every give-up and line timer on the line of
// its entry. Answers to a request go back to its sender. Registered with the core as its
// ISipMessageHandler; runs on the receive thread (messages) or the timer thread (give-ups,
// timers) with the core's lock held.
#pragma once

#include <cstdint>

#include "sip/CallLayer.h"
#include "sip/CallOperations.h"
#include "sip/DialogMessages.h"

class CCallDispatcher : public ISipMessageHandler {
public:
    CCallDispatcher(SCallLayer& layer, CDialogMessages& messages, CCallOperations& operations)
        : layer_(layer), messages_(messages), operations_(operations) {}

    void OnSipMessage(const SInbound& in) override;
    void OnRetransExhausted(const RetransEntry& entry) override;

private:
    void OnTrying(const SInbound& in);
    void OnRinging(const SInbound& in);
    void OnOk(const SInbound& in);
    void OnFailure(const SInbound& in);
    // A final failure to our re-INVITE on a line in conversation (ACKed here unless it was).
    void OnReInviteRefused(const SInbound& in, std::int32_t line, bool acknowledged = false);
    void OnResErr(const CSipMessage& m, std::int32_t line);
    void OnRedirect(const SInbound& in);
    void OnUpdate(const SInbound& in);
    void OnInvite(const SInbound& in);
    void OnCancel(const SInbound& in);
    void OnBye(const SInbound& in);
    void OnAck(const SInbound& in);
    void OnInfo(const SInbound& in);
    void OnPrack(const SInbound& in);
    void OnMessage(const SInbound& in);

    // A request of the far end sent again (answered 200 again) or out of order (answered 500):
    // true when it was answered so.
    bool OutOfOrder(const SInbound& in);
    // The line of a request within a dialog, or 0 when it was answered already (481 without the
    // dialog, 500 out of order, 200 again when sent again).
    std::int32_t DialogRequestLine(const SInbound& in);
    // The line of an answer's dialog; an answer for no line of ours is acknowledged (when it
    // answers an INVITE) and opens none.
    std::int32_t AnswerLine(const SInbound& in);
    void Answer(std::int32_t status, const SInbound& in) {
        layer_.core.AnswerRequest(status, in.message, in.from);
    }

    SCallLayer& layer_;
    CDialogMessages& messages_;
    CCallOperations& operations_;
};
