// The rules of the short-message dialog, apart from its widgets: the 140-byte limit of the
// content, the recipients (numbers, or names of contacts standing for their numbers) and the
// account balance shown above the form.
//
// Text is UTF-8. Lengths are bytes of GBK, the service's code page: an ASCII character is one
// byte, any other character two; a character GBK cannot hold is counted two bytes per UTF-16 unit,
// so nothing slips under the limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/ContactBook.h"
#include "client/PhoneText.h"

namespace sms {

inline constexpr int kMaxContentBytes = 140;

int ContentBytes(std::string_view utf8);
// Bytes left, never below zero.
int RemainingBytes(std::string_view utf8);
// "%d/140" of the bytes left.
std::string CounterText(std::string_view utf8);
// Whether typing `character` (one character, UTF-8) into `content` keeps it within the limit.
bool AcceptsTyped(std::string_view content, std::string_view character);

// A contact the recipients may name.
struct Addressee {
    std::string name;
    std::string dialNumber;
};

// Every contact of the book, in group order, as the recipients may name it.
std::vector<Addressee> AddresseesOf(const ContactBook& book);
// The address list's line for a contact: its nickname (its name when the nickname is empty),
// then a blank and the dial number when it has one.
std::string AddressListText(const Contact& contact);

// The comma key in the recipients box: a "," at `caret` (a byte offset) unless the caret is at
// the end, then every item that is a contact's dial number is written as that contact's name,
// when the name is 8 to 12 bytes and names no other number. The caret goes to the end.
std::string OnCommaKey(std::string_view recipients, std::size_t caret, const std::vector<Addressee>& book);

enum class SendCheck {
    kOk,
    kNoRecipient,     // "请输入对端号码!"
    kNoContent,       // "请输入短信内容!"
    kContentTooLong,  // beyond 140 bytes, however it got into the box
    kAmbiguousName,   // a name shared by contacts with different numbers
    kBadNumber,       // "输入对端号码有误，请检查!"
};
struct SendPlan {
    SendCheck check = SendCheck::kOk;
    std::string receivers;  // the resolved numbers joined by ",", with kOk
    std::string name;       // the ambiguous name, with kAmbiguousName
};
// The checks of the send button, in order: recipients present, content present and within the
// limit, names (8 to 12 bytes) resolved to their contact's number, then every item 8 to 12
// digits, one longer than 10 beginning with "0" or "1". Empty items are dropped.
SendPlan CheckSend(std::string_view recipients, std::string_view content, const std::vector<Addressee>& book);

// The message box text of a failed check (title "短消息").
PhoneText CheckText(const SendPlan& plan);

// The balance in the account query's result text: between the first "：" and the next "，";
// empty when either is missing.
std::string BalanceText(std::string_view queryResult);
// The balance line above the form: "您的账户余额为: ", the balance as the portal wrote it and
// the unit "元" (only when the portal's text does not end with it already).
PhoneText BalanceLine(std::string_view queryResult);

}  // namespace sms
