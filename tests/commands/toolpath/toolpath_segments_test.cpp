// Entity depth, open lines, the cutting of generator point lists into labelled
// segments, and the classification of a run's passes.
#include <gtest/gtest.h>

#include <cmath>

#include "../../support/std_capture.h"
#include "commands/toolpath/toolpath.h"

using namespace ormavex;

namespace {

// Lets a test pass a braced list of points where a PathPoints is needed, keeping the tables and
// calls below short.
PathPoints pts(std::initializer_list<Point3> list) { return PathPoints(list); }

Point3 sep() { return PATH_SEPARATOR; }

std::vector<std::string> labels(const std::vector<PathSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.cut_type);
    return out;
}

// Baseline settings for the cutting tests. The entity_depth of 7.0 differs from each z the segment
// tests use, so a segment that comes back 7.0 deep shows that the fallback was taken and not a
// measured depth.
RunCuttingSettings plain(CutType type = CutType::POCKET, bool switching = false, bool simplify = false) {
    RunCuttingSettings s;
    s.enable_tool_switching = switching;
    s.simplify = simplify;
    s.entity_cut_type = type;
    s.entity_depth = 7.0;
    return s;
}

}  // namespace

TEST(EntityDepth, OptionBeatsDrawingAndZeroFallsBackToDepthPerPass) {
    const struct {
        std::optional<double> option;
        double target;
        double per_pass;
        double expected;
    } cases[] = {
        {std::nullopt, -4.5, 1.0, 4.5}, {-2.0, 1.0, 1.0, 2.0}, {-2.0, 7.0, 1.0, 2.0}, {-2.0, 0.0, 1.0, 2.0},
        {0.0, 3.0, 1.0, 3.0},           {std::nullopt, 0.0, 1.5, 1.5}, {0.0, 0.0, 0.5, 0.5},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_entity_depth(c.option, c.target, c.per_pass), c.expected);
}

// A line counts as closed when its last point repeats its first. In a multi-line one unclosed
// member is enough to make the whole geometry open, and a polygon is not open, since its ring is
// closed.
TEST(OpenGeometry, OnlyUnclosedLinesAreOpen) {
    EXPECT_TRUE(is_open_line_geometry(Geometry::line_string({{0, 0}, {10, 0}})));
    EXPECT_FALSE(is_open_line_geometry(Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 0}})));
    EXPECT_TRUE(is_open_line_geometry(Geometry::multi_line_string(
        {Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 0}}), Geometry::line_string({{20, 0}, {30, 0}})})));
    EXPECT_FALSE(is_open_line_geometry(Geometry::multi_line_string(
        {Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 0}}), Geometry::line_string({{20, 0}, {30, 0}, {30, 5}, {20, 0}})})));
    EXPECT_FALSE(is_open_line_geometry(Geometry::box(0, 0, 1, 1)));
}

// Whole coordinates keep their ".0" while the tool index prints as a plain integer, and a
// separator's missing coordinates print as None. The lines printed by cut_path_into_segments carry
// the same text, so changing the format breaks those tests too.
TEST(PointText, PointsAndMarkersAsThePrintedTuples) {
    EXPECT_EQ(point_text(Point3(1, 2.5, -0.5)), "(1.0, 2.5, -0.5)");
    EXPECT_EQ(point_text(Point3(1, 2, 3, 0)), "(1.0, 2.0, 3.0, 0)");
    EXPECT_EQ(point_text(PATH_SEPARATOR), "(None, None, None)");
    EXPECT_EQ(point_text(tool_marker(2)), "(None, None, None, 2)");
}

// Without tool switching the label follows the cut type alone and the tool index is ignored. With
// switching, a pocket maps 0, 1 and 2 to rough, finish_contour and finish_rest, and an index of 3
// or none falls back to "pocket"; the other cut types become rough whatever the index.
TEST(RawSegment, LabelsByCutTypeAndToolIndex) {
    const PathPoints run = pts({Point3(0, 0, -1, 1), Point3(1, 0, -1, 1)});
    const struct {
        CutType type;
        bool switching;
        std::optional<int> tool;
        const char* label;
    } cases[] = {
        {CutType::POCKET, false, 0, "pocket"},        {CutType::ON_PATH, false, 1, "outline"},
        {CutType::OUTSIDE, false, std::nullopt, "outside"}, {CutType::INSIDE, false, 2, "inside"},
        {CutType::POCKET, true, 0, "rough"},          {CutType::POCKET, true, 1, "finish_contour"},
        {CutType::POCKET, true, 2, "finish_rest"},    {CutType::POCKET, true, 3, "pocket"},
        {CutType::POCKET, true, std::nullopt, "pocket"}, {CutType::ON_PATH, true, 1, "rough"},
        {CutType::OUTSIDE, true, std::nullopt, "rough"}, {CutType::INSIDE, true, 2, "rough"},
    };
    for (const auto& c : cases) {
        auto segment = process_raw_segment(run, c.tool, plain(c.type, c.switching));
        // Has to be an ASSERT: the result is an optional, and the lines after it dereference it.
        ASSERT_TRUE(segment);
        EXPECT_EQ(segment->cut_type, c.label);
        // Tool tags never reach the segment's points.
        for (const auto& p : segment->points) EXPECT_FALSE(p.is_tagged());
    }
}

