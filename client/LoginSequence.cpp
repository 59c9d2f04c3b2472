/*
 * Runs one login attempt on a worker through PhoneSession::RunBlocking: portal login, version
 * check with a possible update, network probing, then the address book download. Each attempt
 * carries an id; Cancel and the destructor bump attempt_, so the worker's cancelled() checks and
 * every posted report compare ids and drop stale work. The worker puts its results into a shared
 * Attempt, and members such as serverA_, currentServer_ and contacts_ are copied from it only in
 * the completion callback on the owner's thread. After login, OnRegisterNoAnswer cycles through
 * the local addresses and then switches once to the other server.
 */
#include "client/LoginSequence.h"

#include <unistd.h>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramDirectory.h"
#include "app/ProgramInfo.h"
#include "app/TextConversion.h"
#include "app/UpdaterHandover.h"
#include "client/ContactSync.h"
#include "client/DialRules.h"
#include "client/PhoneSession.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "portal/CatalogTrust.h"
#include "portal/VersionCatalog.h"
#include "portal/WebServerInterface.h"

// The inputs are copied at Start, so later member changes do not affect a running attempt; the
// shared_ptr keeps the Attempt alive for both the worker and the callback.
struct CLoginSequence::Attempt {
    int id = 0;
    std::string account;
    std::string password;
    bool networkChecked = false;  // as it was when the attempt started
    std::uint16_t stunPort = kDefaultStunPort;
    std::string stunServer;  // fixed by the user, else empty
    // Results, read on the owner's thread once the worker is done with them.
    std::string serverA;
    std::string serverB;
    bool networkOk = false;
    contact_sync::Download download;
    bool contactsStep = false;  // the download was tried
    std::string currentServer;
    std::optional<LoginResult> result;  // none: cancelled
    std::string reason;
};

CLoginSequence::CLoginSequence(PhoneSession& session, WebServerInterface& portal, ILoginQuestions& questions)
    : session_(session), portal_(portal), questions_(questions) {
    // Registered for the object's lifetime; the destructor removes it.
    session_.SetNoAnswerHandler([this] { return OnRegisterNoAnswer(); });
}

CLoginSequence::~CLoginSequence() {
    // Bumping the id makes a still-running worker see itself as cancelled at its next check.
    ++attempt_;
    session_.SetNoAnswerHandler(nullptr);
}

bool CLoginSequence::Start(const std::string& account, const std::string& password) {
    // Refuses empty credentials, a second attempt while busy, and any time otherRunning_ reports
    // other work running.
    if (account.empty() || password.empty() || busy_ || (otherRunning_ && otherRunning_())) return false;
    auto attempt = std::make_shared<Attempt>();
    attempt->id = ++attempt_;
    attempt->account = account;
    attempt->password = password;
    attempt->networkChecked = networkChecked_;
    PreferenceSetting& settings = session_.Settings();
    // Without fixedStun_, stunServer stays empty and NetworkCheckStep keeps the STUN settings the
    // server resolution gives.
    if (fixedStun_) {
        attempt->stunServer = settings.stunServer;
        attempt->stunPort = settings.stunPort;
    }
    busy_ = true;
    session_.RunBlocking(
        [this, attempt] {
            attempt->result = Run(attempt);
            return attempt->result == LoginResult::kReady;
        },
        [this, attempt](bool) {
            // For a cancelled attempt, Cancel has already cleared busy_, and all of its results
            // are discarded.
            if (attempt->id != attempt_) return;  // cancelled: dropped
            busy_ = false;
            // Once a check has succeeded, later attempts pass alreadyChecked and skip probing.
            networkChecked_ = networkChecked_ || attempt->networkOk;
            serverA_ = attempt->serverA;
            serverB_ = attempt->serverB;
            // Only when the download was tried; a partial download is still merged, with
            // contactsLoaded_ false.
            if (attempt->contactsStep) {
                contacts_ = attempt->download.contacts;
                contactsLoaded_ = attempt->download.complete;
                contact_sync::ApplyDownload(session_.Contacts(), attempt->download);
            }
            currentServer_ = attempt->currentServer;
            // Run returns no result only when cancelled, and then the id check above has already
            // returned.
            if (attempt->result) Finish(*attempt->result, attempt->reason);
        });
    return true;
}

