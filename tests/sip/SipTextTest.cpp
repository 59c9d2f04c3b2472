// The text searches the header parsers are built on, and the matching of header names, against
// plain reference loops: every length around the 16-byte blocks, every place of the match, every
// start position, and each table name in every case.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sip/SipHeaderTable.h"
#include "sip/SipText.h"

namespace {

std::size_t ReferenceFindFirstOf(std::string_view text, std::string_view set, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (set.find(text[i]) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

// Texts of every length up to 48 with the wanted characters at one or two places (or none), and
// bytes above 127 and NULs around them; the searches must agree with the reference from every start.
TEST(SipText, SearchesAgreeWithAPlainLoop) {
    for (std::size_t length = 0; length <= 48; ++length) {
        for (std::size_t first = 0; first <= length; ++first) {
            for (const std::size_t second : {std::size_t{0}, first / 2, length - 1, first + 1}) {
                std::string text(length, 'a');
                for (std::size_t i = 0; i < length; i += 5) text[i] = static_cast<char>(0xC8);
                for (std::size_t i = 3; i < length; i += 7) text[i] = '\0';
                if (first < length) text[first] = ';';
                if (second < length && second != first) text[second] = '>';
                const std::string_view view(text.data(), text.size());
                for (std::size_t from = 0; from <= length + 1; ++from) {
                    SCOPED_TRACE(testing::Message() << "length " << length << " first " << first << " second "
                                                    << second << " from " << from);
                    EXPECT_EQ(siptext::FindFirstOf(view, "; \t>", from),
                              ReferenceFindFirstOf(view, "; \t>", from));
                    EXPECT_EQ(siptext::FindChar(view, ';', from), ReferenceFindFirstOf(view, ";", from));
                    EXPECT_EQ(siptext::FindChar(view, '\0', from),
                              ReferenceFindFirstOf(view, std::string_view("\0", 1), from));
                    EXPECT_EQ(siptext::FindNoCase(view, ";A", from), view.find(";a", from));
                }
            }
        }
    }
    // A block read near the end of a text stays inside it (the address sanitizer checks this).
    const std::string exact(16, 'x');
    EXPECT_EQ(siptext::FindChar(std::string_view(exact).substr(1), 'y'), std::string_view::npos);
    EXPECT_EQ(siptext::FindFirstOf(std::string_view(exact), ";", 0), std::string_view::npos);
}

TEST(SipText, FindNoCaseIgnoresTheCaseOfLettersOnly) {
    EXPECT_EQ(siptext::FindNoCase("Via: x;BRANCH=z9", ";branch="), 6u);
    EXPECT_EQ(siptext::FindNoCase("x;branch;branch=1", ";branch="), 8u);
    EXPECT_EQ(siptext::FindNoCase("<SIP:a@b>", "sip:"), 1u);
    // '-' and CR differ only in the bit that case folding ignores for letters.
    EXPECT_EQ(siptext::FindNoCase("a\rb", "a-b"), std::string_view::npos);
    EXPECT_EQ(siptext::FindNoCase("ab;", ";x"), std::string_view::npos);
}

std::string WithCase(std::string_view name, int style) {
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const bool upper = style == 0 ? false : style == 1 ? true : (i % 2 == 0);
        if (c >= 'a' && c <= 'z' && upper) out[i] = static_cast<char>(c - 32);
        if (c >= 'A' && c <= 'Z' && !upper) out[i] = static_cast<char>(c + 32);
    }
    return out;
}

// Each name of both tables is found in lower, upper and mixed case, as the long and the compact
// form; a name with one character changed (a letter to another letter, a "-" to the byte that
// differs from it only where case folding looks) or one character longer or shorter is not.
TEST(SipHeaderTable, EveryNameInAnyCaseAndNothingNearIt) {
    const struct {
        std::span<const SHeaderName> table;
        bool a;
    } tables[] = {{HeaderTableA(), true}, {HeaderTableB(), false}};
    for (const auto& t : tables) {
        const auto match = [&](const std::string& line) {
            return t.a ? MatchTableA(line) : MatchTableB(line);
        };
        // A name near a table name matches nothing, or the table name it happens to be ("T" for
        // "To", "l" after "k").
        const auto expectOnlyItself = [&](const std::string& near) {
            const int found = match(near + ": v");
            if (found >= 0) {
                EXPECT_TRUE(siptext::EqualsNoCase(t.table[found].name, near) ||
                            siptext::EqualsNoCase(t.table[found].compact, near))
                    << near;
            }
        };
        for (std::size_t bit = 0; bit < t.table.size(); ++bit) {
            for (const std::string_view name : {t.table[bit].name, t.table[bit].compact}) {
                if (name.empty()) continue;
                for (int style = 0; style < 3; ++style) {
                    const std::string spelled = WithCase(name, style);
                    SCOPED_TRACE(spelled);
                    EXPECT_EQ(match(spelled + ": v"), static_cast<int>(bit));
                    EXPECT_EQ(match(spelled + " :v"), static_cast<int>(bit));
                    expectOnlyItself(spelled + "x");
                    expectOnlyItself(spelled.substr(0, spelled.size() - 1));
                    for (std::size_t i = 0; i < spelled.size(); ++i) {
                        std::string changed = spelled;
                        if (changed[i] == '-') {
                            changed[i] = '\r';
                        } else if (changed[i] == 'z' || changed[i] == 'Z') {
                            changed[i] = 'y';
                        } else {
                            changed[i] = static_cast<char>(changed[i] + 1);
                        }
                        expectOnlyItself(changed);
                    }
                }
            }
        }
    }
    EXPECT_EQ(MatchTableA("Via SIP/2.0/UDP h"), -1);  // no ":"
    // Leading blanks are skipped: the line is found as "Via" is, wherever the table has it.
    const int via = MatchTableA("Via: x");
    ASSERT_GE(via, 0);
    EXPECT_TRUE(siptext::EqualsNoCase(HeaderTableA()[via].name, "Via"));
    EXPECT_EQ(MatchTableA("  \tVia: x"), via);
}

}  // namespace
