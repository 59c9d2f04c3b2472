/*
 * Builds the dial-rule popup from four fixed texts, with the first as a bold, centred title, and
 * paints its background from the gallery. DialPanel places and shows it while the mouse is on the
 * rule link.
 */
#include "ui/DialRuleDlg.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/ResGallery.h"

QStringList DialRuleDlg::Texts() {
    // Each string's "\r\n" marks where the label breaks the line; the constructor drops the '\r'
    // before showing it.
    return {tr("拨号规则"), tr("1. 手机拨打方法：直接输入手机号码"),
            tr("2. 国内固话拨打方法：直接输入区号\r\n    加电话号码"),
            tr("3. PC用户拨打方法：直接输入对方业\r\n    务账号")};
}

DialRuleDlg::DialRuleDlg(QWidget* parent) : QFrame(parent) {
    setObjectName("DialRuleDlg");
    // Mouse events pass through the popup to the widgets beneath it, so covering the keypad never
    // takes a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(8);
    const QStringList texts = Texts();
    for (int i = 0; i < texts.size(); ++i) {
        QString text = texts[i];
        // Only '\r' is removed, so the remaining '\n' gives the label a single line break.
        text.remove(QLatin1Char('\r'));
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        if (i == 0) {
            QFont f = CResGallery::BoldFont();
            f.setPixelSize(14);
            label->setFont(f);
            label->setAlignment(Qt::AlignHCenter);
        } else {
            label->setFont(CResGallery::NormalFont());
        }
        layout->addWidget(label);
    }
    layout->addStretch();
    // The popup starts hidden; only the hover handler shows it.
    hide();
}

void DialRuleDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Image 213 is drawn at the frame's size. If the gallery has no such image, a flat fill is
    // drawn with a border one pixel inside the edges, so the border's right and bottom lines stay
    // visible.
    const QPixmap background = Gallery().Image(213, size());
    if (!background.isNull()) {
        p.drawPixmap(0, 0, background);
    } else {
        p.fillRect(rect(), QColor(244, 251, 251));
        p.setPen(CResGallery::BorderColor());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
