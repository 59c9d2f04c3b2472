/*
 * Runs HTTP and HTTPS requests through libcurl. After construction, outcomes are reported through
 * thread-local error and status values. The constructor checks and splits the address with
 * CrackUrl and builds the address sent on the wire. Perform runs one blocking transfer, while
 * StartDownload, PumpDownload and ReadChunk drive a multi handle step by step so that a caller can
 * read a body in pieces and cancel. Each object copies the shared limits when it opens. The file
 * also converts between the local code page and UTF-8.
 */
#include "portal/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/TextConversion.h"

namespace Utility {

namespace {

// These are per thread, so each thread sees the outcome of its own last call.
thread_local unsigned long tLastError = kHttpOk;
thread_local long tLastStatus = 0;

// Each HTTP object copies these limits once in Open, so SetHttpLimits affects only objects opened
// after the call.
std::mutex gLimitsLock;
HttpLimits gLimits;

// A Location value is read into a buffer of this many bytes (terminating zero included).
constexpr std::size_t kLocationBufferSize = 2048;
// The answer body is handed over in pieces of this size; a zero byte ends the text of its piece.
constexpr std::size_t kReadPieceSize = 4096;
constexpr std::size_t kMaxHostLength = 2084;
constexpr std::size_t kMaxPathLength = 3108;

// curl_global_init runs once per process, even when several threads open at once. Its result is
// kept, so every later Open throws again if it failed.
void InitCurlOnce() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw HttpOpenError("libcurl initialisation failed");
}

// Any code not listed, including the write error that the size limit causes, becomes
// kHttpErrorInternal.
unsigned long ErrorFromCurl(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return kHttpOk;
        case CURLE_OPERATION_TIMEDOUT:
            return kHttpErrorTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kHttpErrorNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kHttpErrorCannotConnect;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return kHttpErrorWrongState;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return kHttpErrorSecure;
        default:
            return kHttpErrorInternal;
    }
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// This is only reached after IsHex, so any letter is a to f in either case: 'C' lowers to 'c' and
// gives 2 + 10 = 12.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Appends `piece` the way the answer is read: in pieces of 4,096 bytes, each cut at its first
// zero byte.
void AppendPieces(std::string& out, std::string_view raw) {
    // For example, 5,000 bytes with a zero at offset 10 keep bytes 0 to 9, then all of bytes 4,096
    // to 4,999.
    for (std::size_t at = 0; at < raw.size(); at += kReadPieceSize) {
        std::string_view piece = raw.substr(at, kReadPieceSize);
        const std::size_t zero = piece.find('\0');
        out.append(piece.substr(0, zero));
    }
}

}  // namespace

unsigned long LastHttpError() {
    return tLastError;
}
long LastHttpStatus() {
    return tLastStatus;
}

HttpLimits CurrentHttpLimits() {
    std::lock_guard<std::mutex> guard(gLimitsLock);
    return gLimits;
}

void SetHttpLimits(const HttpLimits& limits) {
    std::lock_guard<std::mutex> guard(gLimitsLock);
    gLimits = limits;
}

// ---------------------------------------------------------------------------------------------
// Url and address splitting

Url::Url(std::u16string address) : address_(std::move(address)) {}
Url::Url(std::string_view narrowAddress) : address_(HWSW::NarrowStringToWideString(narrowAddress)) {}

std::string DecodeEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size holds only when both digits exist, so a "%4" at the end or a "%zz" is
        // copied as written, while "%41" becomes 'A'.
        if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string WirePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // '%', '?' and '/' pass unchanged, so existing escapes and the query survive. A space
        // becomes %20, and byte 0xE9 becomes %E9.
        const bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
                            c == '^' || c == '`' || c == '{' || c == '|' || c == '}' || c == '#';
        if (unsafe) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

