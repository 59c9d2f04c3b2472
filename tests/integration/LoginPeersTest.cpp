// The portal login of pexilo-ua against its peers on loopback: the portal simulator, kamailio
// behind the scrambling relay as the SIP server the portal names, and stund on 127.0.0.1 and
// 127.0.0.2. A missing peer fails the test. The choice among two local addresses runs in a
// network namespace of the test's own (TwoAddressLogin below).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "PeerProcess.h"
#include "StunServerProcess.h"
#include "portal/PortalSimProcess.h"
#include "sip/CallTestSupport.h"
#include "support/ReleaseSigning.h"
#include "support/TempDir.h"

using integration::AgentProcess;
using integration::PeerProcess;

namespace {

// Directory of the peer templates: kamailio_proxy.cfg and the sipp scenarios.
const std::string kPeers = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/peers/";
// The scrambling relay script that sits between the agent and kamailio.
const std::string kRelay = std::string(PEXILO_SOURCE_DIR) + "/tools/scramble_relay/scramble_relay.py";
// The phone number of the simulator's account. Logging in with it must reach the same account as
// logging in with the user name.
const char* kPhone = "13800138000";

// The value of `name` in an event line. A quoted value comes back without its quotes (group 2); an
// unquoted one runs up to the next ',' or '}' (group 3). Returns empty when the field is absent.
// Example: {"result":2,"text":"x"} gives "2" for result and "x" for text. The first match wins,
// and escapes are left as they are; TextField unescapes.
std::string Field(const std::string& line, const std::string& name) {
    const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|([^,}]*))");
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) return {};
    return m[2].matched ? m[2].str() : m[3].str();
}

// The whole file as a string, or empty when it cannot be opened.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A TCP port on 127.0.0.1 where nothing listens.
std::uint16_t DeadTcpPort() {
    // Binds port 0 so the kernel picks a free port, reads the port back with getsockname, then
    // closes the socket. Connecting to that port is then refused because nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Starts, per test, kamailio from the kamailio_proxy.cfg template, the scrambling relay in front
// of it, and stund on two loopback addresses. Each test then starts its own portal simulators and
// agent processes against them.
class PortalLogin : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string kamailio = integration::FindProgram(std::vector<std::string>{"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"});
        ASSERT_FALSE(kamailio.empty()) << "kamailio is missing (scripts/setup)";
        ASSERT_FALSE(integration::FindProgram("stund").empty()) << "stund is missing (scripts/setup)";
        sipPort = siptest::FreeUdpPort();
        std::string cfg = ReadAll(kPeers + "kamailio_proxy.cfg");
        // Fills the template's placeholders: the SIP port, a fixed value for @ECHO@ and a free
        // port for @ECHO_PORT@.
        cfg = std::regex_replace(cfg, std::regex("@PORT@"), std::to_string(sipPort));
        cfg = std::regex_replace(cfg, std::regex("@ECHO@"), "9999");
        cfg = std::regex_replace(cfg, std::regex("@ECHO_PORT@"), std::to_string(siptest::FreeUdpPort()));
        std::ofstream(dir.File("kamailio.cfg")) << cfg;
        server = integration::StartKamailio(kamailio, dir.File("kamailio.cfg"), dir.path().string(),
                                            dir.File("kamailio.out"));
        // Waits up to 10 s until kamailio has bound its port, so that no REGISTER goes out before
        // it listens.
        ASSERT_TRUE(integration::WaitUntilBound(sipPort, 10000)) << server->Log();
        relayPort = siptest::FreeUdpPort();
        // The relay listens on relayPort and forwards to kamailio. The portal names Relayed() as
        // the SIP server, so the agent's SIP traffic goes through the relay.
        relay = integration::StartRelay(kRelay, relayPort, sipPort, dir.File("relay.out"));
        ASSERT_TRUE(integration::WaitUntilBound(relayPort, 5000)) << relay->Log();
        stunPort = siptest::FreeUdpPort();
        stun = std::make_unique<integration::StunServerProcess>("127.0.0.1", "127.0.0.2", stunPort,
                                                                dir.File("stund.log"));
        ASSERT_TRUE(stun->WaitReady()) << ReadAll(dir.File("stund.log"));
    }

    // A portal simulator whose account alice (phone 13800138000) names `servers` as its SIP
    // servers, with the catalog at `version`, signed with the test's release key (`signer`)
    // unless that is null.
    std::unique_ptr<PortalSimProcess> Portal(const std::string& name, const std::vector<std::string>& servers,
                                             const std::string& version = "1.0.109.716",
                                             const SigningKey* signer = nullptr) {
        // One data file per simulator name, so several simulators in one test do not overwrite
        // each other's data.
        const std::string data = dir.File(name + ".json");
        // The portal data gives alice three contacts with contacts_page_size 2. Only servers[0]
        // and servers[1] are read, so `servers` must hold at least two entries.
        std::ofstream(data) << R"({"portal_path": "/gprs/mc.asp", "accounts": [{"user": "alice", "phone": ")" << kPhone
                            << R"(", "password": "secret", "class": 2, "sip_servers": [")" << servers[0] << R"(", ")"
                            << servers[1] << R"("], "contacts": [[1, "13900000001", "Zhang"], [2, "13900000002", "Li"],
                            [3, "13900000003", "Wang"]]}], "contacts_page_size": 2,
                            "release": {"version": ")" << version
                            << R"(", "download_base": "{base}/release", "catalog": "releaseCatalog.xml",
                            "package_link": "pkg", "files": {"pexilo": "x"}}})";
        PortalSimProcess::Options options;
        options.dataFile = data;
        // Only with a signer does the simulator get a release key file. Without one, its catalog
        // is served unsigned.
        if (signer != nullptr) {
            options.releaseKey = dir.File(name + "-release.pem");
            EXPECT_TRUE(signer->SavePem(options.releaseKey));
        }
        auto sim = std::make_unique<PortalSimProcess>(options);
        // EXPECT, not ASSERT: the failure is recorded but the simulator is still returned, so the
        // caller goes on and its own waits fail with the agent's output.
        EXPECT_TRUE(sim->Running()) << sim->Error();
        return sim;
    }

    // The SIP server address the portal hands out: the relay on loopback.
    std::string Relayed() const { return "127.0.0.1:" + std::to_string(relayPort); }

    // The agent in `home` trusts catalogs signed with the test's release key.
    void TrustReleaseKey(const std::string& home) {
        // Writes a fresh PRESET.DAT that holds only UpdateKey, the public half of this fixture's
        // releaseKey, so catalogs signed with it pass. A later write of PRESET.DAT to the same
        // home replaces it.
        std::filesystem::create_directories(dir.File(home));
        std::ofstream(dir.File(home) + "/PRESET.DAT") << "[SETTINGS]\nUpdateKey=" << releaseKey.PublicHex() << "\n";
    }

    // Starts pexilo-ua with its own home, the credentials, the portal list (comma-separated), null
    // audio and the fixture's STUN server. The local address is pinned unless `localAddress` is
    // empty. Extra options come last, and stderr goes to <home>.err.
    std::unique_ptr<AgentProcess> Agent(const std::string& home, const std::string& user, const std::string& portals,
                                        std::vector<std::string> extra = {}, const std::string& password = "secret") {
        std::filesystem::create_directories(dir.File(home));
        std::vector<std::string> args = {
            PEXILO_UA, "--home",       dir.File(home),  "--user",
            user,      "--password",   password,        "--portal",
            portals,   "--null-audio", "--stun-server", "127.0.0.1:" + std::to_string(stunPort)};
        if (!localAddress.empty()) args.insert(args.end(), {"--local-address", localAddress});
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<AgentProcess>(args, dir.File(home + ".err"));
    }

    // The texts of the login_status events so far.
    static std::vector<std::string> Statuses(AgentProcess& agent) {
        // The login_status texts in the order the agent emitted them.
        std::vector<std::string> texts;
        for (const std::string& line : agent.Events("login_status")) texts.push_back(Field(line, "text"));
        return texts;
    }

    void TearDown() override {
        if (HasFailure() && server) std::cerr << "---- kamailio ----\n" << server->Log() << "\n";
    }

    // One temporary directory for the whole test. Every home, log and config lives in it.
    TempDir dir;
    // One release key per test. Portal() signs with it and TrustReleaseKey makes an agent trust
    // it.
    SigningKey releaseKey;
    std::string localAddress = "127.0.0.1";  // pinned; empty: the agent lists the machine's own
    std::uint16_t sipPort = 0;
    std::uint16_t relayPort = 0;
    std::uint16_t stunPort = 0;
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<PeerProcess> relay;
    std::unique_ptr<integration::StunServerProcess> stun;
};

