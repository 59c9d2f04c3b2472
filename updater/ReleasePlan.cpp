/*
 * Turns a verified release catalog into a download plan, escaping each file name into the address
 * it is fetched from.
 */
#include "updater/ReleasePlan.h"

namespace updater {

std::string EscapeName(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 name is escaped per byte: a space (0x20) gives "%20", and the
    // two bytes of "é" give "%C3%A9".
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool LoadReleasePlan(const std::string& catalogFile, const std::string& downloadBase,
                     const WebUpdate::CatalogTrust& trust, ReleasePlan& plan, std::string& why) {
    WebUpdate::TrustedRelease release;
    if (!WebUpdate::VerifyReleaseCatalog(catalogFile, trust, release, why)) return false;
    // The plan is built apart and moved in only at the end, so `plan` is left untouched whenever
    // false is returned.
    ReleasePlan read;
    read.version = release.version;
    read.signatureChecked = release.signatureChecked;
    // With base B, package link L and name "a b", the address becomes "B/L/a%20b".
    const std::string packageBase = downloadBase + "/" + release.packageLink + "/";
    for (const WebUpdate::TrustedFile& file : release.files) {
        read.files.push_back({file.name, packageBase + EscapeName(file.name), file.destination, file.sha256});
    }
    plan = std::move(read);
    return true;
}

}  // namespace updater
