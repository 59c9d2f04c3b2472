#include "client/LoginSequence.h"

#include <unistd.h>

#include <cstring>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramDirectory.h"
#include "app/ProgramInfo.h"
#include "app/TextConversion.h"
#include "app/UpdaterHandover.h"
#include "client/ContactSync.h"
#include "client/PhoneSession.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "portal/CatalogTrust.h"
#include "portal/VersionCatalog.h"
#include "portal/WebServerInterface.h"

struct CLoginSequence::Attempt {
    int id = 0;
    std::string account;
    std::string password;
    bool networkChecked = false;  // as it was when the attempt started
    std::uint16_t stunPort = 3478;
    std::string stunServer;  // fixed by the user, else empty
    // Results, read on the owner's thread once the worker is done with them.
    std::string serverA;
    std::string serverB;
    bool networkOk = false;
    contact_sync::Download download;
    bool contactsStep = false;  // the download was tried
    std::string currentServer;
    std::string text;
};

CLoginSequence::CLoginSequence(PhoneSession& session, WebServerInterface& portal, ILoginQuestions& questions)
    : session_(session), portal_(portal), questions_(questions) {
    session_.SetNoAnswerHandler([this] { return OnRegisterNoAnswer(); });
}

CLoginSequence::~CLoginSequence() {
    ++attempt_;
    session_.SetNoAnswerHandler(nullptr);
}

void CLoginSequence::StoreAccount(PreferenceSetting& settings, const std::string& account,
                                  const std::string& password, bool remember) {
    if (account.size() == 11) {
        settings.rememberCellPhone = remember;
        settings.rememberUserName = false;
        settings.cellPhone = account;
    } else {
        settings.rememberUserName = remember;
        settings.rememberCellPhone = false;
        settings.userName = account;
    }
    settings.rememberPassword = remember;
    if (remember) settings.password = password;
}

bool CLoginSequence::Start(const std::string& account, const std::string& password) {
    if (account.empty() || password.empty() || busy_ || (otherRunning_ && otherRunning_())) return false;
    auto attempt = std::make_shared<Attempt>();
    attempt->id = ++attempt_;
    attempt->account = account;
    attempt->password = password;
    attempt->networkChecked = networkChecked_;
    PreferenceSetting& settings = session_.Settings();
    if (fixedStun_) {
        attempt->stunServer = settings.stunServer;
        attempt->stunPort = settings.stunPort;
    }
    busy_ = true;
    session_.RunBlocking([this, attempt] { return Run(attempt) == 0; },
                         [this, attempt](bool) {
                             if (attempt->id != attempt_) return;  // cancelled: dropped
                             busy_ = false;
                             networkChecked_ = networkChecked_ || attempt->networkOk;
                             serverA_ = attempt->serverA;
                             serverB_ = attempt->serverB;
                             if (attempt->contactsStep) {
                                 contacts_ = attempt->download.contacts;
                                 contactsLoaded_ = attempt->download.complete;
                                 contact_sync::ApplyDownload(session_.Contacts(), attempt->download);
                             }
                             currentServer_ = attempt->currentServer;
                             const int result = std::atoi(attempt->text.c_str());
                             const std::size_t blank = attempt->text.find(' ');
                             Finish(attempt->id, result,
                                    blank == std::string::npos ? std::string() : attempt->text.substr(blank + 1));
                         });
    return true;
}

void CLoginSequence::Cancel() {
    ++attempt_;
    busy_ = false;
}

int CLoginSequence::PortalLoginStep(WebServerInterface& portal, PreferenceSetting& settings,
                                    const std::string& account, const std::string& password,
                                    bool stopOnWrongPassword, const std::function<bool()>& cancelled,
                                    const std::function<void()>& retrying, std::string& serverA,
                                    std::string& serverB) {
    const bool phone = account.size() == 11;
    bool wrongPassword = false;
    for (int round = 0; round < 2; ++round) {
        if (cancelled()) return -1;
        std::string a, b;
        bool loggedIn = false;
        if (phone) {
            portal.SetCredentials(account, "", password);
            std::string userName = settings.userName;
            loggedIn = portal.LoginByPhone(a, b, account, userName);
            if (loggedIn && !userName.empty()) {
                settings.userName = userName;
                portal.SetCredentials(account, userName, password);
            }
        } else {
            portal.SetCredentials("", account, password);
            loggedIn = portal.LoginByAccount(a, b);
        }
        if (loggedIn) {
            serverA = a;
            serverB = b;
            return 0;
        }
        wrongPassword = portal.LoginStatus() == e_portal_wrong_password;
        if (wrongPassword && stopOnWrongPassword) return 2;
        portal.SwapServers();
        if (round == 0 && retrying) retrying();
    }
    return wrongPassword ? 2 : 4;
}