// The five status texts of a login that goes through without any retry, in order. Tests with
// retries build on it by inserting or appending the retry texts.
const std::vector<std::string> kFullSequence = {"正在准备数据，请稍候......", "正在检测程序版本......",
                                                "正在检测网络状态......", "正在获取通讯录......",
                                                "准备完毕，正在登录......"};

// One simulator serves both logins. Each login gets its own home and must register as alice
// through the relayed server.
TEST_F(PortalLogin, ByAccountAndByPhoneRegisterWithTheServerTheLoginNames) {
    auto sim = Portal("sim", {Relayed(), Relayed()});
    for (const char* user : {"alice", kPhone}) {
        auto agent = Agent(std::string("home-") + user, user, sim->Server());
        const auto logged = agent->WaitEvent("logged_in", 15000);
        ASSERT_TRUE(logged) << agent->Output();
        // The logged_in event names the SIP server the portal gave out.
        EXPECT_NE(logged->find(Relayed()), std::string::npos) << *logged;
        // Class 2 in the portal data comes back as this class text.
        EXPECT_EQ(Field(*logged, "class"), "黄金贵宾用户");
        const auto registered = agent->WaitEvent("registered", 15000);
        ASSERT_TRUE(registered) << agent->Output() << ReadAll(dir.File(std::string("home-") + user + "/talk.dat"));
        // Even the login by phone registers as the account's user name.
        EXPECT_EQ(Field(*registered, "user"), "alice");
        EXPECT_EQ(Statuses(*agent), kFullSequence) << user;
        agent->Send("quit");
        EXPECT_EQ(agent->WaitExit(5000), 0);
    }
    // The simulator's log must show both kinds of login request.
    const std::string log = sim->Control("log");
    EXPECT_NE(log.find("LoginByAccount"), std::string::npos);
    EXPECT_NE(log.find("LoginByPhone"), std::string::npos);
}

// The first portal refuses the connection. The agent retries with the second, which answers, and
// keeps using it.
TEST_F(PortalLogin, FirstPortalDownTheSecondAnswersAndStaysInUse) {
    auto sim = Portal("sim", {Relayed(), Relayed()});
    const std::string dead = "127.0.0.1:" + std::to_string(DeadTcpPort());
    // The second portal is given as a base address plus path rather than as Server(), so both
    // forms must be accepted.
    auto agent = Agent("home", "alice", dead + "," + sim->Base() + "/gprs/mc.asp");
    ASSERT_TRUE(agent->WaitEvent("registered", 20000)) << agent->Output();
    // Exactly one retry text, right after the first step. The rest is the full sequence.
    const std::vector<std::string> expected = {kFullSequence[0], "当前连接失败，正在重试......", kFullSequence[1],
                                               kFullSequence[2], kFullSequence[3], kFullSequence[4]};
    EXPECT_EQ(Statuses(*agent), expected);
    // The requests after the login went to the portal that answered: the servers stayed swapped.
    const std::string log = sim->Control("log");
    EXPECT_NE(log.find("QueryUpdate"), std::string::npos) << log;
    EXPECT_NE(log.find("DownloadContacts"), std::string::npos) << log;
}