bool CrackUrl(std::string_view address, CrackedUrl& out) {
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return false;
    out.scheme = Lower(address.substr(0, schemeEnd));
    if (out.scheme != "http" && out.scheme != "https") return false;
    std::string_view rest = address.substr(schemeEnd + 3);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    const std::size_t at = authority.rfind('@');
    // The last '@' is taken, so an '@' inside the user information does not cut the host short.
    if (at != std::string_view::npos) authority = authority.substr(at + 1);  // user information is not used

    std::string_view hostPart = authority;
    std::string_view portPart;
    // A bracketed literal keeps its colons: "[::1]:8080" gives host "::1" and port text "8080".
    // Anything other than ':' after ']' is refused.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        hostPart = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            portPart = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
        }
    }
    if (hostPart.empty() || hostPart.size() > kMaxHostLength) return false;
    for (char c : hostPart) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '/' || c == '\\' || c == '%') return false;
    }
    out.host = std::string(hostPart);

    if (portPart.empty()) {
        out.port = out.scheme == "https" ? 443 : 80;
    } else {
        // Allowing at most five digits keeps the value from overflowing before the range check.
        // "08080" is taken as 8080, while "0" and "65536" are refused.
        if (portPart.size() > 5) return false;
        unsigned port = 0;
        for (char c : portPart) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return false;
        out.port = port;
    }

    // The fragment never goes to the server.
    const std::size_t fragment = tail.find('#');
    if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    out.rawPath = std::string(tail);
    // The raw path keeps escapes as written. A tail that is empty or starts with '?' gets a
    // leading '/', so "?a=1" becomes "/?a=1".
    if (out.rawPath.empty() || out.rawPath.front() != '/') out.rawPath.insert(0, "/");
    // For example, "/a%20b" decodes to "/a b", which WirePath escapes back to "/a%20b" on the
    // wire.
    out.path = DecodeEscapes(tail);
    if (out.path.empty() || out.path.front() != '/') out.path.insert(0, "/");
    return true;
}

// ---------------------------------------------------------------------------------------------
// One libcurl transfer

struct HTTP::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    std::string postBody;

    std::string body;         // whole answer, or the unread part of a download
    std::size_t readAt = 0;   // download: first unread byte of `body`
    std::size_t maxBody = 0;  // 0: no limit (downloads)
    // Set by OnBody so that Perform reports the size limit as kHttpErrorInternal.
    bool tooLarge = false;

    long status = 0;
    // Becomes true at the blank line that ends a header block with status 200 or above;
    // PumpDownload waits on this flag.
    bool headersDone = false;
    std::string location;

    bool done = false;
    CURLcode result = CURLE_OK;

    // The easy handle leaves the multi handle before either is cleaned up, and the header list is
    // freed last.
    ~Transfer() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        // With a limit of 1,000 and 900 bytes held, a 200-byte piece is refused whole rather than
        // cut.
        if (self->maxBody != 0 && self->body.size() + bytes > self->maxBody) {
            self->tooLarge = true;
            return 0;  // aborts the transfer with CURLE_WRITE_ERROR
        }
        // Once a reader has taken every byte, the buffer is emptied before the append, so a long
        // download does not keep growing it.
        if (self->readAt > 0 && self->readAt == self->body.size()) {
            self->body.clear();
            self->readAt = 0;
        }
        self->body.append(data, bytes);
        return bytes;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line: a 1xx interim answer is followed by another block.
            const std::size_t space = line.find(' ');
            self->status = 0;
            if (space != std::string_view::npos) {
                // At most three digits after the first space are read: "HTTP/1.1 204 No Content"
                // gives 204.
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') break;
                    self->status = self->status * 10 + (line[i] - '0');
                }
            }
            self->location.clear();
        } else if (line.empty()) {
            if (self->status >= 200) self->headersDone = true;
        } else if (line.size() > 9 && Lower(line.substr(0, 9)) == "location:") {
            std::string_view value = line.substr(9);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            self->location = std::string(value.substr(0, kLocationBufferSize - 1));
        }
        return bytes;
    }
};

// ---------------------------------------------------------------------------------------------
// HTTP

HTTP::HTTP(const Url& url, bool direct) : verb_("GET"), caching_(true), direct_(direct) {
    Open(url);
}

// Verb 1 is POST, 2 is HEAD, and any other value is GET.
HTTP::HTTP(const Url& url, int verb, bool pathFromAddress)
    : verb_(verb == 1   ? "POST"
            : verb == 2 ? "HEAD"
                        : "GET"),
      pathFromAddress_(pathFromAddress) {
    Open(url);
}

HTTP::~HTTP() = default;

