#include "ui/WebRegDlg.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/Log.h"

namespace {

// Every request of the page (documents, scripts, images, forms) to anywhere but the site is
// blocked before it leaves the program.
class SiteOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    SiteOnlyInterceptor(std::string webSite, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), webSite_(std::move(webSite)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!web_registration::OnWebSite(info.requestUrl().toString().toStdString(), webSite_))
            info.block(true);
    }

private:
    std::string webSite_;
};

// Navigations stay on the site and no page opens a window of its own.
class SiteOnlyPage : public QWebEnginePage {
public:
    SiteOnlyPage(std::string webSite, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), webSite_(std::move(webSite)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        const bool allowed = web_registration::OnWebSite(url.toString().toStdString(), webSite_);
        if (!allowed) LogError("WebRegDlg", "navigation off the web site refused");
        return allowed;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    std::string webSite_;
};

}  // namespace

WebRegDlg::WebRegDlg(const std::string& webSite, QWidget* parent) : QDialog(parent), webSite_(webSite) {
    setWindowTitle("新用户注册");
    // A profile of its own, in memory only: no cookies or cache of the registration outlive it.
    profile_ = new QWebEngineProfile(this);
    profile_->setUrlRequestInterceptor(new SiteOnlyInterceptor(webSite_, profile_));
    page_ = new SiteOnlyPage(webSite_, profile_, profile_);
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
    resize(640, 480);

    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    connect(closeTimer_, &QTimer::timeout, this, &QDialog::accept);
    connect(page_, &QWebEnginePage::loadFinished, this, &WebRegDlg::OnLoadFinished);
    page_->load(QUrl(QString::fromStdString(web_registration::PageAddress(webSite_))));
}

WebRegDlg::~WebRegDlg() {
    // The view and its page go before the profile they use.
    delete view_;
    delete page_;
}

std::optional<web_registration::NewAccount> WebRegDlg::NewAccount() const {
    if (result_.isEmpty()) return std::nullopt;
    return web_registration::ReadNewAccount(result_.toStdString());
}

void WebRegDlg::OnLoadFinished(bool ok) {
    const QString address = page_->url().toString();
    if (!ok || !web_registration::OnWebSite(address.toStdString(), webSite_)) return;
    // The text arrives later; the dialog may be gone by then.
    QPointer<WebRegDlg> self(this);
    page_->toPlainText([self, address](const QString& text) {
        if (!self) return;
        const bool success = web_registration::AnnouncesSuccess(text.toStdString());
        if (success && self->result_.isEmpty()) {
            self->result_ = text;
            self->closeTimer_->start(self->closeDelayMs_);
        }
        emit self->PageRead(address, success);
    });
}
