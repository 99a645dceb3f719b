/*
 * Checks how a region of Clipper paths is filled with parallel scan lines that are linked into
 * zigzag polylines. The helpers build integer paths from millimetre coordinates and pass them
 * straight to the fill, so each test controls region, step and angle. Expected points follow from
 * one rule: the first line lies half a step inside the region's edge and the next ones follow a
 * full step apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "pocket_test_support.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using pocket::ClipperPath;
using pocket::ClipperPaths;
using pocket::Rings;

ClipperPath cp(const CoordList& pts) {
    ClipperPath out;
    // The cast truncates toward zero instead of rounding.
    for (const Coord& c : pts) out.push_back({static_cast<ClipperLib::cInt>(c.x * 1e6), static_cast<ClipperLib::cInt>(c.y * 1e6)});
    return out;
}
// Counter-clockwise when x0 < x1 and y0 < y1.
ClipperPath rect(double x0, double y0, double x1, double y1) { return cp({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

Rings fill(const ClipperPaths& paths, double step, double angle = 0.0) {
    return PocketToolpath(Geometry(), PocketParams(6.0, 1.0))._raster_fill_polygon(paths, step, angle);
}

TEST(PocketRasterFill, SquareAtUnitStepZigZagsInOnePolyline) {
    const Rings out = fill({rect(0, 0, 10, 10)}, 1.0);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 20u);
    for (int line = 0; line < 10; ++line) {
        const Coord& a = out[0][2 * line];
        const Coord& b = out[0][2 * line + 1];
        EXPECT_DOUBLE_EQ(a.y, 0.5 + line);
        EXPECT_DOUBLE_EQ(b.y, 0.5 + line);
        // Every second line is taken reversed, so the links run along the sides.
        EXPECT_DOUBLE_EQ(a.x, line % 2 == 0 ? 0.0 : 10.0);
        EXPECT_DOUBLE_EQ(b.x, line % 2 == 0 ? 10.0 : 0.0);
    }
}

// The 6 mm link is only one step long, so the linking limit must grow with the step. Lines fall at
// 3 and 9; the next, at 15, is outside.
TEST(PocketRasterFill, WideStepLinksTwoLinesAcrossASixMillimetreGap) {
    const Rings out = fill({rect(0, 0, 10, 10)}, 6.0);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 4u);
    EXPECT_DOUBLE_EQ(out[0][0].y, 3.0);
    EXPECT_DOUBLE_EQ(out[0][3].y, 9.0);
    EXPECT_DOUBLE_EQ(out[0][1].x, out[0][2].x);
}

TEST(PocketRasterFill, GapOfTwoStepsOrMoreStartsANewPolyline) {
    // Linking in plain scan order would meet the 30 mm gap on every line; two polylines mean the
    // spans are chained square by square.
    EXPECT_EQ(fill({rect(0, 0, 10, 10), rect(40, 0, 50, 10)}, 1.0).size(), 2u);
    // Lines at y = 0.5 and 2.5: the gap of exactly 2 steps is not cut.
    const Rings exact = fill({rect(0, 0, 10, 1), rect(0, 2.2, 10, 3)}, 1.0);
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_EQ(exact[0].size(), 2u);
}

TEST(PocketRasterFill, HoleSplitsTheScanLinesThatCrossIt) {
    // Turns the same way as the outer square, so its direction cannot mark it as a hole.
    ClipperPath hole = rect(4, 4, 6, 6);
    const Rings out = fill({rect(0, 0, 10, 10), hole}, 1.0);
    std::multiset<double> xs_on_hole_lines;
    for (const CoordList& poly : out) {
        for (const Coord& c : poly) {
            EXPECT_FALSE(c.x > 4.0 && c.x < 6.0 && c.y > 4.0 && c.y < 6.0) << c.x << "," << c.y;
            if (c.y == 4.5 || c.y == 5.5) xs_on_hole_lines.insert(c.x);
        }
    }
    EXPECT_EQ(xs_on_hole_lines, (std::multiset<double>{0, 0, 4, 4, 6, 6, 10, 10}));
    // The same with the hole path turned the other way round.
    ClipperLib::ReversePath(hole);
    EXPECT_EQ(fill({rect(0, 0, 10, 10), hole}, 1.0), out);
}

TEST(PocketRasterFill, AngleNinetyScansParallelToYFromTheMaximumXSide) {
    const Rings out = fill({rect(0, 0, 10, 4)}, 3.0, 90.0);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 6u);
    // Starts at 10 - 3/2 = 8.5 and goes down by 3; the next line, at -0.5, is outside.
    const double expected_x[] = {8.5, 8.5, 5.5, 5.5, 2.5, 2.5};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(out[0][i].x, expected_x[i], 1e-9);
        EXPECT_NEAR(std::min(std::fabs(out[0][i].y), std::fabs(out[0][i].y - 4.0)), 0.0, 1e-9);
    }
}

TEST(PocketRasterFill, DegenerateRegionsGiveNothing) {
    EXPECT_TRUE(fill({}, 1.0).empty());
    EXPECT_TRUE(fill({cp({{0, 0}, {5, 5}}), ClipperPath{}}, 1.0).empty());
    // Identical squares cancel out, as a point inside both lies in an even number of paths.
    EXPECT_TRUE(fill({rect(0, 0, 10, 10), rect(0, 0, 10, 10)}, 1.0).empty());
    // The first line, at 0.5, already lies above the top edge at 0.4.
    EXPECT_TRUE(fill({rect(0, 0, 10, 0.4)}, 1.0).empty());
}

TEST(PocketRasterFill, ScanLineTouchingOnlyAVertexAddsNoSpan) {
    // Lines at y = 0.5 and 1.5; the second meets the apex (5, 1.5) in a point only.
    const Rings out = fill({cp({{0, 0}, {10, 0}, {5, 1.5}})}, 1.0);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 2u);
    EXPECT_DOUBLE_EQ(out[0][0].y, 0.5);
}

TEST(PocketRasterFill, StepThatIsNotPositiveAndFiniteIsAValueError) {
    // NaN fails every ordered comparison, so a plain "step <= 0" check would let it through.
    for (double step : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        EXPECT_THROW(fill({rect(0, 0, 10, 10)}, step), ValueError) << step;
    }
}

}  // namespace
}  // namespace ormavex