bool CLoginSequence::NetworkCheckStep(PreferenceSetting& settings, const std::string& serverA,
                                      const std::string& serverB, bool alreadyChecked,
                                      const std::string& fixedStunServer, std::uint16_t fixedStunPort,
                                      const std::function<bool()>& cancelled, std::string& currentServer) {
    const auto useServer = [&](const std::string& server, bool probing) {
        currentServer = server;
        settings.ResolveServer(server);
        if (!fixedStunServer.empty()) {
            settings.stunServer = fixedStunServer;
            settings.stunPort = fixedStunPort;
        } else if (probing) {
            settings.stunPort = 3478;
        }
    };
    if (!settings.stunOption || alreadyChecked) {
        useServer(serverA, false);
        return true;
    }
    for (int round = 0; round < 2; ++round) {
        if (cancelled()) return false;
        useServer(round == 0 ? serverA : serverB, true);
        const bool ok = InitialSipStun();
        InitialAudioPort();
        if (ok) return true;
    }
    return false;
}

void CLoginSequence::Status(const std::shared_ptr<Attempt>& attempt, const char* text) {
    const std::string line = text;
    const int id = attempt->id;
    session_.PostToOwner([this, id, line] {
        if (id != attempt_) return;
        session_.Report({PhoneEvent::kLoginStatus, 0, {}, 0, line, {}, {}});
    });
}

// The worker's part. The result travels back in attempt->text as "<result>" (0, 2, 3, 4 or 5),
// followed by a reason after a blank.
int CLoginSequence::Run(const std::shared_ptr<Attempt>& a) {
    const auto cancelled = [&] { return a->id != attempt_; };
    const auto finish = [&](int result, const std::string& why = {}) {
        a->text = std::to_string(result) + (why.empty() ? "" : " " + why);
        return result;
    };
    PreferenceSetting& settings = session_.Settings();
    Status(a, LoginText::kPreparing);
    const bool phone = a->account.size() == 11;

    // Portal login, at most two attempts; a wrong password does not try the other portal.
    const int login = PortalLoginStep(portal_, settings, a->account, a->password, true, cancelled,
                                      [&] { Status(a, LoginText::kRetrying); }, a->serverA, a->serverB);
    if (login < 0) return finish(-1);
    if (login == 2) return finish(2, "wrong account or password");
    const bool loggedIn = login == 0;
    if (!loggedIn) {
        Status(a, LoginText::kPortalDown);
        return finish(4, "the portal cannot be reached");
    }
    if (!phone) settings.userName = a->account;
    settings.password = a->password;
    {
        const std::string servers = a->serverA + "," + a->serverB;
        const std::string className = HWSW::NarrowToUtf8(portal_.AccountClassName());
        const int id = a->id;
        session_.PostToOwner([this, id, servers, className, sA = a->serverA, sB = a->serverB] {
            if (id != attempt_) return;
            SPhoneEvent e;
            e.kind = PhoneEvent::kLoggedIn;
            e.peer = sA + "," + sB;
            e.text = className;
            session_.Report(e);
        });
    }

    // The version check.
    if (cancelled()) return finish(-1);
    Status(a, LoginText::kVersionCheck);
    std::string downloadBase, catalogFile;
    if (WebUpdate::UpdateCheck(portal_, downloadBase, catalogFile, "", cancelled)) {
        bool required = false;
        // A newer catalog is offered only when the updater would take it (signature, version,
        // names); one it would refuse is no update, so the login goes on.
        if (WebUpdate::CheckCatalog(catalogFile, required) &&
            WebUpdate::CatalogTrusted(catalogFile, pexilo::kSettingsFileName)) {
            WebUpdate::ReleaseCatalog catalog;
            WebUpdate::ReadReleaseCatalog(catalogFile, catalog);
            const std::string folder = UpdaterFolder();
            const bool installable = !folder.empty() && UpdaterCanInstall(folder);
            const int id = a->id;
            session_.PostToOwner([this, id, version = catalog.version, required, installable] {
                if (id != attempt_) return;
                SPhoneEvent e;
                e.kind = PhoneEvent::kUpdateOffered;
                e.text = version;
                e.status = required ? 1 : 0;
                e.by = installable ? "updater" : "package manager";
                session_.Report(e);
            });
            if (!installable) {
                // A system-wide install: the package manager brings the release, not the updater.
                questions_.TellUpdate(required, catalog.version,
                                      required ? LoginText::kRequiredUpdateByPackage : LoginText::kRecommendedUpdateByPackage);
                if (cancelled()) return finish(-1);
                if (required) return finish(3, "a required update comes through the system's package manager");
            } else {
                const bool yes = questions_.AskUpdate(
                    required, catalog.version, required ? LoginText::kRequiredUpdate : LoginText::kRecommendedUpdate);
                if (cancelled()) return finish(-1);
                if (yes) {
                    std::string why;
                    if (::LaunchUpdater(folder, catalogFile, downloadBase, why)) {
                        LogInfo("LaunchUpdater()", folder + pexilo::kUpdaterExecutable);
                        return finish(3, "quitting for the update");
                    }
                    LogError("LaunchUpdater()", why);
                    // The user is told; a recommended update lets the login go on, a required
                    // one leaves nothing to go on with.
                    if (required) return finish(3, "the updater could not be started: " + why);
                    session_.PostToOwner([this, id, why] {
                        if (id != attempt_) return;
                        SPhoneEvent e;
                        e.kind = PhoneEvent::kUpdateFailed;
                        e.text = "the updater could not be started: " + why;
                        session_.Report(e);
                    });
                } else if (required) {
                    return finish(3, "a required update was declined");
                }
            }
        }
    }

    // The network check.
    if (cancelled()) return finish(-1);
    Status(a, LoginText::kNetworkCheck);
    a->networkOk = NetworkCheckStep(settings, a->serverA, a->serverB, a->networkChecked, a->stunServer, a->stunPort,
                                    cancelled, a->currentServer);
    if (cancelled()) return finish(-1);
    if (!a->networkOk) {
        Status(a, LoginText::kNetworkDown);
        return finish(5, "the network check failed on both servers");
    }

    // The address book: page 1, then pages 2 up to the count page 1 reported. What arrived is
    // merged into the session's book on the owner's thread when the attempt ends.
    if (cancelled()) return finish(-1);
    Status(a, LoginText::kContacts);
    contact_sync::PortalPages pages = contact_sync::PagesOf(portal_);
    pages.download = [cancelled, page = std::move(pages.download)](int p, int& count,
                                                                     std::vector<portal::PortalContact>& out) {
        return !cancelled() && page(p, count, out);
    };
    a->download = contact_sync::DownloadAll(pages);
    a->contactsStep = true;
    if (cancelled()) return finish(-1);
    Status(a, LoginText::kReady);
    return finish(0);
}

