// The SIP codec against libosip2 and sofia-sip: decode and encode of a REGISTER with
// Authorization, an INVITE with SDP and a 200 OK, and the same texts parsed and printed by the
// two libraries.
//
// The texts are what this client sends (REGISTER, INVITE) and answers (200 OK to an INVITE
// that came through two proxies). Our decode stores every line and decodes the SDP body; fields
// are parsed on demand, so "decode+fields" adds the parses the user agent makes for every
// received message. Our encode rebuilds every line from the fields (the 200 OK copies the
// received lines, as a call line answers) and writes the SDP from the local description.
// Before printing, every header of the libraries' parsed messages is marked changed, because
// both reuse the received text of an unchanged header.
//
// Like with like: our decode stores lines and decodes the SDP body, while the libraries' message
// parsers parse every header and leave the body alone. The fair pairs are therefore
//   pexilo/decode-all (lines, every header present decoded, SDP)  vs  <library>/parse+sdp
//   pexilo/encode (every line and the SDP written)                 vs  <library>/print+sdp
//   pexilo/decode-all+encode                                       vs  <library>/parse+print+sdp
// with the libraries' own SDP parsers and printers (sofia: sdp_parse, sdp_print; libosip2:
// sdp_message_parse, sdp_message_to_str). The "quick" variants (pexilo/quick-decode: lines and
// SDP, no header parsed; pexilo/decode+fields: the headers the user agent reads of every
// message) are what the stack pays on its own paths and are kept for that, not for comparison.
//
// After Google Benchmark's list of single benchmarks the program prints a ratio table: each
// like-with-like pair run interleaved, round by round, and the median of the rounds' ratios
// (see RatioTable). Separate runs of a pair on a busy machine swing by a third; the interleaved
// ratio holds within a few per cent. `--ratios_only` prints the table alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_parser.h>
#include <sofia-sip/su_alloc.h>

#include "bench/OsipSdp.h"
#include "media/OwnAddress.h"
#include "sip/SipMessage.h"

