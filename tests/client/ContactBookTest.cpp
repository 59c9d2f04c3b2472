// The address book model: groups, the merge of the portal's copy, the upload pages and the rules
// that keep an upload from wiping the portal's book.
#include "client/ContactBook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TextConversion.h"
#include "client/ContactSync.h"

using portal::PortalContact;

namespace {

// Book contacts hold UTF-8 text, but the records that UploadRecords produces carry the narrow form
// of the same names (see up[1] and the expected upload below), so expected portal records are
// built through this conversion.
std::string G(const std::string& utf8) {
    return HWSW::Utf8ToNarrow(utf8);
}

// Only name and number are set and every other field stays empty, so a whole-contact comparison
// such as the one on Groups()[0].contacts[1] checks just these two values.
Contact Named(const std::string& name, const std::string& number) {
    Contact c;
    c.name = name;
    c.number = number;
    return c;
}

// Names are collected in the book's own order, so a comparison checks both which groups exist and
// the order in which they were created or appended.
std::vector<std::string> GroupNames(const ContactBook& book) {
    std::vector<std::string> names;
    for (const ContactGroup& g : book.Groups()) names.push_back(g.name);
    return names;
}

// Every record is kind 2, with distinct numbers and names: Records(3) gives 13900001000/c0,
// 13900001001/c1 and 13900001002/c2. Each call starts again from 1000, so two calls repeat the
// same records.
std::vector<PortalContact> Records(int count) {
    std::vector<PortalContact> records;
    for (int i = 0; i < count; ++i)
        records.push_back({2, "1390000" + std::to_string(1000 + i), "c" + std::to_string(i)});
    return records;
}

// A portal that records the upload pages and fails the pages it is told to.
struct FakePortal {
    std::vector<std::vector<PortalContact>> downloadPages;  // page 1 first
    // A test can set this to claim more pages than downloadPages holds, which exercises the
    // page-count guard in DownloadAll.
    int reportedPages = -1;                                 // -1: downloadPages.size()
    // These are 1-based page numbers; the download callback returns false for them before it
    // touches count or contacts.
    std::vector<int> failingDownloads;
    std::vector<int> failingUploads;
    struct Sent {
        int pages;
        int page;
        std::vector<PortalContact> contacts;
    };
    // Each upload call is recorded before the failure check, so a failing page still appears here.
    // This lets a test count how many pages went out before Upload stopped.
    std::vector<Sent> uploads;

    // The callbacks capture this and read the fields at call time, so the returned pages must not
    // outlive the portal, and fields set before a call take effect.
    contact_sync::PortalPages Pages() {
        contact_sync::PortalPages pages;
        // A page outside 1..downloadPages.size() still succeeds with the page count set and
        // contacts left untouched. That is how an inflated reportedPages runs past the real data.
        pages.download = [this](int page, int& count, std::vector<PortalContact>& contacts) {
            for (int f : failingDownloads)
                if (f == page) return false;
            count = reportedPages >= 0 ? reportedPages : static_cast<int>(downloadPages.size());
            if (page >= 1 && page <= static_cast<int>(downloadPages.size()))
                contacts = downloadPages[page - 1];
            return true;
        };
        // Besides the page number, the callback receives the total page count, which is kept so a
        // test can check that each page carries the same total.
        pages.upload = [this](int count, int page, const std::vector<PortalContact>& contacts) {
            uploads.push_back({count, page, contacts});
            for (int f : failingUploads)
                if (f == page) return false;
            return true;
        };
        return pages;
    }
};

}  // namespace

