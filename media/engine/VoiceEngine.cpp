/*
 * Runs the voice channels of the engine. Each channel owns an RTP and an RTCP UDP socket, a send
 * stream and a receive stream. One shared audio device calls OnFrame once per 20 ms frame, and
 * each call drains the sockets of receiving channels, mixes the playout of playing channels and
 * any sound file, cleans the captured frame with the echo canceller and noise suppressor, sends
 * the encoded packets and schedules RTCP reports. lock_ guards all engine and channel state.
 * deviceLock_ serialises starting and stopping the device, is always taken before lock_, and the
 * device's Start and Stop run without lock_, which the frame callback takes. VeInit must come
 * before channels can be created or the device started.
 */
#include "media/engine/VoiceEngine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/Log.h"
#include "media/engine/Rtp.h"
#include "media/engine/SendStream.h"
#include "net/UdpSocket.h"

namespace voice {
namespace {

// Channel numbers run from 0 to 31; VeCreateChannel hands out the lowest free one.
constexpr int kMaxChannels = 32;
constexpr int kMaxDatagramsPerFrame = 1024;  // bounds the work a flood can cause per frame
// recvmsg copies at most this many bytes of a larger datagram and reports the copied length, so
// longer packets reach the parsers cut short.
constexpr std::size_t kDatagramSize = 2048;

// Null or empty text means any local address; otherwise only dotted IPv4 is accepted, with no name
// lookup, and false means it did not parse.
bool ParseAddress(const char* text, in_addr& address) {
    if (!text || !*text) {
        address.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, text, &address) == 1;
}

// Returns a non-blocking descriptor bound to the address and port, which the caller then owns and
// must close, or -1 with `error` set. Port 0 lets the system pick a port.
int OpenUdp(in_addr address, int port, std::string& error) {
    SUdpSocketOptions options;
    options.nonBlocking = true;
    options.receiveBuffer = 256 * 1024;  // room for a burst: the engine drains its sockets once per frame
    // Asks for the kernel receive times that ReceiveStamped looks for in each datagram's control
    // data.
    options.timestamps = true;
    CUdpSocket socket;
    if (const int code = socket.Create(options); code != 0) {
        error = std::string("cannot create a UDP socket: ") + std::strerror(code);
        return -1;
    }
    // Bind takes the address in host order, hence ntohl on the network-order in_addr.
    if (const int code = socket.Bind(ntohl(address.s_addr), static_cast<std::uint16_t>(port)); code != 0) {
        error = "cannot bind UDP port " + std::to_string(port) + ": " + std::strerror(code);
        return -1;
    }
    return socket.Release();
}

// Reads back the port the socket is really bound to, in host order, which is how a port chosen by
// the system for port 0 is learnt; -1 when it cannot be read.
int BoundPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    return ntohs(local.sin_port);
}

// One datagram and the kernel's receive time (zero when the system gave none).
ssize_t ReceiveStamped(int fd, std::uint8_t* buffer, std::size_t capacity, timespec& stamp) {
    // The control buffer has room for exactly one timespec record. The recvmsg result comes back
    // as it is, so on these non-blocking sockets a negative value means nothing is waiting, and
    // the drain loops stop there.
    iovec part{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd, &message, 0);
    // The stamp is cleared before the error check, so a failed or unstamped read always leaves a
    // zero stamp.
    stamp = timespec{};
    if (size < 0) return size;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS)
            std::memcpy(&stamp, CMSG_DATA(h), sizeof stamp);
    }
    return size;
}

// Builds 64-bit NTP fixed point: the high 32 bits hold seconds from the NTP epoch and the low 32
// bits a fraction of 2^32. Example: tv_nsec 500000000 gives fraction 0x80000000, half a second.
std::uint64_t NtpFromUnix(const timespec& time) {
    constexpr std::uint64_t kUnixToNtp = 2208988800ULL;
    const std::uint64_t fraction = (static_cast<std::uint64_t>(time.tv_nsec) << 32) / 1000000000ULL;
    return (static_cast<std::uint64_t>(time.tv_sec) + kUnixToNtp) << 32 | fraction;
}

// How long before `now` a datagram stamped `stamp` arrived, in timestamp units (8 kHz), within
// 0 and a second (a clock step can put a stamp on the wrong side of now).
std::uint32_t AgeOf(const timespec& stamp, const timespec& now) {
    // Example: a stamp 30 ms before now gives 30000000 ns, times 8000 and divided by 1e9 gives 240
    // units. The clamp to one second also keeps the product below 8e12, well inside int64.
    const std::int64_t ns =
        (static_cast<std::int64_t>(now.tv_sec) - stamp.tv_sec) * 1000000000 + (now.tv_nsec - stamp.tv_nsec);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ns, 0, 1000000000) * kSampleRate / 1000000000);
}

