/*
 * These tests cover the version and release catalog rules and the update check against the portal
 * simulator. VersionFromText is lenient: it reads three or four numbers, lets surrounding text
 * through, and keeps each part to 16 bits. StrictVersionFromText accepts exactly four plain
 * numbers. CheckCatalog reads a downloaded catalog and reports whether it offers an update and
 * whether that update is required; the cases show the program's own version comparing equal to
 * 1.0.109.716. UpdateCheck asks the portal where the release lives, then downloads the catalog and
 * its signature into a given directory, keeping the previous files when any step fails.
 */
#include "portal/VersionCatalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TextConversion.h"
#include "portal/PortalSimProcess.h"
#include "portal/WebServerInterface.h"
#include "support/TempDir.h"

using WebUpdate::VersionNumber;

namespace {

// EXPECT_TRUE only records a failure; the version is returned either way, so a bad text still
// yields whatever VersionFromText left in it.
VersionNumber V(const std::string& text) {
    VersionNumber version;
    EXPECT_TRUE(WebUpdate::VersionFromText(text, version)) << text;
    return version;
}

// This builds a minimal catalog with PackageLink set to "pkg/<version>", so tests can check the
// link; the files argument is inserted inside the root element.
std::string Catalog(const std::string& version, const std::string& files = "") {
    return "<?xml version=\"1.0\"?>\n<releases Version=\"" + version + "\" PackageLink=\"pkg/" + version +
           "\">" + files + "</releases>\n";
}

}  // namespace

TEST(VersionTest, FourAndThreeNumberForms) {
    const VersionNumber four = V("1.0.109.716");
    EXPECT_EQ(four.part[0], 1);
    EXPECT_EQ(four.part[1], 0);
    EXPECT_EQ(four.part[2], 109);
    EXPECT_EQ(four.part[3], 716);
    // Three numbers: the third is part 3, part 2 is zero.
    const VersionNumber three = V("1.0.900");
    EXPECT_EQ(three.part[2], 0);
    EXPECT_EQ(three.part[3], 900);
    EXPECT_TRUE(three < four);
    // The lenient parse skips leading space and ignores anything after the fourth number.
    EXPECT_TRUE(V(" 2.1.3.4junk") == V("2.1.3.4"));
    // 70000 is kept to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(V("70000.1.2.3").part[0], 70000 - 65536);  // parts are 16 bits
}

TEST(VersionTest, TooFewNumbersFail) {
    VersionNumber version;
    // Fewer than three numbers, non-digits, an empty part between dots or a trailing dot all fail,
    // and so does the empty UTF-16 input.
    for (const char* bad : {"", "1", "1.0", "a.b.c.d", "1..2.3", "1.0.", " "}) {
        EXPECT_FALSE(WebUpdate::VersionFromText(std::string_view(bad), version)) << bad;
    }
    EXPECT_FALSE(WebUpdate::VersionFromText(std::u16string_view(u""), version));
}

TEST(VersionTest, ComparisonsHighPairFirst) {
    EXPECT_TRUE(V("1.0.109.716") == V("1.0.109.716"));
    EXPECT_TRUE(V("1.0.110.0") > V("1.0.109.716"));
    EXPECT_TRUE(V("1.1.0.0") > V("1.0.999.999"));
    EXPECT_TRUE(V("1.0.109.715") < V("1.0.109.716"));
    EXPECT_FALSE(V("1.0.109.716") > V("1.0.109.716"));
    EXPECT_FALSE(V("1.0.109.716") < V("1.0.109.716"));
    // Part 0 outweighs everything after it, so even 0.65535.0.0 sorts below 1.0.0.0.
    EXPECT_TRUE(V("0.65535.0.0") < V("1.0.0.0"));
}

