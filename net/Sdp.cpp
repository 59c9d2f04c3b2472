#include "net/Sdp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "app/Log.h"
#include "net/Dotted.h"

namespace {

constexpr const char* kLineEnd = "\r\n";
// The longest media name, protocol or format of an unknown media line that is echoed refused;
// a longer protocol or format is answered as "RTP/AVP 0".
constexpr std::size_t kMaxOtherToken = 32;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A plain loop: the prefixes are a few characters, and a library compare per attribute line cost
// more than the comparison itself.
bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i]) return false;
    }
    return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

std::string_view TrimBlanks(std::string_view text) {
    text = SkipBlanks(text);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The next blank-separated token of `rest`, which then starts after it.
std::string_view NextToken(std::string_view& rest) {
    rest = SkipBlanks(rest);
    std::size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

// A run of decimal digits at `pos`; the value saturates instead of overflowing.
struct Digits {
    std::uint32_t value = 0;
    std::size_t length = 0;  // 0: no digit at `pos`
};

Digits ReadDigits(std::string_view text, std::size_t pos = 0) {
    Digits digits;
    std::uint64_t value = 0;
    while (pos + digits.length < text.size()) {
        const char c = text[pos + digits.length];
        if (c < '0' || c > '9') break;
        if (value <= std::numeric_limits<std::uint32_t>::max())
            value = value * 10 + static_cast<unsigned>(c - '0');
        ++digits.length;
    }
    digits.value =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
    return digits;
}

// A port number; anything that is not one gives 0.
std::uint16_t ReadPort(std::string_view text) {
    const Digits digits = ReadDigits(text);
    return digits.value <= 0xFFFF ? static_cast<std::uint16_t>(digits.value) : 0;
}

std::int32_t ClampToInt32(std::uint32_t value) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// The value of an "x=value" line: after the first "=" and any blanks; empty without "=".
std::string_view ValueOf(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    return SkipBlanks(line.substr(equals + 1));
}

// The text is built by appending its pieces, never by joining temporaries (each join of a long
// line is an allocation of its own).
void AppendNumber(std::string& text, std::uint32_t value) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
}

// Our address and port as seen from outside and from inside a NAT: the description's own values,
// which whoever builds our offer or answer fills in.
void AppendAltLines(std::string& text, const CMediaDes& des) {
    text += "a=alt: public ";
    text += DottedText(des.publicAddress);
    text += ' ';
    AppendNumber(text, des.publicPort);
    text += kLineEnd;
    text += "a=alt: private ";
    text += DottedText(des.privateAddress);
    text += ' ';
    AppendNumber(text, des.privatePort);
    text += kLineEnd;
}

void EncodeAudio(std::string& text, const CMediaDes& des) {
    text += "m=audio ";
    AppendNumber(text, des.port);
    text += " RTP/AVP";
    bool pcmu = false, pcma = false, g729 = false, ilbc = false;
    int eventPayload = -1;
    for (const SCodecEntry& entry : des.audioCodecs) {
        switch (entry.type) {
            case AudioCodec::kPCMA:
                text += " 8";
                pcma = true;
                break;
            case AudioCodec::kPCMU:
                text += " 0";
                pcmu = true;
                break;
            case AudioCodec::kG723:
                text += " 4";
                break;
            case AudioCodec::kG729:
                text += " 18";
                g729 = true;
                break;
            case AudioCodec::kILBC:
                text += " 126";
                ilbc = true;
                break;
            case AudioCodec::kTelephoneEvent:
                eventPayload = entry.extra & 0xFF;
                text += ' ';
                AppendNumber(text, static_cast<std::uint32_t>(eventPayload));
                break;
            default:
                break;
        }
    }
    if (des.audioCodecs.size() == 1 && des.audioCodecs.front().type == AudioCodec::kILBC) {
        // iLBC alone: PCMU and PCMA go along as fall-backs.
        text += " 0 8";
        pcmu = pcma = true;
    }
    text += kLineEnd;
    if (des.port == 0) return;
    if (pcmu) text += "a=fmtp: 0 X-ptime: 20 30\r\n";
    if (pcma) text += "a=fmtp: 8 X-ptime: 20 30\r\n";
    if (g729) text += "a=fmtp: 18 X-ptime: 20\r\n";
    if (ilbc) text += "a=rtpmap:126 iLBC/8000 \r\na=fmtp:126 mode=20\r\n";
    AppendAltLines(text, des);
    if (eventPayload >= 0) {
        text += "a=rtpmap:";
        AppendNumber(text, static_cast<std::uint32_t>(eventPayload));
        text += " telephone-event/8000\r\n";
        text += "a=fmtp:";
        AppendNumber(text, static_cast<std::uint32_t>(eventPayload));
        text += " 0-15\r\n";
    }
}

// False when the description has no video codec that can be written: the line is then written
// refused.
bool EncodeVideo(std::string& text, const CMediaDes& des) {
    std::string payloads;
    bool h263 = false, mp4 = false;
    for (const SCodecEntry& entry : des.videoCodecs) {
        if (entry.type == VideoCodec::kH263 && !h263) {
            payloads += " 34";
            h263 = true;
        } else if (entry.type == VideoCodec::kMP4VES && !mp4) {
            payloads += " 98";
            mp4 = true;
        }
    }
    if (!h263 && !mp4) {
        // An "m=" line needs at least one format: a line without a usable codec is refused.
        text += "m=video 0 RTP/AVP 34\r\n";
        return false;
    }
    text += "m=video ";
    AppendNumber(text, des.port);
    text += " RTP/AVP";
    text += payloads;
    text += kLineEnd;
    if (des.port == 0) return false;
    if (h263) {
        text += "a=rtpmap:34 H263/90000\r\na=fmtp:34";
        for (const SCodecEntry& entry : des.videoCodecs) {
            // A frame rate of 0 or less has no picture interval: the entry is left out.
            if (entry.type != VideoCodec::kH263 || entry.extra <= 0) continue;
            text += ' ';
            if (entry.param == VideoCodec::kCIF)
                text += "CIF=";
            else if (entry.param == VideoCodec::kQCIF)
                text += "QCIF=";
            AppendNumber(text, static_cast<std::uint32_t>(300 / entry.extra));
        }
        text += "/MaxBitRate=1280\r\n";
    }
    if (mp4) {
        text += "a=rtpmap:98 MP4V-ES/90000\r\n";
        const auto sized =
            std::find_if(des.videoCodecs.begin(), des.videoCodecs.end(), [](const SCodecEntry& e) {
                return e.type == VideoCodec::kMP4VES &&
                       (e.param == VideoCodec::kQCIF || e.param == VideoCodec::kCIF);
            });
        // Without a known picture size the format parameters would be empty: no fmtp line then.
        if (sized != des.videoCodecs.end()) {
            text += sized->param == VideoCodec::kQCIF
                        ? "a=fmtp:98 profile-level-id=1;config=000001B001000\r\n"
                        : "a=fmtp:98 profile-level-id=34;config=000001B001000\r\n";
        }
    }
    AppendAltLines(text, des);
    return true;
}

void AppendDirection(std::string& text, std::int32_t direction) {
    switch (direction) {
        case MediaDirection::kInactive:
            text += "a=inactive\r\n";
            break;
        case MediaDirection::kSendOnly:
            text += "a=sendonly\r\n";
            break;
        case MediaDirection::kRecvOnly:
            text += "a=recvonly\r\n";
            break;
        case MediaDirection::kSendRecv:
            text += "a=sendrecv\r\n";
            break;
        default:
            break;
    }
}

// "a=fmtp:34": picture sizes with their minimum picture intervals, until the end or a "/".
void ReadH263Parameters(CMediaDes& des, std::string_view text) {
    auto& list = des.videoCodecs;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [](const SCodecEntry& e) { return e.type == VideoCodec::kH263; });
    if (found == list.end()) return;
    const std::size_t firstIndex = static_cast<std::size_t>(found - list.begin());
    bool overwritten = false;

    text = SkipBlanks(text);
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] != '/') {
        const std::string_view rest = text.substr(pos);
        // Sizes this client cannot show are stepped over with the character after them.
        if (StartsWith(rest, "SQCIF=") || StartsWith(rest, "16CIF=")) {
            pos += 7;
            continue;
        }
        if (StartsWith(rest, "4CIF=")) {
            pos += 6;
            continue;
        }
        std::int32_t size = 0;
        std::size_t valueStart = pos;
        if (StartsWith(rest, "QCIF=")) {
            size = VideoCodec::kQCIF;
            valueStart += 5;
        } else if (StartsWith(rest, "CIF=")) {
            size = VideoCodec::kCIF;
            valueStart += 4;
        } else {
            ++pos;
            continue;
        }
        const Digits interval = ReadDigits(text, valueStart);
        if (interval.length == 0) {
            pos = valueStart;
            continue;
        }
        if (interval.value != 0) {  // never a divisor of 0
            const SCodecEntry entry{VideoCodec::kH263, size, static_cast<std::int32_t>(300 / interval.value)};
            if (!overwritten) {
                list[firstIndex] = entry;
                overwritten = true;
            } else {
                list.push_back(entry);
            }
        }
        // Reading resumes right after the number, so that a "/" behind it still ends the list.
        pos = valueStart + interval.length;
    }
}