// Saturates a mixed sum to the 16-bit range instead of letting it wrap.
std::int16_t Clip(std::int32_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

// While it lives, the thread's floating point flushes denormal results and inputs to zero. The
// echo canceller and the noise suppressor compute in floating point; in silence their filter
// states and power estimates decay into denormals, which x86 handles in microcode at many times
// the normal cost (a silent line doubled their cost per frame). Nothing audible lies below the
// smallest normal float. The thread's previous mode comes back at the end of the scope.
class CFlushDenormals {
public:
#if defined(__SSE__)
    // Saves the control register, then turns on both the flush-to-zero and the denormals-are-zero
    // bits. Without SSE the class is empty and does nothing.
    CFlushDenormals() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    ~CFlushDenormals() {
        _mm_setcsr(saved_);
    }

private:
    // Bit masks of the SSE control register (MXCSR) for flush-to-zero and denormals-are-zero.
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

}  // namespace

// Per-channel state. Every shown access to it is made under lock_. The constructor seeds the send
// stream with the SSRC, sequence number and timestamp it is given.
struct CVoiceEngine::SChannel {
    SChannel(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp)
        : send(ssrc, sequence, timestamp) {}
    // -1 while no socket is open; CloseSocketsLocked restores that value.
    int rtpSocket = -1;
    int rtcpSocket = -1;
    in_addr localAddress{};
    // Port and address are set by separate calls. destinationPort is kept apart in host order so
    // RTCP can go to the port above it.
    sockaddr_in destination{};
    int destinationPort = 0;
    bool haveDestinationAddress = false;
    bool receiving = false;
    bool playing = false;
    bool sending = false;
    // Set once any RTP packet has been handed to the send stream's output. It makes RTCP carry
    // sender info and makes deletion and termination send a BYE.
    bool everSent = false;
    CSendStream send;
    CReceiveStream receive;
    // Cleared and refilled each frame by the send stream; clear keeps the vector's capacity.
    std::vector<std::vector<std::uint8_t>> packets;
    // Frame count at which the next RTCP report is due; 0 means the schedule has not started yet.
    std::uint64_t nextRtcpFrame = 0;
    // The last sender report heard, for our reception report and its delay.
    std::uint32_t lastSrMiddle = 0;
    // 0 means no sender report has been heard, so no LSR or DLSR goes into our report.
    std::uint64_t lastSrArrival = 0;  // NTP time
    std::uint8_t fractionLost = 0;
    // -1 until a report block echoes one of our sender reports.
    int roundTripMs = -1;
    bool haveRemoteReport = false;
    SReportBlock remoteReport;
    std::uint64_t rtcpReceived = 0, rtcpDropped = 0, rtcpSent = 0, sendErrors = 0;
    // Received DTMF events not yet taken; ReceiveLocked keeps only the newest 256.
    std::vector<int> digits;
};

// random_ is seeded from random_device and also supplies each channel's SSRC, sequence and
// timestamp. The CNAME carries two 32-bit draws as 16 hex digits.
CVoiceEngine::CVoiceEngine() : random_(std::random_device{}()) {
    char name[32];
    std::snprintf(name, sizeof name, "pexilo-%08x%08x", static_cast<unsigned>(random_()),
                  static_cast<unsigned>(random_()));
    cname_ = name;
}

// Stops the device and closes every channel, so no frame callback into this object runs after
// destruction.
CVoiceEngine::~CVoiceEngine() {
    VeTerminate();
}

// Callers hold lock_, since lastError_ is written here. The -1 lets the Ve calls return it
// directly.
int CVoiceEngine::Fail(const char* operation, const std::string& reason) {
    lastError_ = reason;
    LogError(operation, reason);
    return -1;
}

std::string CVoiceEngine::LastError() const {
    std::lock_guard guard(lock_);
    return lastError_;
}

// Caller must hold lock_; gives null for an unknown channel number.
CVoiceEngine::SChannel* CVoiceEngine::Find(int channel) {
    auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second.get();
}
const CVoiceEngine::SChannel* CVoiceEngine::Find(int channel) const {
    auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second.get();
}

// Rebuilds both processing states from options_, which loses whatever the canceller and suppressor
// had adapted to. The echo filter length is echoTailMs at 8 samples per ms: 128 ms gives 1024
// taps. The max with 1 keeps a zero or negative tail from giving an empty filter.
void CVoiceEngine::ResetProcessingLocked() {
    if (echo_) speex_echo_state_destroy(echo_);
    if (preprocess_) speex_preprocess_state_destroy(preprocess_);
    echo_ = nullptr;
    preprocess_ = nullptr;
    if (options_.echoCancellation) {
        echo_ = speex_echo_state_init(kFrameSamples, std::max(1, options_.echoTailMs) * kSampleRate / 1000);
        int rate = kSampleRate;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    // The preprocessor suppresses the noise and, through the same spectral gains, the echo the
    // canceller left; with noise suppression off it applies no gain at all (the residual echo
    // included) and would only transform each frame and back, so it runs only with it on.
    if (options_.noiseSuppression) {
        preprocess_ = speex_preprocess_state_init(kFrameSamples, kSampleRate);
        int denoise = 1;
        speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
        if (echo_) speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    }
    // Silence as the first echo reference, sized to the 160 samples speex_echo_cancellation reads
    // from it.
    lastPlayout_.assign(kFrameSamples, 0);
}

// Calling it again while initialised changes nothing.
int CVoiceEngine::VeInit() {
    std::lock_guard guard(lock_);
    if (!initialised_) {
        ResetProcessingLocked();
        initialised_ = true;
    }
    return 0;
}

// Keeps the lock order deviceLock_ then lock_. The device is taken out under lock_ and stopped
// with only deviceLock_ held, before the channels and processing states are torn down. Channels
// that sent say BYE before their sockets close.
int CVoiceEngine::VeTerminate() {
    std::lock_guard deviceGuard(deviceLock_);
    std::shared_ptr<IAudioDevice> device;
    {
        std::lock_guard guard(lock_);
        device = std::move(device_);
        device_.reset();
    }
    if (device) device->Stop();
    std::lock_guard guard(lock_);
    for (auto& [number, channel] : channels_) {
        if (channel->everSent) SendRtcpLocked(*channel, true);
        CloseSocketsLocked(*channel);
    }
    channels_.clear();
    file_.reset();
    if (echo_) speex_echo_state_destroy(echo_);
    if (preprocess_) speex_preprocess_state_destroy(preprocess_);
    echo_ = nullptr;
    preprocess_ = nullptr;
    initialised_ = false;
    return 0;
}

int CVoiceEngine::VeCodecCount() const {
    return static_cast<int>(SupportedCodecs().size());
}

// Fills `codec` from the list in SupportedCodecs order; -1 for an index outside it, with `codec`
// untouched.
int CVoiceEngine::VeCodecAt(int index, SVoiceCodec& codec) const {
    const auto& codecs = SupportedCodecs();
    if (index < 0 || index >= static_cast<int>(codecs.size())) return -1;
    codec = codecs[static_cast<std::size_t>(index)];
    return 0;
}

// Takes the lowest free number. The random SSRC, starting sequence and starting timestamp give
// each channel its own RTP identity.
int CVoiceEngine::VeCreateChannel() {
    std::lock_guard guard(lock_);
    if (!initialised_) return Fail("VeCreateChannel()", "engine not initialised");
    for (int number = 0; number < kMaxChannels; ++number) {
        if (channels_.count(number)) continue;
        const std::uint32_t ssrc = random_();
        const auto sequence = static_cast<std::uint16_t>(random_());
        const std::uint32_t timestamp = random_();
        channels_[number] = std::make_unique<SChannel>(ssrc, sequence, timestamp);
        return number;
    }
    return Fail("VeCreateChannel()", "too many channels");
}

// ReleaseDeviceIfIdle takes deviceLock_ before lock_, so it runs only after this block has dropped
// lock_, which keeps that order.
int CVoiceEngine::VeDeleteChannel(int channel) {
    {
        std::lock_guard guard(lock_);
        SChannel* c = Find(channel);
        if (!c) return Fail("VeDeleteChannel()", "no such channel");
        if (c->everSent) SendRtcpLocked(*c, true);
        CloseSocketsLocked(*c);
        channels_.erase(channel);
    }
    ReleaseDeviceIfIdle();
    return 0;
}

// A restart happens only when the built-in device is running and an index changed. A custom device
// ignores the indexes. Example: running on (0, 0) and called with (1, 0), the device stops and is
// rebuilt on the new indexes if a channel or file still needs it.
int CVoiceEngine::VeSetSoundDevices(int recordingIndex, int playoutIndex) {
    bool restart = false;
    {
        std::lock_guard guard(lock_);
        restart =
            device_ && !customDevice_ && (recordingIndex != recordingIndex_ || playoutIndex != playoutIndex_);
        recordingIndex_ = recordingIndex;
        playoutIndex_ = playoutIndex;
        // Names take precedence over indexes; a choice by index drops them.
        if (restart) recordingName_.clear(), playoutName_.clear();
    }
    if (!restart) return 0;
    // A change during a call moves the running call to the new cards.
    {
        std::lock_guard deviceGuard(deviceLock_);
        std::shared_ptr<IAudioDevice> device;
        {
            std::lock_guard guard(lock_);
            device = std::move(device_);
            device_.reset();
        }
        if (device) device->Stop();
    }
    std::string error;
    bool needed;
    {
        std::lock_guard guard(lock_);
        // The choice is read again after lock_ was dropped, since another call may have stopped
        // the last user meanwhile.
        needed = DeviceNeededLocked();
    }
    if (needed && !EnsureDevice(error)) {
        std::lock_guard guard(lock_);
        return Fail("VeSetSoundDevices()", error);
    }
    return 0;
}

// The names take effect only when EnsureDevice next builds a device.
void CVoiceEngine::SetSoundDeviceNames(std::string recording, std::string playout) {
    std::lock_guard guard(lock_);
    recordingName_ = std::move(recording);
    playoutName_ = std::move(playout);
}

// Used in place of the PortAudio device from the next EnsureDevice on; a running device is not
// replaced.
void CVoiceEngine::SetAudioDevice(std::shared_ptr<IAudioDevice> device) {
    std::lock_guard guard(lock_);
    customDevice_ = std::move(device);
}

// Rebuilding resets the echo canceller and suppressor even for option changes that do not touch
// them.
void CVoiceEngine::SetOptions(const SEngineOptions& options) {
    std::lock_guard guard(lock_);
    options_ = options;
    if (initialised_) ResetProcessingLocked();
}

// The handler is called from OnFrame, on the thread that delivers frames, after lock_ is released.
void CVoiceEngine::SetDigitHandler(std::function<void(int, int)> handler) {
    std::lock_guard guard(lock_);
    digitHandler_ = std::move(handler);
}

int CVoiceEngine::VeSetSendPort(int channel, int port) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSetSendPort()", "no such channel");
    // The sockaddr takes network order, while destinationPort keeps the host-order value that
    // SendRtcpLocked adds 1 to.
    if (port <= 0 || port > 65535) return Fail("VeSetSendPort()", "bad port " + std::to_string(port));
    c->destinationPort = port;
    c->destination.sin_family = AF_INET;
    c->destination.sin_port = htons(static_cast<std::uint16_t>(port));
    return 0;
}

int CVoiceEngine::VeSetSendAddress(int channel, const char* address) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSetSendAddress()", "no such channel");
    in_addr parsed{};
    if (!address || inet_pton(AF_INET, address, &parsed) != 1) {
        return Fail("VeSetSendAddress()", std::string("bad address ") + (address ? address : "(null)"));
    }
    c->destination.sin_family = AF_INET;
    c->destination.sin_addr = parsed;
    c->haveDestinationAddress = true;
    return 0;
}

