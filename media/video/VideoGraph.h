// The two halves of a video stream. The capture graph reads pictures from a source at the agreed
// frame rate, shows each in the preview window, codes it, cuts it into RTP packets and sends
// them to the peer. The render graph receives RTP packets, puts the coded pictures together,
// decodes them and hands each picture to the render window. Each runs on a thread of its own;
// neither takes the media lock, so stopping one under the lock never waits on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/video/VideoCoder.h"
#include "media/video/VideoFormat.h"
#include "media/video/VideoSource.h"

// A window that shows pictures. OnVideoFrame runs on a graph's thread: a widget hands the
// picture over to its own thread.
class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    virtual void OnVideoFrame(const SVideoFrame& frame) = 0;
};

// The UDP socket of a stream's video port, shared by its capture graph (which sends from it,
// so the peer sees one address for both directions) and its render graph (which receives on it).
class CVideoSocket {
public:
    ~CVideoSocket();
    // Binds the address and port (host order). 0 or the system's error number.
    int Open(std::uint32_t address, std::uint16_t port);
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

struct SVideoSendSetup {
    VideoFormat format = VideoFormat::kH263;
    int width = 352;
    int height = 288;
    int frameRate = 15;
    int bitRate = 384000;
    int payloadType = 34;
    std::uint32_t peerAddress = 0;  // host order
    std::uint16_t peerPort = 0;
};

class CVideoSendGraph {
public:
    ~CVideoSendGraph() { Stop(); }
    // Starts sending through `socket` to the peer of `setup`; a null socket runs the local
    // preview only. 0, or an error code with `error` set to the failure text.
    int Start(const SVideoSendSetup& setup, std::unique_ptr<IVideoSource> source, std::shared_ptr<CVideoSocket> socket,
              IVideoSink* preview, std::string& error);
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Coded pictures sent (the preview alone sends none).
    std::uint64_t FramesSent() const { return framesSent_; }
    std::uint64_t FramesCaptured() const { return framesCaptured_; }

private:
    void Run();

    SVideoSendSetup setup_;
    std::unique_ptr<IVideoSource> source_;
    std::shared_ptr<CVideoSocket> socket_;
    IVideoSink* preview_ = nullptr;
    std::unique_ptr<CVideoEncoder> encoder_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<std::uint64_t> framesSent_{0};
    std::atomic<std::uint64_t> framesCaptured_{0};
};

class CVideoRenderGraph {
public:
    ~CVideoRenderGraph() { Stop(); }
    // Starts receiving `format` on `socket`, drawing into `window` (may be null: pictures are
    // then decoded and counted only). 0, or an error code with `error` set.
    int Start(VideoFormat format, std::shared_ptr<CVideoSocket> socket, IVideoSink* window, std::string& error);
    void Stop();
    bool Running() const { return thread_.joinable(); }
    std::uint64_t FramesReceived() const { return framesReceived_; }

private:
    void Run();

    VideoFormat format_ = VideoFormat::kH263;
    std::shared_ptr<CVideoSocket> socket_;
    IVideoSink* window_ = nullptr;
    std::unique_ptr<CVideoDecoder> decoder_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<std::uint64_t> framesReceived_{0};
};
