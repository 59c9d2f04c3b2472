// What a release catalog must pass before anything acts on it. The login's update offer and the
// updater run the same check, so a catalog the updater would refuse is never offered.
//
// A catalog is trusted when:
//   - it comes with a detached Ed25519 signature ("releaseCatalog.sig") that verifies under the
//     release key: the key built into the program (build option PEXILO_RELEASE_KEY), or the
//     read-only settings key "UpdateKey" when that is set. A signature that does not verify, or a
//     key that cannot be read, refuses the catalog. Only with the read-only key "UpdateUnsigned=1"
//     (unsafe: anyone on the network path then chooses the files) is a catalog without a
//     signature taken;
//   - it parses (ParseReleaseCatalog) and its `Version` is four decimal numbers from 0 to 65535
//     and nothing else, above the installed version (the settings key "Version", or the program's
//     own version when that is higher or the key is absent): an older or equal release is a
//     rollback;
//   - every file carries its `Sha256`, and every name is one the program folder may take
//     (IsInstallableName), no two landing on the same file.
#pragma once

#include <string>
#include <vector>

#include "portal/VersionCatalog.h"

namespace WebUpdate {

inline constexpr const char* kUpdateKeyName = "UpdateKey";
inline constexpr const char* kUpdateUnsignedName = "UpdateUnsigned";
// The updater's own file in a release (any name holding "vintrel", in any case) is installed
// under this side name; the main program moves it into place on its next start.
inline constexpr const char* kUpdaterCopyName = "vintrel.ex.bak";
// The longest file name the program folder takes (NAME_MAX of the usual file systems).
inline constexpr std::size_t kMaxInstallNameBytes = 255;

// The release key built into the program (64 hexadecimal digits).
const char* BuiltInReleaseKey();

struct CatalogTrust {
    std::string key;               // the release key in effect
    bool unsignedAllowed = false;  // "UpdateUnsigned=1"
    VersionNumber installed;       // a catalog must be above it
};

// The trust that `settingsFile` ("PRESET.DAT" of the program folder) sets; a missing file gives
// the built-in key and the program's own version.
CatalogTrust ReadCatalogTrust(const std::string& settingsFile);

struct TrustedFile {
    std::string name;         // as the catalog names it (UTF-8)
    std::string sha256;       // lower-case hexadecimal
    std::string destination;  // the name it gets in the program folder
};

struct TrustedRelease {
    std::string version;      // as written
    std::string packageLink;  // as written, may be empty
    std::vector<TrustedFile> files;
    bool signatureChecked = false;
};

// Reads `catalogFile` and `catalogFile` + ".sig" and checks them as above; false with the reason
// in `why` when the catalog is not trusted.
bool VerifyReleaseCatalog(const std::string& catalogFile, const CatalogTrust& trust, TrustedRelease& release,
                          std::string& why);

// The login's check before it offers an update: VerifyReleaseCatalog with the trust of
// `settingsFile`; a refusal is logged ("Update catalog refused: ...") and gives false.
bool CatalogTrusted(const std::string& catalogFile, const std::string& settingsFile);

// True when `name` may be installed into the program folder: a plain file name (no path, not
// "." or ".."), not hidden (a leading "."), at most kMaxInstallNameBytes bytes, and none of the
// user's data files ("PRESET.DAT", "Hist.dat", "Addr.dat", "talk.dat", in any case) or the catalog
// ("releaseCatalog", "releaseCatalog.sig").
bool IsInstallableName(const std::string& name);

// The name a release file gets in the program folder: kUpdaterCopyName for the updater's own
// file, else its own name.
std::string InstallName(const std::string& name);

}  // namespace WebUpdate