// The RTP port is capped at 65534 so that the port above it still exists for RTCP. The old sockets
// are closed first, so a failure leaves the channel with none.
int CVoiceEngine::VeSetLocalReceiver(int channel, int port, int rtcpPort, const char* address) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSetLocalReceiver()", "no such channel");
    in_addr local{};
    if (!ParseAddress(address, local))
        return Fail("VeSetLocalReceiver()", std::string("bad address ") + address);
    if (port < 0 || port > 65534 || rtcpPort < 0 || rtcpPort > 65535) {
        return Fail("VeSetLocalReceiver()", "bad port " + std::to_string(port));
    }
    CloseSocketsLocked(*c);
    std::string error;
    // Port 0 asks for any free pair: RTP on an even port the system gives, RTCP beside it.
    for (int attempt = 0; attempt < (port == 0 ? 50 : 1); ++attempt) {
        const int rtp = OpenUdp(local, port, error);
        if (rtp < 0) break;
        const int boundPort = BoundPort(rtp);
        const int controlPort = rtcpPort != 0 ? rtcpPort : boundPort + 1;
        // A bound port of 65535 has no neighbour, so that try fails without opening RTCP.
        const int rtcp = boundPort < 65535 ? OpenUdp(local, controlPort, error) : -1;
        if (rtcp >= 0) {
            c->rtpSocket = rtp;
            c->rtcpSocket = rtcp;
            c->localAddress = local;
            return 0;
        }
        ::close(rtp);
    }
    // `error` holds the last failure of the tries.
    return Fail("VeSetLocalReceiver()", error.empty() ? "cannot bind a port pair" : error);
}