// "a=fmtp:98" and "a=fmtp:99": the picture size from the profile level.
void ReadMp4Parameters(CMediaDes& des, std::string_view text) {
    auto& list = des.videoCodecs;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [](const SCodecEntry& e) { return e.type == VideoCodec::kMP4VES; });
    if (found == list.end()) return;
    text = SkipBlanks(text);
    constexpr std::string_view kProfile = "profile-level-id=";
    if (!StartsWith(text, kProfile)) return;
    const Digits level = ReadDigits(text, kProfile.size());
    if (level.length == 0) return;
    if (level.value == 1)
        found->param = VideoCodec::kQCIF;
    else if (level.value == 34)
        found->param = VideoCodec::kCIF;
}

void AddAudioPayload(CMediaDes& des, std::uint32_t payload) {
    switch (payload) {
        case 0:
            des.audioCodecs.push_back({AudioCodec::kPCMU, 20, 0});
            break;
        case 4:
            des.audioCodecs.push_back({AudioCodec::kG723, 30, 0});
            break;
        case 8:
            des.audioCodecs.push_back({AudioCodec::kPCMA, 20, 0});
            break;
        case 18:
            des.audioCodecs.push_back({AudioCodec::kG729, 20, 0});
            break;
        case 126:
            des.audioCodecs.push_back({AudioCodec::kILBC, 20, 0});
            break;
        default:
            break;  // dynamic payloads (telephone-event) come from "a=rtpmap"
    }
}

