// SipHeader: the base of every header record of a SIP message. A record keeps its
// whole line in `text` (as received, or as last encoded) and parses its fields from it only when
// asked (`Decode`); encoding writes `text` as it stands when `keepText` is set and the record
// honours it, and otherwise rebuilds `text` from the fields first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class SipHeader {
public:
    SipHeader() = default;
    SipHeader(const SipHeader&) = default;
    SipHeader& operator=(const SipHeader&) = default;
    virtual ~SipHeader() = default;

    // Empties `text`, clears `keepText` and the record's own fields. (Inline: every record's own
    // Clear starts with it, some forty per message.)
    virtual void Clear() {
        keepText = false;
        text.clear();
    }
    // Parses `text` into the fields: 0, or -1 (a record whose `text` is empty always fails). The
    // base record only checks that a value exists.
    virtual int Decode();
    // Writes the line followed by CR LF into `out` (at most `capacity` bytes): the number of bytes
    // written, or -1 when the line is empty (shorter than 2 characters) or does not fit. `text`
    // then holds the line that was written, without the final CR LF.
    int Encode(char* out, std::size_t capacity, bool compact = false);
    // The header's name as this record writes it (for log lines).
    virtual const char* Name() const = 0;

    // The text after the first ":" of `text`, leading blanks skipped, trailing blanks and line
    // ends removed; empty when `text` has no ":".
    std::string_view Value() const { return ValueOf(text); }
    // The same for any header line.
    static std::string_view ValueOf(std::string_view line);

    bool keepText = false;
    std::string text;

protected:
    // Rebuilds `text` from the fields.
    virtual void BuildText(bool compact) = 0;
    // Whether `keepText` is honoured; records that do not are always rebuilt.
    virtual bool HonoursKeepText() const { return false; }
    // Called instead of BuildText when `keepText` is set and honoured (From and To rewrite their
    // name here); the base leaves `text` as it stands.
    virtual void PrepareKeptText(bool compact) { (void)compact; }
};
