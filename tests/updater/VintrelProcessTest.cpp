// The vintrel program against a release served by the portal simulator on 127.0.0.1.
//
// Each test lays out a program folder (a copy of vintrel, a stub "pexilo" that records how it was
// started, the old resources and the user's data) and a release folder with its catalog, signed
// with a key made for the test and named by "UpdateKey". The release's own "pexilo" is a stub
// too, so the log tells which client was started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "app/FolderLock.h"
#include "portal/PortalSimProcess.h"
#include "updater/ReleaseFixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kLink = "pkg/1.0.110.0";

// A child process with its standard input and output on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output

    ~Child() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        // A test that gave up on it leaves nothing running.
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    void Send(const std::string& line) const {
        [[maybe_unused]] const auto written = ::write(in, line.data(), line.size());
    }
    // The next line of its output, or nothing within `timeout`.
    std::optional<std::string> Line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t count = ::read(out, buffer, sizeof buffer);
            if (count <= 0) return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t end = pending.find('\n');
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }
    std::string pending;
};

// Starts `args` with the environment plus `extra` (NAME=VALUE, replacing what is there); with
// `withErrors` its standard error goes into the same pipe as its output.
std::unique_ptr<Child> Spawn(std::vector<std::string> args, const std::vector<std::string>& extra,
                             bool withErrors = false) {
    std::vector<std::string> env = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string item = *e;
        const std::string name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const std::string& mine : extra) replaced = replaced || mine.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(item);
    }
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    auto child = std::make_unique<Child>();
    const int spawned = ::posix_spawn(&child->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    child->in = input[1];
    child->out = output[0];
    EXPECT_EQ(spawned, 0) << args[0];
    if (spawned != 0) child->pid = -1;
    return child;
}

// How a process ended: its exit status, -SIGNAL when a signal ended it, or kStillRunning when it
// did not end within `timeout` (it is then killed).
constexpr int kStillRunning = 1000;
int Wait(Child& child, std::chrono::seconds timeout = 60s) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int result = kStillRunning;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (result == kStillRunning) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
    }
    child.pid = -1;
    return result;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

class VintrelProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        LayOutOldProgram();
        std::filesystem::create_directories(release_.path() / kLink);
        sim_.Control("release?dir=" + PortalSimProcess::Escape(release_.path().string()));
    }

    void LayOutOldProgram() {
        for (const auto& entry : std::filesystem::directory_iterator(program_.path())) {
            std::filesystem::remove_all(entry.path());
        }
        std::filesystem::copy_file(PEXILO_VINTREL, program_.File("vintrel"));
        MakeExecutable(program_.File("vintrel"));
        WriteAll(program_.File("pexilo"), ClientStub("old"));
        MakeExecutable(program_.File("pexilo"));
        WriteAll(program_.File("ResGallery.rcc"), "old resources");
        WriteAll(program_.File("Hist.dat"), "the user's history");
    }

    struct Release {
        Release(std::vector<CatalogEntry> files, const SigningKey* key, std::string number = "1.0.110.0",
                std::string lines = "", bool named = true)
            : entries(std::move(files)),
              signer(key),
              version(std::move(number)),
              settings(std::move(lines)),
              keyed(named) {}
        std::vector<CatalogEntry> entries;
        const SigningKey* signer;  // null: unsigned
        std::string version;
        std::string settings;  // more lines of [SETTINGS] beside UpdateKey
        bool keyed;            // UpdateKey names key_ (else the built-in key holds)
    };

    // The release's files are served; the catalog goes into the program folder as the main
    // program leaves it there ("releaseCatalog" and, when signed, "releaseCatalog.sig").
    void Publish(const Release& release) {
        for (const CatalogEntry& entry : release.entries) {
            if (entry.name.find('/') == std::string::npos) {
                WriteAll((release_.path() / kLink / entry.name).string(), entry.contents);
            }
        }
        const std::string xml = CatalogXml(release.version, kLink, release.entries);
        WriteAll(program_.File("releaseCatalog"), xml);
        std::filesystem::remove(program_.File("releaseCatalog.sig"));
        if (release.signer != nullptr)
            WriteAll(program_.File("releaseCatalog.sig"), release.signer->Sign(xml));
        WriteAll(program_.File("PRESET.DAT"),
                 "[SETTINGS]\n" + (release.keyed ? "UpdateKey=" + key_.PublicHex() + "\n" : "") +
                     release.settings);
    }
    void Publish(const std::vector<CatalogEntry>& entries) { Publish(Release{entries, &key_}); }

    std::vector<std::string> Arguments(std::vector<std::string> extra = {"--unattended"}) const {
        std::vector<std::string> args = {program_.File("vintrel"), "/p", program_.File("releaseCatalog"),
                                         "/d", sim_.Base() + "/release"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
        extra.push_back("TMPDIR=" + tmp_.path().string());
        extra.push_back("QT_QPA_PLATFORM=offscreen");
        return extra;
    }
    std::unique_ptr<Child> Start(std::vector<std::string> extra = {"--unattended"},
                                 std::vector<std::string> env = {}) {
        return Spawn(Arguments(std::move(extra)), Environment(std::move(env)));
    }
    int Run() { return Wait(*Start()); }

    // Starts a run of good_ whose ResGallery.rcc download stalls, and returns once it has begun.
    std::unique_ptr<Child> StartStalled() {
        Publish(good_);
        sim_.Fault("stall", 0, "ResGallery.rcc", "60");
        auto child = Start();
        for (int i = 0; i < 200 && sim_.Last("target").find("ResGallery.rcc") == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return child;
    }

    // What the started clients wrote (waits for the first, a few seconds at most).
    std::string Restarted() {
        const std::string log = program_.File("restarted.log");
        for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(100ms);
        return ReadAll(log);
    }

    // The hidden files an install uses in the program folder.
    std::vector<std::string> HiddenEntries() const {
        std::vector<std::string> hidden;
        for (const auto& entry : std::filesystem::directory_iterator(program_.path())) {
            if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().filename());
        }
        return hidden;
    }

    void ExpectOldProgramIntact(const std::string& restarted = "old \n") {
        EXPECT_EQ(ReadAll(program_.File("pexilo")), ClientStub("old"));
        EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old resources");
        EXPECT_EQ(ReadAll(program_.File("Hist.dat")), "the user's history");
        EXPECT_FALSE(std::filesystem::exists(program_.File("vintrel.ex.bak")));
        EXPECT_EQ(HiddenEntries(), std::vector<std::string>{});
        EXPECT_EQ(Restarted(), restarted);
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
    Publish(good_);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadAll(program_.File("pexilo")), ClientStub("new"));
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), std::string(300000, 'r'));
    EXPECT_EQ(ReadAll(program_.File("vintrel.ex.bak")), "the new updater");
    EXPECT_EQ(ReadAll(program_.File("Hist.dat")), "the user's history");
    // The new client runs (it kept the execute bit) and is handed the new updater copy.
    EXPECT_EQ(Restarted(), "new /p vintrel.ex.bak\n");
    EXPECT_EQ(HiddenEntries(), std::vector<std::string>{});
    ExpectStagingRemoved();
}

