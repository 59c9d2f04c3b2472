// What the updater makes of a trusted catalog: an address and a destination per file. (What a
// catalog must pass to be trusted: tests/portal/CatalogTrustTest.cpp.)
#include <gtest/gtest.h>

#include "updater/ReleaseFixture.h"
#include "updater/ReleasePlan.h"
#include "updater/UpdaterCommandLine.h"

namespace {

TEST(ReleasePlanTest, EveryFileGetsItsEscapedAddressAndItsDestination) {
    TempDir dir;
    SigningKey key;
    const std::string xml =
        CatalogXml("1.0.110.0", "pkg/1.0.110.0",
                   {{"pexilo", "new client"}, {"a%41 b.txt", "x"}, {"说明.txt", "y"}, {"Vintrel", "u"}});
    WriteAll(dir.File("releaseCatalog"), xml);
    WriteAll(dir.File("releaseCatalog.sig"), key.Sign(xml));
    WebUpdate::CatalogTrust trust;
    trust.key = key.PublicHex();
    WebUpdate::StrictVersionFromText("1.0.109.716", trust.installed);
    updater::ReleasePlan plan;
    std::string why;
    ASSERT_TRUE(updater::LoadReleasePlan(dir.File("releaseCatalog"), "http://127.0.0.1:1/re%20lease", trust,
                                         plan, why))
        << why;
    EXPECT_TRUE(plan.signatureChecked);
    ASSERT_EQ(plan.files.size(), 4u);
    // The base is an address and stays as written; a name is text, escaped whole, so the server's
    // one decoding gives the name back.
    EXPECT_EQ(plan.files[0].address, "http://127.0.0.1:1/re%20lease/pkg/1.0.110.0/pexilo");
    EXPECT_EQ(plan.files[1].address, "http://127.0.0.1:1/re%20lease/pkg/1.0.110.0/a%2541%20b.txt");
    EXPECT_EQ(plan.files[1].destination, "a%41 b.txt");
    EXPECT_EQ(plan.files[2].address, "http://127.0.0.1:1/re%20lease/pkg/1.0.110.0/%E8%AF%B4%E6%98%8E.txt");
    EXPECT_EQ(plan.files[3].destination, "vintrel.ex.bak");
    EXPECT_EQ(plan.files[0].sha256, Sha256Hex("new client"));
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
