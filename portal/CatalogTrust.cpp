/*
 * Decides whether a downloaded release catalog may be acted on. ReadCatalogTrust gathers the key,
 * the unsigned switch and the installed version from the settings file. VerifyReleaseCatalog then
 * reads the catalog, checks its signature, parses it, requires a newer version and checks each
 * file's name, hash and destination. The caller's release is filled only when every check passes.
 * CatalogTrusted joins both steps and logs the reason for a refusal.
 */
#include "portal/CatalogTrust.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "app/IniFile.h"
#include "app/Log.h"
#include "app/ProgramInfo.h"
#include "portal/CatalogSignature.h"

#ifndef PEXILO_RELEASE_KEY
#error "PEXILO_RELEASE_KEY (the release public key) is set by the build"
#endif

namespace WebUpdate {

namespace {

bool Exists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HasText(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::string VersionText(const VersionNumber& v) {
    return std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." + std::to_string(v.part[2]) +
           "." + std::to_string(v.part[3]);
}

}  // namespace

const char* BuiltInReleaseKey() {
    return PEXILO_RELEASE_KEY;
}

CatalogTrust ReadCatalogTrust(const std::string& settingsFile) {
    CatalogTrust trust;
    const std::string section = pexilo::kSettingsSection;
    const std::string key = CIniFile::ReadValue(kUpdateKeyName, section, settingsFile, "");
    // A key made only of blanks counts as absent, so the built-in key applies; any other text is
    // taken as written and is judged later by IsUpdateKey.
    trust.key = HasText(key) ? key : BuiltInReleaseKey();
    trust.unsignedAllowed = CIniFile::ReadValue(kUpdateUnsignedName, section, settingsFile, "") == "1";
    StrictVersionFromText(pexilo::kProgramVersion, trust.installed);
    // The settings file carries the version of the program that last saved it; the higher of the
    // two is what is installed.
    VersionNumber saved;
    if (StrictVersionFromText(CIniFile::ReadValue("Version", section, settingsFile, ""), saved) &&
        saved > trust.installed) {
        trust.installed = saved;
    }
    return trust;
}

bool IsInstallableName(const std::string& name) {
    if (!IsPlainFileName(name) || name.front() == '.' || name.size() > kMaxInstallNameBytes) return false;
    for (const char* reserved :
         {pexilo::kSettingsFileName, pexilo::kHistoryFileName, pexilo::kAddressBookFileName,
          pexilo::kLogFileName, pexilo::kReleaseCatalogFileName, "releaseCatalog.sig"}) {
        if (::strcasecmp(name.c_str(), reserved) == 0) return false;
    }
    return true;
}

std::string InstallName(const std::string& name) {
    // The test is a substring match on the lower-cased name, so any name that contains the updater
    // executable's name, in any case, is mapped to kUpdaterCopyName.
    return Lower(name).find(pexilo::kUpdaterExecutable) != std::string::npos ? kUpdaterCopyName : name;
}

bool VerifyReleaseCatalog(const std::string& catalogFile, const CatalogTrust& trust, TrustedRelease& release,
                          std::string& why) {
    std::string text;
    if (!ReadSmallFile(catalogFile, kMaxCatalogBytes, text)) {
        why = "cannot read the catalog " + catalogFile;
        return false;
    }
    TrustedRelease read;
    const std::string signatureFile = catalogFile + kSignatureSuffix;
    // The key is checked before the signature file is looked at, so an unreadable key refuses even
    // an unsigned catalog that UpdateUnsigned would allow.
    if (!IsUpdateKey(trust.key)) {
        why = "the release key is no Ed25519 public key";
        return false;
    }
    // A signature file that exists but cannot be read, or does not verify, refuses the catalog;
    // the unsigned switch covers only a missing file.
    if (Exists(signatureFile)) {
        std::string signature;
        if (!ReadSmallFile(signatureFile, kMaxSignatureBytes, signature) ||
            !VerifyCatalogSignature(trust.key, text, signature)) {
            why = "the catalog's signature does not verify under the release key";
            return false;
        }
        read.signatureChecked = true;
    } else if (!trust.unsignedAllowed) {
        why = "the catalog is not signed";
        return false;
    }

    ReleaseCatalog catalog;
    std::string reason;
    if (!ParseReleaseCatalog(text, catalog, &reason)) {
        why = "bad catalog: " + reason;
        return false;
    }
    VersionNumber version;
    if (!StrictVersionFromText(catalog.version, version)) {
        why = "the catalog's version \"" + catalog.version + "\" is not four numbers from 0 to 65535";
        return false;
    }
    // Because this is written as a negation, only operator> is needed, and an equal version is
    // refused as well as an older one.
    if (!(version > trust.installed)) {
        why = "the release " + catalog.version + " is not newer than the installed " +
              VersionText(trust.installed);
        return false;
    }
    read.version = catalog.version;
    read.packageLink = catalog.packageLink;
    std::set<std::string> destinations;
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        // Hashes are paired with files by index, so the parsed catalog is expected to hold one
        // sha256 entry for each file.
        TrustedFile file{catalog.files[i], catalog.sha256[i], InstallName(catalog.files[i])};
        if (!IsInstallableName(file.name)) {
            why = "the release names a file it may not install: " + file.name;
            return false;
        }
        if (file.sha256.empty()) {
            why = "the release does not give the Sha256 of " + file.name;
            return false;
        }
        // Destinations are compared lower-cased, so "A.dll" and "a.dll" count as one file. Two
        // names that both map to kUpdaterCopyName are refused here too.
        if (!destinations.insert(Lower(file.destination)).second) {
            why = "two files of the release land on " + file.destination;
            return false;
        }
        read.files.push_back(std::move(file));
    }
    release = std::move(read);
    return true;
}

bool CatalogTrusted(const std::string& catalogFile, const std::string& settingsFile) {
    TrustedRelease release;
    std::string why;
    if (VerifyReleaseCatalog(catalogFile, ReadCatalogTrust(settingsFile), release, why)) return true;
    LogLine("Update catalog refused: " + why);
    return false;
}

}  // namespace WebUpdate