// Reports the port actually bound, which is how a caller learns the one the system picked for port
// 0.
int CVoiceEngine::LocalPort(int channel) const {
    std::lock_guard guard(lock_);
    const SChannel* c = Find(channel);
    return c && c->rtpSocket >= 0 ? BoundPort(c->rtpSocket) : -1;
}

// Resetting to -1 makes repeated calls close nothing twice.
void CVoiceEngine::CloseSocketsLocked(SChannel& channel) {
    if (channel.rtpSocket >= 0) ::close(channel.rtpSocket);
    if (channel.rtcpSocket >= 0) ::close(channel.rtcpSocket);
    channel.rtpSocket = channel.rtcpSocket = -1;
}

int CVoiceEngine::VeSetSendCodec(int channel, const SVoiceCodec& codec) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSetSendCodec()", "no such channel");
    CodecKind kind;
    // The event payload cannot be the send codec; events go through VeSetEventPayload and
    // VeSendDigit.
    if (!CodecKindByName(codec.name, kind) || kind == CodecKind::kTelephoneEvent) {
        return Fail("VeSetSendCodec()", "unsupported codec " + codec.name);
    }
    if (!c->send.SetCodec(kind, codec.payloadType,
                          codec.packetSamples > 0 ? codec.packetSamples : kFrameSamples)) {
        return Fail("VeSetSendCodec()", "bad payload " + std::to_string(codec.payloadType));
    }
    return 0;
}

int CVoiceEngine::VeSetReceivePayload(int channel, const SVoiceCodec& codec) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSetReceivePayload()", "no such channel");
    CodecKind kind;
    if (!CodecKindByName(codec.name, kind))
        return Fail("VeSetReceivePayload()", "unsupported codec " + codec.name);
    // RTP payload types are 7 bits, hence 0 to 127.
    if (codec.payloadType < 0 || codec.payloadType > 127) {
        return Fail("VeSetReceivePayload()", "bad payload " + std::to_string(codec.payloadType));
    }
    c->receive.SetPayload(codec.payloadType, kind);
    return 0;
}

