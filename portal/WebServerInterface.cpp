/*
 * Client side of the portal protocol. Each query is an address made of Prefix() (base address,
 * login name, client and vendor codes), a command code and the credentials hex-encoded by
 * HexUtf16, sent through the replaceable transport_. SendRequest is the one path every query
 * takes: it logs the address with its secrets hidden, sends it, then logs and converts the UTF-8
 * reply for callers that search it with Gbk texts. Query methods report failure through
 * statusText_ (and Login also through loginStatus_), and a successful login may replace the
 * alternate base and the notice. Pages are opened through a single global opener shared by all
 * instances under a mutex.
 */
#include "portal/WebServerInterface.h"

#include <algorithm>
#include <mutex>

#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "app/TextConversion.h"
#include "portal/Http.h"

using portal::Gbk;
using portal::HexUtf16;

namespace {

// Status text for an empty reply, shared by every query method.
const std::string& NoAnswerText() {
    return Gbk("服务器无响应。");
}

// Guards gOpener, which SetPageOpener writes and OpenPage reads, possibly from different threads.
std::mutex gOpenerLock;
WebServerInterface::PageOpener gOpener;

// The log keeps the request without its secrets: "&p=" carries the credentials (or a recharge
// card) in a form anyone can read back, and a card-kind recharge names the card in "&z=".
std::string Redacted(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    std::size_t at = 0;
    // Splits the address at each '&' into items that begin with their own '&' (the first item is
    // everything before the first '&'); searching from at + 1 keeps an item's own '&' from ending
    // it. For example, "B?n=x&p=AB12&z=3" is logged as "B?n=x&p=<hidden>&z=3".
    while (at <= address.size()) {
        std::size_t end = address.find('&', at + 1);
        if (end == std::string_view::npos) end = address.size();
        std::string_view item = address.substr(at, end - at);
        // "&z=" is hidden only when it contains a '*', as in RechargeByCardKind; the plain kind
        // number that RechargeByCard puts in "&z=" stays readable.
        const bool secret = item.substr(0, 3) == "&p=" ||
                            (item.substr(0, 3) == "&z=" && item.find('*') != std::string_view::npos);
        // An empty "&p=" has nothing to hide and is logged as it is.
        if (secret && item.size() > 3) {
            out.append(item.substr(0, 3)).append("<hidden>");
        } else {
            out.append(item);
        }
        if (end == address.size()) break;
        at = end;
    }
    return out;
}

}  // namespace

// An empty body is taken as failure and reported with the last HTTP error; any body at all counts
// as success.
PortalReply SendOverHttp(const PortalRequest& request) {
    // Opening errors (a malformed address) are raised to the caller.
    Utility::HTTP http(Utility::Url(request.address), 1, request.pathFromAddress);
    PortalReply reply;
    // Only SendSms sets wideBody, which keeps its escaped message in the wide address; every other
    // request is narrowed first.
    reply.body = request.wideBody ? http.SendWideAndRead(request.address)
                                  : http.SendAndRead(HWSW::WideStringToNarrowString(request.address));
    reply.error = reply.body.empty() ? Utility::LastHttpError() : Utility::kHttpOk;
    return reply;
}

WebServerInterface& WebServerInterface::Instance() {
    // Built once, on first use, as a function-local static, which is initialized once even with
    // concurrent callers. The HTTP limits are set globally before any request, and a non-empty
    // superHttpServer setting replaces the base taken from server A.
    static WebServerInterface instance = [] {
        PreferenceSetting* settings = Preferences();
        const std::string file = settings != nullptr ? settings->settingsFile : pexilo::kSettingsFileName;
        PortalConfig config = PortalConfig::Load(file);
        Utility::SetHttpLimits(config.httpLimits);
        WebServerInterface made(config);
        if (settings != nullptr && !settings->superHttpServer.empty())
            made.OverrideBaseAddress(settings->superHttpServer);
        return made;
    }();
    return instance;
}

// Starts on server A with server B as the alternate; SwapServers exchanges the two.
WebServerInterface::WebServerInterface(PortalConfig config)
    : config_(std::move(config)),
      transport_(SendOverHttp),
      currentBase_(PortalConfig::BaseAddress(config_.portalServerA)),
      alternateBase_(PortalConfig::BaseAddress(config_.portalServerB)) {}