// A wrong password is an answer, not a failure to connect, so the agent must not try the second
// portal.
TEST_F(PortalLogin, WrongPasswordAsksOnlyTheFirstPortal) {
    auto first = Portal("first", {Relayed(), Relayed()});
    auto second = Portal("second", {Relayed(), Relayed()});
    auto agent = Agent("home", "alice", first->Server() + "," + second->Server(), {}, "wrong");
    const auto failed = agent->WaitEvent("login_failed", 15000);
    ASSERT_TRUE(failed) << agent->Output();
    // The exit code equals the login result: 2 here.
    EXPECT_EQ(Field(*failed, "result"), "2");
    EXPECT_EQ(agent->WaitExit(5000), 2);
    // The second simulator received no request at all.
    EXPECT_EQ(second->Count(), 0);
    EXPECT_TRUE(agent->Events("registered").empty());
}

// Both portals refuse connections. The agent retries once and ends with result 4 and exit code 4.
TEST_F(PortalLogin, BothPortalsDownIsResultFour) {
    const std::string a = "127.0.0.1:" + std::to_string(DeadTcpPort());
    const std::string b = "127.0.0.1:" + std::to_string(DeadTcpPort());
    auto agent = Agent("home", "alice", a + "," + b);
    // A longer wait than for one portal, because both must fail first.
    const auto failed = agent->WaitEvent("login_failed", 30000);
    ASSERT_TRUE(failed) << agent->Output();
    EXPECT_EQ(Field(*failed, "result"), "4");
    const std::vector<std::string> expected = {kFullSequence[0], "当前连接失败，正在重试......", "连接服务器失败......"};
    EXPECT_EQ(Statuses(*agent), expected);
    EXPECT_EQ(agent->WaitExit(5000), 4);
}

// stund is stopped before the agent starts, so no STUN request is answered on either address.
TEST_F(PortalLogin, StunFailingOnBothServersIsResultFive) {
    auto sim = Portal("sim", {Relayed(), Relayed()});
    stun->Stop();
    auto agent = Agent("home", "alice", sim->Server());
    const auto failed = agent->WaitEvent("login_failed", 30000);
    ASSERT_TRUE(failed) << agent->Output();
    EXPECT_EQ(Field(*failed, "result"), "5");
    const auto statuses = Statuses(*agent);
    ASSERT_FALSE(statuses.empty());
    // The last status is the network-unavailable text.
    EXPECT_EQ(statuses.back(), "网络不可用，请重试......");
    EXPECT_EQ(agent->WaitExit(5000), 5);
}

