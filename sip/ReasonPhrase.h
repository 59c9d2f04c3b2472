// ReasonPhraseTable: the reason phrases this client writes into its status lines, odd
// spellings included ("Call/Transaction Does Not Exsit", "BusyHere"): the service's peers may
// compare them, so they are never "corrected".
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