void WebServerInterface::SetTransport(PortalTransport transport) {
    // An empty transport restores SendOverHttp, so transport_ is never empty.
    transport_ = transport ? std::move(transport) : PortalTransport(SendOverHttp);
}

void WebServerInterface::OverrideBaseAddress(const std::string& address) {
    currentBase_ = address;
}

void WebServerInterface::SetBaseAddresses(const std::string& current, const std::string& alternate) {
    currentBase_ = current;
    alternateBase_ = alternate;
}

void WebServerInterface::SetCredentials(const std::string& loginName, const std::string& account,
                                        const std::string& password) {
    loginName_ = loginName;
    account_ = account;
    password_ = password;
    // Joined as "account,password" and hex-encoded into "&p=" by most queries; the phone login
    // builds its own pair.
    credentials_ = account + "," + password;
}

std::string WebServerInterface::Prefix() const {
    // Common start of every portal query. currentBase_ is read at call time, so a swap or override
    // takes effect on the next request.
    return currentBase_ + "?n=" + loginName_ + "&f=" + kClientCode + "&v=" + kVendorCode;
}

std::string WebServerInterface::SendRequest(const PortalRequest& request, unsigned long* error) {
    // Logged before sending, so a request that throws still appears in the log, with its secrets
    // hidden.
    LogData(Redacted(HWSW::WideStringToNarrowString(request.address)));
    const PortalReply reply = transport_(request);
    // The error is reported for every reply, as kHttpOk when a body came back.
    if (error != nullptr) *error = reply.error;
    // Callers read an empty result as no answer; the error code remains available through `error`.
    if (reply.body.empty()) {
        LogError("WebServerInterface",
                 "no answer from the portal (error " + std::to_string(reply.error) + ")");
        return {};
    }
    // The reply is converted before it is logged and returned, so callers and the log see the
    // converted form.
    std::string converted = Utility::Utf8ToAnsi(reply.body);
    LogData(converted);
    return converted;
}

std::string WebServerInterface::Send(const std::string& address, bool pathFromAddress, unsigned long* error) {
    PortalRequest request;
    request.address = HWSW::NarrowStringToWideString(address);
    request.pathFromAddress = pathFromAddress;
    return SendRequest(request, error);
}

bool WebServerInterface::Login(bool byPhone, std::string& serverA, std::string& serverB,
                               const std::string& phone, std::string* userName) {
    const char* where = byPhone ? "LoginByPhone()" : "LoginByAccount()";
    try {
        // A status of an earlier attempt must not decide this one (a wrong password of the last
        // attempt would otherwise stop the fail-over to the second server).
        loginStatus_ = e_portal_none;
        // The phone login sends "phone,password", and the account login sends the stored
        // "account,password".
        const std::string credentials = byPhone ? phone + "," + password_ : credentials_;
        const std::string address =
            Prefix() + "&t=1" + (byPhone ? "&c=15" : "&c=7") + "&z=1&b=1" + "&p=" + HexUtf16(credentials);
        unsigned long error = 0;
        std::string body = Send(address, false, &error);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            // Only kHttpErrorWrongState earns one resend of the same address; any other failure
            // returns at once with the no-answer text set.
            if (error == Utility::kHttpErrorWrongState) body = Send(address, false);
            if (body.empty()) return false;
        }
        // Without the success marker, the body text decides the status: the two known error
        // messages set unknown-error or wrong-password, and anything else leaves e_portal_none.
        if (!portal::HasSuccessMarker(body)) {
            if (body.find(Gbk("未知错误")) != std::string::npos) {
                loginStatus_ = e_portal_unknown_error;
            } else if (body.find(Gbk("账号或密码错误")) != std::string::npos) {
                loginStatus_ = e_portal_wrong_password;
            }
            return false;
        }
        const portal::LoginAnswer answer = portal::ParseLoginAnswer(portal::SplitFields(body));
        loginStatus_ = e_portal_logged_in;
        // Each field of the answer overwrites the stored value only when it is present, so a
        // missing alternate base keeps the one from the configuration.
        if (answer.alternateBase) alternateBase_ = *answer.alternateBase;
        if (answer.serverA) serverA = *answer.serverA;
        if (answer.serverB) serverB = *answer.serverB;
        if (answer.accountClass) accountClass_ = *answer.accountClass;
        if (answer.notice) notice_ = *answer.notice;
        // The user name is handed back only for the phone login, and only when a target was given.
        if (byPhone && answer.userName && userName != nullptr) *userName = *answer.userName;
        return true;
    } catch (const std::exception& e) {
        LogError(where, e.what());
        return false;
    }
}

