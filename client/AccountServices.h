// The account requests the windows make of the portal, apart from the windows: the balance, a
// short message, the recharge card kinds (fetched once a run), a recharge, the address book's
// synchronisation, and the service's web pages. Every request runs on the session's worker and
// its answer comes back on the owner's thread, in UTF-8; a window that closed meanwhile guards
// its own answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/RechargeRules.h"
#include "portal/PortalAnswer.h"
#include "portal/WebServerInterface.h"

class AccountServices {
public:
    // Runs `work` off the owner's thread and then `then` with its result on it.
    using Run = std::function<void(std::function<bool()> work, std::function<void(bool)> then)>;

    AccountServices(WebServerInterface& portal, Run run) : portal_(&portal), run_(std::move(run)) {}
    void SetPortal(WebServerInterface& portal) { portal_ = &portal; }

    // The account query's result text ("您的账户余额：...元，...").
    void QueryBalance(std::function<void(bool ok, std::string result)> done);
    // `receivers` (numbers joined by ","), `content` in UTF-8; on failure the portal's reason.
    void SendSms(const std::string& receivers, const std::string& content,
                 std::function<void(bool ok, std::string failure)> done);
    // The portal's card kinds: asked once in a run (while none arrived), then kept.
    const std::vector<portal::CardKind>& CardKinds() const { return *cardKinds_; }
    void FetchCardKinds(std::function<void(bool ok)> done);
    // The recharge `plan` (kCard or kCardKind) of `item` with the card's number and password.
    void Recharge(const recharge::PaymentItem& item, const recharge::Plan& plan, const std::string& card,
                  const std::string& password, std::function<void(bool ok)> done);
    // The web payment page of `plan` (kOpenPage) in the browser.
    void OpenRechargePage(const recharge::Plan& plan);
    // The address book copied to the portal's contact service (the number box's "sync").
    void SyncContacts();

    // The service's web pages in the browser, and its addresses.
    void OpenHomePage();
    void OpenCallDetails();
    void OpenFindPassword();
    // The rate page's address on the service's web site.
    std::string RatePageAddress() const;
    std::string WebSite() const;
    std::string HotLine() const;

private:
    WebServerInterface* portal_;
    Run run_;
    std::shared_ptr<std::vector<portal::CardKind>> cardKinds_ =
        std::make_shared<std::vector<portal::CardKind>>();
};
