// How the toolpath command fills the pocket and profile parameters of one
// entity from its options and the entity's own values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../support/std_capture.h"
#include "commands/toolpath/toolpath_run.h"

using namespace ormavex;
using json = nlohmann::ordered_json;

namespace {

// Owns the geometry and attributes that job merely points to, so job is usable only while this
// object lives. A copy would carry a job still pointing at the members of the object it was copied
// from. Because of the pointers, a test may replace attributes after construction and the job sees
// the new value.
struct Entity {
    Geometry geometry = Geometry::box(0, 0, 10, 10);
    json attributes = json::object();
    EntityJob job;
    Entity(double depth, CutType type, double start_depth = 0.0) {
        // This number comes back in the console lines that the tab test expects, as in "Entity 4:
        // Tabs enabled".
        job.number = 4;
        job.geometry = &geometry;
        job.attributes = &attributes;
        job.depth = depth;
        job.cut_type = type;
        job.start_depth = start_depth;
    }
};

// The four values differ from one another, so a mix-up of two fields would fail a test. Whatever
// is not set here keeps its default, and some tests rely on that: the profile test expects CLIMB
// without touching climb_milling.
ToolpathOptions options() {
    ToolpathOptions o;
    o.tool_diameter = 6.0;
    o.depth_per_pass = 1.5;
    o.stepover = 0.3;
    o.raster_angle = 45.0;
    return o;
}

}  // namespace

TEST(EntityParameters, PocketTakesTheOptionsAndTheEntity) {
    Entity e(4.0, CutType::POCKET, -2.0);
    ToolpathOptions o = options();
    o.pocket_strategy = "parallel_lines";
    o.climb_milling = false;
    const PocketParams p = pocket_params_for(o, e.job);
    EXPECT_EQ(p.tool_diameter, 6.0);
    EXPECT_EQ(p.depth, 4.0);
    EXPECT_EQ(p.start_depth, -2.0);  // sign kept
    EXPECT_EQ(p.depth_per_pass, 1.5);
    EXPECT_EQ(p.stepover_ratio, 0.3);
    EXPECT_EQ(p.strategy, PocketStrategy::PARALLEL_LINES);
    EXPECT_EQ(p.raster_angle, 45.0);
    EXPECT_EQ(p.milling_direction, pocket::MillingDirection::CONVENTIONAL);
    // The entity's attributes are an empty object, so it does not count as a depth slice.
    EXPECT_EQ(p.start_depth_mode, "inclusive");
    EXPECT_FALSE(p.enable_tool_switching);
    // A tool that was not given stays an empty optional and does not turn into 0.0, which is a
    // different value to these fields.
    EXPECT_FALSE(p.rough_tool_diameter);
    EXPECT_FALSE(p.finish_tool_diameter);
    EXPECT_EQ(p.finish_tool_type, "flat");
    EXPECT_FALSE(p.finish_stepover_ratio);
    EXPECT_FALSE(p.start_from_center);
    EXPECT_FALSE(p.skip_isolated_narrow_regions);
    EXPECT_FALSE(p.constrain_paths_to_safe_region);
}

TEST(EntityParameters, UnknownPocketStrategyFallsBackToOffsetSpiral) {
    Entity e(1.0, CutType::POCKET);
    ToolpathOptions o = options();
    o.pocket_strategy = "zigzag";
    EXPECT_EQ(pocket_params_for(o, e.job).strategy, PocketStrategy::OFFSET_SPIRAL);
}

// What counts is the JSON truth of is_z_slice and not its type: 1 gives "legacy" just as true
// does, while an empty string or null gives "inclusive". The flag is enough by itself, since the
// fourth case carries no layer and is still "legacy".
TEST(EntityParameters, DepthSlicesCountTheirLayersFromBelowTheirTop) {
    const struct {
        json attributes;
        const char* mode;
    } cases[] = {
        {json::object(), "inclusive"},
        {{{"is_z_slice", true}, {"layer", 2}}, "legacy"},
        {{{"is_z_slice", false}}, "inclusive"},
        {{{"is_z_slice", 1}}, "legacy"},
        {{{"is_z_slice", ""}}, "inclusive"},
        {{{"is_z_slice", nullptr}}, "inclusive"},
    };
    for (const auto& c : cases) {
        Entity e(3.0, CutType::POCKET, 2.0);
        e.attributes = c.attributes;
        EXPECT_EQ(pocket_params_for(options(), e.job).start_depth_mode, c.mode) << c.attributes.dump();
        // The same entity goes through the profile path as well, because pockets and profiles must
        // agree on the mode for the same attributes.
        e.job.cut_type = CutType::ON_PATH;
        StdCapture cap;
        EXPECT_EQ(outline_params_for(options(), e.job).start_depth_mode, c.mode) << c.attributes.dump();
    }
}