TEST_F(VintrelProcessTest, RefusedOrBrokenReleasesLeaveTheOldProgramAndStartIt) {
    SigningKey other;
    struct Case {
        const char* what;
        Release release;
        const char* fault;  // simulator fault on the ResGallery.rcc download
        int status;
    };
    const std::vector<Case> cases = {
        {"path-escaping name", {{{"pexilo", ClientStub("new")}, {"../escape", "x"}}, &key_}, "", 2},
        {"truncated download", {good_, &key_}, "truncate", 1},
        {"dropped download", {good_, &key_}, "drop", 1},
        {"not found", {good_, &key_}, "status", 1},
        {"a body without Content-Length, cut short", {good_, &key_}, "unsized", 1},
        {"wrong hash",
         {{{"pexilo", ClientStub("new")}, {"ResGallery.rcc", "new", Sha256Hex("other")}}, &key_},
         "",
         1},
        {"bad signature under UpdateKey", {good_, &other}, "", 2},
        {"unsigned under UpdateKey", {good_, nullptr}, "", 2},
        // Without UpdateKey the key built into the program holds: the test's key signed nothing it trusts.
        {"signed by a key the program does not know", {good_, &key_, "1.0.110.0", "", false}, "", 2},
        {"unsigned, and no UpdateKey", {good_, nullptr, "1.0.110.0", "", false}, "", 2},
        {"unsigned allowed, a file without digest",
         {{{"pexilo", ClientStub("new"), ""}}, nullptr, "1.0.110.0", "UpdateUnsigned=1\n"},
         "",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(program_.File("restarted.log"));
        sim_.Control("clear");
        if (*c.fault != '\0') {
            sim_.Fault(c.fault, 0, "ResGallery.rcc", std::string(c.fault) == "status" ? "404" : "1000");
        }
        Publish(c.release);
        EXPECT_EQ(Run(), c.status);
        ExpectOldProgramIntact();
        ExpectStagingRemoved();
        EXPECT_FALSE(std::filesystem::exists(program_.path().parent_path() / "escape"));
    }
}

TEST_F(VintrelProcessTest, UpdateUnsignedInstallsAnUnsignedReleaseWhoseFilesHaveDigests) {
    Publish(Release{good_, nullptr, "1.0.110.0", "UpdateUnsigned=1\n", false});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadAll(program_.File("pexilo")), ClientStub("new"));
    EXPECT_EQ(Restarted(), "new /p vintrel.ex.bak\n");
}

TEST_F(VintrelProcessTest, AnOlderOrTheSameReleaseIsRefused) {
    struct Case {
        const char* version;
        const char* settings;
    };
    for (const Case& c : {Case{"1.0.109.716", ""}, Case{"1.0.100.0", ""}, Case{"0.9.200.0", ""},
                          Case{"1.0.110.0", "Version=1.0.110.0\n"}, Case{"1.0.110.0", "Version=1.1.0.0\n"}}) {
        SCOPED_TRACE(std::string(c.version) + " over " + c.settings);
        std::filesystem::remove(program_.File("restarted.log"));
        Publish(Release{good_, &key_, c.version, c.settings});
        EXPECT_EQ(Run(), 2);
        ExpectOldProgramIntact();
    }
}

TEST_F(VintrelProcessTest, NamesReachTheServerAndTheFolderExactlyAsTheCatalogWritesThem) {
    const std::vector<CatalogEntry> release = {
        {"pexilo", ClientStub("new")}, {"a%41 b.txt", "percent"}, {"说明 1.txt", "notes"}};
    Publish(release);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadAll(program_.File("a%41 b.txt")), "percent");
    EXPECT_EQ(ReadAll(program_.File("说明 1.txt")), "notes");
    EXPECT_FALSE(std::filesystem::exists(program_.File("aA b.txt")));
}

TEST_F(VintrelProcessTest, CancelDuringTheDownloadLeavesTheOldProgram) {
    const auto child = StartStalled();
    // Cancel once the stalled download has begun.
    std::this_thread::sleep_for(300ms);
    ::kill(child->pid, SIGTERM);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(*child), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ExpectOldProgramIntact();
    ExpectStagingRemoved();
}

TEST_F(VintrelProcessTest, ASecondRunWhileOneIsGoingRefusesAndChangesNothing) {
    const auto first = StartStalled();
    const int requests = sim_.Count();
    // The second run refuses at once, downloads nothing and starts no client.
    EXPECT_EQ(Wait(*Start(), 20s), 2);
    EXPECT_EQ(sim_.Count(), requests);
    EXPECT_FALSE(std::filesystem::exists(program_.File("restarted.log")));
    EXPECT_EQ(ReadAll(program_.File("pexilo")), ClientStub("old"));
    ::kill(first->pid, SIGTERM);
    EXPECT_EQ(Wait(*first), 3);
    // Only the first run started the client, once.
    ExpectOldProgramIntact("old \n");
}

TEST_F(VintrelProcessTest, BadArgumentsStillStartTheClient) {
    const auto child =
        Spawn({program_.File("vintrel"), "/p", program_.File("releaseCatalog")}, Environment());
    EXPECT_EQ(Wait(*child), 64);
    ExpectOldProgramIntact();
}

