/*
 * Renders phone texts for the windows, translating fixed patterns in the "Status" context and
 * converting std::string to QString.
 */
#include "ui/StatusTexts.h"

#include <QCoreApplication>

PhoneText::Translate StatusTranslation() {
    return [](const char* pattern) { return QCoreApplication::translate("Status", pattern).toStdString(); };
}

QString Shown(const PhoneText& text) {
    return QString::fromStdString(text.Render(StatusTranslation()));
}
