// The agent's commands on standard input, one line each, turned into session calls; a refusal and
// the answers of the queries ("status", "lines", "help") are JSON lines of their own.
#pragma once

#include <string>

class PhoneSession;

// Runs one command line; false for "quit". "diagnose" runs the diagnostics with the run's
// `account` and `password` while the agent goes on.
bool RunAgentCommand(PhoneSession& session, const std::string& line, const std::string& account,
                     const std::string& password);
