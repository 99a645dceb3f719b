// Entity depth, open lines, the cutting of generator point lists into labelled
// segments, and the classification of a run's passes.
#include <gtest/gtest.h>

#include <cmath>

#include "../../support/std_capture.h"
#include "commands/toolpath/toolpath.h"

using namespace ormavex;

namespace {

PathPoints pts(std::initializer_list<Point3> list) { return PathPoints(list); }

Point3 sep() { return PATH_SEPARATOR; }

std::vector<std::string> labels(const std::vector<PathSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.cut_type);
    return out;
}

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

TEST(OpenGeometry, OnlyUnclosedLinesAreOpen) {
    EXPECT_TRUE(is_open_line_geometry(Geometry::line_string({{0, 0}, {10, 0}})));
    EXPECT_FALSE(is_open_line_geometry(Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 0}})));
    EXPECT_TRUE(is_open_line_geometry(Geometry::multi_line_string(
        {Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 0}}), Geometry::line_string({{20, 0}, {30, 0}})})));
    EXPECT_FALSE(is_open_line_geometry(Geometry::multi_line_string(
        {Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 0}}), Geometry::line_string({{20, 0}, {30, 0}, {30, 5}, {20, 0}})})));
    EXPECT_FALSE(is_open_line_geometry(Geometry::box(0, 0, 1, 1)));
}

TEST(PointText, PointsAndMarkersAsThePrintedTuples) {
    EXPECT_EQ(point_text(Point3(1, 2.5, -0.5)), "(1.0, 2.5, -0.5)");
    EXPECT_EQ(point_text(Point3(1, 2, 3, 0)), "(1.0, 2.0, 3.0, 0)");
    EXPECT_EQ(point_text(PATH_SEPARATOR), "(None, None, None)");
    EXPECT_EQ(point_text(tool_marker(2)), "(None, None, None, 2)");
}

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
        ASSERT_TRUE(segment);
        EXPECT_EQ(segment->cut_type, c.label);
        // Tool tags never reach the segment's points.
        for (const auto& p : segment->points) EXPECT_FALSE(p.is_tagged());
    }
}

TEST(RawSegment, DepthIsTheDeepestKeptZ) {
    auto s = process_raw_segment(pts({Point3(0, 0, -1.5), Point3(5, 0, -3.0), Point3(9, 0, -1.5)}), std::nullopt,
                                 plain());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->depth, 3.0);
    EXPECT_EQ(s->points.size(), 3u);
    auto nan_z = process_raw_segment(pts({Point3(0, 0, NAN)}), std::nullopt, plain());
    ASSERT_TRUE(nan_z);
    EXPECT_EQ(nan_z->depth, 7.0);
    EXPECT_FALSE(process_raw_segment({}, std::nullopt, plain()));
    EXPECT_FALSE(process_raw_segment(pts({sep(), sep()}), std::nullopt, plain()));
    auto single = process_raw_segment(pts({Point3(2, 3, -0.25)}), std::nullopt, plain());
    ASSERT_TRUE(single);
    EXPECT_EQ(single->points.size(), 1u);
    EXPECT_EQ(single->depth, 0.25);
}

TEST(RawSegment, SimplificationDropsCollinearPointsBeforeTheDepth) {
    // The middle point is collinear; the deep point 5 µm off the line is within epsilon.
    const PathPoints run = pts({Point3(0, 0, -1), Point3(5, 0, -1), Point3(10, 0, -1.001), Point3(20, 0, -1)});
    auto simplified = process_raw_segment(run, std::nullopt, plain(CutType::POCKET, false, true));
    ASSERT_TRUE(simplified);
    EXPECT_EQ(simplified->points.size(), 2u);
    EXPECT_EQ(simplified->depth, 1.0);
    auto kept = process_raw_segment(run, std::nullopt, plain(CutType::POCKET, false, false));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->points.size(), 4u);
    EXPECT_EQ(kept->depth, 1.001);
}

TEST(RunCutting, SeparatorsSplitRunsAndLinesReportTheCounts) {
    StdCapture cap;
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
    cut_path_into_segments(path, plain(CutType::POCKET, true), 1, all);
    // A plain separator keeps the index in force; a tagged point never overrides it.
    EXPECT_EQ(labels(all), (std::vector<std::string>{"finish_contour", "finish_contour", "finish_rest", "finish_rest"}));
    EXPECT_NE(cap.out.str().find("type: Point4"), std::string::npos);
    EXPECT_NE(cap.out.str().find("First separator at index 2: (None, None, None, 1)"), std::string::npos);
}

TEST(RunCutting, PlainSeparatorsWithTaggedPointsTakeTheFirstTag) {
    const PathPoints path = pts({Point3(0, 0, -1, 0), Point3(1, 0, -1, 0), PATH_SEPARATOR, Point3(2, 0, -1, 2),
                                 Point3(3, 0, -1, 2)});
    StdCapture cap;
    std::vector<PathSegment> all;
    cut_path_into_segments(path, plain(CutType::POCKET, true), 1, all);
    EXPECT_EQ(labels(all), (std::vector<std::string>{"rough", "rough"}));
    std::vector<PathSegment> untagged;
    cut_path_into_segments(path, plain(CutType::POCKET, false), 1, untagged);
    EXPECT_EQ(labels(untagged), (std::vector<std::string>{"pocket", "pocket"}));
}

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
    const std::vector<Geometry> parts = parts_cut_free(frame);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].num_interiors(), 0);
    EXPECT_DOUBLE_EQ(parts[0].area(), 1600.0);
    EXPECT_TRUE(parts_cut_free(Geometry::from_wkt("LINESTRING (0 0, 5 5)")).empty());

    struct Case {
        const char* what;
        PathPoints points;
        bool inner;
    };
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
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(segments[i].is_inner, cases[i].inner) << cases[i].what;
}
