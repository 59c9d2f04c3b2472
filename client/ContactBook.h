// The subscriber's address book: contacts in groups, as the contacts page shows them and as the
// portal stores them.
//
// The book lives in memory only. It is filled at start-up from the legacy "Addr.dat" (see
// LegacyAddressBook.h) or, when that leaves it empty, with the six built-in groups; after login
// the portal's copy is merged in; at exit the whole book replaces the portal's copy (see
// ContactSync.h). Because that upload replaces, the book remembers what it knows of the portal's
// copy and whether the user changed anything, so that a failed download never turns into a wiped
// portal book.
//
// Text here is UTF-8; the portal's records and the legacy file carry GBK, converted at the edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/PhoneText.h"
#include "portal/PortalAnswer.h"

struct Contact {
    std::string name;
    std::string nickname;
    std::string number;
    std::string number2;
    std::string number3;
    std::string number4;
    std::string remark;

    // The first of the four numbers that is not empty; empty when all are.
    const std::string& DialNumber() const;
    // `name`, or `nickname` when the name is empty.
    const std::string& DisplayName() const;
    bool operator==(const Contact&) const = default;
};

struct ContactGroup {
    std::int32_t groupId = 0;
    std::string name = "Others";
    std::string alias;  // empty for the built-in groups
    bool expanded = false;
    std::vector<Contact> contacts;
};

// The portal files each contact under a group kind; kinds and group identifiers map onto each
// other by swapping 1 and 2, keeping 3, 4 and 5, and sending everything else to 6. The same
// mapping serves both directions.
int PortalGroupKind(std::int32_t groupId);

enum class AddContactResult { kAdded, kNoSuchGroup, kDuplicateName };
// What the user is told when a contact is not added.
PhoneText AddContactText(AddContactResult result);

// The new-contact form's checks: a name or a nickname, and at least one number. Empty when the
// contact may be saved, else the text to show.
PhoneText ContactFormCheck(const Contact& contact);

// A group's name as the page shows it: a built-in group under its own name is one of our texts
// (translated by the windows); any other name is the user's or the portal's, shown as it is.
PhoneText GroupTitle(const ContactGroup& group);

class ContactBook {
public:
    // Upload pages hold this many contacts.
    static constexpr std::size_t kUploadPageSize = 50;

    const std::vector<ContactGroup>& Groups() const { return groups_; }
    std::size_t ContactCount() const;

    // The first group whose alias or name equals `text`, or null.
    ContactGroup* FindGroup(std::string_view text);
    const ContactGroup* FindGroup(std::string_view text) const;
    ContactGroup* GroupById(std::int32_t groupId);

    // Groups as read from a file, in their order, not a change by the user.
    void AddGroup(ContactGroup group) { groups_.push_back(std::move(group)); }
    // The six built-in groups ("好友", "家人", "同事", "同学", "网友", "其它"), when the book
    // has no group at all.
    void AddBuiltInGroupsIfEmpty();

    // The user's own edits. Adding refuses a name the group already holds (the caller tells the
    // user); a contact is addressed by its group's index and its index in the group.
    AddContactResult AddContact(std::string_view groupText, Contact contact);
    bool ReplaceContact(std::size_t group, std::size_t index, Contact contact);
    bool RemoveContact(std::size_t group, std::size_t index);
    void SetExpanded(std::size_t group, bool expanded);

    // The portal's book, downloaded at login: every record becomes a contact of the group its
    // kind maps to (the built-in group is added when the book lacks it). A record is skipped only
    // when its group already holds a contact of the same name and number; a second contact of
    // the same name with another number is kept. Returns the number of contacts added.
    std::size_t MergeDownloaded(const std::vector<portal::PortalContact>& records);

    // What the download at login achieved: `complete` when every page arrived; `portalContacts`
    // the number of records the portal holds (meaningful only when complete). A failed download
    // after a complete one (a second login of the run) changes nothing.
    void NoteDownload(bool complete, std::size_t portalContacts);
    bool DownloadComplete() const { return downloadComplete_; }
    bool ChangedByUser() const { return changedByUser_; }

    // One record per contact, in group and contact order: the group's portal kind, the dial
    // number and the display name (GBK).
    std::vector<portal::PortalContact> UploadRecords() const;

    // Why the book may or may not replace the portal's copy.
    enum class UploadPermission {
        kAllowed,
        kNothingKnown,     // the download failed and the user changed nothing
        kWouldEmptyPortal  // an empty book over a portal book that holds contacts, not the user's doing
    };
    UploadPermission MayUpload() const;

private:
    std::vector<ContactGroup> groups_;
    bool downloadComplete_ = false;
    std::size_t portalContacts_ = 0;
    bool changedByUser_ = false;
};

// The upload of `records` in pages of ContactBook::kUploadPageSize: records / 50 + 1 pages (50
// records make two pages, the second empty), each page holding only its own records.
std::vector<std::vector<portal::PortalContact>> UploadPages(
    const std::vector<portal::PortalContact>& records);