namespace {

enum Case { kRegister = 0, kInvite = 1, kOk = 2 };
const char* const kCaseNames[] = {"REGISTER", "INVITE", "200_OK"};

void Die(const char* what) {
    std::fprintf(stderr, "sip_codec_bench: %s\n", what);
    std::exit(1);
}

CMediaDes AudioOffer() {
    CMediaDes audio;
    audio.kind = MediaKind::kAudio;
    audio.direction = MediaDirection::kSendRecv;
    audio.address = 0x07643AC6;  // 198.51.100.7
    audio.port = 17000;
    audio.audioCodecs = {{AudioCodec::kG729, 20, 0},
                         {AudioCodec::kPCMU, 20, 0},
                         {AudioCodec::kPCMA, 20, 0},
                         {AudioCodec::kTelephoneEvent, 0, 101}};
    return audio;
}

void BuildRegister(CSipMessage& m) {
    m.Clear();
    m.startLine.kind = e_req_register;
    m.startLine.uri.host = "192.0.2.10";
    m.startLine.uri.port = 5060;
    m.from.uri.user = "8613912345678";
    m.from.uri.host = "192.0.2.10";
    m.from.tag = "846930886";
    m.to.uri = m.from.uri;
    m.to.tag = "as6151ad25";
    m.cseq.number = 2;
    m.cseq.method = e_req_register;
    m.callId.value = "Corvel-Phone1681692777@198.51.100.7";
    m.via.transport = "UDP";
    m.via.host = "198.51.100.7";
    m.via.port = 5062;
    m.via.branch = "z9hG4bK9876512";
    m.contact.uri.user = "8613912345678";
    m.contact.uri.host = "198.51.100.7";
    m.contact.uri.port = 5062;
    m.expires.value = 360;
    m.authorization.username = "8613912345678";
    m.authorization.realm = "corvel";
    m.authorization.nonce = "4f1a2b3c5d6e7f80";
    m.authorization.uri.user = "8613912345678";
    m.authorization.uri.host = "192.0.2.10";
    m.authorization.response = "0123456789abcdef0123456789abcdef";
    m.userAgent.value = "Pexilo 1.0.109.716";
    m.SetPresent(SipBit::kContact | SipBit::kExpires | SipBit::kAuthorization | SipBit::kUserAgent);
}

void BuildInvite(CSipMessage& m) {
    m.Clear();
    m.startLine.kind = e_req_invite;
    m.startLine.uri.user = "13800138000";
    m.startLine.uri.host = "192.0.2.10";
    m.from.uri.user = "8613912345678";
    m.from.uri.host = "192.0.2.10";
    m.from.tag = "1804289383";
    m.to.uri.user = "13800138000";
    m.to.uri.host = "192.0.2.10";
    m.cseq.number = 1;
    m.cseq.method = e_req_invite;
    m.callId.value = "512341717000000001@198.51.100.7";
    m.via.transport = "UDP";
    m.via.host = "198.51.100.7";
    m.via.port = 5060;
    m.via.branch = "z9hG4bK5123417";
    m.contact.uri.user = "8613912345678";
    m.contact.uri.host = "198.51.100.7";
    m.contact.uri.port = 5060;
    m.maxForwards.value = 70;
    m.allow.value = "REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY";
    m.userAgent.value = "Pexilo 1.0.109.716";
    m.supported.value = "100rel";
    m.contentType.value = "application/sdp";
    m.SetPresent(SipBit::kContact | SipBit::kMaxForwards | SipBit::kAllow | SipBit::kUserAgent |
                 SipBit::kSupported | SipBit::kContentType);
    const MediaDesList offer{AudioOffer()};
    m.sdp.SetLocalMediaDes(&offer);
    m.SetSdpBody(true);
}

// An INVITE as it reaches this client through two proxies.
const char kIncomingInvite[] =
    "INVITE sip:8613912345678@198.51.100.7:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-proxy-77a1\r\n"
    "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-gw-4411;rport=5060\r\n"
    "Record-Route: <sip:192.0.2.10:5060;lr>\r\n"
    "From: <sip:13800138000@192.0.2.10>;tag=gw4411\r\n"
    "To: <sip:8613912345678@192.0.2.10>\r\n"
    "Call-ID: 4411-77a1@192.0.2.20\r\n"
    "CSeq: 101 INVITE\r\n"
    "Contact: <sip:13800138000@192.0.2.20:5060>\r\n"
    "Max-Forwards: 69\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// The 200 OK a call line sends: the received lines copied, our tag, Contact and SDP answer.
void BuildOk(CSipMessage& m) {
    CSipMessage rx;
    rx.Clear();
    if (rx.Decode(kIncomingInvite) != 0) Die("incoming INVITE does not decode");
    m.Clear();
    m.startLine.kind = e_rsp_ok;
    m.startLine.status = 200;
    m.from.text = rx.from.text;
    m.to.text = rx.to.text + ";tag=1714636915";
    m.cseq.text = rx.cseq.text;
    m.callId.text = rx.callId.text;
    m.via.text = rx.via.text;
    m.recordRoute.text = rx.recordRoute.text;
    for (SipHeader* h :
         std::initializer_list<SipHeader*>{&m.from, &m.to, &m.cseq, &m.callId, &m.via, &m.recordRoute}) {
        h->keepText = true;
    }
    m.contact.uri.user = "8613912345678";
    m.contact.uri.host = "198.51.100.7";
    m.contact.uri.port = 5060;
    m.contentType.value = "application/sdp";
    m.SetPresent(SipBit::kContact | SipBit::kRecordRoute | SipBit::kContentType);
    const MediaDesList answer{AudioOffer()};
    m.sdp.SetLocalMediaDes(&answer);
    m.SetSdpBody(true);
}

struct Fixture {
    CSipMessage built[3];
    std::string text[3];

