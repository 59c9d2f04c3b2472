// The video window of the dial panel: the far end's picture, the local picture (the preview
// before a call, our own camera during one) and the "Video Preview" button. The video graphs
// hand pictures over on their own threads; each area converts the picture there, keeps only
// the newest one and asks the UI thread to draw it, so a slow UI drops stale pictures instead of
// queueing them and a graph never waits on the UI.
#pragma once

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/video/VideoGraph.h"

class CVideoArea : public QWidget, public IVideoSink {
    Q_OBJECT
public:
    explicit CVideoArea(QWidget* parent = nullptr);

    // Any thread.
    void OnVideoFrame(const SVideoFrame& frame) override;

    // The picture on show; pictures drawn, and pictures replaced before they were drawn.
    QImage Picture() const { return shown_; }
    std::uint64_t FramesShown() const { return shown_count_; }
    std::uint64_t FramesDropped() const { return dropped_; }
    // Forgets the picture (the stream ended).
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void TakePicture();

    std::mutex lock_;
    QImage newest_;                 // under lock_
    bool handOverPending_ = false;  // under lock_
    QImage shown_;
    std::uint64_t shown_count_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
};

class VideoDisplay : public QWidget {
    Q_OBJECT
public:
    explicit VideoDisplay(QWidget* parent = nullptr);

    CVideoArea* Received() const { return received_; }
    CVideoArea* Local() const { return local_; }
    QPushButton* PreviewButton() const { return previewButton_; }

signals:
    void previewClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CVideoArea* received_;
    CVideoArea* local_;
    QPushButton* previewButton_;
};
