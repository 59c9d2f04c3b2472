// The login of a subscriber, shared by the login window and the headless agent: portal login by
// phone (exactly 11 characters) or by account with the swap to the other portal, the update check
// with its question, the network check (STUN on server A, then B; once it succeeded it is not
// repeated in the run; with STUN turned off it passes without probing), the address-book
// download (merged into the session's ContactBook, see ContactSync.h), then the phone is configured,
// restarted and registered through PhoneSession.
//
// Every blocking step runs on the session's worker; statuses ("login_status"), the portal's
// answer ("logged_in"), the offer of an update ("update_offered"; "update_failed" when the
// accepted updater could not be started) and the result ("login_failed" for results 2, 3, 4 and
// 5, with the reason) arrive as phone events on the owner's thread. Cancel() is
// cooperative: the worker stops at its next step and whatever the cancelled attempt still
// reports is dropped.
//
// After result 0 the registration's own outcome follows as "registered" or "registration_failed".
// A REGISTER without answer moves to the next local address (bound there, and with STUN on
// probed from there again), then once to the other SIP server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/PhoneEvent.h"
#include "portal/PortalAnswer.h"

class PhoneSession;
class PreferenceSetting;
class WebServerInterface;

// What the owner answers during a login. AskUpdate runs on the worker thread and may block it
// (a window shows its question through a blocking queued call); the agent answers at once.
class ILoginQuestions {
public:
    virtual ~ILoginQuestions() = default;
    // True to start the updater. `required`: the running version can no longer be used;
    // `question` (UpdateOfferText) asks it.
    virtual bool AskUpdate(bool required, const std::string& version, const PhoneText& question) = 0;
    // The update cannot be installed from here (a system-wide install, which its package manager
    // updates): the owner only tells the user `text`. Runs on the worker like AskUpdate.
    virtual void TellUpdate(bool required, const std::string& version, const PhoneText& text) {
        (void)required, (void)version, (void)text;
    }
};

class CLoginSequence {
public:
    // `portal` and `questions` outlive the sequence.
    CLoginSequence(PhoneSession& session, WebServerInterface& portal, ILoginQuestions& questions);
    ~CLoginSequence();

    // A STUN server given by the user stays; otherwise the SIP server's address, port
    // kDefaultStunPort.
    void SetFixedStunServer(bool fixed) { fixedStun_ = fixed; }
    // The folder where the updater ("vintrel") is looked for first; then the program directory,
    // then the executable's. The updater is started there when the user may write that folder;
    // otherwise the offer says the package manager brings the release.
    void SetUpdaterFolder(std::string folder) { updaterFolder_ = std::move(folder); }

    // Starts an attempt with the account (11 characters: a phone) and the password. False (and
    // nothing happens) when either is empty or an attempt is running.
    bool Start(const std::string& account, const std::string& password);
    // Stops the running attempt; its late reports are dropped.
    void Cancel();
    bool Busy() const { return busy_; }
    // Something that must not run beside a login (the diagnostics): Start refuses while it runs.
    void SetExclusiveWith(std::function<bool()> running) { otherRunning_ = std::move(running); }
    // A network check succeeded earlier in this run (the diagnostics share it).
    bool NetworkChecked() const { return networkChecked_; }
    void NoteNetworkChecked() { networkChecked_ = true; }

    // The SIP servers of the last portal login ("host:port") and the one in use.
    const std::string& ServerA() const { return serverA_; }
    const std::string& ServerB() const { return serverB_; }
    // The records of the last address-book download (already merged into the session's book)
    // and whether every page arrived.
    const std::vector<portal::PortalContact>& Contacts() const { return contacts_; }
    bool ContactsLoaded() const { return contactsLoaded_; }

    // The login's blocking steps, shared with the diagnostics (client/Diagnostics.h); they run on
    // a worker. Portal login, at most two attempts, the portals swapped after a failed one
    // (`retrying` is called then, before the second): kReady with the SIP servers in `serverA`
    // and `serverB` and the SIP user in the settings (the user name the portal names, else the
    // account), kWrongPassword when the portal refused account or password (with
    // `stopOnWrongPassword` the other portal is then not asked), kPortalUnreachable when no portal
    // logged in; none when `cancelled`.
    static std::optional<LoginResult> PortalLoginStep(WebServerInterface& portal, PreferenceSetting& settings,
                                                      const std::string& account, const std::string& password,
                                                      bool stopOnWrongPassword,
                                                      const std::function<bool()>& cancelled,
                                                      const std::function<void()>& retrying,
                                                      std::string& serverA, std::string& serverB);
    // The network check: STUN on the SIP port through server A, then B (a STUN server the user
    // fixed, else the SIP server's address, port kDefaultStunPort); without probing when STUN is
    // off or `alreadyChecked`. `currentServer` is the server the settings were resolved to. The
    // audio port is probed once the phone starts (PhoneSession), not here.
    static bool NetworkCheckStep(PreferenceSetting& settings, const std::string& serverA,
                                 const std::string& serverB, bool alreadyChecked,
                                 const std::string& fixedStunServer, std::uint16_t fixedStunPort,
                                 const std::function<bool()>& cancelled, std::string& currentServer);

private:
    struct Attempt;
    // The worker's part: the result, or none when the attempt was cancelled.
    std::optional<LoginResult> Run(const std::shared_ptr<Attempt>& attempt);
    void Status(const std::shared_ptr<Attempt>& attempt, LoginStep step);
    void Finish(LoginResult result, const std::string& reason);
    bool OnRegisterNoAnswer();
    std::string UpdaterFolder() const;

    PhoneSession& session_;
    WebServerInterface& portal_;
    ILoginQuestions& questions_;
    bool fixedStun_ = false;
    std::string updaterFolder_;
    std::function<bool()> otherRunning_;

    std::atomic<int> attempt_{0};
    bool busy_ = false;
    bool networkChecked_ = false;  // a network check succeeded earlier in this run
    bool serverSwapped_ = false;   // the REGISTER fail-over to the other SIP server was made
    std::string serverA_;
    std::string serverB_;
    std::string currentServer_;
    std::vector<portal::PortalContact> contacts_;
    bool contactsLoaded_ = false;
};
