/*
 * PhoneText keeps a text as either a pattern with values or a verbatim string, and turns it into
 * the final text. Chinese and Render both fill the pattern through FillPattern; Render translates
 * the pattern first.
 */
#include "client/PhoneText.h"

#include <cstring>

PhoneText PhoneText::Verbatim(std::string text) {
    PhoneText t;
    t.verbatim_ = true;
    t.values_.push_back(std::move(text));
    return t;
}

std::string PhoneText::Chinese() const {
    if (verbatim_) return values_.front();
    return FillPattern(Pattern(), values_);
}

std::string PhoneText::Render(const Translate& translate) const {
    if (verbatim_) return values_.front();
    // With no translator, or an empty pattern, the untranslated result is returned; an empty
    // pattern gives an empty string.
    if (!translate || Empty()) return Chinese();
    return FillPattern(translate(Pattern()), values_);
}

bool PhoneText::operator==(const PhoneText& other) const {
    // Pattern() maps a null pattern to "", so a null pattern and an empty one compare equal.
    return verbatim_ == other.verbatim_ && std::strcmp(Pattern(), other.Pattern()) == 0 &&
           values_ == other.values_;
}

std::string FillPattern(std::string_view pattern, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only one digit after '%' is read: "%12" with values {"a","b"} gives "a2". "%0", and a
        // digit with no matching value, are copied unchanged.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}
