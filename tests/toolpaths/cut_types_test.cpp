/*
 * Checks how texts become cut types and cut types become texts. parse_cut_type takes free wording,
 * as optional text or as a JSON value, searches it for known names and falls back to the caller's
 * default. cli_to_cut_type takes one command-line word, compares it whole and falls back to a
 * pocket. The reverse functions supply the labels, and the last test feeds labels back through
 * both parsers to show that the two directions agree.
 */
#include "toolpaths/cut_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "utils/errors.h"

using namespace ormavex;

namespace {

struct ParseCase {
    std::string text;
    CutType expected;
};

class DrawingCutTypeText : public ::testing::TestWithParam<ParseCase> {};

// No default is passed, so an unknown text comes out as a pocket. A row that expects POCKET may
// thus pass by match or by fallback; the tests with other defaults tell the two apart.
TEST_P(DrawingCutTypeText, MapsToCutTypeWithPocketDefault) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>(c.text)), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DrawingCutTypeText,
    ::testing::Values(
        // value texts and short names
        ParseCase{"Mill-Pocket", CutType::POCKET}, ParseCase{"Mill Pocket", CutType::POCKET},
        ParseCase{"Clear out a pocket", CutType::POCKET}, ParseCase{"Mill-On path", CutType::ON_PATH},
        ParseCase{"Mill - On path", CutType::ON_PATH}, ParseCase{"outline", CutType::ON_PATH},
        ParseCase{"ONPATH", CutType::ON_PATH}, ParseCase{"Cut on shape path", CutType::ON_PATH},
        ParseCase{"Mill-Outside", CutType::OUTSIDE}, ParseCase{"outer", CutType::OUTSIDE},
        ParseCase{"Cut outside shape path", CutType::OUTSIDE}, ParseCase{"Mill-Inside", CutType::INSIDE},
        ParseCase{"inner", CutType::INSIDE}, ParseCase{"Cut inside shape path", CutType::INSIDE},
        // earliest group wins; containment is a plain substring test
        ParseCase{"router outline", CutType::OUTSIDE}, ParseCase{"inner pocket", CutType::INSIDE},
        ParseCase{"fill outside", CutType::OUTSIDE}, ParseCase{"  Clear  ", CutType::POCKET},
        // phrases over the letters only
        ParseCase{"Cut-on-shape-path", CutType::ON_PATH}, ParseCase{"C l e a r o u t a p o c k e t", CutType::POCKET},
        ParseCase{"mill_on_path", CutType::ON_PATH}, ParseCase{"Cut_Inside_Shape_Path", CutType::INSIDE},
        // full lower-case mapping: the Kelvin sign lowers to "k", dotted capital I to "i" + dot
        ParseCase{"POC\xE2\x84\xAA" "ET", CutType::POCKET}, ParseCase{"CUT \xC4\xB0NSIDE SHAPE PATH", CutType::INSIDE},
        // nothing recognised: the default
        ParseCase{"on_path", CutType::POCKET}, ParseCase{"ON_PATH", CutType::POCKET},
        ParseCase{"On_Path", CutType::POCKET}, ParseCase{"挖槽", CutType::POCKET}, ParseCase{"engrave", CutType::POCKET},
        ParseCase{"   ", CutType::POCKET}, ParseCase{"\xC4\xB0NSIDE", CutType::POCKET}));

// Null, empty, blank and unknown texts behave alike. The expected types vary from line to line so
// that a fixed answer could not pass.
TEST(DrawingCutTypeDefault, DecidesWhenTextNamesNoCutType) {
    EXPECT_EQ(parse_cut_type(std::nullopt, CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>(""), CutType::OUTSIDE), CutType::OUTSIDE);
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>("   "), CutType::ON_PATH), CutType::ON_PATH);
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>("engrave"), CutType::ON_PATH), CutType::ON_PATH);
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>("on_path"), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>("沿轮廓"), CutType::OUTSIDE), CutType::OUTSIDE);
    // A recognised text ignores the default.
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>("pocket"), CutType::INSIDE), CutType::POCKET);
}

