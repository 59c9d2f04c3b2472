#include "ui/RechargeDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <memory>

#include "portal/WebServerInterface.h"
#include "ui/StatusTexts.h"

RechargeDialog::RechargeDialog(WebServerInterface& portal, RunBlocking run,
                               std::vector<portal::CardKind>& portalKinds, QWidget* parent)
    : QDialog(parent),
      portal_(portal),
      run_(std::move(run)),
      messenger_(DefaultMessenger()),
      portalKinds_(portalKinds) {
    setWindowTitle(tr("充值"));
    setObjectName("RechargeDialog");
    setStyleSheet("#RechargeDialog { background: #eef5fc; } QListWidget::item { height: 28px; }");

    kinds_ = new QListWidget(this);
    kinds_->setFixedWidth(170);
    cardLabel_ = new QLabel(tr("卡号："), this);
    card_ = new QLineEdit(this);
    cardHint_ = new QLabel(this);
    passwordLabel_ = new QLabel(tr("密码："), this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    passwordHint_ = new QLabel(this);
    amount_ = new QLineEdit(this);
    amount_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), amount_));
    remark_ = new QLabel(this);
    remark_->setWordWrap(true);
    notice_ = new QLabel(SessionText(recharge::kNotice), this);
    notice_->setWordWrap(true);
    notice_->setStyleSheet("color: rgb(200, 30, 30);");
    recharge_ = new QPushButton(tr("充值"), this);
    close_ = new QPushButton(tr("关闭"), this);

    auto* grid = new QGridLayout;
    grid->addWidget(cardLabel_, 0, 0);
    grid->addWidget(card_, 0, 1);
    grid->addWidget(cardHint_, 0, 2);
    grid->addWidget(passwordLabel_, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(passwordHint_, 1, 2);
    grid->addWidget(new QLabel(tr("金额："), this), 2, 0);
    grid->addWidget(amount_, 2, 1);
    grid->addWidget(new QLabel(tr("元"), this), 2, 2);
    grid->addWidget(remark_, 3, 0, 1, 3);
    grid->addWidget(notice_, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(recharge_);
    buttons->addWidget(close_);
    grid->addLayout(buttons, 6, 0, 1, 3);
    auto* row = new QHBoxLayout(this);
    row->addWidget(kinds_);
    row->addLayout(grid, 1);
    resize(600, 330);

    connect(kinds_, &QListWidget::currentRowChanged, this, &RechargeDialog::Select);
    connect(recharge_, &QPushButton::clicked, this, &RechargeDialog::Recharge);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    FillKinds();
    kinds_->setCurrentRow(0);
    if (portalKinds_.empty()) {
        auto fetched = std::make_shared<std::vector<portal::CardKind>>();
        WebServerInterface* portalPtr = &portal_;
        QPointer<RechargeDialog> self(this);
        std::vector<portal::CardKind>* kept = &portalKinds_;
        run_([portalPtr, fetched] { return portalPtr->QueryCardKinds(*fetched); },
             [self, fetched, kept](bool ok) {
                 if (!ok) return;
                 *kept = *fetched;  // kept for the run even when the dialog has closed meanwhile
                 if (!self) return;
                 const int row = self->kinds_->currentRow();
                 self->FillKinds();
                 self->kinds_->setCurrentRow(row < 0 ? 0 : row);
             });
    }
}

void RechargeDialog::FillKinds() {
    const QSignalBlocker quiet(kinds_);
    items_ = recharge::PaymentItems(portalKinds_);
    kinds_->clear();
    for (const recharge::PaymentItem& item : items_) kinds_->addItem(SessionText(item.label));
}

void RechargeDialog::Select(int row) {
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const recharge::Hints hints = recharge::HintsFor(items_[row]);
    card_->clear();
    password_->clear();
    amount_->clear();
    cardHint_->setText(SessionText(hints.cardHint));
    passwordHint_->setText(SessionText(hints.passwordHint));
    remark_->setText(SessionText(hints.remark));
    for (QWidget* w : std::initializer_list<QWidget*>{cardLabel_, card_, cardHint_, passwordLabel_, password_,
                                                      passwordHint_, notice_}) {
        w->setVisible(hints.cardFields);
    }
}

void RechargeDialog::Recharge() {
    const int row = kinds_->currentRow();
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const recharge::PaymentItem item = items_[row];
    const recharge::Plan plan = recharge::PlanRecharge(
        item, card_->text().toStdString(), password_->text().toStdString(), amount_->text().toStdString());
    switch (plan.action) {
        case recharge::Plan::kAmountError:
            messenger_(QMessageBox::Critical, tr("充值"), SessionText(recharge::kAmountErrorText));
            return;
        case recharge::Plan::kNothing:
            return;
        case recharge::Plan::kOpenPage:
            portal_.OpenRechargePage(plan.page, plan.amount);
            return;
        case recharge::Plan::kCard:
        case recharge::Plan::kCardKind:
            break;
    }
    WebServerInterface* portalPtr = &portal_;
    const std::string card = card_->text().toStdString();
    const std::string password = password_->text().toStdString();
    QPointer<RechargeDialog> self(this);
    recharge_->setEnabled(false);
    run_(
        [portalPtr, plan, item, card, password] {
            return plan.action == recharge::Plan::kCard
                       ? portalPtr->RechargeByCard(plan.cardKind, card, password, plan.amount)
                       : portalPtr->RechargeByCardKind(item.card, card, password, plan.amount);
        },
        [self](bool ok) {
            if (!self) return;
            self->recharge_->setEnabled(true);
            if (ok) {
                self->messenger_(QMessageBox::Information, tr("充值"),
                                 SessionText(recharge::kSubmittedText));
            } else {
                self->messenger_(QMessageBox::Critical, tr("充值"), SessionText(recharge::kFailedText));
            }
        });
}
