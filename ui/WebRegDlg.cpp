/*
 * Builds the registration dialog around a module view. The hooks keep the view on webSite_, log
 * and signal refusals, and pass each page's text to OnPageRead. OnPageRead keeps the first text
 * announcing success and starts the single-shot timer that accepts the dialog.
 */
#include "ui/WebRegDlg.h"

#include <QTimer>
#include <QVBoxLayout>

#include "app/Log.h"
#include "ui/WebPageView.h"

WebRegDlg::WebRegDlg(IWebPageModule& module, const std::string& webSite, QWidget* parent)
    : QDialog(parent), webSite_(webSite) {
    setWindowTitle(tr("新用户注册"));
    WebPageHooks hooks;
    // The site is copied into the check, so it does not read the dialog's member.
    hooks.allowed = [site = webSite_](const QUrl& address) {
        return web_registration::OnWebSite(address.toString().toStdString(), site);
    };
    hooks.pageRead = [this](const QUrl& address, const QString& text) { OnPageRead(address, text); };
    hooks.refused = [this](const QUrl& address) {
        LogError("WebRegDlg", "navigation off the web site refused");
        emit NavigationRefused(address.toString());
    };
    page_ = module.CreateView(std::move(hooks), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a view the dialog stays empty and nothing is loaded.
    if (page_) layout->addWidget(page_->Widget());
    resize(640, 480);

    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    connect(closeTimer_, &QTimer::timeout, this, &QDialog::accept);
    // The timer exists before the first load, since OnPageRead starts it.
    if (page_) page_->Load(QUrl(QString::fromStdString(web_registration::PageAddress(webSite_))));
}

std::optional<web_registration::NewAccount> WebRegDlg::NewAccount() const {
    // Nothing until a page announced success; the text is then checked by ReadNewAccount.
    if (result_.isEmpty()) return std::nullopt;
    return web_registration::ReadNewAccount(result_.toStdString());
}

void WebRegDlg::OnPageRead(const QUrl& address, const QString& text) {
    const bool success = web_registration::AnnouncesSuccess(text.toStdString());
    // Only the first successful page is kept; later pages neither replace it nor restart the
    // timer.
    if (success && result_.isEmpty()) {
        result_ = text;
        closeTimer_->start(closeDelayMs_);
    }
    emit PageRead(address.toString(), success);
}
