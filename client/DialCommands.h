// What the dial panel decides about the number box without its window: which characters the
// box takes, which key index a character is, and the special commands that Return in the box
// runs instead of dialling. Shared by the dial panel and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "0"-"9", "a"-"z", "*" and "#": what typing may put into the box (pasting may put more).
bool IsBoxCharacter(char32_t c);
// 0-9 for the digits, 10 for "*", 11 for "#"; -1 for anything else.
int KeyIndex(char32_t c);
// The character of key index 0-11.
char KeyCharacter(int index);

struct SDialCommand {
    enum Kind {
        kNone,             // not a command: dial the text
        kSetRegExpiry,     // value: seconds for the next REGISTER
        kBadRegExpiry,     // "SetRegExp=" with a value outside 10-7200: nothing changes
        kSync,             // synchronise the address book with the portal
        kUpload,           // upload the fixed test contact (only with the debug key)
        kLogoff,           // nothing besides emptying the box
        kStartVideo,
        kTestAudio,
    };
    Kind kind = kNone;
    std::int32_t value = 0;
};

inline constexpr std::int32_t kMinRegExpiry = 10;
inline constexpr std::int32_t kMaxRegExpiry = 7200;

// Exact, case-sensitive comparisons; only "SetRegExp=" is a prefix. "upload" sends a fixed test
// contact to the subscriber's real address book on the portal, so it is a command only when
// `uploadEnabled` (a read-only debug key) says so; otherwise it is dialled like any text.
SDialCommand ParseDialCommand(std::string_view box, bool uploadEnabled);
