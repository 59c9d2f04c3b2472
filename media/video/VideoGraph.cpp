/*
 * Implements the shared video socket and the two graphs, each driven by one thread that Start
 * launches and Stop joins. The send thread sleeps until each picture is due, reads it from the
 * source, shows it in the preview, and, when there is an encoder, codes it, cuts it with
 * PacketiseVideo and sends each piece as an RTP datagram. The render thread waits in poll on the
 * socket and an eventfd, feeds each RTP payload to a depacketiser, decodes every completed picture
 * and hands it to the window. Both Starts call Stop first, and both Stops release members only
 * after the join, because the threads read them without locks.
 */
#include "media/video/VideoGraph.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "media/engine/Rtp.h"
#include "media/video/VideoCoder.h"
#include "media/video/VideoPayload.h"
#include "net/UdpSocket.h"

// fd_ is set only after Open succeeded, so a socket that never opened closes nothing.
CVideoSocket::~CVideoSocket() {
    if (fd_ >= 0) ::close(fd_);
}

int CVideoSocket::Open(std::uint32_t address, std::uint16_t port) {
    SUdpSocketOptions options;
    options.nonBlocking = true;
    options.receiveBuffer = 1 << 20;  // a CIF picture can arrive as a burst of a few dozen packets
    CUdpSocket socket;
    // On failure fd_ stays -1, which CVideoRenderGraph::Start rejects.
    if (const int error = socket.Open(address, port, options); error != 0) return error;
    fd_ = socket.Release();
    return 0;
}

int CVideoSendGraph::Start(const SVideoSendSetup& setup, std::unique_ptr<IVideoSource> source,
                           std::shared_ptr<CVideoSocket> socket, IVideoSink* preview, std::string& error) {
    // Joins any running thread before setup_, source_ and encoder_ are replaced under it.
    Stop();
    if (!source) {
        error = "m_pCapMoniker(NULL)!";
        return -1;
    }
    setup_ = setup;
    // Keeps the divisor in Run's interval and timestamp steps between 1 and 30: 0 becomes 1 (one
    // picture a second), 60 becomes 30 (33333 µs).
    setup_.frameRate = std::clamp(setup_.frameRate, 1, 30);
    source_ = std::move(source);
    socket_ = std::move(socket);
    preview_ = preview;
    encoder_.reset();
    // A null socket leaves encoder_ null, so Run only reads and previews.
    if (socket_) {
        encoder_ = std::make_unique<CVideoEncoder>();
        if (const int result = encoder_->Open(setup_.format, setup_.width, setup_.height, setup_.frameRate,
                                              setup_.bitRate, error);
            result != 0) {
            encoder_.reset();
            source_.reset();
            return result;
        }
    }
    // Reset before the thread starts, so a restarted graph never sees the last run's stop flag or
    // counts.
    stop_ = false;
    framesSent_ = 0;
    framesCaptured_ = 0;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void CVideoSendGraph::Stop() {
    // Makes Stop a no-op when never started and when called a second time.
    if (!thread_.joinable()) return;
    {
        // Set under the mutex so Run's wait cannot check the predicate and then sleep past the
        // notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    source_.reset();
    encoder_.reset();
    socket_.reset();
}

void CVideoSendGraph::Run() {
    // Each run draws a fresh SSRC, starting sequence number and timestamp base.
    std::random_device seed;
    std::mt19937 random(seed());
    const std::uint32_t ssrc = random();
    std::uint16_t sequence = static_cast<std::uint16_t>(random());
    const std::uint32_t timestampBase = random();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(setup_.peerAddress);
    peer.sin_port = htons(setup_.peerPort);

    // Integer microseconds: 15 pictures a second gives 66666 µs.
    const auto interval = std::chrono::microseconds(1000000 / setup_.frameRate);
    auto due = std::chrono::steady_clock::now();
    SVideoFrame frame;
    std::vector<std::uint8_t> coded, packet;
    for (std::uint64_t index = 0;; ++index) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Returns true only when stop_ is set. The lock is let go before Read, so a blocking
            // camera read holds up Stop only until it returns.
            if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
        }
        due += interval;
        // A source slower than the frame rate (a camera) sets the pace; never catch up in bursts.
        const auto now = std::chrono::steady_clock::now();
        if (due < now) due = now;
        // A failed source ends the thread; Running stays true until Stop joins it.
        if (!source_->Read(frame)) return;
        ++framesCaptured_;
        if (preview_) preview_->OnVideoFrame(frame);
        // A peer starts receiving when our answer or its own reaches it, which may be after our
        // first (key) picture: key pictures after one and two seconds spare it the wait for the
        // next regular one.
        if (encoder_ && (index == static_cast<std::uint64_t>(setup_.frameRate) ||
                         index == 2 * static_cast<std::uint64_t>(setup_.frameRate))) {
            encoder_->RequestKeyPicture();
        }
        // A picture the encoder skips sends nothing and is not counted, but index still advances,
        // so later timestamps stay in step with real time.
        if (!encoder_ || !encoder_->Encode(frame, coded) || coded.empty()) continue;
        // Computed in 64 bits and then truncated: at 15 pictures a second each picture adds 6000,
        // and the sum wraps modulo 2^32.
        const auto timestamp =
            static_cast<std::uint32_t>(timestampBase + index * static_cast<std::uint64_t>(kVideoClockRate) /
                                                           static_cast<std::uint64_t>(setup_.frameRate));
        const auto payloads = PacketiseVideo(setup_.format, coded.data(), coded.size());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            packet.clear();
            // Only the last packet of a picture carries the marker; sequence wraps from 65535 to
            // 0.
            voice::WriteRtp(i + 1 == payloads.size(), setup_.payloadType, sequence++, timestamp, ssrc,
                            payloads[i].data(), payloads[i].size(), packet);
            ::sendto(socket_->Descriptor(), packet.data(), packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        }
        ++framesSent_;
    }
}

