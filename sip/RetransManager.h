// Retransmission of SIP messages sent over UDP: a copy of every request and of every final
// response to an INVITE is kept and sent again on a doubling timer until a matching answer
// stops it or its retry bound is reached.
//
// The list is advanced in steps of Tick(100). CRetransTimer (RetransTimer.h) drives Tick from a
// Clock: a thread in the program, a direct call in tests, so schedules are checked in simulated time. The
// thread sleeps until the earliest step at which an entry is due and, while the list is empty, until an entry
// is added: an idle user agent (registered, no transaction under way) never wakes for it. With T1 = 1000 ms a
// REGISTER goes out at 0, 1, 3 and 7 s and is given up at 7.1 s; an INVITE at 0, 1, 3, 7, 15, 31 and 63 s,
// given up at 63.1 s; a BYE ten more times up to 63 s.
//
// Locking: the list has its own mutex. Tick decides under it what is due and runs the resends
// and exhaustion reports after releasing it, in list order, so a host that takes its own lock
// in those callbacks (and calls Add or OnAnswer under that lock) cannot deadlock with the
// receive thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Clock.h"
#include "sip/SipMessage.h"
#include "sip/UdpTransport.h"

// Timers of a call line kept in the same list (kinds outside SipMessageKind): they carry no
// datagram and are reported once, when due, as an exhausted entry of their kind.
enum LineTimerKind : std::int32_t {
    // A re-INVITE refused with 491 goes again after a random delay (RFC 3261 14.1).
    e_timer_retry_reinvite = 100,
};

struct RetransEntry;

// What the list calls back into: the user agent.
class IRetransHost {
public:
    virtual ~IRetransHost() = default;
    // Sends a stored datagram again to the entry's destination (the server when none). The
    // result is not looked at: a resend that fails at the socket counts as sent.
    virtual int ReSendMsg(const char* data, int length, const RetransEntry& entry) = 0;
    // An entry reached its retry bound or deadline, or a line timer came due; it was removed
    // from the list. The host reports (a REGISTER never answered, a 200 never acknowledged) and
    // acts on the entry's line.
    virtual void OnRetransExhausted(const RetransEntry& entry) = 0;
};

struct RetransEntry {
    bool done = false;
    CSipMessage message;
    std::int32_t count = 1;
    std::int32_t maxCount = 0;
    std::int32_t baseInterval = 0;
    std::int32_t interval = 0;
    std::int32_t elapsed = 0;
    std::int32_t kind = 0;
    std::string data;  // the encoded datagram as first handed to SendMsg (plain text)
    std::int32_t lineId = 0;
    std::string callId;
    // The transaction the entry belongs to: CSeq number and method, and the branch of our top
    // Via (empty for a stored answer, whose Via is the far end's).
    std::int32_t cseqNumber = 0;
    std::int32_t cseqMethod = e_unknown;
    std::string branch;
    // Where it goes again (an answer goes back to the sender of its request); the server when 0.
    SDestination to;
    // A request kept after a provisional answer until its final one (a re-INVITE): once
    // `proceeding`, it is no longer sent again but given up `finalDeadlineMs` after it was first
    // sent. 0: a provisional answer ends the entry.
    std::int32_t finalDeadlineMs = 0;
    bool proceeding = false;
    std::int32_t ageMs = 0;  // since it was first sent
};

class CRetransManager {
public:
    static constexpr std::size_t kMaxData = 65535;
    static constexpr std::int32_t kTickMs = 100;

    explicit CRetransManager(std::int32_t t1Ms = 1000);
    ~CRetransManager();
    CRetransManager(const CRetransManager&) = delete;
    CRetransManager& operator=(const CRetransManager&) = delete;

    // T1 for entries added from now on.
    void SetT1(std::int32_t t1Ms);
    std::int32_t T1() const;

    // Whether messages of `kind` are kept (requests 7, 8, 9, 11, 13, 16, 17; final responses to
    // an INVITE 3, 4, 5), and the retry bound of a kind (0 for the others).
    static bool IsStoredKind(std::int32_t kind);
    static std::int32_t MaxCount(std::int32_t kind);
    // Whether a received message of kind `received` answers a stored entry of kind `stored`.
    static bool StopsEntry(std::int32_t stored, std::int32_t received);
    // The Call-ID value of a message: the text after the colon of its Call-ID line, blanks and
    // line ends trimmed; the value field for a message that was never encoded.
    static std::string CallIdOf(const CSipMessage& message);

    // Keeps a copy of `message` and of at most kMaxData bytes of `data`, to go again to `to`
    // (the server when null). Kinds that are not kept are ignored; false then.
    bool Add(const CSipMessage& message, std::int32_t kind, const char* data, int length, std::int32_t lineId,
             const SDestination* to = nullptr, std::int32_t finalDeadlineMs = 0);
    // A timer of line `lineId` (dialog `callId`), due `delayMs` from now.
    void AddTimer(LineTimerKind kind, std::int32_t lineId, const std::string& callId, std::int32_t delayMs);
    // Stops and removes every entry of the transaction that the received message answers: a
    // response stops the request of the same Call-ID, CSeq number and method (and of the same
    // top Via branch when the response carries one of ours); an ACK stops the stored final
    // answer to the INVITE of the same Call-ID and CSeq number. Any final answer ends a
    // non-INVITE request (RFC 3261 17.1.2.2). A provisional answer to a request kept until its
    // final one only stops its resends. The number of entries stopped.
    int OnAnswer(const CSipMessage& received, std::int32_t receivedKind);
    // Removes the entries of `kind` with this Call-ID without reporting them (a REGISTER that a
    // newer one of the same registration replaces). The number removed.
    int Cancel(std::int32_t kind, std::string_view callId);
    // Removes the line timers of a dialog (its line is gone).
    int CancelTimers(std::string_view callId);
    // Advances every entry by `elapsedMs`; resends and exhaustion reports go to `host`.
    void Tick(std::int32_t elapsedMs, IRetransHost& host);

    // How many Tick(kTickMs) steps from now the first entry is due to be resent or given up (at
    // least 1); none while the list is empty.
    std::optional<std::int32_t> StepsUntilDue() const;
    // Called after every Add, outside the list's lock (the timer thread re-arms on it). Set it
    // before the list is shared between threads; an empty function removes it.
    void SetAddedListener(std::function<void()> listener);

    std::size_t Size() const;
    // A snapshot, for diagnostics and tests.
    std::vector<RetransEntry> Entries() const;
    void Clear();

private:
    struct TransactionKey {
        std::int32_t cseqNumber = 0;
        std::int32_t cseqMethod = e_unknown;
        std::string branch;
    };
    static TransactionKey KeyOf(const CSipMessage& message);

    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<RetransEntry>> entries_;
    std::int32_t t1_;
    std::function<void()> added_;
};
