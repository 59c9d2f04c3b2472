/*
 * Tests HWSW::Check and HWSW_CHECK_MEMORY. A failed check throws a contract_error whose code and
 * report text carry the position, the function and the current errno message. FormatReport keeps
 * the report short even for huge names.
 */
#include "app/Checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

namespace {

TEST(Checks, FailedCheckRaisesAReportWithPositionAndSystemText) {
    // errno is set first because the report takes its code and message from it; ENOENT shows as
    // code 0x2 in the expected text.
    errno = ENOENT;
    try {
        HWSW::Check(false, 73, "StringManipulations", "HWSW::WideStringToNarrowString");
        FAIL() << "no exception";
    } catch (const HWSW::contract_error& error) {
        EXPECT_EQ(error.code(), static_cast<std::uint32_t>(ENOENT));
        EXPECT_TRUE(std::regex_match(
            error.what(),
            std::regex(R"(StringManipulations \(73\) : func=HWSW::WideStringToNarrowString code=0x2 )"
                       R"(mesg=No such file or directory ip=0x[0-9A-F]+ )")))
            << error.what();
    }
    EXPECT_NO_THROW(HWSW::Check(true, 1, "f", "g"));
}

TEST(Checks, NullPointerIsOutOfMemory) {
    int value = 0;
    EXPECT_NO_THROW(HWSW_CHECK_MEMORY(&value));
    try {
        HWSW_CHECK_MEMORY(nullptr);
        FAIL() << "no exception";
    } catch (const HWSW::contract_error& error) {
        EXPECT_EQ(error.code(), HWSW::kOutOfMemory);
        EXPECT_NE(std::string(error.what()).find("code=0x8007000E mesg=Unknown error ip=0x"), std::string::npos);
    }
}

TEST(Checks, ReportIsBoundedForHugePositions) {
    const std::string longName(5000, 'f');
    const std::string report = HWSW::FormatReport(longName.c_str(), 1, longName.c_str(), 2, nullptr);
    EXPECT_LT(report.size(), 1024u);
    // A 5000-character name is cut to its first 261 characters before the position, which keeps
    // the whole report under 1024 bytes.
    EXPECT_EQ(report.rfind(std::string(261, 'f') + " (1)", 0), 0u);
}

}  // namespace