    Fixture() {
        LocalAddresses().Assign({"198.51.100.7"});
        BuildRegister(built[kRegister]);
        BuildInvite(built[kInvite]);
        BuildOk(built[kOk]);
        for (int i = 0; i < 3; ++i) {
            char buffer[CSipMessage::kMessageBufferSize];
            const int n = built[i].Encode(buffer, sizeof buffer);
            if (n <= 0) Die("a message does not encode");
            text[i].assign(buffer, static_cast<std::size_t>(n));
        }
        parser_init();
    }
};

Fixture& Messages() {
    static Fixture fixture;
    return fixture;
}

// Every benchmark is an operation set up once (the message decoded or built, a library's message
// parsed for its printer) whose Run does the measured work once. Google Benchmark runs each on
// its own; the ratio table runs ours and a library's interleaved (see RatioTable).
struct Op {
    virtual ~Op() = default;
    virtual void Run() = 0;
};
using MakeOp = std::unique_ptr<Op> (*)(int which);
template <class T>
std::unique_ptr<Op> Make(int which) {
    return std::make_unique<T>(which);
}

std::string BodyOf(const std::string& text) {
    return text.substr(text.find("\r\n\r\n") + 4);
}

// ---- ours -----------------------------------------------------------------------------------

void DecodeFields(CSipMessage& m) {
    m.from.Decode();
    m.to.Decode();
    m.via.Decode();
    m.cseq.Decode();
    m.callId.Decode();
    m.contact.Decode();
    m.contentLength.Decode();
    if (m.IsPresent(SipBit::kAuthorization)) m.authorization.Decode();
}

// Every header record the message holds, decoded as a library's parser would: the records of
// both tables by their presence bits (only the records Decode parses; the others are kept as
// text, like a library's unknown headers).
using Record = SipHeader& (*)(CSipMessage&);
struct Records {
    Record a[32] = {};
    Record b[32] = {};
    Records() {
        a[std::countr_zero(SipBit::kAllow)] = [](CSipMessage& m) -> SipHeader& { return m.allow; };
        a[std::countr_zero(SipBit::kAuthorization)] = [](CSipMessage& m) -> SipHeader& {
            return m.authorization;
        };
        a[std::countr_zero(SipBit::kCallId)] = [](CSipMessage& m) -> SipHeader& { return m.callId; };
        a[std::countr_zero(SipBit::kContact)] = [](CSipMessage& m) -> SipHeader& { return m.contact; };
        a[std::countr_zero(SipBit::kContentLength)] = [](CSipMessage& m) -> SipHeader& {
            return m.contentLength;
        };
        a[std::countr_zero(SipBit::kContentType)] = [](CSipMessage& m) -> SipHeader& {
            return m.contentType;
        };
        a[std::countr_zero(SipBit::kCSeq)] = [](CSipMessage& m) -> SipHeader& { return m.cseq; };
        a[std::countr_zero(SipBit::kExpires)] = [](CSipMessage& m) -> SipHeader& { return m.expires; };
        a[std::countr_zero(SipBit::kFrom)] = [](CSipMessage& m) -> SipHeader& { return m.from; };
        a[std::countr_zero(SipBit::kMaxForwards)] = [](CSipMessage& m) -> SipHeader& {
            return m.maxForwards;
        };
        a[std::countr_zero(SipBit::kMinExpires)] = [](CSipMessage& m) -> SipHeader& { return m.minExpires; };
        a[std::countr_zero(SipBit::kProxyAuthenticate)] = [](CSipMessage& m) -> SipHeader& {
            return m.proxyAuthenticate;
        };
        a[std::countr_zero(SipBit::kProxyAuthorization)] = [](CSipMessage& m) -> SipHeader& {
            return m.proxyAuthorization;
        };
        a[std::countr_zero(SipBit::kRecordRoute)] = [](CSipMessage& m) -> SipHeader& {
            return m.recordRoute;
        };
        a[std::countr_zero(SipBit::kRequire)] = [](CSipMessage& m) -> SipHeader& { return m.require; };
        a[std::countr_zero(SipBit::kRoute)] = [](CSipMessage& m) -> SipHeader& { return m.route; };
        a[std::countr_zero(SipBit::kSupported)] = [](CSipMessage& m) -> SipHeader& { return m.supported; };
        a[std::countr_zero(SipBit::kTo)] = [](CSipMessage& m) -> SipHeader& { return m.to; };
        a[std::countr_zero(SipBit::kVia)] = [](CSipMessage& m) -> SipHeader& { return m.via; };
        a[std::countr_zero(SipBit::kWWWAuthenticate)] = [](CSipMessage& m) -> SipHeader& {
            return m.wwwAuthenticate;
        };
        a[std::countr_zero(SipBit::kUserAgent)] = [](CSipMessage& m) -> SipHeader& { return m.userAgent; };
        b[std::countr_zero(SipBitExt::kAccept)] = [](CSipMessage& m) -> SipHeader& { return m.accept; };
        b[std::countr_zero(SipBitExt::kUnsupported)] = [](CSipMessage& m) -> SipHeader& {
            return m.unsupported;
        };
        b[std::countr_zero(SipBitExt::kRSeq)] = [](CSipMessage& m) -> SipHeader& { return m.rseq; };
        b[std::countr_zero(SipBitExt::kRAck)] = [](CSipMessage& m) -> SipHeader& { return m.rack; };
        b[std::countr_zero(SipBitExt::kEvent)] = [](CSipMessage& m) -> SipHeader& { return m.event; };
        b[std::countr_zero(SipBitExt::kPAssertedIdentity)] = [](CSipMessage& m) -> SipHeader& {
            return m.pAssertedId;
        };
    }
};

void DecodeEachPresent(CSipMessage& m, std::uint32_t mask, const Record* records) {
    for (; mask != 0; mask &= mask - 1) {
        const Record record = records[std::countr_zero(mask)];
        if (record != nullptr && record(m).Decode() != 0) Die("header decode failed");
    }
}

void DecodeEveryHeader(CSipMessage& m) {
    static const Records records;
    DecodeEachPresent(m, m.presentMask, records.a);
    DecodeEachPresent(m, m.presentMaskExt, records.b);
}

// Lines and the SDP body; no header parsed.
struct PexiloQuickDecode : Op {
    explicit PexiloQuickDecode(int which) : text(Messages().text[which]) {}
    void Run() override {
        m.Clear();
        if (m.Decode(text) != 0) Die("decode failed");
        benchmark::DoNotOptimize(m.presentMask);
    }
    const std::string& text;
    CSipMessage m;
};

struct PexiloDecodeAll : Op {
    explicit PexiloDecodeAll(int which) : text(Messages().text[which]) {}
    void Run() override {
        m.Clear();
        if (m.Decode(text) != 0) Die("decode failed");
        DecodeEveryHeader(m);
        benchmark::DoNotOptimize(m.cseq.number);
    }
    const std::string& text;
    CSipMessage m;
};

struct PexiloDecodeFields : Op {
    explicit PexiloDecodeFields(int which) : text(Messages().text[which]) {}
    void Run() override {
        m.Clear();
        if (m.Decode(text) != 0) Die("decode failed");
        DecodeFields(m);
        benchmark::DoNotOptimize(m.cseq.number);
    }
    const std::string& text;
    CSipMessage m;
};

struct PexiloEncode : Op {
    explicit PexiloEncode(int which) : m(Messages().built[which]) {}
    void Run() override {
        const int n = m.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
    CSipMessage m;
    char buffer[CSipMessage::kMessageBufferSize];
};

// A received message decoded (every header, or the quick way) and ours encoded.
template <bool kEveryHeader>
struct PexiloDecodeEncode : Op {
    explicit PexiloDecodeEncode(int which) : text(Messages().text[which]), tx(Messages().built[which]) {}
    void Run() override {
        rx.Clear();
        if (rx.Decode(text) != 0) Die("decode failed");
        if (kEveryHeader) DecodeEveryHeader(rx);
        const int n = tx.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
    const std::string& text;
    CSipMessage rx;
    CSipMessage tx;
    char buffer[CSipMessage::kMessageBufferSize];
};

// The SDP codec's share of the INVITE and the 200 OK: decoding their body, writing our offer.
struct SdpDecode : Op {
    explicit SdpDecode(int which) : body(BodyOf(Messages().text[which])) {}
    void Run() override {
        if (sdp.Decode(body) != 0) Die("SDP decode failed");
        benchmark::DoNotOptimize(sdp.RemoteMediaDes().data());
    }
    std::string body;
    CSdp sdp;
};

struct SdpEncode : Op {
    explicit SdpEncode(int which) : sdp(Messages().built[which].sdp) {}
    void Run() override {
        const int n = sdp.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("SDP encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
    CSdp sdp;
    char buffer[CSdp::kBodyBufferSize];
};

// ---- libosip2 -------------------------------------------------------------------------------

osip_message_t* OsipParsed(const std::string& text) {
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text.data(), text.size()) != 0) Die("osip parse failed");
    return m;
}

// The message and, when `withSdp` and there is one, its SDP body, each parsed by the library.
template <bool kWithSdp>
struct OsipParse : Op {
    explicit OsipParse(int which) : text(Messages().text[which]), body(BodyOf(text)) {}
    void Run() override {
        osip_message_t* m = OsipParsed(text);
        void* sdp = nullptr;
        if (kWithSdp && !body.empty() && (sdp = osip_sdp::Parse(body.c_str())) == nullptr) {
            Die("osip SDP parse failed");
        }
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(sdp);
        if (sdp) osip_sdp::Free(sdp);
        osip_message_free(m);
    }
    const std::string& text;
    std::string body;
};

// The parsed message printed (and, when `withSdp`, its parsed SDP body).
template <bool kWithSdp>
struct OsipPrint : Op {
    explicit OsipPrint(int which) : text(Messages().text[which]), m(OsipParsed(text)) {
        const std::string body = BodyOf(text);
        if (kWithSdp && !body.empty() && (sdp = osip_sdp::Parse(body.c_str())) == nullptr) {
            Die("osip SDP parse failed");
        }
    }
    ~OsipPrint() override {
        if (sdp) osip_sdp::Free(sdp);
        osip_message_free(m);
    }
    void Run() override {
        if (sdp) {
            char* sdpText = osip_sdp::Print(sdp);
            if (sdpText == nullptr) Die("osip SDP print failed");
            benchmark::DoNotOptimize(sdpText);
            osip_sdp::FreeText(sdpText);
        }
        // Every header counts as changed: libosip2 would otherwise copy the received text.
        osip_message_force_update(m);
        char* out = nullptr;
        size_t length = 0;
        if (osip_message_to_str(m, &out, &length) != 0 || length < text.size() * 9 / 10) {
            Die("osip print failed");
        }
        benchmark::DoNotOptimize(out);
        osip_free(out);
    }
    const std::string& text;
    osip_message_t* m;
    void* sdp = nullptr;
};

struct OsipParsePrintSdp : Op {
    explicit OsipParsePrintSdp(int which) : text(Messages().text[which]), body(BodyOf(text)) {}
    void Run() override {
        osip_message_t* m = OsipParsed(text);
        if (!body.empty()) {
            void* sdp = osip_sdp::Parse(body.c_str());
            if (sdp == nullptr) Die("osip SDP parse failed");
            char* sdpText = osip_sdp::Print(sdp);
            if (sdpText == nullptr) Die("osip SDP print failed");
            benchmark::DoNotOptimize(sdpText);
            osip_sdp::FreeText(sdpText);
            osip_sdp::Free(sdp);
        }
        osip_message_force_update(m);
        char* out = nullptr;
        size_t length = 0;
        if (osip_message_to_str(m, &out, &length) != 0) Die("osip print failed");
        benchmark::DoNotOptimize(out);
        osip_free(out);
        osip_message_free(m);
    }
    const std::string& text;
    std::string body;
};

// ---- sofia-sip ------------------------------------------------------------------------------

msg_t* SofiaParsed(const std::string& text) {
    msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
    if (msg == nullptr || sip_object(msg) == nullptr || sip_object(msg)->sip_error != nullptr) {
        Die("sofia parse failed");
    }
    return msg;
}

template <bool kWithSdp>
struct SofiaParse : Op {
    explicit SofiaParse(int which) : text(Messages().text[which]), body(BodyOf(text)) {}
    void Run() override {
        msg_t* msg = SofiaParsed(text);
        if (kWithSdp && !body.empty()) {
            sdp_parser_t* parser =
                sdp_parse(msg_home(msg), body.data(), static_cast<issize_t>(body.size()), 0);
            if (sdp_session(parser) == nullptr) Die("sofia SDP parse failed");
            benchmark::DoNotOptimize(sdp_session(parser));
            sdp_parser_free(parser);
        }
        benchmark::DoNotOptimize(msg);
        msg_destroy(msg);
    }
    const std::string& text;
    std::string body;
};

template <bool kWithSdp>
struct SofiaPrint : Op {
    explicit SofiaPrint(int which) : text(Messages().text[which]), msg(SofiaParsed(text)) {
        const std::string body = BodyOf(text);
        if (kWithSdp && !body.empty()) {
            parser = sdp_parse(msg_home(msg), body.data(), static_cast<issize_t>(body.size()), 0);
            if (sdp_session(parser) == nullptr) Die("sofia SDP parse failed");
        }
    }
    ~SofiaPrint() override {
        if (parser) sdp_parser_free(parser);
        msg_destroy(msg);
    }
    void Run() override {
        if (parser) {
            sdp_printer_t* printer = sdp_print(msg_home(msg), sdp_session(parser), nullptr, 0, 0);
            if (sdp_message(printer) == nullptr) Die("sofia SDP print failed");
            benchmark::DoNotOptimize(sdp_message(printer));
            sdp_printer_free(printer);
        }
        // Every header counts as changed: sofia would otherwise copy the received text.
        msg_fragment_clear_chain(*msg_chain_head(msg));
        size_t length = 0;
        char* out = msg_as_string(msg_home(msg), msg, nullptr, 0, &length);
        if (out == nullptr || length < text.size() * 9 / 10) Die("sofia print failed");
        benchmark::DoNotOptimize(out);
        su_free(msg_home(msg), out);
    }
    const std::string& text;
    msg_t* msg;
    sdp_parser_t* parser = nullptr;
};

// ---- registration ---------------------------------------------------------------------------

struct Kind {
    const char* name;
    MakeOp make;
};
const Kind kKinds[] = {
    // Like with like (see the top of this file).
    {"pexilo/decode-all", Make<PexiloDecodeAll>},
    {"pexilo/encode", Make<PexiloEncode>},
    {"pexilo/decode-all+encode", Make<PexiloDecodeEncode<true>>},
    {"osip2/parse+sdp", Make<OsipParse<true>>},
    {"osip2/print+sdp", Make<OsipPrint<true>>},
    {"osip2/parse+print+sdp", Make<OsipParsePrintSdp>},
    {"sofia/parse+sdp", Make<SofiaParse<true>>},
    {"sofia/print+sdp", Make<SofiaPrint<true>>},
    // Quick variants: our own paths, and the libraries without their SDP parsers.
    {"pexilo/quick-decode", Make<PexiloQuickDecode>},
    {"pexilo/decode+fields", Make<PexiloDecodeFields>},
    {"pexilo/quick-decode+encode", Make<PexiloDecodeEncode<false>>},
    {"osip2/parse", Make<OsipParse<false>>},
    {"osip2/print", Make<OsipPrint<false>>},
    {"sofia/parse", Make<SofiaParse<false>>},
    {"sofia/print", Make<SofiaPrint<false>>},
};

MakeOp KindOf(std::string_view name) {
    for (const Kind& kind : kKinds) {
        if (name == kind.name) return kind.make;
    }
    Die("no such benchmark");
    return nullptr;
}

void RegisterAll() {
    const auto add = [](const std::string& name, MakeOp make, int which) {
        benchmark::RegisterBenchmark(name.c_str(), [make, which](benchmark::State& state) {
            const std::unique_ptr<Op> op = make(which);
            for (auto _ : state) op->Run();
        });
    };
    for (int which = 0; which < 3; ++which) {
        for (const Kind& kind : kKinds)
            add(std::string(kind.name) + "/" + kCaseNames[which], kind.make, which);
        if (which == kRegister) continue;
        add(std::string("sdp/decode/") + kCaseNames[which], Make<SdpDecode>, which);
        add(std::string("sdp/encode/") + kCaseNames[which], Make<SdpEncode>, which);
    }
}

// ---- the ratio table ------------------------------------------------------------------------
//
// Ours and a library's like-with-like pair measured side by side: in each round both run a batch
// of about kBatchSeconds of this thread's CPU time, one after the other (the order alternating
// from round to round), and the round gives the library's time per operation over ours. The
// table shows the median of the rounds' ratios and their quartiles. Thread CPU time leaves out
// the time another process holds the core, and a load that comes and goes falls on both sides
// of a round alike, so the ratio holds still on a busy machine where separate runs swing.

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Nanoseconds of CPU time per operation over `count` runs.
double NsPerOp(Op& op, long count) {
    const double start = ThreadCpuSeconds();
    for (long i = 0; i < count; ++i) op.Run();
    return (ThreadCpuSeconds() - start) * 1e9 / static_cast<double>(count);
}

constexpr double kBatchSeconds = 0.004;

// Runs that fill about kBatchSeconds, after a warm-up.
long BatchCount(Op& op) {
    long count = 16;
    for (;;) {
        const double ns = NsPerOp(op, count);
        if (ns * static_cast<double>(count) >= kBatchSeconds * 1e9 / 4) {
            return std::max(1L, static_cast<long>(kBatchSeconds * 1e9 / ns));
        }
        count *= 4;
    }
}

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

void RatioTable(int rounds) {
    const struct {
        const char* ours;
        const char* peer;
        double goal;  // 0: shown for information
    } kPairs[] = {
        {"pexilo/decode-all", "sofia/parse+sdp", 2.5},
        {"pexilo/decode-all+encode", "osip2/parse+print+sdp", 4.0},
        {"pexilo/encode", "sofia/print+sdp", 0},
        {"pexilo/decode-all", "osip2/parse+sdp", 0},
    };
    std::printf("\nInterleaved, %d rounds of ~%.0f ms a side, thread CPU time; ratio = peer / ours\n", rounds,
                kBatchSeconds * 1e3);
    std::printf("%-9s %-25s %-22s %9s %9s %7s %15s %6s\n", "message", "ours", "peer", "ours_ns", "peer_ns",
                "ratio", "quartiles", "goal");
    for (int which = 0; which < 3; ++which) {
        for (const auto& pair : kPairs) {
            const std::unique_ptr<Op> ours = KindOf(pair.ours)(which);
            const std::unique_ptr<Op> peer = KindOf(pair.peer)(which);
            const long oursCount = BatchCount(*ours);
            const long peerCount = BatchCount(*peer);
            std::vector<double> oursNs, peerNs, ratios;
            for (int round = 0; round < rounds; ++round) {
                double o = 0, p = 0;
                if (round % 2 == 0) {
                    o = NsPerOp(*ours, oursCount);
                    p = NsPerOp(*peer, peerCount);
                } else {
                    p = NsPerOp(*peer, peerCount);
                    o = NsPerOp(*ours, oursCount);
                }
                oursNs.push_back(o);
                peerNs.push_back(p);
                ratios.push_back(p / o);
            }
            const double ratio = Quantile(ratios, 0.5);
            char goal[16] = "";
            if (pair.goal > 0)
                std::snprintf(goal, sizeof goal, "%s%.1f", ratio >= pair.goal ? ">=" : "MISS<", pair.goal);
            std::printf("%-9s %-25s %-22s %9.0f %9.0f %7.2f %7.2f-%-7.2f %6s\n", kCaseNames[which], pair.ours,
                        pair.peer, Quantile(oursNs, 0.5), Quantile(peerNs, 0.5), ratio,
                        Quantile(ratios, 0.25), Quantile(ratios, 0.75), goal);
            std::fflush(stdout);
        }
    }
}

}  // namespace

// Google Benchmark's flags, and ours:
//   --ratios_only       the ratio table alone (no list of single benchmarks)
//   --no_ratios         the list alone
//   --ratio_rounds=N    rounds per pair in the ratio table (default 21)
//   --show_messages     prints the three messages' texts
//   --repeat=KIND/MESSAGE:N   runs one benchmark N times and nothing else, for a profiler
//                       (valgrind --tool=callgrind ... --repeat=pexilo/decode-all/REGISTER:10000)
int main(int argc, char** argv) {
    bool list = true, ratios = true;
    int rounds = 21;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 9) == "--repeat=") {
            const std::string_view what = arg.substr(9);
            const std::size_t slash = what.rfind('/'), colon = what.rfind(':');
            if (slash == std::string_view::npos || colon == std::string_view::npos || colon < slash) {
                Die("--repeat=KIND/MESSAGE:N");
            }
            const std::string_view message = what.substr(slash + 1, colon - slash - 1);
            int which = 0;
            while (which < 3 && message != kCaseNames[which]) ++which;
            if (which == 3) Die("no such message");
            const std::unique_ptr<Op> op = KindOf(what.substr(0, slash))(which);
            for (long n = std::atol(argv[i] + 9 + colon + 1); n > 0; --n) op->Run();
            return 0;
        }
        if (arg == "--show_messages") {
            for (int which = 0; which < 3; ++which)
                std::printf("--- %s\n%s", kCaseNames[which], Messages().text[which].c_str());
            return 0;
        }
        if (arg == "--ratios_only") {
            list = false;
        } else if (arg == "--no_ratios") {
            ratios = false;
        } else if (arg.substr(0, 15) == "--ratio_rounds=") {
            rounds = std::max(1, std::atoi(argv[i] + 15));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    Messages();
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (list) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ratios) RatioTable(rounds);
    return 0;
}