int CVoiceEngine::VeSetEventPayload(int channel, int payloadType) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSetEventPayload()", "no such channel");
    if (payloadType < 0 || payloadType > 127)
        return Fail("VeSetEventPayload()", "bad payload " + std::to_string(payloadType));
    c->send.SetEventPayload(payloadType);
    return 0;
}

// Only marks the channel. Its socket is drained in OnFrame, so nothing is read until playing,
// sending or a file starts the device.
int CVoiceEngine::VeStartReceive(int channel) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeStartReceive()", "no such channel");
    if (c->rtpSocket < 0) return Fail("VeStartReceive()", "no local receiver set");
    c->receiving = true;
    return 0;
}

int CVoiceEngine::VeStopReceive(int channel) {
    {
        std::lock_guard guard(lock_);
        SChannel* c = Find(channel);
        if (!c) return Fail("VeStopReceive()", "no such channel");
        c->receiving = false;
    }
    ReleaseDeviceIfIdle();
    return 0;
}

// The playing flag is set before the device starts because OnFrame mixes only playing channels. On
// failure the channel is looked up again, since it may have been deleted while lock_ was free.
int CVoiceEngine::VeStartPlayout(int channel) {
    {
        std::lock_guard guard(lock_);
        SChannel* c = Find(channel);
        if (!c) return Fail("VeStartPlayout()", "no such channel");
        // What arrived while only receiving (sending's device drains the socket) is stale now.
        if (!c->playing) c->receive.ResetPlayout();
        c->playing = true;
    }
    std::string error;
    if (!EnsureDevice(error)) {
        std::lock_guard guard(lock_);
        if (SChannel* c = Find(channel)) c->playing = false;
        return Fail("VeStartPlayout()", error);
    }
    return 0;
}

int CVoiceEngine::VeStopPlayout(int channel) {
    {
        std::lock_guard guard(lock_);
        SChannel* c = Find(channel);
        if (!c) return Fail("VeStopPlayout()", "no such channel");
        c->playing = false;
    }
    ReleaseDeviceIfIdle();
    return 0;
}

// A destination address, a destination port and a send codec are all required. The send stream
// restarts on every start, and the flag is rolled back if the device cannot run.
int CVoiceEngine::VeStartSend(int channel) {
    {
        std::lock_guard guard(lock_);
        SChannel* c = Find(channel);
        if (!c) return Fail("VeStartSend()", "no such channel");
        if (!c->send.HasCodec()) return Fail("VeStartSend()", "no send codec set");
        if (!c->haveDestinationAddress || c->destinationPort == 0)
            return Fail("VeStartSend()", "no destination set");
        if (c->rtpSocket < 0) {
            // Sending without a receiver still needs a socket; any free pair will do.
            std::string error;
            in_addr any{};
            any.s_addr = htonl(INADDR_ANY);
            c->rtpSocket = OpenUdp(any, 0, error);
            if (c->rtpSocket < 0) return Fail("VeStartSend()", error);
            // The RTCP socket takes any free port too, not necessarily the one above the RTP
            // socket.
            c->rtcpSocket = OpenUdp(any, 0, error);
        }
        c->send.Restart();
        c->sending = true;
    }
    std::string error;
    if (!EnsureDevice(error)) {
        std::lock_guard guard(lock_);
        if (SChannel* c = Find(channel)) c->sending = false;
        return Fail("VeStartSend()", error);
    }
    return 0;
}

int CVoiceEngine::VeStopSend(int channel) {
    {
        std::lock_guard guard(lock_);
        SChannel* c = Find(channel);
        if (!c) return Fail("VeStopSend()", "no such channel");
        c->sending = false;
    }
    ReleaseDeviceIfIdle();
    return 0;
}

// Only a sending channel takes digits, because they go out in the frames OnFrame encodes. An
// unknown digit or a full queue fails.
int CVoiceEngine::VeSendDigit(int channel, int digit, int inBand) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return Fail("VeSendDigit()", "no such channel");
    if (!c->sending) return Fail("VeSendDigit()", "channel not sending");
    const int code = DtmfEventCode(digit);
    if (code < 0) return Fail("VeSendDigit()", "bad digit " + std::to_string(digit));
    if (!c->send.QueueDigit(code, inBand != 0)) return Fail("VeSendDigit()", "too many digits queued");
    return 0;
}

// The channel and one other argument are ignored: one file is shared by the whole mix and replaces
// any playing one. The file is read before lock_ is taken, so frame callbacks do not wait on the
// disk. The gain is kept within 0 to 4.
int CVoiceEngine::VePlayFile(int, const char* path, int loop, int, float scale) {
    auto playback = std::make_unique<SFilePlayback>();
    std::string error;
    if (!path || !ReadSoundFile(path, playback->samples, error)) {
        std::lock_guard guard(lock_);
        return Fail("VePlayFile()", path ? error : "no file");
    }
    playback->loop = loop != 0;
    playback->scale = std::clamp(scale, 0.0f, 4.0f);
    {
        std::lock_guard guard(lock_);
        file_ = std::move(playback);
    }
    if (!EnsureDevice(error)) {
        std::lock_guard guard(lock_);
        file_.reset();
        return Fail("VePlayFile()", error);
    }
    return 0;
}

