// The header records of a SIP message, each with the line form it writes and the parse of its
// fields on demand. Every record derives from SipHeader: `text` holds the
// whole line, `keepText` asks for it to be written unchanged (honoured by the start line, From,
// To, CSeq, Call-ID, Via, Contact, Content-Length, Content-Type, Allow, Record-Route and Route).
//
// The spare strings of SVia, SContact and
// SAuthorization are not kept; the WWW-Authenticate and P-Asserted-Identity records, which the
// user agent never sends, still write a plain form so that tests and tools can build them.
// Each record's Clear is inline: CSipMessage::Clear runs some forty of them for every message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/SipHeader.h"
#include "sip/SipMessageKind.h"
#include "sip/SipUri.h"

// The start line: a request line (method, URI, version) or a status line (version, code, reason).
class SStartLine : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        kind = e_unknown;
        status = 0;
        uri.Clear();
        reason.clear();
        version.clear();
    }
    // Status line when `text` begins with "SIP/" (any case): version, status code (three digits,
    // 100 to 699) and the reason's first word. Otherwise a request line: the method (a token),
    // the request URI (parsed into `uri` when it can be) and the version. -1 for an empty line, a
    // bad status code, a method that is not a token or a missing request URI.
    int Decode() override;
    const char* Name() const override { return "start line"; }
    bool IsResponse() const { return status != 0 || IsResponseKind(kind); }

    std::int32_t kind = e_unknown;
    std::int32_t status = 0;  // 0 in requests
    SipUri uri;               // requests
    std::string reason;       // empty: the phrase of ReasonPhraseTable is written
    std::string version;      // empty means "SIP/2.0"

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

class SVia : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        firstLine.clear();
        moreLines.clear();
        protocol.clear();
        transport.clear();
        host.clear();
        port = 0;
        branch.clear();
    }
    // Parses the first line's value: protocol (up to the second "/"), transport (to the next
    // blank), host and port (5060 when absent) and the branch parameter; the text after the first
    // line end goes to `moreLines`. -1 without two "/" or the blank, or with a bad port.
    int Decode() override;
    const char* Name() const override { return "Via"; }

    std::string firstLine;
    std::string moreLines;  // further Via lines
    std::string protocol;   // "SIP/2.0" when empty
    std::string transport;  // "UDP"
    std::string host;
    std::uint16_t port = 0;
    std::string branch;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

class SCSeq : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        number = 0;
        method = e_unknown;
    }
    // The number before the first blank (decimal, at most 16 characters, 32-bit) and the method
    // after it. -1 without a blank or with a bad number.
    int Decode() override;
    const char* Name() const override { return "CSeq"; }

    std::int32_t number = 0;
    std::int32_t method = e_unknown;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

class SCallid : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        value.clear();
    }
    int Decode() override;
    const char* Name() const override { return "Call-ID"; }

    std::string value;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

// From (isFrom 1) or To (isFrom 0).
class SFromTo : public SipHeader {
public:
    explicit SFromTo(bool from = true) : isFrom(from) {}
    void Clear() override {
        SipHeader::Clear();
        display.clear();
        uri.Clear();
        tag.clear();
    }
    // The value must contain "sip:" (any case); the URI runs from there to ";", ">", a blank or
    // the end (at most 63 characters) and is parsed; the tag is everything after the first
    // "tag=". The display name is not read.
    int Decode() override;
    const char* Name() const override { return isFrom ? "From" : "To"; }

    bool isFrom = true;
    std::string display;
    SipUri uri;
    std::string tag;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
    // "From: " or "To: " followed by the stored line's value.
    void PrepareKeptText(bool compact) override;
};

class SContact : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        display.clear();
        uri.Clear();
    }
    // As From, without a tag.
    int Decode() override;
    const char* Name() const override { return "Contact"; }

    std::string display;
    SipUri uri;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

// A header whose value is one decimal number.
class SIntHeader : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        value = 0;
    }
    // The decimal value (32-bit, not negative); -1 without digits or when it overflows.
    int Decode() override;
    const char* Name() const override { return name_; }

    std::int32_t value = 0;