TEST(ContactTest, DialNumberIsTheFirstNumberSetAndTheDisplayNameFallsBackToTheNickname) {
    struct Case {
        std::vector<std::string> numbers;  // number .. number4
        std::string dial;
    } cases[] = {
        {{"1", "2", "3", "4"}, "1"}, {{"", "2", "3", ""}, "2"}, {{"", "", "3", ""}, "3"},
        {{"", "", "", "4"}, "4"},    {{"", "", "", ""}, ""},
    };
    // DialNumber is the first non-empty number in the order number, number2, number3, number4.
    // When all four are empty it is empty.
    for (const Case& c : cases) {
        Contact contact;
        contact.number = c.numbers[0];
        contact.number2 = c.numbers[1];
        contact.number3 = c.numbers[2];
        contact.number4 = c.numbers[3];
        EXPECT_EQ(contact.DialNumber(), c.dial);
    }
    // DisplayName falls back to the nickname only while name is empty; setting name overrides it.
    Contact nick;
    nick.nickname = "Bo";
    EXPECT_EQ(nick.DisplayName(), "Bo");
    nick.name = "Bob";
    EXPECT_EQ(nick.DisplayName(), "Bob");
}

TEST(ContactGroupTest, BuiltInGroupsAndThePortalKindMapping) {
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    EXPECT_EQ(GroupNames(book), (std::vector<std::string>{"好友", "家人", "同事", "同学", "网友", "其它"}));
    // Kinds 1 and 2 swap, kinds 3 to 6 keep their value, and everything else, including 0, 7 and
    // negatives, maps to 6.
    const int kinds[][2] = {{1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {0, 6}, {7, 6}, {-1, 6}};
    for (const auto& k : kinds) EXPECT_EQ(PortalGroupKind(k[0]), k[1]) << k[0];

    // Groups are added only to a book with no groups, so a second call leaves the six in place.
    book.AddBuiltInGroupsIfEmpty();  // not twice
    EXPECT_EQ(book.Groups().size(), 6u);
}

TEST(ContactGroupTest, FindByAliasOrNameAndAddRefusesADuplicateNameWithAReason) {
    ContactBook book;
    ContactGroup work;
    work.groupId = 9;
    work.alias = "work";
    work.name = "同事";
    book.AddGroup(work);

    // Either the alias or the name finds the same group object, and the match is case-sensitive.
    EXPECT_EQ(book.FindGroup("work"), book.FindGroup("同事"));
    EXPECT_EQ(book.FindGroup("Work"), nullptr);
    EXPECT_EQ(book.AddContact("work", Named("张三", "13900000001")), AddContactResult::kAdded);
    // The duplicate check compares names within the group and ignores the number, so a second
    // contact with the same name is refused even with another number.
    EXPECT_EQ(book.AddContact("同事", Named("张三", "13900000009")), AddContactResult::kDuplicateName);
    EXPECT_EQ(book.AddContact("nowhere", Named("李四", "1")), AddContactResult::kNoSuchGroup);
    // A refused add stores nothing, while the one successful AddContact marks the book as changed
    // by the user.
    EXPECT_EQ(book.ContactCount(), 1u);
    EXPECT_TRUE(book.ChangedByUser());
}

TEST(ContactMergeTest, EveryDownloadedContactIsKeptEvenInAGroupTheBookLacked) {
    ContactBook book;
    ContactGroup customers;  // an imported book with only group 5
    customers.groupId = 5;
    customers.name = "网友";
    customers.contacts.push_back(Named("张三", "13900000001"));
    book.AddGroup(customers);

    const std::vector<PortalContact> records = {
        {5, "13900000001", G("张三")},  // already there: not doubled
        {5, "13900000002", G("张三")},  // the same name, another number: kept
        {2, "13900000003", G("妈妈")},  // kind 2 is group 1 "好友"
        {1, "13900000004", G("爸爸")},  // kind 1 is group 2 "家人"
        {9, "13900000005", G("某人")},  // an unknown kind lands in "其它"
        {1, "13900000004", G("爸爸")},  // a record the portal holds twice
    };
    // The result is 4 because the contact already in group 5 and the record repeated at the end
    // are both skipped. New groups are appended after the existing one in first-seen order: kind
    // 2, then kind 1, then the unknown kind 9.
    EXPECT_EQ(book.MergeDownloaded(records), 4u);
    EXPECT_EQ(GroupNames(book), (std::vector<std::string>{"网友", "好友", "家人", "其它"}));
    ASSERT_EQ(book.Groups()[0].contacts.size(), 2u);
    EXPECT_EQ(book.Groups()[0].contacts[1], Named("张三", "13900000002"));
    EXPECT_EQ(book.Groups()[1].contacts.at(0).name, "妈妈");
    EXPECT_EQ(book.Groups()[2].contacts.at(0).name, "爸爸");
    // A merge does not count as a user change, which matters for the upload permission checked
    // further down.
    EXPECT_FALSE(book.ChangedByUser());

    // Uploading what was merged gives the portal back every distinct record.
    const std::vector<PortalContact> up = book.UploadRecords();
    // There are five records: the imported contact plus the four merged ones. up[0] is the
    // imported contact, and group 5 maps back to kind 5 while the first group maps back to kind 2.
    EXPECT_EQ(up.size(), 5u);
    EXPECT_EQ(up[1], (PortalContact{5, "13900000002", G("张三")}));
    EXPECT_EQ(up[2], (PortalContact{2, "13900000003", G("妈妈")}));
}

// A count that is an exact multiple of 50, including 0, ends with an empty page: 100 records give
// 50, 50 and 0. 120 records give 50, 50 and 20.
TEST(ContactUploadTest, PagesOfFiftyEachWithOnlyItsOwnContacts) {
    struct Case {
        int records;
        std::vector<std::size_t> pageSizes;
    } cases[] = {
        {0, {0}}, {1, {1}}, {49, {49}}, {50, {50, 0}}, {51, {50, 1}}, {100, {50, 50, 0}}, {120, {50, 50, 20}},
    };
    for (const Case& c : cases) {
        const std::vector<PortalContact> records = Records(c.records);
        const auto pages = UploadPages(records);
        std::vector<std::size_t> sizes;
        std::vector<PortalContact> joined;
        for (const auto& page : pages) {
            sizes.push_back(page.size());
            joined.insert(joined.end(), page.begin(), page.end());
        }
        EXPECT_EQ(sizes, c.pageSizes) << c.records;
        // Joining the pages back gives the original sequence, so records keep their order and none
        // is lost or repeated across pages.
        EXPECT_EQ(joined, records) << c.records;
    }
}

TEST(ContactUploadTest, UploadRecordsCarryKindDialNumberAndDisplayName) {
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    Contact onlyThird;
    onlyThird.nickname = "小王";
    onlyThird.number3 = "02012345678";
    ASSERT_EQ(book.AddContact("好友", onlyThird), AddContactResult::kAdded);
    ASSERT_EQ(book.AddContact("家人", Named("妈妈", "13900000001")), AddContactResult::kAdded);
    // The first record takes number3, because it is the only number set, and the nickname, because
    // there is no name. Group 1 maps to kind 2 and group 2 maps to kind 1.
    EXPECT_EQ(book.UploadRecords(),
              (std::vector<PortalContact>{{2, "02012345678", G("小王")}, {1, "13900000001", G("妈妈")}}));
}

TEST(ContactUploadTest, StopsAtTheFirstFailedPageAndNamesIt) {
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    FakePortal portal;
    // Merging one downloaded page of 51 records gives 51 contacts, which upload as two pages of 50
    // and 1.
    portal.downloadPages = {Records(51)};
    contact_sync::ApplyDownload(book, contact_sync::DownloadAll(portal.Pages()));
    ASSERT_EQ(book.ContactCount(), 51u);

    const struct {
        std::vector<int> failing;
        contact_sync::UploadResult::Outcome outcome;
        int failedPage;
        std::size_t sent;
    } cases[] = {
        {{}, contact_sync::UploadResult::kUploaded, 0, 2},
        {{1}, contact_sync::UploadResult::kPageFailed, 1, 1},
        {{2}, contact_sync::UploadResult::kPageFailed, 2, 2},  // the last page's result is not the only one
    };
    // Recorded uploads are cleared per case. Each page is sent with the total of 2. A failure on
    // page 1 stops after one send, and a failure on the last page is still reported as page 2.
    for (const auto& c : cases) {
        portal.uploads.clear();
        portal.failingUploads = c.failing;
        const contact_sync::UploadResult result = contact_sync::Upload(book, portal.Pages());
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.failedPage, c.failedPage);
        ASSERT_EQ(portal.uploads.size(), c.sent);
        EXPECT_EQ(portal.uploads[0].pages, 2);
        EXPECT_EQ(portal.uploads[0].contacts.size(), 50u);
        if (c.sent == 2) {
            EXPECT_EQ(portal.uploads[1].contacts.size(), 1u);
        }
    }
    // Describe names the failed page together with the total page count.
    portal.failingUploads = {1};
    EXPECT_EQ(contact_sync::Describe(contact_sync::Upload(book, portal.Pages())),
              "address book upload failed at page 1 of 2");
}

