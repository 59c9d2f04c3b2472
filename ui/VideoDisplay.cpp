/*
 * CVideoArea takes frames from any thread, converts them to RGB32 there and keeps only the newest
 * under lock_, with at most one queued TakePicture pending. TakePicture moves that picture into
 * shown_, which only the UI thread touches, and paintEvent scales it, proportions kept, onto
 * black. VideoDisplay puts a stretching received area beside a column with a fixed 88×72 local
 * area and the preview button, and paints its own fill and border.
 */
#include "ui/VideoDisplay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/ResGallery.h"

CVideoArea::CVideoArea(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CVideoArea::OnVideoFrame(const SVideoFrame& frame) {
    // Empty or oversized frames are dropped before any image is allocated.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxVideoWidth ||
        frame.height > kMaxVideoHeight) {
        return;
    }
    // The conversion runs here, on the graph's thread, so the UI thread only draws.
    QImage picture(frame.width, frame.height, QImage::Format_RGB32);
    if (!FrameToRgb32(frame, reinterpret_cast<std::uint32_t*>(picture.bits()))) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A picture still in newest_ was never taken by the UI thread, so replacing it counts as
        // one dropped frame.
        if (!newest_.isNull()) ++dropped_;
        newest_ = std::move(picture);
        // Only the first frame after a hand-over queues a call; three frames before the UI thread
        // runs give one TakePicture and two drops.
        if (handOverPending_) return;
        handOverPending_ = true;
    }
    // Queued on this widget: dropped by Qt if the widget is gone by then.
    QMetaObject::invokeMethod(this, &CVideoArea::TakePicture, Qt::QueuedConnection);
}

void CVideoArea::TakePicture() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Cleared under the lock before taking, so a frame arriving after this point queues a new
        // hand-over.
        handOverPending_ = false;
        // newest_ is null here when Clear emptied it after the call was queued.
        if (newest_.isNull()) return;
        shown_ = std::move(newest_);
        newest_ = QImage();
    }
    ++shown_count_;
    update();
}

void CVideoArea::Clear() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // handOverPending_ stays as it is; a call already queued finds newest_ null and only
        // clears the flag.
        newest_ = QImage();
    }
    shown_ = QImage();
    update();
}

void CVideoArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (shown_.isNull()) return;
    // The whole picture, as large as fits, its proportions kept.
    QSize size = shown_.size().scaled(this->size(), Qt::KeepAspectRatio);
    // Centred: a 640×480 picture in a 320×200 area scales to 266×200 and lands at (27, 0).
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, shown_);
}

VideoDisplay::VideoDisplay(QWidget* parent) : QWidget(parent) {
    setObjectName("VideoDisplay");
    // The far end's picture to the left; our own picture above the button to the right.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    received_ = new CVideoArea(this);
    received_->setObjectName("receivedVideo");
    received_->setMinimumSize(88, 72);
    row->addWidget(received_, 1);
    auto* side = new QVBoxLayout;
    local_ = new CVideoArea(this);
    local_->setObjectName("localVideo");
    local_->setFixedSize(88, 72);
    previewButton_ = new QPushButton(QStringLiteral("Video Preview"), this);
    previewButton_->setObjectName("previewButton");
    previewButton_->setFont(CResGallery::NormalFont());
    previewButton_->setFixedWidth(88);
    side->addWidget(local_);
    side->addStretch();
    side->addWidget(previewButton_);
    row->addLayout(side);
    connect(previewButton_, &QPushButton::clicked, this, &VideoDisplay::previewClicked);
}

void VideoDisplay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), CResGallery::FillColor());
    p.setPen(CResGallery::BorderColor());
    // Shrunk by one pixel so the right and bottom border lines fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
