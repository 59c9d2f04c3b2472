// One-request HTTP client on libcurl, and the address it is built from.
//
// One HTTP object is made per request and discarded afterwards. It is opened in its constructor
// (the address is split into host, port and path; a bad address or a libcurl failure raises
// Utility::HttpOpenError), then used for one send or for one chunked download.
//
// Every transport failure (unreachable host, refused or dropped connection, time limit, HTTP error
// status, an answer larger than the answer limit) shows to the caller as an empty body; the reason
// is left in Utility::LastHttpError() for the calling thread, with the WinINet numbers the portal
// client's retry rule is written against.
//
// Time limits (HttpLimits, process-wide, changeable for tests and from the settings file):
//   - connect: 8 s for every request;
//   - a request that is read whole (SendAndRead and friends): 20 s in total;
//   - a chunked download (ContentLength + ReadChunk): 30 min in total, and given up when fewer
//     than 1 byte per second arrives for 30 s.
// Answers that are read whole are limited to 2 MiB; a longer one is a failure.
//
// HTTPS is verified against the system's CA store (or HttpLimits::caFile when set); an https
// address always connects to port 443, whatever port it names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Utility {

// The WinINet error numbers that LastHttpError() reports.
inline constexpr unsigned long kHttpOk = 0;
inline constexpr unsigned long kHttpErrorTimeout = 12002;   // a time limit was reached
inline constexpr unsigned long kHttpErrorInternal = 12004;  // libcurl failed, or the answer was too long
inline constexpr unsigned long kHttpErrorNameNotResolved = 12007;  // host name lookup failed
inline constexpr unsigned long kHttpErrorWrongState = 12019;       // the connection dropped without an answer
inline constexpr unsigned long kHttpErrorCannotConnect = 12029;    // connection refused or unreachable
inline constexpr unsigned long kHttpErrorSecure = 12157;  // TLS handshake or certificate check failed
inline constexpr unsigned long kHttpErrorStatus = 12152;  // the server answered with an error status

// The reason of the last failed request of the calling thread (kHttpOk after a success).
unsigned long LastHttpError();
// The status code of the last answer the calling thread received (0 when none arrived).
long LastHttpStatus();

struct HttpLimits {
    long connectMs = 8000;
    long requestMs = 20000;
    long downloadMs = 30L * 60 * 1000;
    long stallSeconds = 30;
    std::size_t maxAnswerBytes = 2u << 20;
    std::string caFile;  // empty: the system's CA store
};

// The limits every new HTTP object takes.
HttpLimits CurrentHttpLimits();
void SetHttpLimits(const HttpLimits& limits);

// Raised by the constructors when the address cannot be opened.
class HttpOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Url {
public:
    explicit Url(std::u16string address);
    // Narrow text in the system code page (GBK).
    explicit Url(std::string_view narrowAddress);
    virtual ~Url() = default;

    const std::u16string& Text() const { return address_; }

private:
    std::u16string address_;
};

// The pieces of an address as the client splits it.
struct CrackedUrl {
    std::string scheme;  // lower case
    std::string host;    // without brackets for IPv6 literals
    unsigned port = 0;   // the named port, else the scheme's default
    std::string path;    // path and query, escape sequences decoded, never empty ("/" at least)
    std::string rawPath;  // path and query as written (escape sequences kept), never empty
};

// Splits an absolute http or https address; false when it is not one.
bool CrackUrl(std::string_view address, CrackedUrl& out);
// Decodes "%XX" sequences (others are kept as written).
std::string DecodeEscapes(std::string_view text);
// Makes a path safe for the request line: bytes that may not stand there literally (controls,
// space, non-ASCII, quote, angle brackets, backslash, caret, backquote, braces, bar, "#") become
// "%XX"; everything else, escape sequences included, is kept as written.
std::string WirePath(std::string_view path);

class HTTP {
public:
    // GET that may be answered from a cache; `direct` bypasses any proxy configuration.
    HTTP(const Url& url, bool direct);
    // `verb` 0: GET, 1: POST, 2: HEAD; no caching, proxy as configured. `pathFromAddress` takes
    // the path literally from the address text, so escape sequences reach the server as written,
    // whether or not the address names its port.
    HTTP(const Url& url, int verb, bool pathFromAddress);
    virtual ~HTTP();
    HTTP(const HTTP&) = delete;
    HTTP& operator=(const HTTP&) = delete;

    // Sends the request with `body` (empty: none) and returns the answer body; empty on failure.
    std::string SendAndRead(std::string_view body);
    // As SendAndRead, with the body made from a wide address in the system code page.
    std::string SendWideAndRead(std::u16string_view address);
    std::string SendEmptyAndRead();

    // Sends without body (once more when the first send fails) and returns the Content-Length of
    // the answer, 0 when absent or on failure.
    std::int64_t ContentLength();
    // Reads the next piece of the answer of ContentLength into `buffer`; `size` holds the
    // buffer's size on entry and the count read on return, which is also returned (0 at the end
    // of the body and on failure; DownloadFailed() tells them apart).
    std::size_t ReadChunk(char* buffer, std::size_t& size);
    bool DownloadFailed() const;
    // A flag another thread may raise to give up a chunked download: ContentLength and ReadChunk
    // then end within a fraction of a second as a failed download. Null (the default): none.
    void SetCancelFlag(const std::atomic<bool>* cancel);
    // The same with a question asked a few times a second while the download waits.
    void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    // A small chunked download (a catalog, a signature) keeps to the limit of a request read
    // whole (HttpLimits::requestMs) instead of the long download limit. Call before ContentLength.
    void UseRequestLimit() { limits_.downloadMs = limits_.requestMs; }

    // What the request was opened with (for logs and tests).
    const std::string& Verb() const { return verb_; }
    const std::string& Host() const { return host_; }
    unsigned Port() const { return port_; }
    const std::string& Path() const { return path_; }
    bool Secure() const { return secure_; }
    bool Caching() const { return caching_; }
    // The address of the request as handed to libcurl.
    const std::string& WireAddress() const { return wireAddress_; }

    // "Microsoft Internet Explorer", as every request of the program says.
    static constexpr const char* kAgent = "Microsoft Internet Explorer";

private:
    struct Transfer;

    void Open(const Url& url);
    std::string Perform(std::string_view body, bool hasBody);
    void StartDownload();
    bool PumpDownload(bool untilHeaders);

    std::string verb_;
    bool caching_ = false;
    bool direct_ = false;
    bool pathFromAddress_ = false;
    bool secure_ = false;
    bool followRedirect_ = true;
    std::u16string address_;
    std::string host_;
    unsigned port_ = 0;
    std::string path_;
    std::string wireAddress_;
    HttpLimits limits_;
    std::unique_ptr<Transfer> download_;
    std::function<bool()> cancelled_;
};

// System code page -> the portal's UTF-8: ASCII bytes are copied; a byte with the high bit set
// and the byte after it are one GBK character, written as three UTF-8 bytes.
std::string AnsiToUtf8(std::string_view text);
// The portal's UTF-8 -> system code page: ASCII bytes are copied; a byte with the high bit set
// starts a three-byte sequence whose 16-bit value is written as a GBK character. An incomplete
// sequence at the end is dropped.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace Utility
