/*
 * Tests CIniFile, the reader and writer of sectioned key=value settings files. Lookups are
 * case-sensitive and find a commented-out record before the live one. Writes keep comments and
 * unknown lines, put a new key at the top of its section and a new section at the end. Damaged,
 * oversized or missing files give defaults and are neither created nor overwritten.
 */
#include "app/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = dir.File("PRESET.DAT");
};

TEST_F(IniFileTest, CommentsCommentedRecordsAndUnknownKeysSurviveAWrite) {
    WriteAll(file,
             "# written by hand\n"
             "[SETTINGS]\n"
             "; an old timer\n"
             "#T1=500\n"
             "T1=800\n"
             "SUPER_HTTP_SEVER=http://127.0.0.1:8080/gprs/mc.asp\n"
             "Key=a=b\n");
    // A commented-out record is still a record, and it comes first.
    EXPECT_EQ(CIniFile::ReadValue("T1", "SETTINGS", file), "500");
    // Only the first = splits key from value, so the value keeps its own =.
    EXPECT_EQ(CIniFile::ReadValue("Key", "SETTINGS", file), "a=b");
    EXPECT_TRUE(CIniFile::HasRecord("SUPER_HTTP_SEVER", "SETTINGS", file));
    // Key lookup is case-sensitive.
    EXPECT_FALSE(CIniFile::HasRecord("super_http_sever", "SETTINGS", file));

    // A new key goes directly under its section header, ahead of the comment line; an existing key
    // keeps its place and only its value changes.
    ASSERT_TRUE(CIniFile::WriteValue("Version", "1.0.109.716", "SETTINGS", file));
    ASSERT_TRUE(CIniFile::WriteValue("Key", "c", "SETTINGS", file));
    EXPECT_EQ(ReadAll(file),
              "# written by hand\n"
              "[SETTINGS]\n"
              "Version=1.0.109.716\n"
              "; an old timer\n"
              "#T1=500\n"
              "T1=800\n"
              "SUPER_HTTP_SEVER=http://127.0.0.1:8080/gprs/mc.asp\n"
              "Key=c\n");
}

TEST_F(IniFileTest, NewSectionIsAppendedAndNumbersAndFlagsRead) {
    WriteAll(file, "");
    ASSERT_TRUE(CIniFile::WriteNumber("Port", 5060, "A", file));
    ASSERT_TRUE(CIniFile::WriteFlag("On", false, "B", file));
    // On an empty file each new section is appended with its record in the order written, and a
    // false flag is stored as 0.
    EXPECT_EQ(ReadAll(file), "[A]\nPort=5060\n[B]\nOn=0\n");
    EXPECT_EQ(CIniFile::ReadNumber("Port", "A", file, 1), 5060);
    EXPECT_FALSE(CIniFile::ReadFlag("On", "B", file, true));
    EXPECT_TRUE(CIniFile::HasSection("B", file));
    EXPECT_FALSE(CIniFile::HasSection("C", file));
}

TEST_F(IniFileTest, BadNumbersAndFlagsGiveTheDefault) {
    WriteAll(file, "[S]\nA=\nB=12x\nC=99999999999999999999999\nD=-7\nE=yes\n");
    // Empty, letter-trailed and overflowing numbers give the default while -7 reads; E=yes is not
    // taken as a flag, so each call returns its own default.
    EXPECT_EQ(CIniFile::ReadNumber("A", "S", file, 3), 3);
    EXPECT_EQ(CIniFile::ReadNumber("B", "S", file, 3), 3);
    EXPECT_EQ(CIniFile::ReadNumber("C", "S", file, 3), 3);
    EXPECT_EQ(CIniFile::ReadNumber("D", "S", file, 3), -7);
    EXPECT_TRUE(CIniFile::ReadFlag("E", "S", file, true));
    EXPECT_FALSE(CIniFile::ReadFlag("E", "S", file, false));
}