// The ratio is ball_stepover divided by the finish tool diameter, so 0.5 mm on a 2 mm ball gives
// 0.25. It needs the "ball_nose" type, both values and a diameter other than zero; otherwise it
// stays empty, which also keeps a division by zero out of the parameters.
TEST(EntityParameters, BallStepoverBecomesAFractionOfTheFinishTool) {
    const struct {
        const char* type;
        std::optional<double> ball_stepover;
        std::optional<double> finish_tool;
        std::optional<double> ratio;
    } cases[] = {
        {"ball_nose", 0.5, 2.0, 0.25},
        {"ball_nose", std::nullopt, 2.0, std::nullopt},
        {"ball_nose", 0.5, std::nullopt, std::nullopt},
        {"ball_nose", 0.5, 0.0, std::nullopt},
        {"flat", 0.5, 2.0, std::nullopt},
        {"v_bit", 0.5, 2.0, std::nullopt},
    };
    for (const auto& c : cases) {
        Entity e(1.0, CutType::POCKET);
        ToolpathOptions o = options();
        o.enable_tool_switching = true;
        o.finish_tool_type = c.type;
        o.ball_stepover = c.ball_stepover;
        o.finish_tool = c.finish_tool;
        // Pockets receive a zero rough tool as it is, whereas outline_params_for treats zero as
        // not given and falls back to the tool diameter.
        o.rough_tool = 0.0;
        const PocketParams p = pocket_params_for(o, e.job);
        EXPECT_EQ(p.finish_stepover_ratio, c.ratio) << c.type;
        EXPECT_TRUE(p.enable_tool_switching);
        EXPECT_EQ(p.rough_tool_diameter, std::optional<double>(0.0));  // passed on unchanged
        EXPECT_EQ(p.finish_tool_diameter, c.finish_tool);
        EXPECT_EQ(p.finish_tool_type, c.type);
    }
}

TEST(EntityParameters, ProfileOffsetFollowsTheCutType) {
    const struct {
        CutType type;
        OffsetType offset;
    } cases[] = {
        {CutType::ON_PATH, OffsetType::ON},
        {CutType::INSIDE, OffsetType::INSIDE},
        {CutType::OUTSIDE, OffsetType::OUTSIDE},
    };
    for (const auto& c : cases) {
        Entity e(2.5, c.type, 1.0);
        StdCapture cap;
        const OutlineParams p = outline_params_for(options(), e.job);
        EXPECT_EQ(p.offset_type, c.offset);
        EXPECT_EQ(p.tool_diameter, 6.0);
        EXPECT_EQ(p.depth, 2.5);
        EXPECT_EQ(p.start_depth, 1.0);
        EXPECT_EQ(p.depth_per_pass, 1.5);
        EXPECT_EQ(p.milling_direction, OutlineMillingDirection::CLIMB);
        EXPECT_EQ(p.tab_config, TabConfig{});
        // Without tabs in the attributes the profile path prints nothing, so any text here would
        // be an unwanted line in the console report.
        EXPECT_EQ(cap.out.str(), "");
    }
    Entity e(2.5, CutType::INSIDE);
    ToolpathOptions o = options();
    o.climb_milling = false;
    EXPECT_EQ(outline_params_for(o, e.job).milling_direction, OutlineMillingDirection::CONVENTIONAL);
}

