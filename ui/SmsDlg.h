// The short-message dialog: recipients (numbers, or names from the address book), the text with
// its byte counter, the balance, and the send through the portal. Every rule is in
// client/SmsRules; this window turns keys and clicks into them.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "client/ContactBook.h"
#include "client/SmsRules.h"
#include "ui/AccountDialogs.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class AccountServices;

class SmsDlg : public QDialog {
    Q_OBJECT
public:
    SmsDlg(const ContactBook& book, AccountServices& services, const QString& presetRecipient,
           QWidget* parent = nullptr);

    void SetMessenger(Messenger messenger) { messenger_ = std::move(messenger); }

    QLineEdit* Recipients() const { return recipients_; }
    QPlainTextEdit* Content() const { return content_; }
    QLabel* Counter() const { return counter_; }
    QLabel* Balance() const { return balance_; }
    QListWidget* AddressList() const { return addressList_; }
    QPushButton* SendButton() const { return send_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Send();
    void UpdateCounter();
    void PickAddressee(int row);

    AccountServices& services_;
    Messenger messenger_;
    std::vector<sms::Addressee> addressees_;
    QLineEdit* recipients_;
    QPlainTextEdit* content_;
    QLabel* counter_;
    QLabel* balance_;
    QListWidget* addressList_;
    QPushButton* send_;
    QPushButton* cancel_;
};
