// The contacts page of the main window: the address book as a list of groups that open and
// close, with the commands on a contact (call, short message, new, edit, delete) in its context
// menu and the page's add button. The book and its rules are client/ContactBook's; a call goes
// to the dial panel (the main window connects `dialWanted`), as a number typed there would.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/AccountDialogs.h"

class CContGrpWnd;
class CLabel;
class CSXButton;
class ContactBook;
class PhoneBackend;
class QDialog;
class QMenu;
class QScrollArea;
struct Contact;

// The owner-drawn group list. Each group is a header row of 27 pixels ("name [count]"); an open
// group shows its contacts below it in rows of 22 pixels, indented 18. A click on a header opens
// or closes the group, a click on a contact selects it, a click on the selected contact's call
// icon (or a double click on a contact) calls it.
class CContGrpWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGroupHeight = 27;
    static constexpr int kContactHeight = 22;
    static constexpr int kIndent = 18;
    static constexpr int kTextLeft = 28;
    static constexpr int kRightFree = 40;
    static constexpr int kIconSize = 16;

    explicit CContGrpWnd(ContactBook& book, QWidget* parent = nullptr);

    // After the book changed: the selection is checked, the height follows the content.
    void Refresh();
    int ContentHeight() const;
    int GroupTop(int group) const;
    QRect HeaderRect(int group) const;
    QRect ContactRect(int group, int index) const;
    QRect CallIconRect(int group, int index) const;

    // The group under the last click (-1: none yet) and the selected contact (-1: none).
    int CurrentGroup() const { return currentGroup_; }
    int SelectedGroup() const { return selectedGroup_; }
    int SelectedIndex() const { return selectedIndex_; }
    const Contact* SelectedContact() const;
    void ClearSelection();

    // The context menu for the present selection ("发起呼叫", "发送短信", "新建联系人",
    // "修改联系人资料", "删除联系人"); the caller shows or triggers it and deletes it.
    QMenu* BuildMenu();

    QSize sizeHint() const override;

signals:
    void callWanted();
    void messageWanted();
    void newWanted();
    void editWanted();
    void deleteWanted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Hit {
        int group = -1;
        int contact = -1;  // -1: the header (or nothing)
        bool callIcon = false;
    };
    Hit HitAt(QPoint point) const;
    // The click's work: the group becomes current, a header opens or closes, a contact is
    // selected; true when the press was on the selected contact's call icon.
    bool Click(QPoint point, bool toggleHeader);

    ContactBook& book_;
    int currentGroup_ = -1;
    int selectedGroup_ = -1;
    int selectedIndex_ = -1;
    int hoverGroup_ = -1;
    int hoverIndex_ = -1;
    bool iconDown_ = false;
};

class ContactsPage : public QWidget {
    Q_OBJECT
public:
    explicit ContactsPage(PhoneBackend& phone, QWidget* parent = nullptr);

    // The book changed under the page (the login's download): shown again.
    void Refresh();

    // The commands (menu, add button, the dial page's add button).
    void CallCommand();
    void MessageCommand();
    // The new-contact dialog for the current group, else the group whose identifier is 1.
    void NewCommand();
    // The dial page's add button: the dialog with `number` preset, for the group `groupId`.
    void NewContactFor(const QString& number, int groupId);
    void EditCommand();
    void DeleteCommand();

    CContGrpWnd* Groups() const { return groups_; }
    QScrollArea* Scroller() const { return scroller_; }
    CSXButton* AddButton() const { return addButton_; }
    // The dialog this page opened and that is still open (new contact, edit, short message).
    QDialog* OpenDialog() const { return dialog_; }
    // The message box this page opened and that is still open.
    QWidget* OpenMessage() const { return message_; }
    // Where the dialogs' user messages go (tests read them).
    void SetMessenger(Messenger messenger) { messenger_ = std::move(messenger); }

signals:
    // Call this number through the dial panel.
    void dialWanted(const QString& number);

private:
    void OpenNewContact(const QString& number, const QString& presetGroup);
    void Ask(const QString& title, const QString& text, std::function<void()> yes);
    template <typename Dialog>
    void ShowDialog(Dialog* dlg);

    PhoneBackend& phone_;
    CLabel* title_;
    CSXButton* addButton_;
    CSXButton* bookButton_;
    QScrollArea* scroller_;
    CContGrpWnd* groups_;
    QPointer<QDialog> dialog_;
    QPointer<QWidget> message_;
    Messenger messenger_;
};
