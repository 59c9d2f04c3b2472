// The one rewrite the client applies to a number before it is dialled: blanks at both ends go,
// and an 11-character number starting with "1" (a mobile number) gets a "0" in front. Anything
// else (landlines with area code, other subscribers' account names) goes out unchanged; the
// service's servers interpret the number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A mobile number has 11 digits and begins with "1"; an account of exactly this many characters
// is a phone number (it logs in by phone), any other a user name.
inline constexpr std::size_t kMobileNumberLength = 11;

std::string RewriteNumber(std::string_view typed);

// Whether `number` may go into a Request-URI as the callee: one or more of 0-9, a-z, A-Z, "*",
// "#" and "+", at most 64 of them. Anything else (blanks inside, "@", ";", ">", control bytes,
// non-ASCII) could change the request's meaning; false with the reason for the user.
bool CheckCalleeNumber(std::string_view number, std::string* reason = nullptr);