// The rough diameter replaces the tool diameter under two conditions together: switching is on and
// the rough tool has a value other than zero. The 6.0 in the other rows is the tool_diameter set
// by options().
TEST(EntityParameters, ProfilesOfATwoToolJobAreOffsetForTheRoughTool) {
    // The rough program carries the profiles and is cut with the rough tool.
    const struct {
        bool switching;
        std::optional<double> rough;
        double diameter;
    } cases[] = {
        {false, 10.0, 6.0},         // one tool: the rough tool plays no part
        {true, 10.0, 10.0},         // two tools: the profile follows the rough cutter
        {true, std::nullopt, 6.0},  // no rough tool given: the tool diameter cuts
        {true, 0.0, 6.0},           // zero means not given
    };
    for (const auto& c : cases) {
        Entity e(2.5, CutType::OUTSIDE);
        ToolpathOptions o = options();
        o.enable_tool_switching = c.switching;
        o.rough_tool = c.rough;
        StdCapture cap;
        EXPECT_EQ(outline_params_for(o, e.job).tool_diameter, c.diameter) << c.switching;
    }
}

TEST(EntityParameters, TabsFromTheDrawingWithTheSmartHeight) {
    const struct {
        double depth;
        double tool;
        const char* line;
        double height;
    } cases[] = {
        {10.0, 6.0, "      Entity 4: Tabs enabled (interval=50.0mm, length=5.0mm, height=3.000mm)\n", 3.0},
        {20.0, 3.0, "      Entity 4: Tabs enabled (interval=50.0mm, length=5.0mm, height=2.400mm)\n", 2.4},
        {30.0, 3.0, "      Entity 4: Tabs enabled (interval=50.0mm, length=5.0mm, height=3.000mm)\n", 3.0},
        {0.0, 3.0, "      Entity 4: Tabs enabled (interval=50.0mm, length=5.0mm, height=1.200mm)\n", 1.2},
    };
    for (const auto& c : cases) {
        Entity e(c.depth, CutType::OUTSIDE);
        // Two entries are given on purpose: the first one is used, and an interval or width of 1
        // in the result would mean that the second had been picked up. The entry's length ends up
        // in the width field.
        e.attributes = json::parse(R"({"tabs": [{"interval": 50, "length": 5}, {"interval": 1, "length": 1}]})");
        ToolpathOptions o = options();
        o.tool_diameter = c.tool;
        StdCapture cap;
        const OutlineParams p = outline_params_for(o, e.job);
        EXPECT_EQ(cap.out.str(), c.line);
        EXPECT_TRUE(p.tab_config.enabled);
        EXPECT_TRUE(p.tab_config.use_interval);
        EXPECT_EQ(p.tab_config.interval, 50.0);
        EXPECT_EQ(p.tab_config.width, 5.0);
        // The height is the one calculated number here, so it is compared with a tolerance for
        // rounding; interval and width come straight from the JSON.
        EXPECT_DOUBLE_EQ(p.tab_config.height, c.height);
        EXPECT_EQ(p.tab_config.count, 4);
        EXPECT_TRUE(p.tab_config.positions.empty());
    }
}

// Tabs that cannot be used are dropped without a message: a zero interval, a negative length, an
// empty list, an entry that is no object, an entry without length, and attributes without tabs.
TEST(EntityParameters, InvalidTabsGiveNoTabsAndNoLine) {
    for (const char* attrs : {R"({"tabs": [{"interval": 0, "length": 5}]})", R"({"tabs": [{"interval": 50, "length": -1}]})",
                              R"({"tabs": []})", R"({"tabs": [5]})", R"({"tabs": [{"interval": 50}]})", R"({"depth": 1})"}) {
        Entity e(2.0, CutType::OUTSIDE);
        e.attributes = json::parse(attrs);
        StdCapture cap;
        EXPECT_FALSE(outline_params_for(options(), e.job).tab_config.enabled) << attrs;
        EXPECT_EQ(cap.out.str(), "") << attrs;
    }
    Entity e(2.0, CutType::OUTSIDE);
    // Text that is no number is treated differently from a number out of range: it throws, and in
    // a whole run that becomes a warning naming the entity.
    e.attributes = json::parse(R"({"tabs": [{"interval": "often", "length": 5}]})");
    StdCapture cap;
    EXPECT_THROW(outline_params_for(options(), e.job), ValueError);
}

