/*
 * Draws and drives the contacts page. CContGrpWnd recomputes each row's position from the
 * ContactBook on every call, so painting, hit testing and its height follow the book's groups and
 * expanded flags. Its selection and current group are plain indices that Refresh keeps in range.
 * Mouse input goes through HitAt and Click and comes out as five signals, which ContactsPage
 * connects to its commands. The commands open one dialog at a time, tracked by QPointer fields
 * that go null when the window is deleted on close.
 */
#include "ui/ContactsPage.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "client/ContactBook.h"
#include "ui/NewContactDlg.h"
#include "ui/PhoneBackend.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/SmsDlg.h"
#include "ui/StatusTexts.h"

namespace {

const QColor kSelectedFill(225, 250, 254);
const QColor kSelectedFrame(0, 200, 100);
const QColor kHoverFrame(200, 200, 200);

// Book strings are UTF-8 std::string; fromStdString reads them as UTF-8.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

CContGrpWnd::CContGrpWnd(ContactBook& book, QWidget* parent) : QWidget(parent), book_(book) {
    setObjectName("CContGrpWnd");
    // Mouse tracking delivers moves without a pressed button, which the hover frame needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    setFont(CResGallery::NormalFont());
    Refresh();
}

void CContGrpWnd::Refresh() {
    const auto& groups = book_.Groups();
    // The indices can outlive a change to the book. The current group is dropped when it lies past
    // the last group, and the selection is dropped when its group or row no longer exists. Only
    // ranges are checked, so a selection that still fits keeps its indices.
    if (currentGroup_ >= static_cast<int>(groups.size())) currentGroup_ = -1;
    if (selectedGroup_ >= static_cast<int>(groups.size()) ||
        (selectedGroup_ >= 0 && selectedIndex_ >= static_cast<int>(groups[selectedGroup_].contacts.size()))) {
        ClearSelection();
    }
    // The minimum height keeps the resizable scroll area from squeezing the rows, so its scroll
    // bar appears instead; updateGeometry tells the layout.
    setMinimumHeight(ContentHeight());
    updateGeometry();
    update();
}

int CContGrpWnd::ContentHeight() const {
    return GroupTop(static_cast<int>(book_.Groups().size()));
}

// Sums the groups before `group`: 27 for each header, plus 22 per contact when the group is open.
// With an open group of 3 contacts followed by a closed group, GroupTop(1) is 27 + 66 = 93 and
// GroupTop(2), the content height, is 120.
int CContGrpWnd::GroupTop(int group) const {
    const auto& groups = book_.Groups();
    int y = 0;
    for (int g = 0; g < group && g < static_cast<int>(groups.size()); ++g) {
        y += kGroupHeight;
        if (groups[g].expanded) y += kContactHeight * static_cast<int>(groups[g].contacts.size());
    }
    return y;
}

QRect CContGrpWnd::HeaderRect(int group) const {
    return QRect(0, GroupTop(group), width(), kGroupHeight);
}

// A contact row starts 18 pixels in and runs to the right edge; it is placed below the header
// whether or not the group is open.
QRect CContGrpWnd::ContactRect(int group, int index) const {
    return QRect(kIndent, GroupTop(group) + kGroupHeight + index * kContactHeight, width() - kIndent,
                 kContactHeight);
}

// The icon ends 40 pixels left of the row's right end and is centred vertically. With a widget 260
// wide, the row spans x 18 to 259, so the icon covers x 203 to 218 and rows 3 to 18 of the row.
QRect CContGrpWnd::CallIconRect(int group, int index) const {
    const QRect row = ContactRect(group, index);
    const int right = row.right() - kRightFree;
    return QRect(right - kIconSize, row.top() + (kContactHeight - kIconSize) / 2, kIconSize, kIconSize);
}

// Returns null unless both indices name an existing contact, so callers need no range checks of
// their own.
const Contact* CContGrpWnd::SelectedContact() const {
    if (selectedGroup_ < 0) return nullptr;
    const auto& groups = book_.Groups();
    if (selectedGroup_ >= static_cast<int>(groups.size())) return nullptr;
    const auto& contacts = groups[selectedGroup_].contacts;
    if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(contacts.size())) return nullptr;
    return &contacts[selectedIndex_];
}

