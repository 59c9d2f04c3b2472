/*
 * Trims and rewrites a typed number, and separately checks a callee number's characters and
 * length.
 */
#include "client/DialRules.h"

std::string RewriteNumber(std::string_view typed) {
    const std::size_t first = typed.find_first_not_of(' ');
    // A string that is empty or all blanks gives an empty number; only ' ' is trimmed, and tabs
    // stay.
    if (first == std::string_view::npos) return {};
    const std::size_t last = typed.find_last_not_of(' ');
    std::string number(typed.substr(first, last - first + 1));
    // "  13812345678 " trims to 11 characters starting with 1 and becomes "013812345678"; a
    // 12-character number is left unchanged.
    if (number.size() == kMobileNumberLength && number[0] == '1') number.insert(number.begin(), '0');
    return number;
}

bool CheckCalleeNumber(std::string_view number, std::string* reason) {
    // `reason` is written only on refusal and may be null.
    const auto refuse = [&](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    if (number.empty()) return refuse("empty number");
    if (number.size() > 64) return refuse("the number is longer than 64 characters");
    for (const char c : number) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '*' || c == '#' || c == '+';
        if (!ok) return refuse("a number holds only 0-9, a-z, A-Z, *, # and +");
    }
    return true;
}
