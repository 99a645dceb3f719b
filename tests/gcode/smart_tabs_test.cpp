/*
 * Checks the G-code that cuts a rectangular frame in several depth passes and leaves holding tabs
 * on its edges. Whole programs are compared line by line for one worked example, and variations of
 * it probe layer depths, tab heights, rounding and bad input. The helpers behind the generator are
 * then tested one by one: tab size, tab count, placement along an edge, and the walk that turns
 * placed tabs into moves. Many checks address lines by index, so an added or removed output line
 * shifts them.
 */
#include "gcode/smart_tabs.h"

#include "utils/errors.h"

#include "test_support.h"
#include "../support/gcode_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ormavex {
namespace {

using Lines = std::vector<std::string>;

using testing_lines::split_lines;

// The frame of the worked example: bounds (0, 0)-(100, 60), tool 6, 4 per pass,
// 10 deep, thickness 10, feed 800, plunge 300, safe 5.0.
std::string example_frame(bool with_tabs, int precision = 3) {
    // The tool runs outside the work by its radius, so bounds 0 to 100 and 0 to 60 with tool 6
    // become -3 to 103 and -3 to 63 in the output.
    return generate_smart_frame(0, 0, 100, 60, 6.0, 4.0, 10.0, 800, 300, 5.0, 10.0, with_tabs, precision);
}

// Builds the expected text of one layer of the worked example, going round bottom, right, top and
// left. Without lifts a layer has 17 lines: three to start, three for each edge, then the retract
// and an empty line. Lifts add two lines per tab.
Lines layer_block(const std::string& header, const std::string& z, bool lifts) {
    Lines block = {header, "G0 X-3.000 Y-3.000", "G1 F300 Z" + z};
    // Both ends of a tab are written even when nothing lifts, so the edge is split at the same
    // points on every layer. With lifts, the tool rises to the tab top between them and plunges
    // back to the layer depth afterwards.
    const auto tab = [&](const std::string& first, const std::string& second) {
        block.push_back(first);
        if (lifts) block.push_back("G1 F300 Z-7.000");
        block.push_back(second);
        if (lifts) block.push_back("G1 F300 Z" + z);
    };
    tab("G1 F800 X38.450 Y-3.000", "G1 F800 X61.550 Y-3.000");
    block.push_back("G1 F800 X103.000 Y-3.000");
    tab("G1 F800 X103.000 Y18.450", "G1 F800 X103.000 Y41.550");
    block.push_back("G1 F800 X103.000 Y63.000");
    // Top and left are cut in the negative direction, so the higher coordinate of the tab comes
    // first.
    tab("G1 F800 X61.550 Y63.000", "G1 F800 X38.450 Y63.000");
    block.push_back("G1 F800 X-3.000 Y63.000");
    tab("G1 F800 X-3.000 Y41.550", "G1 F800 X-3.000 Y18.450");
    block.push_back("G1 F800 X-3.000 Y-3.000");
    block.push_back("G0 Z5.000");
    block.push_back("");
    return block;
}

TEST(SmartFrame, WorkedExampleWithTabs) {
    Lines expected = {"; === Smart Frame Cutout with Tabs ===", "; Tool: 6.00mm",
                      "; Bounds: X[-3.000, 103.000], Y[-3.000, 63.000]",
                      "; Tabs: Count=4, Width=23.10mm, RemainThickness=3.00mm, TabTopZ=-7.000"};
    // Steps of 4 would reach -4, -8 and -12; the last is held at the full depth of -10. Tabs are 3
    // high, which puts their top at -7, so the first layer stays above them and only the other two
    // lift.
    for (const Lines& block : {layer_block("; Layer 1/3, Z=-4.000, TabsActive=False", "-4.000", false),
                               layer_block("; Layer 2/3, Z=-8.000, TabsActive=True", "-8.000", true),
                               layer_block("; Layer 3/3, Z=-10.000, TabsActive=True", "-10.000", true)})
        expected.insert(expected.end(), block.begin(), block.end());
    expected.push_back("; === Smart Frame End ===");
    const std::string text = example_frame(true);
    EXPECT_EQ(split_lines(text), expected);
    EXPECT_NE(text.back(), '\n');
}

TEST(SmartFrame, LayerTwoBottomAndTopEdgesLiteral) {
    const Lines lines = split_lines(example_frame(true));
    // Layer 2 begins after 4 opening lines and the 17 lines of layer 1.
    const Lines bottom(lines.begin() + 21 + 3, lines.begin() + 21 + 8);
    EXPECT_EQ(bottom, (Lines{"G1 F800 X38.450 Y-3.000", "G1 F300 Z-7.000", "G1 F800 X61.550 Y-3.000",
                             "G1 F300 Z-8.000", "G1 F800 X103.000 Y-3.000"}));
    const Lines top(lines.begin() + 21 + 13, lines.begin() + 21 + 18);
    EXPECT_EQ(top, (Lines{"G1 F800 X61.550 Y63.000", "G1 F300 Z-7.000", "G1 F800 X38.450 Y63.000",
                          "G1 F300 Z-8.000", "G1 F800 X-3.000 Y63.000"}));
}

TEST(SmartFrame, WorkedExampleWithoutTabs) {
    // The title keeps both blanks around the place where the tab wording would stand, and the tab
    // summary line is left out, so the layers start at the fourth line.
    Lines expected = {"; === Smart Frame Cutout  ===", "; Tool: 6.00mm",
                      "; Bounds: X[-3.000, 103.000], Y[-3.000, 63.000]"};
    int layer = 1;
    for (const char* z : {"-4.000", "-8.000", "-10.000"}) {
        const Lines block = {"; Layer " + std::to_string(layer++) + "/3, Z=" + z + ", TabsActive=False",
                             "G0 X-3.000 Y-3.000",
                             std::string("G1 F300 Z") + z,
                             "G1 F800 X103.000 Y-3.000",
                             "G1 F800 X103.000 Y63.000",
                             "G1 F800 X-3.000 Y63.000",
                             "G1 F800 X-3.000 Y-3.000",
                             "G0 Z5.000",
                             ""};
        expected.insert(expected.end(), block.begin(), block.end());
    }
    expected.push_back("; === Smart Frame End ===");
    EXPECT_EQ(split_lines(example_frame(false)), expected);
}

TEST(SmartFrame, PrecisionZeroKeepsTwoDecimalComments) {
    // The precision setting governs coordinates and depths, whereas the tool diameter, tab width
    // and remaining thickness in the comments keep two decimals.
    const Lines lines = split_lines(example_frame(true, 0));
    EXPECT_EQ(lines[1], "; Tool: 6.00mm");
    EXPECT_EQ(lines[2], "; Bounds: X[-3, 103], Y[-3, 63]");
    EXPECT_EQ(lines[3], "; Tabs: Count=4, Width=23.10mm, RemainThickness=3.00mm, TabTopZ=-7");
    EXPECT_EQ(lines[4], "; Layer 1/3, Z=-4, TabsActive=False");
    EXPECT_EQ(lines[7], "G1 F800 X38 Y-3");  // 38.45 at no decimals
    EXPECT_EQ(lines[8], "G1 F800 X62 Y-3");  // 61.55
}

TEST(SmartFrame, NothingToCutGivesEmptyText) {
    EXPECT_EQ(generate_smart_frame(0, 0, 100, 60, 6, 4, 0, 800, 300, 5, 10), "");
    EXPECT_EQ(generate_smart_frame(0, 0, 100, 60, 6, 0, 10, 800, 300, 5, 10), "");
    EXPECT_EQ(generate_smart_frame(0, 0, 100, 60, 6, -1, 10, 800, 300, 5, 10), "");
    // The empty result comes before the precision is looked at: -1 would raise an error if there
    // were anything to cut.
    EXPECT_EQ(generate_smart_frame(0, 0, 100, 60, 6, 4, -3, 800, 300, 5, 10, true, -1), "");
}

TEST(SmartFrame, LayerCountAndDepths) {
    struct Case {
        double per_pass;
        double total;
        double tool;
        double thickness;
        Lines layer_lines;
    };
    // In doubles 2.1 / 0.3 comes out slightly above 7, and rounding up gives eight layers. The
    // eighth is held at the total depth, which is why the last two headers both show -2.100.
    const std::vector<Case> cases = {
        // tab top -7
        {20.0, 10.0, 6, 10, {"; Layer 1/1, Z=-10.000, TabsActive=True"}},
        // tab height 1.2, tab top -0.9; the third layer's -0.8999999999999999 counts as at the top
        {0.3, 2.1, 1, 5,
         {"; Layer 1/8, Z=-0.300, TabsActive=False", "; Layer 2/8, Z=-0.600, TabsActive=False",
          "; Layer 3/8, Z=-0.900, TabsActive=True", "; Layer 4/8, Z=-1.200, TabsActive=True",
          "; Layer 5/8, Z=-1.500, TabsActive=True", "; Layer 6/8, Z=-1.800, TabsActive=True",
          "; Layer 7/8, Z=-2.100, TabsActive=True", "; Layer 8/8, Z=-2.100, TabsActive=True"}},
    };
    for (const Case& c : cases) {
        Lines layer_lines;
        for (const auto& line : split_lines(generate_smart_frame(0, 0, 100, 60, c.tool, c.per_pass, c.total, 800, 300, 5, c.thickness)))
            if (line.rfind("; Layer ", 0) == 0) layer_lines.push_back(line);
        EXPECT_EQ(layer_lines, c.layer_lines) << c.per_pass << " " << c.total;
    }
}

TEST(SmartFrame, TabTopAtBoardTopMakesEveryLayerActive) {
    // Tab height 3 (tool 6) above a 2 mm cut: the tab top is the board top.
    const Lines lines = split_lines(generate_smart_frame(0, 0, 100, 60, 6, 1, 2, 800, 300, 5, 10));
    // A top of 2 - 3 would lie 1 mm above the board, so it is held at zero, and zero must print
    // without a minus sign.
    EXPECT_EQ(lines[3], "; Tabs: Count=4, Width=23.10mm, RemainThickness=3.00mm, TabTopZ=0.000");
    EXPECT_EQ(lines[4], "; Layer 1/2, Z=-1.000, TabsActive=True");
    EXPECT_EQ(lines[8], "G1 F300 Z0.000");
}

TEST(SmartFrame, LayerJustAboveTabTopWithinToleranceIsActive) {
    // tab top -7.0; a layer at -6.9999995 lies within 1e-6 above it.
    const Lines lines = split_lines(generate_smart_frame(0, 0, 100, 60, 6, 6.9999995, 10, 800, 300, 5, 10, true, 7));
    EXPECT_EQ(lines[4], "; Layer 1/2, Z=-6.9999995, TabsActive=True");
    const Lines above = split_lines(generate_smart_frame(0, 0, 100, 60, 6, 6.999998, 10, 800, 300, 5, 10, true, 6));
    EXPECT_EQ(above[4], "; Layer 1/2, Z=-6.999998, TabsActive=False");
}

TEST(SmartFrame, ALayerAtTheTabTopAsWrittenPassesOverTheTabsWithoutLifts) {
    // Tool 4: tabs 2.0 high under a 10 mm cut, so the tab top is -8.000, where
    // the fourth layer of 2 mm runs; the fifth, below it, lifts.
    const std::string text = generate_smart_frame(0, 0, 100, 60, 4, 2, 10, 800, 300, 5, 10);
    std::string repeats;
    // A lift from -8.000 to -8.000 would be a move of no length, which is what the counter looks
    // for; the string it fills explains a failure.
    EXPECT_EQ(gcode_test::count_zero_length_moves(gcode_test::read_program(text), &repeats), 0u) << repeats;
    const Lines lines = split_lines(text);
    // Collects the lines after the given header up to the next layer header, or to the end of the
    // program for the last layer.
    const auto layer = [&](const std::string& head) {
        Lines out;
        auto it = std::find(lines.begin(), lines.end(), head);
        for (++it; it != lines.end() && it->rfind("; Layer", 0) != 0; ++it) out.push_back(*it);
        return out;
    };
    const Lines at_top = layer("; Layer 4/5, Z=-8.000, TabsActive=True");
    EXPECT_EQ(std::count(at_top.begin(), at_top.end(), "G1 F300 Z-8.000"), 1) << "only the plunge";
    const Lines below = layer("; Layer 5/5, Z=-10.000, TabsActive=True");
    // The expected number of lifts is read from the summary line, as crowding can lower the number
    // of tabs; stoi stops at the comma after the digits. The plunge of this layer goes to -10.000
    // and so is not counted as a lift.
    const std::string count = lines[3].substr(lines[3].find("Count=") + 6);
    EXPECT_EQ(std::count(below.begin(), below.end(), "G1 F300 Z-8.000"), std::stoi(count)) << "a lift over each tab";
}

TEST(SmartFrame, TabParametersTable) {
    struct Case {
        double width, height, thickness, tool;
        double tab_width, tab_height;
    };
    // The width is the larger of four tool diameters and a tenth of the short side, held between 8
    // and 25 mm, and then capped at 35 % of the short side. For 106 x 66 with tool 6 that is 24,
    // cut to 23.1. The cap comes last: a short side of 20 gives 7, below the 8 mm floor.
    for (const Case& c : {
             Case{106, 66, 10, 6, 0.35 * 66, 3.0},          // 35 % cap of the short side
             Case{300, 60, 10, 3, 12.0, 1.5},               // four tool diameters, half a diameter
             Case{300, 200, 10, 8, 25.0, 3.0},              // 25 mm cap, 3 mm cap
             Case{300, 200, 5, 1, 20.0, 1.2},               // a tenth of the short side; 1.2 floor
             Case{300, 200, 20, 1, 20.0, 0.12 * 20},        // 12 % of the thickness
             Case{20, 100, 10, 1, 0.35 * 20, 1.2},          // short side below 8 / 0.35
             Case{100, 100, 10, 1, 10.0, 1.2},              // 0.1 x 100
         }) {
        const auto [w, h] = _calculate_tab_parameters(c.width, c.height, c.thickness, c.tool);
        EXPECT_DOUBLE_EQ(w, c.tab_width) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(h, c.tab_height) << c.width << "x" << c.height;
    }
}

TEST(SmartFrame, TabCountsTable) {
    struct Case {
        double width, height;
        TabCounts counts;
    };
    // The perimeter picks the row, and a value exactly on a limit belongs to the higher one: 2 x
    // (100 + 50) = 300 already gives two tabs. The first count is for the horizontal edges and the
    // second for the vertical ones, with the larger count on the longer side.
    for (const Case& c : {
             Case{100, 49.9, {1, 1}},   // below 300
             Case{100, 50, {2, 1}},     // exactly 300: next row
             Case{50, 100, {1, 2}},     // vertical long
             Case{100, 100, {2, 1}},    // square counts as horizontal long
             Case{200, 150, {2, 2}},    // exactly 700
             Case{300, 250, {3, 2}},    // exactly 1100
             Case{250, 300, {2, 3}},
             Case{106, 66, {2, 1}},
         }) {
        EXPECT_EQ(_calculate_tab_counts(c.width, c.height), c.counts) << c.width << "x" << c.height;
    }
}

TEST(SmartFrame, DistributeEdgeTabsTable) {
    struct Case {
        const char* name;
        double start, end;
        int count;
        double tab_width, clearance;
        std::vector<TabRange> tabs;
    };
    // The clearance is taken off both ends and the tab centres divide the rest evenly. For two
    // tabs on 0 to 100 with clearance 20, the usable part is 20 to 80, the centres are 40 and 60,
    // and a width of 10 gives 35 to 45 and 55 to 65. Ranges come out ascending even for a reversed
    // edge.
    const std::vector<Case> cases = {
        {"zero count", 0, 100, 0, 10, 10, {}},
        {"edge too short", 0, 20, 2, 10, 10, {}},
        {"one tab at the middle", 0, 100, 1, 10, 10, {{45, 55}}},
        {"two tabs at thirds", 0, 100, 2, 10, 20, {{35, 45}, {55, 65}}},
        {"three tabs at quarters", 0, 120, 3, 10, 20, {{35, 45}, {55, 65}, {75, 85}}},
        {"crowded tabs reduced", 0, 100, 3, 20, 20, {{40, 60}}},
        {"reversed edge", 100, 0, 1, 10, 10, {{45, 55}}},
        {"one tab even when wider than the usable stretch", 0, 22, 2, 10, 10, {{6, 16}}},
    };
    for (const Case& c : cases) {
        const auto tabs = _distribute_edge_tabs(c.start, c.end, c.count, c.tab_width, c.clearance);
        // Fatal on purpose, since the loop below indexes both lists by the same position.
        ASSERT_EQ(tabs.size(), c.tabs.size()) << c.name;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            EXPECT_NEAR(tabs[i].first, c.tabs[i].first, 1e-9) << c.name;
            EXPECT_NEAR(tabs[i].second, c.tabs[i].second, 1e-9) << c.name;
        }
    }
}