void HTTP::Open(const Url& url) {
    InitCurlOnce();
    limits_ = CurrentHttpLimits();
    address_ = url.Text();

    std::u16string head = address_.substr(0, 5);
    head.resize(5, u'\0');
    for (char16_t& c : head) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    secure_ = head == u"HTTPS";

    const std::string narrow = HWSW::WideStringToNarrowString(address_);
    CrackedUrl cracked;
    if (!CrackUrl(narrow, cracked)) throw HttpOpenError("cannot open address: " + narrow.substr(0, 256));
    host_ = cracked.host;
    // The literal path is the text after the authority as written. Taking the text after
    // ":<port>" instead would fall back to the decoded path when the address names no port (an
    // escaped "%26" in an SMS text then splits the query) and would cut at a ":80" in the query.
    path_ = pathFromAddress_ ? cracked.rawPath : cracked.path;
    // The length limit applies only to the decoded path.
    if (path_.size() > kMaxPathLength && !pathFromAddress_) {
        throw HttpOpenError("address path too long");
    }
    port_ = secure_ ? 443 : cracked.port;

    const bool ipv6 = host_.find(':') != std::string::npos;
    wireAddress_ = std::string(secure_ ? "https" : "http") + "://" + (ipv6 ? "[" + host_ + "]" : host_) +
                   ":" + std::to_string(port_) + WirePath(path_);
}

namespace {

// Applies the options that every transfer shares and builds the header list in *headers, which the
// Transfer frees. Every option is still set after a failure, but ok stays false from the first one
// libcurl refuses.
bool SetUp(CURL* easy, const HTTP& http, bool direct, const HttpLimits& limits, long totalMs,
           curl_slist** headers) {
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, http.WireAddress().c_str()));
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, HTTP::kAgent));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs));
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, totalMs));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!limits.caFile.empty()) set(curl_easy_setopt(easy, CURLOPT_CAINFO, limits.caFile.c_str()));
    // An empty proxy string makes libcurl ignore any configured proxy, including one taken from
    // the environment.
    if (direct) set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));

    // No interim "100 Continue" round trip before a large body.
    *headers = curl_slist_append(*headers, "Expect:");
    if (http.Verb() != "POST" && !http.Caching()) {
        // Reload from the server, never from a cache on the way.
        *headers = curl_slist_append(*headers, "Cache-Control: no-cache");
        *headers = curl_slist_append(*headers, "Pragma: no-cache");
    }
    // A null list means an append failed, so the transfer is not started.
    if (*headers == nullptr) return false;
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, *headers));

    // POST is set by the caller after SetUp. GET is named explicitly, and HEAD asks for no body.
    if (http.Verb() == "HEAD") {
        set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else if (http.Verb() == "GET") {
        set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    }
    return ok;
}

}  // namespace

// Runs one blocking request. It caps the answer at maxAnswerBytes, both by the announced size and
// while reading, and returns the body only for a 2xx answer. Every failure returns an empty
// string, with the reason in LastHttpError.
std::string HTTP::Perform(std::string_view body, bool hasBody) {
    tLastError = kHttpOk;
    tLastStatus = 0;
    Transfer t;
    t.easy = curl_easy_init();
    t.maxBody = limits_.maxAnswerBytes;
    if (t.easy == nullptr || !SetUp(t.easy, *this, direct_, limits_, limits_.requestMs, &t.headers)) {
        tLastError = kHttpErrorInternal;
        return {};
    }
    // An answer that announces more than the limit is refused before it is read.
    curl_easy_setopt(t.easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxAnswerBytes));
    if (verb_ == "POST") {
        // POSTFIELDS keeps only a pointer, so the body is held in the Transfer, which outlives
        // curl_easy_perform.
        t.postBody = hasBody ? std::string(body) : std::string();
        curl_easy_setopt(t.easy, CURLOPT_POST, 1L);
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.postBody.size()));
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.postBody.c_str());
    }
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);

    const CURLcode code = curl_easy_perform(t.easy);
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // The status is stored even when the transfer failed.
    tLastStatus = status;
    if (code != CURLE_OK) {
        tLastError = t.tooLarge ? kHttpErrorInternal : ErrorFromCurl(code);
        return {};
    }
    if (status == 301 || status == 302) {
        if (!followRedirect_) {
            tLastError = kHttpErrorStatus;
            return {};
        }
        // Only this one redirect is followed, to the same host.
        const std::string next = "HTTP://" + host_ + t.location;
        try {
            // The redirect runs as a new GET object with following switched off, so a further 301
            // or 302 ends as kHttpErrorStatus. Its own Perform sets this thread's error and
            // status.
            HTTP redirected(Url(HWSW::NarrowStringToWideString(next)), direct_);
            redirected.followRedirect_ = false;
            return redirected.SendEmptyAndRead();
        } catch (const std::exception&) {
            tLastError = kHttpErrorStatus;
            return {};
        }
    }
    if (status < 200 || status > 299) {
        tLastError = kHttpErrorStatus;
        return {};
    }
    std::string out;
    // Text after a zero byte in each 4,096-byte piece is dropped here.
    AppendPieces(out, t.body);
    return out;
}

