/*
 * Implements the two helpers the skinned windows share: a message box that reports its answer
 * through a callback instead of blocking, and the skin painting done under each window's own
 * drawing.
 */
#include "ui/SkinnedWindow.h"

#include "ui/ResGallery.h"

QMessageBox* OpenMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                            std::function<void(bool)> answer, const QString& more) {
    // Only a Question gets Yes/No. Every other icon gets Ok, so its callback always hears false.
    const bool question = icon == QMessageBox::Question;
    auto* box = new QMessageBox(icon, title, text,
                                question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    // Texts of the portal and of peers are never read as markup.
    box->setTextFormat(Qt::PlainText);
    if (!more.isEmpty()) box->setInformativeText(more);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // `open()` returns at once, and `finished` fires when the box closes. Closing with Escape or
    // the title bar also reports false.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        if (answer) answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
    return box;
}

void PaintSkin(QWidget& window, QPainter& painter, int headerHeight, const QRect& iconRect) {
    painter.fillRect(window.rect(), CResGallery::FillColor());
    // The header image is requested at the window's width. A null result falls back to the flat
    // band.
    const QPixmap header = Gallery().Image(135, QSize(window.width(), headerHeight));
    if (!header.isNull()) {
        painter.drawPixmap(0, 0, header);
    } else {
        painter.fillRect(0, 0, window.width(), headerHeight, QColor(14, 143, 134));
    }
    const QPixmap icon = Gallery().Image(133, iconRect.size());
    if (!icon.isNull()) painter.drawPixmap(iconRect.topLeft(), icon);
    painter.setPen(CResGallery::BorderColor());
    // The rectangle is shrunk by one pixel so the right and bottom border lines fall inside the
    // widget.
    painter.drawRect(window.rect().adjusted(0, 0, -1, -1));
}
