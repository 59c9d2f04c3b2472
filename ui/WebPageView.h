// What the program asks of the web page module (pexilo-webview.so, ui/webview/): a browser view
// that shows pages of one site only. The module carries Qt WebEngine and Qt Quick, which the
// program would otherwise map and relocate at every start for a dialog few people open; the
// program loads it on first use (WebPageModule) and knows it only through these classes.
#pragma once

#include <QString>
#include <QUrl>
#include <QtPlugin>
#include <functional>

class QWidget;

// What the view asks of its owner; every function is called on the UI thread.
struct WebPageHooks {
    // Whether the page may load or navigate to this address; everything else is refused before
    // it leaves the program (documents, scripts, images, forms, new windows).
    std::function<bool(const QUrl& address)> allowed;
    // A page finished loading; its plain text follows, read after the load.
    std::function<void(const QUrl& address, const QString& text)> pageRead;
    // A navigation the view refused (for the log).
    std::function<void(const QUrl& address)> refused;
};

// A view of the module. It lives as long as its Widget(), which belongs to the parent given to
// CreateView; deleting the widget deletes the view.
class IWebPageView {
public:
    virtual ~IWebPageView() = default;
    virtual QWidget* Widget() = 0;
    virtual void Load(const QUrl& address) = 0;
    virtual QUrl Address() const = 0;
    // Runs a script in the page (tests fill the page's forms with it).
    virtual void RunScript(const QString& script) = 0;
};

class IWebPageModule {
public:
    virtual ~IWebPageModule() = default;
    // A view with a browser profile of its own, in memory only; null when the browser cannot
    // start (no GL context to draw through).
    virtual IWebPageView* CreateView(WebPageHooks hooks, QWidget* parent) = 0;
};

#define PEXILO_WEB_PAGE_MODULE_IID "org.pexilo.WebPageModule/1"
Q_DECLARE_INTERFACE(IWebPageModule, PEXILO_WEB_PAGE_MODULE_IID)
