// Installing staged files: all of them or none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TempDir.h"
#include "updater/ReleaseInstall.h"

namespace {

// Keeps only the permission and special bits (setuid, setgid, sticky and rwx). lstat does not
// follow a symbolic link, so a link reports its own mode. If lstat fails, the zeroed struct makes
// the result 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

using updater::InstallResult;

// Sorting makes the comparison independent of directory order. Any leftover temporary or backup
// file in the folder shows up as an extra name.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// program_ plays the installed program folder. It holds an old client with mode 0750, a resource
// that releases replace, and a history file that no release touches. staging_ holds the files
// waiting to be installed.
class ReleaseInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteAll(program_.File("pexilo"), "old client");
        ::chmod(program_.File("pexilo").c_str(), 0750);
        WriteAll(program_.File("ResGallery.rcc"), "old res");
        WriteAll(program_.File("Hist.dat"), "history");
    }
    // A running counter names the staging files 0, 1, 2 and so on, so every staged file gets its
    // own path. Each one is paired with its destination name relative to the program folder.
    updater::StagedFile Stage(const std::string& destination, const std::string& contents) {
        const std::string path = staging_.File(std::to_string(count_++));
        WriteAll(path, contents);
        return {path, destination};
    }
    // The folder is passed to InstallRelease as a string ending in a separator.
    std::string Folder() const { return program_.path().string() + "/"; }

    TempDir program_;
    TempDir staging_;
    int count_ = 0;
};

TEST_F(ReleaseInstallTest, EveryFileInPlaceWithItsModeAndNoLeftovers) {
    std::string why;
    ASSERT_EQ(
        updater::InstallRelease(Folder(),
                                {Stage("pexilo", "#!/bin/sh\nnew\n"), Stage("ResGallery.rcc", "new res"),
                                 Stage("helper",
                                       "\x7f"
                                       "ELF..."),
                                 Stage("readme.txt", "text")},
                                why),
        InstallResult::kInstalled)
        << why;
    EXPECT_EQ(ReadAll(program_.File("pexilo")), "#!/bin/sh\nnew\n");
    EXPECT_EQ(ModeOf(program_.File("pexilo")), 0750u);  // the replaced program keeps its mode
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "new res");
    EXPECT_EQ(ModeOf(program_.File("helper")), 0755u);  // a new program is executable
    // A new file whose contents start with neither "#!" nor the ELF header ends up as 0644, while
    // "helper" above gets 0755.
    EXPECT_EQ(ModeOf(program_.File("readme.txt")), 0644u);
    // Hist.dat is untouched and the program folder holds exactly the release's files, with nothing
    // staged or backed up left behind.
    EXPECT_EQ(Entries(program_.path()),
              (std::vector<std::string>{"Hist.dat", "ResGallery.rcc", "helper", "pexilo", "readme.txt"}));
}

TEST_F(ReleaseInstallTest, AFailureOnALaterFilePutsTheEarlierOnesBack) {
    // "ResGallery.rcc" cannot be replaced: a folder stands in its way.
    std::filesystem::remove(program_.File("ResGallery.rcc"));
    std::filesystem::create_directory(program_.File("ResGallery.rcc"));
    // The folder is not empty, and the check at the end proves it survives intact along with its
    // file.
    WriteAll(program_.File("ResGallery.rcc/keep"), "x");
    std::string why;
    EXPECT_EQ(updater::InstallRelease(Folder(),
                                      {Stage("pexilo", "new client"), Stage("added", "new file"),
                                       Stage("ResGallery.rcc", "new res")},
                                      why),
              InstallResult::kUnchanged);
    // An unchanged result still carries a reason.
    EXPECT_FALSE(why.empty());
    // The replaced client comes back with both its contents and its mode. The "added" file,
    // installed before the failure, must be gone again, as the next check shows.
    EXPECT_EQ(ReadAll(program_.File("pexilo")), "old client");
    EXPECT_EQ(ModeOf(program_.File("pexilo")), 0750u);
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc/keep")), "x");
    EXPECT_EQ(Entries(program_.path()), (std::vector<std::string>{"Hist.dat", "ResGallery.rcc", "pexilo"}));
}

TEST_F(ReleaseInstallTest, AMissingStagedFileChangesNothing) {
    std::string why;
    // The second entry points at a staging path that was never written. Nothing is installed, not
    // even the valid entry staged before it.
    EXPECT_EQ(updater::InstallRelease(
                  Folder(), {Stage("pexilo", "new client"), {staging_.File("gone"), "ResGallery.rcc"}}, why),
              InstallResult::kUnchanged);
    EXPECT_EQ(ReadAll(program_.File("pexilo")), "old client");
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old res");
    EXPECT_EQ(Entries(program_.path()), (std::vector<std::string>{"Hist.dat", "ResGallery.rcc", "pexilo"}));
}

TEST_F(ReleaseInstallTest, ModesComeFromTheReplacedFileItselfWithoutSpecialBitsOrOthersWrite) {
    TempDir outside;
    WriteAll(outside.File("target"), "not ours");
    ::chmod(outside.File("target").c_str(), 06777);
    struct Case {
        const char* name;
        mode_t old;  // 0: a symbolic link to a 06777 file elsewhere
        const char* contents;
        mode_t expected;
    };
    // Special bits are dropped (06777 becomes 0755) and group write is removed (0775 becomes
    // 0755). Other modes are kept as they were. A replaced link gets the default for its new
    // contents: 0755 for a script and 0644 for data.
    const std::vector<Case> cases = {
        {"setuid", 06777, "#!/bin/sh\n", 0755},
        {"group-writable", 0775, "#!/bin/sh\n", 0755},
        {"private", 0700, "data", 0700},
        {"read-only", 0444, "data", 0444},
        {"link-to-program", 0, "#!/bin/sh\n", 0755},
        {"link-to-data", 0, "data", 0644},
    };
    std::vector<updater::StagedFile> staged;
    for (const Case& c : cases) {
        if (c.old == 0) {
            // Each link points at the shared 06777 file outside the program folder.
            std::filesystem::create_symlink(outside.File("target"), program_.File(c.name));
        } else {
            WriteAll(program_.File(c.name), "old");
            ::chmod(program_.File(c.name).c_str(), c.old);
        }
        staged.push_back(Stage(c.name, c.contents));
    }
    std::string why;
    ASSERT_EQ(updater::InstallRelease(Folder(), staged, why), InstallResult::kInstalled) << why;
    for (const Case& c : cases) {
        EXPECT_EQ(ModeOf(program_.File(c.name)), c.expected) << c.name;
        EXPECT_EQ(ReadAll(program_.File(c.name)), c.contents) << c.name;
    }
    // A link is replaced, never followed.
    EXPECT_EQ(ReadAll(outside.File("target")), "not ours");
    // The outside file keeps its special bits, which shows that no chmod reached it through a
    // link.
    EXPECT_EQ(ModeOf(outside.File("target")), 06777u);
}

}  // namespace
