// Starts the main program again once the updater ends, so the user is never left without a
// client: "<folder>pexilo", in its folder, in a session of its own (it outlives the updater),
// with "/p vintrel.ex.bak" when a new updater copy was installed for it to move into place.
#pragma once

#include <string>
#include <vector>

namespace updater {

// The argument vector (program name first) the main program is started with.
std::vector<std::string> RestartArguments(const std::string& folder, bool updaterCopyInstalled);

// Starts it without waiting; false (with a reason) when it could not be started.
bool RestartMainProgram(const std::string& folder, bool updaterCopyInstalled, std::string& why);

}  // namespace updater
