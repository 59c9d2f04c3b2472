// The resource gallery: the program's images and tones, numbered as the windows use them, from
// "ResGallery.rcc" (a Qt binary resource) in the program directory or beside the executable.
// Skin colours and fonts live here too.
//
// A missing gallery is no error: images come back null (the controls then draw nothing for
// them) and tones come back as an empty path (silence); the windows work all the same.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>

class CResGallery {
public:
    // Registers the first "ResGallery.rcc" found in `directories`; false when none is there.
    bool Load(const QStringList& directories);
    bool Loaded() const { return !rccPath_.isEmpty(); }

    // Image `name` (a gallery number such as "3017", or a frame such as "179_0") at its drawn
    // size, or scaled to `size` when that is valid. Null when the gallery lacks it.
    QPixmap Image(const QString& name, QSize size = {}) const;
    QPixmap Image(int number, QSize size = {}) const { return Image(QString::number(number), size); }
    // The frames "name_0", "name_1", ... that exist.
    QList<QPixmap> Frames(int number) const;
    // A playable file of tone `number` (4000-4011 keys, 203 ring-back, 204 ring); empty when the
    // gallery lacks it. Tones are copied out once into a private temporary folder.
    QString ToneFile(int number) const;

    static QColor BorderColor() { return QColor(192, 192, 192); }
    static QColor FillColor() { return QColor(255, 255, 255); }
    static QColor TextColor() { return QColor(22, 28, 28); }
    static QFont NormalFont();
    static QFont TitleFont();
    static QFont BoldFont();

private:
    QString rccPath_;
    mutable QString toneDir_;
};

// The program-wide gallery (created on first use, loaded at start-up).
CResGallery& Gallery();