// Depth is the absolute value of the lowest z, so -1.5, -3.0, -1.5 gives 3.0. The remaining calls
// cover input without a usable z, without points, and with a single point.
TEST(RawSegment, DepthIsTheDeepestKeptZ) {
    auto s = process_raw_segment(pts({Point3(0, 0, -1.5), Point3(5, 0, -3.0), Point3(9, 0, -1.5)}), std::nullopt,
                                 plain());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->depth, 3.0);
    EXPECT_EQ(s->points.size(), 3u);
    // A NaN z yields no measurable depth, so the segment survives with the 7.0 from the settings
    // instead of passing NaN on.
    auto nan_z = process_raw_segment(pts({Point3(0, 0, NAN)}), std::nullopt, plain());
    ASSERT_TRUE(nan_z);
    EXPECT_EQ(nan_z->depth, 7.0);
    EXPECT_FALSE(process_raw_segment({}, std::nullopt, plain()));
    // Separators are not kept as points. A run made only of them has nothing left and gives no
    // segment, just like an empty run.
    EXPECT_FALSE(process_raw_segment(pts({sep(), sep()}), std::nullopt, plain()));
    auto single = process_raw_segment(pts({Point3(2, 3, -0.25)}), std::nullopt, plain());
    ASSERT_TRUE(single);
    EXPECT_EQ(single->points.size(), 1u);
    EXPECT_EQ(single->depth, 0.25);
}

TEST(RawSegment, SimplificationDropsCollinearPointsBeforeTheDepth) {
    // The middle point is collinear; the deep point 5 µm off the line is within epsilon.
    const PathPoints run = pts({Point3(0, 0, -1), Point3(5, 0, -1), Point3(10, 0, -1.001), Point3(20, 0, -1)});
    // Only the two end points remain, both at z -1, so the depth is 1.0. Measuring before
    // simplifying would give 1.001, the z of a point that is no longer in the path.
    auto simplified = process_raw_segment(run, std::nullopt, plain(CutType::POCKET, false, true));
    ASSERT_TRUE(simplified);
    EXPECT_EQ(simplified->points.size(), 2u);
    EXPECT_EQ(simplified->depth, 1.0);
    auto kept = process_raw_segment(run, std::nullopt, plain(CutType::POCKET, false, false));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->points.size(), 4u);
    EXPECT_EQ(kept->depth, 1.001);
}

// Separators stand at indices 0, 3 and 4. The leading one and the adjacent pair produce no empty
// segments, so 8 elements, 3 of them separators, leave runs of 2 and 3 points. The printed point
// count includes the separators.
TEST(RunCutting, SeparatorsSplitRunsAndLinesReportTheCounts) {
    StdCapture cap;
    // Starts with one default segment to show that new segments are appended and earlier ones
    // stay. Its default label is the "pocket" that heads the list checked at the end.
    std::vector<PathSegment> all = {PathSegment{}};
    const PathPoints path = pts({sep(), Point3(0, 0, -1), Point3(1, 0, -1), sep(), sep(), Point3(2, 0, -2),
                                 Point3(3, 0, -2), Point3(4, 0, -2)});
    cut_path_into_segments(path, plain(CutType::ON_PATH), 3, all);
    EXPECT_EQ(cap.out.str(),
              "      First point: (None, None, None), type: PATH_SEPARATOR\n"
              "      First separator at index 0: (None, None, None)\n"
              "      Entity 3: 8 points, 3 separators, 2 segments\n");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].points.size(), 2u);
    EXPECT_EQ(all[2].points.size(), 3u);
    EXPECT_EQ(all[2].depth, 2.0);
    EXPECT_EQ(labels(all), (std::vector<std::string>{"pocket", "outline", "outline"}));
}