protected:
    explicit SIntHeader(const char* name) : name_(name) {}
    void BuildText(bool compact) override;

private:
    const char* name_;
};

class SExpires : public SIntHeader {
public:
    SExpires() : SIntHeader("Expires") {}
};
class SMaxForwards : public SIntHeader {
public:
    SMaxForwards() : SIntHeader("Max-Forwards") {}
};
class SMin_Expires : public SIntHeader {
public:
    SMin_Expires() : SIntHeader("Min-Expires") {}
};
class SRSeq : public SIntHeader {
public:
    SRSeq() : SIntHeader("RSeq") {}
};

class SContentLength : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        length = 0;
    }
    int Decode() override;
    const char* Name() const override { return "Content-Length"; }

    std::int32_t length = 0;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

// Body kinds set by decoding Content-Type.
enum BodyKind : std::int32_t {
    e_body_none = -1,
    e_body_sdp = 0,  // application/sdp and application/dtmf-relay
    e_body_text = 2,
    e_body_floor = 3,
    e_body_xpidf = 4,
    e_body_buddy = 5,
    e_body_plain = 6,
};

class SContentType : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        value.clear();
        bodyKind = e_body_none;
    }
    // Stores the value and classifies it (compared ignoring case over the value's own length,
    // the decoder); a value of no known type gives `bodyKind` e_body_none and still 0. -1 for an
    // empty value.
    int Decode() override;
    const char* Name() const override { return "Content-Type"; }

    std::string value;
    std::int32_t bodyKind = e_body_none;

protected:
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

// A header whose value is kept as text.
class STextHeader : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        value.clear();
    }
    int Decode() override;
    const char* Name() const override { return name_; }

    std::string value;

protected:
    STextHeader(const char* name, const char* compactName, bool honoursKeepText)
        : name_(name), compactName_(compactName), honoursKeepText_(honoursKeepText) {}
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return honoursKeepText_; }

private:
    const char* name_;
    const char* compactName_;
    bool honoursKeepText_;
};

class SAllow : public STextHeader {
public:
    SAllow() : STextHeader("Allow", nullptr, true) {}
};
class SRoute : public STextHeader {
public:
    SRoute() : STextHeader("Route", nullptr, true) {}
};
class SSupported : public STextHeader {
public:
    SSupported() : STextHeader("Supported", "k", false) {}
};
class SRequire : public STextHeader {
public:
    SRequire() : STextHeader("Require", nullptr, false) {}
};
class SUserAgent : public STextHeader {
public:
    SUserAgent() : STextHeader("User-Agent", nullptr, false) {}
};
class SUTInfo : public STextHeader {
public:
    SUTInfo() : STextHeader("X-UTINFO", nullptr, false) {}
};
class SUTSingleSI : public STextHeader {
public:
    SUTSingleSI() : STextHeader("X-UTSINGLESI", nullptr, false) {}
};
class SISmartRel : public STextHeader {
public:
    SISmartRel() : STextHeader("X-ISMARTREL", nullptr, false) {}
};
class SRAck : public STextHeader {
public:
    SRAck() : STextHeader("RAck", nullptr, false) {}
};
class SSipEvent : public STextHeader {
public:
    SSipEvent() : STextHeader("Event", nullptr, false) {}
};
class SSubscriptionState : public STextHeader {
public:
    SSubscriptionState() : STextHeader("Subscription-State", nullptr, false) {}
};
class SSubscriptionExpires : public STextHeader {
public:
    SSubscriptionExpires() : STextHeader("Subscription-Expires", nullptr, false) {}
};
class SAccept : public STextHeader {
public:
    SAccept() : STextHeader("Accept", nullptr, false) {}
};
class SAccept_Encoding : public STextHeader {
public:
    SAccept_Encoding() : STextHeader("Accept-Encoding", nullptr, false) {}
};
class SAccept_Language : public STextHeader {
public:
    SAccept_Language() : STextHeader("Accept-Language", nullptr, false) {}
};
class SUnSupported : public STextHeader {
public:
    SUnSupported() : STextHeader("Unsupported", nullptr, false) {}
};

