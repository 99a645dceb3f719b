/*
 * Checks the pocket parameters and the text forms of two enumerations. Parameters built from a
 * diameter and a depth alone must hold fixed defaults in the other fields compared here. Each
 * listed enumeration value is turned into its text and parsed back, and text that matches no value
 * must raise a ValueError quoting the input.
 */
#include <gtest/gtest.h>

#include "toolpaths/pocket/pocket.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

TEST(PocketParams, OnlyDiameterAndDepthGivenLeavesEveryOtherFieldAtItsDefault) {
    PocketParams p(6.0, 3.0);
    EXPECT_EQ(p.tool_diameter, 6.0);
    EXPECT_EQ(p.depth, 3.0);
    EXPECT_EQ(p.start_depth, 0.0);
    EXPECT_EQ(p.depth_per_pass, 1.0);
    EXPECT_EQ(p.stepover_ratio, 0.4);
    EXPECT_EQ(p.strategy, PocketStrategy::OFFSET_SPIRAL);
    EXPECT_EQ(p.milling_direction, pocket::MillingDirection::CLIMB);
    EXPECT_FALSE(p.start_from_center);
    EXPECT_EQ(p.raster_angle, 0.0);
    EXPECT_EQ(p.start_depth_mode, "legacy");
    EXPECT_FALSE(p.enable_tool_switching);
    // An unset optional keeps "not given" apart from a diameter of 0.
    EXPECT_FALSE(p.rough_tool_diameter.has_value());
    EXPECT_FALSE(p.finish_tool_diameter.has_value());
    EXPECT_EQ(p.finish_tool_type, "flat");
    EXPECT_FALSE(p.finish_stepover_ratio.has_value());
    EXPECT_FALSE(p.skip_isolated_narrow_regions);
    EXPECT_FALSE(p.constrain_paths_to_safe_region);
}

TEST(PocketEnumerations, ValuesAreTheExternalSpellingsAndReadBack) {
    struct Case { PocketStrategy member; const char* text; };
    for (const Case& c : {Case{PocketStrategy::OFFSET_SPIRAL, "offset_spiral"},
                          Case{PocketStrategy::PARALLEL_LINES, "parallel_lines"}}) {
        // Compared by content, since EXPECT_EQ on two char pointers would compare addresses. A new
        // enumeration member stays untested until it gets a row above.
        EXPECT_STREQ(pocket_strategy_value(c.member), c.text);
        EXPECT_EQ(parse_pocket_strategy(c.text), c.member);
    }
    struct DirCase { pocket::MillingDirection member; const char* text; };
    for (const DirCase& c : {DirCase{pocket::MillingDirection::CLIMB, "climb"},
                             DirCase{pocket::MillingDirection::CONVENTIONAL, "conventional"}}) {
        EXPECT_STREQ(milling_direction_value(c.member), c.text);
        EXPECT_EQ(parse_milling_direction(c.text), c.member);
    }
}

TEST(PocketEnumerations, UnknownSpellingIsAValueErrorNamingTheEnumeration) {
    try {
        // Differs from the accepted "parallel_lines" only in its capitals, so matching must be
        // case-sensitive.
        parse_pocket_strategy("Parallel_Lines");
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "'Parallel_Lines' is not a valid PocketStrategy");
    }
    try {
        parse_milling_direction("ccw");
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "'ccw' is not a valid MillingDirection");
    }
}

}  // namespace
}  // namespace ormavex
