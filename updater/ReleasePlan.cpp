#include "updater/ReleasePlan.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "app/ProgramInfo.h"
#include "portal/VersionCatalog.h"
#include "updater/CatalogSignature.h"

namespace updater {

namespace {

bool ReadFileLimited(const std::string& path, std::size_t limit, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.clear();
    char piece[8192];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) return false;
    }
    return !in.bad();
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool IsInstallableName(const std::string& name) {
    if (!WebUpdate::IsPlainFileName(name) || name.front() == '.') return false;
    for (const char* reserved :
         {pexilo::kSettingsFileName, pexilo::kHistoryFileName, pexilo::kAddressBookFileName,
          pexilo::kLogFileName, pexilo::kReleaseCatalogFileName, "releaseCatalog.sig"}) {
        if (::strcasecmp(name.c_str(), reserved) == 0) return false;
    }
    return true;
}

bool LoadReleasePlan(const std::string& catalogFile, const std::string& downloadBase,
                     const std::string& updateKey, ReleasePlan& plan, std::string& why) {
    std::string text;
    if (!ReadFileLimited(catalogFile, WebUpdate::kMaxCatalogBytes, text)) {
        why = "cannot read the catalog " + catalogFile;
        return false;
    }
    ReleasePlan read;
    const bool keyed = updateKey.find_first_not_of(" \t\r\n") != std::string::npos;
    if (keyed) {
        if (!IsUpdateKey(updateKey)) {
            why = std::string(kUpdateKeyName) + " holds no Ed25519 public key";
            return false;
        }
        std::string signature;
        if (!ReadFileLimited(catalogFile + WebUpdate::kSignatureSuffix, 4096, signature)) {
            why = "the catalog is not signed";
            return false;
        }
        if (!VerifyCatalogSignature(updateKey, text, signature)) {
            why = "the catalog's signature does not verify";
            return false;
        }
        read.signatureChecked = true;
    }

    WebUpdate::ReleaseCatalog catalog;
    std::string reason;
    if (!WebUpdate::ParseReleaseCatalog(text, catalog, &reason)) {
        why = "bad catalog: " + reason;
        return false;
    }
    read.version = catalog.version;
    const std::string packageBase = downloadBase + "/" + catalog.packageLink + "/";
    std::set<std::string> destinations;
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        ReleaseFile file;
        file.name = catalog.files[i];
        file.sha256 = catalog.sha256[i];
        if (!IsInstallableName(file.name)) {
            why = "the release names a file it may not install: " + file.name;
            return false;
        }
        if (keyed && file.sha256.empty()) {
            why = "a signed release must give every file's Sha256: " + file.name;
            return false;
        }
        file.address = packageBase + file.name;
        file.destination =
            Lower(file.name).find(pexilo::kUpdaterExecutable) != std::string::npos ? kUpdaterCopyName : file.name;
        if (!destinations.insert(Lower(file.destination)).second) {
            why = "two files of the release land on " + file.destination;
            return false;
        }
        read.files.push_back(std::move(file));
    }
    plan = std::move(read);
    return true;
}

}  // namespace updater