std::string HTTP::SendAndRead(std::string_view body) {
    return Perform(body, true);
}

std::string HTTP::SendWideAndRead(std::u16string_view address) {
    return Perform(HWSW::WideStringToNarrowString(address), true);
}

std::string HTTP::SendEmptyAndRead() {
    return Perform({}, false);
}

// Prepares a streamed transfer on a multi handle, with no size cap, the download time limit, and a
// stall rule of under one byte per second for stallSeconds. Nothing is read yet. A setup failure
// marks the transfer done with CURLE_FAILED_INIT, which the first pump reports. A second call
// replaces the earlier download.
void HTTP::StartDownload() {
    download_ = std::make_unique<Transfer>();
    Transfer& t = *download_;
    t.easy = curl_easy_init();
    t.multi = curl_multi_init();
    t.maxBody = 0;
    bool ok = t.easy != nullptr && t.multi != nullptr;
    if (ok) {
        ok = SetUp(t.easy, *this, direct_, limits_, limits_.downloadMs, &t.headers);
        curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
        if (verb_ == "POST") {
            curl_easy_setopt(t.easy, CURLOPT_POST, 1L);
            curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, "");
        }
        curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    }
    if (ok) ok = curl_multi_add_handle(t.multi, t.easy) == CURLM_OK;
    if (!ok) {
        t.done = true;
        t.result = CURLE_FAILED_INIT;
    }
}

// Runs the transfer until the answer's headers are in (`untilHeaders`) or some body bytes are
// waiting, or the transfer is over. False when it ended in failure.
bool HTTP::PumpDownload(bool untilHeaders) {
    Transfer& t = *download_;
    while (!t.done) {
        if (untilHeaders ? t.headersDone : t.readAt < t.body.size()) break;
        // Cancellation is checked once per round, so a cancel is noticed within roughly one poll
        // of up to 200 ms.
        if (cancelled_ && cancelled_()) {
            t.done = true;
            t.result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
            t.done = true;
            t.result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // Every queued message is read, but only a DONE message ends the transfer and takes
        // libcurl's result.
        while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                t.done = true;
                t.result = message->data.result;
            }
        }
        // A final status outside 2xx ends the download as soon as its headers are in and drops any
        // body already held, so ReadChunk never hands out an error page.
        if (t.headersDone && (t.status < 200 || t.status > 299)) {
            t.done = true;
            t.result = CURLE_HTTP_RETURNED_ERROR;
            t.body.clear();
            t.readAt = 0;
        }
        // If no transfer is still running, the download is also treated as ended, even without a
        // DONE message, and the result is left as it was.
        if (t.done || running == 0) {
            t.done = true;
            break;
        }
        if (untilHeaders ? t.headersDone : t.readAt < t.body.size()) break;
        curl_multi_poll(t.multi, nullptr, 0, 200, nullptr);
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    tLastStatus = status;
    // Only a finished transfer that failed sets the error; a pump that stops for data or headers
    // leaves tLastError unchanged.
    if (t.done && t.result != CURLE_OK) {
        tLastError = t.result == CURLE_HTTP_RETURNED_ERROR ? kHttpErrorStatus : ErrorFromCurl(t.result);
        return false;
    }
    return true;
}

