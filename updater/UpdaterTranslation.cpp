/*
 * Chooses which translators are installed into the application, for the updater's own texts and
 * for Qt's.
 */
#include "updater/UpdaterTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

void UpdaterTranslation::Install(const QLocale& locale) {
    // Removing first means that a second Install replaces the earlier choice instead of stacking
    // translators.
    Remove();
    const QString qtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (locale.language() == QLocale::Chinese || locale.language() == QLocale::C) {
        if (qt_.load(QStringLiteral("qtbase_zh_CN"), qtTranslations))
            QCoreApplication::installTranslator(&qt_);
        return;
    }
    if (own_.load(QStringLiteral(":/i18n/vintrel_en.qm"))) QCoreApplication::installTranslator(&own_);
}

void UpdaterTranslation::Remove() {
    QCoreApplication::removeTranslator(&own_);
    QCoreApplication::removeTranslator(&qt_);
}