TEST_F(PortalLogin, UpdatesDeclinedAndAccepted) {
    struct Case {
        const char* version;
        bool required;
        bool accept;
        bool registers;  // the login goes on
    };
    const Case cases[] = {{"1.0.109.800", false, false, true},
                          {"1.0.109.800", false, true, false},
                          {"1.0.110.0", true, false, false},
                          {"1.0.110.0", true, true, false}};
    // Numbers the simulator and the home of each case, so no case sees the files of another.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.accept ? " accepted" : " declined"));
        auto sim = Portal("sim" + std::to_string(n), {Relayed(), Relayed()}, c.version, &releaseKey);
        const std::string home = "home" + std::to_string(n++);
        // Trusting the key is needed here, because the catalogs are signed with releaseKey.
        TrustReleaseKey(home);
        // A stand-in updater that notes its arguments.
        const std::string updater = dir.File(home) + "/vintrel";
        // The script writes its arguments to updater-args beside itself, so the test can tell
        // whether it ran and how.
        std::ofstream(updater) << "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/updater-args\"\n";
        ::chmod(updater.c_str(), 0755);
        std::vector<std::string> extra;
        // --accept-update answers the update offer with yes. Without it the agent declines.
        if (c.accept) extra.push_back("--accept-update");
        auto agent = Agent(home, "alice", sim->Server(), extra);
        const auto offered = agent->WaitEvent("update_offered", 15000);
        ASSERT_TRUE(offered) << agent->Output();
        EXPECT_EQ(Field(*offered, "version"), c.version);
        EXPECT_EQ(Field(*offered, "required"), c.required ? "true" : "false");
        // An update the agent goes on without: registration, then quit with exit code 0.
        if (c.registers) {
            ASSERT_TRUE(agent->WaitEvent("registered", 15000)) << agent->Output();
            agent->Send("quit");
            EXPECT_EQ(agent->WaitExit(5000), 0);
        } else {
            const auto failed = agent->WaitEvent("login_failed", 15000);
            ASSERT_TRUE(failed) << agent->Output();
            EXPECT_EQ(Field(*failed, "result"), "3");
            EXPECT_EQ(agent->WaitExit(5000), 3);
        }
        // The updater may still be running when the agent has exited. The loop polls up to 50
        // times at 50 ms, about 2.5 s.
        if (c.accept) {
            for (int i = 0; i < 50 && !std::filesystem::exists(dir.File(home) + "/updater-args"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // The updater gets the catalog name and the simulator's download base.
            EXPECT_EQ(ReadAll(dir.File(home) + "/updater-args"), "/p releaseCatalog /d " + sim->Base() + "/release\n");
        } else {
            // A declined update never starts the updater.
            EXPECT_FALSE(std::filesystem::exists(dir.File(home) + "/updater-args"));
        }
    }
}

// A shell script standing for the client: it notes its tag and arguments in "restarted.log".
std::string ClientStub(const std::string& tag) {
    // Each start of the stub appends its tag and arguments to restarted.log in its own directory,
    // so the log shows whether the old or the new client ran.
    return "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo \"" + tag + " $*\" >> restarted.log\n";
}

// Waits up to `ms` for `path` to hold `text`.
bool WaitForText(const std::string& path, const std::string& text, int ms) {
    // Time is counted in 50 ms sleeps, not by the clock. Example: ms = 120 reads the file at 0, 50
    // and 100, three reads in all.
    for (int waited = 0; waited < ms; waited += 50) {
        if (ReadAll(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs the real updater (PEXILO_VINTREL) in place of the stub, once for an optional and once for a
// required version.
TEST_F(PortalLogin, AnAcceptedUpdateIsInstalledByTheUpdaterAndTheNewClientStarted) {
    // The updater runs as it does on a machine without a display: without windows.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    struct Case {
        const char* version;
        bool required;
    };
    int n = 0;
    for (const Case& c : {Case{"1.0.109.800", false}, Case{"1.0.110.0", true}}) {
        SCOPED_TRACE(c.version);
        // The simulator has no key and serves the default version. The catalog actually used comes
        // from the release directory named at the end of this setup.
        auto sim = Portal("up" + std::to_string(n), {Relayed(), Relayed()});
        const std::string home = "uphome" + std::to_string(n);
        // Each case has its own release directory: catalog, signature and package.
        const std::string release = dir.File("release" + std::to_string(n++));
        TrustReleaseKey(home);
        // The old client stub lives in the home beside the updater. The new one lies in the
        // release's pkg directory.
        std::filesystem::create_directories(release + "/pkg");
        std::filesystem::copy_file(PEXILO_VINTREL, dir.File(home) + "/vintrel");
        std::ofstream(dir.File(home) + "/pexilo") << ClientStub("old");
        ::chmod((dir.File(home) + "/pexilo").c_str(), 0755);
        std::ofstream(release + "/pkg/pexilo") << ClientStub("new");
        // The catalog offers c.version with the package link "pkg" and one file, pexilo, whose
        // content is the new stub.
        const std::string catalog = CatalogXml(c.version, "pkg", {{"pexilo", ClientStub("new")}});
        std::ofstream(release + "/releaseCatalog.xml") << catalog;
        // The signature file lies beside the catalog and is made with releaseKey, which
        // TrustReleaseKey made the agent trust.
        std::ofstream(release + "/releaseCatalog.xml.sig") << releaseKey.Sign(catalog);
        // Points the simulator at this release directory. Escape makes the path fit into the query
        // string.
        sim->Control("release?dir=" + PortalSimProcess::Escape(release));

        auto agent = Agent(home, "alice", sim->Server(), {"--accept-update"});
        const auto offered = agent->WaitEvent("update_offered", 15000);
        ASSERT_TRUE(offered) << agent->Output();
        EXPECT_EQ(Field(*offered, "version"), c.version);
        EXPECT_EQ(Field(*offered, "required"), c.required ? "true" : "false");
        // The offer tells that the updater program carries it out.
        EXPECT_EQ(Field(*offered, "through"), "updater");
        const auto failed = agent->WaitEvent("login_failed", 15000);
        ASSERT_TRUE(failed) << agent->Output();
        EXPECT_EQ(Field(*failed, "result"), "3");
        // Handing over to the updater ends the login with result 3, for the optional version too.
        EXPECT_EQ(agent->WaitExit(5000), 3);
        // The updater fetched the release, put it in place and started the new client.
        EXPECT_TRUE(WaitForText(dir.File(home) + "/restarted.log", "new", 30000))
            << ReadAll(dir.File(home) + "/restarted.log");
        // The updater replaced the client in the home with the new stub's content.
        EXPECT_EQ(ReadAll(dir.File(home) + "/pexilo"), ClientStub("new"));
        // Only the new client was started. The old one never ran.
        EXPECT_EQ(ReadAll(dir.File(home) + "/restarted.log").find("old"), std::string::npos);
    }
}

// An updater whose start fails: a required update ends the login, while an optional one is
// reported and the login goes on.
TEST_F(PortalLogin, AnUpdaterThatCannotStartIsReported) {
    struct Case {
        const char* version;
        bool required;
    };
    int n = 0;
    for (const Case& c : {Case{"1.0.109.800", false}, Case{"1.0.110.0", true}}) {
        SCOPED_TRACE(c.version);
        auto sim = Portal("bad" + std::to_string(n), {Relayed(), Relayed()}, c.version, &releaseKey);
        const std::string home = "badhome" + std::to_string(n++);
        TrustReleaseKey(home);
        // An updater whose interpreter is missing: the start itself fails.
        const std::string updater = dir.File(home) + "/vintrel";
        // The interpreter named by the first line does not exist, so the process start itself
        // fails.
        std::ofstream(updater) << "#!/nonexistent/interpreter\n";
        ::chmod(updater.c_str(), 0755);
        auto agent = Agent(home, "alice", sim->Server(), {"--accept-update"});
        // A required update that cannot start ends the login with result 3, and the event text
        // says why.
        if (c.required) {
            const auto failed = agent->WaitEvent("login_failed", 15000);
            ASSERT_TRUE(failed) << agent->Output();
            EXPECT_EQ(Field(*failed, "result"), "3");
            EXPECT_NE(Field(*failed, "text").find("could not be started"), std::string::npos) << *failed;
            EXPECT_EQ(agent->WaitExit(5000), 3);
        } else {
            // A recommended update that cannot be started is reported and the login goes on.
            const auto reported = agent->WaitEvent("update_failed", 15000);
            ASSERT_TRUE(reported) << agent->Output();
            // The reason names the updater's file.
            EXPECT_NE(Field(*reported, "reason").find("vintrel"), std::string::npos) << *reported;
            ASSERT_TRUE(agent->WaitEvent("registered", 15000)) << agent->Output();
            agent->Send("quit");
            EXPECT_EQ(agent->WaitExit(5000), 0);
        }
    }
}

// Three catalogs the agent must refuse: unsigned, signed by an untrusted key, and signed by the
// test's key while the agent trusts only its built-in key. Each time no update is offered, the
// updater never runs and the login registers.
TEST_F(PortalLogin, ACatalogTheUpdaterWouldRefuseIsNoUpdateAndTheLoginGoesOn) {
    // A second key that no agent is told to trust.
    SigningKey other;
    struct Case {
        const char* what;
        const SigningKey* signer;  // of the served catalog
        bool trusted;              // the agent names the test's key in UpdateKey
    };
    int n = 0;
    // Only the third case leaves TrustReleaseKey out.
    for (const Case& c : {Case{"unsigned", nullptr, true}, Case{"signed by another key", &other, true},
                          Case{"signed, but the program knows only its built-in key", &releaseKey, false}}) {
        SCOPED_TRACE(c.what);
        // A required update: offered, it would end the login.
        auto sim = Portal("untrusted" + std::to_string(n), {Relayed(), Relayed()}, "1.0.110.0", c.signer);
        const std::string home = "untrusted" + std::to_string(n++);
        // Without this call the home has no PRESET.DAT and so no UpdateKey.
        if (c.trusted) TrustReleaseKey(home);
        // Needed when TrustReleaseKey was skipped, since the updater is written into this
        // directory.
        std::filesystem::create_directories(dir.File(home));
        const std::string updater = dir.File(home) + "/vintrel";
        std::ofstream(updater) << "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/updater-args\"\n";
        ::chmod(updater.c_str(), 0755);
        auto agent = Agent(home, "alice", sim->Server(), {"--accept-update"});
        // The login goes on even though the version is required, because the catalog was refused.
        ASSERT_TRUE(agent->WaitEvent("registered", 15000)) << agent->Output();
        EXPECT_TRUE(agent->Events("update_offered").empty()) << agent->Output();
        agent->Send("quit");
        EXPECT_EQ(agent->WaitExit(5000), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.File(home) + "/updater-args"));
        // The agent log notes the refusal.
        EXPECT_NE(ReadAll(dir.File(home) + "/talk.dat").find("Update catalog refused"), std::string::npos);
    }
}

// A JSON string field of an event line, unescaped.
std::string TextField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    std::size_t i = line.find(key);
    if (i == std::string::npos) return {};
    std::string text;
    for (i += key.size(); i < line.size() && line[i] != '"'; ++i) {
        // A backslash that is the last character of the line is kept as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            text.push_back(line[i]);
            continue;
        }
        switch (line[++i]) {
            case 'r': text.push_back('\r'); break;
            case 'n': text.push_back('\n'); break;
            case 't': text.push_back('\t'); break;
            case 'u': text.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16))); i += 4; break;
            default: text.push_back(line[i]); break;
        }
    }
    return text;
}

