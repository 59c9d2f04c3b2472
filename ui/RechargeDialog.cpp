/*
 * Lays out a list of payment kinds beside the card, password and amount fields, and turns a click
 * on the recharge button into the plan recharge::PlanRecharge returns. The kind list is filled
 * from services_.CardKinds() at construction, and filled again when the asynchronous
 * FetchCardKinds succeeds. items_ mirrors the list row for row, so every row index is checked
 * against it. Selecting a row clears the inputs and shows that kind's hints, or hides the card
 * fields. Callbacks hold a QPointer, so an answer arriving after the dialog is gone does nothing.
 */
#include "ui/RechargeDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <memory>

#include "client/AccountServices.h"
#include "ui/StatusTexts.h"

RechargeDialog::RechargeDialog(AccountServices& services, QWidget* parent)
    : QDialog(parent), services_(services), messenger_(DefaultMessenger()) {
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
    // Accepts digits only, or nothing, so the amount never carries a sign, point or letter;
    // whether the number itself is acceptable is left to PlanRecharge.
    amount_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), amount_));
    remark_ = new QLabel(this);
    remark_->setWordWrap(true);
    notice_ = new QLabel(Shown(PhoneText(recharge::kNotice)), this);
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
    // The stretching empty row pushes the button row to the bottom of the grid.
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

    // Connected before the first fill, so the setCurrentRow calls afterwards can reach Select and
    // show a kind's hints.
    connect(kinds_, &QListWidget::currentRowChanged, this, &RechargeDialog::Select);
    connect(recharge_, &QPushButton::clicked, this, &RechargeDialog::Recharge);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    FillKinds();
    kinds_->setCurrentRow(0);
    // Guards the callback, since the fetch may answer after the dialog is destroyed.
    QPointer<RechargeDialog> self(this);
    services_.FetchCardKinds([self](bool ok) {
        // A failed fetch leaves the list built from the kinds already known.
        if (!ok || !self) return;
        // The row is read before FillKinds clears the list and restored by index afterwards. With
        // nothing selected (-1), row 0 is chosen.
        const int row = self->kinds_->currentRow();
        self->FillKinds();
        self->kinds_->setCurrentRow(row < 0 ? 0 : row);
    });
}

void RechargeDialog::FillKinds() {
    // Blocks currentRowChanged while clear and addItem change the rows, so Select never runs
    // against a half-built list. items_ is replaced first so its indices match the rows once
    // signals resume.
    const QSignalBlocker quiet(kinds_);
    items_ = recharge::PaymentItems(services_.CardKinds());
    kinds_->clear();
    for (const recharge::PaymentItem& item : items_) kinds_->addItem(Shown(item.label));
}

void RechargeDialog::Select(int row) {
    // Row -1 arrives when the list is empty or cleared; the fields are left untouched then.
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const recharge::Hints hints = recharge::HintsFor(items_[row]);
    card_->clear();
    password_->clear();
    amount_->clear();
    cardHint_->setText(Shown(hints.cardHint));
    passwordHint_->setText(Shown(hints.passwordHint));
    remark_->setText(Shown(hints.remark));
    // One flag shows or hides the card row, the password row and the notice together; the amount
    // row and the remark stay for every kind.
    for (QWidget* w : std::initializer_list<QWidget*>{cardLabel_, card_, cardHint_, passwordLabel_, password_,
                                                      passwordHint_, notice_}) {
        w->setVisible(hints.cardFields);
    }
}

void RechargeDialog::Recharge() {
    const int row = kinds_->currentRow();
    // Without a valid selection the click does nothing.
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const recharge::PaymentItem item = items_[row];
    const recharge::Plan plan = recharge::PlanRecharge(
        item, card_->text().toStdString(), password_->text().toStdString(), amount_->text().toStdString());
    // Only the two card plans go on to a portal request. An amount error is reported, kNothing
    // ends silently, and kOpenPage hands the plan to OpenRechargePage.
    switch (plan.action) {
        case recharge::Plan::kAmountError:
            messenger_(QMessageBox::Critical, tr("充值"), Shown(PhoneText(recharge::kAmountErrorText)));
            return;
        case recharge::Plan::kNothing:
            return;
        case recharge::Plan::kOpenPage:
            services_.OpenRechargePage(plan);
            return;
        case recharge::Plan::kCard:
        case recharge::Plan::kCardKind:
            break;
    }
    QPointer<RechargeDialog> self(this);
    // Disabled while the request is out, so further clicks send nothing. The callback enables it
    // again whatever the result.
    recharge_->setEnabled(false);
    services_.Recharge(
        item, plan, card_->text().toStdString(), password_->text().toStdString(), [self](bool ok) {
            if (!self) return;
            self->recharge_->setEnabled(true);
            if (ok) {
                self->messenger_(QMessageBox::Information, tr("充值"),
                                 Shown(PhoneText(recharge::kSubmittedText)));
            } else {
                self->messenger_(QMessageBox::Critical, tr("充值"), Shown(PhoneText(recharge::kFailedText)));
            }
        });
}
