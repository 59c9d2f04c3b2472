/*
 * Implements the skinned widgets. CSXButton draws one of three pixmaps (normal, hover, pressed)
 * chosen from its hover and down state, and makes any missing hover or pressed look by tinting the
 * normal image. CLabel turns a plain label into a link. VSliderCtrl jumps straight to the clicked
 * position and paints itself from gallery images. CPictureEx steps through frames on a timer. Its
 * `wanted_` flag is shared by Draw/Stop and the show and hide events, so the timer runs only while
 * playing is wanted and the widget is visible.
 */
#include "ui/SkinControls.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QUrl>

#include "ui/ResGallery.h"

namespace {

// The hover and pressed looks of a button that has only one image.
QPixmap Tinted(const QPixmap& source, const QColor& color, qreal opacity) {
    if (source.isNull()) return {};
    QPixmap out = source;
    QPainter p(&out);
    // SourceAtop paints the colour only where the source already has alpha, so transparent corners
    // stay transparent. The opacity sets how strong the tint is: a quarter-strength white for
    // hover, a lighter black for pressed.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.setOpacity(opacity);
    p.fillRect(out.rect(), color);
    return out;
}

}  // namespace

CSXButton::CSXButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
}

void CSXButton::SetImages(int normal, int hover, int pressed) {
    numbers_[0] = normal;
    numbers_[1] = hover;
    numbers_[2] = pressed;
    // A gallery number of 0 becomes a null pixmap, and SetPixmaps then derives that state's look
    // from the normal image.
    SetPixmaps(normal ? Gallery().Image(normal) : QPixmap(), hover ? Gallery().Image(hover) : QPixmap(),
               pressed ? Gallery().Image(pressed) : QPixmap());
}

void CSXButton::SetPixmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed) {
    images_[0] = normal;
    images_[1] = hover.isNull() ? Tinted(normal, Qt::white, 0.25) : hover;
    images_[2] = pressed.isNull() ? Tinted(normal, Qt::black, 0.18) : pressed;
    // The size hint keeps the last non-null normal image's size. Until one is set it stays at the
    // default of 24x24.
    if (!normal.isNull()) fallbackSize_ = normal.size();
    updateGeometry();
    update();
}

QSize CSXButton::sizeHint() const {
    return fallbackSize_;
}

void CSXButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Index 2 (down or checked) wins over hover, so a checked button always shows its pressed look
    // even under the mouse.
    const int state = isDown() || isChecked() ? 2 : hover_ ? 1 : 0;
    const QPixmap& image = images_[state].isNull() ? images_[0] : images_[state];
    if (!image.isNull()) {
        p.drawPixmap(rect(), image);
    } else if (text().isEmpty()) {
        return;  // no gallery: nothing to draw, the button still works
    } else {
        // A text-only button with no image draws its own rounded grey frame. Any non-normal state
        // gets a tinted fill instead of the near-white one.
        p.setPen(QColor(192, 192, 192));
        p.setBrush(state ? QColor(230, 240, 240) : QColor(250, 250, 250));
        p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 6, 6);
    }
    if (!text().isEmpty()) {
        p.setFont(font());
        // Text over an image is white. On the plain frame it uses the gallery's text colour.
        p.setPen(image.isNull() ? CResGallery::TextColor() : QColor(Qt::white));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

void CSXButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is a second single click.
    mousePressEvent(event);
}

void CSXButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void CSXButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

CLabel::CLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

void CLabel::SetLink(const QString& address) {
    link_ = true;
    address_ = address;
    setCursor(Qt::PointingHandCursor);
}

void CLabel::SetColor(const QColor& color) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
}

void CLabel::SetUnderline(bool underline) {
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
}

void CLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The base handler runs first. Only a left-button release still inside the label counts, so
    // pressing and then dragging out cancels the click.
    if (!link_ || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // With an address the link is opened through the desktop services. `clicked` is emitted either
    // way.
    if (!address_.isEmpty()) QDesktopServices::openUrl(QUrl(address_));
    emit clicked();
}

void CLabel::enterEvent(QEnterEvent*) {
    emit hovered(true);
}

void CLabel::leaveEvent(QEvent*) {
    emit hovered(false);
}

