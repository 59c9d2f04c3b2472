#include "client/DialCommands.h"

#include <charconv>

bool IsBoxCharacter(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || c == U'*' || c == U'#';
}

int KeyIndex(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c == U'*') return 10;
    if (c == U'#') return 11;
    return -1;
}

char KeyCharacter(int index) {
    if (index >= 0 && index <= 9) return static_cast<char>('0' + index);
    if (index == 10) return '*';
    if (index == 11) return '#';
    return 0;
}

SDialCommand ParseDialCommand(std::string_view box, bool uploadEnabled) {
    constexpr std::string_view kRegExp = "SetRegExp=";
    if (box.substr(0, kRegExp.size()) == kRegExp) {
        const std::string_view rest = box.substr(kRegExp.size());
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // The rest must be a whole decimal number in the range the re-registration timer
        // clamps to anyway; anything else would register with an expiry the server refuses or
        // that lets the registration lapse between refreshes.
        if (error != std::errc() || end != rest.data() + rest.size() || value < kMinRegExpiry ||
            value > kMaxRegExpiry) {
            return {SDialCommand::kBadRegExpiry, 0};
        }
        return {SDialCommand::kSetRegExpiry, value};
    }
    if (box == "sync") return {SDialCommand::kSync, 0};
    if (box == "upload" && uploadEnabled) return {SDialCommand::kUpload, 0};
    if (box == "logoff") return {SDialCommand::kLogoff, 0};
    if (box == "StartVideo") return {SDialCommand::kStartVideo, 0};
    if (box == "TestAudio") return {SDialCommand::kTestAudio, 0};
    return {};
}
