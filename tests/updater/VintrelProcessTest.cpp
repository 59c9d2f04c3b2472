// The vintrel program against a release served by the portal simulator on 127.0.0.1.
//
// Each test lays out a program folder (a copy of vintrel, a stub "pexilo" that records how it was
// started, the old resources and the user's data) and a release folder with its catalog. The
// release's own "pexilo" is a stub too, so the log tells which client was started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "portal/PortalSimProcess.h"
#include "updater/ReleaseFixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kLink = "pkg/1.0.110.0";

class VintrelProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        std::filesystem::copy_file(PEXILO_VINTREL, program_.File("vintrel"));
        MakeExecutable(program_.File("vintrel"));
        WriteAll(program_.File("pexilo"), ClientStub("old"));
        MakeExecutable(program_.File("pexilo"));
        WriteAll(program_.File("ResGallery.rcc"), "old resources");
        WriteAll(program_.File("Hist.dat"), "the user's history");
        std::filesystem::create_directories(release_.path() / kLink);
        sim_.Control("release?dir=" + PortalSimProcess::Escape(release_.path().string()));
    }

    // The release's files are served; the catalog goes into the program folder as the main
    // program leaves it there ("releaseCatalog" and, when signed, "releaseCatalog.sig").
    void Publish(const std::vector<CatalogEntry>& entries, const SigningKey* signer,
                 const std::string& updateKey = "") {
        for (const CatalogEntry& entry : entries) {
            if (entry.name.find('/') == std::string::npos) {
                WriteAll((release_.path() / kLink / entry.name).string(), entry.contents);
            }
        }
        const std::string xml = CatalogXml("1.0.110.0", kLink, entries);
        WriteAll(program_.File("releaseCatalog"), xml);
        if (signer != nullptr) WriteAll(program_.File("releaseCatalog.sig"), signer->Sign(xml));
        if (!updateKey.empty()) WriteAll(program_.File("PRESET.DAT"), "[SETTINGS]\nUpdateKey=" + updateKey + "\n");
    }

    pid_t Start(std::vector<std::string> extra = {"--unattended"}) {
        std::vector<std::string> args = {program_.File("vintrel"), "/p", program_.File("releaseCatalog"),
                                         "/d", sim_.Base() + "/release"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"TMPDIR=" + tmp_.path().string(), "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& item : env) envp.push_back(item.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        return pid;
    }

    // The exit status, or -1 when it did not end within a minute (it is then killed).
    static int Wait(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 600; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    int Run() { return Wait(Start()); }

    // What the started client wrote (waits for it, a few seconds at most).
    std::string Restarted() {
        const std::string log = program_.File("restarted.log");
        for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(100ms);
        return ReadAll(log);
    }

    void ExpectOldProgramIntact() {
        EXPECT_EQ(ReadAll(program_.File("pexilo")), ClientStub("old"));
        EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old resources");
        EXPECT_EQ(ReadAll(program_.File("Hist.dat")), "the user's history");
        EXPECT_FALSE(std::filesystem::exists(program_.File("vintrel.ex.bak")));
        for (const auto& entry : std::filesystem::directory_iterator(program_.path())) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
        EXPECT_EQ(Restarted(), "old \n");
    }

    void ExpectStagingRemoved() { EXPECT_TRUE(std::filesystem::is_empty(tmp_.path())); }

    PortalSimProcess sim_;
    TempDir program_;
    TempDir release_;
    TempDir tmp_;
    SigningKey key_;
    const std::vector<CatalogEntry> good_ = {{"pexilo", ClientStub("new")},
                                             {"ResGallery.rcc", std::string(300000, 'r')},
                                             {"vintrel", "the new updater"}};
};

TEST_F(VintrelProcessTest, AGoodSignedReleaseIsInstalledAndTheNewClientStarted) {
    Publish(good_, &key_, key_.PublicHex());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadAll(program_.File("pexilo")), ClientStub("new"));
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), std::string(300000, 'r'));
    EXPECT_EQ(ReadAll(program_.File("vintrel.ex.bak")), "the new updater");
    EXPECT_EQ(ReadAll(program_.File("Hist.dat")), "the user's history");
    // The new client runs (it kept the execute bit) and is handed the new updater copy.
    EXPECT_EQ(Restarted(), "new /p vintrel.ex.bak\n");
    ExpectStagingRemoved();
}

