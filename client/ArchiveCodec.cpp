/*
 * The reader decodes from the front of its view and removes each field's bytes as it reads it, so
 * calls must follow the field order in which the file was written. The writers append to the
 * caller's string in the same order.
 */
#include "client/ArchiveCodec.h"

bool ArchiveReader::Integer(std::uint32_t* value) {
    if (data_.size() < 4) return false;
    *value = 0;
    // The fourth byte is shifted in first, so data_[0] ends up lowest: the bytes 01 00 00 00 give
    // 1.
    for (int i = 3; i >= 0; --i) *value = (*value << 8) | static_cast<unsigned char>(data_[i]);
    data_.remove_prefix(4);
    return true;
}

bool ArchiveReader::Text(std::string* out) {
    if (data_.empty()) return false;
    std::uint64_t length = static_cast<unsigned char>(data_[0]);
    data_.remove_prefix(1);
    if (length == 255) {
        if (data_.size() < 2) return false;
        length = static_cast<unsigned char>(data_[0]) | (static_cast<unsigned char>(data_[1]) << 8);
        data_.remove_prefix(2);
        if (length == 0xFFFE) return false;  // a wide-text marker: not written by this client
        if (length == 0xFFFF) {
            std::uint32_t wide = 0;
            if (!Integer(&wide)) return false;
            length = wide;
        }
    }
    // A length larger than the bytes that remain fails before anything is copied into `out`.
    if (length > data_.size()) return false;
    out->assign(data_.substr(0, length));
    data_.remove_prefix(length);
    return true;
}

void PutArchiveInteger(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutArchiveText(std::string& out, std::string_view text) {
    const std::size_t n = text.size();
    // For example, 300 bytes are written as 255, 0x2C, 0x01 and then the text.
    if (n < 255) {
        out += static_cast<char>(n);
    } else if (n < 0xFFFE) {
        out += static_cast<char>(255);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>((n >> 8) & 0xFF);
    } else {
        // Three 255 bytes: the escape, then the 16-bit value 0xFFFF that tells the reader a 32-bit
        // length follows.
        out += static_cast<char>(255);
        out += static_cast<char>(255);
        out += static_cast<char>(255);
        PutArchiveInteger(out, static_cast<std::uint32_t>(n));
    }
    out += text;
}