TEST(ContactUploadTest, NeverWipesThePortalBookWithoutTheUser) {
    const std::vector<PortalContact> portalBook = {{2, "13900000001", G("张三")},
                                                   {1, "13900000002", G("李四")}};
    using P = ContactBook::UploadPermission;
    struct Case {
        const char* what;
        std::vector<int> failingDownloads;  // pages of the download that fail
        int downloadPagesOfPortal;          // 1 or 2 pages
        bool userAdds;
        bool userDeletesAll;
        P permission;
    } cases[] = {
        {"download failed, nothing changed", {1}, 1, false, false, P::kNothingKnown},
        {"second page failed, nothing changed", {2}, 2, false, false, P::kNothingKnown},
        {"download complete", {}, 1, false, false, P::kAllowed},
        {"download failed, the user added a contact", {1}, 1, true, false, P::kAllowed},
        {"download complete, the user emptied the book", {}, 2, false, true, P::kAllowed},
    };
    // Each case starts from a fresh book and a fresh portal, so no completeness or user change
    // carries over from the previous case.
    for (const Case& c : cases) {
        ContactBook book;
        book.AddBuiltInGroupsIfEmpty();
        FakePortal portal;
        // In the two-page layout, failing page 2 leaves a partial download that must not count as
        // knowing the portal's book.
        portal.downloadPages =
            c.downloadPagesOfPortal == 1
                ? std::vector<std::vector<PortalContact>>{portalBook}
                : std::vector<std::vector<PortalContact>>{{portalBook[0]}, {portalBook[1]}};
        portal.failingDownloads = c.failingDownloads;
        // ApplyDownload records on the book whether the download completed. Together with any user
        // change, that decides MayUpload.
        contact_sync::ApplyDownload(book, contact_sync::DownloadAll(portal.Pages()));
        if (c.userAdds) {
            ASSERT_EQ(book.AddContact("同事", Named("王五", "13900000003")), AddContactResult::kAdded);
        }
        if (c.userDeletesAll) {
            // Groups() is read again on every pass because each RemoveContact(g, 0) takes the
            // group's first contact out of the book.
            for (std::size_t g = 0; g < book.Groups().size(); ++g)
                while (!book.Groups()[g].contacts.empty()) book.RemoveContact(g, 0);
        }
        const contact_sync::UploadResult result = contact_sync::Upload(book, portal.Pages());
        EXPECT_EQ(result.permission, c.permission) << c.what;
        // The fake portal receives pages only when permission is kAllowed. A failed download
        // without user edits sends nothing.
        EXPECT_EQ(portal.uploads.empty(), c.permission != P::kAllowed) << c.what;
    }
}