TEST(RunCutting, FirstSeparatorLineLooksAtTwentyElementsOnly) {
    PathPoints late;
    // These points fill indices 0 to 19, which puts the separator at index 20, just past the range
    // searched for the "First separator" line. That line is therefore missing, yet the separator
    // is still counted and still splits the path: 20 + 1 + 1 = 22 elements, 2 segments.
    for (int k = 0; k < 20; ++k) late.push_back(Point3(k, 0, -1));
    late.push_back(sep());
    late.push_back(Point3(0, 5, -1));
    StdCapture cap;
    std::vector<PathSegment> all;
    cut_path_into_segments(late, plain(), 1, all);
    EXPECT_EQ(cap.out.str(),
              "      First point: (0.0, 0.0, -1.0), type: Point3\n"
              "      Entity 1: 22 points, 1 separators, 2 segments\n");

    std::vector<PathSegment> one;
    // A fresh capture while the first is still alive, so that its text holds entity 2's lines
    // alone.
    StdCapture cap2;
    cut_path_into_segments(pts({Point3(1, 1, -1)}), plain(), 2, one);
    EXPECT_EQ(cap2.out.str(),
              "      First point: (1.0, 1.0, -1.0), type: Point3\n"
              "      Entity 2: 1 points, 0 separators, 1 segments\n");
}

TEST(RunCutting, EmptyListPrintsNothing) {
    StdCapture cap;
    std::vector<PathSegment> all;
    cut_path_into_segments({}, plain(), 1, all);
    EXPECT_EQ(cap.out.str(), "");
    EXPECT_TRUE(all.empty());
}

TEST(RunCutting, ToolMarkersLabelTheRunsThatFollowThem) {
    // Rough group empty: the list starts with finish-contour points and no marker.
    const PathPoints path = pts({Point3(0, 0, -1, 1), Point3(1, 0, -1, 1), tool_marker(1), Point3(2, 0, -1, 1),
                                 Point3(3, 0, -1, 1), tool_marker(2), Point3(4, 0, -1, 2), Point3(5, 0, -1, 2),
                                 PATH_SEPARATOR, Point3(6, 0, -1, 0), Point3(7, 0, -1, 0)});
    StdCapture cap;
    std::vector<PathSegment> all;
    // The first run has no marker before it, so its index comes from its first point's tag, 1.
    // Marker 1 then repeats finish_contour and marker 2 switches to finish_rest. The last run
    // follows a plain separator, so it stays at 2 although its points are tagged 0, which would
    // otherwise label it rough.
    cut_path_into_segments(path, plain(CutType::POCKET, true), 1, all);
    // A plain separator keeps the index in force; a tagged point never overrides it.
    EXPECT_EQ(labels(all), (std::vector<std::string>{"finish_contour", "finish_contour", "finish_rest", "finish_rest"}));
    // A tagged first point is reported as Point4. The marker that ends the first run also counts
    // as a separator, found at index 2.
    EXPECT_NE(cap.out.str().find("type: Point4"), std::string::npos);
    EXPECT_NE(cap.out.str().find("First separator at index 2: (None, None, None, 1)"), std::string::npos);
}

TEST(RunCutting, PlainSeparatorsWithTaggedPointsTakeTheFirstTag) {
    const PathPoints path = pts({Point3(0, 0, -1, 0), Point3(1, 0, -1, 0), PATH_SEPARATOR, Point3(2, 0, -1, 2),
                                 Point3(3, 0, -1, 2)});
    StdCapture cap;
    std::vector<PathSegment> all;
    // With no markers in the list, the first point's tag 0 sets the index for the whole path. The
    // second run is tagged 2 but stays rough, because a plain separator does not read the tags
    // again.
    cut_path_into_segments(path, plain(CutType::POCKET, true), 1, all);
    EXPECT_EQ(labels(all), (std::vector<std::string>{"rough", "rough"}));
    std::vector<PathSegment> untagged;
    // The same path without switching: tags have no influence and both runs take the entity's own
    // label.
    cut_path_into_segments(path, plain(CutType::POCKET, false), 1, untagged);
    EXPECT_EQ(labels(untagged), (std::vector<std::string>{"pocket", "pocket"}));
}

