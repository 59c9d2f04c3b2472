// The contacts page of the main window under the offscreen platform: the group list, its menu,
// the new-contact dialog, and a call from a contact through the dial panel. PEXILO_SCREENSHOT_DIR
// saves pictures of the page and its dialogs there.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "app/PreferenceSetting.h"
#include "client/ContactBook.h"
#include "portal/WebServerInterface.h"
#include "ui/ContactsPage.h"
#include "ui/DialPanel.h"
#include "ui/MainFrameDlg.h"
#include "ui/NewContactDlg.h"
#include "ui/NullBackend.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/SmsDlg.h"

namespace {

// Does nothing when the variable is unset or empty; ".png" is appended to `name`, and the folder
// is not created here, so it must already exist.
void Screenshot(QWidget* widget, const char* name) {
    const QByteArray dir = qgetenv("PEXILO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) widget->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Only the name and first number are set; every other field keeps its default.
Contact Named(const char* name, const char* number) {
    Contact c;
    c.name = name;
    c.number = number;
    return c;
}

// The phone without a network: dialled numbers are recorded, the portal refuses everything.
class RecordingBackend : public NullBackend {
public:
    RecordingBackend() : NullBackend(settings_) {
        // Every portal request gets a default, empty reply, and the services are pointed at this
        // client, so no account action can reach a network.
        portal_.SetTransport([](const PortalRequest&) { return PortalReply{}; });
        Services().SetPortal(portal_);
        book_.AddBuiltInGroupsIfEmpty();
        // Group 0 gets these five in this order; the tests pick them by index, so index 2 is 王五
        // (02088880000) and index 3 is 赵六 (13900000004).
        for (const auto& [name, number] : {std::pair{"张三", "13900000001"},
                                           {"李四", "13900000002"},
                                           {"王五", "02088880000"},
                                           {"赵六", "13900000004"},
                                           {"孙七", "13900000005"}}) {
            book_.AddContact("好友", Named(name, number));
        }
        // Only number3 is filled in; the call test expects 01012345678 to be dialled, so calling
        // this contact has to fall back to the third number.
        Contact third;
        third.name = "老周";
        third.number3 = "01012345678";
        book_.AddContact("同事", third);
    }
    // Records the number and reports success with 0, without placing any call.
    int Dial(const std::string& box) override {
        dialled.push_back(box);
        return 0;
    }
    ContactBook& Contacts() override { return book_; }

    std::vector<std::string> dialled;

private:
    PreferenceSetting settings_{"/dev/null"};
    ContactBook book_;
    WebServerInterface portal_;
};

struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

class ContactsPageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainFrameDlg>(phone);
        page = window->Contacts();
        page->SetMessenger([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            shown.push_back({icon, title, text});
        });
        // Page 1 is the contacts page; waiting for exposure gives the group widget its real
        // geometry before any test clicks by coordinates.
        window->ShowPage(1);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        groups = page->Groups();
    }
    void TearDown() override {
        if (page->OpenDialog()) page->OpenDialog()->reject();
        menu.reset();  // a child of the page: it goes first
        window.reset();
    }
    void ClickAt(QPoint point) { QTest::mouseClick(groups, Qt::LeftButton, {}, point); }
    void ClickHeader(int group) { ClickAt(groups->HeaderRect(group).center()); }
    void ClickContact(int group, int index) {
        // Clicks 30 pixels right of and 8 pixels below the row's top-left corner, a point inside
        // the row.
        ClickAt(groups->ContactRect(group, index).topLeft() + QPoint(30, 8));
    }
    // The menu as a right click would show it; its actions by their texts.
    std::map<QString, QAction*> Menu() {
        // Builds the menu without showing it, so no popup loop runs; resetting deletes the
        // previous one. Separators are skipped, and a repeated text would keep only its last
        // action.
        menu.reset(groups->BuildMenu());
        std::map<QString, QAction*> actions;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) actions[a->text()] = a;
        return actions;
    }
    // Indexes the book in display order: 0 is 好友, 1 家人 (empty), 2 同事, 3 同学.
    const ContactGroup& Group(int g) { return phone.Contacts().Groups()[g]; }