// Runs the diagnosis once per fault and compares the report text after the system line in full,
// together with the ok flag and the exit code.
TEST_F(PortalLogin, DiagnosticsReportEachFaultAsTheWindowShowsIt) {
    // The rule line is 52 '=' characters.
    const std::string rule(52, '=');
    const std::string head = "当前软件版本：1.0.109.716\r\n" + rule + "\r\n";
    const std::string network = "检测网络连接...\t\t\t\t 完毕 ( √ )\r\n";
    const std::string loginOk = "准备登录数据...\t\t\t\t 完毕 ( √ )\r\n";
    const std::string serviceOk = "检测服务状态...\t\t\t\t 完毕 ( √ )\r\n";
    // The cases run in declaration order, and stun->Stop() is never undone. kStun must therefore
    // stay the last entry.
    enum class Fault { kNone, kPortal, kRefused, kNoAnswer, kStun };  // STUN stopped last: it stays down
    struct Case {
        Fault fault;
        std::string report;  // after the system line
        // Whether the diagnosis succeeded. It also decides the exit code: 0 or 1.
        bool ok;
    };
    // The reports differ in the step marked ( Χ ) and in the verdict line. Every step after the
    // failing one is left out.
    const Case cases[] = {
        {Fault::kNone,
         head + network + loginOk + serviceOk + "连接到服务器...\t\t\t\t 完毕 ( √ )\r\n" + rule +
             "\r\n诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭\r\n",
         true},
        {Fault::kPortal,
         head + network + "准备登录数据...\t\t\t\t 完毕 ( Χ )\r\n" + rule + "\r\n无法启动登录服务，请于客服联系。\r\n",
         false},
        {Fault::kRefused,
         head + network + loginOk + serviceOk + "连接到服务器...\t\t\t\t 完毕 ( Χ )\r\n" + rule +
             "\r\n诊断结果：服务器拒绝(0x.8403)。请联系客服。\r\n",
         false},
        {Fault::kNoAnswer,
         head + network + loginOk + serviceOk + "连接到服务器...\t\t\t\t 完毕 ( Χ )\r\n" + rule +
             "\r\n诊断结果：服务器无响应。请联系客服。\r\n",
         false},
        {Fault::kStun,
         head + network + loginOk + "检测服务状态...\t\t\t\t 完毕 ( Χ )\r\n" + rule +
             "\r\n程序无法到达服务网络，请联系客服。\r\n",
         false},
    };
    // The refusing registrar speaks plain SIP; the others are reached as the portal names them.
    const std::string sipp = integration::FindProgram(std::vector<std::string>{"/usr/bin/sipp", "/usr/local/bin/sipp"});
    ASSERT_FALSE(sipp.empty()) << "sipp is missing (Debian package sip-tester, scripts/setup)";
    const std::uint16_t refusingPort = siptest::FreeUdpPort();
    // A sipp registrar that refuses every REGISTER. It speaks plain SIP, so the kRefused case
    // turns scrambling off.
    PeerProcess refusing({sipp, "-sf", kPeers + "sipp_registrar_refuse.xml", "-i", "127.0.0.1", "-mi", "127.0.0.1",
                          "-p", std::to_string(refusingPort), "-nostdin"},
                         dir.File("sipp.out"));
    // Waits until sipp has bound its port before any agent is pointed at it.
    ASSERT_TRUE(integration::WaitUntilBound(refusingPort, 5000)) << refusing.Log();
    const std::string refusingServer = "127.0.0.1:" + std::to_string(refusingPort);
    // A free UDP port that nothing binds: REGISTERs sent there get no answer.
    const std::string silentServer = "127.0.0.1:" + std::to_string(siptest::FreeUdpPort());

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Every case except kRefused and kNoAnswer uses the relayed kamailio.
        std::string server = Relayed();
        if (c.fault == Fault::kRefused) server = refusingServer;
        if (c.fault == Fault::kNoAnswer) server = silentServer;
        // The portal names the same server twice, so the agent has no other server to fall back
        // on.
        auto sim = Portal("diag" + std::to_string(n), {server, server});
        const std::string home = "diaghome" + std::to_string(n++);
        std::filesystem::create_directories(dir.File(home));
        // The public web sites of the network step: here the simulator's web server.
        std::ofstream(dir.File(home) + "/PRESET.DAT") << "[SETTINGS]\nDiagnoseSites=" << sim->Server() << "\n";
        // Only the kPortal case uses it, as both portals.
        const std::string dead = "127.0.0.1:" + std::to_string(DeadTcpPort());
        // Stopped here for the kStun case. The stop lasts for every later case too.
        if (c.fault == Fault::kStun) stun->Stop();
        std::vector<std::string> extra = {"--diagnose"};
        // The refusing sipp reads plain SIP, so its case turns scrambling off.
        if (c.fault == Fault::kRefused) extra = {"--diagnose", "--wire-scramble", "0"};
        auto agent = Agent(home, "alice", c.fault == Fault::kPortal ? dead + "," + dead : sim->Server(), extra);
        // Up to 60 s, because the failing steps wait for their own timeouts.
        const auto diagnosis = agent->WaitEvent("diagnosis", 60000);
        ASSERT_TRUE(diagnosis) << agent->Output();
        const std::string report = TextField(*diagnosis, "report");
        const std::string system = "操作系统：";
        // The report starts with the system line. Its contents depend on the machine, so only its
        // presence is checked.
        ASSERT_EQ(report.rfind(system, 0), 0u) << report;
        const std::size_t lineEnd = report.find("\r\n");
        ASSERT_NE(lineEnd, std::string::npos);
        // The system line must carry text after its label.
        EXPECT_GT(lineEnd, system.size()) << "the system line names the distribution";
        // Everything after the system line's CRLF must match the case's report exactly.
        EXPECT_EQ(report.substr(lineEnd + 2), c.report);
        EXPECT_EQ(Field(*diagnosis, "ok"), c.ok ? "true" : "false");
        // Exit code 0 for a clean diagnosis, 1 for any fault.
        EXPECT_EQ(agent->WaitExit(5000), c.ok ? 0 : 1);
    }
}

