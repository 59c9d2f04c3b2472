/*
 * Tests CredentialCipher, which turns remembered credentials into stored settings text and back.
 * It checks the block transformation against known DES answers, compares stored bytes with a
 * separate tool run through python3, and pins known stored texts. It also checks round trips, the
 * length limit, survival through CIniFile lines and the reading of malformed stored text. Hex and
 * Bytes convert between bytes and uppercase hex so that results compare as strings.
 */
#include "app/CredentialCipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "app/IniFile.h"

namespace {

// Uppercase hex, two digits per byte with the high nibble first, to match the literal expected
// strings.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Pairs of hex digits become bytes; because the loop needs i + 1 inside the string, a trailing
    // odd digit is ignored, so "0A1" gives one byte.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The tables behind the credential transformation are the textbook ones: published DES answers.
TEST(CredentialCipher, TablesGiveTheKnownDesAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
    };
    for (const Case& c : cases) {
        const auto key = Bytes(c.key), plain = Bytes(c.plain);
        std::uint8_t out[8];
        // StandardEncrypt uses the same tables, so matching these three answers shows the tables
        // are intact.
        des_detail::StandardEncrypt(key.data(), plain.data(), out);
        EXPECT_EQ(Hex(out, 8), c.cipher) << c.key;
    }
}