TEST(CheckCatalogTest, EveryVersionCase) {
    TempDir dir;
    const std::string file = dir.File("releaseCatalog");
    struct Case {
        const char* version;
        bool update;
        bool required;
    };
    // A higher part 0 or part 2 makes the update required, while a higher part 1 or part 3 only
    // recommends it; an equal or lower version offers nothing.
    const std::vector<Case> cases = {
        {"1.0.110.0", true, true},                                 // part 2 higher: required
        {"1.0.109.800", true, false},                              // recommended only
        {"1.1.0.0", true, false},                                  // part 1 higher: recommended only
        {"2.0.0.0", true, true},                                   // part 0 higher: required
        {"1.0.109.716", false, false}, {"1.0.900", false, false},  // three numbers: 1.0.0.900 is older
        {"0.9.200.0", false, false},
    };
    for (const Case& c : cases) {
        WriteAll(file, Catalog(c.version));
        // required starts at the opposite of the expected value, so the check proves that
        // CheckCatalog actually wrote it.
        bool required = !c.required;
        EXPECT_EQ(WebUpdate::CheckCatalog(file, required), c.update) << c.version;
        if (c.update) {
            EXPECT_EQ(required, c.required) << c.version;
        }
    }
}

TEST(CheckCatalogTest, BadCatalogsOfferNoUpdate) {
    TempDir dir;
    const std::string file = dir.File("releaseCatalog");
    for (const std::string& text :
         {std::string("not xml at all"), std::string("<releases Version=\"2.0.0.0\""),
          std::string("<other/>"), std::string("<releases PackageLink=\"x\"/>"),
          std::string("<releases Version=\"2.0\"/>"), std::string(""),
          std::string(2 << 20, ' ') + Catalog("2.0.0.0")}) {
        WriteAll(file, text);
        bool required = false;
        EXPECT_FALSE(WebUpdate::CheckCatalog(file, required)) << text.substr(0, 40);
    }
    bool required = false;
    // A catalog file that does not exist offers no update rather than failing loudly.
    EXPECT_FALSE(WebUpdate::CheckCatalog(dir.File("missing"), required));
}

TEST(ReleaseCatalogTest, FilesMustBePlainNames) {
    WebUpdate::ReleaseCatalog catalog;
    std::string why;
    ASSERT_TRUE(WebUpdate::ParseReleaseCatalog(
        Catalog("1.0.110.0",
                "<files Name=\"pexilo\"/><files Name=\"ResGallery.rcc\"/><files Name=\"说明.txt\"/>"),
        catalog, &why))
        << why;
    EXPECT_EQ(catalog.version, "1.0.110.0");
    EXPECT_EQ(catalog.packageLink, "pkg/1.0.110.0");
    // Plain names pass, including non-ASCII ones, and they keep their order from the catalog.
    EXPECT_EQ(catalog.files, (std::vector<std::string>{"pexilo", "ResGallery.rcc", "说明.txt"}));

    // Any name with a path separator of either kind, a parent step, a leading slash, a colon, or
    // an empty value refuses the whole catalog.
    for (const char* bad : {"../pexilo", "/etc/passwd", "bin/pexilo", "a\\b", "..", "", "c:x"}) {
        EXPECT_FALSE(WebUpdate::ParseReleaseCatalog(
            Catalog("1.0.110.0", "<files Name=\"" + std::string(bad) + "\"/>"), catalog, &why))
            << bad;
    }
    // A files element without a Name attribute also refuses the catalog.
    EXPECT_FALSE(WebUpdate::ParseReleaseCatalog(Catalog("1.0.110.0", "<files/>"), catalog, &why));
    EXPECT_FALSE(WebUpdate::ParseReleaseCatalog("<", catalog, &why));
    // why carries the reason for a refusal; for unparseable text it is "not XML".
    EXPECT_EQ(why, "not XML");
}

// ---------------------------------------------------------------------------------------------
// The update check against the simulator

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        PortalConfig config;
        config.portalServerA = sim_.Server();
        config.portalServerB = sim_.Server();
        // The client is created only after SetUp has checked that the simulator runs, because its
        // servers come from sim_.Server(). The credentials are set because the update query
        // carries them in p.
        portal_ = std::make_unique<WebServerInterface>(config);
        portal_->SetCredentials("", "alice", "pa55word");
    }

    PortalSimProcess sim_;
    std::unique_ptr<WebServerInterface> portal_;
    TempDir dir_;
};

