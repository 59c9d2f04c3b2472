// The address book file of earlier versions, "Addr.dat" beside the program, imported once.
//
// Format (the archive encoding of ArchiveCodec.h, texts in GBK): the format version text
// ("1.0.109.716", not compared), the group count, then per group its identifier, alias, name and
// contact count followed by that many contacts of seven texts each: name, nickname, number,
// number2, number3, number4, remark.
//
// While reading, a group named "客户" becomes "网友", and the service's own customer-service
// entry "Pexilo客服" takes the current hot-line number, so an old file never dials a retired
// line.
//
// The file is set aside as "Addr.dat.imported" only after it was read to the end; a damaged file
// stays where it is (the book keeps whole groups and contacts read before the damage), so nothing
// the user had is lost by an import that could not finish.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/ContactBook.h"

namespace legacy_address_book {

inline constexpr const char* kFileName = "Addr.dat";
inline constexpr const char* kImportedSuffix = ".imported";

struct Decoded {
    std::vector<ContactGroup> groups;  // UTF-8, the import rules applied
    bool complete = false;             // the whole layout was there
};
Decoded Decode(std::string_view data, const std::string& hotLine);

// The encoding of `groups` (UTF-8 in, GBK in the file), for tests and fuzzing.
std::string Encode(const std::vector<ContactGroup>& groups);

enum class ImportResult { kNoFile, kImported, kDamaged };
// Reads `path` into `book` (its groups appended in file order) and, after a complete read,
// renames it to `path` + ".imported".
ImportResult Import(ContactBook& book, const std::string& path, const std::string& hotLine);

// The book at start-up: "Addr.dat" of `directory` (with its trailing "/") imported, then the
// built-in groups when that left no group.
ContactBook StartUpBook(const std::string& directory, const std::string& hotLine);

}  // namespace legacy_address_book
