// SHA-256 of a stream of bytes (OpenSSL), in lower-case hexadecimal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(std::string_view bytes);
    // The digest of everything added, as 64 lower-case hexadecimal digits; ends the object's use.
    std::string HexDigest();

    static std::string Of(std::string_view bytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
