// "Hist.dat" as found on disk: any bytes. Decoding never fails hard, keeps at most nine whole
// records, and what it kept writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/CallHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CallHistory history;
    history.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (history.Records().size() > CallHistory::kMaxRecords) std::abort();
    CallHistory again;
    if (!again.Decode(history.Encode()) || again.Records() != history.Records()) std::abort();
    return 0;
}