bool WebServerInterface::LoginByAccount(std::string& serverA, std::string& serverB) {
    return Login(false, serverA, serverB, {}, nullptr);
}

bool WebServerInterface::LoginByPhone(std::string& serverA, std::string& serverB, const std::string& phone,
                                      std::string& userName) {
    return Login(true, serverA, serverB, phone, &userName);
}

bool WebServerInterface::QueryAccount(std::string& result) {
    try {
        // Uses the same "&t=1&c=7" command as the account login, but without "&z=1&b=1".
        const std::string body = Send(Prefix() + "&t=1&c=7&p=" + HexUtf16(credentials_), false);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            return false;
        }
        const bool ok = portal::HasSuccessMarker(body);
        if (!ok) statusText_ = Gbk("操作失败，服务器返回错误。");
        // The fields are read all the same.
        const std::vector<std::string> fields = portal::SplitFields(body);
        // Field 1 is the result and field 7 the notice, each taken only when the split reaches it.
        if (fields.size() > 1) result = fields[1];
        if (fields.size() > 7) notice_ = fields[7];
        return ok;
    } catch (const std::exception& e) {
        LogError("QueryAccount()", e.what());
        statusText_ = Gbk("操作失败，服务器返回错误。");
        return false;
    }
}

bool WebServerInterface::QueryUpdate(std::string& downloadBase, std::string& catalogAddress) {
    try {
        // Answer fields 4 and 5 hold the download base and the catalog's path under it.
        const std::string body = Send(Prefix() + "&c=5&i=&t=88&a=Corvel&p=" + HexUtf16(credentials_), false);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            return false;
        }
        if (!portal::HasSuccessMarker(body)) {
            statusText_ = Gbk("获取新版本信息失败。");
            return false;
        }
        const std::vector<std::string> fields = portal::SplitFields(body);
        // Too few fields throw into the handler below, which logs the error and sets the
        // decode-failed text.
        if (fields.size() < 6) throw portal::PortalParseError("update answer lacks fields 4 and 5");
        downloadBase = fields[4];
        // For example, base "B" and name "N" give the catalog address "B/N".
        catalogAddress = fields[4] + "/" + fields[5];
        return true;
    } catch (const std::exception& e) {
        LogError("QueryUpdate()", e.what());
        statusText_ = "decode return value failed!";
        return false;
    }
}

bool WebServerInterface::QueryCardKinds(std::vector<portal::CardKind>& kinds) {
    try {
        const std::string body = Send(Prefix() + "&c=3&i=&t=1&p=" + HexUtf16(credentials_), false);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            return false;
        }
        // An unreadable list is logged and clears statusText_ instead of showing a text.
        switch (portal::ParseCardKinds(body, kinds)) {
            case portal::CardKindsResult::kOk:
                return true;
            case portal::CardKindsResult::kNoMarker:
                statusText_ = Gbk("获取充值卡信息失败.");
                return false;
            case portal::CardKindsResult::kUnreadable:
                LogError("QueryCardKinds()", "unreadable card kind list");
                statusText_.clear();
                return false;
        }
        // Reached only for a result outside the three listed cases.
        return false;
    } catch (const std::exception& e) {
        LogError("QueryCardKinds()", e.what());
        statusText_ = "decode return value failed!";
        return false;
    }
}

namespace {

// The answer of a request that carries only the success marker.
bool MarkerOnly(const std::string& body, std::string& statusText, const std::string& noMarkerText) {
    if (body.empty()) {
        statusText = NoAnswerText();
        return false;
    }
    if (!portal::HasSuccessMarker(body)) {
        statusText = noMarkerText;
        return false;
    }
    return true;
}

}  // namespace

bool WebServerInterface::RechargeByCard(int kind, const std::string& firstField,
                                        const std::string& secondField, int amount) {
    try {
        // The card data travel hex-encoded in "&p=" together with the account: account "a", fields
        // "123" and "456" and amount 50 give "a,123*50,456". "&z=" carries only the kind number.
        const std::string secret =
            account_ + "," + firstField + "*" + std::to_string(amount) + "," + secondField;
        const std::string body =
            Send(Prefix() + "&t=1&i=&c=4&z=" + std::to_string(kind) + "&p=" + HexUtf16(secret), false);
        return MarkerOnly(body, statusText_, Gbk("操作失败，服务器返回错误！"));
    } catch (const std::exception& e) {
        LogError("RechargeByCard()", e.what());
        statusText_ = "There is an exception while send request!";
        return false;
    }
}