TEST(SmartFrame, TabPlanIsMirroredOnOppositeEdges) {
    // The rectangle passed in is the tool path, already widened by the radius. The count table
    // gives two tabs for the long side of 106 x 66, yet only one is placed on each long edge here.
    const TabSegments plan = _build_tab_segments(-3, -3, 103, 63, 6, 0.35 * 66);
    ASSERT_EQ(plan.bottom.size(), 1u);
    ASSERT_EQ(plan.right.size(), 1u);
    EXPECT_EQ(plan.bottom, plan.top);
    EXPECT_EQ(plan.right, plan.left);
    EXPECT_NEAR(plan.bottom[0].first, 38.45, 1e-9);
    EXPECT_NEAR(plan.bottom[0].second, 61.55, 1e-9);
    EXPECT_NEAR(plan.right[0].first, 18.45, 1e-9);
    EXPECT_NEAR(plan.right[0].second, 41.55, 1e-9);
}

TEST(SmartFrame, ShortEdgesGetNoTabsAndTheCountSaysSo) {
    // A 10 x 10 work: rectangle 16 x 16, corner clearance 12 on each end.
    const Lines lines = split_lines(generate_smart_frame(0, 0, 10, 10, 6, 5, 5, 800, 300, 5, 10));
    EXPECT_EQ(lines[3], "; Tabs: Count=0, Width=5.60mm, RemainThickness=3.00mm, TabTopZ=-2.000");
    EXPECT_EQ(lines[7], "G1 F800 X13.000 Y-3.000");
    EXPECT_EQ(lines[8], "G1 F800 X13.000 Y13.000");
}

