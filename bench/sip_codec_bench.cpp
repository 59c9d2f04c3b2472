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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <osipparser2/osip_parser.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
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

// ---- ours -----------------------------------------------------------------------------------

void PexiloDecode(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    CSipMessage m;
    for (auto _ : state) {
        m.Clear();
        if (m.Decode(text) != 0) Die("decode failed");
        benchmark::DoNotOptimize(m.presentMask);
    }
}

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

// Every header record the message holds, decoded as a library's parser would.
void DecodeEveryHeader(CSipMessage& m) {
    const struct {
        std::uint32_t bit;
        bool extended;
        SipHeader* header;
    } records[] = {
        {SipBit::kAllow, false, &m.allow},
        {SipBit::kAuthorization, false, &m.authorization},
        {SipBit::kCallId, false, &m.callId},
        {SipBit::kContact, false, &m.contact},
        {SipBit::kContentLength, false, &m.contentLength},
        {SipBit::kContentType, false, &m.contentType},
        {SipBit::kCSeq, false, &m.cseq},
        {SipBit::kExpires, false, &m.expires},
        {SipBit::kFrom, false, &m.from},
        {SipBit::kMaxForwards, false, &m.maxForwards},
        {SipBit::kMinExpires, false, &m.minExpires},
        {SipBit::kProxyAuthenticate, false, &m.proxyAuthenticate},
        {SipBit::kProxyAuthorization, false, &m.proxyAuthorization},
        {SipBit::kRecordRoute, false, &m.recordRoute},
        {SipBit::kRequire, false, &m.require},
        {SipBit::kRoute, false, &m.route},
        {SipBit::kSupported, false, &m.supported},
        {SipBit::kTo, false, &m.to},
        {SipBit::kVia, false, &m.via},
        {SipBit::kWWWAuthenticate, false, &m.wwwAuthenticate},
        {SipBit::kUserAgent, false, &m.userAgent},
        {SipBitExt::kAccept, true, &m.accept},
        {SipBitExt::kUnsupported, true, &m.unsupported},
        {SipBitExt::kRSeq, true, &m.rseq},
        {SipBitExt::kRAck, true, &m.rack},
        {SipBitExt::kEvent, true, &m.event},
        {SipBitExt::kPAssertedIdentity, true, &m.pAssertedId},
    };
    for (const auto& r : records) {
        if (r.extended ? m.IsPresentExt(r.bit) : m.IsPresent(r.bit)) {
            if (r.header->Decode() != 0) Die("header decode failed");
        }
    }
}

void PexiloDecodeAll(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    CSipMessage m;
    for (auto _ : state) {
        m.Clear();
        if (m.Decode(text) != 0) Die("decode failed");
        DecodeEveryHeader(m);
        benchmark::DoNotOptimize(m.cseq.number);
    }
}

