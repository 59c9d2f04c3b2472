// The program directory: where "PRESET.DAT", "talk.dat", "Hist.dat", "Addr.dat", "releaseCatalog"
// and "res/" live.
//
// It is the executable's directory when that is writable (a portable install), else
// $XDG_DATA_HOME/pexilo (~/.local/share/pexilo), created on first use; an explicit --home
// directory overrides both. Start-up makes it the current directory, so relative file names
// resolve there.
#pragma once

#include <string>

// Full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();
// Directory part of a path, with its trailing "/".
std::string DirectoryOf(const std::string& path);

// Picks the program directory by the rules above (with a trailing "/"); creates it when needed.
// Empty when no candidate can be created.
std::string ResolveProgramDirectory(const std::string& homeOverride);
// The same with the executable's directory given (empty: unknown).
std::string ResolveProgramDirectory(const std::string& homeOverride, const std::string& executableDirectory);

// The program directory chosen at start-up (trailing "/"); before start-up the executable's.
std::string ModuleDirectory();
void SetModuleDirectory(const std::string& directory);

// Writes `contents` to `path` through a temporary file in the same directory and a rename, so
// that a crash never leaves half a file. False on any failure (the old file is then untouched).
bool ReplaceFileAtomically(const std::string& path, const std::string& contents);
