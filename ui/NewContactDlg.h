// The new-contact dialog ("新增联系人"), for adding and for editing a contact: the name, the
// number and, when adding, the group. The nickname, the further numbers and the remark are kept
// in hidden fields, so editing never loses them. The form's checks are client/ContactBook's;
// what a saved contact means for the book is the opener's `save` step, which may refuse (the
// dialog then stays open with what the user typed).
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>

#include "client/ContactBook.h"
#include "ui/AccountDialogs.h"

class QComboBox;
class QLabel;
class QLineEdit;

class NewContactDlg : public QDialog {
    Q_OBJECT
public:
    // `save` gets the contact and the text of the chosen group (empty when editing); true when
    // it was taken, false to keep the dialog open.
    using Save = std::function<bool(const Contact& contact, const std::string& groupText)>;

    // Adding: the number preset, the group list with `groups` in display order, `group` chosen.
    NewContactDlg(const QStringList& groups, const QString& group, const QString& number, Save save,
                  QWidget* parent = nullptr);
    // Editing `contact`: every field filled, no group list.
    NewContactDlg(const Contact& contact, Save save, QWidget* parent = nullptr);

    void SetMessenger(Messenger messenger) { messenger_ = std::move(messenger); }
    bool Editing() const { return editing_; }

    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* NumberEdit() const { return number_; }
    QComboBox* GroupList() const { return groups_; }
    // The contact as the fields hold it now.
    Contact Fields() const;

    void accept() override;

private:
    void Build();

    Save save_;
    Messenger messenger_ = DefaultMessenger();
    bool editing_ = false;
    QLineEdit* name_ = nullptr;
    QLineEdit* number_ = nullptr;
    QLabel* groupLabel_ = nullptr;
    QComboBox* groups_ = nullptr;
    // Hidden fields: kept, not shown.
    QLineEdit* nickname_ = nullptr;
    QLineEdit* number2_ = nullptr;
    QLineEdit* number3_ = nullptr;
    QLineEdit* number4_ = nullptr;
    QLineEdit* remark_ = nullptr;
};