// Several flags can be set by one list. Labels match by exact case, so "Rough" lands in has_other.
// The row with ball_semifinish expects has_finish as well, while flat_floor_finish alone does not
// set it. In these rows has_primary is true exactly when there is a rough or a flat-floor pass.
TEST(PassClassification, GroupsAndFlags) {
    auto seg = [](const char* label) {
        PathSegment s;
        s.cut_type = label;
        return s;
    };
    const struct {
        std::vector<const char*> labels;
        bool rough, floor, semi, finish, other, primary;
    } cases[] = {
        {{"rough", "rough", "finish_contour"}, true, false, false, true, false, true},
        {{"rough", "rough"}, true, false, false, false, false, true},
        {{"pocket", "outline"}, false, false, false, false, true, false},
        {{"flat_floor_finish"}, false, true, false, false, false, true},
        {{"ball_semifinish", "v_carve"}, false, false, true, true, true, false},
        {{"finish_rest", "Rough"}, false, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        std::vector<PathSegment> segments;
        for (const char* l : c.labels) segments.push_back(seg(l));
        const PassFlags f = classify_passes(segments);
        EXPECT_EQ(f.has_rough, c.rough);
        EXPECT_EQ(f.has_flat_floor_finish, c.floor);
        EXPECT_EQ(f.has_ball_semifinish, c.semi);
        EXPECT_EQ(f.has_finish, c.finish);
        EXPECT_EQ(f.has_other, c.other);
        EXPECT_EQ(f.has_primary, c.primary);
    }
}

TEST(PartsCutFree, WorkReachingIntoAPartIsInnerAndTheProfilesRoundItAreNot) {
    // A frame 0..40 with a window 10..30, cut out with an outside profile, and a
    // second part far away given as a multi-polygon member.
    const Geometry frame = Geometry::from_wkt(
        "MULTIPOLYGON (((0 0, 40 0, 40 40, 0 40, 0 0), (10 10, 30 10, 30 30, 10 30, 10 10)),"
        " ((100 0, 110 0, 110 10, 100 10, 100 0)))");
    // Each polygon of the multi-polygon becomes a part of its own with its holes filled. The frame
    // therefore measures 40 x 40 = 1600, not the 1200 left after subtracting its 20 x 20 window.
    const std::vector<Geometry> parts = parts_cut_free(frame);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].num_interiors(), 0);
    EXPECT_DOUBLE_EQ(parts[0].area(), 1600.0);
    // An open line encloses nothing, so it cuts no part free.
    EXPECT_TRUE(parts_cut_free(Geometry::from_wkt("LINESTRING (0 0, 5 5)")).empty());

    struct Case {
        const char* what;
        PathPoints points;
        bool inner;
    };
    // Reaching into a part is enough to be inner; the work need not lie wholly within it, as the
    // engraving from x = -10 to 5 shows. The window's profile counts because the part's hole is
    // filled, while the frame's own profile runs 2 outside the 0..40 outline and touches no part.
    const std::vector<Case> cases = {
        {"the frame's profile, one radius outside it",
         pts({{-2, -2, -1}, {42, -2, -1}, {42, 42, -1}, {-2, 42, -1}, {-2, -2, -1}}), false},
        {"the window's profile, inside the frame's outline", pts({{12, 12, -1}, {28, 12, -1}, {28, 28, -1}}), true},
        {"a hole drilled in the frame", pts({{5, 5, -3}}), true},
        {"an engraving that crosses the frame's edge", pts({{-10, 20, -0.5}, {5, 20, -0.5}}), true},
        {"work on the second part", pts({{105, 5, -1}, {106, 5, -1}}), true},
        {"work on neither part", pts({{60, 60, -1}, {70, 60, -1}}), false},
    };
    std::vector<PathSegment> segments;
    for (const Case& c : cases) {
        PathSegment s;
        s.points = c.points;
        segments.push_back(s);
    }
    mark_work_inside_parts(segments, parts);
    // Flags are compared by index, so marking must leave the order of the segments alone.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(segments[i].is_inner, cases[i].inner) << cases[i].what;
}

