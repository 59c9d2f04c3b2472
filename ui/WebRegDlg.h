// The web registration dialog: the provider's registration page in the web page module's view
// (WebPageView.h), restricted to the configured web site (other hosts, new windows and every
// request elsewhere are refused; the page has no bridge into the program). When a page of that
// site announces "result=success", its text becomes the registration result and the dialog closes
// five seconds later; the login window reads the new account from it (client/WebRegistration).
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

#include "client/WebRegistration.h"

class IWebPageModule;
class IWebPageView;
class QTimer;

class WebRegDlg : public QDialog {
    Q_OBJECT
public:
    WebRegDlg(IWebPageModule& module, const std::string& webSite, QWidget* parent = nullptr);

    // The text of the page that announced success; empty until then.
    const QString& RegistrationResult() const { return result_; }
    // The new account and password from that text, when they pass the checks.
    std::optional<web_registration::NewAccount> NewAccount() const;

    // The page's view; null when the browser could not start (the dialog then shows nothing).
    IWebPageView* Page() const { return page_; }
    void SetCloseDelay(int ms) { closeDelayMs_ = ms; }

signals:
    // A page finished loading and its text was read (tests wait for it).
    void PageRead(const QString& address, bool announcedSuccess);
    // A navigation off the web site was refused (the page stays where it is).
    void NavigationRefused(const QString& address);

private:
    void OnPageRead(const QUrl& address, const QString& text);

    std::string webSite_;
    IWebPageView* page_;
    QTimer* closeTimer_;
    QString result_;
    int closeDelayMs_ = 5000;
};
