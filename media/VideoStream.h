// A video stream: negotiation of the peer's video line against this client's capability, and the
// capture and render graphs that carry an agreed line (media/video/). The basic video stream
// works point to point; the pool streams (ids 2 to 9) are conference streams, each drawing into
// the window the stream set gave it.
#pragma once

#include <memory>
#include <string>

#include "media/MediaStream.h"
#include "media/video/VideoGraph.h"

class CVideoStream : public CMediaStream {
public:
    explicit CVideoStream(bool conference = false) : CMediaStream(StreamKind::kVideo), conference_(conference) {}
    ~CVideoStream() override;

    int Restart() override;
    int StartTX() override;
    int StartRX() override;
    int Stop() override;
    int StopTX() override;
    int StopRX() override;
    bool SetRemoteMediaDes(CMediaDes* remoteDes) override;

    // The local preview before a call: the capture source shown in the preview window only.
    int StartPreview();
    void StopPreview();
    bool PreviewRunning() const { return previewOn_; }

    // Where received video is drawn and where the capture is previewed (may be null).
    void SetRenderWindow(IVideoSink* window) { renderWindow_ = window; }
    IVideoSink* RenderWindow() const { return renderWindow_; }
    void SetPreviewWindow(IVideoSink* window) { previewWindow_ = window; }
    // The capture source: "test" for the test pattern, "" for the first camera, else a device.
    void SetVideoSource(const std::string& name) { sourceName_ = name; }
    bool Conference() const { return conference_; }

    // Pictures sent and received over the life of the stream.
    std::uint64_t FramesSent() const { return framesSentBefore_ + (txOn ? capture_.FramesSent() : 0); }
    std::uint64_t FramesReceived() const { return framesReceivedBefore_ + (rxOn ? render_.FramesReceived() : 0); }

private:
    void Reject(const CMediaDes& remoteDes);
    std::shared_ptr<CVideoSocket> Socket(const char* where);

    bool conference_;
    CVideoSendGraph capture_;
    CVideoRenderGraph render_;
    std::shared_ptr<CVideoSocket> socket_;
    IVideoSink* renderWindow_ = nullptr;
    IVideoSink* previewWindow_ = nullptr;
    std::string sourceName_;
    bool previewOn_ = false;
    std::uint64_t framesSentBefore_ = 0;
    std::uint64_t framesReceivedBefore_ = 0;
};

// What the basic video stream offers when video calls are on: H.263 and MP4V-ES at CIF,
// 15 pictures a second, on the private video endpoint.
CMediaDes VideoCapability();