void AddVideoPayload(CMediaDes& des, std::uint32_t payload) {
    if (payload == 34)
        des.videoCodecs.push_back({VideoCodec::kH263, VideoCodec::kCIF, 150});
    else if (payload == 98 || payload == 99)
        des.videoCodecs.push_back({VideoCodec::kMP4VES, VideoCodec::kQCIF, 0});
}

}  // namespace

CSdp::CSdp() {
    Reset();
}

int CSdp::SetLocalMediaDes(const MediaDesList* list) {
    if (list == nullptr) return -1;
    local_ = *list;
    return 0;
}

std::string CSdp::Encode() {
    if (local_.empty()) return {};
    const std::string address = DottedText(ntohl(local_.front().address));
    std::string text;
    text.reserve(512);
    text += "v=0\r\n";
    text += "o=Corvel 998877 778899 IN IP4 ";
    text += address;
    text += kLineEnd;
    text += "s=none\r\n";
    text += "c=IN IP4 ";
    text += address;
    text += kLineEnd;
    text += "t=0 0\r\n";
    for (const CMediaDes& des : local_) {
        switch (des.kind) {
            case MediaKind::kAudio:
                EncodeAudio(text, des);
                if (des.port == 0) continue;
                break;
            case MediaKind::kVideo:
                if (!EncodeVideo(text, des)) continue;
                break;
            case MediaKind::kApplication:
                text += "m=application ";
                AppendNumber(text, des.port);
                text += " udp wb\r\n";
                break;
            case MediaKind::kControl:
                hasControlMedia_ = true;
                text += "m=control ";
                AppendNumber(text, des.port);
                text += " SIP SOAP\r\n";
                break;
            case MediaKind::kOther:
                // Always refused: the offered line again with port 0 (RFC 3264 6).
                text += "m=";
                text += des.otherMedia;
                text += " 0 ";
                text += des.otherFormats.empty() ? std::string_view("RTP/AVP 0")
                                                 : std::string_view(des.otherFormats);
                text += kLineEnd;
                continue;
            default:
                continue;
        }
        AppendDirection(text, des.direction);
    }
    return text;
}

