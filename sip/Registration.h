// Registration of the subscriber's account with the SIP server: the REGISTER messages (first
// registration, refresh from a stored copy, deregistration), digest responses to 401
// challenges (RFC 2617 without qop), and the answers turned into registration states and
// notifications.
//
// When to register, to retry with credentials and to refresh is not decided here but by the
// registration keeper (client/RegistrationKeeper.h), which drives the commands of
// IRegistrationControl and reacts to the notifications.
//
// Threads: every operation runs under the user agent's lock (commands on the window thread,
// answers on the receive thread, the no-answer report on the timer thread); `RegState` alone
// may be read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sip/Notification.h"
#include "sip/SipMessage.h"
#include "sip/SipSender.h"

class CRetransManager;

enum RegState : std::int32_t {
    e_unregistered = 0,
    e_registered = 1,
    e_registering = 2,
    e_deregistering = 3,
};

// The commands and accessors the window layer (the registration keeper) uses.
class IRegistrationControl {
public:
    virtual ~IRegistrationControl() = default;
    // 0 unregistered: a first REGISTER; 1 registered: a refresh; 2 or 3 (in progress): -1.
    virtual int Register() = 0;
    // Registered: a REGISTER with Expires 0; otherwise -1.
    virtual int Deregister() = 0;
    // 2 becomes 0 and 3 becomes 1; sent before every register command.
    virtual void ResetRegisterInProgress() = 0;
    virtual void SetUseCredentials(bool on) = 0;
    virtual std::int32_t RegistrationExpiry() const = 0;
    virtual void SetRegistrationExpiry(std::int32_t seconds) = 0;
    virtual std::int32_t MinExpiry() const = 0;
    virtual bool IsRegistered() const = 0;
    // The four bytes CR LF CR LF to the server, to keep a NAT binding open.
    virtual int SendKeepAlive() = 0;
};

// The account and the address this client advertises.
struct SRegistrationAccount {
    std::string user;
    std::string password;
    std::string domain;  // the SIP domain: the server's address text
    std::uint16_t serverPort = 5060;
    std::string address;        // advertised in Via, Contact and the Call-ID
    std::uint16_t port = 5060;  // advertised SIP port
};

class CRegistration {
public:
    static constexpr std::int32_t kInitialExpiry = 360;
    static constexpr const char* kUserAgentText = "Pexilo 1.0.109.716";

    CRegistration(ISipSender& sender, CRetransManager& retrans);

    void SetAccount(const SRegistrationAccount& account) { account_ = account; }
    const SRegistrationAccount& Account() const { return account_; }
    void SetNotificationSink(INotificationSink* sink) { sink_ = sink; }

    int Register();
    int Deregister();
    // Builds and sends a REGISTER; `bare` leaves out Contact and Expires. The SendMsg result, or
    // -1 (nothing sent, the state unchanged) when it cannot be encoded.
    int SendRegister(bool deregister, bool bare);
    // Sends the stored REGISTER again with the next CSeq and a new branch (a first REGISTER
    // when nothing is stored yet).
    int SendReRegister();
    void ResetRegisterInProgress();
    // Forces the state to 1 or 0; forcing 0 also forgets the registration's Call-ID and tags.
    void SetRegistered(bool registered);

    // Handles the answer to a REGISTER of this registration (its Call-ID, CSeq method
    // REGISTER): true when it was one. The retransmission entry has already been stopped.
    bool OnAnswer(CSipMessage& answer);
    // A REGISTER of this registration was never answered.
    void OnNoAnswer(const std::string& callId);

    std::int32_t State() const { return state_.load(); }
    bool IsRegistered() const { return state_.load() == e_registered; }
    bool IsRegistrationCallId(const std::string& callId) const {
        return !callId.empty() && callId == callId_;
    }

    std::int32_t RegistrationExpiry() const { return registrationExpiry_; }
    void SetRegistrationExpiry(std::int32_t seconds) { registrationExpiry_ = seconds; }
    std::int32_t MinExpiry() const { return minExpiry_; }
    void SetUseCredentials(bool on) { useCredentials_ = on; }
    bool UseCredentials() const { return useCredentials_; }

    const std::string& CallId() const { return callId_; }
    const std::string& FromTag() const { return fromTag_; }
    const std::string& ToTag() const { return toTag_; }
    std::int32_t NextCSeq() const { return cseq_; }
    const SWWWAuthen& Challenge() const { return challenge_; }
    const SFailReason& Reason() const { return reason_; }
    const std::string& RegisteredContact() const { return registeredContact_; }

    // The digest response for the current challenge: `invite` selects the method INVITE instead
    // of REGISTER; `uri` is the digest-uri as sent.
    std::string ComputeDigest(const SWWWAuthen& challenge, const std::string& uri, bool invite) const;

private:
    int Send(CSipMessage& message, const char* where, bool* encoded);
    void Notify(NotifyKind kind, std::int32_t value);
    void ForgetDialog();

    ISipSender& sender_;
    CRetransManager& retrans_;
    INotificationSink* sink_ = nullptr;
    SRegistrationAccount account_;

    std::atomic<std::int32_t> state_{e_unregistered};
    std::string callId_;
    std::string fromTag_;
    std::string toTag_;
    std::int32_t cseq_ = 1;
    std::int32_t registrationExpiry_ = kInitialExpiry;
    std::int32_t minExpiry_ = kInitialExpiry;
    CSipMessage stored_;
    bool hasStored_ = false;
    SWWWAuthen challenge_;
    bool useCredentials_ = false;
    SFailReason reason_;
    std::string registeredContact_;
    CSipMessage tx_;
};
