// The agent's JSON lines: field order, number and text forms, and text that stays valid UTF-8
// and valid JSON whatever bytes a peer sent.
#include <gtest/gtest.h>

#include "cli/JsonLine.h"

namespace {

TEST(JsonLineTest, FieldsInOrderWithTheirForms) {
    const std::string line = JsonLine("quality")
                                 .Add("line", std::int64_t{1112})
                                 .Add("codec", "PCMU")
                                 .Add("loss", 1.005)
                                 .Add("final", true)
                                 .Add("servers", std::vector<std::string>{"a:1", "b:2"})
                                 .Text();
    EXPECT_EQ(line,
              R"({"event":"quality","line":1112,"codec":"PCMU","loss":1.00,"final":true,"servers":["a:1","b:2"]})");
}

TEST(JsonLineTest, TextIsEscapedAndStrayBytesBecomeReplacementCharacters) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"bob \"the\" \\ caller", R"("bob \"the\" \\ caller")"},
        {"a\nb\r\tc\x01", R"("a\nb\r\tc\u0001")"},
        {"通话中", "\"通话中\""},
        {"\xF2\xFF" "x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},       // no sequence starts with these
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // an overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xE9\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonLine("x").Add("t", c.text).Text(), "{\"event\":\"x\",\"t\":" + c.json + "}") << c.json;
    }
}

}  // namespace
