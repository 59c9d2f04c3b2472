/*
 * Reads and compares release versions, parses the XML release catalog, and fetches the catalog and
 * its signature from the address the portal gives. Version text goes through
 * VersionStringToStruct, whose contract errors VersionFromText turns into a logged false;
 * StrictVersionFromText is a separate, exact reader. ParseReleaseCatalog screens size and NUL
 * before handing the text to tinyxml2, and fills the result only when every check passes, while
 * CheckCatalog reads just the root Version and compares it with the program's. UpdateCheck asks
 * the portal for the address, then downloads through DownloadSmallFile, which writes a partial
 * file and renames it only after a complete, bounded download.
 */
#include "portal/VersionCatalog.h"

#include <tinyxml2.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app/Checks.h"
#include "app/Log.h"
#include "app/ProgramInfo.h"
#include "app/TextConversion.h"
#include "portal/Http.h"
#include "portal/WebServerInterface.h"

namespace WebUpdate {

namespace {

// Read buffer for downloads, 128 KiB, allocated on the heap once per DownloadSmallFile call rather
// than placed on the stack.
constexpr std::size_t kDownloadPiece = 131072;
// Longest catalog address UpdateCheck accepts from the portal; a longer one is refused before any
// download starts.
constexpr std::size_t kMaxCatalogAddress = 2048;

// Packs two 16-bit parts into one 32-bit key so that operator< compares two parts at once, with
// the high part dominating: Key(1, 2) is 0x00010002 and beats Key(0, 65535), which is 0x0000FFFF.
std::uint32_t Key(std::uint16_t high, std::uint16_t low) {
    return (std::uint32_t{high} << 16) | low;
}

// Blank, tab, line feed, vertical tab, form feed and carriage return: the characters skipped
// before a number.
bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// One "%d" conversion: blanks, an optional sign, digits. Values beyond int are held at its ends.
bool ReadNumber(std::u16string_view text, std::size_t& at, int& value) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    const std::size_t start = at;
    long long number = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        // Digits stop accumulating once the value passes INT_MAX but are still consumed, so the
        // long long never overflows: before each step it is at most INT_MAX, and INT_MAX * 10 + 9
        // fits.
        if (number <= INT_MAX) number = number * 10 + (text[at] - u'0');
        ++at;
    }
    // No digit after the blanks and sign fails the conversion, although `at` has already moved
    // past them.
    if (at == start) return false;
    if (negative) number = -number;
    // Out-of-range values are clamped: "99999999999" gives INT_MAX and "-99999999999" gives
    // INT_MIN.
    value = static_cast<int>(number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : number);
    return true;
}

// Raises the contract error that VersionFromText catches; the integer argument is passed through
// as the reported location.
[[noreturn]] void VersionCheckFailed(int line) {
    HWSW::RaiseContractError(HWSW::kInvalidArgument, line, "XmlParseUtils",
                             "WebUpdate::VersionStringToStruct", __builtin_return_address(0));
}

void VersionStringToStruct(std::u16string_view text, VersionNumber& version) {
    if (text.empty()) VersionCheckFailed(166);
    int numbers[4] = {0, 0, 0, 0};
    int count = 0;
    std::size_t at = 0;
    while (count < 4) {
        if (count > 0) {
            // The point must follow the previous number directly; a blank before it ends the
            // reading.
            if (at >= text.size() || text[at] != u'.') break;
            ++at;
        }
        if (!ReadNumber(text, at, numbers[count])) break;
        ++count;
    }
    // Fewer than three numbers, as in "1.2" or "1.2.x", raise the error before anything is
    // written, so `version` is left unchanged.
    if (count < 3) VersionCheckFailed(169);
    if (count == 4) {
        // Conversion to uint16_t is modulo 65536, so -1 becomes 65535 and 70000 becomes 4464.
        for (int i = 0; i < 4; ++i) version.part[i] = static_cast<std::uint16_t>(numbers[i]);
    } else {
        // Three numbers fill parts 0, 1 and 3: "1.2.7" becomes 1.2.0.7.
        version.part[0] = static_cast<std::uint16_t>(numbers[0]);
        version.part[1] = static_cast<std::uint16_t>(numbers[1]);
        version.part[2] = 0;
        version.part[3] = static_cast<std::uint16_t>(numbers[2]);
    }
}