void CContGrpWnd::ClearSelection() {
    selectedGroup_ = -1;
    selectedIndex_ = -1;
    update();
}

QSize CContGrpWnd::sizeHint() const {
    return QSize(260, ContentHeight());
}

// Walks the groups top down, as GroupTop sums them. A header gives the group with contact -1. A
// row of an open group gives the row's index: y 60 in a first open group of 3 gives (60 - 27) / 22
// = 1. The call icon counts only on the selected contact, the one row where it is painted. Below
// all groups the group is -1.
CContGrpWnd::Hit CContGrpWnd::HitAt(QPoint point) const {
    Hit hit;
    const auto& groups = book_.Groups();
    int y = 0;
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        const int rows = groups[g].expanded ? static_cast<int>(groups[g].contacts.size()) : 0;
        const int bottom = y + kGroupHeight + rows * kContactHeight;
        if (point.y() >= y && point.y() < bottom) {
            hit.group = g;
            if (point.y() >= y + kGroupHeight) {
                hit.contact = (point.y() - y - kGroupHeight) / kContactHeight;
                hit.callIcon = g == selectedGroup_ && hit.contact == selectedIndex_ &&
                               CallIconRect(g, hit.contact).contains(point);
            }
            return hit;
        }
        y = bottom;
    }
    return hit;
}

bool CContGrpWnd::Click(QPoint point, bool toggleHeader) {
    setFocus();
    const Hit hit = HitAt(point);
    // Below the last group nothing changes, not even the current group.
    if (hit.group < 0) return false;
    currentGroup_ = hit.group;
    if (hit.contact < 0) {
        if (toggleHeader) {
            // The book holds the expanded flag; Refresh then follows the new content height.
            book_.SetExpanded(hit.group, !book_.Groups()[hit.group].expanded);
            Refresh();
        }
        return false;
    }
    // A press on the call icon leaves the selection alone, since the icon exists only on the
    // selected contact.
    if (hit.callIcon) return true;
    selectedGroup_ = hit.group;
    selectedIndex_ = hit.contact;
    update();
    return false;
}

void CContGrpWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // iconDown_ marks a press that began on the call icon; while it is set, the icon is
        // painted one pixel down and to the right.
        iconDown_ = Click(event->position().toPoint(), true);
        if (iconDown_) update();
    } else if (event->button() == Qt::RightButton) {
        // The menu acts on what is under the pointer.
        Click(event->position().toPoint(), false);
    }
    QWidget::mousePressEvent(event);
}

void CContGrpWnd::mouseReleaseEvent(QMouseEvent* event) {
    // The call happens only when the release is still over the icon, so dragging off the icon
    // cancels it.
    if (event->button() == Qt::LeftButton && iconDown_) {
        iconDown_ = false;
        update();
        if (HitAt(event->position().toPoint()).callIcon) emit callWanted();
    }
    QWidget::mouseReleaseEvent(event);
}

void CContGrpWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The second press of a double click is a click of its own (a header toggles back).
    Click(event->position().toPoint(), true);
    const Hit hit = HitAt(event->position().toPoint());
    // The call happens only for a double click on a contact row; on a header, Click has already
    // toggled the group and nothing is called.
    if (hit.contact >= 0 && SelectedContact() != nullptr) emit callWanted();
}

