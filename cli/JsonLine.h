// One JSON object per line on standard output: how the headless agent reports every event.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class JsonLine {
public:
    explicit JsonLine(std::string_view event) { Add("event", event); }

    JsonLine& Add(std::string_view key, std::string_view value) {
        Key(key);
        Quote(value);
        return *this;
    }
    JsonLine& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    JsonLine& Add(std::string_view key, const std::string& value) {
        return Add(key, std::string_view(value));
    }
    JsonLine& Add(std::string_view key, std::int64_t value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
    // A figure with at most two decimals.
    JsonLine& Add(std::string_view key, double value) {
        Key(key);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        text_ += text;
        return *this;
    }
    JsonLine& Add(std::string_view key, bool value) {
        Key(key);
        text_ += value ? "true" : "false";
        return *this;
    }
    JsonLine& Add(std::string_view key, const std::vector<std::string>& values) {
        Key(key);
        text_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) text_ += ',';
            Quote(values[i]);
        }
        text_ += ']';
        return *this;
    }

    std::string Text() const { return text_ + "}"; }
    // Writes the line and flushes, so that a driving script sees each event at once.
    void Print(std::FILE* out = stdout) const {
        const std::string line = Text() + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    }

private:
    void Key(std::string_view key) {
        text_ += text_.size() > 1 ? "," : "";
        Quote(key);
        text_ += ':';
    }
    // Text is taken as UTF-8 whatever it holds: a byte that does not begin a well-formed sequence
    // (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF) becomes U+FFFD, so a
    // peer's stray bytes never make the line unreadable. Control characters and quotes are escaped.
    void Quote(std::string_view value) {
        text_ += '"';
        std::size_t i = 0;
        while (i < value.size()) {
            const unsigned char ch = static_cast<unsigned char>(value[i]);
            if (ch >= 0x80) {
                const std::size_t length = Utf8SequenceLength(value.substr(i));
                if (length == 0) {
                    text_ += "\xEF\xBF\xBD";  // U+FFFD
                    ++i;
                } else {
                    text_.append(value.substr(i, length));
                    i += length;
                }
                continue;
            }
            switch (ch) {
                case '"':
                    text_ += "\\\"";
                    break;
                case '\\':
                    text_ += "\\\\";
                    break;
                case '\n':
                    text_ += "\\n";
                    break;
                case '\r':
                    text_ += "\\r";
                    break;
                case '\t':
                    text_ += "\\t";
                    break;
                default:
                    if (ch < 0x20 || ch == 0x7f) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
                        text_ += escaped;
                    } else {
                        text_ += static_cast<char>(ch);
                    }
            }
            ++i;
        }
        text_ += '"';
    }

public:
    // The length of the well-formed UTF-8 sequence at the start of `s` (which begins with a byte
    // of 0x80 or more), 0 when there is none.
    static std::size_t Utf8SequenceLength(std::string_view s) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char b0 = at(0);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        if (s.size() < length) return 0;
        if (at(1) < low || at(1) > high) return 0;
        for (std::size_t k = 2; k < length; ++k) {
            if (at(k) < 0x80 || at(k) > 0xBF) return 0;
        }
        return length;
    }

private:
    std::string text_ = "{";
};
