// The release catalog and the version check before login.
//
// The catalog "releaseCatalog" is XML: a root element `releases` with the attributes `Version`
// (four decimal numbers separated by points) and `PackageLink` (a path under the download base),
// and one child `files` per release file with the attribute `Name` (UTF-8, a plain file name)
// and, optionally, `Sha256` (the file's SHA-256 digest in hexadecimal). The file list ends at the
// first `files` element without a name. The program reads only the version; the updater reads all
// of it (ParseReleaseCatalog).
//
// A catalog may come with a detached signature, "releaseCatalog.sig" beside it (fetched from the
// catalog's address + ".sig"); nothing acts on a catalog before it passes portal/CatalogTrust.h.
//
// Catalogs come from the network: a catalog larger than kMaxCatalogBytes is refused, and file
// names that carry a path are rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ProgramInfo.h"

class WebServerInterface;

namespace WebUpdate {

inline constexpr std::size_t kMaxCatalogBytes = 1u << 20;
inline constexpr std::size_t kMaxSignatureBytes = 4096;
// Appended to the catalog's address and to its file name for the detached signature.
inline constexpr const char* kSignatureSuffix = ".sig";

struct VersionNumber {
    std::uint16_t part[4] = {0, 0, 0, 0};
};
bool operator==(const VersionNumber& a, const VersionNumber& b);
bool operator<(const VersionNumber& a, const VersionNumber& b);
bool operator>(const VersionNumber& a, const VersionNumber& b);

// "%d.%d.%d.%d": four numbers give parts 0 to 3; three give parts 0, 1 and 3 (part 2 is 0).
// An empty text or fewer than three numbers fail a check, which is logged, and give false.
bool VersionFromText(std::u16string_view text, VersionNumber& version);
bool VersionFromText(std::string_view text, VersionNumber& version);
// The form a release's version must have: exactly four decimal numbers from 0 to 65535 separated
// by points, with nothing before, between or after them (no blank, sign or other text).
bool StrictVersionFromText(std::string_view text, VersionNumber& version);

struct ReleaseCatalog {
    std::string version;      // as written
    std::string packageLink;  // as written, may be empty
    std::vector<std::string> files;
    // One per file, in the same order: the `Sha256` attribute in lower case, empty when absent.
    std::vector<std::string> sha256;
};
// The whole catalog from its text; false (with a reason in `why`) when it is not XML, lacks
// `releases` or `Version`, has a malformed version, lists no file, names a file with a path, or
// carries a `Sha256` that is not 64 hexadecimal digits. A NUL (a zero byte, or a character
// reference to it, which XML does not allow) refuses the catalog: the parser would cut a name at it.
bool ParseReleaseCatalog(std::string_view xml, ReleaseCatalog& catalog, std::string* why = nullptr);
bool ReadReleaseCatalog(const std::string& file, ReleaseCatalog& catalog, std::string* why = nullptr);
// Reads a small file whole into `text`; false when it is missing, unreadable or longer than
// `limit` bytes.
bool ReadSmallFile(const std::string& file, std::size_t limit, std::string& text);
// A plain file name: not empty, not "." or "..", no "/" or "\", no ":" and no control character.
bool IsPlainFileName(std::string_view name);

// True when the catalog's version is greater than `programVersion`; `required` then tells whether
// the program cannot go on (its part 0 or part 2 is lower than the catalog's). Failures are
// logged and give false.
bool CheckCatalog(const std::string& catalogFile, bool& required,
                  std::string_view programVersion = pexilo::kProgramVersion);

// Asks the portal where the catalog lies and downloads it as `directory` + "releaseCatalog"
// (the current directory when `directory` is empty), and its signature, when the server has one,
// as "releaseCatalog.sig" (a stale signature file is removed when there is none). False when the
// portal has no answer, the download fails or the file cannot be written; an older catalog file
// is then left as it was. Both downloads are small (at most kMaxCatalogBytes and 4 KiB) and keep
// to the limit of a request read whole (HttpLimits::requestMs), not the long download limit;
// `cancelled`, asked a few times a second, gives them up.
bool UpdateCheck(WebServerInterface& portal, std::string& downloadBase, std::string& catalogFile,
                 const std::string& directory = "", const std::function<bool()>& cancelled = {});

}  // namespace WebUpdate