bool WebServerInterface::RechargeByCardKind(const portal::CardKind& kind, const std::string& firstField,
                                            const std::string& secondField, int amount) {
    try {
        // The ids below need at least two entries; fewer throws, and the handler logs it.
        if (kind.entries.size() < 2) throw std::out_of_range("the card kind has fewer than two entries");
        const std::string id0 = std::to_string(kind.entries[0].id);
        const std::string id1 = std::to_string(kind.entries[1].id);
        // For example, kind id 7, entry ids 1 and 2, fields "X" and "Y" and amount 50 give
        // "7,1*X,2*Y,2*50". It is sent unencoded in "&z=", while "&p=" carries the credentials;
        // the '*' makes Redacted hide it in the log.
        const std::string z = std::to_string(kind.id) + "," + id0 + "*" + firstField + "," + id1 + "*" +
                              secondField + "," + id1 + "*" + std::to_string(amount);
        const std::string body =
            Send(Prefix() + "&t=1&i=&p=" + HexUtf16(credentials_) + "&c=5&z=" + z, false);
        return MarkerOnly(body, statusText_, Gbk("操作失败，服务器返回错误！"));
    } catch (const std::exception& e) {
        LogError("RechargeByCardKind()", e.what());
        statusText_ = "There is an exception while send request!";
        return false;
    }
}

bool WebServerInterface::SendSms(const std::string& receivers, std::u16string_view message) {
    try {
        PortalRequest request;
        // The narrow part is widened and the escaped message appended afterwards, so the message
        // never passes through the narrow conversion.
        request.address =
            HWSW::NarrowStringToWideString(Prefix() + "&t=15&i=&z=1&p=" + HexUtf16(credentials_) +
                                           "&c=2&c1=" + receivers) +
            u"&c2=" + portal::EscapeText(message);
        // Sent with the path taken from the address and in the wide form; no HTTP error code is
        // asked for.
        request.pathFromAddress = true;
        request.wideBody = true;
        const std::string body = SendRequest(request, nullptr);
        return MarkerOnly(body, statusText_, Gbk("发送失败，服务器返回错误。"));
    } catch (const std::exception& e) {
        LogError("SendSms()", e.what());
        statusText_ = Gbk("发送失败，服务器返回错误。");
        return false;
    }
}

bool WebServerInterface::UploadContacts(int pages, int page, int replace,
                                        const std::vector<portal::PortalContact>& contacts) {
    try {
        const std::string address = Prefix() + "&c=1&t=16&p=" + HexUtf16(credentials_) +
                                    "&k=" + std::to_string(pages) + "&q=" + std::to_string(page) +
                                    "&s1=0&s2=" + std::to_string(replace) +
                                    "&a=" + portal::ContactList(contacts);
        // Like SendSms, the contact upload takes the path from the address, which most other
        // queries do not.
        const std::string body = Send(address, true);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            return false;
        }
        // A missing marker fails without setting a status text; success clears any earlier one.
        if (!portal::HasSuccessMarker(body)) return false;
        statusText_.clear();
        return true;
    } catch (const std::exception& e) {
        LogError("UploadContacts()", e.what());
        statusText_ = "unknown reason failed while send http request: upload contact!";
        return false;
    }
}

bool WebServerInterface::DownloadContacts(int page, int& pages,
                                          std::vector<portal::PortalContact>& contacts) {
    try {
        const std::string body =
            Send(Prefix() + "&c=2&t=16&p=" + HexUtf16(credentials_) + "&s1=1&s2=1&q=" + std::to_string(page),
                 false);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            return false;
        }
        if (!portal::HasSuccessMarker(body)) return false;
        // ParseContactsPage fills `pages` and `contacts` from the body; any exception it throws
        // ends in the handler below.
        portal::ParseContactsPage(body, pages, contacts);
        return true;
    } catch (const std::exception& e) {
        LogError("DownloadContacts()", e.what());
        statusText_ = "unknown reason failed while send http request!";
        return false;
    }
}