// The self-crossing line meets itself at (5, 5) and splits into two triangles of base 10 and
// height 5, 25 each. The polygon's hole is filled, giving 400 rather than 300, and an open member
// of a multi-line adds nothing.
TEST(PartsCutFree, ClosedLinesEncloseTheirAreasAndOpenLinesNothing) {
    const struct {
        const char* wkt;
        std::vector<double> areas;
    } cases[] = {
        {"LINESTRING (0 0, 10 0, 10 10, 0 10, 0 0)", {100.0}},
        {"LINESTRING (0 0, 10 0, 10 10, 0 10)", {}},
        {"LINESTRING (0 0, 10 10, 10 0, 0 10, 0 0)", {25.0, 25.0}},  // crosses itself: two lobes
        {"POLYGON ((0 0, 20 0, 20 20, 0 20, 0 0), (5 5, 15 5, 15 15, 5 15, 5 5))", {400.0}},
        {"MULTILINESTRING ((0 0, 4 0, 4 4, 0 4, 0 0), (10 0, 20 0))", {16.0}},
        {"POINT (1 1)", {}},
    };
    for (const auto& c : cases) {
        const std::vector<Geometry> areas = areas_inside_closed_lines(Geometry::from_wkt(c.wkt));
        ASSERT_EQ(areas.size(), c.areas.size()) << c.wkt;
        for (std::size_t k = 0; k < areas.size(); ++k) EXPECT_NEAR(areas[k].area(), c.areas[k], 1e-9) << c.wkt;
    }
}

namespace {

/// A segment of entity `entity` (none for 0) along `points`, `depth` deep.
PathSegment work(int entity, PathPoints points, double depth) {
    PathSegment s;
    s.points = std::move(points);
    s.depth = depth;
    // Entity 0 leaves group_id unset, which stands for work belonging to no entity; entities()
    // turns the unset value back into 0.
    if (entity) s.group_id = entity;
    return s;
}

FreeingProfile cut(int entity, const char* wkt, bool cut_out, bool held = false) {
    // The aggregate takes held before cut_out, the reverse of this function's parameters. Both are
    // bool, so a mix-up would compile without complaint.
    return {entity, areas_inside_closed_lines(Geometry::from_wkt(wkt)), held, cut_out};
}

std::vector<int> entities(const std::vector<PathSegment>& segments) {
    std::vector<int> out;
    for (const PathSegment& s : segments) out.push_back(s.group_id.value_or(0));
    return out;
}

}  // namespace

// A cut's depth comes from its own segments, here 3.0. Work inside at 2.0 or 3.0 lets it count as
// freeing; work at 4.0 means material remains below the cut, so nothing comes loose. A profile
// flagged cut_out skips that comparison, and a cut without segments frees nothing.
TEST(PartsCutFree, ALineOrInsideProfileWithDeeperWorkInsideDoesNotGoThrough) {
    const char* square = "POLYGON ((0 0, 40 0, 40 40, 0 40, 0 0))";
    // Entity 1 cuts around the square 3 mm deep; entity 2 works inside it.
    const struct {
        const char* what;
        bool cut_out;
        double inside_depth;
        bool own_segments;
        bool frees;
    } cases[] = {
        {"a line with shallower work inside", false, 2.0, true, true},
        {"a line with work as deep inside", false, 3.0, true, true},
        {"a line with deeper work inside: a groove", false, 4.0, true, false},
        {"an outside profile with deeper work inside", true, 4.0, true, true},
        {"a carved line, no segments of its own", false, 2.0, false, false},
    };
    for (const auto& c : cases) {
        // The inner work goes in first and the cut's own segment is optional, so the last row has
        // a profile in the list but no pass that cuts it.
        std::vector<PathSegment> segments = {work(2, pts({{10, 10, -c.inside_depth}, {20, 10, -c.inside_depth}}), c.inside_depth)};
        if (c.own_segments) segments.push_back(work(1, pts({{0, 0, -3}, {40, 0, -3}, {40, 40, -3}}), 3.0));
        const auto freeing = cuts_that_free({cut(1, square, c.cut_out)}, segments);
        EXPECT_EQ(freeing.size(), c.frees ? 1u : 0u) << c.what;
    }
}