TEST(ContactUploadTest, AnEmptyBookIsNotUploadedOverTheDownloadedOneUnlessTheUserEmptiedIt) {
    // The merge puts every downloaded contact into the book, so the only way to an empty book
    // after a good download is the user's; a book that lost its contacts any other way (here a
    // book told of a download it never merged) must not go up.
    ContactBook book;
    // The book is told of a complete download of 3 contacts but holds none and has no user change,
    // so uploading it would empty the portal.
    book.NoteDownload(true, 3);
    EXPECT_EQ(book.MayUpload(), ContactBook::UploadPermission::kWouldEmptyPortal);
    // With 0 downloaded contacts, an empty book matches what the portal had, so the upload is
    // allowed.
    book.NoteDownload(true, 0);
    EXPECT_EQ(book.MayUpload(), ContactBook::UploadPermission::kAllowed);
}

TEST(ContactUploadTest, ASecondLoginWhoseDownloadFailsKeepsWhatTheFirstMerged) {
    FakePortal portal;
    portal.downloadPages = {{{2, "13900000001", G("张三")}}};
    ContactBook book;
    book.AddBuiltInGroupsIfEmpty();
    contact_sync::ApplyDownload(book, contact_sync::DownloadAll(portal.Pages()));
    portal.failingDownloads = {1};
    // The failed second download does not reset the completeness the first one recorded, and the
    // one merged contact stays in the book.
    contact_sync::ApplyDownload(book, contact_sync::DownloadAll(portal.Pages()));
    EXPECT_TRUE(book.DownloadComplete());
    EXPECT_EQ(book.ContactCount(), 1u);
    EXPECT_EQ(contact_sync::Upload(book, portal.Pages()).outcome, contact_sync::UploadResult::kUploaded);
}

