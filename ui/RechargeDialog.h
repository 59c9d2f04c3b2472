// The recharge dialog: the payment kinds (two operator cards, online banking, Alipay and the
// portal's card kinds), the card fields with their hints, the amount, and the recharge through
// the portal or the payment page in the browser. The rules are in client/RechargeRules.
#pragma once

#include <QDialog>
#include <vector>

#include "client/RechargeRules.h"
#include "ui/AccountDialogs.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class AccountServices;

class RechargeDialog : public QDialog {
    Q_OBJECT
public:
    // The portal's card kinds are fetched when the dialog first opens in a run (AccountServices
    // keeps them for the rest of it).
    explicit RechargeDialog(AccountServices& services, QWidget* parent = nullptr);

    void SetMessenger(Messenger messenger) { messenger_ = std::move(messenger); }

    QListWidget* Kinds() const { return kinds_; }
    QLineEdit* CardNumber() const { return card_; }
    QLineEdit* Password() const { return password_; }
    QLineEdit* Amount() const { return amount_; }
    QLabel* CardHint() const { return cardHint_; }
    QLabel* PasswordHint() const { return passwordHint_; }
    QLabel* Remark() const { return remark_; }
    QPushButton* RechargeButton() const { return recharge_; }

private:
    void FillKinds();
    void Select(int row);
    void Recharge();

    AccountServices& services_;
    Messenger messenger_;
    std::vector<recharge::PaymentItem> items_;
    QListWidget* kinds_;
    QLabel* cardLabel_;
    QLineEdit* card_;
    QLabel* cardHint_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QLabel* passwordHint_;
    QLineEdit* amount_;
    QLabel* remark_;
    QLabel* notice_;
    QPushButton* recharge_;
    QPushButton* close_;
};