TEST_F(UpdateCheckTest, DownloadsTheCatalogAndComparesEveryVersionCase) {
    struct Case {
        const char* version;
        bool update;
        bool required;
    };
    const std::vector<Case> cases = {{"1.0.110.0", true, true},     {"1.0.109.800", true, false},
                                     {"1.1.0.0", true, false},      {"2.0.0.0", true, true},
                                     {"1.0.109.716", false, false}, {"1.0.900", false, false}};
    for (const Case& c : cases) {
        // The control request sets the version in the catalog the simulator publishes.
        sim_.Control("catalog?version=" + std::string(c.version));
        std::string base, file;
        // The directory must end in '/', since the local file path is built by appending
        // "releaseCatalog" to it.
        ASSERT_TRUE(WebUpdate::UpdateCheck(*portal_, base, file, dir_.path().string() + "/")) << c.version;
        EXPECT_EQ(base, sim_.Base() + "/release");
        EXPECT_EQ(file, dir_.File("releaseCatalog"));
        // The catalog, then its detached signature beside it.
        EXPECT_NE(sim_.Control("log").find("\"target\": \"/release/releaseCatalog.xml\""), std::string::npos);
        EXPECT_EQ(sim_.Last("target"), "/release/releaseCatalog.xml.sig");
        EXPECT_EQ(sim_.Last("method"), "GET");
        bool required = false;
        // The version cases give the same results as the local CheckCatalog test, this time on the
        // downloaded file.
        EXPECT_EQ(WebUpdate::CheckCatalog(file, required), c.update) << c.version;
        if (c.update) {
            EXPECT_EQ(required, c.required) << c.version;
        }
    }
    WebUpdate::ReleaseCatalog catalog;
    ASSERT_TRUE(WebUpdate::ReadReleaseCatalog(dir_.File("releaseCatalog"), catalog));
    // The simulator's default catalog lists two files.
    EXPECT_EQ(catalog.files, (std::vector<std::string>{"pexilo", "ResGallery.rcc"}));
}

TEST_F(UpdateCheckTest, TheSignatureComesWithItsCatalogOrAStaleOneGoes) {
    TempDir release;
    WriteAll(release.File("releaseCatalog.xml"),
             "<releases Version=\"1.0.110.0\"><files Name=\"a\"/></releases>");
    // The signature is 64 bytes, and the check stores it beside the catalog as releaseCatalog.sig.
    WriteAll(release.File("releaseCatalog.xml.sig"), std::string(64, 's'));
    sim_.Control("release?dir=" + PortalSimProcess::Escape(release.path().string()));
    std::string base, file;
    const std::string directory = dir_.path().string() + "/";
    ASSERT_TRUE(WebUpdate::UpdateCheck(*portal_, base, file, directory));
    EXPECT_EQ(ReadAll(dir_.File("releaseCatalog.sig")), std::string(64, 's'));

    // Once the server stops serving a signature, the next check deletes the old local one and
    // leaves no .part file, so a stale signature never sits beside a new catalog.
    std::filesystem::remove(release.File("releaseCatalog.xml.sig"));
    ASSERT_TRUE(WebUpdate::UpdateCheck(*portal_, base, file, directory));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("releaseCatalog.sig")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("releaseCatalog.sig.part")));
}

TEST_F(UpdateCheckTest, PortalOrDownloadFailuresLeaveTheOldCatalog) {
    WriteAll(dir_.File("releaseCatalog"), "old");
    std::string base, file;
    const std::string directory = dir_.path().string() + "/";

    // c=5 is the update query. Without the marker, the check stops before any download and shows
    // the update-failure text.
    sim_.Fault("nomarker", 1, "c=5");
    EXPECT_FALSE(WebUpdate::UpdateCheck(*portal_, base, file, directory));
    EXPECT_EQ(portal_->StatusText(), HWSW::Utf8ToNarrow("获取新版本信息失败。"));

    // A 404 on the release directory and an answer of 3,000,000 bytes both fail the download.
    sim_.Fault("status", 1, "/release/", "404");
    EXPECT_FALSE(WebUpdate::UpdateCheck(*portal_, base, file, directory));

    sim_.Fault("huge", 1, "/release/", "3000000");
    EXPECT_FALSE(WebUpdate::UpdateCheck(*portal_, base, file, directory));

    // After all three failures, the old catalog is untouched and no partial download is left
    // behind.
    EXPECT_EQ(ReadAll(dir_.File("releaseCatalog")), "old");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("releaseCatalog.part")));

    // A catalog that is no XML downloads, and then offers no update.
    sim_.Control("catalog?raw=" + PortalSimProcess::Escape("<releases Version=\"9.9.9.9\" <<<"));
    ASSERT_TRUE(WebUpdate::UpdateCheck(*portal_, base, file, directory));
    bool required = false;
    EXPECT_FALSE(WebUpdate::CheckCatalog(file, required));
}