bool WebServerInterface::SyncContactsPortal() {
    try {
        // Goes to a separate sync portal from the configuration instead of Prefix(), and only the
        // access code is hex-encoded.
        const std::string address = config_.contactSyncPortal + "?vc=" + kClientCode + "&vi=" + kVendorCode +
                                    "&cd=0002&si=" + config_.contactSyncSiteCode +
                                    "&ap=" + HexUtf16(config_.contactSyncAccess) + "&pg=1&ps=1000";
        const std::string body = Send(address, false);
        if (body.empty()) {
            statusText_ = NoAnswerText();
            return false;
        }
        // Any non-empty body counts as success; no success marker is checked.
        return true;
    } catch (const std::exception& e) {
        LogError("SyncContactsPortal()", e.what());
        statusText_ = "unknown reason failed while send http request!";
        return false;
    }
}

void WebServerInterface::SwapServers() {
    // Exchanges the current and alternate bases; the next Prefix() uses the new current one.
    std::swap(currentBase_, alternateBase_);
}

std::string WebServerInterface::AccountClassName() const {
    // Classes 0 and 1 share one name, and any value outside 0 to 4 gets the default name.
    switch (accountClass_) {
        case 0:
        case 1:
            return Gbk("普通用户");
        case 2:
            return Gbk("黄金贵宾用户");
        case 3:
            return Gbk("白金贵宾用户");
        case 4:
            return Gbk("钻石贵宾用户");
        default:
            return Gbk("体验用户");
    }
}

bool WebServerInterface::TakeNotice(std::string& text) {
    // An empty notice is nothing to show.
    if (notice_.empty()) return false;
    // Each distinct notice is shown once for the object's lifetime: seenNotices_ only grows, so a
    // notice that comes back later is still skipped.
    if (std::find(seenNotices_.begin(), seenNotices_.end(), notice_) != seenNotices_.end()) return false;
    seenNotices_.push_back(notice_);
    text = notice_;
    return true;
}

std::string WebServerInterface::CallDetailsAddress() const {
    // The page address carries the hex-encoded credentials, which is why OpenPage redacts its log
    // line.
    return config_.webSite + "/interFace.do?operate=callDetailInterface&p=" + HexUtf16(credentials_);
}

std::string WebServerInterface::RechargePageAddress(RechargePage kind, int amount) const {
    // kOnlinePayment selects type "zfb", and every other kind selects "web".
    const char* type = kind == RechargePage::kOnlinePayment ? "zfb" : "web";
    return config_.webSite + "/interFace.do?operate=rechargeInterface&type=" + type +
           "&p=" + HexUtf16(credentials_) + "&fee=" + std::to_string(amount);
}

std::string WebServerInterface::FindPasswordAddress() const {
    return config_.webSite + "/login.do?operate=toFindpsd";
}

std::string WebServerInterface::HomePageAddress() const {
    return config_.webSite + "/";
}

void WebServerInterface::SetPageOpener(PageOpener opener) {
    // The opener is global, shared by every WebServerInterface, and replaced only under
    // gOpenerLock.
    std::lock_guard<std::mutex> guard(gOpenerLock);
    gOpener = std::move(opener);
}

bool WebServerInterface::OpenPage(const std::string& address) {
    // The page address carries the credentials in "&p=" (the web site's own protocol): the log
    // keeps the page, not them.
    LogData(Redacted(address));
    PageOpener opener;
    {
        std::lock_guard<std::mutex> guard(gOpenerLock);
        // Copied under the lock and called after the lock is released, so a slow opener does not
        // block SetPageOpener, and an opener that calls SetPageOpener does not deadlock.
        opener = gOpener;
    }
    // Without an opener, nothing is opened and false is returned.
    if (!opener) {
        LogError("OpenPage()", "no browser to open the page with");
        return false;
    }
    return opener(address);
}

bool WebServerInterface::OpenCallDetails() {
    return OpenPage(CallDetailsAddress());
}
bool WebServerInterface::OpenRechargePage(RechargePage kind, int amount) {
    return OpenPage(RechargePageAddress(kind, amount));
}
bool WebServerInterface::OpenFindPassword() {
    return OpenPage(FindPasswordAddress());
}
bool WebServerInterface::OpenHomePage() {
    return OpenPage(HomePageAddress());
}
