// What a release asks the updater to do: one download per file of the catalog, each with its
// address, the name it gets in the program folder, and the digest it must have.
//
// The catalog must first pass the same check the login runs before it offers the update
// (portal/CatalogTrust.h: signature under the release key, a version above the installed one,
// installable names, a Sha256 for every file); otherwise the release is refused as a whole and
// nothing is downloaded.
#pragma once

#include <string>
#include <vector>

#include "portal/CatalogTrust.h"

namespace updater {

using WebUpdate::kUpdaterCopyName;

struct ReleaseFile {
    std::string name;         // as the catalog names it (UTF-8)
    std::string address;      // package base + the name, escaped: the server finds exactly `name`
    std::string destination;  // the name in the program folder
    std::string sha256;       // lower-case hex
};

struct ReleasePlan {
    std::string version;
    std::vector<ReleaseFile> files;
    bool signatureChecked = false;
};

// Reads and checks `catalogFile` (and `catalogFile` + ".sig") under `trust`. `downloadBase` is the
// address the portal named.
bool LoadReleasePlan(const std::string& catalogFile, const std::string& downloadBase,
                     const WebUpdate::CatalogTrust& trust, ReleasePlan& plan, std::string& why);

// A file name as it goes into an address: every byte but letters, digits and "-._~" as "%XX", so
// that the one decoding the server does gives back the name exactly (RFC 3986 2.1, 2.3).
std::string EscapeName(const std::string& name);

}  // namespace updater
