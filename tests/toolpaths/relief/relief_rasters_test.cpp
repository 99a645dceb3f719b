// The X and Y serpentine rasters of the relief finish over hand-made height fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/std_capture.h"
#include "relief_test_support.h"
#include "utils/errors.h"

using namespace ormavex;
using namespace ormavex::relief_test;

namespace {

/// The runs of a point list as (x, y) pairs, for compact expectations; a
/// separator shows as {-1, -1}.
std::vector<std::array<double, 2>> plan(const PathPoints& points) {
    std::vector<std::array<double, 2>> out;
    for (const auto& p : points) {
        if (p.is_separator()) {
            out.push_back({-1, -1});
        } else {
            out.push_back({p.x, p.y});
        }
    }
    return out;
}

std::size_t separators(const PathPoints& points) {
    std::size_t n = 0;
    for (const auto& p : points) n += p.is_separator() ? 1 : 0;
    return n;
}

/// A toolpath whose model lies well away from the hand-made height fields
/// below: the rasters' passes are checked against the model's triangles as
/// well, and these fields stand for no model.
std::unique_ptr<ReliefToolpath> raster_toolpath(Recorder& recorder, ReliefTool tool,
                                                ReliefStrategy strategy = ReliefStrategy::PARALLEL_X,
                                                ReliefToolpathOptions options = {}) {
    return make_toolpath_over(mesh_test::box_mesh({100, 100, -50}, {101, 101, -49}), recorder, std::move(tool),
                              strategy, std::move(options));
}

/// Runs the X (or Y) raster of a toolpath whose model top is `z_offset`.
PathPoints raster(ReliefToolpath& path, const HeightMapData& data, double stepover, bool along_x = true,
                  double z_offset = 0.0) {
    path.z_offset = z_offset;
    StdCapture quiet;
    return along_x ? path._generate_x_parallel_paths(data, stepover) : path._generate_y_parallel_paths(data, stepover);
}

}  // namespace

TEST(ReliefAxisRaster, RowsAreOneStepoverApartAndTheLastMayFallOnTheLastGridRow) {
    Recorder rec;
    auto path = raster_toolpath(rec, ball(3));
    HeightMapData data = flat_field(3, 11, 1.0, 0.1, -2.0f);
    const PathPoints out = raster(*path, data, 0.5, true, 1.0);
    // Serpentine over three rows, one continuous run (no separator).
    const std::vector<std::array<double, 2>> expected = {{0, 0},   {1, 0},   {2, 0},   {2, 0.5},
                                                         {1, 0.5}, {0, 0.5}, {0, 1.0}, {1, 1.0},
                                                         {2, 1.0}};
    EXPECT_EQ(plan(out), expected);
    for (const auto& p : out) EXPECT_EQ(p.z, -3.0);
    EXPECT_EQ(rec.logs_starting("生成X轴平行线路径...").size(), 1u);
    EXPECT_EQ(rec.logs_starting("X轴路径生成完成: "), std::vector<std::string>{"X轴路径生成完成: 9 个点"});
}

TEST(ReliefAxisRaster, NumberOfScanRows) {
    struct Case {
        std::size_t y_count;
        double step_y;
        double stepover;
        std::vector<double> rows;
    };
    const Case cases[] = {
        {1, 0.1, 0.5, {0.0}},            // a grid of one row
        {3, 0.5, 5.0, {0.0}},            // stepover beyond the grid: no row at the far edge
        {4, 1.0, 2.0, {0.0, 2.0}},       // no extra row where the stepover does not divide the height
        {11, 0.1, 0.5, {0.0, 0.5, 1.0}},  // the tolerance admits the last grid row
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = raster_toolpath(rec, ball(3));
        const PathPoints out = raster(*path, flat_field(2, c.y_count, 1.0, c.step_y, 0.0f), c.stepover);
        std::vector<double> rows;
        for (std::size_t i = 0; i < out.size(); i += 2) rows.push_back(out[i].y);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.y_count;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i], c.rows[i], 1e-12);
    }
}