TEST(ContactDownloadTest, AllPagesOrIncompleteAndAnAbsurdPageCountIsNotFollowed) {
    FakePortal portal;
    // Records(2) and Records(1) share their first record, so the 3 returned contacts show that
    // pages are concatenated without removing duplicates.
    portal.downloadPages = {Records(2), Records(1)};
    contact_sync::Download d = contact_sync::DownloadAll(portal.Pages());
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.contacts.size(), 3u);

    // When page 2 fails, page 1's two contacts are still returned but complete is false.
    portal.failingDownloads = {2};
    d = contact_sync::DownloadAll(portal.Pages());
    EXPECT_FALSE(d.complete);
    EXPECT_EQ(d.contacts.size(), 2u);  // shown, but they do not make the book known

    portal.failingDownloads = {};
    // Pages beyond the real data succeed with no contacts, yet DownloadAll reports incomplete
    // rather than walking the claimed page count.
    portal.reportedPages = 2000000000;
    d = contact_sync::DownloadAll(portal.Pages());
    EXPECT_FALSE(d.complete);
}

TEST(ContactFormTest, ANameOrNicknameAndOneNumberAreNeeded) {
    const struct {
        Contact contact;
        std::string text;
    } cases[] = {
        {Contact{}, "请输入联系人用户名或者昵称"},
        {Contact{"", "", "139", "", "", "", ""}, "请输入联系人用户名或者昵称"},
        {Contact{"甲", "", "", "", "", "", "备注"}, "请输入联系人电话号码"},
        {Contact{"", "小甲", "", "", "", "139", ""}, ""},
        {Contact{"甲", "", "139", "", "", "", ""}, ""},
    };
    // Aggregate order is name, nickname, number to number4, then remark. The name-or-nickname
    // check comes first, so a number without a name gets the name message. Any one of the four
    // numbers satisfies the second check, as number4 does in the fourth case.
    for (const auto& c : cases) EXPECT_EQ(ContactFormCheck(c.contact).Chinese(), c.text);
    EXPECT_EQ(AddContactText(AddContactResult::kDuplicateName).Chinese(),
              "该组已有同名联系人，联系人未保存！");
}
