// Call lines: one record per SIP dialog the user agent takes part in, named by a small integer
// (the line identifier) that the window layer and the headless agent use as the call handle.
//
// The manager finds the line of a message by its Call-ID, judges whether a received message is
// fresh or a retransmission/stale copy, and fills the dialog fields (Call-ID, From, To, CSeq,
// Via, Route) of requests and responses sent on a line.
//
// No lock of its own: the user agent holds its lock around every use.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "sip/SipMessage.h"

enum CallLineState : std::int32_t {
    e_idle = 0,
    e_wait_user = 1,
    e_wait_auth_invite = 2,
    e_wait_auth_proxy = 3,
    e_wait_ring = 4,
    e_wait_200 = 5,
    e_wait_200ack = 6,
    e_talking = 7,
    e_wait_ack_redirect = 8,
    e_wait_ack_fail = 9,
    e_reinvite_failed = 10,
    e_reinvite_auth = 11,
    e_reinvite_proxy = 12,
};

// Line identifiers: 1112 .. 32767; 1110 or less names the current line; 1111 is never a line.
inline constexpr std::int32_t kFirstLineId = 1112;
inline constexpr std::int32_t kLastLineId = 32767;
inline constexpr std::int32_t kCurrentLineMax = 1110;
// At most this many lines exist at a time; a message that would open one more opens none.
inline constexpr std::size_t kMaxLines = 16;

inline bool InConversation(std::int32_t state) {
    return state == e_talking || state == e_reinvite_auth || state == e_reinvite_proxy;
}
inline bool IsActiveState(std::int32_t state) {
    return state == e_wait_user || state == e_wait_ring || state == e_wait_200 || state == e_wait_200ack ||
           state == e_talking;
}
const char* LineStateName(std::int32_t state);

// The tag of a From or To record: its text's "tag" parameter, or its field when it has no text.
std::string TagOf(const SFromTo& record);

struct SRouteSet {
    bool hasRoute = false;
    bool lr = false;
    std::string first;
    std::string more;
    std::string value;
};

class CCallLine {
public:
    std::int32_t state = e_idle;
    std::int32_t lineId = 0;
    CSipMessage message;  // the last message matched to the line
    SRouteSet routeSet;
    SContact remoteContact;
    SFromTo local{true};
    SFromTo remote{false};
    std::string callId;  // the Call-ID value
    std::string peer;
    std::int32_t localCSeq = 1;
    std::int32_t inviteCSeq = 1;
    SVia via;
    // The far end's requests and our own count apart (RFC 3261 12.2): the last request number
    // received on the dialog, and the number of the last answer received to one of ours.
    std::int32_t lastRemoteRequestCSeq = 0;
    std::int32_t lastRemoteRequestMethod = e_unknown;
    bool hasRemoteRequest = false;
    std::int32_t lastRemoteCSeq = 0;
    std::int32_t firstLocalCSeq = 0;
    bool fromRemote = false;
    // The To of the INVITE we sent on the line (a CANCEL repeats it).
    SFromTo inviteTo{false};
    // The last digest challenge on the dialog (a WWW- or Proxy-Authenticate line): requests on
    // the line carry credentials for it.
    std::string challenge;
    bool challengeIsProxy = true;
    // The CSeq number of the last request sent again with credentials: a challenge to that one
    // ends the attempt.
    std::int32_t answeredChallengeCSeq = 0;
    // The hold flag of our last re-INVITE, so a challenged one goes again as it was.
    bool lastOfferHold = false;
    // Times our re-INVITE went again after a 491 (RFC 3261 14.1).
    std::int32_t reinviteRetries = 0;
    // The CSeq of a re-INVITE we cancelled: its 487 only needs its ACK.
    std::int32_t cancelledReInviteCSeq = 0;
    // A swap puts this line on hold in favour of `swapTo`: once our hold re-INVITE here has its
    // final answer, `swapTo` is resumed (or answered, when it is a call still waiting).
    std::int32_t swapTo = 0;
    // The line this one was put on hold for by a swap: when that call ends, this one is resumed.
    std::int32_t heldFor = 0;
    // The status of our last answer on the line: an answer asked for without a status repeats it.
    std::int32_t lastAnswerStatus = 0;
    // The far end's latest requests on the line (top Via branch, CSeq number and method), so
    // that one sent again because our answer was lost is told from one out of order.
    struct SRequestKey {
        std::string branch;
        std::int32_t number = 0;
        std::int32_t method = 0;
        bool operator==(const SRequestKey&) const = default;
    };
    std::vector<SRequestKey> recentRequests;
    // Where the far end's last request on the line came from (host order); answers go back there.
    std::uint32_t requestSourceAddress = 0;
    std::uint16_t requestSourcePort = 0;
};