TEST(ReliefAxisRaster, HeightsBlendNeighbouringRowsWhileMaskAndTopUseTheNearestRow) {
    // Grid rows 0..5 at heights 0, 10, 20, ...; row 3 lies outside the mask.
    Recorder rec;
    auto path = raster_toolpath(rec, ball(3));
    HeightMapData data = flat_field(2, 6, 1.0, 1.0, 0.0f);
    MaskGrid mask(6, 2, 1);
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t c = 0; c < 2; ++c) data.height_map(r, c) = static_cast<float>(10 * r);
    }
    mask(3, 0) = mask(3, 1) = 0;
    data.machining_mask = mask;
    const PathPoints out = raster(*path, data, 0.5);
    // Rows at ky = 0, 0.5, ..., 5. ky 2.5 takes its mask from row 2 (half to
    // even) and ky 3.5 from row 4, so both are cut; only ky 3.0 (row 3) is not.
    std::vector<double> heights;
    for (const auto& p : out) heights.push_back(p.is_separator() ? -1.0 : p.z);
    const std::vector<double> expected = {0,  0,  5,  5,  10, 10, 15, 15, 20, 20, 25, 25, -1,
                                          35, 35, 40, 40, 45, 45, 50, 50};
    EXPECT_EQ(heights, expected);
}

TEST(ReliefAxisRaster, RowDirectionDependsOnlyOnTheRowIndex) {
    // Row 1 lies wholly at the top and is not cut: row 2 still runs towards +x,
    // on from the end of row 0 without a separator. The straight way there would
    // cross the toolpath's post at (0.9, 0.9)..(1.1, 1.1), whose top stands 2 mm
    // above these rows, out of the 1 mm ball's reach from them: the link rises
    // over it on the way from (2, 0) and comes down before (0, 2).
    Recorder rec;
    auto path = make_toolpath_over(mesh_test::box_mesh({0.9, 0.9, -3}, {1.1, 1.1, 1}), rec, ball(1));
    HeightMapData data = flat_field(3, 4, 1.0, 1.0, -1.0f);
    for (std::size_t c = 0; c < 3; ++c) data.is_top_point(1, c) = 1;
    const PathPoints out = raster(*path, data, 1.0);
    const std::vector<std::array<double, 2>> rows = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 2}, {2, 2}, {2, 3}, {1, 3}, {0, 3}};
    std::vector<std::array<double, 2>> on_rows;
    double highest_link = -1e9;
    for (const auto& p : out) {
        ASSERT_FALSE(p.is_separator());
        const bool row_point = std::find(rows.begin(), rows.end(), std::array<double, 2>{p.x, p.y}) != rows.end();
        if (row_point && p.z == -1.0) {
            on_rows.push_back({p.x, p.y});
            continue;
        }
        // A link point: on the way from (2, 0) to (0, 2).
        EXPECT_NEAR(p.x + p.y, 2.0, 1e-12) << p.x << ", " << p.y;
        highest_link = std::max(highest_link, p.z);
    }
    EXPECT_EQ(on_rows, rows);
    EXPECT_EQ(highest_link, 1.0);
    // One cell below the top makes the whole row cut, top cells included (the
    // ball rides over the post there).
    data.is_top_point(1, 2) = 0;
    const PathPoints all_rows = raster(*path, data, 1.0);
    std::size_t nodes = 0;
    for (const auto& p : all_rows) nodes += p.x == std::round(p.x) && p.y == std::round(p.y) ? 1 : 0;
    EXPECT_EQ(nodes, 12u);
}

