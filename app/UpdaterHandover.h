// The handover between the program and its updater, both ways.
//
// Program -> updater: when the user accepts an update, the program starts "vintrel" from its own
// folder with "/p CATALOG /d DOWNLOAD_BASE" and quits; the updater installs into that folder.
// Updater -> program: the updater cannot replace its own running executable, so it starts the
// program with "/p PATH" naming the new copy, which the program moves into place.
#pragma once

#include <string>
#include <vector>

// Looks for "/p" (any case) in `args` (without the program name); when a path follows, copies
// that file onto the updater executable in the current directory and deletes the source, also
// when the copy failed (logging "Can't find the live update application...").
void RefreshUpdaterCopy(const std::vector<std::string>& args);

// True when the updater in `folder` (with a trailing "/") can update that folder: the updater is
// there and the user may write the folder. A system-wide install is not (its package manager
// updates it), and the update offer says so instead of starting the updater.
bool UpdaterCanInstall(const std::string& folder);

// Starts `folder` + "vintrel" with "/p catalogFile /d downloadBase", in a session of its own so it
// outlives the program; does not wait. False with a reason when it could not be started.
bool LaunchUpdater(const std::string& folder, const std::string& catalogFile, const std::string& downloadBase,
                   std::string& why);
