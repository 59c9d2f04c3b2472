/*
 * Tests CorvelApp::InitInstance and ResolveProgramDirectory: where the program directory is chosen
 * and made, how it becomes the working and module directory, and how an updater copy named after
 * /P or /p is moved into it. Each test works in a TempDir. The fixture restores the working
 * directory, clears the module directory and closes the log, so no test sees another's directories
 * or open log.
 */
#include "app/CorvelApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/Log.h"
#include "app/ProgramDirectory.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class CorvelAppTest : public ::testing::Test {
protected:
    // The working directory is saved because InitInstance changes into the chosen home.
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
    // --home and its value are consumed; unknown options stay, in their order, for RemainingArgs.
    ASSERT_TRUE(app.InitInstance({"--home", home, "--other", "x"}));
    EXPECT_EQ(app.ProgramDirectory(), home + "/");
    EXPECT_EQ(ModuleDirectory(), home + "/");
    EXPECT_EQ(fs::current_path(), fs::path(home));
    // InitInstance creates the log file talk.dat inside the home.
    EXPECT_TRUE(fs::exists(home + "/talk.dat"));
    EXPECT_EQ(app.RemainingArgs(), (std::vector<std::string>{"--other", "x"}));
}

TEST_F(CorvelAppTest, WithoutHomeTheWritableExecutableDirectoryIsUsed) {
    EXPECT_EQ(ResolveProgramDirectory(""), DirectoryOf(ExecutablePath()));
}

// An executable directory that cannot be written (here: one that is not there) gives way to
// $XDG_DATA_HOME/pexilo, then to $HOME/.local/share/pexilo, created on the way.
TEST_F(CorvelAppTest, WithoutAWritableExecutableDirectoryTheDataHomeIsUsed) {
    const std::string unwritable = dir.File("no-such-install/");
    const std::string xdg = dir.File("xdg"), home = dir.File("home");
    const struct {
        const char* xdgDataHome;  // null: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {xdg.c_str(), home.c_str(), xdg + "/pexilo/"},
        {"relative/data", home.c_str(), home + "/.local/share/pexilo/"},  // only an absolute path counts
        {"", home.c_str(), home + "/.local/share/pexilo/"},
        {nullptr, home.c_str(), home + "/.local/share/pexilo/"},
        {nullptr, nullptr, ""},
    };
    // The real values are copied into strings before the loop overwrites them, because the pointer
    // getenv returns may not survive setenv.
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string keptXdg = savedXdg ? savedXdg : "", keptHome = savedHome ? savedHome : "";
    for (const auto& c : cases) {
        c.xdgDataHome ? ::setenv("XDG_DATA_HOME", c.xdgDataHome, 1) : ::unsetenv("XDG_DATA_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        // The second argument is the executable directory, here one that does not exist, so the
        // environment decides; with neither variable set the result is empty and nothing is
        // created.
        const std::string chosen = ResolveProgramDirectory("", unwritable);
        EXPECT_EQ(chosen, c.expected) << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
        if (!chosen.empty()) {
            EXPECT_TRUE(fs::is_directory(chosen)) << chosen;
        }
    }
    savedXdg ? ::setenv("XDG_DATA_HOME", keptXdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedHome ? ::setenv("HOME", keptHome.c_str(), 1) : ::unsetenv("HOME");
    // Trying the fallbacks must not create the unwritable candidate itself.
    EXPECT_FALSE(fs::exists(unwritable));
    // A writable executable directory wins over both.
    EXPECT_EQ(ResolveProgramDirectory("", dir.File("")), dir.File(""));
}

TEST_F(CorvelAppTest, UpdaterCopyHandedOverIsMovedIntoPlace) {
    const std::string home = dir.File("home");
    const std::string handed = dir.File("vintrel.new");
    WriteAll(handed, "new updater");
    CorvelApp app;
    // The path after /P is the handed-over copy: it ends up as home/vintrel with owner execute
    // permission, and the source is gone.
    ASSERT_TRUE(app.InitInstance({"--home", home, "/P", handed}));
    EXPECT_EQ(ReadAll(home + "/vintrel"), "new updater");
    EXPECT_FALSE(fs::exists(handed));
    EXPECT_NE(fs::status(home + "/vintrel").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(CorvelAppTest, FailedHandOverIsLoggedAndTheSourceStillDeleted) {
    const std::string home = dir.File("home");
    const std::string handed = dir.File("vintrel.new");
    // A dangling symlink makes the copy fail, yet the link must still be removed and one line
    // written to talk.dat.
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
    // /p as the last argument, or naming the installed updater itself, leaves the installed file
    // as it was; the second call also shows that one app can run InitInstance twice.
    ASSERT_TRUE(app.InitInstance({"--home", home, "/p"}));
    EXPECT_EQ(ReadAll(home + "/vintrel"), "installed");
    ASSERT_TRUE(app.InitInstance({"--home", home, "/p", home + "/vintrel"}));
    EXPECT_EQ(ReadAll(home + "/vintrel"), "installed");
}

TEST_F(CorvelAppTest, UncreatableHomeFails) {
    const std::string blocker = dir.File("file");
    WriteAll(blocker, "");
    CorvelApp app;
    // The home lies under a regular file, so it cannot be made; InitInstance returns false and
    // leaves a message in LastError.
    EXPECT_FALSE(app.InitInstance({"--home", blocker + "/sub"}));
    EXPECT_FALSE(app.LastError().empty());
}

}  // namespace