int CVoiceEngine::VeStopPlayFile(int) {
    {
        std::lock_guard guard(lock_);
        file_.reset();
    }
    ReleaseDeviceIfIdle();
    return 0;
}

bool CVoiceEngine::IsPlayingFile() const {
    std::lock_guard guard(lock_);
    return file_ != nullptr;
}

// Negative lost counts read as 0. Jitter is converted from 8 kHz units to ms: 80 units is 10 ms.
// Remote values come from the last report block about our own SSRC.
bool CVoiceEngine::GetStatistics(int channel, SChannelStatistics& s) const {
    std::lock_guard guard(lock_);
    const SChannel* c = Find(channel);
    if (!c) return false;
    s = SChannelStatistics{};
    s.packetsSent = c->send.PacketsSent();
    s.octetsSent = c->send.OctetsSent();
    s.receive = c->receive.Counters();
    s.packetsReceived = s.receive.packets;
    s.octetsReceived = s.receive.octets;
    s.packetsLost = c->receive.HasSource() ? std::max<std::int64_t>(0, c->receive.SourceStats().Lost()) : 0;
    s.fractionLost = c->fractionLost;
    s.jitterMs = c->receive.SourceStats().JitterUnits() * 1000 / kSampleRate;
    s.roundTripMs = c->roundTripMs;
    s.haveRemoteReport = c->haveRemoteReport;
    s.remoteFractionLost = c->remoteReport.fractionLost;
    s.remoteCumulativeLost = c->remoteReport.cumulativeLost;
    s.remoteJitterMs = c->remoteReport.jitter * 1000 / kSampleRate;
    s.rtcpReceived = c->rtcpReceived;
    s.rtcpDropped = c->rtcpDropped;
    s.rtcpSent = c->rtcpSent;
    s.sendErrors = c->sendErrors;
    return true;
}

// Swapping leaves the channel's list empty, so each digit is returned once.
std::vector<int> CVoiceEngine::TakeReceivedDigits(int channel) {
    std::lock_guard guard(lock_);
    SChannel* c = Find(channel);
    if (!c) return {};
    std::vector<int> digits;
    digits.swap(c->digits);
    return digits;
}

// Receiving alone does not need the device; only playing, sending or a file does.
bool CVoiceEngine::DeviceNeededLocked() const {
    if (file_) return true;
    for (const auto& [number, channel] : channels_) {
        if (channel->playing || channel->sending) return true;
    }
    return false;
}

// Concurrent callers are serialised by deviceLock_, and a later one finds device_ set and returns
// at once. frames_ restarts at 0, so the new device's clock starts at zero. The callback holds
// `this`, so the device must be stopped before the engine goes. On a failed start device_ stays
// empty.
bool CVoiceEngine::EnsureDevice(std::string& error) {
    std::lock_guard deviceGuard(deviceLock_);
    std::shared_ptr<IAudioDevice> device;
    {
        std::lock_guard guard(lock_);
        if (device_) return true;
        if (!initialised_) {
            error = "engine not initialised";
            return false;
        }
        device = customDevice_ ? customDevice_
                               : std::make_shared<CPortAudioDevice>(recordingIndex_, playoutIndex_,
                                                                    recordingName_, playoutName_);
        frames_ = 0;
        deviceRealTime_ = device->RealTime();
    }
    if (!device->Start(
            [this](const std::int16_t* capture, std::int16_t* playout) { OnFrame(capture, playout); },
            error)) {
        return false;
    }
    std::lock_guard guard(lock_);
    device_ = device;
    return true;
}

// Stop runs after lock_ is released, with deviceLock_ still held so no other call starts a device
// in between.
void CVoiceEngine::ReleaseDeviceIfIdle() {
    std::lock_guard deviceGuard(deviceLock_);
    std::shared_ptr<IAudioDevice> device;
    {
        std::lock_guard guard(lock_);
        if (!device_ || DeviceNeededLocked()) return;
        device = std::move(device_);
        device_.reset();
    }
    device->Stop();
}

