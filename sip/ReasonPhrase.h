// ReasonPhraseTable: the reason phrases this client writes into its status lines on the
// service's scrambled wire, odd spellings included ("Call/Transaction Does Not Exsit",
// "BusyHere"): the service's peers may compare them, so they are never "corrected". On the plain
// wire of standard peers the phrases of RFC 3261 21 are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct SReasonPhrase {
    std::int32_t code;
    const char* phrase;  // at most 127 characters
};

// The table, searched linearly.
std::span<const SReasonPhrase> ReasonPhraseTable();
// The phrase of `status`, or "SIP Error" for a code that is not in the table.
const char* ReasonPhrase(std::int32_t status);
// The phrase RFC 3261 section 21 gives `status` ("Busy Here"); the table's for a code it does
// not list.
const char* StandardReasonPhrase(std::int32_t status);
