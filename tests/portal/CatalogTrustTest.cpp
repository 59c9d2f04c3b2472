// The check every release catalog passes before the login offers it or the updater acts on it.
#include "portal/CatalogTrust.h"

#include <gtest/gtest.h>

#include "app/Log.h"
#include "support/ReleaseSigning.h"
#include "support/TempDir.h"

namespace {

// Three entries, each given as a name and its content. The first test expects each digest to be
// the SHA-256 of that content, and the third name to get the destination "vintrel.ex.bak".
const std::vector<CatalogEntry> kGood = {
    {"pexilo", "new client"}, {"ResGallery.rcc", "res"}, {"vintrel", "upd"}};

// Each test gets its own temporary folder holding the catalog and PRESET.DAT, and a fresh key that
// nothing else trusts unless the settings name it.
class CatalogTrustTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string catalog_ = dir_.File("releaseCatalog");
    SigningKey key_;

    // Any earlier `.sig` is removed first, so an unsigned case never picks up the signature of a
    // catalog written before it.
    void Write(const std::string& xml, const SigningKey* signer) {
        WriteAll(catalog_, xml);
        std::filesystem::remove(catalog_ + ".sig");
        if (signer != nullptr) WriteAll(catalog_ + ".sig", signer->Sign(xml));
    }
    // The trust of a folder whose settings hold `settings` (lines of [SETTINGS]).
    WebUpdate::CatalogTrust Trust(const std::string& settings) {
        // The settings pass through ReadCatalogTrust from a real file, as they would in a user's
        // folder.
        WriteAll(dir_.File("PRESET.DAT"), "[SETTINGS]\n" + settings);
        return WebUpdate::ReadCatalogTrust(dir_.File("PRESET.DAT"));
    }
    // Trust that names this test's key as UpdateKey, with unsigned catalogs left off.
    WebUpdate::CatalogTrust Keyed() { return Trust("UpdateKey=" + key_.PublicHex() + "\n"); }
    // Only the result and the reason matter here, so the release that is filled in is thrown away.
    bool Verify(const WebUpdate::CatalogTrust& trust, std::string& why) {
        WebUpdate::TrustedRelease release;
        return WebUpdate::VerifyReleaseCatalog(catalog_, trust, release, why);
    }
};

// A catalog signed with the named key yields its version, package link and, for every file, a
// digest and destination.
TEST_F(CatalogTrustTest, ASignedReleaseIsTrustedWithEveryFileAndItsDestination) {
    Write(CatalogXml("1.0.110.0", "pkg/1.0.110.0", kGood), &key_);
    WebUpdate::TrustedRelease release;
    std::string why;
    ASSERT_TRUE(WebUpdate::VerifyReleaseCatalog(catalog_, Keyed(), release, why)) << why;
    EXPECT_TRUE(release.signatureChecked);
    EXPECT_EQ(release.version, "1.0.110.0");
    EXPECT_EQ(release.packageLink, "pkg/1.0.110.0");
    ASSERT_EQ(release.files.size(), 3u);
    EXPECT_EQ(release.files[0].sha256, Sha256Hex("new client"));
    EXPECT_EQ(release.files[0].destination, "pexilo");
    // The destination need not be the name: "vintrel" is placed as "vintrel.ex.bak".
    EXPECT_EQ(release.files[2].destination, "vintrel.ex.bak");
}