// The worker is not stopped. It stops at its next cancelled() check, and its callback is dropped.
void CLoginSequence::Cancel() {
    ++attempt_;
    busy_ = false;
}

std::optional<LoginResult> CLoginSequence::PortalLoginStep(
    WebServerInterface& portal, PreferenceSetting& settings, const std::string& account,
    const std::string& password, bool stopOnWrongPassword, const std::function<bool()>& cancelled,
    const std::function<void()>& retrying, std::string& serverA, std::string& serverB) {
    // An 11-character account logs in by phone, for example "13812345678"; any other length, such
    // as "alice", logs in as a user name.
    const bool phone = account.size() == kMobileNumberLength;
    bool wrongPassword = false;
    // Two rounds, with the portal servers swapped after each failure.
    for (int round = 0; round < 2; ++round) {
        if (cancelled()) return std::nullopt;
        std::string a, b;
        bool loggedIn = false;
        if (phone) {
            portal.SetCredentials(account, "", password);
            std::string userName;
            loggedIn = portal.LoginByPhone(a, b, account, userName);
            if (loggedIn) {
                // The SIP account is the user name the portal names for the phone, else the phone.
                settings.userName = userName.empty() ? account : userName;
                if (!userName.empty()) portal.SetCredentials(account, userName, password);
            }
        } else {
            portal.SetCredentials("", account, password);
            loggedIn = portal.LoginByAccount(a, b);
            if (loggedIn) settings.userName = account;
        }
        if (loggedIn) {
            settings.password = password;
            serverA = a;
            serverB = b;
            return LoginResult::kReady;
        }
        // The last round's status decides the final result: a wrong password in round 0 followed
        // by no answer in round 1 gives kPortalUnreachable.
        wrongPassword = portal.LoginStatus() == e_portal_wrong_password;
        if (wrongPassword && stopOnWrongPassword) return LoginResult::kWrongPassword;
        portal.SwapServers();
        // Called only after the first failure, never after the second.
        if (round == 0 && retrying) retrying();
    }
    return wrongPassword ? LoginResult::kWrongPassword : LoginResult::kPortalUnreachable;
}

bool CLoginSequence::NetworkCheckStep(PreferenceSetting& settings, const std::string& serverA,
                                      const std::string& serverB, bool alreadyChecked,
                                      const std::string& fixedStunServer, std::uint16_t fixedStunPort,
                                      const std::function<bool()>& cancelled, std::string& currentServer) {
    // A fixed STUN server is applied after ResolveServer, so the user's choice wins; when probing
    // without one, the port goes back to the default.
    const auto useServer = [&](const std::string& server, bool probing) {
        currentServer = server;
        settings.ResolveServer(server);
        if (!fixedStunServer.empty()) {
            settings.stunServer = fixedStunServer;
            settings.stunPort = fixedStunPort;
        } else if (probing) {
            settings.stunPort = kDefaultStunPort;
        }
    };
    // With no probing required, server A is used unprobed and the check counts as passed.
    if (!settings.stunOption || alreadyChecked) {
        useServer(serverA, false);
        return true;
    }
    for (int round = 0; round < 2; ++round) {
        if (cancelled()) return false;
        useServer(round == 0 ? serverA : serverB, true);
        // The first successful probe ends the step. If both fail, the result is false with
        // currentServer left at server B.
        if (InitialSipStun()) return true;
    }
    return false;
}

void CLoginSequence::Status(const std::shared_ptr<Attempt>& attempt, LoginStep step) {
    const int id = attempt->id;
    // Posted to the owner's thread and dropped there if the attempt has been cancelled by then.
    session_.PostToOwner([this, id, step] {
        if (id != attempt_) return;
        session_.Report(event::LoginStatus{step});
    });
}

