#include "app/CorvelApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/Log.h"
#include "app/ProgramDirectory.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class CorvelAppTest : public ::testing::Test {
protected:
    void SetUp() override { original = fs::current_path(); }
    void TearDown() override {
        CloseLog();
        SetModuleDirectory("");
        fs::current_path(original);
    }
    fs::path original;
    TempDir dir;
};

TEST_F(CorvelAppTest, HomeOptionMakesAndEntersTheProgramDirectory) {
    const std::string home = dir.File("nested/home");
    CorvelApp app;
    ASSERT_TRUE(app.InitInstance({"--home", home, "--other", "x"}));
    EXPECT_EQ(app.ProgramDirectory(), home + "/");
    EXPECT_EQ(ModuleDirectory(), home + "/");
    EXPECT_EQ(fs::current_path(), fs::path(home));
    EXPECT_TRUE(fs::exists(home + "/talk.dat"));
    EXPECT_EQ(app.RemainingArgs(), (std::vector<std::string>{"--other", "x"}));
}

TEST_F(CorvelAppTest, WithoutHomeTheWritableExecutableDirectoryIsUsed) {
    EXPECT_EQ(ResolveProgramDirectory(""), DirectoryOf(ExecutablePath()));
}

TEST_F(CorvelAppTest, UpdaterCopyHandedOverIsMovedIntoPlace) {
    const std::string home = dir.File("home");
    const std::string handed = dir.File("vintrel.new");
    WriteAll(handed, "new updater");
    CorvelApp app;
    ASSERT_TRUE(app.InitInstance({"--home", home, "/P", handed}));
    EXPECT_EQ(ReadAll(home + "/vintrel"), "new updater");
    EXPECT_FALSE(fs::exists(handed));
    EXPECT_NE(fs::status(home + "/vintrel").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(CorvelAppTest, FailedHandOverIsLoggedAndTheSourceStillDeleted) {
    const std::string home = dir.File("home");
    const std::string handed = dir.File("vintrel.new");
    fs::create_symlink(dir.File("gone"), handed);  // names a file that cannot be read
    CorvelApp app;
    ASSERT_TRUE(app.InitInstance({"--home", home, "/p", handed}));
    EXPECT_FALSE(fs::exists(home + "/vintrel"));
    EXPECT_FALSE(fs::is_symlink(handed));
    EXPECT_EQ(ReadAll(home + "/talk.dat"), "Can't find the live update application...\n");
}

TEST_F(CorvelAppTest, SwitchAsLastArgumentOrTheInstalledUpdaterItselfChangesNothing) {
    const std::string home = dir.File("home");
    fs::create_directories(home);
    WriteAll(home + "/vintrel", "installed");
    CorvelApp app;
    ASSERT_TRUE(app.InitInstance({"--home", home, "/p"}));
    EXPECT_EQ(ReadAll(home + "/vintrel"), "installed");
    ASSERT_TRUE(app.InitInstance({"--home", home, "/p", home + "/vintrel"}));
    EXPECT_EQ(ReadAll(home + "/vintrel"), "installed");
}

TEST_F(CorvelAppTest, UncreatableHomeFails) {
    const std::string blocker = dir.File("file");
    WriteAll(blocker, "");
    CorvelApp app;
    EXPECT_FALSE(app.InitInstance({"--home", blocker + "/sub"}));
    EXPECT_FALSE(app.LastError().empty());
}

}  // namespace
