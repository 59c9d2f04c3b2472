/*
 * Implements the address book's rules: the built-in groups, the portal kind mapping, user edits,
 * merging the downloaded portal book, and the upload decision and paging. AddContact,
 * ReplaceContact and RemoveContact set changedByUser_, while AddGroup, the built-in groups and
 * MergeDownloaded leave it unset. NoteDownload records what the download achieved, and MayUpload
 * weighs those flags with ContactCount before UploadRecords and UploadPages build what goes to the
 * portal.
 */
#include "client/ContactBook.h"

#include <algorithm>

#include "app/TextConversion.h"

namespace {

struct BuiltInGroup {
    std::int32_t groupId;
    const char* name;
};
// Every identifier PortalGroupKind returns, 1 to 6, has an entry here, which MergeDownloaded
// relies on when it adds a missing group.
constexpr BuiltInGroup kBuiltInGroups[] = {
    {1, "好友"}, {2, "家人"}, {3, "同事"}, {4, "同学"}, {5, "网友"}, {6, "其它"},
};

ContactGroup BuiltIn(const BuiltInGroup& entry) {
    ContactGroup group;
    group.groupId = entry.groupId;
    group.name = entry.name;
    return group;
}

bool HoldsName(const ContactGroup& group, const std::string& name) {
    return std::any_of(group.contacts.begin(), group.contacts.end(),
                       [&](const Contact& c) { return c.name == name; });
}

}  // namespace

const std::string& Contact::DialNumber() const {
    for (const std::string* n : {&number, &number2, &number3, &number4}) {
        if (!n->empty()) return *n;
    }
    // When all four are empty, number4 is itself empty, and returning the member keeps the
    // reference valid for as long as the contact lives.
    return number4;
}

const std::string& Contact::DisplayName() const {
    return name.empty() ? nickname : name;
}

// For example, identifier 1 gives kind 2 and kind 2 gives identifier 1; 7, 0 or a negative value
// gives 6.
int PortalGroupKind(std::int32_t groupId) {
    switch (groupId) {
        case 1:
            return 2;
        case 2:
            return 1;
        case 3:
        case 4:
        case 5:
            return groupId;
        default:
            return 6;
    }
}

PhoneText AddContactText(AddContactResult result) {
    switch (result) {
        case AddContactResult::kAdded:
            return {};
        case AddContactResult::kNoSuchGroup:
            return PhoneText("找不到该联系人组，联系人未保存！");
        case AddContactResult::kDuplicateName:
            return PhoneText("该组已有同名联系人，联系人未保存！");
    }
    return {};
}

PhoneText ContactFormCheck(const Contact& contact) {
    if (contact.name.empty() && contact.nickname.empty()) return PhoneText("请输入联系人用户名或者昵称");
    if (contact.DialNumber().empty()) return PhoneText("请输入联系人电话号码");
    return {};
}

PhoneText GroupTitle(const ContactGroup& group) {
    for (const BuiltInGroup& entry : kBuiltInGroups) {
        // Both the identifier and the name must match, so a built-in group that the user or the
        // portal renamed is shown verbatim.
        if (entry.groupId == group.groupId && group.name == entry.name) return PhoneText(entry.name);
    }
    return PhoneText::Verbatim(group.name);
}

std::size_t ContactBook::ContactCount() const {
    std::size_t count = 0;
    for (const ContactGroup& g : groups_) count += g.contacts.size();
    return count;
}

ContactGroup* ContactBook::FindGroup(std::string_view text) {
    for (ContactGroup& g : groups_) {
        if (g.alias == text || g.name == text) return &g;
    }
    return nullptr;
}

const ContactGroup* ContactBook::FindGroup(std::string_view text) const {
    // The non-const overload changes nothing, so calling it here keeps a single search.
    return const_cast<ContactBook*>(this)->FindGroup(text);
}

ContactGroup* ContactBook::GroupById(std::int32_t groupId) {
    for (ContactGroup& g : groups_) {
        if (g.groupId == groupId) return &g;
    }
    return nullptr;
}

void ContactBook::AddBuiltInGroupsIfEmpty() {
    if (!groups_.empty()) return;
    for (const BuiltInGroup& entry : kBuiltInGroups) groups_.push_back(BuiltIn(entry));
}