    RecordingBackend phone;
    std::unique_ptr<MainFrameDlg> window;
    ContactsPage* page = nullptr;
    CContGrpWnd* groups = nullptr;
    std::unique_ptr<QMenu> menu;
    std::vector<Shown> shown;
};

}  // namespace

TEST_F(ContactsPageWindowTest, AGroupOpensAndClosesOnItsHeaderAndRowsKeepTheirHeights) {
    // Six groups, all closed, contribute one header height each.
    const int closed = 6 * CContGrpWnd::kGroupHeight;
    EXPECT_EQ(groups->ContentHeight(), closed);
    EXPECT_FALSE(Group(0).expanded);

    ClickHeader(0);
    EXPECT_TRUE(Group(0).expanded);
    EXPECT_EQ(groups->CurrentGroup(), 0);
    // Five contacts open: 27 + 5 * 22 = 137 pixels before the next group.
    EXPECT_EQ(groups->GroupTop(1), 137);
    EXPECT_EQ(groups->ContentHeight(), closed + 5 * CContGrpWnd::kContactHeight);
    ClickHeader(2);
    EXPECT_TRUE(Group(2).expanded);
    // Selects 李四 in the open group 0 so the screenshot shows a chosen row.
    ClickContact(0, 1);
    Screenshot(window.get(), "contacts_page");

    ClickHeader(0);
    EXPECT_FALSE(Group(0).expanded);
    // With group 0 closed again, group 1 starts right after a single header.
    EXPECT_EQ(groups->GroupTop(1), CContGrpWnd::kGroupHeight);
    // A click under the last group picks nothing.
    ClickAt(QPoint(10, groups->ContentHeight() + 5));
    EXPECT_EQ(groups->CurrentGroup(), 0);
}

TEST_F(ContactsPageWindowTest, TheScrollBarShowsOnlyWhenTheGroupsAreTallerThanThePage) {
    // Closed headers take 6 × 27 = 162 pixels, which fit in 200; opening 好友 adds 5 × 22 = 110 for
    // 272, which do not, and the empty 家人 adds nothing. The event processing lets the layout apply
    // each height.
    page->Scroller()->setFixedHeight(200);
    QApplication::processEvents();
    EXPECT_FALSE(page->Scroller()->verticalScrollBar()->isVisible());
    ClickHeader(0);
    ClickHeader(1);
    QApplication::processEvents();
    EXPECT_TRUE(page->Scroller()->verticalScrollBar()->isVisible());
    EXPECT_EQ(page->Scroller()->verticalScrollBar()->singleStep(), 10);
}

TEST_F(ContactsPageWindowTest, TheMenuFollowsWhatIsChosen) {
    const QString call = "发起呼叫", sms = "发送短信", add = "新建联系人", edit = "修改联系人资料",
                  remove = "删除联系人";
    const struct {
        const char* what;
        std::function<void()> choose;
        bool contactCommands;
        bool add;
    } cases[] = {
        {"nothing chosen", [] {}, false, false},
        {"a group header", [&] { ClickHeader(0); }, false, true},
        {"a contact", [&] { ClickContact(0, 2); }, true, true},
    };
    // The cases share one page, so each starts from the previous choice: the header click opens
    // group 0, which is what makes row 2 of group 0 clickable in the next case.
    for (const auto& c : cases) {
        c.choose();
        auto actions = Menu();
        // The menu always holds the same five commands; what is chosen only changes which are
        // enabled.
        ASSERT_EQ(actions.size(), 5u) << c.what;
        for (const QString& t : {call, sms, edit, remove})
            EXPECT_EQ(actions[t]->isEnabled(), c.contactCommands) << c.what;
        EXPECT_EQ(actions[add]->isEnabled(), c.add) << c.what;
    }
}

