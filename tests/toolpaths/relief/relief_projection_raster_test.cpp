// The angled serpentine raster that keeps to the projection machining domain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/std_capture.h"
#include "relief_grid_test_support.h"
#include "toolpaths/relief/relief_projection.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using relief_test::mask_from_art;
using relief_test::RecordingRelay;

/// A height record on a grid from (0, 0) whose height at row r, column c is
/// 10 r + c; every point in the domain and none at the top.
HeightMapData height_record(std::size_t x_count, std::size_t y_count, double step_x = 1.0, double step_y = 1.0) {
    HeightMapData data;
    // Grids are sized rows first, so y_count leads here although the function takes x_count first.
    data.height_map = HeightGrid(y_count, x_count, 0.0f);
    for (std::size_t r = 0; r < y_count; ++r) {
        // The height is linear in both r and c, so bilinear blending gives exact values between
        // nodes. With at most ten columns each height also names its node: 12 is row 1, column 2.
        for (std::size_t c = 0; c < x_count; ++c) data.height_map(r, c) = static_cast<float>(10 * r + c);
    }
    data.x_count = x_count;
    data.y_count = y_count;
    data.step_x = step_x;
    data.step_y = step_y;
    data.is_top_point = MaskGrid(y_count, x_count, 0);
    data.machining_mask = MaskGrid(y_count, x_count, 1);
    return data;
}

/// A raster run with identity optimisation, recording progress and log lines.
struct RasterRun {
    RecordingRelay log;
    std::vector<double> progress;
    PathPoints paths;

    // The raster runs inside the constructor, so an error it throws leaves through the constructor
    // and a test can wrap the construction itself in EXPECT_THROW.
    RasterRun(const HeightMapData& data, double angle, double stepover, bool limit = true,
              std::function<PathPoints(const PathPoints&)> optimize = [](const PathPoints& run) { return run; }) {
        ProjectionRasterHooks hooks;
        hooks.stepover = stepover;
        hooks.limit_to_model_projection = limit;
        // A model top well away from zero makes a missing subtraction visible: a height of 12 must
        // come out as z = -88.
        hooks.z_offset = 100.0;
        hooks.apply_optimizations = std::move(optimize);
        // The callback writes into this object through the captured pointer; the hooks are local
        // to the constructor and end with it.
        hooks.report_progress = [this](double p) { progress.push_back(p); };
        hooks.progress = &log.relay;
        StdCapture quiet;
        paths = generate_projection_limited_angle_paths(data, angle, hooks);
    }
};

/// The list as text: "|" for a separator, "x,y" for a point (coordinates rounded
/// to 1e-9 so that angled lines print their nominal positions).
std::string shape(const PathPoints& paths) {
    std::string out;
    auto num = [](double v) {
        const double r = std::round(v * 1e9) / 1e9;
        std::string s = std::to_string(r);
        // std::to_string writes six decimals, so "1.500000" becomes "1.5" while "2.000000" becomes
        // "2." and still has to lose its point.
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        // A tiny negative coordinate rounds to negative zero and would print as "-0", which would
        // fail against an expected "0".
        return s == "-0" ? std::string("0") : s;
    };
    for (const Point3& p : paths) {
        if (!out.empty()) out += ' ';
        out += p.separator ? std::string("|") : num(p.x) + "," + num(p.y);
    }
    return out;
}

TEST(ReliefProjectionRaster, AngleZeroRunsRowsInSerpentineOrder) {
    const HeightMapData data = height_record(3, 3);
    RasterRun limited(data, 0.0, 1.0);
    EXPECT_EQ(shape(limited.paths), "0,0 1,0 2,0 | 2,1 1,1 0,1 | 0,2 1,2 2,2");
    // The logged count is the length of the whole list: nine points plus two separators give 11.
    EXPECT_EQ(limited.log.logs, std::vector<std::string>{"投影限界斜向(0.0度)路径生成完成: 11 个点"});
    // z is the sampled height less the model top.
    EXPECT_DOUBLE_EQ(limited.paths[4].z, 12.0 - 100.0);
    // Separators take up indices too: 0 to 2 are row 0, 3 is a break, 4 to 6 are row 1, 7 is a
    // break and 8 to 10 are row 2. Index 10 is therefore (2, 2), with height 22.
    EXPECT_DOUBLE_EQ(limited.paths[10].z, 22.0 - 100.0);

    // Outside the projection-limited mode the lines join into one run.
    RasterRun joined(data, 0.0, 1.0, false);
    EXPECT_EQ(shape(joined.paths), "0,0 1,0 2,0 2,1 1,1 0,1 0,2 1,2 2,2");
}