// A character reference ("&#0;", "&#x0000;") whose value is zero.
bool HasNulReference(std::string_view xml) {
    // Visits every "&#" and examines the reference after it; the next search starts two characters
    // on, so an "&#" inside a candidate is still found.
    for (std::size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
        std::size_t i = at + 2;
        const bool hex = i < xml.size() && (xml[i] == 'x' || xml[i] == 'X');
        if (hex) ++i;
        const std::size_t digits = i;
        bool zero = true;
        while (i < xml.size() && (hex ? std::isxdigit(static_cast<unsigned char>(xml[i])) != 0
                                      : std::isdigit(static_cast<unsigned char>(xml[i])) != 0)) {
            if (xml[i] != '0') zero = false;
            ++i;
        }
        // Counts only a complete reference, with at least one digit and a closing ';', whose
        // digits are all zero: "&#000;" and "&#x0;" match, but "&#;" and "&#10;" do not.
        if (i > digits && i < xml.size() && xml[i] == ';' && zero) return true;
    }
    return false;
}

// Exactly 64 hexadecimal digits in either case; ParseReleaseCatalog lowers them afterwards.
bool IsSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

// Reads in 8 KiB pieces and checks the size after each one, so a large file is abandoned at most
// one piece past `limit` instead of being read whole. On failure, `text` keeps what was read so
// far.
bool ReadSmallFile(const std::string& file, std::size_t limit, std::string& text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.clear();
    char piece[8192];
    // The second test catches the last, short piece: read() then reports failure, but gcount()
    // still holds the bytes it did get.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) return false;
    }
    // End of file sets failbit, which is expected here; only badbit means a read error.
    return !in.bad();
}

bool operator==(const VersionNumber& a, const VersionNumber& b) {
    return a.part[0] == b.part[0] && a.part[1] == b.part[1] && a.part[2] == b.part[2] &&
           a.part[3] == b.part[3];
}

bool operator<(const VersionNumber& a, const VersionNumber& b) {
    const std::uint32_t aHigh = Key(a.part[0], a.part[1]);
    const std::uint32_t bHigh = Key(b.part[0], b.part[1]);
    if (aHigh != bHigh) return aHigh < bHigh;
    return Key(a.part[2], a.part[3]) < Key(b.part[2], b.part[3]);
}

// Derived from < and ==, so exactly one of <, == and > holds for any pair.
bool operator>(const VersionNumber& a, const VersionNumber& b) {
    return !(a < b) && !(a == b);
}

// Turns the contract error of a malformed text into a logged false; any other exception passes on
// to the caller.
bool VersionFromText(std::u16string_view text, VersionNumber& version) {
    try {
        VersionStringToStruct(text, version);
        return true;
    } catch (const HWSW::contract_error& e) {
        LogError("VersionFromText()", e.what());
        return false;
    }
}

bool VersionFromText(std::string_view text, VersionNumber& version) {
    // The UTF-8 text is widened first; the temporary wide string lives until the end of the full
    // expression, which covers the call.
    return VersionFromText(std::u16string_view(HWSW::Utf8ToWide(text)), version);
}

// Unlike VersionFromText, this reader accepts no blank, no sign, no three-part form and no
// trailing text. It also rejects parts above 65535 instead of wrapping them.
bool StrictVersionFromText(std::string_view text, VersionNumber& version) {
    VersionNumber read;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        std::uint32_t value = 0;
        // At most five digits are taken per part, so value stays below 100000 and cannot overflow.
        // "065535" stops after five digits and then fails on the missing point or end.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
        }
        if (at == start || value > 0xFFFF) return false;
        read.part[part] = static_cast<std::uint16_t>(value);
    }
    if (at != text.size()) return false;  // a sixth digit, a fifth part or any other text
    version = read;
    return true;
}

