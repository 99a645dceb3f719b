// The shared helpers that look for texts in a command's output.
#include "text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextSearch, LinesEndAtLineFeedsAndKeepCarriageReturns) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\n\ntwo", {"one", "", "two"}},
        {"G0 X1\r\nG1 X2\r\n", {"G0 X1\r", "G1 X2\r"}},
        {"a\n\n", {"a", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << '"' << c.text << '"';
}

TEST(TextSearch, CountsOccurrencesThatFollowEachOther) {
    EXPECT_EQ(count_of("G1 X1\nG1 X2\nG0 Z5\n", "G1 "), 2u);
    EXPECT_EQ(count_of("aaaa", "aa"), 2u);  // not 3: an occurrence starts after the one before it
    EXPECT_EQ(count_of("✗ one ✗ two", "✗"), 2u);
    EXPECT_EQ(count_of("abc", "abcd"), 0u);
    EXPECT_TRUE(contains("WARNING: Entity 1", "Entity 1"));
    EXPECT_FALSE(contains("WARNING: Entity 1", "Entity 2"));
}

}  // namespace