TEST(ReliefProjectionRaster, AngleNinetyRunsColumnsFromTheHighX) {
    RasterRun run(height_record(3, 3), 90.0, 1.0);
    // Lines are stacked to the left of the scan direction. At 90 degrees the scan runs towards +y
    // and the stack towards -x, so the first line is x = 2.
    EXPECT_EQ(shape(run.paths), "2,0 2,1 2,2 | 1,2 1,1 1,0 | 0,0 0,1 0,2");
    EXPECT_EQ(run.log.logs, std::vector<std::string>{"投影限界斜向(90.0度)路径生成完成: 11 个点"});
}

TEST(ReliefProjectionRaster, AngledLinesSpanTheGridCorners) {
    // 45 degrees on a 2 x 2 mm square: lines 1 mm apart across the diagonal; the
    // samples are spaced at most one step apart along them.
    RasterRun run(height_record(3, 3), 45.0, std::sqrt(2.0));
    // Across the lines, (y - x) / sqrt(2) goes from -sqrt(2) at (2, 0) to sqrt(2) at (0, 2). That
    // span is two stepovers of sqrt(2), hence three lines.
    ASSERT_EQ(split_runs(run.paths).size(), 3u);
    // The first line, x - y = 2, meets the grid only near its corner (2, 0).
    EXPECT_EQ(split_runs(run.paths)[0].size(), 2u);
    for (const Point3& p : run.paths) {
        if (p.separator) continue;
        // The bounds reach half a grid step beyond the 0 to 2 square, as far as a sample can lie
        // and still round to an edge node.
        EXPECT_GE(p.x, -0.5);
        EXPECT_LE(p.x, 2.5);
        EXPECT_GE(p.y, -0.5);
        EXPECT_LE(p.y, 2.5);
        // Every point lies on one of the three lines x - y = 2, 0, -2.
        const double offset = p.y - p.x;
        // One stepover of sqrt(2) across the lines changes y - x by 2. The bounds above keep y - x
        // within -3 to 3, so the only multiples of 2 left are -2, 0 and 2.
        EXPECT_NEAR(offset, std::round(offset / 2.0) * 2.0, 1e-9) << p.x << ", " << p.y;
    }
    EXPECT_EQ(run.log.logs.back(), "投影限界斜向(45.0度)路径生成完成: " + std::to_string(run.paths.size()) + " 个点");
}

TEST(ReliefProjectionRaster, RunsAndSeparatorsFollowTheDomain) {
    struct Row {
        const char* name;
        // The first string is grid row 0, at y = 0, and '#' marks a set cell.
        std::vector<std::string> mask;
        std::vector<std::string> top;
        bool limit;
        std::string expected;
    };
    // Doubles as the blank top-point grid and as the empty domain; its 4 rows of 5 must match the
    // record built in the loop.
    const std::vector<std::string> none = {".....", ".....", ".....", "....."};
    const std::vector<Row> rows = {
        {"line crossing the domain twice, then an empty line",
         {"##.##", ".....", ".....", "....."}, none, true, "0,0 1,0 | 3,0 4,0 | |"},
        {"the same outside the projection-limited mode",
         {"##.##", ".....", ".....", "....."}, none, false, "0,0 1,0 | 3,0 4,0 |"},
        {"empty line first adds nothing",
         {".....", "#####", ".....", "....."}, none, true, "4,1 3,1 2,1 1,1 0,1 | |"},
        {"line of top points is skipped but still opens with a break",
         {"#####", "#####", "#####", "....."}, {".....", "#####", ".....", "....."}, true, "0,0 1,0 2,0 3,0 4,0 | 0,2 1,2 2,2 3,2 4,2 | |"},
        {"top points are judged on active samples only",
         {"#####", "##...", ".....", "....."}, {".....", "##...", ".....", "....."}, true, "0,0 1,0 2,0 3,0 4,0 | |"},
        {"inactive top points do not skip a line",
         {"#####", "..###", ".....", "....."}, {".....", "##...", ".....", "....."}, true,
         "0,0 1,0 2,0 3,0 4,0 | 4,1 3,1 2,1 | |"},
        {"only top lines leave their separators",
         {"#####", ".....", ".....", "....."}, {"#####", ".....", ".....", "....."}, true, "|"},
        {"empty domain", none, none, true, ""},
    };
    for (const Row& row : rows) {
        HeightMapData data = height_record(5, 4);
        data.machining_mask = mask_from_art(row.mask);
        data.is_top_point = mask_from_art(row.top);
        RasterRun run(data, 0.0, 1.0, row.limit);
        // Direction follows the line index, not the number of lines cut: with row 0 empty, row 1
        // still runs from x = 4 down to 0.
        EXPECT_EQ(shape(run.paths), row.expected) << row.name;
        EXPECT_EQ(run.log.logs.back(), "投影限界斜向(0.0度)路径生成完成: " + std::to_string(run.paths.size()) + " 个点")
            << row.name;
    }
}

