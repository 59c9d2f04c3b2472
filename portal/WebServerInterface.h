// The client of the service provider's web portal: login, account queries, recharge, short
// messages, the address book kept on the portal, the contact-sync portal, and the addresses of
// the provider's web pages.
//
// Every request is one address: the current base address, "?n=" login name, "&f=" client code,
// "&v=" vendor code, then the request's own parameters, with "&p=" carrying HexUtf16 of the
// credentials. It is sent as a POST whose body is that same address; the address (with the
// credentials and card secrets replaced by "<hidden>") and the answer (converted from the portal's
// UTF-8 with Utf8ToAnsi) are written to the log as data lines.
// Answers begin with "=-=-=-=-=-0" on success; fields are separated by runs of "~" and "^".
//
// Requests are synchronous on the caller's thread; the fields have no lock. A request reports
// failure by its result and leaves a text for the calling window in StatusText() (GBK, like all
// narrow text of the program). Nothing is retried but the single resend of a login request whose
// connection dropped without an answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/PortalAnswer.h"
#include "portal/PortalConfig.h"

enum PortalStatus {
    e_portal_none = 0,
    e_portal_logged_in = 1,
    e_portal_wrong_password = 2,  // the failure answer holds "账号或密码错误"
    e_portal_unknown_error = 3,   // the failure answer holds "未知错误"
};

// One request as the portal client hands it to its transport.
struct PortalRequest {
    std::u16string address;        // the whole request address, also the POST body
    bool pathFromAddress = false;  // escape sequences in the query go out as written
    bool wideBody = false;         // the body is made from the wide address (SendWideAndRead)
};
struct PortalReply {
    std::string body;         // as received, before conversion; empty on any failure
    unsigned long error = 0;  // Utility::LastHttpError() of the failed send
};
// Sends one request; the default sends it with Utility::HTTP as a POST.
using PortalTransport = std::function<PortalReply(const PortalRequest&)>;
PortalReply SendOverHttp(const PortalRequest& request);

enum class RechargePage { kOnlinePayment, kWebBank };

class WebServerInterface {
public:
    // The program-wide instance, made on first use with the configuration of the published
    // settings file ("PRESET.DAT" when none is published) and its "SUPER_HTTP_SEVER" override;
    // it also sets the process-wide HTTP time limits from that configuration.
    static WebServerInterface& Instance();

    explicit WebServerInterface(PortalConfig config = PortalConfig());

    static constexpr const char* kClientCode = "39947797";
    static constexpr const char* kVendorCode = "946874964";

    // Replaces the transport (tests); an empty function restores the HTTP one.
    void SetTransport(PortalTransport transport);
    // Replaces the current base address verbatim (the "SUPER_HTTP_SEVER" override).
    void OverrideBaseAddress(const std::string& address);
    // Both request addresses at once (the agent's --portal): the current and the alternate.
    void SetBaseAddresses(const std::string& current, const std::string& alternate);

    void SetCredentials(const std::string& loginName, const std::string& account,
                        const std::string& password);

    bool LoginByAccount(std::string& serverA, std::string& serverB);
    bool LoginByPhone(std::string& serverA, std::string& serverB, const std::string& phone,
                      std::string& userName);
    bool QueryAccount(std::string& result);
    bool QueryUpdate(std::string& downloadBase, std::string& catalogAddress);

    bool QueryCardKinds(std::vector<portal::CardKind>& kinds);
    // `kind` 1 or 2: the two card recharges of the portal.
    bool RechargeByCard(int kind, const std::string& firstField, const std::string& secondField, int amount);
    bool RechargeByCardKind(const portal::CardKind& kind, const std::string& firstField,
                            const std::string& secondField, int amount);
    bool SendSms(const std::string& receivers, std::u16string_view message);
    // `pages`, `page` and `replace` go into "&k=", "&q=" and "&s2=".
    bool UploadContacts(int pages, int page, int replace, const std::vector<portal::PortalContact>& contacts);
    bool DownloadContacts(int page, int& pages, std::vector<portal::PortalContact>& contacts);
    bool SyncContactsPortal();

    void SwapServers();
    PortalStatus LoginStatus() const { return loginStatus_; }
    const std::string& StatusText() const { return statusText_; }
    int AccountClass() const { return accountClass_; }
    std::string AccountClassName() const;
    // The notice of the last login or account answer, once per run: true with the text when it
    // is new; false when it was returned before or there is none.
    bool TakeNotice(std::string& text);

    const std::string& CurrentBaseAddress() const { return currentBase_; }
    const std::string& AlternateBaseAddress() const { return alternateBase_; }
    const std::string& Credentials() const { return credentials_; }
    const PortalConfig& Config() const { return config_; }

    // Web pages on the provider's site, built here and opened with the page opener.
    std::string CallDetailsAddress() const;
    std::string RechargePageAddress(RechargePage kind, int amount) const;
    std::string FindPasswordAddress() const;
    std::string HomePageAddress() const;
    bool OpenCallDetails();
    bool OpenRechargePage(RechargePage kind, int amount);
    bool OpenFindPassword();
    bool OpenHomePage();
    // Who opens a page in the user's browser (the windows install theirs); without one the
    // address is only logged and the open reports false.
    using PageOpener = std::function<bool(const std::string& address)>;
    static void SetPageOpener(PageOpener opener);

private:
    std::string Prefix() const;
    std::string Send(const std::string& address, bool pathFromAddress, unsigned long* error = nullptr);
    std::string SendRequest(const PortalRequest& request, unsigned long* error);
    bool Login(bool byPhone, std::string& serverA, std::string& serverB, const std::string& phone,
               std::string* userName);
    bool OpenPage(const std::string& address);

    PortalConfig config_;
    PortalTransport transport_;

    std::string statusText_;
    PortalStatus loginStatus_ = e_portal_none;
    int accountClass_ = 0;
    std::vector<std::string> seenNotices_;
    std::string notice_;
    std::string currentBase_;
    std::string alternateBase_;
    std::string account_;
    std::string password_;
    std::string credentials_;
    std::string loginName_;
};