VSliderCtrl::VSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 100);
    setFocusPolicy(Qt::StrongFocus);
}

void VSliderCtrl::SetImages(int channel, int thumb) {
    channel_ = Gallery().Image(channel);
    thumb_ = Gallery().Image(thumb);
    update();
}

int VSliderCtrl::PositionAt(int x) const {
    const int w = std::max(1, width());
    const int clamped = std::clamp(x, 0, w);
    // For example, width 200, range 0..100 and x = 50 give 50 * 100 / 200 = 25. An x past the edge
    // is clamped first, so it gives 100. The qint64 product keeps wide ranges from overflowing,
    // and the max(1, ...) avoids dividing by zero on a zero-width slider.
    return minimum() + static_cast<int>(static_cast<qint64>(clamped) * (maximum() - minimum()) / w);
}

void VSliderCtrl::mousePressEvent(QMouseEvent* event) {
    // Other buttons keep QSlider's own handling.
    if (event->button() != Qt::LeftButton) return QSlider::mousePressEvent(event);
    setSliderDown(true);
    setValue(PositionAt(event->position().toPoint().x()));
    triggerAction(SliderMove);
}

void VSliderCtrl::mouseMoveEvent(QMouseEvent* event) {
    // There is no drag threshold: while the left button is held, the value follows x directly.
    if (!(event->buttons() & Qt::LeftButton)) return;
    setValue(PositionAt(event->position().toPoint().x()));
}

void VSliderCtrl::paintEvent(QPaintEvent* event) {
    // Without a channel image the default style paints the slider.
    if (channel_.isNull()) return QSlider::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A slider bound to nothing (no mixer) is drawn faded.
    if (!isEnabled()) p.setOpacity(0.4);
    const QRect groove(0, (height() - channel_.height()) / 2, width(), channel_.height());
    p.drawPixmap(groove, channel_);
    const int thumbWidth = thumb_.isNull() ? 20 : thumb_.width();
    const int span = std::max(1, maximum() - minimum());
    // For example, width 220, thumb 20, range 0..100 and value 50 give x = 50 * 200 / 100 = 100.
    // Subtracting the thumb width keeps the thumb fully inside at the maximum.
    const int x = (value() - minimum()) * (width() - thumbWidth) / span;
    if (thumb_.isNull()) {
        p.fillRect(QRect(x, 4, thumbWidth, height() - 9), QColor(14, 143, 134));
    } else {
        p.drawPixmap(x, (height() - thumb_.height()) / 2, thumb_);
    }
}

CPictureEx::CPictureEx(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &CPictureEx::Next);
}

// Only loads the frames and shows the first one. Playing starts with Draw, and the new delay
// applies from the timer's next start.
void CPictureEx::SetFrames(const QList<QPixmap>& frames, int delayMs, int rounds) {
    frames_ = frames;
    rounds_ = rounds;
    timer_.setInterval(delayMs);
    index_ = 0;
    setPixmap(frames_.isEmpty() ? QPixmap() : frames_.first());
}

void CPictureEx::Draw() {
    wanted_ = true;
    played_ = 0;
    // A single frame needs no timer. When hidden, `wanted_` stays set so that showEvent starts the
    // timer later.
    if (frames_.size() > 1 && isVisible()) timer_.start();
}

void CPictureEx::Stop() {
    wanted_ = false;
    timer_.stop();
    index_ = 0;
    if (!frames_.isEmpty()) setPixmap(frames_.first());
}

void CPictureEx::showEvent(QShowEvent*) {
    if (wanted_ && frames_.size() > 1) timer_.start();
}

void CPictureEx::hideEvent(QHideEvent*) {
    timer_.stop();
}

void CPictureEx::Next() {
    // Example with 3 frames and rounds = 2: index goes 1, 2, 0 (played 1), 1, 2, 0 (played 2) and
    // stops there, resting on the first frame. With rounds = 0 it never stops by itself.
    index_ = (index_ + 1) % frames_.size();
    setPixmap(frames_[index_]);
    if (index_ == 0 && rounds_ > 0 && ++played_ >= rounds_) {
        timer_.stop();
        wanted_ = false;
    }
}