TEST(ReliefAxisRaster, ProjectionModeStartsEveryCutRowAsANewRun) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.limit_to_model_projection = true;
    auto path = raster_toolpath(rec, ball(3), ReliefStrategy::PARALLEL_X, options);
    HeightMapData data = flat_field(4, 10, 1.0, 1.0, 0.0f);
    data.machining_mask = MaskGrid(10, 4, 1);
    const PathPoints out = raster(*path, data, 1.0);
    EXPECT_EQ(out.size(), 40u + 9u);
    EXPECT_EQ(separators(out), 9u);
    EXPECT_FALSE(out.front().is_separator());
    EXPECT_FALSE(out.back().is_separator());
    EXPECT_EQ(rec.logs_starting("Rectangle Relief"),
              std::vector<std::string>{"Rectangle Relief X raster: separated 9 projection scan rows"});

    // A top-point row between two cut rows writes the separator itself; the
    // next row then adds no link of its own.
    Recorder rec2;
    auto path2 = raster_toolpath(rec2, ball(3), ReliefStrategy::PARALLEL_Y, options);
    HeightMapData cols = flat_field(3, 4, 1.0, 1.0, 0.0f);
    cols.machining_mask = MaskGrid(4, 3, 1);
    for (std::size_t r = 0; r < 4; ++r) cols.is_top_point(r, 1) = 1;
    const PathPoints out2 = raster(*path2, cols, 1.0, false);
    const std::vector<std::array<double, 2>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {-1, -1},
                                                         {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    EXPECT_EQ(plan(out2), expected);
    EXPECT_TRUE(rec2.logs_starting("Rectangle Relief").empty());
}

TEST(ReliefAxisRaster, MaskGapsSplitARowIntoRunsSimplifiedOnTheirOwn) {
    Recorder rec;
    auto path = raster_toolpath(rec, v_bit(90, 0.1));
    HeightMapData data = flat_field(11, 1, 1.0, 1.0, -1.0f);
    MaskGrid mask(1, 11, 1);
    mask(0, 3) = 0;
    mask(0, 7) = 0;
    data.machining_mask = mask;
    // Three stretches, 0-2, 4-6 and 8-10, each flat: a V-bit keeps their ends.
    const std::vector<std::array<double, 2>> expected = {{0, 0}, {2, 0}, {-1, -1}, {4, 0}, {6, 0},
                                                         {-1, -1}, {8, 0}, {10, 0}};
    EXPECT_EQ(plan(raster(*path, data, 1.0)), expected);
}

TEST(ReliefAxisRaster, RowsWithoutActiveCellsEndTheRunOnce) {
    Recorder rec;
    auto path = raster_toolpath(rec, ball(3));
    HeightMapData data = flat_field(2, 5, 1.0, 1.0, 0.0f);
    MaskGrid mask(5, 2, 0);
    mask(0, 0) = mask(0, 1) = 1;
    mask(2, 0) = mask(2, 1) = 1;
    data.machining_mask = mask;
    const std::vector<std::array<double, 2>> expected = {{0, 0}, {1, 0}, {-1, -1}, {0, 2}, {1, 2}, {-1, -1}};
    const PathPoints out = raster(*path, data, 1.0);
    EXPECT_EQ(plan(out), expected);
    // The closing log counts the separators too.
    EXPECT_EQ(rec.logs_starting("X轴路径生成完成: "), std::vector<std::string>{"X轴路径生成完成: 6 个点"});
    // No row with an active cell at all: nothing, and no error.
    data.machining_mask = MaskGrid(5, 2, 0);
    EXPECT_TRUE(raster(*path, data, 1.0).empty());
}

TEST(ReliefAxisRaster, ProgressFrom47To95ForCutRows) {
    struct Case {
        std::size_t rows;
        std::vector<int> first;
    };
    const Case cases[] = {
        {10, {51, 56, 61, 66, 71, 75, 80, 85, 90, 95}},
        {100, {49, 51, 54, 56, 59, 61}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = raster_toolpath(rec, ball(3));
        raster(*path, flat_field(2, c.rows, 1.0, 1.0, 0.0f), 1.0);
        const std::vector<int> got = rec.reported();
        ASSERT_GE(got.size(), c.first.size());
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first);
        EXPECT_EQ(got.back(), 95);
        EXPECT_EQ(got.size(), c.rows == 10 ? 10u : 20u);
    }
    // A last row that is not cut reports no 95.
    Recorder rec;
    auto path = raster_toolpath(rec, ball(3));
    HeightMapData data = flat_field(2, 10, 1.0, 1.0, 0.0f);
    data.is_top_point(9, 0) = data.is_top_point(9, 1) = 1;
    raster(*path, data, 1.0);
    EXPECT_EQ(rec.reported().back(), 90);
}

