// Takes over a new copy of the updater handed to the program with "/p PATH": the updater cannot
// replace its own running executable, so it starts the program with the path of the new copy.
#pragma once

#include <string>
#include <vector>

// Looks for "/p" (any case) in `args` (without the program name); when a path follows, copies
// that file onto the updater executable in the current directory and deletes the source, also
// when the copy failed (logging "Can't find the live update application...").
void RefreshUpdaterCopy(const std::vector<std::string>& args);