TEST(SmartFrame, EdgeWalkTable) {
    struct Case {
        const char* name;
        double start, end;
        std::vector<TabRange> tabs;
        bool positive, active;
        const char* axis;
        Lines expected;
    };
    // Every row cuts at -2 with the tab top at -1 and the other coordinate fixed at 5. In the last
    // row the tab ends 1e-10 short of the edge end, so a closing move would go nowhere and is
    // omitted.
    const std::vector<Case> cases = {
        {"no tabs: one move", 0, 10, {}, true, true, "x", {"G1 F800 X10.000 Y5.000"}},
        {"inactive tabs break the edge", 0, 10, {{4, 6}}, true, false, "x",
         {"G1 F800 X4.000 Y5.000", "G1 F800 X6.000 Y5.000", "G1 F800 X10.000 Y5.000"}},
        {"active tab lifts on a Y edge", 0, 10, {{4, 6}}, true, true, "y",
         {"G1 F800 X5.000 Y4.000", "G1 F300 Z-1.000", "G1 F800 X5.000 Y6.000", "G1 F300 Z-2.000",
          "G1 F800 X5.000 Y10.000"}},
        {"negative direction visits tabs from the top", 10, 0, {{2, 3}, {6, 7}}, false, false, "x",
         {"G1 F800 X7.000 Y5.000", "G1 F800 X6.000 Y5.000", "G1 F800 X3.000 Y5.000", "G1 F800 X2.000 Y5.000",
          "G1 F800 X0.000 Y5.000"}},
        {"unsorted tabs are ordered", 0, 10, {{6, 7}, {2, 3}}, true, false, "x",
         {"G1 F800 X2.000 Y5.000", "G1 F800 X3.000 Y5.000", "G1 F800 X6.000 Y5.000", "G1 F800 X7.000 Y5.000",
          "G1 F800 X10.000 Y5.000"}},
        {"tab ending at the edge end leaves out the final move", 0, 10, {{8, 10 - 1e-10}}, true, false, "x",
         {"G1 F800 X8.000 Y5.000", "G1 F800 X10.000 Y5.000"}},
    };
    for (const Case& c : cases) {
        Lines lines;
        _append_frame_edge(lines, c.start, c.end, 5.0, -2.0, 800, 300, -1.0, c.tabs, c.positive, c.axis, c.active,
                           3);
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST(SmartFrame, EmitEdgeMoveWritesFeedEveryTime) {
    Lines lines;
    // The first number is the position along the named axis and the second the fixed coordinate,
    // so the same pair swaps places between the X and Y calls.
    _emit_edge_move(lines, "x", 1.5, -2.25, 800, 2);
    _emit_edge_move(lines, "y", 1.5, -2.25, 800, 2);
    EXPECT_EQ(lines, (Lines{"G1 F800 X1.50 Y-2.25", "G1 F800 X-2.25 Y1.50"}));
}

TEST(SmartFrame, NegativePrecisionRaises) {
    EXPECT_THROW(example_frame(true, -1), ValueError);
}

TEST(SmartFrame, NonFiniteStepRaisesInsteadOfConverting) {
    // NaN compares false with everything, so a check for a step of zero or less does not catch it.
    // An infinite depth likewise gives a layer count that no integer can hold, so both must raise
    // an error before the conversion.
    EXPECT_THROW(generate_smart_frame(0, 0, 100, 60, 6, std::nan(""), 10, 800, 300, 5, 10), ValueError);
    EXPECT_THROW(generate_smart_frame(0, 0, 100, 60, 6, 4, INFINITY, 800, 300, 5, 10), ValueError);
}

}  // namespace
}  // namespace ormavex
