/*
 * Runs tables of UTF-8 strings through the white-space stripping and line-splitting functions,
 * comparing exact bytes. Malformed sequences must come through unchanged, and stripping stops at
 * them instead of treating part of a sequence as a blank.
 */
#include "utils/unicode_text.h"

#include <gtest/gtest.h>

namespace ormavex {
namespace {


TEST(UnicodeText, StripTable) {
    struct Case {
        // left is the text after stripping its start only, right after stripping its end only.
        std::string text, left, right;
    };
    // A blank in front of a malformed byte stays, since stripping from the right halts at that
    // byte; a blank behind one is removed.
    const std::vector<Case> cases = {
        {"  G1  ", "G1  ", "  G1"},
        {"\t\x0b\x0c\r\n\x1c\x1d\x1e\x1fG1\x1f", "G1\x1f", "\t\x0b\x0c\r\n\x1c\x1d\x1e\x1fG1"},
        {"\xc2\x85\xc2\xa0G1\xe1\x9a\x80\xe2\x80\x8a", "G1\xe1\x9a\x80\xe2\x80\x8a", "\xc2\x85\xc2\xa0G1"},
        {"\xe2\x80\xafG1\xe2\x81\x9f\xe3\x80\x80", "G1\xe2\x81\x9f\xe3\x80\x80", "\xe2\x80\xafG1"},
        {"G1\xe2\x80\x8b", "G1\xe2\x80\x8b", "G1\xe2\x80\x8b"},    // U+200B is no white space
        {"G1\xef\xbb\xbf", "G1\xef\xbb\xbf", "G1\xef\xbb\xbf"},    // nor is the byte-order mark
        {"G1 \x80", "G1 \x80", "G1 \x80"},                          // stray continuation byte
        {"\xa0", "\xa0", "\xa0"},                                    // the byte 0xA0 is not U+00A0
        {"G1\xc2", "G1\xc2", "G1\xc2"},                              // truncated sequence
        {"G1\xe2\x80 ", "G1\xe2\x80 ", "G1\xe2\x80"},                // truncated before a blank
        {"\xc0\xa0 ", "\xc0\xa0 ", "\xc0\xa0"},                      // overlong form of a blank
        {"", "", ""},
        {" \xe3\x80\x80 ", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lstrip_unicode(c.text), c.left) << c.text;
        EXPECT_EQ(rstrip_unicode(c.text), c.right) << c.text;
    }
}

TEST(UnicodeText, SplitLinesTable) {
    struct Case {
        std::string text;
        // These views point into string literals, which outlive the table.
        std::vector<std::string_view> lines;
    };
    // A terminator closes a line rather than separating two, so a final one adds no empty line. A
    // carriage return and line feed count as one terminator, but in the reverse order they count
    // as two. The vertical-tab literal is split in two because the following b would otherwise be
    // read as another hexadecimal digit.
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a very long line of printable text\x0b" "b", {"a very long line of printable text", "b"}},
        {"abcdefgh\xc2\x85xyz\xe2\x80\xa8", {"abcdefgh", "xyz"}},
        {"abcdefghijklmnop\x1e", {"abcdefghijklmnop"}},
        {"tab\there stays", {"tab\there stays"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_unicode_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace ormavex
