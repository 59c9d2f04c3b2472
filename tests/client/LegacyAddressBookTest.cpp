// The legacy "Addr.dat": its layout, the import rules, and a damaged file that stays in place.
#include "client/LegacyAddressBook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/TextConversion.h"
#include "client/ArchiveCodec.h"
#include "support/TempDir.h"

namespace lab = legacy_address_book;

namespace {

// On import, the service entry's number is replaced by this number.
const std::string kHotLine = "5550100";

// All seven fields are filled, so the round trip compares every field and the import tests can
// check that number2 survives.
Contact Full(const std::string& name, const std::string& number) {
    Contact c;
    c.name = name;
    c.nickname = name + "-nick";
    c.number = number;
    c.number2 = "2";
    c.number3 = "3";
    c.number4 = "4";
    c.remark = "备注";
    return c;
}

ContactGroup Group(std::int32_t id, const std::string& alias, const std::string& name,
                   std::vector<Contact> contacts) {
    ContactGroup g;
    g.groupId = id;
    g.alias = alias;
    g.name = name;
    g.contacts = std::move(contacts);
    return g;
}

}  // namespace

TEST(LegacyAddressBookTest, TheFileLayoutByteForByte) {
    // Version, one group (id 7, alias "a", name "b", one contact of seven one-letter texts).
    std::string file;
    PutArchiveText(file, "1.0.109.716");
    PutArchiveInteger(file, 1);
    PutArchiveInteger(file, 7);
    PutArchiveText(file, "a");
    PutArchiveText(file, "b");
    PutArchiveInteger(file, 1);
    for (const char* t : {"n", "k", "1", "2", "3", "4", "r"}) PutArchiveText(file, t);
    // A text is one length byte (0x0b, which is 11) followed by its bytes, so the version string
    // takes the first 12 bytes.
    EXPECT_EQ(file.substr(0, 12), std::string("\x0b"
                                              "1.0.109.716"));
    // Integers are four little-endian bytes: the group count 1, then group id 7.
    EXPECT_EQ(file.substr(12, 8), std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8));

    const lab::Decoded d = lab::Decode(file, kHotLine);
    ASSERT_TRUE(d.complete);
    ASSERT_EQ(d.groups.size(), 1u);
    EXPECT_EQ(d.groups[0].groupId, 7);
    EXPECT_EQ(d.groups[0].alias, "a");
    EXPECT_EQ(d.groups[0].name, "b");
    Contact expected{"n", "k", "1", "2", "3", "4", "r"};
    EXPECT_EQ(d.groups[0].contacts.at(0), expected);
    // Encoding the decoded groups reproduces the hand-built file byte for byte.
    EXPECT_EQ(lab::Encode(d.groups), file);
}

TEST(LegacyAddressBookTest, ImportRulesForTheCustomerGroupAndTheServiceEntry) {
    const struct {
        const char* groupName;
        const char* contactName;
        const char* expectGroup;
        const char* expectNumber;
    } cases[] = {
        {"客户", "张三", "网友", "13900000001"},      {"客户们", "张三", "客户们", "13900000001"},
        {"好友", "Pexilo客服", "好友", "5550100"}, {"好友", "Pexilo客服2", "好友", "13900000001"},
        {"客户", "Pexilo客服", "网友", "5550100"},
    };
    // Only a group named exactly as the first case is renamed, and only a contact with exactly the
    // service entry's name gets kHotLine. Longer names stay as they are, and the other numbers are
    // left alone.
    for (const auto& c : cases) {
        const std::string file =
            lab::Encode({Group(3, "", c.groupName, {Full(c.contactName, "13900000001")})});
        const lab::Decoded d = lab::Decode(file, kHotLine);
        ASSERT_TRUE(d.complete);
        EXPECT_EQ(d.groups.at(0).name, c.expectGroup) << c.groupName;
        EXPECT_EQ(d.groups.at(0).contacts.at(0).number, c.expectNumber) << c.contactName;
        EXPECT_EQ(d.groups.at(0).contacts.at(0).number2, "2");
    }
}

