/*
 * Holds the client's reason-phrase table and two lookups over it. ReasonPhrase scans the table for
 * an exact code. StandardReasonPhrase first scans a second list of RFC 3261 spellings for the
 * codes the table spells otherwise, and falls back to ReasonPhrase. So a code in both lists gets
 * the standard spelling, a code only in the table gets the table's, and any other code gets "SIP
 * Error" from either function.
 */
#include "sip/ReasonPhrase.h"

namespace {

// Ascending by code; 50 codes.
constexpr SReasonPhrase kTable[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {200, "OK"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "bad request"},
    {401, "Unauthorized"},
    {402, "PaymentRequired"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "MethodNotAllowed"},
    {406, "Not Acceptable"},
    {407, "ProxyAuthentication Required"},
    {408, "RequestTimeout"},
    {410, "Gone"},
    {413, "Request Entity Too Large"},
    {414, "Request-URITooLong"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {420, "BadExtension"},
    {421, "ExtensionRequired"},
    {423, "Interval TooBrief"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exsit"},
    {482, "LoopDetected"},
    {483, "TooManyHops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "BusyHere"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Server Time-out"},
    {505, "SIP Version not supported"},
    {513, "Message Too Large"},
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Does not exist anywhere"},
    {606, "Not Acceptable"},
};

}  // namespace

// The span refers to the static array, so it stays valid for the whole program and shows callers
// the same entries, in the same order, that the lookups scan.
std::span<const SReasonPhrase> ReasonPhraseTable() {
    return kTable;
}

const char* ReasonPhrase(std::int32_t status) {
    // A linear scan; the first entry with the exact code wins. For example, 486 gives "BusyHere",
    // and 499, which has no entry, falls through to the fallback.
    for (const auto& entry : kTable) {
        if (entry.code == status) return entry.phrase;
    }
    return "SIP Error";
}

const char* StandardReasonPhrase(std::int32_t status) {
    // Where RFC 3261 21 spells a phrase otherwise than the table above.
    static constexpr SReasonPhrase kDifferent[] = {
        {400, "Bad Request"},
        {402, "Payment Required"},
        {405, "Method Not Allowed"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {414, "Request-URI Too Long"},
        {420, "Bad Extension"},
        {421, "Extension Required"},
        {423, "Interval Too Brief"},
        {481, "Call/Transaction Does Not Exist"},
        {482, "Loop Detected"},
        {483, "Too Many Hops"},
        {486, "Busy Here"},
        {500, "Server Internal Error"},
        {505, "Version Not Supported"},
        {604, "Does Not Exist Anywhere"},
    };
    // For example, 486 is found here and gives "Busy Here"; 404 is not listed, so ReasonPhrase
    // gives "Not Found"; 499 ends in "SIP Error".
    for (const auto& entry : kDifferent) {
        if (entry.code == status) return entry.phrase;
    }
    return ReasonPhrase(status);
}
