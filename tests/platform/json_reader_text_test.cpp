/*
 * Checks the JSON reader's values and exact error messages, then the Unicode helpers that strip
 * white space, count code points and split lines. Reader faults arrive as JsonDecodeError, whose
 * text gives a line, a column and a character position. Bad input is listed in tables, and input
 * that is accepted by mistake is reported as a failure. The code point counter is compared with a
 * plain loop over decode_utf8, so that test relies on the decoder being right.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/json_reader.h"
#include "utils/unicode_text.h"

using namespace ormavex;

TEST(JsonReader, ReadsValuesInOrderWithTheirTypes) {
    // The key "id" appears twice: the last value, -3, wins.
    auto r = parse_json_text(R"( {"id": 7, "b": [true, false, null], "f": 2.50, "s": "\u4e2d\t\ud83d\ude00", "id": -3} )");
    const auto& v = r.value;
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.begin().key(), "id");  // a duplicate key keeps its first place
    EXPECT_EQ(v["id"].get<std::int64_t>(), -3);
    // The text of top-level numbers is kept beside the parsed values, because a double would lose
    // the final zero of "2.50". For a duplicate key it follows the value that won.
    EXPECT_EQ(r.top_level_number_text.at("id"), "-3");
    EXPECT_EQ(r.top_level_number_text.at("f"), "2.50");
    EXPECT_TRUE(v["b"][0].get<bool>());
    EXPECT_TRUE(v["b"][2].is_null());
    EXPECT_DOUBLE_EQ(v["f"].get<double>(), 2.5);
    EXPECT_EQ(v["s"].get<std::string>(), "中\t😀");
    // NaN never equals itself, so it can't be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(parse_json_text("NaN").value.get<double>()));
    EXPECT_EQ(parse_json_text("-Infinity").value.get<double>(), -INFINITY);
    // A high surrogate without its partner stands for no character and has no valid UTF-8 form, so
    // it reads as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(parse_json_text("\"\\ud800\"").value.get<std::string>(), "\xEF\xBF\xBD");
    // Thirty digits are far beyond 64 bits, so only the kept text can give the id back exactly.
    auto big = parse_json_text(R"({"id": 123456789012345678901234567890})");
    EXPECT_EQ(big.top_level_number_text.at("id"), "123456789012345678901234567890");
}

TEST(JsonReader, DescribesFaultsWithLineColumnAndCharacter) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"hello", "Expecting value: line 1 column 1 (char 0)"},
        {"{} x", "Extra data: line 1 column 4 (char 3)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"{'id': 1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"{\"a\": 1 \"b\": 2}", "Expecting ',' delimiter: line 1 column 9 (char 8)"},
        {"{\"a\": 1,}", "Expecting property name enclosed in double quotes: line 1 column 9 (char 8)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {"{\"a\": ", "Expecting value: line 1 column 7 (char 6)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"a\\qb\"", "Invalid \\escape: 'q': line 1 column 3 (char 2)"},
        {"\"\\u12G4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"\"中文\" x", "Extra data: line 1 column 6 (char 5)"},
        {"[1,\n 2 3]", "Expecting ',' delimiter: line 2 column 4 (char 7)"},
        {"\"\xff\"", "Invalid UTF-8 byte 0xff: line 1 column 2 (char 1)"},
        // Encoded surrogates, overlong forms and code points past U+10FFFF are no UTF-8.
        {"\"a\xed\xa0\x80\"", "Invalid UTF-8 byte 0xed: line 1 column 3 (char 2)"},
        {"\"\xe0\x80\xaf\"", "Invalid UTF-8 byte 0xe0: line 1 column 2 (char 1)"},
        {"\"\xf4\x90\x80\x80\"", "Invalid UTF-8 byte 0xf4: line 1 column 2 (char 1)"},
        {"tru", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
    };
    for (const auto& c : cases) {
        // The failure line is reached only when the parser returns normally. An exception of
        // another type isn't caught here and fails the test through the framework.
        try {
            parse_json_text(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const JsonDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(JsonReader, DeepNestingIsRefusedInsteadOfOverflowingTheStack) {
    // A thousand levels still read, whatever mix of arrays and objects.
    std::string open, close;
    // Even levels are arrays and odd ones objects. Closers are put in front, so they come out in
    // the reverse order of the openers.
    for (int k = 0; k < 1000; ++k) {
        open += k % 2 ? "{\"k\": " : "[";
        close = (k % 2 ? "}" : "]") + close;
    }
    auto deepest = parse_json_text(open + "7" + close).value;
    // Walks inward with the same parity as the loop that built the text. The child is copied
    // before the assignment replaces the value that holds it.
    for (int k = 0; k < 1000; ++k) deepest = k % 2 ? nlohmann::ordered_json(deepest["k"]) : nlohmann::ordered_json(deepest[0]);
    EXPECT_EQ(deepest.get<int>(), 7);

    struct Case {
        std::string text;
        std::string message;
    };
    // The opener of level 1001 is the one refused, so the missing closers of the second case are
    // never noticed. In the third, the object is level 1 and its 18-character prefix puts level 2
    // at character 18, so level 1001 is at 18 + 999 = 1017.
    const Case cases[] = {
        {std::string(1001, '[') + std::string(1001, ']'), "Nesting too deep: line 1 column 1001 (char 1000)"},
        {std::string(200000, '['), "Nesting too deep: line 1 column 1001 (char 1000)"},
        {"{\"id\": 1, \"argv\": " + std::string(5000, '[') , "Nesting too deep: line 1 column 1018 (char 1017)"},
    };
    std::string objects;
    // Each opener takes five characters, so the object at level 1001 starts at character 5000.
    for (int k = 0; k < 100000; ++k) objects += "{\"a\":";
    for (const auto& c : cases) {
        try {
            parse_json_text(c.text);
            ADD_FAILURE() << "accepted nesting of " << c.text.size();
        } catch (const JsonDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    try {
        parse_json_text(objects);
        ADD_FAILURE() << "accepted 100000 nested objects";
    } catch (const JsonDecodeError& e) {
        EXPECT_EQ(std::string(e.what()), "Nesting too deep: line 1 column 5001 (char 5000)");
    }
}

TEST(UnicodeText, StripsEveryKindOfWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    // Only the ends are stripped, so the blank inside "a b" stays. White space of several bytes
    // has to go as a whole, since removing part of it would leave broken UTF-8.
    const Case cases[] = {
        {"  a b \t\n", "a b"},
        {"\xE3\x80\x80全角\xE3\x80\x80", "全角"},          // U+3000 ideographic space
        {"\xC2\xA0x\xC2\x85", "x"},                          // U+00A0, U+0085
        {"\x1c\x1fy\x0b\x0c", "y"},
        {"\xE2\x80\xA8z\xE2\x80\x8A", "z"},                  // U+2028, U+200A
        {"\xE2\x80\x8Bkeep\xE2\x80\x8B", "\xE2\x80\x8Bkeep\xE2\x80\x8B"},  // zero width space is no white space
        {" \t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_whitespace(c.in), c.out);
}

TEST(UnicodeText, CountsCodePointsUpToAnyOffsetAsDecodingOneByOne) {
    // Long ASCII runs with characters of two to four bytes, stray continuation
    // bytes, a lead byte cut short and one at the end, at every position round
    // the eight-byte steps; every offset, past the end too.
    const std::string pieces[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x80", "\xE4\xB8", "\xFF"};
    std::vector<std::string> texts = {"", "G1 X1.000 Y2.000 Z-0.500 F800\n"};
    // Prefixes of 0 to 19 bytes put the first piece at every position within an eight-byte step,
    // and the second piece ends the text, where a cut-off sequence has nothing after it.
    for (const std::string& piece : pieces)
        for (std::size_t at = 0; at < 20; ++at) texts.push_back(std::string(at, 'x') + piece + std::string(17, 'y') + piece);
    for (const std::string& text : texts) {
        for (std::size_t offset = 0; offset <= text.size() + 2; ++offset) {
            // A character counts as soon as its first byte lies before the offset. For a
            // three-byte character at the start, offsets 1, 2 and 3 all give 1. Offsets past the
            // end give the count of the whole text.
            std::size_t expected = 0;
            for (std::size_t pos = 0; pos < offset && pos < text.size(); ++expected) {
                std::size_t length = 1;
                decode_utf8(text, pos, length);
                pos += length;
            }
            ASSERT_EQ(code_point_offset(text, offset), expected) << "offset " << offset << " of " << text.size();
        }
    }
}

TEST(UnicodeText, SplitsLinesAtEveryBoundary) {
    // "\r\n" is one boundary, not two, so no empty line appears between "b" and "c".
    EXPECT_EQ(split_lines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A newline at the end closes the last line without starting another, while two in a row do
    // leave an empty line between them.
    EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_lines("x\xE2\x80\xA8y\x0cz"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(split_lines(""), std::vector<std::string>{});
    // The two Chinese characters take three bytes each, so byte 6 is where "a" starts, after two
    // code points.
    EXPECT_EQ(code_point_offset("中文ab", 6), 2u);
}
