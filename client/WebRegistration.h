// The rules of the web registration dialog, apart from the browser: which page it opens, which
// addresses it may show, when a page announces success, and the new account and password taken
// from that page.
//
// The dialog shows pages of the configured web site only: the same scheme, host and port. A
// success announcement counts only from such a page, and the account and password it carries are
// checked before they reach the login window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web_registration {

// The registration page: the web site's "/talkReg.jsp" with the channel code.
std::string PageAddress(const std::string& webSite);

// Whether `address` lies on `webSite` (scheme, host and port equal; host without regard to case).
bool OnWebSite(std::string_view address, std::string_view webSite);

// Whether the page text announces success ("result=success").
bool AnnouncesSuccess(std::string_view pageText);

struct NewAccount {
    std::string account;
    std::string password;
};
// The text after the first "value=" up to the next blank is the account, the text after the next
// "value=" up to the following blank the password (a trailing ">" removed). Both must be 2 to 32
// ASCII letters and digits; otherwise there is no account.
std::optional<NewAccount> ReadNewAccount(std::string_view registrationResult);

}  // namespace web_registration
