/*
 * Parses one line of agent input, acts on a PhoneSession and reports the outcome as JSON lines.
 * RunAgentCommand handles "diagnose" itself, because it needs the account and password, and passes
 * every other line to Command. Command splits the line into a verb, one argument and one extra
 * word, checks how many arguments there are, calls the session, and prints an "error" line when
 * the session refuses. Both return false only for "quit" or "exit", which tells the caller to stop
 * reading.
 */
#include "cli/AgentCommands.h"

#include <iterator>
#include <sstream>
#include <vector>

#include "cli/JsonLine.h"
#include "client/PhoneSession.h"

namespace {

// Only "help" prints this list and nothing dispatches from it, so a new verb also needs its own
// branch in Command; "exit" quits but is not listed.
const char* kCommandList[] = {"call NUMBER", "answer",   "hangup",     "dtmf DIGITS", "hold",
                              "resume",      "register", "unregister", "status",      "lines",
                              "stats",       "diagnose", "help",       "quit"};

// The state of a line in words.
const char* LineWords(PhoneLineState state) {
    switch (state) {
        case PhoneLineState::kIdle:
            return "idle";
        case PhoneLineState::kIncoming:
            return "incoming";
        case PhoneLineState::kCalling:
            return "calling";
        case PhoneLineState::kRinging:
            return "ringing";
        case PhoneLineState::kAnswered:
            return "answered, waiting for ACK";
        case PhoneLineState::kTalking:
            return "talking";
    }
    // Reached only for a value outside the listed states, which then reads as idle.
    return "idle";
}

// One command line of the phone; false for "quit".
bool Command(PhoneSession& session, const std::string& text) {
    std::istringstream in(text);
    std::string verb, argument, extra;
    in >> verb >> argument >> extra;
    if (verb.empty()) return true;
    const auto refuse = [&](const std::string& reason) {
        JsonLine("error").Add("command", text).Add("reason", reason).Print();
    };
    // Only call and dtmf take an argument, so "hold 1" is refused as too many arguments.
    const bool wantsArgument = verb == "call" || verb == "dtmf";
    if (!extra.empty() || (!wantsArgument && !argument.empty())) {
        refuse("too many arguments");
        return true;
    }
    if (verb == "call") {
        if (argument.empty()) {
            refuse("call needs a number");
        } else {
            session.Dial(argument);  // a refusal is its own event
        }
    } else if (verb == "answer") {
        if (session.Answer() != 0) refuse("no call is offered");
    } else if (verb == "hangup") {
        if (session.HangUp() != 0) refuse("no call to hang up");
    } else if (verb == "dtmf") {
        // Bad digits are refused before the session sees them: "dtmf 12A" stops here because of
        // the "A".
        if (argument.empty() || argument.find_first_not_of("0123456789*#") != std::string::npos) {
            refuse("dtmf wants digits 0-9, * and #");
        } else if (session.SendDigits(argument) < 0) {
            refuse("no call to send digits on");
        } else {
            JsonLine("dtmf_sent").Add("digits", argument).Print();
        }
    } else if (verb == "hold" || verb == "resume") {
        if (session.Hold(verb == "hold") != 0) refuse("no call in conversation");
    } else if (verb == "register") {
        // Register and Unregister fail only on a negative result, while Answer, HangUp and Hold
        // treat any nonzero result as a refusal.
        if (session.Register() < 0) refuse("register could not be sent");
    } else if (verb == "unregister") {
        if (session.Unregister() < 0) refuse("not registered");
    } else if (verb == "status") {
        JsonLine("status")
            .Add("registered", session.IsRegistered())
            .Add("text", CallStatusText(session.Status()).Chinese())
            .Add("lines", static_cast<std::int64_t>(session.LineCount()))
            .Add("line", static_cast<std::int64_t>(session.ShownLine()))
            .Add("hold", session.Holding())
            .Print();
    } else if (verb == "lines") {
        std::vector<std::string> lines;
        std::string dump;
        for (const CallLineInfo& line : session.Lines()) {
            // Each entry is the state in words, followed by the call id when there is one, for
            // example "talking abc".
            lines.push_back(line.callId.empty() ? LineWords(line.state)
                                                : LineWords(line.state) + (" " + line.callId));
            // dump holds the same entries, each ending in a newline.
            dump += lines.back() + "\n";
        }
        JsonLine("lines")
            .Add("lines", lines)
            .Add("dump", dump)
            .Add("count", static_cast<std::int64_t>(session.LineCount()))
            .Print();
    } else if (verb == "stats") {
        if (!session.ReportQuality()) refuse("no call");
    } else if (verb == "help") {
        JsonLine("help")
            .Add("commands", std::vector<std::string>(std::begin(kCommandList), std::end(kCommandList)))
            .Print();
    } else if (verb == "quit" || verb == "exit") {
        return false;
    } else {
        refuse("unknown command");
    }
    return true;
}

}  // namespace

bool RunAgentCommand(PhoneSession& session, const std::string& line, const std::string& account,
                     const std::string& password) {
    std::istringstream words(line);
    std::string verb, rest;
    words >> verb;
    // Only the first word is checked here; Command parses the whole line again from its start.
    if (verb != "diagnose") return Command(session, line);
    // Any second word makes diagnose refuse.
    if (words >> rest) {
        JsonLine("error").Add("reason", "diagnose takes no argument").Print();
    } else if (!session.LoginEnabled()) {
        JsonLine("error").Add("reason", "diagnose needs a portal login (no --sip-server)").Print();
    } else if (!session.StartDiagnostics(account, password)) {
        JsonLine("error").Add("reason", "diagnose: a login or the diagnostics are running").Print();
    }
    return true;
}
