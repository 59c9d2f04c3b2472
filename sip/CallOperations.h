// CCallOperations: what the window layer (or the headless agent) asks of a call, each on the line
// it names: placing a call, answering, ending, forwarding, holding and swapping. The receive
// dispatch uses the same operations where an answer ends or resumes a call.
#pragma once

#include <cstdint>
#include <string>

#include "sip/CallLayer.h"
#include "sip/DialogMessages.h"

class CCallOperations {
public:
    CCallOperations(SCallLayer& layer, CDialogMessages& messages) : layer_(layer), messages_(messages) {}

    // A new call to `number`: 0, or -1 after notification 8 (1005 when not registered).
    int StartCall(const std::string& number);
    int AcceptCall(std::int32_t line);
    int EndCall(std::int32_t status, std::int32_t line);
    int SendCallForward(const std::string& number, std::int32_t line);
    // A re-INVITE offering send-only audio (hold) or send-receive (resume).
    int Hold(bool hold, std::int32_t line);
    int SwapLines(std::int32_t keep, std::int32_t hold);
    // The swap begun on `held` (its hold re-INVITE has its final answer): its target goes on.
    void FinishSwap(std::int32_t held);
    // The lines put on hold in favour of `ended` by a swap are resumed.
    void ResumeHeldFor(std::int32_t ended);
    // A re-INVITE answered 481 or 408, or never finally answered: the call is reported failed
    // with `status` and ended with a BYE (RFC 3261 14.1).
    void EndDialogAfterReInvite(std::int32_t line, std::int32_t status);
    // Removes a line with its timers; false when there was none.
    bool RemoveLine(std::int32_t line);

    // The line a handle of 1110 or less stands for: the call in conversation, else the call
    // waiting to be answered, else the first call being set up, else the first line that is not
    // idle; 0 when there is none.
    std::int32_t FocusLine() const;
    std::int32_t Resolve(std::int32_t line) const { return line <= kCurrentLineMax ? FocusLine() : line; }

private:
    SCallLayer& layer_;
    CDialogMessages& messages_;
};