class CCallManager {
public:
    // The Call-ID value of a message: the text after the colon of its Call-ID line (blanks and
    // line ends trimmed), or the value field of a message that was never encoded.
    static std::string CallIdOf(const CSipMessage& message);
    // Exact, case-sensitive; an empty value never matches.
    static bool SameCallId(std::string_view a, std::string_view b);

    // The line of a message's dialog: the Call-ID and, where both sides carry one, the tags
    // (RFC 3261 12.2.2: our tag in a request's To or an answer's From, the far end's in a
    // request's From). 0 when no line has that dialog.
    std::int32_t FindDialog(const CSipMessage& message) const;

    // The line of the message's Call-ID, updated from the message; else a new line built from
    // it. 0 when the message has no Call-ID or kMaxLines lines exist.
    std::int32_t FindOrCreate(const CSipMessage& message, bool fromRemote);
    // The line of the message's Call-ID, updated from it; 1 when there is none.
    std::int32_t FindByCallId(const CSipMessage& message, bool fromRemote = true);
    std::int32_t FindIdByCallId(std::string_view callId) const;

    std::int32_t LineState(std::int32_t id) const;
    void SetLineState(std::int32_t state, std::int32_t id);
    bool LineExists(std::int32_t id) const { return Find(id) != nullptr; }
    std::int32_t FirstLineInState(std::int32_t state) const;
    std::string Peer(std::int32_t id);
    bool RemoveById(std::int32_t id);
    bool RemoveByCallId(std::string_view callId);

    bool IsFresh(const CSipMessage& message);
    bool IsFreshFor(const CSipMessage& message, std::int32_t* id);
    // A request of the far end numbered below the last one it sent on the dialog (RFC 3261
    // 12.2.2: answered 500). A request with the same number is not out of order: with another
    // method it is new (a BYE after an INVITE numbered 2^31-1 still ends the call), with the
    // same one a retransmission.
    bool IsOutOfOrder(const CSipMessage& request) const;
    // Whether the request is one the far end already sent on its line (same branch, CSeq number
    // and method): our answer was lost. RememberRequest notes one that was answered.
    bool IsRetransmission(const CSipMessage& request) const;
    void RememberRequest(std::int32_t id, const CSipMessage& request);

    // Dialog fields of a request (its kind already set) or a response (status already set).
    // False when the line does not exist.
    bool FillRequest(CSipMessage& out, std::int32_t id);
    bool FillResponse(CSipMessage& out, std::int32_t id);

    std::string DumpLines() const;

    CCallLine* Find(std::int32_t id);
    const CCallLine* Find(std::int32_t id) const;
    CCallLine* FindByCallIdText(std::string_view callId);
    const std::list<CCallLine>& Lines() const { return lines_; }
    std::size_t Count() const { return lines_.size(); }
    void Clear() { lines_.clear(); }

    // The identifier the next line will take (tests of the wrap-around).
    void SetLastId(std::int32_t last) { lastId_ = last; }

private:
    std::int32_t NextId();
    void Build(CCallLine& line, const CSipMessage& message, bool fromRemote);
    void Update(CCallLine& line, const CSipMessage& message, bool fromRemote);
    static void TakeRouteAndContact(CCallLine& line, const CSipMessage& message, bool fromRemote);

    std::list<CCallLine> lines_;
    std::int32_t lastId_ = kFirstLineId - 1;
};