AddContactResult ContactBook::AddContact(std::string_view groupText, Contact contact) {
    ContactGroup* group = FindGroup(groupText);
    if (group == nullptr) return AddContactResult::kNoSuchGroup;
    // Only `name` is compared, so two nickname-only contacts, both with empty names, count as the
    // same name.
    if (HoldsName(*group, contact.name)) return AddContactResult::kDuplicateName;
    group->contacts.push_back(std::move(contact));
    changedByUser_ = true;
    return AddContactResult::kAdded;
}

bool ContactBook::ReplaceContact(std::size_t group, std::size_t index, Contact contact) {
    if (group >= groups_.size() || index >= groups_[group].contacts.size()) return false;
    groups_[group].contacts[index] = std::move(contact);
    changedByUser_ = true;
    return true;
}

bool ContactBook::RemoveContact(std::size_t group, std::size_t index) {
    if (group >= groups_.size() || index >= groups_[group].contacts.size()) return false;
    auto& contacts = groups_[group].contacts;
    contacts.erase(contacts.begin() + static_cast<std::ptrdiff_t>(index));
    changedByUser_ = true;
    return true;
}

// An index out of range is ignored, and expanding is display state that does not mark the book as
// changed.
void ContactBook::SetExpanded(std::size_t group, bool expanded) {
    if (group < groups_.size()) groups_[group].expanded = expanded;
}

std::size_t ContactBook::MergeDownloaded(const std::vector<portal::PortalContact>& records) {
    std::size_t added = 0;
    for (const portal::PortalContact& record : records) {
        // The mapping is its own inverse: a portal kind gives the group identifier.
        const std::int32_t groupId = PortalGroupKind(record.id);
        // The group is looked up afresh for each record, because adding a group may move the
        // vector's elements.
        ContactGroup* group = GroupById(groupId);
        if (group == nullptr) {
            // Dropping the record here would delete it from the portal at the next upload.
            for (const BuiltInGroup& entry : kBuiltInGroups) {
                if (entry.groupId == groupId) groups_.push_back(BuiltIn(entry));
            }
            // PortalGroupKind yields 1 to 6, each listed once in kBuiltInGroups, so the loop
            // appended exactly one group and back() is that group.
            group = &groups_.back();
        }
        Contact contact;
        contact.name = HWSW::NarrowToUtf8(record.name);
        contact.number = HWSW::NarrowToUtf8(record.number);
        // The new contact carries only one number, which is compared with each existing contact's
        // DialNumber; a record repeated later in the same download matches the copy just added and
        // is skipped.
        const bool known = std::any_of(group->contacts.begin(), group->contacts.end(), [&](const Contact& c) {
            return c.name == contact.name && c.DialNumber() == contact.number;
        });
        if (known) continue;
        group->contacts.push_back(std::move(contact));
        ++added;
    }
    return added;
}

void ContactBook::NoteDownload(bool complete, std::size_t portalContacts) {
    // A later login whose download fails takes nothing away from what an earlier one merged.
    if (!complete) return;
    downloadComplete_ = true;
    portalContacts_ = portalContacts;
}

std::vector<portal::PortalContact> ContactBook::UploadRecords() const {
    std::vector<portal::PortalContact> records;
    for (const ContactGroup& g : groups_) {
        for (const Contact& c : g.contacts) {
            records.push_back({PortalGroupKind(g.groupId), HWSW::Utf8ToNarrow(c.DialNumber()),
                               HWSW::Utf8ToNarrow(c.DisplayName())});
        }
    }
    return records;
}

ContactBook::UploadPermission ContactBook::MayUpload() const {
    // For example, a failed download with no edits gives kNothingKnown; a complete download of 5
    // portal records into a book that is still empty and unedited gives kWouldEmptyPortal; once
    // the user deletes the last contact, the result is kAllowed.
    if (!downloadComplete_ && !changedByUser_) return UploadPermission::kNothingKnown;
    if (ContactCount() == 0 && portalContacts_ > 0 && !changedByUser_)
        return UploadPermission::kWouldEmptyPortal;
    return UploadPermission::kAllowed;
}

std::vector<std::vector<portal::PortalContact>> UploadPages(
    const std::vector<portal::PortalContact>& records) {
    // The +1 always adds a page: 0 records give one empty page, and 120 give three pages of 50, 50
    // and 20.
    const std::size_t pages = records.size() / ContactBook::kUploadPageSize + 1;
    std::vector<std::vector<portal::PortalContact>> out(pages);
    for (std::size_t i = 0; i < records.size(); ++i)
        out[i / ContactBook::kUploadPageSize].push_back(records[i]);
    return out;
}