// Authorization and Proxy-Authorization: digest credentials.
class SAuthorization : public SipHeader {
public:
    SAuthorization() : SAuthorization("Authorization") {}
    void Clear() override {
        SipHeader::Clear();
        username.clear();
        realm.clear();
        nonce.clear();
        uri.Clear();
        response.clear();
    }
    // After the first blank the value is split at ","; a piece that starts (blanks skipped,
    // any case) with username=, realm=, nonce=, uri= or response= gives the text between its
    // first two double quotes to that field (the uri as verbatim URI text).
    int Decode() override;
    const char* Name() const override { return name_; }

    std::string username;
    std::string realm;
    std::string nonce;
    SipUri uri;
    std::string response;

protected:
    explicit SAuthorization(const char* name) : name_(name) {}
    // "Digest " and exactly the five parameters username, realm, nonce, uri, response, each
    // name="value", separated by single commas.
    void BuildText(bool compact) override;

private:
    const char* name_;
};

class SProxyAuthor : public SAuthorization {
public:
    SProxyAuthor() : SAuthorization("Proxy-Authorization") {}
};

// WWW-Authenticate and Proxy-Authenticate: a digest challenge.
class SWWWAuthen : public SipHeader {
public:
    SWWWAuthen() : SWWWAuthen("WWW-Authenticate") {}
    void Clear() override {
        SipHeader::Clear();
        realm.clear();
        nonce.clear();
        stale = false;
        algorithm.clear();
        randmac.clear();
        qop.clear();
        opaque.clear();
    }
    // Scans the parameters after the first blank: realm, nonce, opaque, qop, randmac
    // (quoted, or unquoted up to the next ","), stale (TRUE or FALSE), algorithm (up to ",").
    int Decode() override;
    const char* Name() const override { return name_; }

    std::string realm;
    std::string nonce;
    bool stale = false;
    std::string algorithm;
    std::string randmac;
    std::string qop;
    std::string opaque;

protected:
    explicit SWWWAuthen(const char* name) : name_(name) {}
    // Digest realm="..",nonce=".." then opaque, stale (only when set), algorithm, qop and randmac
    // when not empty.
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }

private:
    const char* name_;
};

class SProxyAuthen : public SWWWAuthen {
public:
    SProxyAuthen() : SWWWAuthen("Proxy-Authenticate") {}
};

class SRecordRoute : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        first.clear();
        more.clear();
        value.clear();
        host.clear();
        port = 0;
        lr = 0;
    }
    // `value` = the value; the host follows the first "<" and the five characters "<sip:", up to
    // ":" (then the port, at most 8 characters) or a blank, ";", ">" or the end; `lr` is 1 when
    // the first ";" after the host is followed by "lr". -1 without "<" or with a bad port.
    int Decode() override;
    const char* Name() const override { return "Record-Route"; }

    std::string first;  // the first line from its first "<"
    std::string more;   // further lines, each followed by CR LF
    std::string value;
    std::string host;
    std::int32_t port = 0;
    std::int32_t lr = 0;

protected:
    // "Record-Route: " then "<sip:host[:port]>" when host is set, else `first`, else `value`;
    // further lines of `more` follow on their own lines.
    void BuildText(bool compact) override;
    bool HonoursKeepText() const override { return true; }
};

class SPAssertedId : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        display.clear();
        uri.Clear();
    }
    // As Contact.
    int Decode() override;
    const char* Name() const override { return "P-Asserted-Identity"; }

    std::string display;
    SipUri uri;

protected:
    void BuildText(bool compact) override;
};

// The failure reason of an answer (the X-ISMARTREL line is stored here by decoding).
class SFailReason : public SipHeader {
public:
    void Clear() override {
        SipHeader::Clear();
        cause.clear();
        reasonText.clear();
        protocol.clear();
    }
    // `protocol` up to the first ";", `cause` between the next "=" and the following ";",
    // `reasonText` after the following "="; -1 when a separator is missing.
    int Decode() override;
    const char* Name() const override { return "Reason"; }

    std::string cause;
    std::string reasonText;  // the reason text (SipHeader::text is the line)
    std::string protocol;

protected:
    // "Reason: " protocol ";cause=" cause ";text=" reasonText.
    void BuildText(bool compact) override;
};