TEST_F(VintrelProcessTest, StagingFoldersLeftByKilledRunsGoWhileARunningOneStays) {
    const std::string stale = tmp_.File("pexilo-update-Ab12Cd");
    const std::string running = tmp_.File("pexilo-update-Ef34Gh");
    const std::string other = tmp_.File("pexilo-updates");
    for (const std::string& folder : {stale, running, other}) {
        std::filesystem::create_directory(folder);
        WriteAll(folder + "/0", "a download");
    }
    FolderLock held(running);
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(Wait(*Spawn({program_.File("vintrel")}, Environment())), 64);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(running + "/0"));
    EXPECT_TRUE(std::filesystem::exists(other + "/0"));
}

// ---------------------------------------------------------------------------------------------
// A crash at any point of the install: the next start of the updater or of the program puts
// the folder back to one release, whole.

class VintrelCrashTest : public VintrelProcessTest {
protected:
    // The release: two replaced files, the updater copy and a file the old release did not have.
    const std::vector<CatalogEntry> release_files_ = {{"pexilo", ClientStub("new")},
                                                      {"ResGallery.rcc", "new resources"},
                                                      {"vintrel", "the new updater"},
                                                      {"helper", "a new file"}};

    // "old", "new", or what the folder holds of each.
    std::string WhichRelease() const {
        const std::map<std::string, std::string> old = {{"pexilo", ClientStub("old")},
                                                        {"ResGallery.rcc", "old resources"},
                                                        {"vintrel.ex.bak", ""},
                                                        {"helper", ""}};
        std::map<std::string, std::string> now, fresh;
        for (const CatalogEntry& entry : release_files_) {
            const std::string name = entry.name == "vintrel" ? "vintrel.ex.bak" : entry.name;
            fresh[name] = entry.contents;
            now[name] = ReadAll(program_.File(name));
        }
        if (now == old) return "old";
        if (now == fresh) return "new";
        std::string mixed;
        for (const auto& [name, contents] : now) mixed += name + "=" + contents.substr(0, 20) + "; ";
        return mixed;
    }

    // Starts the real desktop program from the folder (a link to the build's program, under a
    // name of its own beside the stub) and stops it once it is up.
    void StartTheProgram() {
        TempDir home;
        const std::string program = program_.File("pexilo-desktop");
        std::error_code linked;
        std::filesystem::create_hard_link(PEXILO_PROGRAM, program, linked);
        if (linked) std::filesystem::copy_file(PEXILO_PROGRAM, program);
        // Its temporary files (Qt's runtime folder) go with its home, not among the staging folders.
        const auto child = Spawn({program, "--home", home.path().string()},
                                 {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + home.path().string()});
        // Up once its log is open and the folder is in order (or it ended).
        bool up = false;
        for (int i = 0; i < 400 && !up; ++i) {
            up = std::filesystem::exists(home.File("talk.dat")) && HiddenEntries().empty();
            if (!up) std::this_thread::sleep_for(50ms);
        }
        ::kill(child->pid, SIGTERM);
        Wait(*child, 20s);
        std::filesystem::remove(program);
        EXPECT_TRUE(up) << ReadAll(home.File("talk.dat"));
    }

    std::vector<std::string> ShimEnvironment(const std::string& setting) const {
        return {"LD_PRELOAD=" + std::string(PEXILO_RENAME_SHIM), setting,
                // Under AddressSanitizer the shim is preloaded ahead of its runtime.
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    }
};

TEST_F(VintrelCrashTest, AKillAtEveryRenameIsFinishedOrUndoneByTheNextStart) {
    int points = 0;
    for (const char* when : {"PEXILO_RENAME_KILL", "PEXILO_RENAME_KILL_AFTER"}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(when) + "=" + std::to_string(n));
            ASSERT_LT(n, 30) << "the install never completed";
            LayOutOldProgram();
            Publish(release_files_);
            const int status =
                Wait(*Start({"--unattended"}, ShimEnvironment(std::string(when) + "=" + std::to_string(n))));
            if (status == 0) {
                // Past the last rename: the install ran through.
                EXPECT_EQ(WhichRelease(), "new");
                break;
            }
            ASSERT_EQ(status, -SIGKILL);
            ++points;
            // Whatever moment the crash hit, the program is there to start.
            EXPECT_TRUE(std::filesystem::exists(program_.File("pexilo")));
            // The next start repairs: the updater (even with bad arguments), or the program.
            if (n % 2 == 1) {
                EXPECT_EQ(Wait(*Spawn({program_.File("vintrel")}, Environment())), 64);
                ExpectStagingRemoved();
            } else {
                StartTheProgram();
            }
            const std::string release = WhichRelease();
            EXPECT_TRUE(release == "old" || release == "new") << release;
            EXPECT_EQ(HiddenEntries(), std::vector<std::string>{});
        }
    }
    // The record, then each of the four files: every rename was a crash point.
    EXPECT_GE(points, 10);
}