void PexiloDecodeAllEncode(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    CSipMessage rx;
    CSipMessage tx = Messages().built[which];
    char buffer[CSipMessage::kMessageBufferSize];
    for (auto _ : state) {
        rx.Clear();
        if (rx.Decode(text) != 0) Die("decode failed");
        DecodeEveryHeader(rx);
        const int n = tx.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
}

void PexiloDecodeFields(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    CSipMessage m;
    for (auto _ : state) {
        m.Clear();
        if (m.Decode(text) != 0) Die("decode failed");
        DecodeFields(m);
        benchmark::DoNotOptimize(m.cseq.number);
    }
}

void PexiloEncode(benchmark::State& state, int which) {
    CSipMessage m = Messages().built[which];
    char buffer[CSipMessage::kMessageBufferSize];
    for (auto _ : state) {
        const int n = m.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
}

void PexiloDecodeEncode(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    CSipMessage rx;
    CSipMessage tx = Messages().built[which];
    char buffer[CSipMessage::kMessageBufferSize];
    for (auto _ : state) {
        rx.Clear();
        if (rx.Decode(text) != 0) Die("decode failed");
        const int n = tx.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
}

// The SDP codec's share of the INVITE and the 200 OK: decoding their body, writing our offer.
void SdpDecode(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    const std::string_view body = std::string_view(text).substr(text.find("\r\n\r\n") + 4);
    CSdp sdp;
    for (auto _ : state) {
        if (sdp.Decode(body) != 0) Die("SDP decode failed");
        benchmark::DoNotOptimize(sdp.RemoteMediaDes().data());
    }
}

void SdpEncode(benchmark::State& state, int which) {
    CSdp sdp = Messages().built[which].sdp;
    char buffer[CSdp::kBodyBufferSize];
    for (auto _ : state) {
        const int n = sdp.Encode(buffer, sizeof buffer);
        if (n <= 0) Die("SDP encode failed");
        benchmark::DoNotOptimize(buffer[n - 1]);
    }
}

// ---- libosip2 -------------------------------------------------------------------------------

void OsipParse(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        if (osip_message_parse(m, text.data(), text.size()) != 0) Die("osip parse failed");
        benchmark::DoNotOptimize(m);
        osip_message_free(m);
    }
}

void OsipPrint(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text.data(), text.size()) != 0) Die("osip parse failed");
    for (auto _ : state) {
        osip_message_force_update(m);
        char* out = nullptr;
        size_t length = 0;
        if (osip_message_to_str(m, &out, &length) != 0 || length < text.size() * 9 / 10)
            Die("osip print failed");
        benchmark::DoNotOptimize(out);
        osip_free(out);
    }
    osip_message_free(m);
}

std::string BodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

// The message and, when there is one, its SDP body, each parsed by the library.
void OsipParseSdp(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    const std::string body = BodyOf(text);
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        if (osip_message_parse(m, text.data(), text.size()) != 0) Die("osip parse failed");
        void* sdp = nullptr;
        if (!body.empty() && (sdp = osip_sdp::Parse(body.c_str())) == nullptr) Die("osip SDP parse failed");
        benchmark::DoNotOptimize(sdp);
        if (sdp) osip_sdp::Free(sdp);
        osip_message_free(m);
    }
}

void OsipPrintSdp(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    const std::string body = BodyOf(text);
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text.data(), text.size()) != 0) Die("osip parse failed");
    void* sdp = nullptr;
    if (!body.empty() && (sdp = osip_sdp::Parse(body.c_str())) == nullptr) Die("osip SDP parse failed");
    for (auto _ : state) {
        if (sdp) {
            char* sdpText = osip_sdp::Print(sdp);
            if (sdpText == nullptr) Die("osip SDP print failed");
            benchmark::DoNotOptimize(sdpText);
            osip_sdp::FreeText(sdpText);
        }
        osip_message_force_update(m);
        char* out = nullptr;
        size_t length = 0;
        if (osip_message_to_str(m, &out, &length) != 0) Die("osip print failed");
        benchmark::DoNotOptimize(out);
        osip_free(out);
    }
    if (sdp) osip_sdp::Free(sdp);
    osip_message_free(m);
}

void OsipParsePrintSdp(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    const std::string body = BodyOf(text);
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        if (osip_message_parse(m, text.data(), text.size()) != 0) Die("osip parse failed");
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
}

// ---- sofia-sip ------------------------------------------------------------------------------

void SofiaParseSdp(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    const std::string body = BodyOf(text);
    for (auto _ : state) {
        msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
        if (msg == nullptr || sip_object(msg) == nullptr || sip_object(msg)->sip_error != nullptr) {
            Die("sofia parse failed");
        }
        if (!body.empty()) {
            sdp_parser_t* parser = sdp_parse(msg_home(msg), body.data(), static_cast<issize_t>(body.size()), 0);
            if (sdp_session(parser) == nullptr) Die("sofia SDP parse failed");
            benchmark::DoNotOptimize(sdp_session(parser));
            sdp_parser_free(parser);
        }
        msg_destroy(msg);
    }
}