// Starts the download and waits for the headers. A failure before any final headers starts one
// fresh download. A later failure, a missing length or a length of 0 gives 0. The download is left
// open, so ReadChunk continues it without a new request.
std::int64_t HTTP::ContentLength() {
    tLastError = kHttpOk;
    for (int attempt = 0; attempt < 2; ++attempt) {
        StartDownload();
        const bool ok = PumpDownload(true);
        if (!ok && !download_->headersDone) continue;  // the send failed: once more
        if (!ok) return 0;
        curl_off_t length = -1;
        curl_easy_getinfo(download_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length > 0 ? static_cast<std::int64_t>(length) : 0;
    }
    return 0;
}

// Copies up to size bytes of what is held, pumping only when nothing unread is left, and writes
// the count back into size. 0 means the transfer has ended, and DownloadFailed tells whether it
// failed. For example, 10,000 held bytes read with size 4,096 come back as 4,096, 4,096 and 1,808
// without pumping.
std::size_t HTTP::ReadChunk(char* buffer, std::size_t& size) {
    if (!download_) StartDownload();
    Transfer& t = *download_;
    if (t.readAt >= t.body.size()) PumpDownload(false);
    const std::size_t available = t.body.size() - std::min(t.readAt, t.body.size());
    const std::size_t count = std::min(size, available);
    if (count > 0) std::copy_n(t.body.data() + t.readAt, count, buffer);
    t.readAt += count;
    size = count;
    return count;
}

void HTTP::SetCancelFlag(const std::atomic<bool>* cancel) {
    if (cancel == nullptr) {
        cancelled_ = nullptr;
    } else {
        // The lambda keeps only the pointer, so the atomic must outlive every pump of this object.
        cancelled_ = [cancel] { return cancel->load(); };
    }
}

// Returns false before any download and while one is still running; a cancelled download counts as
// failed.
bool HTTP::DownloadFailed() const {
    return download_ && download_->done && download_->result != CURLE_OK;
}

// ---------------------------------------------------------------------------------------------
// Code page <-> UTF-8

namespace {

// Writes one UTF-16 unit as three bytes: 0x4E2D gives 0xE4 0xB8 0xAD.
void AppendUtf8Three(std::string& out, char16_t v) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
}

char16_t OneCharacter(std::string_view pair) {
    const std::u16string wide = HWSW::NarrowStringToWideString(pair);
    return wide.size() == 1 ? wide[0] : u'\uFFFD';
}

}  // namespace

// Bytes below 0x80 are copied. Runs of high bytes are read two at a time as the code page's
// two-byte characters, and each resulting unit becomes three UTF-8 bytes.
std::string AnsiToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        // A run of two-byte characters, converted at once when every pair is one character.
        std::size_t end = i;
        std::size_t pairs = 0;
        // Each pair takes two bytes even when the second is below 0x80, and an odd final byte
        // forms a one-byte last pair. For example, B0 A1 41 gives one pair, and then 41 is copied.
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
            end = std::min(end + 2, text.size());
            ++pairs;
        }
        const std::string_view run = text.substr(i, end - i);
        const std::u16string wide = HWSW::NarrowStringToWideString(run);
        // The whole run is used only when it gave one unit per pair and has no odd byte; otherwise
        // each pair is converted alone, so one bad pair affects only its own character.
        if (wide.size() == pairs && run.size() == pairs * 2) {
            for (char16_t v : wide) AppendUtf8Three(out, v);
        } else {
            for (std::size_t at = 0; at < run.size(); at += 2)
                AppendUtf8Three(out, OneCharacter(run.substr(at, 2)));
        }
        i = end;
    }
    return out;
}

// Reads the three-byte form that AnsiToUtf8 writes. ASCII passes straight through, each other lead
// byte starts a three-byte sequence whose continuation bytes are not checked, and the decoded
// units are gathered into runs so that each run reaches the code page in one call.
std::string Utf8ToAnsi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::u16string run;
    auto flush = [&] {
        if (!run.empty()) {
            out += HWSW::WideStringToNarrowString(run);
            run.clear();
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto a = static_cast<unsigned char>(text[i]);
        if (a < 0x80) {
            flush();
            out.push_back(static_cast<char>(a));
            ++i;
            continue;
        }
        // The bytes left are dropped, but the run gathered so far is still flushed after the loop.
        if (i + 3 > text.size()) break;  // incomplete sequence at the end
        const auto b = static_cast<unsigned char>(text[i + 1]);
        const auto c = static_cast<unsigned char>(text[i + 2]);
        // For example, E4 B8 AD gives 0x4E2D.
        auto v = static_cast<char16_t>(((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F));
        if (v >= 0xD800 && v <= 0xDFFF) v = u'?';  // half of a surrogate pair is no character
        run.push_back(v);
        i += 3;
    }
    flush();
    return out;
}

}  // namespace Utility