// The first server never answers the REGISTER. The agent gives it up, moves to the second and
// registers there.
TEST_F(PortalLogin, RegisterWithoutAnswerFallsOverToTheOtherServer) {
    // Server A takes the REGISTER and never answers; B is the relay.
    const std::string silent = "127.0.0.1:" + std::to_string(siptest::FreeUdpPort());
    auto sim = Portal("sim", {silent, Relayed()});
    auto agent = Agent("home", "alice", sim->Server());
    ASSERT_TRUE(agent->WaitEvent("registered", 30000)) << agent->Output();
    const auto statuses = Statuses(*agent);
    ASSERT_FALSE(statuses.empty());
    // The move to the other server shows up as the no-response retry text, last in the sequence.
    EXPECT_EQ(statuses.back(), "登录服务器没有响应，正在重试......");
}

// The choice among the machine's own addresses, in a network namespace of the test's own: one
// interface holding 198.18.7.1 and then 198.18.7.2 (so the agent, with no address pinned, lists
// exactly these two, in this order), and loopback, where the peers run as in the tests above.
// The test's thread enters the namespace for the whole test, so every peer it starts and every
// socket it opens is in there. iptables drops the datagrams a server must not hear.
class TwoAddressLogin : public PortalLogin {
protected:
    static constexpr const char* kFirst = "198.18.7.1";
    static constexpr const char* kSecond = "198.18.7.2";