void SofiaPrintSdp(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    const std::string body = BodyOf(text);
    msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
    if (msg == nullptr || sip_object(msg) == nullptr) Die("sofia parse failed");
    sdp_parser_t* parser = body.empty() ? nullptr : sdp_parse(msg_home(msg), body.data(), static_cast<issize_t>(body.size()), 0);
    if (!body.empty() && sdp_session(parser) == nullptr) Die("sofia SDP parse failed");
    for (auto _ : state) {
        if (parser) {
            sdp_printer_t* printer = sdp_print(msg_home(msg), sdp_session(parser), nullptr, 0, 0);
            if (sdp_message(printer) == nullptr) Die("sofia SDP print failed");
            benchmark::DoNotOptimize(sdp_message(printer));
            sdp_printer_free(printer);
        }
        msg_fragment_clear_chain(*msg_chain_head(msg));
        size_t length = 0;
        char* out = msg_as_string(msg_home(msg), msg, nullptr, 0, &length);
        if (out == nullptr) Die("sofia print failed");
        benchmark::DoNotOptimize(out);
        su_free(msg_home(msg), out);
    }
    if (parser) sdp_parser_free(parser);
    msg_destroy(msg);
}

void SofiaParse(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    for (auto _ : state) {
        msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
        if (msg == nullptr || sip_object(msg) == nullptr || sip_object(msg)->sip_error != nullptr) {
            Die("sofia parse failed");
        }
        benchmark::DoNotOptimize(msg);
        msg_destroy(msg);
    }
}

void SofiaPrint(benchmark::State& state, int which) {
    const std::string& text = Messages().text[which];
    msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
    if (msg == nullptr || sip_object(msg) == nullptr) Die("sofia parse failed");
    for (auto _ : state) {
        // Every header counts as changed: sofia would otherwise copy the received text.
        msg_fragment_clear_chain(*msg_chain_head(msg));
        size_t length = 0;
        char* out = msg_as_string(msg_home(msg), msg, nullptr, 0, &length);
        if (out == nullptr || length < text.size() * 9 / 10) Die("sofia print failed");
        benchmark::DoNotOptimize(out);
        su_free(msg_home(msg), out);
    }
    msg_destroy(msg);
}

void Register() {
    using Fn = void (*)(benchmark::State&, int);
    const struct {
        const char* name;
        Fn fn;
    } kinds[] = {
        // Like with like (see the top of this file).
        {"pexilo/decode-all", PexiloDecodeAll},
        {"pexilo/encode", PexiloEncode},
        {"pexilo/decode-all+encode", PexiloDecodeAllEncode},
        {"osip2/parse+sdp", OsipParseSdp},
        {"osip2/print+sdp", OsipPrintSdp},
        {"osip2/parse+print+sdp", OsipParsePrintSdp},
        {"sofia/parse+sdp", SofiaParseSdp},
        {"sofia/print+sdp", SofiaPrintSdp},
        // Quick variants: our own paths, and the libraries without their SDP parsers.
        {"pexilo/quick-decode", PexiloDecode},
        {"pexilo/decode+fields", PexiloDecodeFields},
        {"pexilo/quick-decode+encode", PexiloDecodeEncode},
        {"osip2/parse", OsipParse},
        {"osip2/print", OsipPrint},
        {"sofia/parse", SofiaParse},
        {"sofia/print", SofiaPrint},
    };
    for (int which = 0; which < 3; ++which) {
        for (const auto& kind : kinds) {
            benchmark::RegisterBenchmark(
                (std::string(kind.name) + "/" + kCaseNames[which]).c_str(),
                [fn = kind.fn, which](benchmark::State& state) { fn(state, which); });
        }
        if (which == kRegister) continue;
        benchmark::RegisterBenchmark((std::string("sdp/decode/") + kCaseNames[which]).c_str(),
                                     [which](benchmark::State& state) { SdpDecode(state, which); });
        benchmark::RegisterBenchmark((std::string("sdp/encode/") + kCaseNames[which]).c_str(),
                                     [which](benchmark::State& state) { SdpEncode(state, which); });
    }
}

const bool kRegistered = (Register(), true);

}  // namespace
