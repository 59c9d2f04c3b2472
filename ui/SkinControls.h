// The skinned controls of the windows: image buttons (normal, hover, pressed images from the
// gallery, optional text drawn over them), link labels, the click-to-position slider and the
// animated picture.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QSlider>
#include <QTimer>

// An image button. Without a hover or pressed image the normal one is drawn lighter or darker.
// A double click counts as a single click.
class CSXButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CSXButton(QWidget* parent = nullptr);
    // Gallery numbers; 0 leaves a state without its own image.
    void SetImages(int normal, int hover = 0, int pressed = 0);
    void SetPixmaps(const QPixmap& normal, const QPixmap& hover = {}, const QPixmap& pressed = {});
    // The gallery numbers in use (tests and the windows' state).
    int NormalImage() const { return numbers_[0]; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPixmap images_[3];
    int numbers_[3] = {0, 0, 0};
    QSize fallbackSize_{24, 24};
    bool hover_ = false;
};

// A label with its own font and colour; as a link it shows the hand cursor and reports clicks
// (or opens its address). Its text is always plain text.
class CLabel : public QLabel {
    Q_OBJECT
public:
    explicit CLabel(const QString& text = {}, QWidget* parent = nullptr);
    void SetLink(const QString& address = {});
    void SetColor(const QColor& color);
    void SetUnderline(bool underline);

signals:
    void clicked();
    void hovered(bool inside);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool link_ = false;
    QString address_;
};

// A horizontal slider drawn with the gallery's channel and thumb; a click at x sets the
// position to x / width * (maximum - minimum) + minimum; wheel and arrow keys move it.
class VSliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit VSliderCtrl(QWidget* parent = nullptr);
    void SetImages(int channel, int thumb);
    // The position a click at x would set.
    int PositionAt(int x) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap channel_;
    QPixmap thumb_;
};

// An animated picture: plays frames with a delay between them, a given number of rounds
// (0: until stopped), then rests on the first frame. Stopped while hidden, so it costs nothing
// where nobody sees it.
class CPictureEx : public QLabel {
    Q_OBJECT
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    void SetFrames(const QList<QPixmap>& frames, int delayMs, int rounds = 0);
    void Draw();  // start playing
    void Stop();
    bool Playing() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void Next();
    QList<QPixmap> frames_;
    QTimer timer_;
    int index_ = 0;
    int rounds_ = 0;
    int played_ = 0;
    bool wanted_ = false;
};