int CSdp::Encode(char* out, std::size_t capacity) {
    if (out == nullptr) return -1;
    const std::string text = Encode();
    if (text.empty()) return -1;
    if (text.size() >= capacity) {
        LogError("CSdp::Encode()", "The SDP text does not fit in the body buffer!");
        return -1;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return static_cast<int>(text.size());
}

int CSdp::Decode(std::string_view text) {
    remote_.clear();
    hasControlMedia_ = false;
    sessionAddress_ = 0;
    sessionDirection_ = MediaDirection::kSendRecv;
    if (text.data() == nullptr) return -1;
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

    std::optional<CMediaDes> current;  // the description being filled; none at session level
    std::size_t pos = 0;
    std::size_t nextCr = 0;  // the first CR at or after `pos` (or the end), once looked up
    bool haveNextCr = false;
    while (pos < text.size()) {
        // A line ends at CR LF, CR or LF; an empty line ends the body. The ends are found by the
        // library's searches rather than a loop per character; the next CR is remembered, so a
        // body whose lines end in LF alone is not searched to its end for every line.
        if (!haveNextCr || nextCr < pos) {
            nextCr = text.find('\r', pos);
            if (nextCr == std::string_view::npos) nextCr = text.size();
            haveNextCr = true;
        }
        std::size_t end = nextCr;
        if (const void* lf = std::memchr(text.data() + pos, '\n', end - pos)) {
            end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        if (line.empty()) break;
        line = TrimBlanks(line);
        if (line.empty()) continue;

        switch (line.front()) {
            case 'c': {
                const std::size_t blank = line.find_last_of(" \t");
                if (blank == std::string_view::npos) {
                    LogError("CSdp::Decode()", "Connection line without an address!");
                    return -1;
                }
                const std::string_view address = line.substr(blank + 1);
                if (address.find("0.0.0.0") != std::string_view::npos) {
                    // The peer holds the call.
                    (current ? current->direction : sessionDirection_) = MediaDirection::kSendOnly;
                } else {
                    (current ? current->address : sessionAddress_) = htonl(ParseDotted(address));
                }
                break;
            }
            case 'm': {
                if (current) remote_.push_back(std::move(*current));
                current.reset();
                std::string_view rest = ValueOf(line);
                if (rest.empty()) {
                    LogError("CSdp::Decode()", "Media line without a media name!");
                    return -1;
                }
                std::int32_t kind = MediaKind::kUnset;
                if (StartsWith(rest, "audio"))
                    kind = MediaKind::kAudio;
                else if (StartsWith(rest, "video"))
                    kind = MediaKind::kVideo;
                else if (StartsWith(rest, "application"))
                    kind = MediaKind::kApplication;
                else if (StartsWith(rest, "control"))
                    kind = MediaKind::kControl;
                else
                    kind = MediaKind::kOther;
                if (kind == MediaKind::kControl) hasControlMedia_ = true;

                CMediaDes& des = current.emplace();
                des.kind = kind;
                des.direction = sessionDirection_;
                const std::string_view name = NextToken(rest);
                des.port = ReadPort(NextToken(rest));
                if (kind == MediaKind::kOther) {
                    // Kept only to be refused in its place; its attributes are its own.
                    // A refused line needs one format of the offer, no more (RFC 3264 6).
                    const std::string_view protocol = NextToken(rest);
                    const std::string_view format = NextToken(rest);
                    des.otherMedia = name.substr(0, kMaxOtherToken);
                    if (!protocol.empty() && !format.empty() && protocol.size() <= kMaxOtherToken &&
                        format.size() <= kMaxOtherToken) {
                        des.otherFormats = std::string(protocol) + ' ' + std::string(format);
                    }
                    break;
                }
                NextToken(rest);  // the transport protocol
                // At most four payload formats are read.
                for (int i = 0; i < 4; ++i) {
                    const std::string_view token = NextToken(rest);
                    if (token.empty()) break;
                    const Digits payload = ReadDigits(token);
                    if (payload.length == 0) continue;
                    if (kind == MediaKind::kAudio)
                        AddAudioPayload(des, payload.value);
                    else if (kind == MediaKind::kVideo)
                        AddVideoPayload(des, payload.value);
                }
                break;
            }
            case 'a': {
                const std::string_view value = ValueOf(line);
                if (StartsWith(value, "sendonly")) {
                    (current ? current->direction : sessionDirection_) = MediaDirection::kSendOnly;
                } else if (StartsWith(value, "recvonly")) {
                    (current ? current->direction : sessionDirection_) = MediaDirection::kRecvOnly;
                } else if (StartsWith(value, "sendrecv")) {
                    (current ? current->direction : sessionDirection_) = MediaDirection::kSendRecv;
                } else if (StartsWith(value, "ptime:") || StartsWith(value, "X-mptime:")) {
                    const Digits ptime = ReadDigits(SkipBlanks(value.substr(value.find(':') + 1)));
                    if (ptime.value == 0 || !current) break;
                    for (SCodecEntry& entry : current->audioCodecs) {
                        if (entry.type == AudioCodec::kPCMA || entry.type == AudioCodec::kPCMU) {
                            entry.param = ClampToInt32(ptime.value);
                        }
                    }
                } else if (StartsWith(value, "rtpmap:")) {
                    std::string_view rest = value.substr(7);
                    const Digits payload = ReadDigits(SkipBlanks(rest));
                    NextToken(rest);  // the payload number
                    const std::string_view name = SkipBlanks(rest);
                    // Only RTP payload numbers (0 to 127) of telephone events are kept.
                    if (payload.length == 0 || payload.value > 127 || !StartsWith(name, "telephone-event"))
                        break;
                    telephoneEventPayload_ = static_cast<std::int16_t>(payload.value);
                    if (current) {
                        current->audioCodecs.push_back(
                            {AudioCodec::kTelephoneEvent, 0, static_cast<std::int32_t>(payload.value)});
                    }
                } else if (StartsWith(value, "fmtp:")) {
                    const std::string_view rest = SkipBlanks(value.substr(5));
                    const Digits payload = ReadDigits(rest);
                    if (payload.length == 0 || !current) break;
                    // The parameters are taken to start three characters after the number.
                    const std::string_view parameters = rest.substr(std::min<std::size_t>(3, rest.size()));
                    if (payload.value == 34)
                        ReadH263Parameters(*current, parameters);
                    else if (payload.value == 98 || payload.value == 99)
                        ReadMp4Parameters(*current, parameters);
                } else if (EqualsIgnoringCase(value, "X-SBC-Session")) {
                    if (current) current->sbcSession = true;
                } else if (StartsWith(value, "alt: public ") || StartsWith(value, "alt: private ")) {
                    if (!current) break;
                    const bool isPublic = StartsWith(value, "alt: public ");
                    std::string_view rest = value.substr(isPublic ? 12 : 13);
                    const std::uint32_t address = ParseDotted(NextToken(rest));
                    const std::uint16_t port = ReadPort(NextToken(rest));
                    if (isPublic) {
                        current->publicAddress = address;
                        current->publicPort = port;
                    } else {
                        current->privateAddress = address;
                        current->privatePort = port;
                    }
                }
                break;
            }
            default:
                break;  // "v=", "o=", "s=", "t=", "b=" and the rest carry nothing used here
        }
    }
    if (current) remote_.push_back(std::move(*current));
    for (CMediaDes& des : remote_) {
        if (des.address == 0) des.address = sessionAddress_;
        if (des.direction == MediaDirection::kInactive) des.direction = sessionDirection_;
    }
    return 0;
}

int CSdp::GetRemoteMediaDes(MediaDesList* list) const {
    if (list == nullptr) return -1;
    *list = remote_;
    return 0;
}

void CSdp::Reset() {
    local_.clear();
    remote_.clear();
    telephoneEventPayload_ = -1;
}
