// One release file's download against the portal simulator: the size cap says so when reached.
#include "updater/ReleaseDownload.h"

#include <gtest/gtest.h>

#include "portal/PortalSimProcess.h"
#include "updater/ReleaseFixture.h"

namespace {

TEST(ReleaseDownloadTest, TheSizeCapIsReachedAndSaidWhetherOrNotTheServerAnnouncedTheLength) {
    PortalSimProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    TempDir staging;
    const std::atomic<bool> cancel{false};
    // "huge" announces its length; "unsized" sends no Content-Length, so only the bytes tell.
    for (const char* mode : {"huge", "unsized"}) {
        SCOPED_TRACE(mode);
        sim.Fault(mode, 1, "/release/", "300000");
        const updater::ReleaseFile file{"big", sim.Base() + "/release/pkg/big", "big", Sha256Hex("x")};
        std::string why;
        EXPECT_EQ(updater::DownloadReleaseFile(file, staging.File(mode), cancel, {}, why, 100000),
                  updater::DownloadResult::kFailed);
        EXPECT_NE(why.find("larger than the limit of 100000 bytes"), std::string::npos) << why;
    }
}

}  // namespace