TEST(LegacyAddressBookTest, OnlyGroupCustomerGivesOneGroupAndNoBuiltInsAndTheFileIsSetAside) {
    TempDir dir;
    const std::string path = dir.File(lab::kFileName);
    WriteAll(path, lab::Encode({Group(5, "", "客户", {Full("张三", "13900000001")})}));
    ContactBook book;
    // After the import the file is renamed with ".imported". The imported group makes the book
    // non-empty, so no built-in group is added, and the import does not count as a user change.
    EXPECT_EQ(lab::Import(book, path, kHotLine), lab::ImportResult::kImported);
    book.AddBuiltInGroupsIfEmpty();
    ASSERT_EQ(book.Groups().size(), 1u);
    EXPECT_EQ(book.Groups()[0].name, "网友");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(path + ".imported"));
    EXPECT_FALSE(book.ChangedByUser());

    ContactBook again;  // the next start finds no file
    EXPECT_EQ(lab::Import(again, path, kHotLine), lab::ImportResult::kNoFile);
    // With no file to import, StartUpBook on the directory path, which ends in a slash, falls back
    // to the six built-in groups.
    EXPECT_EQ(lab::StartUpBook(dir.path().string() + "/", kHotLine).Groups().size(), 6u);
}

TEST(LegacyAddressBookTest, ADamagedFileStaysWhereItIsAndKeepsWhatWasWhole) {
    const std::string whole = lab::Encode(
        {Group(1, "", "好友", {Full("甲", "1"), Full("乙", "2")}), Group(2, "", "家人", {Full("丙", "3")})});
    // Cut inside the second contact of the first group, then inside the second group's header.
    const std::size_t firstContactEnd = lab::Encode({Group(1, "", "好友", {Full("甲", "1")})}).size();
    const struct {
        std::size_t keep;
        std::size_t groups;
        std::size_t firstGroupContacts;
    } cases[] = {
        {firstContactEnd + 3, 1, 1},
        {whole.size() - 1, 2, 2},
        {5, 0, 0},
    };
    // In every damaged case the file is neither changed nor renamed. A cut inside the first
    // group's second contact keeps that group with one contact. A cut one byte short keeps both
    // groups. A cut at 5 bytes, inside the version text, keeps nothing.
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File(lab::kFileName);
        const std::string cut = whole.substr(0, c.keep);
        WriteAll(path, cut);
        ContactBook book;
        EXPECT_EQ(lab::Import(book, path, kHotLine), lab::ImportResult::kDamaged) << c.keep;
        EXPECT_EQ(ReadAll(path), cut) << "the file is untouched";
        EXPECT_FALSE(std::filesystem::exists(path + ".imported"));
        ASSERT_EQ(book.Groups().size(), c.groups) << c.keep;
        if (c.groups > 0) {
            EXPECT_EQ(book.Groups()[0].contacts.size(), c.firstGroupContacts);
        }
    }
}

TEST(LegacyAddressBookTest, HugeCountsAndLengthsEndAtTheEndOfTheData) {
    std::string file;
    PutArchiveText(file, "1.0.109.716");
    // The huge group count, contact count and text length are not trusted. Decoding stops at the
    // end of the data, keeps the one group whose header is whole, and reports the file as
    // incomplete.
    PutArchiveInteger(file, 0xFFFFFFFFu);  // groups
    PutArchiveInteger(file, 1);
    PutArchiveText(file, "");
    PutArchiveText(file, "g");
    PutArchiveInteger(file, 0xFFFFFFFFu);    // contacts
    file += "\xff\xff\xff\xff\xff\xff\x7f";  // a text claiming 2 GiB
    const lab::Decoded d = lab::Decode(file, kHotLine);
    EXPECT_FALSE(d.complete);
    ASSERT_EQ(d.groups.size(), 1u);
    EXPECT_TRUE(d.groups[0].contacts.empty());
}
