/*
 * Reads and writes the old address book archive. Decode walks the layout with ArchiveReader and
 * converts each GBK text to UTF-8, and Encode writes the same layout back from UTF-8. Import feeds
 * a file's bytes to Decode, appends the groups to a ContactBook, and renames the file only after a
 * complete read. StartUpBook combines the import with the built-in groups. Decoding stops at the
 * first field that cannot be read and returns what it has, with complete left false.
 */
#include "client/LegacyAddressBook.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/Log.h"
#include "app/TextConversion.h"
#include "client/ArchiveCodec.h"

namespace legacy_address_book {

namespace {

// Written by Encode; Decode reads the version text but never compares it.
constexpr const char* kFormatVersion = "1.0.109.716";
constexpr const char* kRenamedGroup = "客户";
constexpr const char* kRenamedGroupTo = "网友";
constexpr const char* kServiceEntry = "Pexilo客服";

// Reads the seven texts in file order. On a short read the contact is only partly filled, and
// false tells the caller to drop it.
bool ReadContact(ArchiveReader& reader, Contact* contact) {
    std::string* fields[] = {&contact->name,    &contact->nickname, &contact->number, &contact->number2,
                             &contact->number3, &contact->number4,  &contact->remark};
    for (std::string* field : fields) {
        std::string gbk;
        if (!reader.Text(&gbk)) return false;
        *field = HWSW::NarrowToUtf8(gbk);
    }
    return true;
}

}  // namespace

Decoded Decode(std::string_view data, const std::string& hotLine) {
    Decoded out;
    ArchiveReader reader(data);
    std::string version;
    std::uint32_t groupCount = 0;
    // A missing header gives no groups, with complete left false.
    if (!reader.Text(&version) || !reader.Integer(&groupCount)) return out;
    // Counts are never trusted ahead of the bytes: each group and contact is read before it is
    // kept, so a huge count ends at the end of the data.
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        ContactGroup group;
        std::uint32_t id = 0;
        std::string alias;
        std::string name;
        std::uint32_t contactCount = 0;
        if (!reader.Integer(&id) || !reader.Text(&alias) || !reader.Text(&name) ||
            !reader.Integer(&contactCount)) {
            // A group whose own header is cut short is dropped entirely.
            return out;
        }
        // The identifier is stored unsigned; this cast and Encode's cast back let a negative id
        // round-trip.
        group.groupId = static_cast<std::int32_t>(id);
        group.alias = HWSW::NarrowToUtf8(alias);
        group.name = HWSW::NarrowToUtf8(name);
        if (group.name == kRenamedGroup) group.name = kRenamedGroupTo;
        for (std::uint32_t c = 0; c < contactCount; ++c) {
            Contact contact;
            if (!ReadContact(reader, &contact)) {
                // The group is kept with the contacts read before the damage; the damaged contact
                // itself is not kept.
                out.groups.push_back(std::move(group));
                return out;
            }
            // The customer-service entry always takes the current hot line, whatever number the
            // file held.
            if (contact.name == kServiceEntry) contact.number = hotLine;
            group.contacts.push_back(std::move(contact));
        }
        out.groups.push_back(std::move(group));
    }
    // Bytes left after the last group are not checked.
    out.complete = true;
    return out;
}

std::string Encode(const std::vector<ContactGroup>& groups) {
    std::string out;
    PutArchiveText(out, kFormatVersion);
    PutArchiveInteger(out, static_cast<std::uint32_t>(groups.size()));
    for (const ContactGroup& g : groups) {
        PutArchiveInteger(out, static_cast<std::uint32_t>(g.groupId));
        PutArchiveText(out, HWSW::Utf8ToNarrow(g.alias));
        PutArchiveText(out, HWSW::Utf8ToNarrow(g.name));
        PutArchiveInteger(out, static_cast<std::uint32_t>(g.contacts.size()));
        for (const Contact& c : g.contacts) {
            for (const std::string* field :
                 {&c.name, &c.nickname, &c.number, &c.number2, &c.number3, &c.number4, &c.remark}) {
                PutArchiveText(out, HWSW::Utf8ToNarrow(*field));
            }
        }
    }
    return out;
}

ImportResult Import(ContactBook& book, const std::string& path, const std::string& hotLine) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ImportResult::kNoFile;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a hard read error counts as damage; reaching the end of the file does not.
    const bool readAll = !in.bad();
    in.close();
    Decoded decoded = Decode(data, hotLine);
    // Groups are added even from a damaged file, so whatever was read is not lost.
    for (ContactGroup& group : decoded.groups) book.AddGroup(std::move(group));
    if (!readAll || !decoded.complete) {
        LogError("ImportAddressBook()", path + " is damaged; kept where it is");
        return ImportResult::kDamaged;
    }
    const std::string aside = path + kImportedSuffix;
    // A failed rename is logged, but the result is still kImported.
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        // Read again at the next start into a book that starts empty: nothing doubles.
        LogError("ImportAddressBook()", "cannot set " + path + " aside");
    }
    return ImportResult::kImported;
}

ContactBook StartUpBook(const std::string& directory, const std::string& hotLine) {
    ContactBook book;
    // The result is ignored; built-in groups come only when the import added no group at all.
    Import(book, directory + kFileName, hotLine);
    book.AddBuiltInGroupsIfEmpty();
    return book;
}

}  // namespace legacy_address_book
