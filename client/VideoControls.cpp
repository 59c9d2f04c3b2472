/*
 * Each call forwards to the stream set's basic video stream, returning false, -1 or nothing when
 * no stream set is attached. The preview-start, preview-state, window and video-state calls hold
 * the media lock while they touch the stream.
 */
#include "client/VideoControls.h"

#include "media/MediaLock.h"
#include "media/StreamSet.h"
#include "media/video/VideoSource.h"

bool VideoControls::HasDevice() const {
    if (!streams_) return false;
    // A configured test pattern counts as a device even when no camera is listed; otherwise any
    // listed capture device is enough.
    return streams_->VideoSource() == kTestPatternSourceName || !VideoCaptureDevices().empty();
}

int VideoControls::StartPreview(IVideoSink* window) {
    if (!streams_) return -1;
    MediaLockGuard guard(MediaLock());
    // The window is attached before the start within the same lock hold, so the preview starts
    // with it in place; the result is the stream's StartPreview code.
    streams_->BasicVideo().SetPreviewWindow(window);
    return streams_->BasicVideo().StartPreview();
}

void VideoControls::StopPreview() {
    if (streams_) streams_->BasicVideo().StopPreview();
}

bool VideoControls::PreviewRunning() const {
    if (!streams_) return false;
    MediaLockGuard guard(MediaLock());
    return streams_->BasicVideo().PreviewRunning();
}

void VideoControls::SetWindows(IVideoSink* received, IVideoSink* local) {
    if (!streams_) return;
    MediaLockGuard guard(MediaLock());
    streams_->BasicVideo().SetRenderWindow(received);
    streams_->BasicVideo().SetPreviewWindow(local);
}

bool VideoControls::CallHasVideo() const {
    if (!streams_) return false;
    MediaLockGuard guard(MediaLock());
    const CVideoStream& video = streams_->BasicVideo();
    // Either direction being on counts, so a send-only or receive-only call still has video.
    return video.txOn || video.rxOn;
}