TEST(ReliefAxisRaster, StepoverZeroFailsAndANegativeOneGivesNothing) {
    Recorder rec;
    auto path = raster_toolpath(rec, ball(3));
    const HeightMapData data = flat_field(3, 3, 1.0, 1.0, 0.0f);
    EXPECT_THROW(raster(*path, data, 0.0), ValueError);
    EXPECT_THROW(raster(*path, data, 0.0, false), ValueError);
    EXPECT_TRUE(raster(*path, data, -1.0).empty());
    EXPECT_EQ(rec.logs_starting("X轴路径生成完成: ").back(), "X轴路径生成完成: 0 个点");
}

TEST(ReliefAxisRaster, YRasterWalksColumnsOfConstantX) {
    Recorder rec;
    auto path = raster_toolpath(rec, ball(3), ReliefStrategy::PARALLEL_Y);
    HeightMapData data = flat_field(3, 3, 0.5, 2.0, 1.5f, 10.0, 20.0);
    const PathPoints out = raster(*path, data, 0.5, false, 2.0);
    const std::vector<std::array<double, 2>> expected = {{10, 20},   {10, 22},   {10, 24},   {10.5, 24}, {10.5, 22},
                                                         {10.5, 20}, {11, 20}, {11, 22}, {11, 24}};
    EXPECT_EQ(plan(out), expected);
    EXPECT_EQ(out.front().z, -0.5);
    EXPECT_EQ(rec.logs_starting("生成Y轴平行线路径...").size(), 1u);
    EXPECT_EQ(rec.logs_starting("Y轴路径生成完成: "), std::vector<std::string>{"Y轴路径生成完成: 9 个点"});
}

TEST(ReliefAxisRaster, YRasterBlendsColumnsAndLogsBrokenColumnLinks) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.limit_to_model_projection = true;
    auto path = raster_toolpath(rec, ball(3), ReliefStrategy::PARALLEL_Y, options);
    HeightMapData data = flat_field(3, 2, 1.0, 1.0, 0.0f);
    for (std::size_t c = 0; c < 3; ++c) data.height_map(0, c) = data.height_map(1, c) = static_cast<float>(c);
    data.machining_mask = MaskGrid(2, 3, 1);
    const PathPoints out = raster(*path, data, 0.5, false);
    std::vector<double> heights;
    for (const auto& p : out) heights.push_back(p.is_separator() ? -1.0 : p.z);
    EXPECT_EQ(heights, (std::vector<double>{0, 0, -1, 0.5, 0.5, -1, 1, 1, -1, 1.5, 1.5, -1, 2, 2}));
    EXPECT_EQ(rec.logs_starting("Rectangle Relief"),
              std::vector<std::string>{"Rectangle Relief Y raster: separated 4 projection scan columns"});
}

TEST(ReliefAxisRaster, ParallelDispatchLogsTheStepoverAndReports47First) {
    struct Case {
        ReliefStrategy strategy;
        double stepover;
        std::string log;
        std::string raster_log;
    };
    const Case cases[] = {
        {ReliefStrategy::PARALLEL_X, 1.27, "生成X轴平行线G代码（步距: 1.27mm，多级优化策略）...", "生成X轴平行线路径..."},
        {ReliefStrategy::PARALLEL_Y, 0.8, "生成Y轴平行线G代码（步距: 0.8mm，多级优化策略）...", "生成Y轴平行线路径..."},
        // Any other strategy takes the Y raster.
        {ReliefStrategy::RASTER_ANGLE, 1.0, "生成Y轴平行线G代码（步距: 1.0mm，多级优化策略）...", "生成Y轴平行线路径..."},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = raster_toolpath(rec, ball(3), c.strategy);
        path->z_offset = 0.0;
        StdCapture quiet;
        path->_generate_parallel_paths(flat_field(3, 3, 1.0, 1.0, 0.0f), c.stepover);
        ASSERT_GE(rec.logs.size(), 3u);
        EXPECT_EQ(rec.logs[0], c.log);
        EXPECT_EQ(rec.logs[1], "浮雕加工进度: 47%");
        EXPECT_EQ(rec.logs[2], c.raster_log);
        EXPECT_EQ(rec.progress.front(), 47);
    }
}
