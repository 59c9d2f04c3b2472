/*
 * Builds the short-message dialog and feeds its input through the sms rules. The constructor fills
 * the address list from the book and asks the account services for the balance. The event filter
 * checks keys in the content against the length limit, and turns a comma typed in the recipients
 * field into the rules' completed text. Send validates the input with sms::CheckSend, hands the
 * receivers to the services, and closes the dialog when the answer comes. Both asynchronous
 * callbacks hold a QPointer, so an answer that arrives after the dialog is gone does nothing.
 */
#include "ui/SmsDlg.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "client/AccountServices.h"
#include "ui/StatusTexts.h"

SmsDlg::SmsDlg(const ContactBook& book, AccountServices& services, const QString& presetRecipient,
               QWidget* parent)
    : QDialog(parent),
      services_(services),
      messenger_(DefaultMessenger()),
      addressees_(sms::AddresseesOf(book)) {
    setWindowTitle(tr("短消息"));
    setObjectName("SmsDlg");
    setStyleSheet(
        "#SmsDlg { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2f7fc8, stop:1 #1b4f86); }"
        "QLabel { color: white; font-family: '宋体'; font-size: 9pt; }"
        "QLineEdit, QPlainTextEdit, QListWidget { background: white; border: 1px solid #7fa8d8; }");

    balance_ = new QLabel(tr("您的账户余额为: 元"), this);
    recipients_ = new QLineEdit(presetRecipient, this);
    recipients_->setPlaceholderText(tr("群发短信需在手机号码中间插入逗号"));
    QPalette cue = recipients_->palette();
    // This red placeholder palette is also given to the content box, so both hints show in red.
    cue.setColor(QPalette::PlaceholderText, QColor(222, 33, 33));
    recipients_->setPalette(cue);
    content_ = new QPlainTextEdit(this);
    content_->setPlaceholderText(
        tr("严禁发送辱骂、恐吓、黄赌毒、发票类、六合彩类、诈骗类等违法违纪短信，否则立即冻结账号。"));
    content_->setPalette(cue);
    // Matches an empty text. UpdateCounter replaces it with sms::CounterText on every change.
    counter_ = new QLabel("140/140", this);
    addressList_ = new QListWidget(this);
    for (const ContactGroup& g : book.Groups()) {
        for (const Contact& c : g.contacts) {
            auto* item = new QListWidgetItem(QString::fromStdString(sms::AddressListText(c)), addressList_);
            item->setSizeHint(QSize(0, 20));
            // The row shows the list text, but the name stored under UserRole is what
            // PickAddressee appends to the recipients.
            item->setData(Qt::UserRole, QString::fromStdString(c.name));
        }
    }
    send_ = new QPushButton(tr("发送"), this);
    cancel_ = new QPushButton(tr("取消"), this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(balance_, 0, 0, 1, 2);
    grid->addWidget(new QLabel(tr("收件人:"), this), 1, 0);
    grid->addWidget(recipients_, 1, 1);
    grid->addWidget(new QLabel(tr("内容:"), this), 2, 0, Qt::AlignTop);
    grid->addWidget(content_, 2, 1);
    grid->addWidget(counter_, 3, 1, Qt::AlignRight);
    grid->addWidget(addressList_, 0, 2, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(send_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 4, 0, 1, 3);
    resize(520, 300);

    // The filters see each key before the edits do, so refused keys and the comma never reach
    // them.
    recipients_->installEventFilter(this);
    content_->installEventFilter(this);
    connect(content_, &QPlainTextEdit::textChanged, this, &SmsDlg::UpdateCounter);
    connect(addressList_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { PickAddressee(addressList_->row(item)); });
    connect(send_, &QPushButton::clicked, this, &SmsDlg::Send);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // The balance, asked on the worker; the answer finds the dialog only while it is open.
    QPointer<SmsDlg> self(this);
    // The success flag is ignored: whatever text comes back is turned into the balance line.
    services_.QueryBalance([self](bool, std::string result) {
        if (self) self->balance_->setText(Shown(sms::BalanceLine(result)));
    });
}

bool SmsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == content_) {
        const QString typed = key->text();
        // Printable characters and Return/Enter count as typing. Return and Enter are checked as
        // an added "\n".
        const bool character = !typed.isEmpty() && (typed.at(0).isPrint() || key->key() == Qt::Key_Return ||
                                                    key->key() == Qt::Key_Enter);
        const std::string added = typed.at(0).isPrint() ? typed.toStdString() : std::string("\n");
        if (character && !sms::AcceptsTyped(content_->toPlainText().toStdString(), added)) {
            return true;  // refused: the limit is reached
        }
    } else if (watched == recipients_ && key->text() == ",") {
        const QString text = recipients_->text();
        // The caret is turned into a UTF-8 byte offset because the sms rules work on std::string
        // bytes. For example, a caret after "张三" is 6, not 2.
        const std::size_t caret =
            static_cast<std::size_t>(text.left(recipients_->cursorPosition()).toUtf8().size());
        recipients_->setText(QString::fromStdString(sms::OnCommaKey(text.toStdString(), caret, addressees_)));
        recipients_->end(false);
        // The comma key is consumed here. OnCommaKey decides the resulting text, and the caret
        // goes to the end.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SmsDlg::UpdateCounter() {
    counter_->setText(QString::fromStdString(sms::CounterText(content_->toPlainText().toStdString())));
}

void SmsDlg::PickAddressee(int row) {
    QListWidgetItem* item = addressList_->item(row);
    if (item == nullptr) return;
    QString text = recipients_->text();
    // The separating comma is added only when there is already text, so the first pick has no
    // leading comma.
    if (!text.isEmpty()) text += ",";
    recipients_->setText(text + item->data(Qt::UserRole).toString());
}

void SmsDlg::Send() {
    const std::string content = content_->toPlainText().toStdString();
    const sms::SendPlan plan = sms::CheckSend(recipients_->text().toStdString(), content, addressees_);
    if (plan.check != sms::SendCheck::kOk) {
        messenger_(QMessageBox::Information, tr("短消息"), Shown(sms::CheckText(plan)));
        // The dialog stays open so the user can correct the input.
        return;
    }
    // Disabled so a second send can't start while waiting. The answer then closes the dialog.
    send_->setEnabled(false);
    QPointer<SmsDlg> self(this);
    services_.SendSms(plan.receivers, content, [self](bool ok, std::string failure) {
        if (!self) return;
        if (ok) {
            self->messenger_(QMessageBox::Information, tr("发送成功"), tr("恭喜，短消息成功发送到对端!"));
        } else {
            self->messenger_(QMessageBox::Critical, tr("发送失败"), QString::fromStdString(failure));
        }
        // The dialog closes after either answer, and only a success counts as Accepted.
        self->done(ok ? QDialog::Accepted : QDialog::Rejected);
    });
}
