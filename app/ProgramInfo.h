// Program-wide constants: the version that the settings file and the release catalog compare,
// and the names of the files that live in the program directory.
#pragma once

#include "app/Version.h"

namespace pexilo {

inline constexpr const char* kProgramVersion = PEXILO_VERSION;
inline constexpr const char* kHistoryFileName = "Hist.dat";
inline constexpr const char* kAddressBookFileName = "Addr.dat";
inline constexpr const char* kSettingsFileName = "PRESET.DAT";
inline constexpr const char* kSettingsSection = "SETTINGS";
inline constexpr const char* kLogFileName = "talk.dat";
inline constexpr const char* kUpdaterExecutable = "vintrel";
inline constexpr const char* kReleaseCatalogFileName = "releaseCatalog";

}  // namespace pexilo
