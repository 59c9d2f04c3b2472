/*
 * Implements the short-message rules on plain strings: recipients are split into comma items,
 * matched against a flat list of addressees, and lengths count GBK-sized bytes through
 * ContentBytes(). OnCommaKey() writes a number as a name only when CheckSend() would turn that
 * name back into the same number, so both use the 8-to-12-byte name test and the single-number
 * rule.
 */
#include "client/SmsRules.h"

#include "app/TextConversion.h"

namespace sms {

namespace {

// Splits on commas and drops empty pieces; the loop runs up to at == size so that the piece after
// the last comma is read. Example: "a,,b," gives {"a", "b"}, and an empty text gives none.
std::vector<std::string> Items(std::string_view text) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) items.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

bool NameLength(std::string_view item) {
    const int bytes = ContentBytes(item);
    return bytes >= 8 && bytes <= 12;
}

// The distinct numbers the contacts of this name stand for.
std::vector<std::string> NumbersOf(std::string_view name, const std::vector<Addressee>& book) {
    std::vector<std::string> numbers;
    for (const Addressee& a : book) {
        if (a.name != name) continue;
        bool seen = false;
        // Keeps the first-seen order; a number repeated by several contacts of this name counts
        // once.
        for (const std::string& n : numbers) seen = seen || n == a.dialNumber;
        if (!seen) numbers.push_back(a.dialNumber);
    }
    return numbers;
}

bool ValidNumber(std::string_view item) {
    // Example: 11 digits must begin with 0 or 1, so "13800138000" passes and "23800138000" fails;
    // 8 to 10 digits may begin with any digit.
    if (item.size() < 8 || item.size() > 12) return false;
    for (char c : item) {
        if (c < '0' || c > '9') return false;
    }
    return item.size() <= 10 || item[0] == '0' || item[0] == '1';
}

}  // namespace

std::vector<Addressee> AddresseesOf(const ContactBook& book) {
    std::vector<Addressee> out;
    for (const ContactGroup& g : book.Groups()) {
        for (const Contact& c : g.contacts) out.push_back({c.name, c.DialNumber()});
    }
    return out;
}

std::string AddressListText(const Contact& contact) {
    std::string text = contact.nickname.empty() ? contact.name : contact.nickname;
    if (!contact.DialNumber().empty()) text += " " + contact.DialNumber();
    return text;
}

int ContentBytes(std::string_view utf8) {
    int bytes = 0;
    // Counts per UTF-16 unit, so a character outside the basic plane (a surrogate pair) counts 4
    // bytes; "ab" plus one Chinese character counts 4.
    for (char16_t unit : HWSW::Utf8ToWide(utf8)) bytes += unit < 0x80 ? 1 : 2;
    return bytes;
}

int RemainingBytes(std::string_view utf8) {
    const int left = kMaxContentBytes - ContentBytes(utf8);
    return left < 0 ? 0 : left;
}

std::string CounterText(std::string_view utf8) {
    return std::to_string(RemainingBytes(utf8)) + "/140";
}

bool AcceptsTyped(std::string_view content, std::string_view character) {
    // Example: 139 bytes plus a two-byte character is 141 and is refused; plus an ASCII character
    // it is 140 and accepted.
    return ContentBytes(content) + ContentBytes(character) <= kMaxContentBytes;
}

std::string OnCommaKey(std::string_view recipients, std::size_t caret, const std::vector<Addressee>& book) {
    std::string text(recipients);
    // A caret at or past the end adds nothing; a comma there would be dropped by Items() anyway,
    // as any empty item is.
    if (caret < text.size()) text.insert(caret, ",");
    std::vector<std::string> items = Items(text);
    for (std::string& item : items) {
        // A quick filter on raw UTF-8 bytes: only items of a dial number's length are looked up in
        // the book.
        if (item.size() < 8 || item.size() > 12) continue;
        for (const Addressee& a : book) {
            if (a.dialNumber != item) continue;
            // A name that stands for more than one number would not come back as this one.
            if (NameLength(a.name) && NumbersOf(a.name, book).size() == 1) item = a.name;
            // Only the first contact with this number decides, whether or not its name is used.
            break;
        }
    }
    return Join(items);
}

SendPlan CheckSend(std::string_view recipients, std::string_view content,
                   const std::vector<Addressee>& book) {
    SendPlan plan;
    if (recipients.empty()) {
        plan.check = SendCheck::kNoRecipient;
        return plan;
    }
    if (content.empty()) {
        plan.check = SendCheck::kNoContent;
        return plan;
    }
    if (ContentBytes(content) > kMaxContentBytes) {
        plan.check = SendCheck::kContentTooLong;
        return plan;
    }
    std::vector<std::string> items = Items(recipients);
    for (std::string& item : items) {
        // Only items of a name's length are looked up; an item matching no contact stays as typed
        // and must then pass as a number.
        if (!NameLength(item)) continue;
        const std::vector<std::string> numbers = NumbersOf(item, book);
        if (numbers.size() > 1) {
            plan.check = SendCheck::kAmbiguousName;
            plan.name = item;
            return plan;
        }
        if (numbers.size() == 1) item = numbers.front();
    }
    for (const std::string& item : items) {
        if (!ValidNumber(item)) {
            plan.check = SendCheck::kBadNumber;
            return plan;
        }
    }
    // Reached when the recipients hold only commas, e.g. ",,": nothing is left to send to.
    if (items.empty()) {
        plan.check = SendCheck::kBadNumber;
        return plan;
    }
    plan.receivers = Join(items);
    return plan;
}

PhoneText CheckText(const SendPlan& plan) {
    switch (plan.check) {
        case SendCheck::kOk:
            return {};
        case SendCheck::kNoRecipient:
            return PhoneText("请输入对端号码!");
        case SendCheck::kNoContent:
            return PhoneText("请输入短信内容!");
        case SendCheck::kContentTooLong:
            return PhoneText("短信内容不能超过140个字节，请删减后再发送!");
        case SendCheck::kAmbiguousName:
            return PhoneText("联系人“%1”有重名，请直接输入号码!", {plan.name});
        case SendCheck::kBadNumber:
            return PhoneText("输入对端号码有误，请检查!");
    }
    return {};
}

std::string BalanceText(std::string_view queryResult) {
    static constexpr std::string_view kColon = "：";
    static constexpr std::string_view kComma = "，";
    const std::size_t colon = queryResult.find(kColon);
    if (colon == std::string_view::npos) return {};
    // The full-width marks take several bytes in UTF-8, so the balance starts kColon.size() bytes
    // after the colon, not one. Example: "X：12.50，Y" gives "12.50".
    const std::size_t start = colon + kColon.size();
    const std::size_t comma = queryResult.find(kComma, start);
    if (comma == std::string_view::npos) return {};
    return std::string(queryResult.substr(start, comma - start));
}

PhoneText BalanceLine(std::string_view queryResult) {
    static constexpr std::string_view kUnit = "元";
    std::string balance = BalanceText(queryResult);
    const bool hasUnit = balance.size() >= kUnit.size() &&
                         balance.compare(balance.size() - kUnit.size(), kUnit.size(), kUnit) == 0;
    return PhoneText(hasUnit ? "您的账户余额为: %1" : "您的账户余额为: %1元", {balance});
}

}  // namespace sms
