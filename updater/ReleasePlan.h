// What a release asks the updater to do: one download per file of the catalog, each with its
// address, the name it gets in the program folder, and the digest it must have.
//
// A release is refused as a whole (nothing is downloaded) when:
//   - the catalog cannot be read, is not a catalog, or lists no file;
//   - a name is not a plain file name (a path, "..", a leading "."), names the user's data
//     ("PRESET.DAT", "Hist.dat", "Addr.dat", "talk.dat", in any case) or the catalog itself, or
//     two entries would land on the same file;
//   - "UpdateKey" holds a key and the catalog's signature is missing or does not verify under it,
//     or a file has no `Sha256`. A key that cannot be read refuses every release.
#pragma once

#include <string>
#include <vector>

namespace updater {

// The updater's own file in a release (any name holding "vintrel", in any case) is installed
// under this side name; the main program moves it into place on its next start.
inline constexpr const char* kUpdaterCopyName = "vintrel.ex.bak";

struct ReleaseFile {
    std::string name;         // as the catalog names it (UTF-8)
    std::string address;      // package base + name
    std::string destination;  // the name in the program folder
    std::string sha256;       // lower-case hex; empty when the catalog gives none
};

struct ReleasePlan {
    std::string version;
    std::vector<ReleaseFile> files;
    bool signatureChecked = false;
};

// Reads `catalogFile` (and `catalogFile` + ".sig") and checks it as above. `downloadBase` is the
// address the portal named; `updateKey` the value of "UpdateKey" (empty: none).
bool LoadReleasePlan(const std::string& catalogFile, const std::string& downloadBase,
                     const std::string& updateKey, ReleasePlan& plan, std::string& why);

// True when `name` may be installed into the program folder.
bool IsInstallableName(const std::string& name);

}  // namespace updater
