// The replay of a roughing program into the stock that it leaves standing, and
// the sweep of one flat-cutter move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <limits>
#include <string>
#include <vector>

#include "../../support/scratch_dir.h"
#include "../../support/std_capture.h"
#include "relief_grid_test_support.h"
#include "toolpaths/relief/relief_stock.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using relief_test::RecordingRelay;

/// Nodes lowered below `level`, as text rows (row 0 first): '#' lowered, '.' not.
std::vector<std::string> lowered_art(const HeightGrid& grid, float level) {
    // The comparison is strict, so a node at exactly `level` prints as '.'. Callers pass the
    // starting height of the grid as `level`, and then only nodes that went down show up.
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < grid.rows(); ++r) {
        std::string row;
        for (std::size_t c = 0; c < grid.cols(); ++c) row.push_back(grid(r, c) < level ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

// ------------------------------------------------------------------ sweep

TEST(ReliefFlatCutterSweep, PointSegmentLowersTheDiscIncludingItsRim) {
    // After the two ends, the sweep takes the cut height, the radius, the grid origin and the two
    // steps. Here the origin is (0, 0) and the steps are 1 mm, so node (r, c) lies at x = c, y =
    // r.
    HeightGrid stock(7, 7, 0.0f);
    // Squared length 1e-18 or less counts as a point at (x0, y0).
    sweep_flat_cutter_segment(stock, 3.0, 3.0, 3.0 + 1e-10, 3.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    // The four neighbours lie exactly 1 mm from the centre and belong to the disc. The diagonal
    // ones lie at sqrt(2) = 1.41 mm and do not, which leaves a plus sign.
    EXPECT_EQ(lowered_art(stock, 0.0f), (std::vector<std::string>{
                                            ".......",  //
                                            ".......",  //
                                            "...#...",  //
                                            "..###..",  //
                                            "...#...",  //
                                            ".......",  //
                                            ".......",  //
                                        }));
    // The picture only shows that nodes went down; this pins the height they went down to.
    EXPECT_EQ(stock(3, 3), -1.0f);
}

TEST(ReliefFlatCutterSweep, SegmentSweepsItsCapsule) {
    HeightGrid stock(11, 11, 0.0f);
    // The rounded ends decide the corners of the picture. Node (row 4, column 1) is sqrt(1 + 1) =
    // 1.41 mm from the end (2, 5) and is lowered, while (row 3, column 1) is sqrt(1 + 4) = 2.24 mm
    // away and stays.
    sweep_flat_cutter_segment(stock, 2.0, 5.0, 8.0, 5.0, -2.0, 2.0, 0.0, 0.0, 1.0, 1.0);
    // Nodes exactly 2 mm from the segment (rows 3 and 7, the ends' outer tips) are lowered.
    EXPECT_EQ(lowered_art(stock, 0.0f), (std::vector<std::string>{
                                            "...........",  //
                                            "...........",  //
                                            "...........",  //
                                            "..#######..",  //
                                            ".#########.",  //
                                            "###########",  //
                                            ".#########.",  //
                                            "..#######..",  //
                                            "...........",  //
                                            "...........",  //
                                            "...........",  //
                                        }));
}

TEST(ReliefFlatCutterSweep, NeverRaisesANode) {
    HeightGrid stock(5, 5, 1.0f);
    // This node is already deeper than the cut at -1 and lies right on the path, so writing the
    // cut height without comparing would lift it from -3 to -1.
    stock(2, 2) = -3.0f;
    sweep_flat_cutter_segment(stock, 0.0, 2.0, 4.0, 2.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(stock(2, 2), -3.0f);
    EXPECT_EQ(stock(2, 0), -1.0f);
    // Row 0 is 2 mm from the path and the radius is 1 mm, so this node keeps its starting height.
    EXPECT_EQ(stock(0, 0), 1.0f);
}

/// The sweep with every node of the window tested: made on a grid of nodes all
/// above any cut, then laid into `stock` node by node.
void sweep_whole_window(HeightGrid& stock, double x0, double y0, double x1, double y1, double cut_height,
                        double radius, double x_start, double y_start, double step_x, double step_y) {
    // With every node at infinity, none is already at or below the cut, so the result cannot
    // depend on what earlier segments left behind. That makes it a reference for the sweep over
    // stock that is already cut.
    HeightGrid fresh(stock.rows(), stock.cols(), std::numeric_limits<float>::infinity());
    sweep_flat_cutter_segment(fresh, x0, y0, x1, y1, cut_height, radius, x_start, y_start, step_x, step_y);
    // Nodes the sweep did not reach are still infinite, so the minimum keeps their old stock
    // height; reached nodes take the lower of the old height and the cut. The flat index works
    // because both grids have the same rows and columns.
    for (std::size_t i = 0; i < stock.size(); ++i) stock.data()[i] = std::min(stock.data()[i], fresh.data()[i]);
}

TEST(ReliefFlatCutterSweep, LowersTheSameNodesOverCutStockAsOverUncutStock) {
    // Segments of every slope and length, with ends on nodes, on node rows
    // and between them, nodes exactly at the radius, tiny and point-like
    // segments and long ones across the grid; each cut a little deeper.
    struct Segment {
        double x0, y0, x1, y1, radius;
    };
    // Two entries sit on either side of the point limit: an x difference of 1e-10 gives a squared
    // length of 1e-20, which counts as a point, while 1e-8 in both x and y gives 2e-16, which is
    // still a segment. The entry from (0, 0) to (3, 4) is exactly 5 mm long with a radius of 5.
    std::vector<Segment> segments = {
        {2.0, 5.0, 8.0, 5.0, 2.0},   {5.0, 1.0, 5.0, 9.0, 1.5},  {1.0, 1.0, 9.0, 9.0, 1.0},
        {1.0, 9.0, 9.0, 1.0, 1.0},   {0.0, 0.0, 3.0, 4.0, 5.0},  {3.0, 3.0, 3.0 + 1e-10, 3.0, 1.0},
        {4.5, 4.5, 4.5, 4.5, 0.75},  {-5.0, 2.0, 15.0, 3.0, 0.6}, {2.0, -5.0, 2.5, 15.0, 0.3},
        {7.0, 7.0, 7.0 + 1e-8, 7.0 - 1e-8, 2.0}, {0.1, 0.2, 0.3, 0.25, 0.05}, {-3.0, -3.0, 13.0, 13.0, 3.0},
    };
    // And a deterministic scatter of short and long moves, as a roughing
    // program's rings and links make them.
    std::uint64_t state = 12345;
    // A linear congruential generator: the unsigned product wraps modulo 2^64, which is well
    // defined. Dropping the low 11 bits leaves 53, which a double holds exactly, so the result
    // lies in [0, 1). The fixed seed gives the same segments on each run, so a reported segment
    // number can be reproduced.
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
    };
    for (int k = 0; k < 400; ++k) {
        // Starts fall between -1 and 11 while the nodes span about 0 to 10, so some moves begin
        // off the grid. The order of the `next()` calls fixes the scatter; adding or moving one
        // changes every segment after it.
        const double x0 = -1.0 + 12.0 * next(), y0 = -1.0 + 12.0 * next();
        // One move in four may be up to 12 mm long and cross the whole grid; the others stay under
        // 0.8 mm, less than one cell at the 1 mm step.
        const double length = k % 4 == 0 ? 12.0 * next() : 0.8 * next();
        const double angle = 6.283185307179586 * next();
        segments.push_back({x0, y0, x0 + length * std::cos(angle), y0 + length * std::sin(angle), 0.05 + 2.0 * next()});
    }
    for (const auto& [step_x, step_y] : {std::pair{1.0, 1.0}, std::pair{0.15873, 0.15873}, std::pair{0.25, 0.4}}) {
        // The count is the number of whole steps in 10 mm plus the node at 0: a step of 0.25 gives
        // 40 + 1 = 41 columns. The pair with unequal steps would expose an exchange of x and y.
        const std::size_t cols = static_cast<std::size_t>(10.0 / step_x) + 1, rows = static_cast<std::size_t>(10.0 / step_y) + 1;
        // Both grids carry over from segment to segment, so later sweeps meet stock that earlier
        // ones have cut at many different heights.
        HeightGrid fast(rows, cols, 0.0f), reference(rows, cols, 0.0f);
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const Segment& s = segments[k];
            // Each cut is deeper than all before it, from -0.01 down to -4.12 for the last of the
            // 412 segments. Every node within reach must therefore change, and a node wrongly
            // passed over shows up as a difference.
            const double cut = -0.01 * static_cast<double>(k + 1);
            sweep_flat_cutter_segment(fast, s.x0, s.y0, s.x1, s.y1, cut, s.radius, 0.0, 0.0, step_x, step_y);
            sweep_whole_window(reference, s.x0, s.y0, s.x1, s.y1, cut, s.radius, 0.0, 0.0, step_x, step_y);
            // A fatal assertion, because a difference stays in the grids and would be reported
            // again for the segments that follow.
            ASSERT_EQ(fast, reference) << "segment " << k << " with steps " << step_x << " x " << step_y;
        }
    }
}

TEST(ReliefFlatCutterSweep, SegmentOffTheGridChangesNothing) {
    HeightGrid stock(5, 5, 1.0f);
    const HeightGrid before = stock;
    sweep_flat_cutter_segment(stock, 20.0, 20.0, 30.0, 25.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    // The nodes span 0 to 4 in x. This move ends at x = -3, so the nearest column is 3 mm away,
    // out of reach of the 1 mm radius.
    sweep_flat_cutter_segment(stock, -10.0, 2.0, -3.0, 2.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(stock, before);
    // A move beyond the edge still reaches the nodes within its radius.
    sweep_flat_cutter_segment(stock, -10.0, 2.0, -1.0, 2.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    // The end at x = -1 is exactly 1 mm from node (2, 0), which is lowered. Node (1, 0) is 1.41 mm
    // away and is not.
    EXPECT_EQ(stock(2, 0), -1.0f);
    EXPECT_EQ(stock(1, 0), 1.0f);
}

TEST(ReliefFlatCutterSweep, FarAwayAndInfiniteMoves) {
    HeightGrid stock(5, 5, 1.0f);
    const HeightGrid before = stock;
    // The squared length of such a move overflows a double, and 1e300 divided by the step fits no
    // integer index. Finite but distant moves must still leave the grid as it was, without an
    // error.
    sweep_flat_cutter_segment(stock, 1e300, 2.0, 2e300, 2.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    sweep_flat_cutter_segment(stock, -1e300, -1e300, -1e299, -1e299, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(stock, before);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(sweep_flat_cutter_segment(stock, 0.0, 0.0, inf, 0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0), ValueError);
    // The error has to come before any node is written, although the move starts on the grid at
    // (0, 0).
    EXPECT_EQ(stock, before);
}

TEST(ReliefFlatCutterSweep, UsesTheGridOriginAndSteps) {
    HeightGrid stock(3, 4, 0.0f);
    // Columns at x = 10, 10.5, 11, 11.5; rows at y = -1, 1, 3.
    sweep_flat_cutter_segment(stock, 10.5, 1.0, 10.5, 1.0, -1.0, 0.5, 10.0, -1.0, 0.5, 2.0);
    EXPECT_EQ(lowered_art(stock, 0.0f), (std::vector<std::string>{"....", "###.", "...."}));
}

// ------------------------------------------------------------------ replay

/// An 11 x 11 grid, 1 mm steps from (0, 0); model from z -4 to top 2, floor -5;
/// a 2 mm roughing cutter.
struct StockCase {
    ScratchDir dir;
    RoughingStockFields fields;
    // The top of the model is the zero of the program's Z, so a cut at Z-1 leaves a height of 2 -
    // 1 = 1. The expected heights in the tests below follow from this sum, limited below by
    // `base_z`.
    MeshBounds model{{0.0, 0.0, -4.0}, {10.0, 10.0, 2.0}};
    SampleGrid grid{0.0, 0.0, 11, 11, 1.0, 1.0};
    double base_z = -5.0;
    RecordingRelay log;

    StockCase() { fields.roughing_tool_diameter = 2.0; }

    /// Writes the program bytes and replays them.
    std::optional<HeightGrid> run(const std::string& program) {
        // The file must exist before the replay reads it. The path set here replaces one that the
        // test has put into `fields`, so a test with a path of its own calls `run_as_is` instead.
        dir.touch("roughing.nc", program);
        fields.roughing_gcode_path = dir.path("roughing.nc");
        return run_as_is();
    }
    std::optional<HeightGrid> run_as_is() {
        StdCapture quiet;
        return simulate_roughing_stock_height(fields, model, grid, base_z, log.relay);
    }
};

/// The nodes below the model top, row 0 first.
std::vector<std::string> cut_art(const HeightGrid& stock) { return lowered_art(stock, 2.0f); }

// The picture only asks whether a node is below the model top at 2. It therefore shows '#' for a
// cut node and equally for one that started at the floor outside the work area.
const std::vector<std::string> UNCUT(11, "...........");

/// The 2 mm cutter's disc at (5, 5) on the 1 mm grid.
const std::vector<std::string> DISC_AT_5_5 = {
    "...........", "...........", "...........", "...........", ".....#.....", "....###....",
    ".....#.....", "...........", "...........", "...........", "...........",
};

/// The 2 mm cutter swept from (2, 5) to (8, 5).
const std::vector<std::string> SWEEP_2_TO_8 = {
    "...........", "...........", "...........", "...........", "..#######..", ".#########.",
    "..#######..", "...........", "...........", "...........", "...........",
};

// Either refusal yields no grid and exactly one message. The program is checked before the cutter,
// as the row with both missing shows: it reports the missing program.
TEST(ReliefStockSimulation, MissingProgramOrCutterReturnsNoGrid) {
    struct Row {
        const char* name;
        bool write_program;
        std::optional<std::string> path;
        std::optional<double> diameter;
        const char* message;
    };
    // The rows below keep plain pointers into these two strings, so the strings must outlive the
    // table.
    const std::string no_nc = "Rectangle Relief余料补扫: 未找到粗加工NC，使用投影加工域";
    const std::string bad_cutter = "Rectangle Relief余料补扫: 粗刀直径无效，使用投影加工域";
    const std::vector<Row> rows = {
        {"no path", false, std::nullopt, 2.0, no_nc.c_str()},
        {"empty path", false, std::string(), 2.0, no_nc.c_str()},
        {"missing file", false, std::string("/nonexistent/roughing.nc"), 2.0, no_nc.c_str()},
        {"folder", false, std::string("/tmp"), 2.0, no_nc.c_str()},
        {"missing file and no cutter", false, std::string("/nonexistent/roughing.nc"), std::nullopt, no_nc.c_str()},
        {"no cutter", true, std::nullopt, std::nullopt, bad_cutter.c_str()},
        {"zero cutter", true, std::nullopt, 0.0, bad_cutter.c_str()},
        {"negative cutter", true, std::nullopt, -3.0, bad_cutter.c_str()},
    };
    for (const Row& row : rows) {
        StockCase c;
        c.fields.roughing_tool_diameter = row.diameter;
        std::optional<HeightGrid> stock;
        if (row.write_program) {
            // The program itself would cut, so the refusal can only come from the diameter.
            stock = c.run("G1 X5 Y5 Z-1\n");
        } else {
            c.fields.roughing_gcode_path = row.path;
            stock = c.run_as_is();
        }
        EXPECT_FALSE(stock.has_value()) << row.name;
        EXPECT_EQ(c.log.logs, std::vector<std::string>{row.message}) << row.name;
    }
}

TEST(ReliefStockSimulation, StartStockFollowsTheWorkArea) {
    StockCase c;
    // An empty program is still a program: the result is a grid of untouched stock with zero
    // segments, not the empty result of a missing file.
    const auto stock = c.run("");
    ASSERT_TRUE(stock);
    // Without a roughing work area the model's XY bounds hold material everywhere on this grid.
    EXPECT_EQ(cut_art(*stock), UNCUT);
    EXPECT_EQ((*stock)(0, 0), 2.0f);
    EXPECT_EQ(c.log.logs, std::vector<std::string>{"Rectangle Relief余料重建: 0 条粗加工切削段, 粗刀半径 1.000mm"});

    // A node on the boundary, or up to 1e-09 mm outside it, starts at the top.
    StockCase area;
    // The bounds run x min, y min, x max, y max. The node at x = 2 lies 5e-10 outside the left
    // edge and the one at y = 4 as far outside the upper edge, both within the tolerance, so
    // columns and rows 2 to 4 all start at the top.
    area.fields.roughing_work_area_bounds = std::array<double, 4>{2.0000000005, 2.0, 4.0, 3.9999999995};
    const auto inside = area.run("");
    ASSERT_TRUE(inside);
    EXPECT_EQ(cut_art(*inside), (std::vector<std::string>{
                                    "###########", "###########", "##...######", "##...######",
                                    "##...######", "###########", "###########", "###########",
                                    "###########", "###########", "###########",
                                }));
    // Outside the work area there is no material to leave standing, so the node starts at
    // `base_z`.
    EXPECT_EQ((*inside)(0, 0), -5.0f);

    StockCase outside;
    // The left edge is now 2e-09 beyond the node at x = 2, more than the tolerance, so column 2
    // falls to the floor while column 3 keeps the top.
    outside.fields.roughing_work_area_bounds = std::array<double, 4>{2.000000002, 2.0, 4.0, 4.0};
    const auto narrower = outside.run("");
    EXPECT_EQ((*narrower)(2, 2), -5.0f);
    EXPECT_EQ((*narrower)(2, 3), 2.0f);
}

TEST(ReliefStockSimulation, WorkAreaBesideTheGridStaysAtTheFloor) {
    StockCase c;
    c.fields.roughing_work_area_bounds = std::array<double, 4>{20.0, 20.0, 30.0, 30.0};
    // Neither move can change a node: the first cuts at 1, above the floor, and the second at 2 -
    // 30 = -28, which is limited to -5. Both are counted all the same, since the count follows the
    // program and not the nodes reached.
    const auto stock = c.run("G1 X5 Y5 Z-1\nG1 X6 Y5 Z-30\n");
    ASSERT_TRUE(stock);
    for (const float v : *stock) EXPECT_EQ(v, -5.0f);
    EXPECT_EQ(c.log.logs.back(), "Rectangle Relief余料重建: 2 条粗加工切削段, 粗刀半径 1.000mm");
}

TEST(ReliefStockSimulation, MovesSweepFromThePreviousPositionBelowTheTop) {
    struct Row {
        const char* name;
        const char* program;
        std::vector<std::string> cut;
        int segments;
        float height_at_5_5;
    };
    // A cutting move sweeps from the previous position only if that position was below the top;
    // otherwise just the disc at its end is lowered. The whole sweep takes the end height, so the
    // slope to Z-3 leaves 2 - 3 = -1 along its full length, whereas `replay_roughing_stock` uses
    // the higher of the two ends.
    const std::vector<Row> rows = {
        {"first move sweeps its end disc", "G1 X5 Y5 Z-1\n", DISC_AT_5_5, 1, 1.0f},
        {"G0 below the top starts the next segment", "G0 X2 Y5 Z-1\nG1 X8 Y5 Z-1\n", SWEEP_2_TO_8, 1, 1.0f},
        {"plunge from above the top sweeps the end disc", "G0 X2 Y5 Z1\nG1 X5 Y5 Z-1\n", DISC_AT_5_5, 1, 1.0f},
        {"move from the top itself sweeps the end disc", "G1 X2 Y5 Z0\nG1 X5 Y5 Z-1\n", DISC_AT_5_5, 1, 1.0f},
        {"Z 0 cuts nothing", "G1 X5 Y5 Z0\n", UNCUT, 0, 2.0f},
        {"Z -0.000000001 cuts nothing", "G1 X5 Y5 Z-0.000000001\n", UNCUT, 0, 2.0f},
        // Swept and counted, though 2 - 2e-09 stored as a 32-bit float is the top again.
        {"Z -0.000000002 is a cutting move", "G1 X5 Y5 Z-0.000000002\n", UNCUT, 1, 2.0f},
        {"a line without words sweeps the current disc", "G1 X5 Y5 Z-1\nG1 F500\n", DISC_AT_5_5, 2, 1.0f},
        {"floor limits the depth", "G1 X5 Y5 Z-30\n", DISC_AT_5_5, 1, -5.0f},
        {"sloping move cuts at its end height", "G1 X2 Y5 Z-1\nG1 X8 Y5 Z-3\n", SWEEP_2_TO_8, 2, -1.0f},
        {"coordinates start absent", "G1 X5 Y5\nG1 Z-1\n", DISC_AT_5_5, 1, 1.0f},
        {"G0 sweeps nothing", "G0 X5 Y5 Z-1\n", UNCUT, 0, 2.0f},
    };
    for (const Row& row : rows) {
        StockCase c;
        const auto stock = c.run(row.program);
        ASSERT_TRUE(stock) << row.name;
        EXPECT_EQ(cut_art(*stock), row.cut) << row.name;
        EXPECT_EQ((*stock)(5, 5), row.height_at_5_5) << row.name;
        // The count separates cases whose pictures are equal, such as a move that cuts nothing and
        // one whose depth is lost in rounding.
        EXPECT_EQ(c.log.logs.back(), "Rectangle Relief余料重建: " + std::to_string(row.segments) +
                                         " 条粗加工切削段, 粗刀半径 1.000mm")
            << row.name;
    }
}

TEST(ReliefStockSimulation, ReadsOnlyWhatTheMotionAndWordPatternsAccept) {
    struct Row {
        const char* name;
        const char* program;
        std::vector<std::string> cut;
    };
    // The motion word must open the line and stand apart from the next word. A word that cannot be
    // read leaves its coordinate unchanged: after `X+9` the cutter is still at x = 5 and sweeps
    // the same disc again. In `X5e3` the number ends at 5. In the row with the parenthesis, X8 is
    // taken and Y0 is dropped, so the cutter moves from (5, 5) to (8, 5). The literal after `\xFF`
    // is split because the 5 would otherwise be read as another hex digit.
    const std::vector<Row> rows = {
        {"leading zeros", "G01 X5 Y5 Z-1\n", DISC_AT_5_5},
        {"many leading zeros", "  G001 X5 Y5 Z-1\n", DISC_AT_5_5},
        {"lower case and short numbers", "g1 x5. y5 z-.5\n", DISC_AT_5_5},
        {"space between letter and number", "G1 X 5 Y  5 Z -1\n", DISC_AT_5_5},
        {"later word wins", "G1 X1 X5 Y5 Z-1\n", DISC_AT_5_5},
        {"plus sign is no number", "G1 X5 Y5 Z-1\nG1 X+9\n", DISC_AT_5_5},
        {"exponent is not read", "G1 X5e3 Y5 Z-1\n", DISC_AT_5_5},
        {"words after a parenthesis are dropped", "G1 X5 Y5 Z-1\nG1 X8 (note) Y0\n",
         {"...........", "...........", "...........", "...........", ".....####..", "....######.",
          ".....####..", "...........", "...........", "...........", "..........."}},
        {"semicolon comment", "G1 X5 Y5 Z-1 ; X9\n", DISC_AT_5_5},
        {"line starting with a comment", "(note) G1 X5 Y5 Z-1\n", UNCUT},
        {"motion word run into the next", "G1X5 Y5 Z-1\n", UNCUT},
        {"block number first", "N10 G1 X5 Y5 Z-1\n", UNCUT},
        {"modal word first", "G90 G1 X5 Y5 Z-1\n", UNCUT},
        {"G10 is not G1", "G10 X5 Y5 Z-1\n", UNCUT},
        {"arc", "G2 X5 Y5 Z-1\n", UNCUT},
        {"coordinates alone are not read", "G1 X0 Y0 Z1\nX5 Y5 Z-1\nG1\n", UNCUT},
        {"byte-order mark hides the first line", "\xEF\xBB\xBFG1 X5 Y5 Z-1\n", UNCUT},
        {"invalid bytes are dropped", "G1 X\xFF" "5 Y5 Z-1\n", DISC_AT_5_5},
        {"lone CR line ends", "G0 X2 Y5 Z-1\rG1 X8 Y5 Z-1\r", SWEEP_2_TO_8},
        {"CR LF line ends", "G0 X2 Y5 Z-1\r\nG1 X8 Y5 Z-1\r\n", SWEEP_2_TO_8},
        {"no final line end", "G0 X2 Y5 Z-1\nG1 X8 Y5 Z-1", SWEEP_2_TO_8},
    };
    for (const Row& row : rows) {
        StockCase c;
        const auto stock = c.run(row.program);
        ASSERT_TRUE(stock) << row.name;
        EXPECT_EQ(cut_art(*stock), row.cut) << row.name;
    }
}

TEST(ReliefStockSimulation, ProgramPositionsAreLocalPositionsPlusTheOffsets) {
    StockCase c;
    c.fields.roughing_offset_x = 100.0;
    c.fields.roughing_offset_y = -20.0;
    // Taking the offsets off gives x = 102 - 100 = 2 and y = -15 + 20 = 5, ending at x = 108 - 100
    // = 8, the same sweep as without offsets.
    const auto stock = c.run("G0 X102 Y-15 Z-1\nG1 X108 Y-15 Z-1\n");
    ASSERT_TRUE(stock);
    EXPECT_EQ(cut_art(*stock), SWEEP_2_TO_8);
}

TEST(ReliefStockSimulation, CoordinateTooLargeForAFloatIsAnError) {
    StockCase c;
    // A 1 followed by 400 zeros is beyond the largest double, about 1.8e308. The replay must raise
    // an error here and not carry on with an infinite position.
    EXPECT_THROW(c.run("G1 X1" + std::string(400, '0') + " Y5 Z-1\n"), ValueError);
}

TEST(ReliefStockSimulation, MoveDeeperThanTheFloorStopsThere) {
    StockCase c;
    // This floor lies above the model's lowest point at -4, so the test shows that `base_z` sets
    // the limit and not the model bounds.
    c.base_z = -1.5;
    const auto stock = c.run("G1 X5 Y5 Z-10\n");
    ASSERT_TRUE(stock);
    EXPECT_EQ((*stock)(5, 5), -1.5f);
    // This node is on the rim, exactly 1 mm from the centre, and gets the same limited height.
    EXPECT_EQ((*stock)(5, 4), -1.5f);
}

}  // namespace
}  // namespace ormavex