std::optional<LoginResult> CLoginSequence::Run(const std::shared_ptr<Attempt>& a) {
    const auto cancelled = [&] { return a->id != attempt_; };
    // An empty optional marks a cancelled run.
    const std::optional<LoginResult> kCancelled;
    const auto finish = [&](LoginResult result, const std::string& why = {}) {
        a->reason = why;
        return std::optional<LoginResult>(result);
    };
    PreferenceSetting& settings = session_.Settings();
    Status(a, LoginStep::kPreparing);

    // Portal login, at most two attempts; a wrong password does not try the other portal.
    const std::optional<LoginResult> login = PortalLoginStep(
        portal_, settings, a->account, a->password, true, cancelled, [&] { Status(a, LoginStep::kRetrying); },
        a->serverA, a->serverB);
    if (!login) return kCancelled;
    if (*login == LoginResult::kWrongPassword)
        return finish(LoginResult::kWrongPassword, "wrong account or password");
    if (*login != LoginResult::kReady) {
        Status(a, LoginStep::kPortalDown);
        return finish(LoginResult::kPortalUnreachable, "the portal cannot be reached");
    }
    {
        event::LoggedIn loggedIn;
        // Only servers the portal actually named are reported.
        for (const std::string* server : {&a->serverA, &a->serverB}) {
            if (!server->empty()) loggedIn.servers.push_back(*server);
        }
        loggedIn.className = HWSW::NarrowToUtf8(portal_.AccountClassName());
        const int id = a->id;
        session_.PostToOwner([this, id, loggedIn] {
            if (id == attempt_) session_.Report(loggedIn);
        });
    }

    // The version check.
    if (cancelled()) return kCancelled;
    Status(a, LoginStep::kVersionCheck);
    std::string downloadBase, catalogFile;
    // When the update check fails, the update is skipped and the login goes on.
    if (WebUpdate::UpdateCheck(portal_, downloadBase, catalogFile, "", cancelled)) {
        bool required = false;
        // A newer catalog is offered only when the updater would take it (signature, version,
        // names); one it would refuse is no update, so the login goes on.
        if (WebUpdate::CheckCatalog(catalogFile, required) &&
            WebUpdate::CatalogTrusted(catalogFile, pexilo::kSettingsFileName)) {
            WebUpdate::ReleaseCatalog catalog;
            WebUpdate::ReadReleaseCatalog(catalogFile, catalog);
            const std::string folder = UpdaterFolder();
            // Installable only when an updater folder is found and UpdaterCanInstall accepts it.
            const bool installable = !folder.empty() && UpdaterCanInstall(folder);
            const int id = a->id;
            session_.PostToOwner(
                [this, id, offer = event::UpdateOffered{catalog.version, required, !installable}] {
                    if (id == attempt_) session_.Report(offer);
                });
            // The user is only informed here; a required update ends the login, while a
            // recommended one lets it continue.
            if (!installable) {
                // A system-wide install: the package manager brings the release, not the updater.
                questions_.TellUpdate(required, catalog.version, UpdateOfferText(required, true));
                // The question may wait on the user, so cancellation is checked again afterwards.
                if (cancelled()) return kCancelled;
                if (required)
                    return finish(LoginResult::kUpdating,
                                  "a required update comes through the system's package manager");
            } else {
                const bool yes =
                    questions_.AskUpdate(required, catalog.version, UpdateOfferText(required, false));
                if (cancelled()) return kCancelled;
                if (yes) {
                    std::string why;
                    if (::LaunchUpdater(folder, catalogFile, downloadBase, why)) {
                        LogInfo("LaunchUpdater()", folder + pexilo::kUpdaterExecutable);
                        return finish(LoginResult::kUpdating, "quitting for the update");
                    }
                    // Launch failure: a required update ends the login, and a recommended one is
                    // reported as failed while the login goes on.
                    LogError("LaunchUpdater()", why);
                    // The user is told; a recommended update lets the login go on, a required
                    // one leaves nothing to go on with.
                    if (required)
                        return finish(LoginResult::kUpdating, "the updater could not be started: " + why);
                    session_.PostToOwner(
                        [this, id, failed = event::UpdateFailed{"the updater could not be started: " + why}] {
                            if (id == attempt_) session_.Report(failed);
                        });
                } else if (required) {
                    return finish(LoginResult::kUpdating, "a required update was declined");
                }
            }
        }
    }

    // The network check.
    if (cancelled()) return kCancelled;
    Status(a, LoginStep::kNetworkCheck);
    a->networkOk = NetworkCheckStep(settings, a->serverA, a->serverB, a->networkChecked, a->stunServer,
                                    a->stunPort, cancelled, a->currentServer);
    if (cancelled()) return kCancelled;
    if (!a->networkOk) {
        Status(a, LoginStep::kNetworkDown);
        return finish(LoginResult::kNetworkUnusable, "the network check failed on both servers");
    }

    // The address book: page 1, then pages 2 up to the count page 1 reported. What arrived is
    // merged into the session's book on the owner's thread when the attempt ends.
    if (cancelled()) return kCancelled;
    Status(a, LoginStep::kContacts);
    contact_sync::PortalPages pages = contact_sync::PagesOf(portal_);
    // Each page first checks cancellation, so a cancel stops the paging instead of finishing every
    // page.
    pages.download = [cancelled, page = std::move(pages.download)](int p, int& count,
                                                                   std::vector<portal::PortalContact>& out) {
        return !cancelled() && page(p, count, out);
    };
    a->download = contact_sync::DownloadAll(pages);
    // Set even when the download is incomplete; the owner merges whatever arrived.
    a->contactsStep = true;
    if (cancelled()) return kCancelled;
    Status(a, LoginStep::kReady);
    return finish(LoginResult::kReady);
}