// Rejects both kinds of separator, the colon, the two dot names and control bytes; bytes from 0x80
// up, as in UTF-8 names, pass.
bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':') return false;
    }
    return true;
}

bool ParseReleaseCatalog(std::string_view xml, ReleaseCatalog& catalog, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    // The cheap checks come before parsing: first the size bound, then any NUL, whether raw or
    // written as a character reference.
    if (xml.size() > kMaxCatalogBytes) return fail("catalog too large");
    if (xml.find('\0') != std::string_view::npos || HasNulReference(xml)) return fail("a NUL in the catalog");
    tinyxml2::XMLDocument document;
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return fail("not XML");
    const tinyxml2::XMLElement* releases = document.FirstChildElement("releases");
    if (releases == nullptr) return fail("no releases element");
    const char* version = releases->Attribute("Version");
    if (version == nullptr) return fail("no Version attribute");
    VersionNumber number;
    // The version only has to be readable by the lenient reader; the catalog keeps the attribute
    // text exactly as written.
    if (!VersionFromText(std::string_view(version), number)) return fail("malformed version");
    ReleaseCatalog read;
    read.version = version;
    if (const char* link = releases->Attribute("PackageLink")) read.packageLink = link;
    for (const tinyxml2::XMLElement* file = releases->FirstChildElement("files"); file != nullptr;
         file = file->NextSiblingElement("files")) {
        const char* name = file->Attribute("Name");
        if (name == nullptr || *name == '\0') break;  // the list ends at the first entry without a name
        if (!IsPlainFileName(name)) return fail("file entry without a plain name");
        std::string digest;
        if (const char* sha = file->Attribute("Sha256")) {
            digest = sha;
            if (!IsSha256Hex(digest)) return fail("malformed Sha256");
            // Every stored digest is in lower case, whatever case the catalog used.
            for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // files and sha256 grow together, one entry each per named file, with an empty digest when
        // the attribute is absent.
        read.files.emplace_back(name);
        read.sha256.push_back(std::move(digest));
    }
    // `catalog` is replaced only here, after every check has passed; on any failure the caller's
    // catalog stays as it was.
    if (read.files.empty()) return fail("no files listed");
    catalog = std::move(read);
    return true;
}

bool ReadReleaseCatalog(const std::string& file, ReleaseCatalog& catalog, std::string* why) {
    std::string text;
    // Applies the same size bound as ParseReleaseCatalog, but while reading, so an oversized file
    // is refused before it is held whole.
    if (!ReadSmallFile(file, kMaxCatalogBytes, text)) {
        if (why != nullptr) *why = "cannot read the catalog file";
        return false;
    }
    return ParseReleaseCatalog(text, catalog, why);
}

// Reads only the root Version, not the file list, using a plain tinyxml2 parse rather than
// ParseReleaseCatalog.
bool CheckCatalog(const std::string& catalogFile, bool& required, std::string_view programVersion) {
    try {
        std::string text;
        tinyxml2::XMLDocument document;
        if (!ReadSmallFile(catalogFile, kMaxCatalogBytes, text) ||
            document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
            LogLine("Parse update catalog failed.");
            return false;
        }
        const tinyxml2::XMLElement* releases = document.FirstChildElement("releases");
        const char* versionText = releases != nullptr ? releases->Attribute("Version") : nullptr;
        VersionNumber catalogVersion;
        VersionNumber programNumber;
        if (versionText == nullptr || !VersionFromText(std::string_view(versionText), catalogVersion) ||
            !VersionFromText(programVersion, programNumber)) {
            LogLine("Exception while Parse update catalog...");
            return false;
        }
        // An equal or older catalog gives false and leaves `required` untouched.
        if (!(catalogVersion > programNumber)) return false;
        required =
            programNumber.part[0] < catalogVersion.part[0] || programNumber.part[2] < catalogVersion.part[2];
        return true;
    } catch (const std::exception&) {
        LogLine("Exception while Parse update catalog...");
        return false;
    }
}

namespace {

// Downloads `address` into `target` through a partial file and a rename; false (and `target`
// untouched) on any failure, when the body is longer than `maxBytes`, or when `cancelled`. The
// whole download keeps to the limit of a request read whole.
bool DownloadSmallFile(const std::string& address, const std::string& target, std::size_t maxBytes,
                       const std::function<bool()>& cancelled) {
    // The partial file is written beside the target, so the rename stays within one directory and
    // the old target survives any failure.
    const std::string partial = target + ".part";
    try {
        Utility::HTTP http(Utility::Url(address), 0, false);
        http.UseRequestLimit();
        if (cancelled) http.SetCancelCheck(cancelled);
        http.ContentLength();
        // The unique_ptr closes the file on any exit, including an exception, before the handler
        // removes the partial file.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(partial.c_str(), "wb"), &std::fclose);
        if (!out) {
            LogError("UpdateCheck()", "cannot create " + partial);
            return false;
        }
        std::unique_ptr<char[]> piece(new char[kDownloadPiece]);
        std::size_t total = 0;
        bool ok = true;
        for (;;) {
            std::size_t size = kDownloadPiece;
            // ReadChunk receives the buffer size in `size` and gives back the number of bytes
            // read; a zero result ends the loop.
            if (http.ReadChunk(piece.get(), size) == 0) break;
            total += size;
            // The bound is checked before writing, so the partial file never holds more than
            // maxBytes bytes.
            if (total > maxBytes) {
                LogError("UpdateCheck()", target + " too large");
                ok = false;
                break;
            }
            if (std::fwrite(piece.get(), 1, size, out.get()) != size) {
                LogError("UpdateCheck()", "cannot write " + partial);
                ok = false;
                break;
            }
        }
        // After a loop without local errors, the HTTP object's own failure state is checked, and
        // the last HTTP error code is logged with the address.
        if (ok && http.DownloadFailed()) {
            LogError("UpdateCheck()", "download of " + address + " failed (error " +
                                          std::to_string(Utility::LastHttpError()) + ")");
            ok = false;
        }
        // release() hands the FILE over so the deleter does not close it a second time; a failed
        // close can lose buffered data, so it fails the download.
        if (std::fclose(out.release()) != 0) ok = false;
        // The partial file is removed on any failure, including a failed rename.
        if (!ok || std::rename(partial.c_str(), target.c_str()) != 0) {
            std::remove(partial.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogError("UpdateCheck()", e.what());
        std::remove(partial.c_str());
        return false;
    }
}

}  // namespace

// downloadBase and catalogFile are written only after the catalog download succeeds; a missing
// signature does not fail the check.
bool UpdateCheck(WebServerInterface& portal, std::string& downloadBase, std::string& catalogFile,
                 const std::string& directory, const std::function<bool()>& cancelled) {
    std::string base;
    std::string address;
    if (!portal.QueryUpdate(base, address)) return false;
    if (address.size() > kMaxCatalogAddress) {
        LogError("UpdateCheck()", "catalog address too long");
        return false;
    }
    // `directory` is prepended as given, so it must end with its own separator.
    const std::string target = directory + pexilo::kReleaseCatalogFileName;
    if (!DownloadSmallFile(address, target, kMaxCatalogBytes, cancelled)) return false;
    // The signature belongs to this catalog only: an older one must not stay beside it.
    const std::string signature = target + kSignatureSuffix;
    if (!DownloadSmallFile(address + kSignatureSuffix, signature, kMaxSignatureBytes, cancelled)) {
        std::remove(signature.c_str());
    }
    downloadBase = base;
    catalogFile = target;
    return true;
}

}  // namespace WebUpdate
