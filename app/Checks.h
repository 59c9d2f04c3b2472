// Checks that turn a failed precondition into HWSW::contract_error with a formatted report:
// source position, the system error code and its message text, and the caller's code address.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace HWSW {

class contract_error : public std::logic_error {
public:
    contract_error(const std::string& report, std::uint32_t code) : std::logic_error(report), code_(code) {}
    std::uint32_t code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

inline constexpr std::uint32_t kOutOfMemory = 0x8007000E;
inline constexpr std::uint32_t kInvalidArgument = 0x80070057;
inline constexpr std::uint32_t kInsufficientBuffer = 0x8007007A;

// The system's message text for an error code, without a final line break; "Unknown error"
// when the system has none.
std::string SystemMessage(std::uint32_t code);

// The report text of a failed check, at most 1,024 characters.
std::string FormatReport(const char* file, int line, const char* function, std::uint32_t code,
                         const void* caller);

[[noreturn]] void RaiseContractError(std::uint32_t code, int line, const char* file, const char* function,
                                     const void* caller);

// Raises contract_error with the thread's last error (errno) when `condition` is false.
void Check(bool condition, int line, const char* file, const char* function);
// Raises contract_error with kOutOfMemory when `pointer` is null.
void CheckMemory(const void* pointer, int line, const char* file, const char* function);

}  // namespace HWSW

#define HWSW_CHECK(condition) ::HWSW::Check((condition), __LINE__, __FILE__, __func__)
#define HWSW_CHECK_MEMORY(pointer) ::HWSW::CheckMemory((pointer), __LINE__, __FILE__, __func__)