TEST(VersionTest, AReleaseVersionIsFourNumbersAndNothingElse) {
    VersionNumber version;
    ASSERT_TRUE(WebUpdate::StrictVersionFromText("1.0.110.0", version));
    EXPECT_TRUE(version == V("1.0.110.0"));
    ASSERT_TRUE(WebUpdate::StrictVersionFromText("65535.0.0.65535", version));
    EXPECT_EQ(version.part[0], 65535);
    // Strict parsing refuses missing or extra parts, signs, values above 65535, spaces at either
    // end, trailing text, empty parts and a hex prefix.
    for (const char* bad :
         {"", "1.0.110", "1.0.110.0.1", "-1.0.110.0", "+1.0.110.0", "1.0.65536.0", "1.0.99999999999.0",
          "1.0.110.0junk", " 1.0.110.0", "1.0.110.0 ", "1..110.0", "1.0.110.", "1.0.0x1.0"}) {
        EXPECT_FALSE(WebUpdate::StrictVersionFromText(bad, version)) << bad;
    }
}

TEST(ReleaseCatalogTest, ANulInTheCatalogRefusesIt) {
    WebUpdate::ReleaseCatalog catalog;
    std::string why;
    // A NUL refuses the name however it arrives: as a decimal, hex or zero-padded character
    // reference, or as a raw byte.
    for (const std::string& name : {std::string("pexilo&#0;.evil"), std::string("pexilo&#x0;"),
                                    std::string("pexilo&#0000;"), std::string("pexilo") + '\0' + ".evil"}) {
        EXPECT_FALSE(WebUpdate::ParseReleaseCatalog(Catalog("1.0.110.0", "<files Name=\"" + name + "\"/>"),
                                                    catalog, &why))
            << name;
    }
    // Other character references stay what they are.
    ASSERT_TRUE(WebUpdate::ParseReleaseCatalog(Catalog("1.0.110.0", "<files Name=\"a&#48;&#x31;&amp;b\"/>"),
                                               catalog, &why))
        << why;
    // Standard references still decode: &#48; is '0', &#x31; is '1' and &amp; is '&'.
    EXPECT_EQ(catalog.files, (std::vector<std::string>{"a01&b"}));
}

TEST_F(UpdateCheckTest, ASlowCatalogKeepsToTheShortLimitAndCanBeCancelled) {
    const Utility::HttpLimits saved = Utility::CurrentHttpLimits();
    std::chrono::steady_clock::time_point begun;
    const std::function<bool()> afterAMoment = [&begun] {
        return std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(300);
    };
    struct Case {
        const char* what;
        // The catalog download is held to requestMs, not downloadMs; downloadMs is set to ten
        // minutes to show that the long limit does not apply.
        long requestMs;  // the whole-answer limit; the download limit stays long
        std::function<bool()> cancelled;
    };
    // The first case relies on a 1.5 s request limit. The second has a one-minute limit, but its
    // cancel callback turns true 300 ms after the start.
    for (const Case& c : {Case{"time limit", 1500, {}}, Case{"cancelled", 60000, afterAMoment}}) {
        SCOPED_TRACE(c.what);
        Utility::HttpLimits limits = saved;
        limits.requestMs = c.requestMs;
        limits.downloadMs = 600000;
        Utility::SetHttpLimits(limits);
        // The catalog stalls half-way for 20 s.
        sim_.Fault("stall", 1, "/release/releaseCatalog.xml", "20");
        std::string base, file;
        begun = std::chrono::steady_clock::now();
        EXPECT_FALSE(WebUpdate::UpdateCheck(*portal_, base, file, dir_.path().string() + "/", c.cancelled));
        // Both cases must end well before the 20 s stall, within 5 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    }
    // This test has no fixture TearDown for limits, so it restores the saved process-wide limits
    // itself.
    Utility::SetHttpLimits(saved);
}