// Every case must be refused and must give a reason. The cases are grouped by signer, version and
// file names.
TEST_F(CatalogTrustTest, RefusedCatalogs) {
    SigningKey other;
    const std::string tooLong(256, 'n');
    struct Case {
        const char* what;
        std::string version;
        std::vector<CatalogEntry> entries;
        const SigningKey* signer;
        std::string settings;  // beside UpdateKey=<key_>
    };
    const std::vector<Case> cases = {
        // Who signed it.
        {"unsigned", "1.0.110.0", kGood, nullptr, ""},
        {"signed by another key", "1.0.110.0", kGood, &other, ""},
        {"a bad signature even where unsigned ones are allowed", "1.0.110.0", kGood, &other,
         "UpdateUnsigned=1\n"},
        {"unsigned, allowed, but a file without digest",
         "1.0.110.0",
         {{"pexilo", "x", ""}},
         nullptr,
         "UpdateUnsigned=1\n"},
        {"a file without digest", "1.0.110.0", {{"pexilo", "x", ""}}, &key_, ""},
        {"malformed digest", "1.0.110.0", {{"pexilo", "x", "abc"}}, &key_, ""},
        // Which version.
        {"the installed version again", "1.0.109.716", kGood, &key_, ""},
        {"an older version", "1.0.100.0", kGood, &key_, ""},
        {"older than the version the settings file holds", "1.0.110.0", kGood, &key_, "Version=1.0.111.0\n"},
        {"three numbers", "1.0.900", kGood, &key_, ""},
        {"a sign", "1.-1.110.0", kGood, &key_, ""},
        {"a part beyond 16 bits", "1.0.65646.0", kGood, &key_, ""},
        {"trailing text", "1.0.110.0beta", kGood, &key_, ""},
        {"a blank before", " 1.0.110.0", kGood, &key_, ""},
        // Which names.
        {"path escape", "1.0.110.0", {{"pexilo", "x"}, {"../escape", "x"}}, &key_, ""},
        {"absolute path", "1.0.110.0", {{"/etc/passwd", "x"}}, &key_, ""},
        {"sub folder", "1.0.110.0", {{"bin/pexilo", "x"}}, &key_, ""},
        {"settings file", "1.0.110.0", {{"preset.dat", "x"}}, &key_, ""},
        {"history", "1.0.110.0", {{"Hist.dat", "x"}}, &key_, ""},
        {"address book", "1.0.110.0", {{"ADDR.DAT", "x"}}, &key_, ""},
        {"log", "1.0.110.0", {{"talk.dat", "x"}}, &key_, ""},
        {"the catalog", "1.0.110.0", {{"releaseCatalog", "x"}}, &key_, ""},
        {"hidden name", "1.0.110.0", {{".pexilo-new.abc", "x"}}, &key_, ""},
        {"a name cut at a NUL", "1.0.110.0", {{"pexilo&#0;.evil", "x"}}, &key_, ""},
        {"a name cut at a NUL written in hex", "1.0.110.0", {{"pexilo&#x00;", "x"}}, &key_, ""},
        {"a name longer than 255 bytes", "1.0.110.0", {{tooLong, "x"}}, &key_, ""},
        {"two updater copies", "1.0.110.0", {{"vintrel", "x"}, {"Vintrel2", "y"}}, &key_, ""},
    };
    // Every case's settings start with this test's key, so a refusal comes from the case itself,
    // not from an unknown key.
    for (const Case& c : cases) {
        Write(CatalogXml(c.version, "pkg", c.entries), c.signer);
        std::string why;
        EXPECT_FALSE(Verify(Trust("UpdateKey=" + key_.PublicHex() + "\n" + c.settings), why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST_F(CatalogTrustTest, ASignatureOverOtherBytesDoesNotVerify) {
    const std::string xml = CatalogXml("1.0.110.0", "pkg", kGood);
    Write(xml, &key_);
    // One byte of the catalog changed after signing.
    std::string tampered = xml;
    tampered[tampered.find("1.0.110.0")] = '2';
    WriteAll(catalog_, tampered);
    std::string why;
    EXPECT_FALSE(Verify(Keyed(), why));
    // A key that is no key refuses every release rather than letting it through unchecked.
    Write(xml, &key_);
    // An unreadable key refuses a correctly signed catalog, even with UpdateUnsigned=1.
    EXPECT_FALSE(Verify(Trust("UpdateKey=not-a-key\n"), why));
    EXPECT_FALSE(Verify(Trust("UpdateKey=not-a-key\nUpdateUnsigned=1\n"), why));
    // Blanks around the key are ignored.
    EXPECT_TRUE(Verify(Trust("UpdateKey= " + key_.PublicHex() + " \n"), why)) << why;
}

// A settings file that does not exist yields the built-in key with unsigned catalogs refused.
TEST_F(CatalogTrustTest, TheBuiltInKeyUnlessUpdateKeySaysOtherwise) {
    // Without settings the project's release key holds, which signed none of these.
    WebUpdate::CatalogTrust trust = WebUpdate::ReadCatalogTrust(dir_.File("missing"));
    EXPECT_EQ(trust.key, WebUpdate::BuiltInReleaseKey());
    EXPECT_FALSE(trust.unsignedAllowed);
    Write(CatalogXml("1.0.110.0", "pkg", kGood), &key_);
    std::string why;
    // This test's key is not the built-in one, so the same catalog fails here and passes only with
    // Keyed().
    EXPECT_FALSE(Verify(trust, why));
    EXPECT_TRUE(Verify(Keyed(), why)) << why;
    // An empty key is no key: the built-in one holds.
    EXPECT_EQ(Trust("UpdateKey=\n").key, WebUpdate::BuiltInReleaseKey());
}

// With no UpdateKey in the settings the built-in key holds. An unsigned catalog is refused with
// UpdateUnsigned=0, and accepted with 1, marked as not signature-checked.
TEST_F(CatalogTrustTest, UpdateUnsignedTakesAnUnsignedCatalogWhoseFilesAllHaveDigests) {
    Write(CatalogXml("1.0.110.0", "pkg", kGood), nullptr);
    std::string why;
    EXPECT_FALSE(Verify(Trust("UpdateUnsigned=0\n"), why));
    WebUpdate::TrustedRelease release;
    ASSERT_TRUE(WebUpdate::VerifyReleaseCatalog(catalog_, Trust("UpdateUnsigned=1\n"), release, why)) << why;
    EXPECT_FALSE(release.signatureChecked);
}

// CatalogTrusted reads the settings itself. With no PRESET.DAT yet, the unsigned catalog is
// refused, and the reason must end up in the log file.
TEST_F(CatalogTrustTest, TheLoginLogsARefusedCatalog) {
    PrepareLog(dir_.File("talk.dat"));
    Write(CatalogXml("1.0.110.0", "pkg", kGood), nullptr);
    EXPECT_FALSE(WebUpdate::CatalogTrusted(catalog_, dir_.File("PRESET.DAT")));
    Write(CatalogXml("1.0.110.0", "pkg", kGood), &key_);
    WriteAll(dir_.File("PRESET.DAT"), "[SETTINGS]\nUpdateKey=" + key_.PublicHex() + "\n");
    EXPECT_TRUE(WebUpdate::CatalogTrusted(catalog_, dir_.File("PRESET.DAT")));
    // The log is closed before its file is read back.
    CloseLog();
    EXPECT_NE(ReadAll(dir_.File("talk.dat")).find("Update catalog refused: the catalog is not signed"),
              std::string::npos)
        << ReadAll(dir_.File("talk.dat"));
}

}  // namespace