// Drains at most 1024 datagrams from each socket per frame; the rest waits in the socket buffer
// for the next frame.
void CVoiceEngine::ReceiveLocked(SChannel& c, std::uint32_t frameTime, const timespec& wallNow) {
    std::uint8_t datagram[kDatagramSize];
    for (int i = 0; i < kMaxDatagramsPerFrame; ++i) {
        // On a device that keeps real time the kernel's receive time gives the jitter its true
        // size (the engine only drains its sockets once per frame): a datagram that arrived a
        // while before this frame is dated that much before it on the device's clock. Devices
        // that run faster than real time date everything at the frame.
        timespec stamp{};
        const ssize_t size = ReceiveStamped(c.rtpSocket, datagram, sizeof datagram, stamp);
        if (size < 0) break;
        // Example: frameTime 16000 and a datagram received 30 ms earlier (240 units) is dated
        // 15760.
        const std::uint32_t when =
            deviceRealTime_ && stamp.tv_sec != 0 ? frameTime - AgeOf(stamp, wallNow) : frameTime;
        c.receive.OnPacket(datagram, static_cast<std::size_t>(size), when);
    }
    for (int d : c.receive.TakeDigits()) c.digits.push_back(d);
    // Keeps only the newest 256 untaken digits.
    if (c.digits.size() > 256) c.digits.erase(c.digits.begin(), c.digits.end() - 256);
    if (c.rtcpSocket < 0) return;
    for (int i = 0; i < kMaxDatagramsPerFrame; ++i) {
        timespec stamp{};
        const ssize_t size = ReceiveStamped(c.rtcpSocket, datagram, sizeof datagram, stamp);
        if (size < 0) break;
        SRtcpReport report;
        if (!ParseRtcp(datagram, static_cast<std::size_t>(size), report)) {
            ++c.rtcpDropped;
            continue;
        }
        ++c.rtcpReceived;
        // The report's own arrival time, not the later moment the frame tick read it.
        const std::uint64_t now = stamp.tv_sec != 0 ? NtpFromUnix(stamp) : NtpNow();
        // A BYE ends the current source only when it comes from that source's SSRC.
        if (report.bye && c.receive.HasSource() && report.senderSsrc == c.receive.SourceSsrc())
            c.receive.SourceLeft();
        if (report.senderReport) {
            // NtpMiddle keeps the middle 32 bits, 16 of seconds and 16 of fraction, the form LSR
            // and DLSR use.
            c.lastSrMiddle = NtpMiddle(report.ntpTime);
            c.lastSrArrival = now;
        }
        for (const SReportBlock& block : report.blocks) {
            // Blocks about other senders are skipped; only the one about our SSRC fills the remote
            // statistics.
            if (block.ssrc != c.send.Ssrc()) continue;
            c.haveRemoteReport = true;
            c.remoteReport = block;
            if (block.lastSenderReport != 0) {
                // Round trip = now - time our SR left - time the far end held it (RFC 3550 6.4.1).
                const std::uint32_t rtt =
                    NtpMiddle(now) - block.lastSenderReport - block.delaySinceLastSenderReport;
                // The round trip is in units of 1/65536 s. Values of 10 s or more are discarded,
                // and a negative difference, which wraps to a huge unsigned value, is discarded
                // with them. Example: rtt 6554 gives 100 ms.
                if (rtt < 65536u * 10)
                    c.roundTripMs = static_cast<int>(static_cast<std::uint64_t>(rtt) * 1000 / 65536);
            }
        }
    }
}

// Needs an RTCP socket and a full destination. A reception block goes in only once the source has
// delivered packets, and the fraction lost it takes is kept for the statistics.
void CVoiceEngine::SendRtcpLocked(SChannel& c, bool bye) {
    if (c.rtcpSocket < 0 || c.destinationPort == 0 || !c.haveDestinationAddress) return;
    std::vector<SReportBlock> blocks;
    if (c.receive.HasSource() && c.receive.SourceStats().Received() > 0) {
        CRtpSourceStats& stats = c.receive.SourceStats();
        SReportBlock block;
        block.ssrc = c.receive.SourceSsrc();
        block.fractionLost = c.fractionLost = stats.TakeFractionLost();
        // The report field holds a signed 24-bit count, hence the clamp.
        block.cumulativeLost =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(stats.Lost(), -0x800000, 0x7FFFFF));
        block.highestSequence = stats.ExtendedMax();
        block.jitter = stats.JitterUnits();
        if (c.lastSrArrival != 0) {
            block.lastSenderReport = c.lastSrMiddle;
            // The delay since the last SR arrived, in 1/65536 s, as the far end expects for its
            // round-trip sum.
            block.delaySinceLastSenderReport = NtpMiddle(NtpNow()) - NtpMiddle(c.lastSrArrival);
        }
        blocks.push_back(block);
    }
    SRtcpSenderInfo sender;
    // Sender info goes in only after RTP has been sent.
    const bool isSender = c.everSent;
    if (isSender) {
        sender.ntpTime = NtpNow();
        sender.rtpTimestamp = c.send.CurrentTimestamp();
        sender.packetCount = c.send.PacketsSent();
        sender.octetCount = c.send.OctetsSent();
    }
    std::vector<std::uint8_t> packet;
    WriteRtcp(c.send.Ssrc(), isSender ? &sender : nullptr, blocks, cname_, bye, packet);
    sockaddr_in to = c.destination;
    // RTCP goes to the destination port plus one, the usual RTP and RTCP pairing.
    to.sin_port = htons(static_cast<std::uint16_t>(c.destinationPort + 1));
    if (::sendto(c.rtcpSocket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
        0) {
        ++c.sendErrors;
    } else {
        ++c.rtcpSent;
    }
}

void CVoiceEngine::SetInputMuted(bool muted) {
    std::lock_guard guard(lock_);
    inputMuted_ = muted;
}

bool CVoiceEngine::InputMuted() const {
    std::lock_guard guard(lock_);
    return inputMuted_;
}