void CLoginSequence::Finish(int attempt, int result, const std::string& reason) {
    if (attempt != attempt_) return;
    if (result < 0) return;
    if (result == 0) {
        serverSwapped_ = false;
        session_.StartAfterLogin();
        return;
    }
    SPhoneEvent e;
    e.kind = PhoneEvent::kLoginFailed;
    e.status = result;
    switch (result) {
        case 2: e.text = "登录失败，请检查账号和密码是否正确。"; break;
        case 3: e.text = reason.empty() ? "quitting for the update" : reason; break;
        default: e.text = "登录失败，无法连接到服务器。"; break;
    }
    session_.Report(e);
}

bool CLoginSequence::OnRegisterNoAnswer() {
    if (serverA_.empty()) return false;  // not a portal login: nothing to fall back on
    PreferenceSetting& settings = session_.Settings();
    // With more than one local address the selection moves (and, once wrapped, comes back to the
    // first one): the transport is then bound there and probed from there again.
    const bool addressMoves = LocalAddresses().Addresses().size() > 1;
    bool wrapped = false;
    LocalAddresses().NextLocalAddress(&wrapped);
    if (!wrapped) {
        session_.MoveToSelectedAddress();
        return true;
    }
    session_.Report({PhoneEvent::kLoginStatus, 0, {}, 0, LoginText::kNoRegisterAnswer, {}, {}});
    if (serverSwapped_) return false;
    serverSwapped_ = true;
    currentServer_ = currentServer_ == serverA_ ? serverB_ : serverA_;
    const std::string stunServer = settings.stunServer;
    const std::uint16_t stunPort = settings.stunPort;
    settings.ResolveServer(currentServer_);
    if (fixedStun_) {
        settings.stunServer = stunServer;
        settings.stunPort = stunPort;
    }
    if (addressMoves) {
        session_.MoveToSelectedAddress();
    } else {
        session_.Reconnect();
    }
    return true;
}

std::string CLoginSequence::UpdaterFolder() const {
    std::vector<std::string> folders;
    if (!updaterFolder_.empty()) folders.push_back(updaterFolder_.back() == '/' ? updaterFolder_ : updaterFolder_ + "/");
    folders.push_back(ModuleDirectory());
    folders.push_back(DirectoryOf(ExecutablePath()));
    for (const std::string& folder : folders) {
        if (::access((folder + pexilo::kUpdaterExecutable).c_str(), F_OK) == 0) return folder;
    }
    return {};
}
