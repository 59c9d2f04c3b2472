/*
 * Tests PreferenceSetting, which ties the [SETTINGS] section of one INI-style file to public
 * fields. The constructor creates the file empty with owner-only permissions. Load fills the
 * fields and falls back to defaults for missing, empty or invalid values. Save writes only the
 * program's own keys and leaves keys such as SUPER_HTTP_SEVER, WireScramble, LocalAddress,
 * VideoCalls and StunServer as they were. ResolveServer and ApplyFixedStunServer turn host:port
 * text into server and port fields and change nothing when the text has no colon or an invalid
 * port.
 */
#include "app/PreferenceSetting.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/CredentialCipher.h"
#include "app/IniFile.h"
#include "support/TempDir.h"

namespace {

class PreferenceSettingTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = dir.File("PRESET.DAT");
};

TEST_F(PreferenceSettingTest, FirstSaveOfDefaultsWritesTheKnownFile) {
    PreferenceSetting settings(file);
    // Constructing the object alone creates the file, before any Load or Save.
    EXPECT_EQ(ReadAll(file), "");  // created empty
    settings.Load();
    settings.Save();
    // This is the key order Save writes. A Version key is written alongside the settings even
    // though no field here set one.
    EXPECT_EQ(ReadAll(file),
              "[SETTINGS]\n"
              "StunOption=1\n"
              "T1=1000\n"
              "Password=\n"
              "UserName=\n"
              "CellPhone=\n"
              "Version=1.0.109.716\n");
}

// The file holds the reversibly scrambled password: nobody but the user may read it, from its
// creation through every save.
TEST_F(PreferenceSettingTest, FileIsPrivateToTheUser) {
    PreferenceSetting settings(file);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // With rememberPassword set, Save stores the scrambled password, so the second permission
    // check covers a file that holds a secret.
    settings.password = "secret";
    settings.rememberPassword = true;
    settings.Save();
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PreferenceSettingTest, MissingFileGivesDefaults) {
    PreferenceSetting settings(file);
    settings.Load();
    EXPECT_EQ(settings.t1, 1000);
    EXPECT_TRUE(settings.stunOption);
    EXPECT_TRUE(settings.wireScramble);
    EXPECT_EQ(settings.localAddress, "");
    EXPECT_FALSE(settings.videoCalls);
    EXPECT_EQ(settings.superHttpServer, "");
    // A file with no keys leaves all three remember flags off.
    EXPECT_FALSE(settings.rememberCellPhone || settings.rememberUserName || settings.rememberPassword);
    EXPECT_EQ(settings.password, "");
}

TEST_F(PreferenceSettingTest, StoredValuesAndReadOnlyKeys) {
    // Password and CellPhone are written through CredentialCipher::Store, the form Save produces,
    // so Load must undo it. UserName is present but empty.
    WriteAll(file,
             "[SETTINGS]\n"
             "StunOption=0\n"
             "T1=500\n"
             "Password=" + CredentialCipher::Store("pw 1234") + "\n"
             "UserName=\n"
             "CellPhone=" + CredentialCipher::Store("13912345678") + "\n"
             "SUPER_HTTP_SEVER=http://127.0.0.1:9/gprs/mc.asp\n"
             "WireScramble=0\n"
             "LocalAddress=127.0.0.1\n"
             "VideoCalls=1\n");
    PreferenceSetting settings(file);
    settings.Load();
    EXPECT_FALSE(settings.stunOption);
    EXPECT_EQ(settings.t1, 500);
    EXPECT_EQ(settings.password, "pw 1234");
    // The file has no flag keys: rememberPassword comes from Password holding a value, and
    // rememberUserName is off because UserName is empty.
    EXPECT_TRUE(settings.rememberPassword);
    EXPECT_FALSE(settings.rememberUserName);
    EXPECT_EQ(settings.cellPhone, "13912345678");
    EXPECT_EQ(settings.superHttpServer, "http://127.0.0.1:9/gprs/mc.asp");
    EXPECT_FALSE(settings.wireScramble);
    EXPECT_EQ(settings.localAddress, "127.0.0.1");
    EXPECT_TRUE(settings.videoCalls);

    // Saving touches only the program's own keys.
    settings.Save();
    const std::string saved = ReadAll(file);
    EXPECT_NE(saved.find("SUPER_HTTP_SEVER=http://127.0.0.1:9/gprs/mc.asp\n"), std::string::npos);
    EXPECT_NE(saved.find("WireScramble=0\n"), std::string::npos);
    EXPECT_NE(saved.find("LocalAddress=127.0.0.1\n"), std::string::npos);
    EXPECT_NE(saved.find("VideoCalls=1\n"), std::string::npos);
}

TEST_F(PreferenceSettingTest, EmptyStunOptionCountsAsMissingAndBadTimerAsDefault) {
    // An empty StunOption falls back to its default like a missing key, and a T1 of 0 is not
    // accepted as a timer value.
    WriteAll(file, "[SETTINGS]\nStunOption=\nT1=0\n");
    PreferenceSetting settings(file);
    settings.Load();
    EXPECT_TRUE(settings.stunOption);
    EXPECT_EQ(settings.t1, 1000);
}

