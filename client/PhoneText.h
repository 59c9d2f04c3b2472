// A text the program shows a person, kept as what it is made of: one of our own fixed texts
// (Chinese, the service's language) with "%1", "%2", ... where values go (a number, a caller, the
// balance the portal sent), and those values; or a text of the portal or a peer, taken verbatim.
//
// The agent prints Chinese(); the windows put the fixed text through their translation first
// (Render with tr()) and then the values in, so the values are never translated or edited and
// an English window never shows a half-translated sentence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class PhoneText {
public:
    using Translate = std::function<std::string(const char* pattern)>;

    PhoneText() = default;
    // `pattern` is a string literal of ours (it lives as long as the program).
    explicit PhoneText(const char* pattern, std::vector<std::string> values = {})
        : pattern_(pattern), values_(std::move(values)) {}
    // Text the program did not write: shown as it came.
    static PhoneText Verbatim(std::string text);

    bool Empty() const { return !verbatim_ && (pattern_ == nullptr || *pattern_ == '\0'); }
    bool IsVerbatim() const { return verbatim_; }
    const char* Pattern() const { return pattern_ == nullptr ? "" : pattern_; }
    const std::vector<std::string>& Values() const { return values_; }

    // The values put into the pattern.
    std::string Chinese() const;
    // The same with the pattern translated first (a verbatim text is not).
    std::string Render(const Translate& translate) const;

    bool operator==(const PhoneText& other) const;

private:
    const char* pattern_ = nullptr;
    std::vector<std::string> values_;
    bool verbatim_ = false;
};

// `pattern` with every "%N" (N = 1 to 9) replaced by values[N-1] in one pass (a value holding
// "%2" stays as it is); "%N" without a value stays too.
std::string FillPattern(std::string_view pattern, const std::vector<std::string>& values);
