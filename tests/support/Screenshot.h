// Saves a picture of a window when PEXILO_SCREENSHOT_DIR names a folder (the window tests'
// screenshots, for people to look at).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QWidget>

inline void Snapshot(QWidget* w, const QString& name) {
    const QByteArray dir = qgetenv("PEXILO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(dir));
    w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}
