// Starting the updater from the program's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/UpdaterHandover.h"
#include "support/TempDir.h"

namespace {

TEST(UpdaterHandoverTest, TheUpdaterIsStartedWithTheCatalogAndTheBaseAsGiven) {
    TempDir folder;
    const std::string dir = folder.path().string() + "/";
    EXPECT_FALSE(UpdaterCanInstall(dir));  // no updater there
    // The script writes its arguments to a file named started beside itself, so the test can read
    // what the launch passed.
    WriteAll(folder.File("vintrel"), "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started\"\n");
    ::chmod(folder.File("vintrel").c_str(), 0755);
    ASSERT_TRUE(UpdaterCanInstall(dir));

    std::string why;
    ASSERT_TRUE(LaunchUpdater(dir, "releaseCatalog", "http://127.0.0.1:8/Release Base", why)) << why;
    // The updater may still be starting when LaunchUpdater returns, so the test waits up to 100 ×
    // 50 ms = 5 s for the file.
    for (int i = 0; i < 100 && ReadAll(folder.File("started")).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ReadAll(folder.File("started")), "/p releaseCatalog /d http://127.0.0.1:8/Release Base\n");

    // A folder without an updater makes the launch fail and fills why.
    EXPECT_FALSE(LaunchUpdater(dir + "missing/", "c", "b", why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
