#include "client/DialRules.h"

std::string RewriteNumber(std::string_view typed) {
    const std::size_t first = typed.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = typed.find_last_not_of(' ');
    std::string number(typed.substr(first, last - first + 1));
    if (number.size() == 11 && number[0] == '1') number.insert(number.begin(), '0');
    return number;
}