// The stored forms come from a second implementation written separately from FIPS 46 and the
// stored conventions (tools/credential_cipher), in another language and style: both must give the
// same bytes for every value, since existing settings files were written with them.
TEST(CredentialCipher, AnIndependentImplementationStoresTheSameBytes) {
    const std::string tool = std::string(PEXILO_SOURCE_DIR) + "/tools/credential_cipher/credential_cipher.py";
    // Fixed values cover a digit string, 48 0xFF bytes and a single byte; twenty seeded random
    // values of 1 to 48 nonzero bytes follow, so every run sends the same input.
    std::vector<std::string> values{"13912345678", "pexilo_user", "Secret#2024", std::string(48, '\xff'), "\x01"};
    std::mt19937 random(17);
    for (int i = 0; i < 20; ++i) {
        std::string value(1 + random() % 48, '\0');
        for (char& ch : value) ch = static_cast<char>(1 + random() % 255);
        values.push_back(value);
    }
    // Every value goes to the tool in one command as a hex argument; it must print one stored form
    // per line, in the same order.
    std::string command = "python3 '" + tool + "' store";
    for (const std::string& value : values) {
        command += ' ' + Hex(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "cannot run python3";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose gives the tool's exit status; on failure the tool's output is shown.
    ASSERT_EQ(::pclose(pipe), 0) << output;

    std::istringstream lines(output);
    for (const std::string& value : values) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << "the tool gave fewer lines than values";
        // Each value is zero-padded to 48 bytes and transformed as six 8-byte blocks, the layout
        // the tool's lines are compared with.
        std::uint8_t padded[48] = {}, stored[48];
        std::copy(value.begin(), value.end(), padded);
        for (int block = 0; block < 6; ++block) CredentialCipher::TransformBlock(padded + 8 * block, stored + 8 * block, true);
        EXPECT_EQ(Hex(stored, 48), expected) << Hex(padded, value.size());
    }
}

TEST(CredentialCipher, TheIndependentImplementationPassesTheTextbookAnswers) {
    const std::string command =
        "python3 '" + std::string(PEXILO_SOURCE_DIR) + "/tools/credential_cipher/credential_cipher.py' self-test";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Stored forms, the same from both implementations. Remembered credentials in existing settings files
// depend on every bit of it, so any change to it must fail here. The all-zero block shows in each
// padding block.
TEST(CredentialCipher, KnownStoredTextsRead) {
    struct Case {
        const char* value;
        const char* storedHex;  // bytes of the stored text, before line-break escaping
    } cases[] = {
        {"13912345678",
         "9F25799110F0012AE6DA35B7DA688F68E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7"},
        {"pexilo_user",
         "7581C0AB1BD33BAC9DB1C7CC6817277BE7CFF07AFEEDF6D7E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7"},
        {"Secret#2024",
         "93EDCB7EC0A237EDC0F29A70449DD308E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7E7CFF07AFEEDF6D7"},
    };
    for (const Case& c : cases) {
        const auto stored = Bytes(c.storedHex);
        const std::string text(stored.begin(), stored.end());
        // Both directions are pinned: reading the stored bytes gives the value, and storing the
        // value gives exactly those bytes.
        EXPECT_EQ(CredentialCipher::Read(text), c.value);
        EXPECT_EQ(CredentialCipher::Store(c.value), text);
    }
    std::uint8_t zero[8] = {}, out[8];
    // A zero-filled block transforms to the 8 bytes that repeat after each value's first 16 stored
    // bytes.
    CredentialCipher::TransformBlock(zero, out, true);
    EXPECT_EQ(Hex(out, 8), "E7CFF07AFEEDF6D7");
}

TEST(CredentialCipher, BlockTransformationsAreInverse) {
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i) {
        std::uint8_t in[8], out[8], back[8];
        for (auto& b : in) b = static_cast<std::uint8_t>(random());
        // For seeded random blocks, transforming back with false must return the input, and the
        // forward transform must change it.
        CredentialCipher::TransformBlock(in, out, true);
        CredentialCipher::TransformBlock(out, back, false);
        EXPECT_EQ(Hex(back, 8), Hex(in, 8));
        EXPECT_NE(Hex(out, 8), Hex(in, 8));
    }
}

TEST(CredentialCipher, TypicalCredentialsUseTheOldFormAndRoundTrip) {
    for (const std::string& value :
         std::vector<std::string>{"13912345678", "pexilo_user", "a", "pass word", std::string(48, 'x')}) {
        const std::string stored = CredentialCipher::Store(value);
        EXPECT_EQ(CredentialCipher::Read(stored), value);
        // Typical values must stay within 48 * 4 stored characters.
        EXPECT_LE(stored.size(), 48u * 4) << value;
    }
    // Empty maps to empty both ways, so an unset credential stays unset.
    EXPECT_EQ(CredentialCipher::Store(""), "");
    EXPECT_EQ(CredentialCipher::Read(""), "");
}

TEST(CredentialCipher, LongValuesRoundTripUpToTheLimit) {
    const std::string long100(100, 'k');
    EXPECT_EQ(CredentialCipher::Read(CredentialCipher::Store(long100)), long100);
    // A value longer than kMaxValueLength is cut to that length rather than refused: the 40 extra
    // characters are lost.
    const std::string tooLong(CredentialCipher::kMaxValueLength + 40, 'z');
    EXPECT_EQ(CredentialCipher::Read(CredentialCipher::Store(tooLong)),
              tooLong.substr(0, CredentialCipher::kMaxValueLength));
}

// Many scrambled values hold a zero byte, blanks at an end, brackets or line breaks: each must
// still come back through a real settings line.
TEST(CredentialCipher, EveryValueSurvivesASettingsLine) {
    std::mt19937 random(2024);
    int escaped = 0, hexForm = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string value(1 + random() % 48, '\0');
        for (char& ch : value) ch = static_cast<char>(1 + random() % 255);
        const std::string stored = CredentialCipher::Store(value);
        // Counts the stored texts that use the %@* escape and those that start with %@~, so the
        // test can require that both forms occurred.
        if (stored.find("%@*") != std::string::npos) ++escaped;
        if (stored.rfind("%@~", 0) == 0) ++hexForm;

        // A section header and a Password record go through FormatRecords and ParseRecords, as in
        // a real settings file, before the value is read back.
        std::vector<SettingsRecord> records{{{}, ' ', "SETTINGS", {}, {}}, {{}, ' ', "SETTINGS", "Password", stored}};
        std::vector<SettingsRecord> reread;
        CIniFile::ParseRecords(CIniFile::FormatRecords(records), reread);
        ASSERT_EQ(reread.size(), 2u) << i;
        ASSERT_EQ(CredentialCipher::Read(reread[1].value), value) << i;
    }
    // Both special forms were exercised.
    EXPECT_GT(escaped, 0);
    EXPECT_GT(hexForm, 0);
}

TEST(CredentialCipher, HostileStoredTextsReadWithoutHarm) {
    for (const std::string& stored : std::vector<std::string>{std::string("%@~"), std::string("%@~ZZ"), std::string("%@~0123"),
                                     std::string(5000, 'A'), std::string("%@**%@*!%@*"), std::string(3, '\0')}) {
        // Truncated or invalid prefixed forms, very long text and NUL bytes must read without
        // throwing and give at most 64 characters.
        const std::string value = CredentialCipher::Read(stored);
        EXPECT_LE(value.size(), 64u);
    }
}

}  // namespace
