// The basic video stream of a stream set as the call screen uses it: whether there is a camera,
// the local preview before a call, the windows the pictures are drawn into, and whether the call
// agreed on video. Every operation takes the media lock; without a stream set (no phone) there
// is no video.
#pragma once

class CStreamSet;
class IVideoSink;

class VideoControls {
public:
    explicit VideoControls(CStreamSet* streams = nullptr) : streams_(streams) {}
    void SetStreams(CStreamSet* streams) { streams_ = streams; }

    // The moving test picture, or a V4L2 camera.
    bool HasDevice() const;
    // The local preview drawn into `window`: 0 when it runs.
    int StartPreview(IVideoSink* window);
    void StopPreview();
    bool PreviewRunning() const;
    // The windows the received and the local picture are drawn into (null: none).
    void SetWindows(IVideoSink* received, IVideoSink* local);
    bool CallHasVideo() const;

private:
    CStreamSet* streams_;
};
