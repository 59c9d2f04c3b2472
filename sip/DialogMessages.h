// CDialogMessages: the requests and answers of a call line, built from the line's own dialog
// (Call-ID, tags, CSeq, route set, the sender of its last request) and sent through the core's
// one send path: the INVITE that opens a dialog (a new call, the same again with credentials, or
// sent on after a redirect), re-INVITE, CANCEL, BYE, ACK, PRACK, INFO, the answers on a line and
// the 302 of a forward. Every builder names its line; none reads a "current" one.
#pragma once

#include <cstdint>
#include <string>

#include "sip/CallLayer.h"

class CDialogMessages {
public:
    explicit CDialogMessages(SCallLayer& layer) : layer_(layer) {}

    // A new call to `callee`: its new line, or 0 when nothing went out.
    std::int32_t SendInvite(const std::string& callee);
    // The INVITE of `line` again with the credentials of its last challenge, or (with `redirect`)
    // sent on to the target a redirect named. The send result.
    int ResendInvite(std::int32_t line, const SContact* redirect = nullptr);
    // Only on a line in conversation; -1 otherwise. Kept for retransmission until answered, and
    // after a provisional answer until its final one or 64*T1.
    int SendReInvite(std::int32_t line, bool hold);
    int SendInfo(std::int32_t line);
    // With `challenge`, a BYE challenged with 401 or 407 goes again with credentials.
    int SendBye(std::int32_t line, const CSipMessage* challenge = nullptr);
    // Cancels the line's last INVITE (its CSeq and Via, the To it was sent with).
    int SendCancel(std::int32_t line);
    int SendAck(std::int32_t line);
    // An ACK built from a final answer to an INVITE alone (stale, or its line gone).
    int SendAckFor(const CSipMessage& answer);
    int SendPrack(std::int32_t line, const CSipMessage& answer);
    // The one answer on a line: `status` (0: the line's last status, else 603), with our SDP
    // answer when `withSdp`. It goes to `to`, else to the sender of the line's last request. A
    // 200 or a failure to an INVITE is kept for retransmission until its ACK.
    int SendResponse(std::int32_t status, std::int32_t line, bool withSdp, const SDestination* to = nullptr);
    // 302 naming `number` at our address.
    int SendForward(const std::string& number, std::int32_t line);

    // Keeps the challenge of a 401 or 407 on the line; our new calls carry credentials for it.
    void TakeChallenge(std::int32_t line, const CSipMessage& answer);
    // False when `answer` challenges a request that already carried our credentials.
    bool FirstChallengeOf(std::int32_t line, const CSipMessage& answer) const;

private:
    // Request line, dialog fields and our Via for a request on `line`; false (logged) without it.
    bool StartRequest(std::int32_t kind, std::int32_t line, const char* failure);
    // The line of an INVITE just sent (new, again with credentials, or redirected) takes it.
    void TakeSentInvite(std::int32_t line);
    void FillContact(CSipMessage& m);
    void FillInviteBody(CSipMessage& m, bool hold);
    // What every INVITE that opens a dialog carries after its parties, Call-ID and CSeq: our Via,
    // Contact, User-Agent, credentials for `challenge`, Allow, Supported, Max-Forwards and offer.
    void FillInviteRest(CSipMessage& m, const std::string& challenge, bool proxy);
    void FillCredentials(CSipMessage& m, const std::string& challengeLine, bool proxy);
    int SendOnLine(const char* where, std::int32_t storeKind, std::int32_t line,
                   const SDestination* to = nullptr);

    SCallLayer& layer_;
    CSipMessage tx_;
    // The last challenge to a call of ours: a new call's INVITE carries credentials for it.
    std::string newCallChallenge_;
    bool newCallChallengeIsProxy_ = true;
};