int CVideoRenderGraph::Start(VideoFormat format, std::shared_ptr<CVideoSocket> socket, IVideoSink* window,
                             std::string& error) {
    Stop();
    // A socket whose Open failed has descriptor -1 and is refused here.
    if (!socket || socket->Descriptor() < 0) {
        error = VideoFailureText(EBADF, "AddRTPSource()");
        return EBADF;
    }
    format_ = format;
    window_ = window;
    decoder_ = std::make_unique<CVideoDecoder>();
    if (const int result = decoder_->Open(format, error); result != 0) {
        decoder_.reset();
        return result;
    }
    // Stop writes to this counter to wake Run out of poll; it is opened only after the decoder, so
    // each failure path undoes just what came before.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        error = VideoFailureText(errno, "m_pMediaControl->Run()");
        decoder_.reset();
        return -1;
    }
    // Taken only once nothing else can fail.
    socket_ = std::move(socket);
    framesReceived_ = 0;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void CVideoRenderGraph::Stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // Makes the eventfd readable, so poll in Run returns and the thread exits.
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The eventfd cannot be full after one write; nothing else can fail here.
    }
    thread_.join();
    ::close(wakeFd_);
    // Marks the descriptor closed so a later Stop or Start never reuses it.
    wakeFd_ = -1;
    decoder_.reset();
    socket_.reset();
}

void CVideoRenderGraph::Run() {
    // Lives on the thread's stack, so each Start begins with an empty picture and no sequence
    // history.
    CVideoDepacketiser depacketiser(format_);
    // 64 KiB holds any UDP datagram over IPv4.
    std::vector<std::uint8_t> datagram(64 * 1024), picture;
    SVideoFrame frame;
    std::uint32_t ssrc = 0;
    bool haveSource = false;
    pollfd fds[2] = {{socket_->Descriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Checked before reading, so a stop request wins over queued video.
        if (fds[1].revents) return;
        // Everything waiting, but a bounded amount, before looking at the wake-up again.
        for (int i = 0; i < 256; ++i) {
            const ssize_t size = ::recv(socket_->Descriptor(), datagram.data(), datagram.size(), 0);
            // On the non-blocking socket an empty queue fails with EAGAIN, which ends the burst,
            // as do other errors and empty datagrams.
            if (size <= 0) break;
            voice::SRtpPacket rtp;
            if (voice::ParseRtp(datagram.data(), static_cast<std::size_t>(size), rtp) !=
                voice::RtpParseResult::kOk) {
                continue;
            }
            // A new sender (the peer restarted its stream) starts a fresh picture.
            if (haveSource && rtp.ssrc != ssrc) depacketiser = CVideoDepacketiser(format_);
            ssrc = rtp.ssrc;
            haveSource = true;
            std::uint32_t timestamp = 0;
            if (!depacketiser.Push(rtp.payload, rtp.payloadSize, rtp.marker, rtp.sequence, rtp.timestamp,
                                   picture, timestamp)) {
                continue;
            }
            // A picture that fails to decode is dropped uncounted.
            if (!decoder_->Decode(picture.data(), picture.size(), frame)) continue;
            frame.timestamp = timestamp;
            ++framesReceived_;
            if (window_) window_->OnVideoFrame(frame);
        }
    }
}