TEST_F(VintrelCrashTest, ARollbackThatFailsSaysSoAndTheNextStartFinishesIt) {
    Publish(release_files_);
    // Renames: 1 the record, 2 pexilo, 3 ResGallery.rcc (fails), 4 the record marked for the way
    // back, 5 ResGallery.rcc's backup over itself, 6 pexilo put back (both fail too).
    const auto child = Spawn(Arguments(), Environment(ShimEnvironment("PEXILO_RENAME_FAIL=3,5,6")), true);
    EXPECT_EQ(Wait(*child), 1);
    std::string said;
    while (auto line = child->Line(100ms)) said += *line + "\n";
    EXPECT_NE(said.find("could not be fully restored"), std::string::npos) << said;
    EXPECT_NE(WhichRelease(), "old");
    EXPECT_FALSE(HiddenEntries().empty());
    std::filesystem::remove(program_.File("restarted.log"));
    EXPECT_EQ(Wait(*Spawn({program_.File("vintrel")}, Environment())), 64);
    EXPECT_EQ(WhichRelease(), "old");
    ExpectOldProgramIntact();
}

// ---------------------------------------------------------------------------------------------
// The window: the real program with its dialog, answered the way a person answers it.

TEST_F(VintrelProcessTest, TheWindowEndsWithItsLastBoxAndTheClientStartsAgain) {
    struct Case {
        const char* what;
        std::vector<CatalogEntry> release;
        const char* locale;
        std::string box;        // the text the last box shows
        bool answerWithSignal;  // SIGTERM instead of OK
        int status;
        std::string restarted;
    };
    const std::vector<Case> cases = {
        {"installed", good_, "C.UTF-8", "程序升级完毕，单击确定退出程序。", false, 0,
         "new /p vintrel.ex.bak\n"},
        {"installed, in English", good_, "en_US.UTF-8",
         "The update is complete. Click OK to close the updater.", false, 0, "new /p vintrel.ex.bak\n"},
        {"failed",
         {{"pexilo", ClientStub("new")}, {"ResGallery.rcc", "new", Sha256Hex("other")}},
         "C.UTF-8",
         "程序升级失败，原有程序保持不变。",
         false,
         1,
         "old \n"},
        {"installed, then SIGTERM", good_, "C.UTF-8", "程序升级完毕，单击确定退出程序。", true, 0,
         "new /p vintrel.ex.bak\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayOutOldProgram();
        Publish(c.release);
        const auto child = Start({}, {"PEXILO_TEST_INPUT=1", std::string("LC_ALL=") + c.locale});
        // Wait for the last box, as a person does.
        bool shown = false;
        std::string seen;
        for (int i = 0; i < 300 && !shown; ++i) {
            child->Send("text qt_msgbox_label\n");
            const auto line = child->Line(2s);
            if (!line) break;
            seen = *line;
            shown = seen.find("\"text\":\"" + c.box + "\"") != std::string::npos &&
                    seen.find("\"visible\":true") != std::string::npos;
            if (!shown) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(shown) << seen;
        if (c.answerWithSignal) {
            ::kill(child->pid, SIGTERM);
        } else {
            child->Send("key Return\n");
        }
        EXPECT_EQ(Wait(*child, 20s), c.status);
        EXPECT_EQ(Restarted(), c.restarted);
    }
}

// ---------------------------------------------------------------------------------------------
// The program's HTTP settings: a private certificate authority for HTTPS, the download limit.

TEST_F(VintrelProcessTest, TheUpdaterKeepsToTheProgramsHttpSettings) {
    // A stalled download ends at HttpDownloadTimeoutMs, not after half an hour.
    Publish(Release{good_, &key_, "1.0.110.0", "HttpDownloadTimeoutMs=1500\n"});
    sim_.Fault("stall", 0, "ResGallery.rcc", "60");
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 15s);
    ExpectOldProgramIntact();
}

TEST_F(VintrelProcessTest, HttpsFromAServerOfAPrivateAuthorityNamedByHttpCaFile) {
    // An https address always goes to port 443; the release comes from the data file there.
    const std::string data = release_.File("tls.json");
    WriteAll(data,
             R"({"release": {"package_link": "pkg", "files": {"pexilo": )" + Json(ClientStub("new")) + "}}}");
    const std::string certificates = std::string(PEXILO_SOURCE_DIR) + "/tests/portal/data/";
    PortalSimProcess::Options options;
    options.dataFile = data;
    options.port = 443;
    options.tlsCert = certificates + "test_server.pem";
    options.tlsKey = certificates + "test_server.key";
    std::unique_ptr<PortalSimProcess> tls;
    for (int attempt = 0; attempt < 20; ++attempt) {
        tls = std::make_unique<PortalSimProcess>(options);
        if (tls->Running()) break;
        std::this_thread::sleep_for(250ms);  // still held by a previous run
    }
    ASSERT_TRUE(tls->Running()) << "HTTPS test server on 127.0.0.1:443: " << tls->Error();

    const std::string xml = CatalogXml("1.0.110.0", "pkg", {{"pexilo", ClientStub("new")}});
    WriteAll(program_.File("releaseCatalog"), xml);
    WriteAll(program_.File("releaseCatalog.sig"), key_.Sign(xml));
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "with HttpCaFile" : "without");
        std::filesystem::remove(program_.File("restarted.log"));
        WriteAll(program_.File("PRESET.DAT"),
                 "[SETTINGS]\nUpdateKey=" + key_.PublicHex() + "\n" +
                     (trusted ? "HttpCaFile=" + certificates + "test_ca.pem\n" : ""));
        const auto child = Spawn({program_.File("vintrel"), "/p", program_.File("releaseCatalog"), "/d",
                                  "https://127.0.0.1/release", "--unattended"},
                                 Environment());
        EXPECT_EQ(Wait(*child), trusted ? 0 : 1);
        EXPECT_EQ(Restarted(), trusted ? "new \n" : "old \n");
    }
}