TEST_F(ContactsPageWindowTest, ACallFromAContactGoesThroughTheDialPanel) {
    // Groups 0 to 2 are opened so that the rows used by the cases have rectangles.
    ClickHeader(0);
    ClickHeader(1);  // 家人, empty
    ClickHeader(2);  // 同事: 老周 with only his third number
    const struct {
        const char* what;
        int group;
        int index;
        std::function<void()> call;
        std::string number;
    } cases[] = {
        {"menu", 0, 2, [&] { Menu()["发起呼叫"]->trigger(); }, "02088880000"},
        {"double click", 0, 0,
         [&] {
             QTest::mouseDClick(groups, Qt::LeftButton, {},
                                groups->ContactRect(0, 0).topLeft() + QPoint(30, 8));
         },
         "13900000001"},
        {"the call icon", 2, 0, [&] { ClickAt(groups->CallIconRect(2, 0).center()); }, "01012345678"},
    };
    for (const auto& c : cases) {
        // Each call switches to the dial page, so every case first returns to the contacts page
        // before choosing its contact.
        window->ShowPage(1);
        ClickContact(c.group, c.index);
        ASSERT_NE(groups->SelectedContact(), nullptr) << c.what;
        // Cleared per case so that exactly one dial from this case's action is counted.
        phone.dialled.clear();
        c.call();
        ASSERT_EQ(phone.dialled.size(), 1u) << c.what;
        EXPECT_EQ(phone.dialled[0], c.number) << c.what;
        // A call from a contact lands on page 0 with the number in the dial box, as well as
        // dialling it.
        EXPECT_EQ(window->CurrentPage(), 0) << c.what;
        EXPECT_EQ(window->Dial()->NumberBox()->text().toStdString(), c.number) << c.what;
    }
}

TEST_F(ContactsPageWindowTest, NewContactGoesIntoTheChosenGroupAndADuplicateNameIsRefusedAloud) {
    ClickHeader(2);  // 同事 is current
    // With nothing chosen but a header, the new contact defaults to that header's group.
    Menu()["新建联系人"]->trigger();
    auto* dlg = qobject_cast<NewContactDlg*>(page->OpenDialog());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "新增联系人");
    EXPECT_EQ(dlg->GroupList()->currentText(), "同事");
    EXPECT_EQ(dlg->GroupList()->count(), 6);
    Screenshot(dlg, "new_contact");

    // The form's checks keep the dialog open.
    dlg->accept();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "请输入联系人用户名或者昵称");
    dlg->NameEdit()->setText("钱八");
    dlg->accept();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "请输入联系人电话号码");
    EXPECT_TRUE(dlg->isVisible());

    dlg->NumberEdit()->setText("13900000008");
    // The group picked in the dialog wins over the page's current group.
    dlg->GroupList()->setCurrentText("好友");
    dlg->accept();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_FALSE(dlg->isVisible());
    // 好友 had five contacts, so the new one is the sixth, at the end.
    ASSERT_EQ(Group(0).contacts.size(), 6u);
    EXPECT_EQ(Group(0).contacts.back().name, "钱八");
    EXPECT_EQ(Group(0).contacts.back().DialNumber(), "13900000008");
    QApplication::processEvents();

    // The page's add button; the same name again in the same group is told, not dropped.
    page->AddButton()->click();
    dlg = qobject_cast<NewContactDlg*>(page->OpenDialog());
    ASSERT_NE(dlg, nullptr);
    // The page's current group is still 同事; choosing 好友 in the earlier dialog did not change it.
    EXPECT_EQ(dlg->GroupList()->currentText(), "同事");
    // 张三 already exists in 好友, which is what triggers the duplicate warning.
    dlg->NameEdit()->setText("张三");
    dlg->NumberEdit()->setText("13900000009");
    dlg->GroupList()->setCurrentText("好友");
    dlg->accept();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].icon, QMessageBox::Warning);
    EXPECT_EQ(shown[2].text, "该组已有同名联系人，联系人未保存！");
    EXPECT_TRUE(dlg->isVisible()) << "what was typed stays for the user to change";
    EXPECT_EQ(Group(0).contacts.size(), 6u);
}

