// The stock that the step-down passes plan from: the replay of a flat-end
// roughing program into stock heights, checked node by node against the disc
// the cutter sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "toolpaths/relief/relief_step_down.h"

namespace ormavex {
namespace {

/// Distance from (x, y) to the segment (x0, y0)-(x1, y1).
double distance_to_segment(double x, double y, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0, length_sq = dx * dx + dy * dy;
    const double t = length_sq > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length_sq, 0.0, 1.0) : 0.0;
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

struct ReplayCase {
    const char* name;
    std::string program;
    double x0, y0, x1, y1;  // the cut in finishing coordinates
    double cut;             // its height
    RoughingLayers roughing;
};

TEST(StepDownStock, TheCutterMarksExactlyTheNodesItsDiscCovers) {
    // A node counts as cut where the disc reaches a quarter of a cell diagonal
    // past it: the disc that marks the nodes has the radius
    //   tool radius - hypot(step_x, step_y) / 4.
    // The centres are chosen so that nodes fall a micrometre inside and a
    // micrometre outside that disc; a disc larger or smaller by more marks one
    // node too many or too few.
    SampleGrid grid;
    grid.x_start = -5.0;
    grid.y_start = -4.0;
    grid.step_x = 0.1;
    grid.step_y = 0.08;
    grid.x_count = 101;
    grid.y_count = 101;
    const double marking = 3.0 - std::hypot(0.1, 0.08) / 4.0;  // tool diameter 6
    RoughingLayers plain;
    plain.tool_diameter = 6.0;
    plain.stock_top = 0.0;
    RoughingLayers shifted = plain;
    shifted.offset_x = 10.0;
    shifted.offset_y = -3.0;
    shifted.offset_z = -0.5;
    auto fixed = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9f", v);
        return std::string(text);
    };
    // Node (column 80, row 50) lies at x = 3.0, y = 0.0.
    const double inside = 3.0 - (marking - 1e-6), outside = 3.0 - (marking + 1e-6);
    const std::vector<ReplayCase> cases = {
        {"a plunge whose disc reaches the node", "G0 X" + fixed(inside) + " Y0\nG1 Z-1.5 F300\n", inside, 0, inside, 0,
         -1.5, plain},
        {"a plunge whose disc stops short of it", "G0 X" + fixed(outside) + " Y0\nG1 Z-1.5 F300\n", outside, 0,
         outside, 0, -1.5, plain},
        {"a move along a row, at the higher of its ends",
         "G0 X-2.0 Y" + fixed(-(marking - 1e-6)) + "\nG1 Z-1.0 F300\nG1 X1.5 Z-2.0 F800\n", -2.0, -(marking - 1e-6),
         1.5, -(marking - 1e-6), -1.0, plain},
        {"a slanted move in program coordinates",
         "G0 X8.0 Y-4.0 Z5\nG1 Z-1.5 F300\nG1 X12.7 Y-1.3 F800\nG0 Z5\n", -2.0, -1.0, 2.7, 1.7, -1.0, shifted},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HeightGrid stock = replay_roughing_stock(c.program, c.roughing, grid);
        ASSERT_EQ(stock.rows(), grid.y_count);
        ASSERT_EQ(stock.cols(), grid.x_count);
        std::size_t cut_nodes = 0, wrong = 0;
        std::string first_wrong;
        for (std::size_t r = 0; r < grid.y_count; ++r) {
            for (std::size_t k = 0; k < grid.x_count; ++k) {
                const double d = distance_to_segment(grid.x_at(k), grid.y_at(r), c.x0, c.y0, c.x1, c.y1);
                // Nodes within a nanometre of the disc's edge are left to the
                // rounding of the arithmetic; the cases keep none there.
                if (std::fabs(d - marking) < 1e-9) continue;
                const float expected = d < marking ? static_cast<float>(c.cut) : 0.0f;
                cut_nodes += d < marking;
                if (stock(r, k) != expected && wrong++ == 0)
                    first_wrong = "node (" + std::to_string(k) + ", " + std::to_string(r) + ") at " +
                                  std::to_string(d - marking) + " mm from the disc's edge holds " +
                                  std::to_string(stock(r, k));
            }
        }
        EXPECT_GT(cut_nodes, 1000u);
        EXPECT_EQ(wrong, 0u) << first_wrong;
    }
    // The node that the first two cases aim at.
    EXPECT_EQ(replay_roughing_stock(cases[0].program, plain, grid)(50, 80), -1.5f);
    EXPECT_EQ(replay_roughing_stock(cases[1].program, plain, grid)(50, 80), 0.0f);
}

TEST(StepDownStock, MovesAtOrAboveTheStockTopAndRapidsCutNothing) {
    SampleGrid grid;
    grid.x_count = grid.y_count = 21;
    grid.x_start = grid.y_start = -1.0;
    grid.step_x = grid.step_y = 0.1;
    RoughingLayers roughing;
    roughing.tool_diameter = 1.0;
    roughing.stock_top = 0.0;
    const HeightGrid stock =
        replay_roughing_stock("G0 X0 Y0 Z5\nG0 Z-1\nG0 X0.5\nG1 Z0.0 F300\nG1 X-0.5 F800\n", roughing, grid);
    for (std::size_t r = 0; r < grid.y_count; ++r)
        for (std::size_t k = 0; k < grid.x_count; ++k) EXPECT_EQ(stock(r, k), 0.0f) << r << ", " << k;
}

}  // namespace
}  // namespace ormavex