TEST(ReliefProjectionRaster, EmptyOptimisedRunAddsNoSeparator) {
    HeightMapData data = height_record(5, 2);
    data.machining_mask = mask_from_art({"##.##", "....."});
    RasterRun run(data, 0.0, 1.0, true, [](const PathPoints& points) {
        // The hook gets one run at a time. Dropping the run that starts at x = 0 leaves 3,0 4,0 as
        // the first output, and no break may precede it.
        return points.front().x == 0.0 ? PathPoints{} : points;
    });
    EXPECT_EQ(shape(run.paths), "3,0 4,0 | |");
}

TEST(ReliefProjectionRaster, NearestGridPointRoundsHalfToEven) {
    // Lines 0.5 mm apart: y = 1.5 and y = 2.5 both take row 2, y = 0.5 row 0.
    struct Row {
        std::size_t masked_row;
        std::string expected;
    };
    // Nine lines lie at y = 0, 0.5, ... 4. With row 2 masked in, those at 1.5, 2 and 2.5 are cut;
    // they have indices 3, 4 and 5, so the outer two run backwards. With row 1 only y = 1 is cut,
    // as 0.5 rounds to 0 and 1.5 to 2.
    const std::vector<Row> rows = {
        {2, "4,1.5 3,1.5 2,1.5 1,1.5 0,1.5 | 0,2 1,2 2,2 3,2 4,2 | 4,2.5 3,2.5 2,2.5 1,2.5 0,2.5 | |"},
        {1, "0,1 1,1 2,1 3,1 4,1 | |"},
    };
    for (const Row& row : rows) {
        HeightMapData data = height_record(5, 5);
        data.machining_mask = MaskGrid(5, 5, 0);
        for (std::size_t c = 0; c < 5; ++c) (*data.machining_mask)(row.masked_row, c) = 1;
        RasterRun run(data, 0.0, 0.5);
        EXPECT_EQ(shape(run.paths), row.expected) << row.masked_row;
    }
    // Heights between rows are bilinear: 10 r + c at r = 1.5.
    HeightMapData data = height_record(5, 5);
    data.machining_mask = MaskGrid(5, 5, 0);
    for (std::size_t c = 0; c < 5; ++c) (*data.machining_mask)(2, c) = 1;
    RasterRun run(data, 0.0, 0.5);
    // The first cut line, y = 1.5, runs backwards, so index 0 is x = 4 with height 15 + 4 = 19 and
    // index 4 is x = 0 with height 15.
    EXPECT_DOUBLE_EQ(run.paths[0].z, 19.0 - 100.0);
    EXPECT_DOUBLE_EQ(run.paths[4].z, 15.0 - 100.0);
}

