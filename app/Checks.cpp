/*
 * Turns a failed check into a thrown contract_error. Check and CheckMemory return at once when
 * their test passes. Otherwise they hand an error code, their source position and their own return
 * address to RaiseContractError, which throws with the text FormatReport builds from Cut names and
 * SystemMessage text.
 */
#include "app/Checks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace HWSW {

namespace {

// A report names its source position in at most this many characters; a longer file path is cut.
constexpr std::size_t kMaxPositionText = 261;

std::string Cut(const char* text) {
    std::string value = text ? text : "";
    // A null name becomes an empty string rather than reaching snprintf as null.
    if (value.size() > kMaxPositionText) value.resize(kMaxPositionText);
    return value;
}

}  // namespace

std::string SystemMessage(std::uint32_t code) {
    // Windows-style status codes (0x8007xxxx) carry no errno; only plain errno values have text.
    if (code == 0 || code > 4095) return "Unknown error";
    char buffer[256];
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    std::string text = message ? message : "";
    // Codes the system does not know give text starting with "Unknown error"; all of them map to
    // that one fixed text.
    if (text.empty() || text.rfind("Unknown error", 0) == 0) return "Unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string FormatReport(const char* file, int line, const char* function, std::uint32_t code,
                         const void* caller) {
    char report[1024];
    std::snprintf(report, sizeof report, "%s (%d) : func=%s code=0x%0lX mesg=%s %s%0lX %s", Cut(file).c_str(),
                  line, Cut(function).c_str(), static_cast<unsigned long>(code), SystemMessage(code).c_str(),
                  "ip=0x", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(caller)), "");
    return report;
}

void RaiseContractError(std::uint32_t code, int line, const char* file, const char* function,
                        const void* caller) {
    throw contract_error(FormatReport(file, line, function, code, caller), code);
}

void Check(bool condition, int line, const char* file, const char* function) {
    if (condition) return;
    // errno is read only after the test failed; if nothing set it, the code is 0 and the message
    // "Unknown error".
    RaiseContractError(static_cast<std::uint32_t>(errno), line, file, function, __builtin_return_address(0));
}

void CheckMemory(const void* pointer, int line, const char* file, const char* function) {
    if (pointer) return;
    RaiseContractError(kOutOfMemory, line, file, function, __builtin_return_address(0));
}

}  // namespace HWSW
