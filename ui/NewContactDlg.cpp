/*
 * Builds the contact form, fills it either from the add-mode arguments or from an existing
 * contact, and on OK reads it back through Fields. The result is checked with ContactFormCheck and
 * then handed to the opener's save callback. Both constructors must call Build first, since it
 * creates every widget the later lines fill. The editing_ flag is set only by the edit
 * constructor; it hides the group row and makes accept pass an empty group text. A failed check or
 * a refused save returns without closing, so what the user typed stays in the fields.
 */
#include "ui/NewContactDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ResGallery.h"
#include "ui/StatusTexts.h"

namespace {

// Reads the contact's std::string fields as UTF-8 for the line edits.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

NewContactDlg::NewContactDlg(const QStringList& groups, const QString& group, const QString& number,
                             Save save, QWidget* parent)
    : QDialog(parent), save_(std::move(save)) {
    Build();
    number_->setText(number);
    groups_->addItems(groups);
    // indexOf gives -1 when `group` is not in the list, and the first entry is then chosen
    // instead.
    const int index = groups.indexOf(group);
    groups_->setCurrentIndex(index >= 0 ? index : 0);
    name_->setFocus();
}

NewContactDlg::NewContactDlg(const Contact& contact, Save save, QWidget* parent)
    : QDialog(parent), save_(std::move(save)), editing_(true) {
    Build();
    name_->setText(Q(contact.name));
    nickname_->setText(Q(contact.nickname));
    number_->setText(Q(contact.number));
    number2_->setText(Q(contact.number2));
    number3_->setText(Q(contact.number3));
    number4_->setText(Q(contact.number4));
    remark_->setText(Q(contact.remark));
    // Label and combo box are both hidden so the whole form row disappears; accept ignores groups_
    // in this mode.
    groupLabel_->hide();
    groups_->hide();
    name_->setFocus();
}

void NewContactDlg::Build() {
    setObjectName("NewContactDlg");
    setWindowTitle(tr("新增联系人"));
    setFont(CResGallery::NormalFont());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 12);
    column->setSpacing(10);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    name_ = new QLineEdit(this);
    name_->setObjectName("name");
    number_ = new QLineEdit(this);
    number_->setObjectName("number");
    groups_ = new QComboBox(this);
    groups_->setObjectName("groups");
    groupLabel_ = new QLabel(tr("分组："), this);
    // Only the three visible inputs get a minimum size; the hidden edits are never laid out.
    for (QWidget* w :
         {static_cast<QWidget*>(name_), static_cast<QWidget*>(number_), static_cast<QWidget*>(groups_)})
        w->setMinimumSize(180, 26);
    form->addRow(tr("姓名："), name_);
    form->addRow(tr("号码："), number_);
    form->addRow(groupLabel_, groups_);
    column->addLayout(form);

    nickname_ = new QLineEdit(this);
    number2_ = new QLineEdit(this);
    number3_ = new QLineEdit(this);
    number4_ = new QLineEdit(this);
    remark_ = new QLineEdit(this);
    // The hidden edits belong to the dialog but to no layout, and hide keeps them from drawing at
    // its corner. They exist only so Fields can hand the loaded values back unchanged.
    for (QLineEdit* hidden : {nickname_, number2_, number3_, number4_, remark_}) hidden->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    // OK goes to the overriding accept, which may refuse to close; Cancel closes at once.
    connect(buttons, &QDialogButtonBox::accepted, this, &NewContactDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

Contact NewContactDlg::Fields() const {
    Contact c;
    // Only name and number are trimmed: "  Li  " becomes "Li". The hidden fields are passed back
    // exactly as loaded.
    c.name = name_->text().trimmed().toStdString();
    c.nickname = nickname_->text().toStdString();
    c.number = number_->text().trimmed().toStdString();
    c.number2 = number2_->text().toStdString();
    c.number3 = number3_->text().toStdString();
    c.number4 = number4_->text().toStdString();
    c.remark = remark_->text().toStdString();
    return c;
}

void NewContactDlg::accept() {
    const Contact contact = Fields();
    // A non-empty PhoneText means the form breaks a rule; its text is shown and the dialog stays
    // open.
    const PhoneText problem = ContactFormCheck(contact);
    if (!problem.Empty()) {
        messenger_(QMessageBox::Information, windowTitle(), Shown(problem));
        return;
    }
    const std::string group = editing_ ? std::string() : groups_->currentText().toStdString();
    // A missing callback counts as taken. A callback returning false keeps the dialog open with
    // the typed contact.
    if (save_ && !save_(contact, group)) return;
    QDialog::accept();
}
