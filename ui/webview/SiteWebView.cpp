// The web page module: a Qt WebEngine view that stays on the pages its owner allows
// (ui/WebPageView.h). Built as a module of its own so that the program maps Qt WebEngine, Qt Quick
// and Qt Qml only when a page is shown.
#include <dlfcn.h>

#include <QOpenGLContext>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>

#include "ui/WebPageView.h"

namespace {

// Every request of the page (documents, scripts, images, forms) to an address the owner does not
// allow is blocked before it leaves the program.
class AllowedOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    AllowedOnlyInterceptor(std::function<bool(const QUrl&)> allowed, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), allowed_(std::move(allowed)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!allowed_(info.requestUrl())) info.block(true);
    }

private:
    std::function<bool(const QUrl&)> allowed_;
};

// Navigations stay on allowed addresses and no page opens a window of its own.
class AllowedOnlyPage : public QWebEnginePage {
public:
    AllowedOnlyPage(const WebPageHooks& hooks, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), hooks_(hooks) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        const bool allowed = hooks_.allowed(url);
        if (!allowed && hooks_.refused) hooks_.refused(url);
        return allowed;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    const WebPageHooks& hooks_;
};

class SiteWebView : public QWidget, public IWebPageView {
public:
    SiteWebView(WebPageHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
        // A profile of its own, in memory only: no cookies or cache outlive the view.
        profile_ = new QWebEngineProfile(this);
        profile_->setUrlRequestInterceptor(new AllowedOnlyInterceptor(hooks_.allowed, profile_));
        page_ = new AllowedOnlyPage(hooks_, profile_, profile_);
        QWebEngineSettings* settings = page_->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

        view_ = new QWebEngineView(this);
        view_->setPage(page_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        connect(page_, &QWebEnginePage::loadFinished, this, &SiteWebView::OnLoadFinished);
    }
    ~SiteWebView() override {
        // The view and its page go before the profile they use.
        delete view_;
        delete page_;
    }

    QWidget* Widget() override { return this; }
    void Load(const QUrl& address) override { page_->load(address); }
    QUrl Address() const override { return page_->url(); }
    void RunScript(const QString& script) override { page_->runJavaScript(script); }

private:
    void OnLoadFinished(bool ok) {
        const QUrl address = page_->url();
        if (!ok || !hooks_.allowed(address)) return;
        // The text arrives later; the view may be gone by then.
        QPointer<SiteWebView> self(this);
        page_->toPlainText([self, address](const QString& text) {
            if (self && self->hooks_.pageRead) self->hooks_.pageRead(address, text);
        });
    }

    WebPageHooks hooks_;
    QWebEngineProfile* profile_;
    QWebEnginePage* page_;
    QWebEngineView* view_;
};

// Qt WebEngine draws through a GL context shared with the application's. A program that links
// it gets that context as the application starts; the program opens this module later and asks
// for none at start (a context at start maps the GL driver, tens of megabytes, for a page few
// people open), so the context is made here, before the first view, by Qt WebEngine's own
// initialisation. It is looked up rather than linked: Qt exports it outside its public API.
bool ShareContextReady() {
    if (QOpenGLContext::globalShareContext()) return true;
    using Initialize = void (*)();
    if (auto initialize = reinterpret_cast<Initialize>(::dlsym(RTLD_DEFAULT, "_ZN15QtWebEngineCore10initializeEv")))
        initialize();
    return QOpenGLContext::globalShareContext() != nullptr;
}

class SiteWebViewModule : public QObject, public IWebPageModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PEXILO_WEB_PAGE_MODULE_IID)
    Q_INTERFACES(IWebPageModule)
public:
    IWebPageView* CreateView(WebPageHooks hooks, QWidget* parent) override {
        if (!ShareContextReady()) return nullptr;
        return new SiteWebView(std::move(hooks), parent);
    }
};

}  // namespace

#include "SiteWebView.moc"