TEST(ReliefProjectionRaster, ProgressOnEveryTwentiethOfTheLines) {
    RasterRun ten(height_record(3, 10), 0.0, 1.0);
    // The values fit 47 + 48 * done / total with the fraction dropped: one line of ten gives 51.8,
    // reported as 51, and all ten give 95.
    EXPECT_EQ(ten.progress, (std::vector<double>{51, 56, 61, 66, 71, 75, 80, 85, 90, 95}));

    RasterRun hundred(height_record(3, 100), 0.0, 1.0);
    // A hundred lines report after every fifth one; the first report is 47 + 48 * 5 / 100 = 49.4,
    // cut to 49.
    ASSERT_EQ(hundred.progress.size(), 20u);
    EXPECT_EQ(std::vector<double>(hundred.progress.begin(), hundred.progress.begin() + 4), (std::vector<double>{49, 51, 54, 56}));
    EXPECT_EQ(hundred.progress.back(), 95);

    // A last line without active samples reports nothing.
    HeightMapData data = height_record(3, 10);
    for (std::size_t c = 0; c < 3; ++c) (*data.machining_mask)(9, c) = 0;
    RasterRun short_of_last(data, 0.0, 1.0);
    // The tenth line would have brought the 95, so the list ends at 90 and a caller cannot count
    // on seeing 95.
    EXPECT_EQ(short_of_last.progress, (std::vector<double>{51, 56, 61, 66, 71, 75, 80, 85, 90}));

    HeightMapData empty = height_record(3, 10);
    empty.machining_mask = MaskGrid(10, 3, 0);
    RasterRun nothing(empty, 0.0, 1.0);
    EXPECT_TRUE(nothing.progress.empty());
    // The closing line is logged even when nothing was cut.
    EXPECT_EQ(nothing.log.logs, std::vector<std::string>{"投影限界斜向(0.0度)路径生成完成: 0 个点"});
}

TEST(ReliefProjectionRaster, NeedsAMachiningMask) {
    HeightMapData data = height_record(3, 3);
    data.machining_mask.reset();
    ProjectionRasterHooks hooks;
    hooks.stepover = 1.0;
    EXPECT_THROW(generate_projection_limited_angle_paths(data, 0.0, hooks), ValueError);
}

TEST(ReliefProjectionRaster, SpacingsThatGiveNoFiniteRaster) {
    const HeightMapData data = height_record(3, 3);
    EXPECT_THROW(RasterRun(data, 0.0, 0.0), ZeroDivisionError);
    // NaN is reported as a bad value, whereas a zero spacing counts as a division by zero.
    EXPECT_THROW(RasterRun(data, 0.0, std::nan("")), ValueError);
    HeightMapData flat = height_record(3, 3, 1.0, 0.0);
    EXPECT_THROW(RasterRun(flat, 0.0, 1.0), ZeroDivisionError);
    // A negative spacing lays no line.
    RasterRun backwards(data, 0.0, -1.0);
    EXPECT_TRUE(backwards.paths.empty());
    EXPECT_EQ(backwards.log.logs, std::vector<std::string>{"投影限界斜向(0.0度)路径生成完成: 0 个点"});
}

TEST(ReliefProjectionRaster, GridsMustMatchTheRecordsCounts) {
    HeightMapData short_mask = height_record(4, 3);
    // The record has 4 columns and 3 rows, so this 3 x 3 mask is one column short.
    short_mask.machining_mask = MaskGrid(3, 3, 1);
    EXPECT_THROW(RasterRun(short_mask, 0.0, 1.0), ValueError);
    HeightMapData short_top = height_record(4, 3);
    short_top.is_top_point = MaskGrid(2, 4, 0);
    EXPECT_THROW(RasterRun(short_top, 0.0, 1.0), ValueError);
    HeightMapData short_heights = height_record(4, 3);
    // Here the count is raised instead of a grid being replaced, so all three grids are one row
    // short of it.
    short_heights.y_count = 4;
    EXPECT_THROW(RasterRun(short_heights, 0.0, 1.0), ValueError);
}

TEST(ReliefProjectionRaster, LinkingIsAllowedOnlyOutsideTheProjectionMode) {
    // This agrees with the angle-zero test, where breaks part the rows in projection mode and the
    // rows join into one run outside it.
    EXPECT_FALSE(can_link_projection_scan_segments(true));
    EXPECT_TRUE(can_link_projection_scan_segments(false));
}

}  // namespace
}  // namespace ormavex