// ---------------------------------------------------------------------------------------------
// The release script.

TEST_F(VintrelProcessTest, AReleaseSignedByTheReleaseScriptIsInstalled) {
    TempDir secrets;
    const std::string keyFile = secrets.File("signing.pem");
    const std::string script = std::string(PEXILO_SOURCE_DIR) + "/tools/release/sign_release";
    WriteAll(release_.File("pexilo"), ClientStub("new"));
    const auto sign = [&](const std::string& version) {
        return script + " --key " + keyFile + " --version '" + version + "' --link " + kLink + " --out " +
               release_.path().string() + " --catalog releaseCatalog.xml " + release_.File("pexilo") +
               " > /dev/null 2>&1";
    };
    ASSERT_EQ(std::system((script + " --new-key " + keyFile + " > " + release_.File("key.txt")).c_str()), 0);
    // Only versions the programs accept are signed.
    for (const char* bad : {"1.0.110", "1.0.-1.0", "1.0.65536.0", "1.0.110.0x", " 1.0.110.0"}) {
        EXPECT_NE(std::system(sign(bad).c_str()), 0) << bad;
    }
    ASSERT_EQ(std::system(sign("1.0.110.0").c_str()), 0);
    std::string key = ReadAll(release_.File("key.txt"));
    ASSERT_EQ(key.rfind("UpdateKey=", 0), 0u) << key;
    WriteAll(program_.File("PRESET.DAT"), "[SETTINGS]\n" + key);
    std::filesystem::copy_file(release_.File("releaseCatalog.xml"), program_.File("releaseCatalog"));
    std::filesystem::copy_file(release_.File("releaseCatalog.xml.sig"), program_.File("releaseCatalog.sig"));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Restarted(), "new \n");
}

}  // namespace