    // Checks for ip, iptables and root, builds the namespace, switches this thread into it, and
    // only then runs the base SetUp, so kamailio, the relay and stund start inside.
    void SetUp() override {
        for (const char* tool : {"ip", "iptables"}) {
            ASSERT_FALSE(integration::FindProgram(tool).empty()) << tool << " is missing: run scripts/setup";
        }
        ASSERT_EQ(::geteuid(), 0u) << "the test needs root for its network namespace";
        // The name is "pxa" plus at most five digits of the pid. Example: pid 1234567 gives
        // pxa34567, and the interface name pxa34567-a has 10 characters, within Linux's
        // 15-character limit.
        name_ = "pxa" + std::to_string(::getpid() % 100000);
        const std::string n = name_;
        // The commands are joined with &&, so the first failure stops the rest. Both ends of the
        // veth pair stay in the namespace. kFirst is added before kSecond, which gives the listing
        // order the tests expect.
        const std::string make = "ip netns add " + n + " && ip -n " + n + " link set lo up && ip -n " + n +
                                 " link add " + n + "-a type veth peer name " + n + "-b && ip -n " + n +
                                 " addr add " + kFirst + "/24 dev " + n + "-a && ip -n " + n + " addr add " +
                                 kSecond + "/24 dev " + n + "-a && ip -n " + n + " link set " + n +
                                 "-a up && ip -n " + n + " link set " + n + "-b up";
        // The whole chain's output goes to netns.log, which is printed on failure.
        ASSERT_EQ(std::system(("(" + make + ") >" + dir.File("netns.log") + " 2>&1").c_str()), 0)
            << ReadAll(dir.File("netns.log"));
        // Set right after creation, so TearDown deletes the namespace even when a later step
        // fails.
        made_ = true;
        // Keeps the calling thread's current namespace to return to. /proc/thread-self is used
        // because setns moves only the calling thread.
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int inside = ::open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC);
        // Counts as entered only when both descriptors opened and setns succeeded.
        const bool entered = home_ >= 0 && inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0;
        if (inside >= 0) ::close(inside);
        ASSERT_TRUE(entered) << "cannot enter the namespace " << n;
        // With nothing pinned, the agent lists the namespace's own addresses.
        localAddress.clear();
        // Must run after entering, so every peer and socket of the base fixture is inside the
        // namespace.
        PortalLogin::SetUp();
    }

    // The base TearDown runs first, while the peers' logs are still reachable. Then the thread
    // returns to its original namespace.
    void TearDown() override {
        PortalLogin::TearDown();
        // home_ stays -1 when SetUp failed before opening it. Nothing is restored then.
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
        // The peers still in it keep it until they are stopped, right after this.
        if (made_) std::system(("ip netns del " + name_ + " >/dev/null 2>&1").c_str());
    }

    // Drops the UDP datagrams from `source` (every address when empty) to port `port`.
    bool Drop(const std::string& source, std::uint16_t port) {
        // Appends a rule to the OUTPUT chain inside the namespace. The agent's datagrams to
        // loopback are generated locally, so they pass through OUTPUT.
        const std::string from = source.empty() ? "" : " -s " + source;
        return std::system(("iptables -A OUTPUT -p udp" + from + " --dport " + std::to_string(port) +
                            " -j DROP >>" + dir.File("netns.log") + " 2>&1")
                               .c_str()) == 0;
    }

    // An agent with nothing pinned and REGISTER retransmissions on T1 = 250 ms, so that a
    // REGISTER is given up after about 1.8 s instead of 7 s.
    std::unique_ptr<AgentProcess> ListingAgent(const std::string& portals) {
        // PRESET.DAT holds only T1=250 (in ms) for this home.
        std::filesystem::create_directories(dir.File("home"));
        std::ofstream(dir.File("home") + "/PRESET.DAT") << "[SETTINGS]\nT1=250\n";
        // localAddress was cleared in SetUp, so this agent gets no --local-address.
        return Agent("home", "alice", portals);
    }

    // Each start of the SIP transport as "server from address".
    static std::vector<std::string> Transports(AgentProcess& agent) {
        std::vector<std::string> out;
        for (const std::string& line : agent.Events("sip")) {
            const std::string local = Field(line, "local");
            out.push_back(Field(line, "server") + " from " + local.substr(0, local.find(':')));
        }
        return out;
    }

    // The host of the Contact of each REGISTER the server took (its log notes them), each once.
    std::vector<std::string> ContactHosts() const {
        // Hosts come from the kamailio log in first-seen order, each once. The regex allows the
        // Contact with or without '<'.
        std::vector<std::string> hosts;
        const std::regex contact("REGISTER contact <?sip:[^@]*@([0-9.]+)");
        const std::string log = server->Log();
        for (auto it = std::sregex_iterator(log.begin(), log.end(), contact); it != std::sregex_iterator(); ++it) {
            if (std::find(hosts.begin(), hosts.end(), (*it)[1].str()) == hosts.end()) hosts.push_back((*it)[1].str());
        }
        return hosts;
    }

    // The namespace name, also the prefix of its two interface names.
    std::string name_;
    // True once the namespace exists. TearDown deletes it only then.
    bool made_ = false;
    // Descriptor of the thread's original network namespace, -1 until opened.
    int home_ = -1;
};