// The rules are those of Python: null, false, zero and empty strings, lists and objects are false.
// A container is judged by its size and not by its contents, so [0] and {"a": null} are true.
TEST(EntityParameters, JsonTruth) {
    for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(json_truthy(json::parse(falsy))) << falsy;
    for (const char* truthy : {"true", "1", "-0.5", "\"x\"", "[0]", "{\"a\": null}"})
        EXPECT_TRUE(json_truthy(json::parse(truthy))) << truthy;
}

TEST(ShapeWidth, APlatePerforatedAcrossItsMiddleIsWiderThanACutterThatFitsBesideTheHoles) {
    // A 20 mm square with a row of slots across its middle, 0.4 mm apart: its
    // centroid and its point on surface both fall between two slots, while a
    // circle of almost 5 mm radius fits above or below the row.
    std::vector<CoordList> slots;
    // Slot k runs from x = k + 0.2 to k + 0.8 and from y = 9.9 to 10.1, which leaves solid bridges
    // between neighbours.
    for (int k = 0; k < 20; ++k)
        slots.push_back({{0.2 + k, 9.9}, {0.8 + k, 9.9}, {0.8 + k, 10.1}, {0.2 + k, 10.1}});
    const Geometry plate = Geometry::polygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}}, slots);
    const Geometry edges = plate.boundary();
    // These two assertions guard the test's own setup. The plate's centre lies in a bridge 0.2 mm
    // from the nearest slot, so testing just these obvious points would call the plate narrow; if
    // they stood far from the edges, the case would prove nothing.
    ASSERT_LT(edges.distance(plate.centroid()), 1.0);
    ASSERT_LT(edges.distance(plate.point_on_surface()), 1.0);

    // The reach for a 3 mm cutter is 1.5 * 1.01 = 1.515 mm, and the band between outline and row,
    // 9.9 mm high, holds a circle of 4.95 mm radius.
    EXPECT_TRUE(clearly_wider_than(plate, 3.0));
    // No circle of 5.05 mm radius fits between the row and the outline.
    EXPECT_FALSE(clearly_wider_than(plate, 10.0));
    // A separate check of the room beside the row: shrinking the plate by 4.5 mm still leaves
    // something, as 4.5 is below 4.95.
    EXPECT_FALSE(plate.buffer(-4.5).is_empty());
}

TEST(ShapeWidth, AShapeIsClearlyWiderOnlyWhereAPointStandsMoreThanTheReachFromEveryEdge) {
    // The reach is half the cutter and 1 % more: a square of 10 mm holds a
    // point 5 mm from its edges, a strip 2.9 mm wide one 1.45 mm from its long
    // edges, a zigzag of teeth far narrower than its box none at all.
    CoordList zigzag;
    // Even points lie at y = 0 and odd ones at y = 40, so each tooth is 1 mm wide at its foot. No
    // point inside gets 0.5 mm away from the edges, which is short of the 0.505 mm reach of a 1 mm
    // cutter, although the bounding box is 100 by 40 mm.
    for (int k = 0; k <= 200; ++k) zigzag.push_back({k * 0.5, k % 2 ? 40.0 : 0.0});
    zigzag.push_back({100.0, -0.2});
    zigzag.push_back({0.0, -0.2});
    // The cutters 9.9 and 9.91 sit on either side of the limit for the square: 4.95 * 1.01 =
    // 4.9995 is under 5, 4.955 * 1.01 = 5.0046 is over it. The 2.9 mm strip shows that a shape
    // exactly as wide as the cutter is not clearly wider, and the upright strip that direction
    // does not matter.
    const struct {
        const char* what;
        Geometry shape;
        double cutter;
        bool wider;
    } cases[] = {
        {"square, reach 4.949", Geometry::box(0, 0, 10, 10), 9.8, true},
        {"square, reach 4.9995", Geometry::box(0, 0, 10, 10), 9.9, true},
        {"square, reach 5.0046", Geometry::box(0, 0, 10, 10), 9.91, false},
        {"strip, reach 1.414", Geometry::box(0, 0, 100, 2.9), 2.8, true},
        {"strip, reach 1.4645", Geometry::box(0, 0, 100, 2.9), 2.9, false},
        {"strip standing up, reach 1.414", Geometry::box(0, 0, 2.9, 100), 2.8, true},
        {"zigzag teeth", Geometry::polygon(zigzag), 1.0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(clearly_wider_than(c.shape, c.cutter), c.wider) << c.what;
}