TEST_F(ContactsPageWindowTest, EditingKeepsTheHiddenFieldsAndDeleteAsksFirst) {
    Contact full = Named("周九", "13900000010");
    full.nickname = "小九";
    full.number2 = "02000000000";
    full.remark = "老同学";
    // The contact is added to the book directly, not through the page, so Refresh is needed before
    // the page shows it; 同学 was empty, so the new contact is row 0 of group 3.
    ASSERT_EQ(phone.Contacts().AddContact("同学", full), AddContactResult::kAdded);
    page->Refresh();
    ClickHeader(3);
    ClickContact(3, 0);
    Menu()["修改联系人资料"]->trigger();
    auto* dlg = qobject_cast<NewContactDlg*>(page->OpenDialog());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->Editing());
    // In edit mode the group cannot be changed, so its list is hidden.
    EXPECT_FALSE(dlg->GroupList()->isVisible());
    EXPECT_EQ(dlg->NameEdit()->text(), "周九");
    Screenshot(dlg, "edit_contact");
    dlg->NameEdit()->setText("周久");
    dlg->accept();
    const Contact& edited = Group(3).contacts[0];
    EXPECT_EQ(edited.name, "周久");
    EXPECT_EQ(edited.nickname, "小九");
    EXPECT_EQ(edited.number2, "02000000000");
    EXPECT_EQ(edited.remark, "老同学");
    QApplication::processEvents();

    // No comes first: it must leave the contact in place, and only then can Yes be checked
    // removing it.
    for (const bool yes : {false, true}) {
        Menu()["删除联系人"]->trigger();
        auto* box = qobject_cast<QMessageBox*>(page->OpenMessage());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "用户删除");
        EXPECT_EQ(box->text(), "真的要删除该用户吗？");
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        QApplication::processEvents();
        EXPECT_EQ(Group(3).contacts.size(), yes ? 0u : 1u);
    }
    // Deleting the chosen contact also clears the selection.
    EXPECT_EQ(groups->SelectedContact(), nullptr);
}

TEST_F(ContactsPageWindowTest, ShortMessageToTheChosenContact) {
    ClickHeader(0);
    ClickContact(0, 3);
    Menu()["发送短信"]->trigger();
    auto* dlg = qobject_cast<SmsDlg*>(page->OpenDialog());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->Recipients()->text(), "13900000004");
    EXPECT_TRUE(dlg->isVisible());
    Screenshot(dlg, "sms_from_contacts");
}

TEST_F(ContactsPageWindowTest, TheDialPagesAddButtonTakesTheNumberIntoTheFirstGroup) {
    ClickHeader(2);  // another group current: the dial page's button still files into 好友
    window->ShowPage(0);
    const struct {
        QString box;
        QString preset;
    } cases[] = {{"02088886666", "02088886666"}, {"1234567890123", ""}};
    for (const auto& c : cases) {
        window->Dial()->NumberBox()->setText(c.box);
        // The add button is found by its tooltip among the dial panel's skinned buttons.
        for (auto* b : window->Dial()->findChildren<CSXButton*>())
            if (b->toolTip() == "添加联系人") b->click();
        auto* dlg = qobject_cast<NewContactDlg*>(page->OpenDialog());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->NumberEdit()->text(), c.preset);
        EXPECT_EQ(dlg->GroupList()->currentText(), "好友");
        // Each dialog is dismissed and its events run before the next case opens another one.
        dlg->reject();
        QApplication::processEvents();
    }
}

TEST_F(ContactsPageWindowTest, RechargeOpensFromTheButtonAndTheTrayMenu) {
    // Triggers the tray action by its text, the same way a user's menu choice would.
    for (QAction* a : window->TrayMenu()->actions()) {
        if (a->text() == "话费充值") a->trigger();
    }
    ASSERT_NE(window->OpenRecharge(), nullptr);
    Screenshot(window->OpenRecharge(), "recharge_from_tray");
    window->OpenRecharge()->close();
    // Once the closed dialog's events have run, the window no longer reports an open recharge
    // dialog, so the button can open a new one.
    QApplication::processEvents();
    EXPECT_EQ(window->OpenRecharge(), nullptr);
    for (auto* b : window->findChildren<CSXButton*>())
        if (b->toolTip() == "点击开始充值") b->click();
    ASSERT_NE(window->OpenRecharge(), nullptr);
    window->OpenRecharge()->close();
}

int main(int argc, char** argv) {
    // The offscreen platform is set only when none is given, so a run can still choose a visible
    // one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The skin images are loaded before any test builds a window.
    Gallery().Load({QStringLiteral(PEXILO_GALLERY_DIR)});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
