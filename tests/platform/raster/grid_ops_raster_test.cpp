/*
 * Checks the distance transform and the thinning on small binary pixel grids. Grids are written as
 * text pictures, turned into cells for the call and, for thinning, turned back into text so that a
 * failure shows the shape. Hand-worked results cover the small cases, an exhaustive search
 * confirms the distances on random grids, and a flood fill shows that a thinned ring is still
 * closed. Both operations treat whatever lies beyond the grid as clear, and many of the expected
 * values depend on that.
 */
#include "platform/raster/grid_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

// The plain pixel rasters the medial axis is computed on: distance transform
// and thinning.
namespace ormavex {
namespace {

using raster::BinaryGrid;

// Takes '#' as set and any other character as clear, stored row by row. The first row sets the
// width, so there must be at least one row and they must be equally long, or later cells shift to
// the wrong column.
BinaryGrid grid_of(const std::vector<std::string>& rows) {
    BinaryGrid g{static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), {}};
    for (const auto& row : rows) {
        for (char ch : row) g.cells.push_back(ch == '#' ? 1 : 0);
    }
    return g;
}

std::vector<std::string> rows_of(const BinaryGrid& g) {
    std::vector<std::string> rows;
    for (int r = 0; r < g.rows; ++r) {
        std::string row;
        for (int c = 0; c < g.cols; ++c) row += g.at(r, c) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(DistanceTransform, HandComputedGrids) {
    struct Case {
        const char* name;
        std::vector<std::string> grid;
        std::vector<double> expected;
    };
    const double s2 = std::sqrt(2.0);
    // Distances run to the nearest clear pixel, and the outside counts as clear, so a lone pixel
    // has 1 and the middle of the 5 x 5 block has 3. With a clear centre, pixel (1, 1) is 2 away
    // from the outside but only a diagonal step from the hole, which gives the square root of 2.
    const std::vector<Case> cases = {
        {"single pixel", {"#"}, {1}},
        {"row", {"#####"}, {1, 1, 1, 1, 1}},
        {"block", {"#####", "#####", "#####", "#####", "#####"},
         {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 3, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1}},
        {"clear centre", {"#####", "#####", "##.##", "#####", "#####"},
         {1, 1, 1, 1, 1, 1, s2, 1, s2, 1, 1, 1, 0, 1, 1, 1, s2, 1, s2, 1, 1, 1, 1, 1, 1}},
        {"clear pixels only", {"..", ".."}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = raster::distance_transform(grid_of(c.grid));
        ASSERT_EQ(d.size(), c.expected.size());
        for (std::size_t i = 0; i < d.size(); ++i) EXPECT_DOUBLE_EQ(d[i], c.expected[i]) << i;
    }
}

TEST(DistanceTransform, ExactAgainstExhaustiveSearch) {
    // The fixed seed repeats the same grids on every run. Sizes go from 3 to 9 rows and from 4 to
    // 8 columns, with about one pixel in five clear.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        BinaryGrid g{3 + trial % 7, 4 + trial % 5, {}};
        for (int i = 0; i < g.rows * g.cols; ++i) g.cells.push_back(rng() % 5 != 0);
        const auto d = raster::distance_transform(g);
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.cols; ++c) {
                double best = 0.0;
                if (g.at(r, c)) {
                    // Nearest clear pixel, the ring beyond the grid included.
                    best = std::numeric_limits<double>::infinity();
                    // One extra ring is enough for the outside: pixels further out are further
                    // away than some pixel of the ring.
                    for (int rr = -1; rr <= g.rows; ++rr) {
                        for (int cc = -1; cc <= g.cols; ++cc) {
                            const bool inside = rr >= 0 && cc >= 0 && rr < g.rows && cc < g.cols;
                            if (inside && g.at(rr, cc)) continue;
                            best = std::min(best, std::hypot(rr - r, cc - c));
                        }
                    }
                }
                EXPECT_DOUBLE_EQ(d[static_cast<std::size_t>(r) * g.cols + c], best) << trial << " " << r << "," << c;
            }
        }
    }
}

TEST(ZhangSuenThinning, KeepsIsolatedPixelsAndThinsBars) {
    // A lone pixel has no neighbours, and thinning removes only pixels with at least two, so it
    // survives.
    EXPECT_EQ(rows_of(raster::zhang_suen_thinning(grid_of({"...", ".#.", "..."}))),
              (std::vector<std::string>{"...", ".#.", "..."}));
    // Worked by hand: the first sub-iteration strips the south and east sides
    // and the north-west corner, the second the north side and both ends.
    EXPECT_EQ(rows_of(raster::zhang_suen_thinning(grid_of({
                  "..........",
                  ".########.",
                  ".########.",
                  ".########.",
                  "..........",
              }))),
              (std::vector<std::string>{
                  "..........",
                  "..........",
                  "..#####...",
                  "..........",
                  "..........",
              }));
    // Pixels on the grid's edge have background beyond it: a full 3 x 3 grid
    // thins like a block with a clear frame, to its centre (worked by hand).
    EXPECT_EQ(rows_of(raster::zhang_suen_thinning(grid_of({"###", "###", "###"}))),
              (std::vector<std::string>{"...", ".#.", "..."}));
}

TEST(ZhangSuenThinning, ResultIsThinSubsetAndKeepsARingClosed) {
    // Pixels between 6 and 12 from the centre at (14.5, 14.5), a band about 6 wide that stays
    // clear of the grid's edge.
    BinaryGrid ring{30, 30, std::vector<unsigned char>(900, 0)};
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 30; ++c) {
            const double d = std::hypot(r - 14.5, c - 14.5);
            ring.cells[static_cast<std::size_t>(r) * 30 + c] = d >= 6 && d <= 12;
        }
    }
    const BinaryGrid thin = raster::zhang_suen_thinning(ring);
    int count = 0;
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 30; ++c) {
            if (!thin.at(r, c)) continue;
            ++count;
            EXPECT_TRUE(ring.at(r, c));
            // No 2 x 2 block survives.
            if (r + 1 < 30 && c + 1 < 30) {
                // Looking right and down from every kept pixel covers each 2 x 2 block once, from
                // its top left corner.
                EXPECT_FALSE(thin.at(r + 1, c) && thin.at(r, c + 1) && thin.at(r + 1, c + 1));
            }
        }
    }
    // A circle halfway through the band has radius 9 and is about 57 long. Diagonal steps cover
    // more than one unit per pixel, so a full loop may hold fewer pixels than that, but 40 still
    // rules out a collapse to a short stub.
    EXPECT_GT(count, 40);
    // The loop still separates the centre from the outside: flood fill the
    // clear pixels 4-connected from the corner never reaches the centre.
    std::vector<unsigned char> seen(900, 0);
    std::vector<int> stack{0};
    seen[0] = 1;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int r = p / 30, c = p % 30;
        // Steps go only up, down, left and right. The thinned loop may be joined just by corners,
        // and a diagonal step would slip through it.
        const int nbr[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
        for (auto& n : nbr) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= 30 || n[1] >= 30) continue;
            const int q = n[0] * 30 + n[1];
            if (seen[q] || thin.cells[q]) continue;
            seen[q] = 1;
            stack.push_back(q);
        }
    }
    // Pixel (15, 15) lies inside the hole and was clear from the start, so only an unbroken loop
    // can keep the fill away from it.
    EXPECT_FALSE(seen[15 * 30 + 15]);
}

}  // namespace
}  // namespace ormavex