TEST_F(VintrelProcessTest, RefusedOrBrokenReleasesLeaveTheOldProgramAndStartIt) {
    SigningKey other;
    struct Case {
        const char* what;
        std::vector<CatalogEntry> entries;
        const SigningKey* signer;
        bool keyed;
        const char* fault;  // simulator fault on the ResGallery.rcc download
    };
    const std::vector<Case> cases = {
        {"path-escaping name", {{"pexilo", ClientStub("new")}, {"../escape", "x"}}, nullptr, false, ""},
        {"truncated download", good_, nullptr, false, "truncate"},
        {"dropped download", good_, nullptr, false, "drop"},
        {"not found", good_, nullptr, false, "status"},
        {"wrong hash", {{"pexilo", ClientStub("new")}, {"ResGallery.rcc", "new", Sha256::Of("other")}}, nullptr,
         false, ""},
        {"bad signature under UpdateKey", good_, &other, true, ""},
        {"unsigned under UpdateKey", good_, nullptr, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(program_.File("restarted.log"));
        std::filesystem::remove(program_.File("releaseCatalog.sig"));
        std::filesystem::remove(program_.File("PRESET.DAT"));
        sim_.Control("clear");
        if (*c.fault != '\0') sim_.Fault(c.fault, 0, "ResGallery.rcc", std::string(c.fault) == "status" ? "404" : "");
        Publish(c.entries, c.signer, c.keyed ? key_.PublicHex() : "");
        EXPECT_NE(Run(), 0);
        ExpectOldProgramIntact();
        ExpectStagingRemoved();
        EXPECT_FALSE(std::filesystem::exists(program_.path().parent_path() / "escape"));
    }
}

TEST_F(VintrelProcessTest, CancelDuringTheDownloadLeavesTheOldProgram) {
    Publish(good_, nullptr);
    sim_.Fault("stall", 0, "ResGallery.rcc", "60");
    const pid_t pid = Start();
    // Cancel once the stalled download has begun.
    for (int i = 0; i < 200 && sim_.Last("target").find("ResGallery.rcc") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    ::kill(pid, SIGTERM);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(pid), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ExpectOldProgramIntact();
    ExpectStagingRemoved();
}

TEST_F(VintrelProcessTest, BadArgumentsStillStartTheClient) {
    std::vector<std::string> args = {program_.File("vintrel"), "/p", program_.File("releaseCatalog")};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_EQ(Wait(pid), 64);
    ExpectOldProgramIntact();
}

TEST_F(VintrelProcessTest, AReleaseSignedByTheReleaseScriptIsInstalled) {
    TempDir secrets;
    const std::string keyFile = secrets.File("signing.pem");
    const std::string script = std::string(PEXILO_SOURCE_DIR) + "/tools/release/sign_release";
    WriteAll(release_.File("pexilo"), ClientStub("new"));
    const std::string command = script + " --new-key " + keyFile + " > " + release_.File("key.txt") + " && " +
                                script + " --key " + keyFile + " --version 1.0.110.0 --link " + kLink + " --out " +
                                release_.path().string() + " --catalog releaseCatalog.xml " +
                                release_.File("pexilo") + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string key = ReadAll(release_.File("key.txt"));
    ASSERT_EQ(key.rfind("UpdateKey=", 0), 0u) << key;
    WriteAll(program_.File("PRESET.DAT"), "[SETTINGS]\n" + key);
    std::filesystem::copy_file(release_.File("releaseCatalog.xml"), program_.File("releaseCatalog"));
    std::filesystem::copy_file(release_.File("releaseCatalog.xml.sig"), program_.File("releaseCatalog.sig"));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Restarted(), "new \n");
}

}  // namespace
