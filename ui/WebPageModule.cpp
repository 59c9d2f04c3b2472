#include "ui/WebPageModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

#include "app/Log.h"
#include "ui/WebPageView.h"

namespace web_page_module {
namespace {

QString& Folder() {
    static QString folder;
    return folder;
}

}  // namespace

void SetFolder(const QString& folder) {
    Folder() = folder;
}

IWebPageModule* Load(QString* error) {
    // One attempt per program run: a module that failed stays failed, and the loader that
    // succeeded keeps the library mapped (its views may be open at any time).
    static QPluginLoader* loader = nullptr;
    static IWebPageModule* module = nullptr;
    static QString reason;
    if (!loader) {
        const QString folder = Folder().isEmpty() ? QCoreApplication::applicationDirPath() : Folder();
        const QString path = QDir(folder).filePath(QString::fromLatin1(kFileName));
        loader = new QPluginLoader(path);
        QObject* instance = loader->instance();
        module = qobject_cast<IWebPageModule*>(instance);
        if (module) {
            LogInfo("WebPageModule", "loaded " + path.toStdString());
        } else {
            reason = QStringLiteral("%1: %2").arg(
                path, instance ? QStringLiteral("not the web page module") : loader->errorString());
            LogError("WebPageModule", reason.toStdString());
        }
    }
    if (error) *error = reason;
    return module;
}

}  // namespace web_page_module
