// Identifier forms, and a properly seeded generator behind them.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sip/SipIdentifiers.h"

namespace {

ManualClock& TestClock() {
    static ManualClock clock(123456);
    return clock;
}

}  // namespace

TEST(SipIdentifiers, TextualForms) {
    // The fixed seed 42 and a time source pinned at 1700000000 make every value below repeatable,
    // so exact forms can be checked.
    CSipIdGenerator ids(42u, TestClock(), [] { return std::int64_t{1700000000}; });
    const std::string branch = ids.Branch();
    // The branch is a fixed prefix, then the clock's 123456, then digits from the seeded
    // generator.
    EXPECT_TRUE(std::regex_match(branch, std::regex("z9hG4bK123456[0-9]+"))) << branch;
    EXPECT_TRUE(std::regex_match(ids.Tag(), std::regex("[0-9]+")));
    EXPECT_TRUE(
        std::regex_match(ids.RegisterCallId("192.0.2.7"), std::regex("Corvel-Phone[0-9]+@192\\.0\\.2\\.7")));
    // The Invite Call-ID is the clock value 123456, then the pinned time 1700000000, then a
    // counter, then "@" and the host. The counter reads 1 here and 2 on the next call, so two
    // Invites never share an ID.
    EXPECT_EQ(ids.InviteCallId("192.0.2.7"), "12345617000000001@192.0.2.7");
    EXPECT_EQ(ids.InviteCallId("192.0.2.7"), "12345617000000002@192.0.2.7");
}

TEST(SipIdentifiers, RandomValuesStayInRandRange) {
    CSipIdGenerator ids(7u, TestClock());
    for (int i = 0; i < 1000; ++i) {
        // Each of 1000 draws from seed 7 must be non-negative.
        const std::int32_t v = ids.Random();
        EXPECT_GE(v, 0);
    }
}

TEST(SipIdentifiers, SameSecondStillGivesDifferentTags) {
    // A generator seeded with the time in seconds gives two calls in one second the same tag.
    // Two generators seeded from random_device, and one generator asked twice, do not.
    CSipIdGenerator a(TestClock(), [] { return std::int64_t{1700000000}; });
    CSipIdGenerator b(TestClock(), [] { return std::int64_t{1700000000}; });
    std::set<std::string> tags;
    for (int i = 0; i < 100; ++i) {
        tags.insert(a.Tag());
        tags.insert(b.Tag());
    }
    // There are 200 draws in all. Two generators sharing a seed would give only about 100 distinct
    // tags, while more than 195 leaves room for a few chance collisions.
    EXPECT_GT(tags.size(), 195u);
    // One generator asked twice gives two different branches, even with the clock and time fixed.
    EXPECT_NE(a.Branch(), a.Branch());
}

TEST(SipIdentifiers, SeededGeneratorIsDeterministic) {
    CSipIdGenerator a(99u, TestClock());
    CSipIdGenerator b(99u, TestClock());
    // Equal seeds give equal first tags. Reseeding b with 100 makes its next tag differ from a's.
    EXPECT_EQ(a.Tag(), b.Tag());
    b.Seed(100u);
    EXPECT_NE(a.Tag(), b.Tag());
}

TEST(SipIdentifiers, ToTagAddedOnlyWhenMissingAndNotFor100) {
    CSipIdGenerator ids(1u, TestClock());
    std::string to = "To: sip:100@192.0.2.1";
    // Status 100 never gets a To tag. The call returns false and the header is left unchanged.
    EXPECT_FALSE(ids.AddToTag(to, 100));
    EXPECT_EQ(to, "To: sip:100@192.0.2.1");
    EXPECT_TRUE(ids.AddToTag(to, 180));
    EXPECT_TRUE(std::regex_match(to, std::regex("To: sip:100@192\\.0\\.2\\.1;tag=[0-9]+")));
    const std::string tagged = to;
    // Once a tag is present, later responses return false and leave the header exactly as it was.
    EXPECT_FALSE(ids.AddToTag(to, 200));
    EXPECT_EQ(to, tagged);
    std::string upper = "To: <sip:a@b>;TAG=x";
    // The tag check ignores case, so "TAG=x" already counts as a tag.
    EXPECT_FALSE(ids.AddToTag(upper, 486));
}

TEST(SipIdentifiers, CSeqCounters) {
    CSeqCounter reg;
    // Take returns the current number and then advances, so after two takes Current reads 3.
    EXPECT_EQ(reg.Take(), 1);
    EXPECT_EQ(reg.Take(), 2);
    EXPECT_EQ(reg.Current(), 3);
    CSeqCounter invite;
    // Current only reads the number, so repeated calls do not advance it.
    EXPECT_EQ(invite.Current(), 1);
    EXPECT_EQ(invite.Current(), 1);  // consecutive calls all start with CSeq 1
    invite.Increment();              // re-sent after a redirect
    EXPECT_EQ(invite.Current(), 2);
    invite.Reset();
    EXPECT_EQ(invite.Current(), 1);
}

TEST(SipIdentifiers, ProcessWideGeneratorWorks) {
    // Each call to the process-wide accessor reaches a generator that keeps advancing, so
    // back-to-back tags differ.
    EXPECT_NE(SipIdGenerator().Tag(), SipIdGenerator().Tag());
}