void CContGrpWnd::mouseMoveEvent(QMouseEvent* event) {
    const Hit hit = HitAt(event->position().toPoint());
    // Only contact rows get a hover frame, and a header or empty space clears it. A repaint
    // happens only when the hovered row changes.
    const int group = hit.contact >= 0 ? hit.group : -1;
    if (group != hoverGroup_ || hit.contact != hoverIndex_) {
        hoverGroup_ = group;
        hoverIndex_ = hit.contact;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void CContGrpWnd::leaveEvent(QEvent* event) {
    hoverGroup_ = hoverIndex_ = -1;
    update();
    QWidget::leaveEvent(event);
}

QMenu* CContGrpWnd::BuildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("contactMenu");
    const bool selected = SelectedContact() != nullptr;
    QAction* call = menu->addAction(tr("发起呼叫"), this, &CContGrpWnd::callWanted);
    QAction* message = menu->addAction(tr("发送短信"), this, &CContGrpWnd::messageWanted);
    menu->addSeparator();
    QAction* add = menu->addAction(tr("新建联系人"), this, &CContGrpWnd::newWanted);
    QAction* edit = menu->addAction(tr("修改联系人资料"), this, &CContGrpWnd::editWanted);
    QAction* remove = menu->addAction(tr("删除联系人"), this, &CContGrpWnd::deleteWanted);
    // Actions on a contact need a selection; adding is enabled once some group has been clicked.
    for (QAction* a : {call, message, edit, remove}) a->setEnabled(selected);
    add->setEnabled(currentGroup_ >= 0);
    return menu;
}

void CContGrpWnd::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = BuildMenu();
    // The menu is parented to the widget; deleting it on close keeps repeated right clicks from
    // piling up menus.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CContGrpWnd::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    const auto& groups = book_.Groups();
    const QFontMetrics metrics(font());
    const QPixmap contactIcon = Gallery().Image(160);
    const QPixmap callIcon = Gallery().Image(QStringLiteral("contact_call"), QSize(kIconSize, kIconSize));
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        const ContactGroup& group = groups[g];
        const QRect header = HeaderRect(g);
        const int bottom = header.top() + kGroupHeight +
                           (group.expanded ? kContactHeight * static_cast<int>(group.contacts.size()) : 0);
        // Groups wholly outside the exposed rectangle are skipped.
        if (bottom < event->rect().top() || header.top() > event->rect().bottom()) continue;
        const bool lit = g == currentGroup_;
        // The header picture depends on whether the group is open and whether it is the current
        // group.
        const int image = group.expanded ? (lit ? 168 : 208) : (lit ? 209 : 167);
        const QPixmap bar = Gallery().Image(image);
        if (!bar.isNull()) {
            // Stretched when the row is narrower than the picture, else drawn as it is and
            // continued with its last column.
            if (bar.width() >= header.width()) {
                p.drawPixmap(header, bar);
            } else {
                p.drawPixmap(header.topLeft(), bar);
                p.drawPixmap(QRect(header.left() + bar.width(), header.top(), header.width() - bar.width(),
                                   kGroupHeight),
                             bar, QRect(bar.width() - 1, 0, 1, bar.height()));
            }
        }
        p.setPen(CResGallery::TextColor());
        // The count is shown even for a closed group, and the title is elided at the right when it
        // is too wide.
        const QString text =
            QStringLiteral("%1 [%2]").arg(Shown(GroupTitle(group))).arg(group.contacts.size());
        p.drawText(QRect(kTextLeft, header.top(), header.width() - kTextLeft, kGroupHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(text, Qt::ElideRight, header.width() - kTextLeft));
        if (!group.expanded) continue;
        for (int i = 0; i < static_cast<int>(group.contacts.size()); ++i) {
            const QRect row = ContactRect(g, i);
            const bool selected = g == selectedGroup_ && i == selectedIndex_;
            if (selected) {
                p.fillRect(row, kSelectedFill);
                p.setPen(kSelectedFrame);
                // Shrinking the rectangle by one keeps the frame's right and bottom lines inside
                // the row.
                p.drawRect(row.adjusted(0, 0, -1, -1));
            } else if (g == hoverGroup_ && i == hoverIndex_) {
                p.setPen(kHoverFrame);
                p.drawRect(row.adjusted(0, 0, -1, -1));
            }
            int x = row.left() + 4;
            if (!contactIcon.isNull()) {
                p.drawPixmap(x, row.top() + (kContactHeight - contactIcon.height()) / 2, contactIcon);
                x += contactIcon.width() + 6;
            }
            // Text stops 40 pixels short of the row's end, and 20 more on the selected row to
            // leave room for the icon. With a 260-pixel widget, that is x 199 instead of 219.
            const int textRight = row.right() - kRightFree - (selected ? kIconSize + 4 : 0);
            p.setPen(CResGallery::TextColor());
            p.drawText(QRect(x, row.top(), textRight - x, kContactHeight),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       metrics.elidedText(Q(group.contacts[i].DisplayName()), Qt::ElideRight, textRight - x));
            if (selected && !callIcon.isNull()) {
                const QRect icon = CallIconRect(g, i).translated(iconDown_ ? QPoint(1, 1) : QPoint());
                p.drawPixmap(icon, callIcon);
            }
        }
    }
}