TEST_F(PreferenceSettingTest, RememberedEmptyPasswordReadsBackUnremembered) {
    {
        PreferenceSetting settings(file);
        settings.rememberPassword = true;
        settings.password = "";
        settings.Save();
    }
    // Save wrote Password as an empty value rather than leaving the key out, because ReadValue
    // returns that and not its fallback "missing".
    EXPECT_EQ(CIniFile::ReadValue("Password", "SETTINGS", file, "missing"), "");
    PreferenceSetting settings(file);
    settings.Load();
    EXPECT_FALSE(settings.rememberPassword);
}

TEST_F(PreferenceSettingTest, CredentialsRoundTripThroughTheFile) {
    // A 48-character password full of punctuation checks that length and symbols survive Store,
    // Save and Load.
    const std::string password48 = "0123456789abcdefghijklmnopqrstuvwxyz!@#$%^&*()_+";
    ASSERT_EQ(password48.size(), 48u);
    {
        PreferenceSetting settings(file);
        settings.cellPhone = "13800138000";
        // Non-ASCII bytes must pass through the cipher and the file unchanged.
        settings.userName = "\xd5\xc5\xc8\xfd";  // a GBK account name
        settings.password = password48;
        settings.rememberCellPhone = settings.rememberUserName = settings.rememberPassword = true;
        settings.Save();
        // A second Save over the file it just wrote must still read back the same values.
        settings.Save();  // a second save updates in place
    }
    PreferenceSetting settings(file);
    settings.Load();
    EXPECT_EQ(settings.cellPhone, "13800138000");
    EXPECT_EQ(settings.userName, "\xd5\xc5\xc8\xfd");
    EXPECT_EQ(settings.password, password48);
}

TEST_F(PreferenceSettingTest, ResolveServer) {
    PreferenceSetting settings(file);
    settings.ResolveServer("localhost:5070");
    // localhost is looked up, so the fields hold its numeric address. The domain and STUN server
    // take the same host, and both SIP ports take 5070.
    EXPECT_EQ(settings.sipServer, "127.0.0.1");
    EXPECT_EQ(settings.sipDomain, "127.0.0.1");
    EXPECT_EQ(settings.stunServer, "127.0.0.1");
    EXPECT_EQ(settings.sipServerPort, 5070);
    EXPECT_EQ(settings.sipDomainPort, 5070);

    settings.ResolveServer(":5060");  // no host to look up
    EXPECT_EQ(settings.sipServer, "0.0.0.0");
    EXPECT_EQ(settings.sipServerPort, 5060);

    settings.ResolveServer("127.0.0.2");  // no colon: nothing changes
    EXPECT_EQ(settings.sipServer, "0.0.0.0");

    // 99999 is beyond the 16-bit port range, so the whole call is ignored and the earlier values
    // stay.
    settings.ResolveServer("127.0.0.3:99999");  // not a port: nothing changes
    EXPECT_EQ(settings.sipServer, "0.0.0.0");
    EXPECT_EQ(settings.sipServerPort, 5060);
}

TEST_F(PreferenceSettingTest, FixedStunServerKeyTakesOnlyHostAndPort) {
    const struct {
        const char* key;
        bool applied;
        const char* server;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1:3479", true, "127.0.0.1", 3479},
        {"stun.pexilo.example:19302", true, "stun.pexilo.example", 19302},
        {"", false, "10.0.0.9", 3478},
        {"127.0.0.1", false, "10.0.0.9", 3478},
        {":3479", false, "10.0.0.9", 3478},
        {"127.0.0.1:0", false, "10.0.0.9", 3478},
        {"127.0.0.1:65536", false, "10.0.0.9", 3478},
        {"127.0.0.1:34x", false, "10.0.0.9", 3478},
    };
    for (const auto& c : cases) {
        WriteAll(file, std::string("[SETTINGS]\nStunServer=") + c.key + "\n");
        PreferenceSetting settings(file);
        settings.Load();
        // stunServer is set after Load, so a case that is not applied shows the field exactly as
        // it was left.
        settings.stunServer = "10.0.0.9";
        EXPECT_EQ(settings.ApplyFixedStunServer(), c.applied) << c.key;
        EXPECT_EQ(settings.stunServer, c.server) << c.key;
        EXPECT_EQ(settings.stunPort, c.port) << c.key;
        // A read-only key: saving leaves it as it was.
        settings.Save();
        // Save must leave the StunServer key as it was, the empty and invalid keys included.
        EXPECT_EQ(CIniFile::ReadValue("StunServer", "SETTINGS", file), c.key);
    }
}

TEST_F(PreferenceSettingTest, PublishedObjectIsProgramWide) {
    PreferenceSetting settings(file);
    PublishPreferences(&settings);
    EXPECT_EQ(Preferences(), &settings);
    // Clearing the pointer at the end keeps the program-wide one from outliving this local object.
    PublishPreferences(nullptr);
    EXPECT_EQ(Preferences(), nullptr);
}

}  // namespace