// A value holding brackets (an IPv6 portal address) is a value, not a section header: it neither
// hides the keys after it nor is lost at the next save.
TEST_F(IniFileTest, ValueWithBracketsStaysAValue) {
    WriteAll(file,
             "[SETTINGS]\n"
             "SUPER_HTTP_SEVER=http://[::1]:8080/gprs/mc.asp\n"
             "T1=800\n");
    EXPECT_EQ(CIniFile::ReadValue("SUPER_HTTP_SEVER", "SETTINGS", file), "http://[::1]:8080/gprs/mc.asp");
    EXPECT_EQ(CIniFile::ReadValue("T1", "SETTINGS", file), "800");
    ASSERT_TRUE(CIniFile::WriteValue("T1", "900", "SETTINGS", file));
    EXPECT_EQ(ReadAll(file),
              "[SETTINGS]\n"
              "SUPER_HTTP_SEVER=http://[::1]:8080/gprs/mc.asp\n"
              "T1=900\n");
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndIsNotCreatedByAWrite) {
    // A missing file reads as the given default, and WriteValue returns false instead of creating
    // it.
    EXPECT_EQ(CIniFile::ReadValue("T1", "SETTINGS", file, "d"), "d");
    EXPECT_FALSE(CIniFile::WriteValue("T1", "1", "SETTINGS", file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Hostile or damaged files: the result is always defined, and what cannot be read is never
// overwritten.
TEST_F(IniFileTest, DamagedFiles) {
    struct Case {
        const char* name;
        std::string text;
        const char* t1;  // what ReadValue("T1") gives, default "none"
    } cases[] = {
        {"no final line break", "[SETTINGS]\r\nVersion=1\r\nT1=700", "700"},
        {"binary junk", "\x00\xff[\x01]T1=\x00\x02\n\xfe\xfe\n"s, "none"},
        {"junk around a record", "\x01\x02\n[SETTINGS]\n\x7f\x80\nT1=42\n"s, "42"},
        {"only blanks", " \t \r\n\n\n", "none"},
        {"key-less value", "[SETTINGS]\n=9\nT1=5\n", "5"},
        {"header without name", "[]\nT1=6\n", "none"},
    };
    // Each damaged text must read as listed and then accept a write that reads back; where T1 was
    // found, including after CRLF lines or without a final line break, it must survive the
    // rewrite.
    for (const Case& c : cases) {
        WriteAll(file, c.text);
        EXPECT_EQ(CIniFile::ReadValue("T1", "SETTINGS", file, "none"), c.t1) << c.name;
        EXPECT_TRUE(CIniFile::WriteValue("Version", "2", "SETTINGS", file)) << c.name;
        EXPECT_EQ(CIniFile::ReadValue("Version", "SETTINGS", file), "2") << c.name;
        if (std::string(c.t1) != "none") {
            EXPECT_EQ(CIniFile::ReadValue("T1", "SETTINGS", file), c.t1) << c.name;
        }
    }
}

TEST_F(IniFileTest, OversizedFileIsRefusedAndLeftAlone) {
    // 10 << 20 bytes of value put the file over the reader's size limit, so even the T1 near the
    // top is not read, and the refused write leaves the file at its exact size.
    const std::string huge = "[SETTINGS]\nT1=1\nJunk=" + std::string(10 << 20, 'x') + "\n";
    WriteAll(file, huge);
    EXPECT_EQ(CIniFile::ReadValue("T1", "SETTINGS", file, "default"), "default");
    EXPECT_FALSE(CIniFile::WriteValue("T1", "2", "SETTINGS", file));
    EXPECT_EQ(std::filesystem::file_size(file), huge.size());
}

TEST_F(IniFileTest, SavingLeavesNoTemporaryFilesBehind) {
    WriteAll(file, "[SETTINGS]\n");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(CIniFile::WriteNumber("T1", i, "SETTINGS", file));
    std::size_t entries = 0;
    // After five saves only PRESET.DAT may remain in the directory; whatever a save writes on the
    // way must be gone.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(IniFileTest, SaveIntoAMissingDirectoryFails) {
    // SaveRecords does not create missing parent directories; it returns false.
    EXPECT_FALSE(CIniFile::SaveRecords({}, dir.File("no/such/dir/PRESET.DAT")));
}

}  // namespace