TEST(PartsCutFree, EveryFreeingCutMovesAfterTheWorkInsideItInnermostFirst) {
    // A frame (entity 1) around a slug (entity 2, an inside profile) holding a
    // part (entity 3) with a pocket (entity 4); entity 5 works elsewhere.
    const std::vector<FreeingProfile> cuts = {cut(1, "POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", true),
                                              cut(2, "POLYGON ((20 20, 80 20, 80 80, 20 80, 20 20))", false),
                                              cut(3, "POLYGON ((30 30, 70 30, 70 70, 30 70, 30 30))", true)};
    std::vector<PathSegment> segments = {work(1, pts({{-3, -3, -6}, {103, -3, -6}}), 6.0),
                                         work(2, pts({{23, 23, -6}, {77, 23, -6}}), 6.0),
                                         work(5, pts({{200, 0, -6}, {210, 0, -6}}), 6.0),
                                         work(3, pts({{27, 27, -6}, {73, 27, -6}}), 6.0),
                                         work(4, pts({{40, 40, -3}, {60, 40, -3}}), 3.0)};
    // Returns whether the order changed. Entity 5 lies outside all three profiles and entity 4
    // frees nothing, so they come first in their old order. Then 3 waits for 4, 2 waits for 3, and
    // 1 waits for everything inside it, turning 1, 2, 5, 3, 4 into 5, 4, 3, 2, 1.
    EXPECT_TRUE(cut_parts_free_last(segments, cuts));
    EXPECT_EQ(entities(segments), (std::vector<int>{5, 4, 3, 2, 1}));

    // Already in order: nothing moves.
    EXPECT_FALSE(cut_parts_free_last(segments, cuts));
    EXPECT_EQ(entities(segments), (std::vector<int>{5, 4, 3, 2, 1}));

    // Two parts that overlap wait for each other: both keep their order.
    const std::vector<FreeingProfile> overlapping = {cut(1, "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", false),
                                                     cut(2, "POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))", false)};
    std::vector<PathSegment> crossing = {work(2, pts({{5, 0, -6}, {15, 0, -6}, {15, 10, -6}, {5, 10, -6}, {5, 0, -6}}), 6.0),
                                         work(7, pts({{20, 20, -1}}), 1.0),
                                         work(1, pts({{0, 0, -6}, {10, 0, -6}, {10, 10, -6}, {0, 10, -6}, {0, 0, -6}}), 6.0)};
    // Each of the two squares contains part of the other's path, so neither can be placed strictly
    // after the other. They still move behind entity 7, and between themselves stay as they were,
    // 2 before 1.
    cut_parts_free_last(crossing, overlapping);
    EXPECT_EQ(entities(crossing), (std::vector<int>{7, 2, 1}));
}

TEST(PartsCutFree, TheFinishProgramCutsLastWhatFreesItsWorkAndThePartsAroundThat) {
    // A part (entity 2) on its line inside a frame held by tabs (entity 1);
    // the finishing tool works inside the part; a second part (entity 3) has
    // no finishing work, and a third (entity 4) is held by tabs.
    const std::vector<FreeingProfile> cuts = {cut(1, "POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", true, true),
                                              cut(2, "POLYGON ((20 20, 60 20, 60 60, 20 60, 20 20))", false),
                                              cut(3, "POLYGON ((200 0, 240 0, 240 40, 200 40, 200 0))", false),
                                              cut(4, "POLYGON ((300 0, 340 0, 340 40, 300 40, 300 0))", false, true)};
    const std::vector<PathSegment> finishing = {work(0, pts({{30, 30, -3}, {50, 30, -3}}), 3.0),
                                                work(0, pts({{310, 10, -3}, {330, 10, -3}}), 3.0)};
    const std::vector<PathSegment> rough = {work(1, pts({{-3, -3, -6}, {103, -3, -6}}), 6.0),
                                            work(2, pts({{20, 20, -6}, {60, 20, -6}}), 6.0),
                                            work(3, pts({{200, 0, -6}, {240, 0, -6}}), 6.0)};
    std::vector<const PathSegment*> finishing_passes, rough_passes;
    // Iterates by reference because the address is stored. A copy would die at the end of each
    // turn and leave a dangling pointer; the vectors must also outlive the pointer lists and keep
    // their size.
    for (const PathSegment& s : finishing) finishing_passes.push_back(&s);
    for (const PathSegment& s : rough) rough_passes.push_back(&s);
    // Finishing work at (30, 30) lies in entity 2, which is not held, so 2 has to wait for it.
    // Entity 2's rough pass lies inside entity 1, so 1 has to follow although tabs hold it. Entity
    // 4 also has finishing work inside, but it is held and surrounds no profile that moves; entity
    // 3 has no such work.
    EXPECT_EQ(profiles_around_work(cuts, finishing_passes, rough_passes), (std::set<int>{1, 2}));
    // Without the rough passes there is nothing to show that entity 2's cut runs inside entity 1,
    // so the tab-held frame is left out.
    EXPECT_EQ(profiles_around_work(cuts, finishing_passes), (std::set<int>{2}));
}