// Only the datagrams from kFirst to the relay are dropped. The agent must give up that address,
// move to kSecond at the same server and register.
TEST_F(TwoAddressLogin, RegisterWithoutAnswerMovesToTheNextLocalAddress) {
    // The server hears nothing from the first address; from the second it answers.
    auto sim = Portal("sim", {Relayed(), Relayed()});
    // The drop is in place before the agent starts, so no REGISTER from kFirst reaches the relay.
    ASSERT_TRUE(Drop(kFirst, relayPort)) << ReadAll(dir.File("netns.log"));
    auto agent = ListingAgent(sim->Server());
    const auto addresses = agent->WaitEvent("addresses", 10000);
    ASSERT_TRUE(addresses) << agent->Output();
    // The addresses event lists exactly the two namespace addresses, in the order they were added.
    EXPECT_NE(addresses->find(R"("list":["198.18.7.1","198.18.7.2"])"), std::string::npos) << *addresses;
    ASSERT_TRUE(agent->WaitEvent("registered", 30000)) << agent->Output() << relay->Log();
    // Two transport starts at the same server: first from kFirst, then from kSecond.
    const std::vector<std::string> expected = {Relayed() + " from " + kFirst, Relayed() + " from " + kSecond};
    EXPECT_EQ(Transports(*agent), expected);
    // The REGISTERs really left from the second address (the relay notes each new client).
    const std::string relayed = relay->Log();
    // The relay saw clients only from kSecond, since kFirst's datagrams were dropped before
    // reaching it.
    EXPECT_NE(relayed.find(std::string("client ") + kSecond + ":"), std::string::npos) << relayed;
    EXPECT_EQ(relayed.find(std::string("client ") + kFirst + ":"), std::string::npos) << relayed;
    // And named it: the STUN mapping learned through the first address was not carried over.
    EXPECT_EQ(ContactHosts(), std::vector<std::string>{kSecond}) << agent->Output();
    // Another address of the same server is no server swap: no "no answer" status.
    EXPECT_EQ(Statuses(*agent), kFullSequence);
    // A clean quit ends with exit code 0.
    agent->Send("quit");
    EXPECT_EQ(agent->WaitExit(5000), 0);
}

// Relay A is cut off for both addresses. After both fail, the agent moves to relay B, a second
// relay in front of the same kamailio, and starts again from kFirst.
TEST_F(TwoAddressLogin, NeitherLocalAddressAnsweredMovesToTheOtherServer) {
    // Server A hears neither address; server B, a second relay before the same kamailio, answers.
    const std::uint16_t otherPort = siptest::FreeUdpPort();
    // A second relay forwarding to the same kamailio port.
    auto other = integration::StartRelay(kRelay, otherPort, sipPort, dir.File("relay-b.out"));
    ASSERT_TRUE(integration::WaitUntilBound(otherPort, 5000)) << other->Log();
    const std::string serverB = "127.0.0.1:" + std::to_string(otherPort);
    auto sim = Portal("sim", {Relayed(), serverB});
    // An empty source drops datagrams from every address to relay A.
    ASSERT_TRUE(Drop("", relayPort)) << ReadAll(dir.File("netns.log"));
    auto agent = ListingAgent(sim->Server());
    ASSERT_TRUE(agent->WaitEvent("registered", 30000)) << agent->Output() << other->Log();
    // Both addresses at A, then B from the first address again.
    const std::vector<std::string> expected = {Relayed() + " from " + kFirst, Relayed() + " from " + kSecond,
                                               serverB + " from " + kFirst};
    // Both addresses at A, then B from kFirst. The agent registers at B before kSecond is tried
    // there.
    EXPECT_EQ(Transports(*agent), expected);
    // Relay B saw kFirst and never kSecond.
    EXPECT_EQ(other->Log().find(std::string("client ") + kSecond + ":"), std::string::npos) << other->Log();
    EXPECT_NE(other->Log().find(std::string("client ") + kFirst + ":"), std::string::npos) << other->Log();
    // Each REGISTER the server took named the address it left from: B's only the first.
    EXPECT_EQ(ContactHosts(), std::vector<std::string>{kFirst}) << agent->Output();
    // The one server change appends exactly one no-response text to the full sequence.
    std::vector<std::string> statuses = kFullSequence;
    statuses.push_back("登录服务器没有响应，正在重试......");
    EXPECT_EQ(Statuses(*agent), statuses);
    agent->Send("quit");
    EXPECT_EQ(agent->WaitExit(5000), 0);
}

// Neither server answers from either address. After trying all four pairs once, the agent reports
// registration_failed and does not start another round.
TEST_F(TwoAddressLogin, NoServerAnsweringFromEitherAddressIsReportedOnce) {
    const std::string silent = "127.0.0.1:" + std::to_string(siptest::FreeUdpPort());
    // Server B is a port that nothing binds, and A is cut off by the drop below.
    auto sim = Portal("sim", {Relayed(), silent});
    ASSERT_TRUE(Drop("", relayPort)) << ReadAll(dir.File("netns.log"));
    auto agent = ListingAgent(sim->Server());
    // Up to 40 s for four REGISTERs to time out.
    const auto failed = agent->WaitEvent("registration_failed", 40000);
    ASSERT_TRUE(failed) << agent->Output();
    // The failure reports status 888.
    EXPECT_EQ(Field(*failed, "status"), "888");
    // Each server from each address, then the failure instead of another round.
    const std::vector<std::string> expected = {Relayed() + " from " + kFirst, Relayed() + " from " + kSecond,
                                               silent + " from " + kFirst, silent + " from " + kSecond};
    EXPECT_EQ(Transports(*agent), expected);
    std::vector<std::string> statuses = kFullSequence;
    // Two no-response texts in this run.
    statuses.insert(statuses.end(), 2, "登录服务器没有响应，正在重试......");
    EXPECT_EQ(Statuses(*agent), statuses);
    EXPECT_TRUE(agent->Events("registered").empty());
    // No REGISTER reached kamailio at all.
    EXPECT_TRUE(ContactHosts().empty()) << server->Log();
}

}  // namespace
