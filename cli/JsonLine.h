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
    JsonLine& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
    JsonLine& Add(std::string_view key, std::int64_t value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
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
    // Text is expected in UTF-8; control characters and quotes are escaped.
    void Quote(std::string_view value) {
        text_ += '"';
        for (unsigned char ch : value) {
            switch (ch) {
                case '"': text_ += "\\\""; break;
                case '\\': text_ += "\\\\"; break;
                case '\n': text_ += "\\n"; break;
                case '\r': text_ += "\\r"; break;
                case '\t': text_ += "\\t"; break;
                default:
                    if (ch < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
                        text_ += escaped;
                    } else {
                        text_ += static_cast<char>(ch);
                    }
            }
        }
        text_ += '"';
    }

    std::string text_ = "{";
};
