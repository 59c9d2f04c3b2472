// What the program's own frameless windows (the main window, the login window) share: the skin
// (the fill, the header picture across the top with the program icon on it, a border round the
// window), moving the window by dragging it, and the one way the windows show a message box.
#pragma once

#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <functional>

// A message box that is plain text, owned by `owner`, shown without a nested event loop and
// deleted when closed. A question has Yes and No; `answer` hears whether Yes was clicked. `more`
// (when not empty) stands below the text.
QMessageBox* OpenMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                            std::function<void(bool yes)> answer = {}, const QString& more = {});
// The skin under a window's own drawing: the fill, the header picture (gallery image 135, or a
// plain band) `headerHeight` pixels high, the program icon (133) in `iconRect`, and the border.
void PaintSkin(QWidget& window, QPainter& painter, int headerHeight, const QRect& iconRect);

template <class Window>
class SkinnedWindow : public Window {
public:
    explicit SkinnedWindow(QWidget* parent = nullptr) : Window(parent) {}

    // The message box this window opened and that is still open (tests read it), or null.
    QWidget* OpenMessage() const { return message_; }

protected:
    // The header's height and the icon's place; `dragAnywhere`: the whole window drags, else
    // only its header.
    void SetSkin(int headerHeight, const QRect& iconRect, bool dragAnywhere) {
        headerHeight_ = headerHeight;
        iconRect_ = iconRect;
        dragAnywhere_ = dragAnywhere;
    }
    // What a window draws over its header after the skin.
    virtual void PaintHeader(QPainter& painter) { (void)painter; }
    // A message box of this window (owned by `owner` when given, else by the window).
    QMessageBox* ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                             std::function<void(bool yes)> answer = {}, QWidget* owner = nullptr,
                             const QString& more = {}) {
        QMessageBox* box =
            OpenMessageBox(owner != nullptr ? owner : this, icon, title, text, std::move(answer), more);
        message_ = box;
        return box;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PaintSkin(*this, painter, headerHeight_, iconRect_);
        PaintHeader(painter);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            dragFrom_ = event->globalPosition().toPoint() - this->frameGeometry().topLeft();
        Window::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if ((event->buttons() & Qt::LeftButton) && (dragAnywhere_ || event->position().y() < headerHeight_)) {
            this->move(event->globalPosition().toPoint() - dragFrom_);
        }
    }

private:
    int headerHeight_ = 96;
    QRect iconRect_;
    bool dragAnywhere_ = false;
    QPoint dragFrom_;
    QPointer<QWidget> message_;
};