ContactsPage::ContactsPage(PhoneBackend& phone, QWidget* parent)
    : QWidget(parent), phone_(phone), messenger_(DefaultMessenger()) {
    setObjectName("ContactPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 6);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    title_ = new CLabel(tr("我的在线好友"), this);
    title_->setFont(CResGallery::BoldFont());
    title_->SetColor(CResGallery::TextColor());
    addButton_ = new CSXButton(this);
    addButton_->setObjectName("addContactButton");
    addButton_->SetImages(3038);
    addButton_->setToolTip(tr("新建联系人"));
    bookButton_ = new CSXButton(this);
    bookButton_->SetImages(3030);
    top->addWidget(title_, 1);
    top->addWidget(addButton_);
    top->addWidget(bookButton_);
    column->addLayout(top);

    scroller_ = new QScrollArea(this);
    scroller_->setObjectName("contactScroller");
    // The list is stretched to the viewport's width and is at least its minimum height, so only
    // vertical scrolling is needed.
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller_->setFrameShape(QFrame::Box);
    scroller_->setStyleSheet(
        QStringLiteral("QScrollArea#contactScroller { border: 1px solid %1; background: white; }")
            .arg(CResGallery::BorderColor().name()));
    scroller_->verticalScrollBar()->setSingleStep(10);
    // The list keeps a reference to the phone's book, so the book has to outlive the page.
    groups_ = new CContGrpWnd(phone_.Contacts(), scroller_);
    scroller_->setWidget(groups_);
    column->addWidget(scroller_, 1);

    connect(groups_, &CContGrpWnd::callWanted, this, &ContactsPage::CallCommand);
    connect(groups_, &CContGrpWnd::messageWanted, this, &ContactsPage::MessageCommand);
    connect(groups_, &CContGrpWnd::newWanted, this, &ContactsPage::NewCommand);
    connect(groups_, &CContGrpWnd::editWanted, this, &ContactsPage::EditCommand);
    connect(groups_, &CContGrpWnd::deleteWanted, this, &ContactsPage::DeleteCommand);
    connect(addButton_, &QAbstractButton::clicked, this, [this] { NewCommand(); });
}

void ContactsPage::Refresh() {
    groups_->Refresh();
}

// A dialog of the page: its messages go where the page's go, it is the one open dialog, and it
// goes away when closed.
template <typename Dialog>
void ContactsPage::ShowDialog(Dialog* dlg) {
    // dialog_ is a QPointer, so it becomes null once the dialog is deleted on close; the commands
    // test it to keep to one dialog at a time. open() returns at once and leaves the dialog
    // window-modal.
    dlg->SetMessenger(messenger_);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dlg;
    dlg->open();
}

void ContactsPage::CallCommand() {
    const Contact* contact = groups_->SelectedContact();
    // Unlike the dialog commands, this one ignores an open dialog; it hands the contact's number
    // on to the dial panel.
    if (contact == nullptr) return;
    emit dialWanted(Q(contact->DialNumber()));
}

void ContactsPage::MessageCommand() {
    const Contact* contact = groups_->SelectedContact();
    if (contact == nullptr || dialog_) return;
    auto* dlg = new SmsDlg(phone_.Contacts(), phone_.Services(), Q(contact->DialNumber()), window());
    ShowDialog(dlg);
}

void ContactsPage::NewCommand() {
    const ContactBook& book = phone_.Contacts();
    const int current = groups_->CurrentGroup();
    // A current group that is still in range is preset by its name. Otherwise the fallback is the
    // group whose identifier is 1, and if the book has no such group the preset is empty.
    if (current >= 0 && current < static_cast<int>(book.Groups().size())) {
        OpenNewContact(QString(), Q(book.Groups()[current].name));
    } else {
        NewContactFor(QString(), 1);
    }
}

void ContactsPage::NewContactFor(const QString& number, int groupId) {
    const ContactGroup* g = phone_.Contacts().GroupById(groupId);
    OpenNewContact(number, g ? Q(g->name) : QString());
}

void ContactsPage::OpenNewContact(const QString& number, const QString& preset) {
    if (dialog_) return;
    QStringList names;
    for (const ContactGroup& g : phone_.Contacts().Groups()) names << Q(g.name);
    auto* dlg = new NewContactDlg(
        names, preset, number,
        [this](const Contact& contact, const std::string& groupText) {
            ContactBook& book = phone_.Contacts();
            // The group chosen by its name in the list; its alias, when it has one, is how
            // the book finds it first.
            std::string target = groupText;
            if (const ContactGroup* g = book.FindGroup(groupText); g && !g->alias.empty()) target = g->alias;
            const AddContactResult result = book.AddContact(target, contact);
            // Any result other than kAdded shows its text as a warning and returns false; only a
            // success refreshes the list and returns true.
            if (result != AddContactResult::kAdded) {
                messenger_(QMessageBox::Warning, tr("新增联系人"), Shown(AddContactText(result)));
                return false;
            }
            Refresh();
            return true;
        },
        window());
    ShowDialog(dlg);
}

void ContactsPage::EditCommand() {
    const Contact* contact = groups_->SelectedContact();
    if (contact == nullptr || dialog_) return;
    const int group = groups_->SelectedGroup();
    const int index = groups_->SelectedIndex();
    auto* dlg = new NewContactDlg(
        *contact,
        [this, group, index](const Contact& edited, const std::string&) {
            // The position is taken when the dialog opens and is used as it stands when the edit
            // is saved.
            phone_.Contacts().ReplaceContact(static_cast<std::size_t>(group), static_cast<std::size_t>(index),
                                             edited);
            Refresh();
            return true;
        },
        window());
    ShowDialog(dlg);
}

void ContactsPage::DeleteCommand() {
    if (groups_->SelectedContact() == nullptr) return;
    const int group = groups_->SelectedGroup();
    const int index = groups_->SelectedIndex();
    Ask(tr("用户删除"), tr("真的要删除该用户吗？"), [this, group, index] {
        // The contact asked about goes, whatever is selected by the time of the answer.
        phone_.Contacts().RemoveContact(static_cast<std::size_t>(group), static_cast<std::size_t>(index));
        // The selection is cleared before Refresh, since its indices would otherwise name the row
        // that moved up.
        groups_->ClearSelection();
        Refresh();
    });
}

void ContactsPage::Ask(const QString& title, const QString& text, std::function<void()> yes) {
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    // Plain text shows the message as written, never as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    message_ = box;
    // Only the Yes button runs the action; No, or closing the box any other way, runs nothing. The
    // box deletes itself on close, after which message_ reads null.
    connect(box, &QMessageBox::finished, this, [box, yes = std::move(yes)](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) yes();
    });
    box->open();
}