// Null, zero, false, the empty string and the empty array count as no value and give the default.
// Other non-strings throw, even an array that holds a recognised word.
TEST(DrawingCutTypeJson, FalsyValuesGiveDefaultOthersAreTypeErrors) {
    using json = nlohmann::ordered_json;
    EXPECT_EQ(parse_cut_type(json(nullptr), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(json(0), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(json(0.0), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(json(false), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(json(""), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(json::array(), CutType::INSIDE), CutType::INSIDE);
    EXPECT_EQ(parse_cut_type(json("Mill-Outside"), CutType::INSIDE), CutType::OUTSIDE);
    EXPECT_THROW(parse_cut_type(json(3)), TypeError);
    EXPECT_THROW(parse_cut_type(json(1.5)), TypeError);
    EXPECT_THROW(parse_cut_type(json(true)), TypeError);
    EXPECT_THROW(parse_cut_type(json::array({"outside"})), TypeError);
    // Written out instead of EXPECT_THROW because the message matters too: it names the value's
    // type in Python's wording, int for 7.
    try {
        parse_cut_type(json(7));
        FAIL() << "no error";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "'int' object has no attribute 'lower'");
    }
}

struct CliCase {
    std::string text;
    CutType expected;
};

class CommandLineCutTypeWord : public ::testing::TestWithParam<CliCase> {};

// The word is lower-cased and compared whole. A stray space or the longer "Mill-Inside", which
// parse_cut_type resolves to INSIDE, therefore gives a pocket here, and so does an empty word; an
// unknown word is not an error.
TEST_P(CommandLineCutTypeWord, MapsCaseInsensitivelyWithoutTrimming) {
    EXPECT_EQ(cli_to_cut_type(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineCutTypeWord,
    ::testing::Values(CliCase{"pocket", CutType::POCKET}, CliCase{"outline", CutType::ON_PATH},
                      CliCase{"onpath", CutType::ON_PATH}, CliCase{"OnPath", CutType::ON_PATH},
                      CliCase{"ONPATH", CutType::ON_PATH}, CliCase{"inside", CutType::INSIDE},
                      CliCase{"INSIDE", CutType::INSIDE}, CliCase{"InSiDe", CutType::INSIDE},
                      CliCase{"outside", CutType::OUTSIDE}, CliCase{"Outside", CutType::OUTSIDE},
                      CliCase{"on-path", CutType::POCKET}, CliCase{" inside", CutType::POCKET},
                      CliCase{"inside ", CutType::POCKET}, CliCase{"", CutType::POCKET},
                      CliCase{"Mill-Inside", CutType::POCKET}));

TEST(CutTypeTexts, MembersCarryTheirNames) {
    struct Row {
        CutType type;
        const char* display;
        const char* chinese;
        const char* short_text;
    };
    const Row rows[] = {
        {CutType::POCKET, "Mill-Pocket", "挖槽", "pocket"},
        {CutType::ON_PATH, "Mill-On path", "沿轮廓", "outline"},
        {CutType::OUTSIDE, "Mill-Outside", "外侧切割", "outside"},
        {CutType::INSIDE, "Mill-Inside", "内侧切割", "inside"},
    };
    for (const auto& row : rows) {
        // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(display_name(row.type), row.display);
        EXPECT_STREQ(chinese_name(row.type), row.chinese);
        EXPECT_STREQ(short_name(row.type), row.short_text);
        EXPECT_EQ(cut_type_to_cli(row.type), row.short_text);
    }
    EXPECT_EQ(cut_types::ON_PATH, CutType::ON_PATH);
    // Anything that is not one of the four members is labelled a pocket.
    EXPECT_EQ(cut_type_to_cli(static_cast<CutType>(9)), "pocket");
    EXPECT_EQ(cut_types::INSIDE, CutType::INSIDE);
}

TEST(CutTypeTexts, EveryMemberRoundTripsThroughItsTexts) {
    for (CutType t : {CutType::POCKET, CutType::ON_PATH, CutType::OUTSIDE, CutType::INSIDE}) {
        // POCKET is also this parser's fallback, so for that member the parse_cut_type checks
        // below, with INSIDE as default, are the stronger proof.
        EXPECT_EQ(cli_to_cut_type(cut_type_to_cli(t)), t);
        // With a default that differs from the member, the text itself must decide.
        const CutType other = t == CutType::POCKET ? CutType::INSIDE : CutType::POCKET;
        EXPECT_EQ(parse_cut_type(std::optional<std::string_view>(display_name(t)), other), t);
        EXPECT_EQ(parse_cut_type(std::optional<std::string_view>(short_name(t)), other), t);
    }
}

}  // namespace
