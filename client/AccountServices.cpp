/*
 * Forwards the windows' account requests to the portal. Each request that waits on the portal goes
 * through run_ as two parts: a work lambda that fills a shared buffer through a copy of the portal
 * pointer, and a continuation that turns the buffer into the caller's UTF-8 answer. The buffers
 * are held by shared pointers, so they stay alive for both parts wherever each one runs. Page
 * openings and configuration reads call portal_ directly and return at once. Card kinds are cached
 * in a shared vector, so once it holds entries a fetch answers without asking the portal.
 */
#include "client/AccountServices.h"

#include "app/TextConversion.h"

namespace {

// The service's rate page on its web site.
constexpr const char* kRatePath = "/dftRate.do?operate=findStandRate&front=front";

}  // namespace

void AccountServices::QueryBalance(std::function<void(bool, std::string)> done) {
    auto result = std::make_shared<std::string>();
    // The pointer is copied now, so a later SetPortal does not redirect a request that has already
    // been handed to run_.
    WebServerInterface* portal = portal_;
    run_([portal, result] { return portal->QueryAccount(*result); },
         [result, done = std::move(done)](bool ok) { done(ok, HWSW::NarrowToUtf8(*result)); });
}

void AccountServices::SendSms(const std::string& receivers, const std::string& content,
                              std::function<void(bool, std::string)> done) {
    // The UTF-8 text is widened here, before the work starts, and the work lambda only reads the
    // shared copy.
    auto message = std::make_shared<std::u16string>(HWSW::Utf8ToWide(content));
    WebServerInterface* portal = portal_;
    run_([portal, receivers, message] { return portal->SendSms(receivers, *message); },
         [portal, done = std::move(done)](bool ok) {
             // The portal's words for the failure, as it wrote them.
             done(ok, ok ? std::string() : HWSW::NarrowToUtf8(portal->StatusText()));
         });
}

void AccountServices::FetchCardKinds(std::function<void(bool)> done) {
    // An empty cache, including one left by a portal that answered with no kinds, means the portal
    // is asked again.
    if (!cardKinds_->empty()) {
        if (done) done(true);
        return;
    }
    // The answer is filled into its own vector, and the kept list is replaced only when the
    // request succeeds, so a failed fetch leaves the previous list as it was.
    auto fetched = std::make_shared<std::vector<portal::CardKind>>();
    WebServerInterface* portal = portal_;
    run_([portal, fetched] { return portal->QueryCardKinds(*fetched); },
         [kept = cardKinds_, fetched, done = std::move(done)](bool ok) {
             if (ok) *kept = *fetched;  // kept for the run even when the dialog has closed meanwhile
             if (done) done(ok);
         });
}

void AccountServices::Recharge(const recharge::PaymentItem& item, const recharge::Plan& plan,
                               const std::string& card, const std::string& password,
                               std::function<void(bool)> done) {
    WebServerInterface* portal = portal_;
    run_(
        [portal, plan, kind = item.card, card, password] {
            // kCard sends the plan's own card kind; any other action sends the card kind of the
            // payment item.
            return plan.action == recharge::Plan::kCard
                       ? portal->RechargeByCard(plan.cardKind, card, password, plan.amount)
                       : portal->RechargeByCardKind(kind, card, password, plan.amount);
        },
        std::move(done));
}

void AccountServices::OpenRechargePage(const recharge::Plan& plan) {
    portal_->OpenRechargePage(plan.page, plan.amount);
}

void AccountServices::SyncContacts() {
    WebServerInterface* portal = portal_;
    // The synchronisation's outcome is discarded, so the caller gets no answer.
    run_([portal] { return portal->SyncContactsPortal(); }, [](bool) {});
}

void AccountServices::OpenHomePage() {
    portal_->OpenHomePage();
}

void AccountServices::OpenCallDetails() {
    portal_->OpenCallDetails();
}

void AccountServices::OpenFindPassword() {
    portal_->OpenFindPassword();
}

std::string AccountServices::RatePageAddress() const {
    const std::string home = portal_->HomePageAddress();
    const std::size_t scheme = home.find("//");
    const std::size_t path = home.find('/', scheme == std::string::npos ? 0 : scheme + 2);
    return home.substr(0, path) + kRatePath;
}

std::string AccountServices::WebSite() const {
    return portal_->Config().webSite;
}

std::string AccountServices::HotLine() const {
    return portal_->Config().hotLine;
}
