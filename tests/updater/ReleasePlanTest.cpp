// The checks a release passes before anything is downloaded.
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "updater/CatalogSignature.h"
#include "updater/ReleasePlan.h"
#include "updater/ReleaseFixture.h"
#include "updater/UpdaterCommandLine.h"

namespace {

const std::vector<CatalogEntry> kGood = {{"pexilo", "new client"}, {"ResGallery.rcc", "res"}, {"vintrel", "upd"}};

class ReleasePlanTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string catalog_ = dir_.File("releaseCatalog");
    SigningKey key_;

    void Write(const std::string& xml, const SigningKey* signer) {
        WriteAll(catalog_, xml);
        std::filesystem::remove(catalog_ + ".sig");
        if (signer != nullptr) WriteAll(catalog_ + ".sig", signer->Sign(xml));
    }
    bool Load(const std::string& key, updater::ReleasePlan& plan, std::string& why) {
        return updater::LoadReleasePlan(catalog_, "http://127.0.0.1:1/release", key, plan, why);
    }
};

TEST_F(ReleasePlanTest, AGoodReleaseMapsEveryFileAndTheUpdaterCopy) {
    Write(CatalogXml("1.0.110.0", "pkg/1.0.110.0", kGood), &key_);
    updater::ReleasePlan plan;
    std::string why;
    ASSERT_TRUE(Load(key_.PublicHex(), plan, why)) << why;
    EXPECT_TRUE(plan.signatureChecked);
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[0].address, "http://127.0.0.1:1/release/pkg/1.0.110.0/pexilo");
    EXPECT_EQ(plan.files[0].destination, "pexilo");
    EXPECT_EQ(plan.files[0].sha256, Sha256::Of("new client"));
    EXPECT_EQ(plan.files[2].destination, "vintrel.ex.bak");
}

TEST_F(ReleasePlanTest, RefusedReleases) {
    SigningKey other;
    struct Case {
        const char* what;
        std::vector<CatalogEntry> entries;
        const SigningKey* signer;
        bool keyed;
    };
    const std::vector<Case> cases = {
        {"path escape", {{"pexilo", "x"}, {"../escape", "x"}}, &key_, true},
        {"absolute path", {{"/etc/passwd", "x"}}, nullptr, false},
        {"sub folder", {{"bin/pexilo", "x"}}, nullptr, false},
        {"settings file", {{"preset.dat", "x"}}, nullptr, false},
        {"history", {{"Hist.dat", "x"}}, nullptr, false},
        {"address book", {{"ADDR.DAT", "x"}}, nullptr, false},
        {"log", {{"talk.dat", "x"}}, nullptr, false},
        {"hidden name", {{".pexilo-new.abc", "x"}}, nullptr, false},
        {"two updater copies", {{"vintrel", "x"}, {"Vintrel2", "y"}}, nullptr, false},
        {"bad signature", kGood, &other, true},
        {"unsigned under a key", kGood, nullptr, true},
        {"file without digest under a key", {{"pexilo", "x", ""}}, &key_, true},
        {"malformed digest", {{"pexilo", "x", "abc"}}, nullptr, false},
    };
    for (const Case& c : cases) {
        Write(CatalogXml("1.0.110.0", "pkg", c.entries), c.signer);
        updater::ReleasePlan plan;
        std::string why;
        EXPECT_FALSE(Load(c.keyed ? key_.PublicHex() : "", plan, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST_F(ReleasePlanTest, ASignatureOverOtherBytesDoesNotVerify) {
    const std::string xml = CatalogXml("1.0.110.0", "pkg", kGood);
    Write(xml, &key_);
    // One byte of the catalog changed after signing.
    std::string tampered = xml;
    tampered[tampered.find("1.0.110.0")] = '2';
    WriteAll(catalog_, tampered);
    updater::ReleasePlan plan;
    std::string why;
    EXPECT_FALSE(Load(key_.PublicHex(), plan, why));
    // A key that is no key refuses every release rather than letting it through unchecked.
    Write(xml, &key_);
    EXPECT_FALSE(Load("not-a-key", plan, why));
    EXPECT_TRUE(Load(" " + key_.PublicHex() + " ", plan, why)) << why;
}

TEST_F(ReleasePlanTest, WithoutAKeyAnUnsignedReleaseIsCheckedByItsDigestsOnly) {
    Write(CatalogXml("1.0.110.0", "pkg", {{"pexilo", "x", ""}, {"res", "y"}, {"", ""}, {"after", "z"}}), nullptr);
    updater::ReleasePlan plan;
    std::string why;
    ASSERT_TRUE(Load("", plan, why)) << why;
    EXPECT_FALSE(plan.signatureChecked);
    // The list ends at the first entry without a name.
    ASSERT_EQ(plan.files.size(), 2u);
    EXPECT_EQ(plan.files[0].sha256, "");
    EXPECT_EQ(plan.files[1].sha256, Sha256::Of("y"));
}

TEST(UpdaterCommandLineTest, SwitchesInAnyCaseValuesAsGiven) {
    auto line = updater::ParseUpdaterCommandLine({"/P", "MyCatalog", "/d", "http://Host/Base"});
    EXPECT_TRUE(line.valid);
    EXPECT_EQ(line.catalogFile, "MyCatalog");
    EXPECT_EQ(line.downloadBase, "http://Host/Base");
    EXPECT_FALSE(line.unattended);
    line = updater::ParseUpdaterCommandLine({"--unattended", "/D", "http://h/b", "/p", "c"});
    EXPECT_TRUE(line.valid);
    EXPECT_TRUE(line.unattended);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {}, {"/p", "c"}, {"/d", "b"}, {"/p", "", "/d", "b"}, {"/p", "c", "/d"}}) {
        EXPECT_FALSE(updater::ParseUpdaterCommandLine(bad).valid);
    }
}

}  // namespace