void CLoginSequence::Finish(LoginResult result, const std::string& reason) {
    if (result == LoginResult::kReady) {
        // Cleared so that a later no-answer may swap servers again.
        serverSwapped_ = false;
        session_.StartAfterLogin();
        return;
    }
    // Every failure is reported with its reason; only kReady starts the session.
    session_.Report(event::LoginFailed{result, reason});
}

bool CLoginSequence::OnRegisterNoAnswer() {
    // Returning false means no fallback is left.
    if (serverA_.empty()) return false;  // not a portal login: nothing to fall back on
    PreferenceSetting& settings = session_.Settings();
    // With more than one local address the selection moves (and, once wrapped, comes back to the
    // first one): the transport is then bound there and probed from there again.
    const bool addressMoves = LocalAddresses().Addresses().size() > 1;
    bool wrapped = false;
    LocalAddresses().NextLocalAddress(&wrapped);
    // Not wrapped: move to the next address and register again from there.
    if (!wrapped) {
        session_.MoveToSelectedAddress();
        return true;
    }
    session_.Report(event::LoginStatus{LoginStep::kNoRegisterAnswer});
    // At most one server swap per login.
    if (serverSwapped_) return false;
    serverSwapped_ = true;
    // If the current server is server A it switches to server B, otherwise to server A.
    currentServer_ = currentServer_ == serverA_ ? serverB_ : serverA_;
    // Saved first because ResolveServer may overwrite them; they are restored only when fixedStun_
    // is set.
    const std::string stunServer = settings.stunServer;
    const std::uint16_t stunPort = settings.stunPort;
    settings.ResolveServer(currentServer_);
    if (fixedStun_) {
        settings.stunServer = stunServer;
        settings.stunPort = stunPort;
    }
    // After a wrap with several addresses the binding returns to the first address; with one
    // address a reconnect is enough.
    if (addressMoves) {
        session_.MoveToSelectedAddress();
    } else {
        session_.Reconnect();
    }
    return true;
}

std::string CLoginSequence::UpdaterFolder() const {
    std::vector<std::string> folders;
    // The configured folder is tried first, with a '/' added if missing, then the module
    // directory, then the executable's directory. The first one holding the updater wins, or empty
    // when none does.
    if (!updaterFolder_.empty())
        folders.push_back(updaterFolder_.back() == '/' ? updaterFolder_ : updaterFolder_ + "/");
    folders.push_back(ModuleDirectory());
    folders.push_back(DirectoryOf(ExecutablePath()));
    for (const std::string& folder : folders) {
        if (::access((folder + pexilo::kUpdaterExecutable).c_str(), F_OK) == 0) return folder;
    }
    return {};
}
