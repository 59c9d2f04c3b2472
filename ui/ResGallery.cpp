/*
 * Registers a compiled Qt resource file and serves its SVG images as pixmaps, animation frames by
 * consecutive numbering, and WAV tones as files on disk. Until Load succeeds every lookup comes
 * back empty, because Loaded() only tests the remembered rcc path. ToneFile creates one temporary
 * folder per process on first use, kept in the mutable toneDir_, and copies each tone there at
 * most once. Gallery() holds the single program-wide instance.
 */
#include "ui/ResGallery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QResource>
#include <QStandardPaths>
#include <QSvgRenderer>

bool CResGallery::Load(const QStringList& directories) {
    for (const QString& dir : directories) {
        const QString path = QDir(dir).filePath("ResGallery.rcc");
        // The first directory whose file both exists and registers wins; later directories are not
        // tried.
        if (QFileInfo::exists(path) && QResource::registerResource(path)) {
            rccPath_ = path;
            return true;
        }
    }
    return false;
}

QPixmap CResGallery::Image(const QString& name, QSize size) const {
    if (!Loaded()) return {};
    const QString path = QStringLiteral(":/gallery/%1.svg").arg(name);
    if (!QFile::exists(path)) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    // An invalid size, such as the default QSize(), means the SVG's own default size; Image(3017,
    // {32, 32}) instead renders into 32×32.
    const QSize target = size.isValid() ? size : renderer.defaultSize();
    QPixmap pixmap(target);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return pixmap;
}

QList<QPixmap> CResGallery::Frames(int number) const {
    QList<QPixmap> frames;
    // Counts up from 0 and stops at the first missing frame, so a gap ends the list: with 179_0,
    // 179_1 and 179_3 present, only two frames come back.
    for (int i = 0;; ++i) {
        QPixmap frame = Image(QStringLiteral("%1_%2").arg(number).arg(i));
        if (frame.isNull()) break;
        frames.append(frame);
    }
    return frames;
}

QString CResGallery::ToneFile(int number) const {
    if (!Loaded()) return {};
    const QString source = QStringLiteral(":/gallery/%1.wav").arg(number);
    if (!QFile::exists(source)) return {};
    if (toneDir_.isEmpty()) {
        // The player reads files, not resources: the tones are copied out once per run, into a
        // folder of this user's only.
        const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        // The process id in the folder name keeps two runs from sharing or overwriting each
        // other's copies.
        toneDir_ = QDir(base).filePath(QStringLiteral("pexilo-tones-%1").arg(QCoreApplication::applicationPid()));
        QDir().mkpath(toneDir_);
        QFile::setPermissions(toneDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString target = QDir(toneDir_).filePath(QStringLiteral("%1.wav").arg(number));
    // An existing copy is reused. A failed copy gives an empty path, as a missing tone does.
    if (!QFile::exists(target) && !QFile::copy(source, target)) return {};
    return target;
}

QFont CResGallery::NormalFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

QFont CResGallery::TitleFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(14);
    font.setWeight(QFont::ExtraBold);
    font.setUnderline(true);
    return font;
}

QFont CResGallery::BoldFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

CResGallery& Gallery() {
    // A function-local static, constructed on the first call and then shared by every caller.
    static CResGallery gallery;
    return gallery;
}
