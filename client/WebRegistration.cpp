/*
 * Helpers behind the web registration dialog: the page address, a site check on scheme,
 * case-folded host and port of two cracked URLs, a success test on page text, and the account and
 * password taken from the result text. ReadNewAccount calls ValueAfter twice with one shared
 * cursor, which each call advances past the value it read, so the second call finds the next
 * "value=".
 */
#include "client/WebRegistration.h"

#include <cctype>

#include "portal/Http.h"
#include "portal/WebServerInterface.h"

namespace web_registration {

namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text after `from`'s "value=" up to the next blank; npos-safe.
std::optional<std::string> ValueAfter(std::string_view text, std::size_t& from) {
    static constexpr std::string_view kValue = "value=";
    const std::size_t at = text.find(kValue, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + kValue.size();
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // The cursor moves to the blank, or to the end, so the next search starts after this value.
    from = end;
    return std::string(text.substr(start, end - start));
}

bool Sane(const std::string& value) {
    // For example, "ab" passes, while "a" and a 33-character value fail; any byte that is not a
    // letter or digit fails as well.
    if (value.size() < 2 || value.size() > 32) return false;
    for (char c : value) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string PageAddress(const std::string& webSite) {
    return webSite + "/talkReg.jsp?f=" + WebServerInterface::kClientCode;
}

bool OnWebSite(std::string_view address, std::string_view webSite) {
    Utility::CrackedUrl page;
    Utility::CrackedUrl site;
    if (!Utility::CrackUrl(address, page) || !Utility::CrackUrl(webSite, site)) return false;
    // Credentials in the authority would let "site@elsewhere" read as the site to a person.
    const std::size_t authorityStart = address.find("://") + 3;
    // The authority runs from just after "://" to the first '/', '?' or '#'; when none follows,
    // npos makes substr take the rest of the address.
    const std::size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    if (address.substr(authorityStart, authorityEnd - authorityStart).find('@') != std::string_view::npos) {
        return false;
    }
    // Hosts compare without case, so "HOST" matches "host"; scheme and port must be equal exactly.
    return page.scheme == site.scheme && Lower(page.host) == Lower(site.host) && page.port == site.port;
}

bool AnnouncesSuccess(std::string_view pageText) {
    return pageText.find("result=success") != std::string_view::npos;
}

std::optional<NewAccount> ReadNewAccount(std::string_view registrationResult) {
    std::size_t at = 0;
    std::optional<std::string> account = ValueAfter(registrationResult, at);
    if (!account) return std::nullopt;
    std::optional<std::string> password = ValueAfter(registrationResult, at);
    if (!password) return std::nullopt;
    // The password may close a tag: "value=joe value=abc123>" gives account "joe" and password
    // "abc123>", trimmed here to "abc123".
    if (!password->empty() && password->back() == '>') password->pop_back();
    if (!Sane(*account) || !Sane(*password)) return std::nullopt;
    return NewAccount{*account, *password};
}

}  // namespace web_registration
