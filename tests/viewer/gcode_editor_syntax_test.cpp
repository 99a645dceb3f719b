// The G-code editor's colouring rules and gutter text, without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/unicode_text.h"
#include "viewer/gcode_editor_syntax.h"

namespace ormavex::gcode_editor {
namespace {

// The loop moves on by the byte length that decode_utf8 stores in `len`, so it relies on that
// length being at least one to reach the end.
std::u32string decode(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0, len = 0; i < utf8.size(); i += len) out += decode_utf8(utf8, i, len);
    return out;
}

// The reverse of decode(), so that expected spans can be written as plain UTF-8 literals. The top
// bits go into the lead byte and six bits into each byte after it: 刀 (U+5200) becomes E5 88 80.
std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// "tag:covered text" for each span, in the order the passes found them.
std::vector<std::string> describe(const std::string& program) {
    // Span offsets index this decoded string, so the covered text must be cut from it and not from
    // the UTF-8 `program`.
    const std::u32string text = decode(program);
    std::vector<std::string> out;
    for (const SyntaxSpan& span : syntax_spans(text)) {
        EXPECT_LT(span.start, span.end);
        EXPECT_LE(span.end, text.size());
        out.push_back(std::string(syntax_tag_name(span.tag)) + ":" +
                      encode(std::u32string_view(text).substr(span.start, span.end - span.start)));
    }
    return out;
}

using Spans = std::vector<std::string>;

// The order inside a row is that of the passes, not of the text: "Spindle job" lists the
// coordinate letter j before the parameter S. A number directly follows its letter in the list and
// must start with a digit after an optional minus, which is why "X.5" and "X+1" give a bare X.
// Words inside a semicolon comment still get their own spans, so spans may overlap.
TEST(EditorColouring, WordsNumbersAndComments) {
    const struct {
        const char* program;
        Spans spans;
    } cases[] = {
        {"G1 X10.5 Y-2 F800", {"command:G1", "coord:X", "number:10.5", "coord:Y", "number:-2", "param:F", "number:800"}},
        {"G01X10Y20", {}},  // no word boundary inside
        {"T1M6", {"param:T", "number:1"}},
        {"G1.5.3", {"command:G1.5"}},
        {"G1.x", {"command:G1", "coord:x"}},
        {"G1_2 M3_", {}},  // the underscore is a word character
        {"g0 x1 m5", {"command:g0", "m_code:m5", "coord:x", "number:1"}},
        {"M3 S12000", {"m_code:M3", "param:S", "number:12000"}},
        {"X.5", {"coord:X"}},
        {"X+1", {"coord:X"}},
        {"X-1.25", {"coord:X", "number:-1.25"}},
        {"X-", {"coord:X"}},
        {"Z-.5", {"coord:Z"}},
        {"I3.J-4.5 K", {"coord:I", "number:3", "coord:J", "number:-4.5", "coord:K"}},
        {"Spindle job", {"coord:j", "param:S"}},
        {"N10 G2 P0.5", {"command:G2", "param:P", "number:0.5"}},
        {"(换刀T2)", {"comment:(换刀T2)"}},
        {"; Tool change X5", {"coord:X", "number:5", "param:T", "comment:; Tool change X5"}},
        {"G0 ;a\nG1", {"command:G0", "command:G1", "comment:;a"}},
        {"(a\nb) G0", {"command:G0", "comment:(a\nb)"}},
        {"( G0 X1", {"command:G0", "coord:X", "number:1"}},  // never closed: no comment
        {"(a;b) ;c(d)", {"comment:(a;b)", "comment:;c(d)"}},
        {"X１２.５", {"coord:X", "number:１２.５"}},         // fullwidth digits are digits
        {"刀G1 刀X1", {}},                                   // a Chinese letter is a word character
        {"G٣", {"command:G٣"}},                              // Arabic-Indic digit
        // Beyond the basic plane: an ideograph is a letter, not a digit; bold
        // mathematical digits are digits; an emoji is neither.
        {"X\U00020030 \U00020030G1", {"coord:X"}},
        {"X\U0001D7CF\U0001D7D0", {"coord:X", "number:\U0001D7CF\U0001D7D0"}},
        {"\U0001F600G1", {"command:G1"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.program), c.spans) << c.program;
}

// Each Chinese character is one code point but three UTF-8 bytes, so G1 starts at 5 here, while
// its byte offset would be 9.
TEST(EditorColouring, OffsetsCountCodePointsNotBytes) {
    const std::u32string text = decode("(注释)\nG1 X5");
    const std::vector<SyntaxSpan> spans = syntax_spans(text);
    const std::vector<SyntaxSpan> expected = {
        {SyntaxTag::COMMAND, 5, 7},
        {SyntaxTag::COORD, 8, 9},
        {SyntaxTag::NUMBER, 9, 10},
        {SyntaxTag::COMMENT, 0, 4},
    };
    EXPECT_EQ(spans, expected);
}

// If each "(" searched to the end for its partner, this text would take about n * n / 2 = 2e10
// steps, and the test would show it by its running time. Once a ")" is appended, a single comment
// runs from the first parenthesis over n + 2 + 1 characters.
TEST(EditorColouring, ManyUnclosedParenthesesStayLinear) {
    const std::size_t n = 200000;
    std::u32string text(n, U'(');
    text += U"G1";
    EXPECT_EQ(syntax_spans(text), (std::vector<SyntaxSpan>{{SyntaxTag::COMMAND, n, n + 2}}));
    text += U")";
    EXPECT_EQ(syntax_spans(text),
              (std::vector<SyntaxSpan>{{SyntaxTag::COMMAND, n, n + 2}, {SyntaxTag::COMMENT, 0, n + 3}}));
}

// The editor test expects the priorities of the widget's tags to rise in this same order, so
// reordering the list changes which colour wins where spans overlap.
TEST(EditorColouring, TagNamesInPriorityOrder) {
    std::vector<std::string> names;
    for (SyntaxTag tag : ALL_SYNTAX_TAGS) names.push_back(syntax_tag_name(tag));
    EXPECT_EQ(names, (std::vector<std::string>{"comment", "command", "m_code", "coord", "number", "param"}));
}

// Newlines stand between the numbers and not after the last one; a trailing newline would add an
// empty row to the gutter.
TEST(EditorGutter, NumbersOnePerLine) {
    EXPECT_EQ(line_numbers_text(1), "1");
    EXPECT_EQ(line_numbers_text(2), "1\n2");
    EXPECT_EQ(line_numbers_text(11), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11");
}

// The result is -delta / 120 truncated toward zero: -90 gives 0 rather than a rounded 1, and 239
// gives -1 rather than a floored -2. The sign flips because a positive delta scrolls toward the
// start of the text.
TEST(EditorWheel, UnitsFromDelta) {
    const struct {
        int delta, units;
    } cases[] = {{120, -1}, {-120, 1}, {-360, 3}, {240, -2}, {60, 0}, {-60, 0}, {-90, 0}, {0, 0}, {239, -1}};
    for (const auto& c : cases) EXPECT_EQ(wheel_units(c.delta), c.units) << c.delta;
}

}  // namespace
}  // namespace ormavex::gcode_editor