// Called by the device once per frame with 160 captured samples, and must fill 160 playout
// samples. Everything runs under lock_ except the digit handler, which is called afterwards so it
// may call back into the engine.
void CVoiceEngine::OnFrame(const std::int16_t* capture, std::int16_t* playout) {
    std::vector<std::pair<int, int>> reported;
    std::function<void(int, int)> handler;
    {
        std::lock_guard guard(lock_);
        ++frames_;
        // Time on the device's clock, in timestamp units: its frame count. Arrivals are dated on
        // it too, by how long before this frame the kernel received them (ReceiveLocked); the
        // playout delay is judged on it. A device that stalls and catches up thus finds the
        // far end's packets that came meanwhile early, not late.
        const auto now = static_cast<std::uint32_t>(frames_ * kFrameSamples);
        timespec wallNow{};
        // The wall clock is read only when arrival stamps are used.
        if (deviceRealTime_) ::clock_gettime(CLOCK_REALTIME, &wallNow);

        // Network in, then the playout mix.
        std::int32_t mix[kFrameSamples] = {};
        std::int16_t frame[kFrameSamples];
        for (auto& [number, channel] : channels_) {
            SChannel& c = *channel;
            if (c.receiving && c.rtpSocket >= 0) {
                const std::size_t before = c.digits.size();
                ReceiveLocked(c, now, wallNow);
                for (std::size_t i = before; i < c.digits.size(); ++i)
                    reported.emplace_back(number, c.digits[i]);
            }
            if (c.playing) {
                c.receive.PullFrame(frame, now, deviceRealTime_);
                for (int i = 0; i < kFrameSamples; ++i) mix[i] += frame[i];
            }
        }
        if (file_) {
            SFilePlayback& f = *file_;
            // A looping file wraps to its start. A non-looping one adds nothing past its end. An
            // empty looping file adds nothing and stays until stopped.
            for (int i = 0; i < kFrameSamples && !f.samples.empty(); ++i) {
                if (f.position >= f.samples.size()) {
                    if (!f.loop) break;
                    f.position = 0;
                }
                // The product with scale is truncated toward zero.
                mix[i] += static_cast<std::int32_t>(f.samples[f.position++] * f.scale);
            }
            // A file played once is dropped at its end; a looping one stays until stopped.
            if (!f.loop && f.position >= f.samples.size()) file_.reset();
        }
        for (int i = 0; i < kFrameSamples; ++i) playout[i] = Clip(mix[i]);

        // Capture: cancel the echo of what was played last frame, clean up, send.
        bool anySending = false;
        for (auto& [number, channel] : channels_) anySending |= channel->sending;
        std::int16_t cleaned[kFrameSamples];
        {
            const CFlushDenormals flush;
            // The canceller and suppressor run only while some channel sends; otherwise the
            // capture passes through unchanged and their states are left as they are.
            if (anySending && echo_) {
                speex_echo_cancellation(echo_, capture, lastPlayout_.data(), cleaned);
            } else {
                std::copy(capture, capture + kFrameSamples, cleaned);
            }
            if (anySending && preprocess_) speex_preprocess_run(preprocess_, cleaned);
        }
        // Muting comes after processing, so the canceller and suppressor still see the real
        // capture.
        if (inputMuted_) std::fill(cleaned, cleaned + kFrameSamples, std::int16_t{0});
        // This frame's playout becomes the echo reference for the next frame's capture.
        std::copy(playout, playout + kFrameSamples, lastPlayout_.begin());

        for (auto& [number, channel] : channels_) {
            SChannel& c = *channel;
            if (c.sending) {
                c.packets.clear();
                // Each sending channel encodes the same cleaned frame through its own send stream.
                c.send.ProcessFrame(cleaned, c.packets);
                for (const auto& packet : c.packets) {
                    if (::sendto(c.rtpSocket, packet.data(), packet.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&c.destination),
                                 sizeof c.destination) < 0) {
                        ++c.sendErrors;
                    }
                }
                // A failed sendto still counts as having sent here.
                if (!c.packets.empty()) c.everSent = true;
            }
            // The first time the channel runs, only a schedule is set. Example: a 5000 ms interval
            // gives 250 frames nominal, a draw of 125 to 374 frames, and the first report half of
            // that.
            if ((c.sending || c.receiving) && frames_ >= c.nextRtcpFrame) {
                if (c.nextRtcpFrame != 0) SendRtcpLocked(c, false);
                // Randomised interval (0.5 to 1.5 times the nominal one), so peers do not synchronise.
                const std::uint64_t nominal = std::max(1, options_.rtcpIntervalMs / 20);
                const std::uint64_t interval = nominal / 2 + random_() % nominal;
                c.nextRtcpFrame = frames_ + (c.nextRtcpFrame == 0 ? interval / 2 : interval);
            }
        }
        // Copied only when there is something to report (a copy may allocate).
        if (!reported.empty()) handler = digitHandler_;
    }
    // Runs without lock_, on the frame thread, once per digit in the order they were received.
    if (handler) {
        for (const auto& [number, digit] : reported) handler(number, digit);
    }
}

}  // namespace voice
