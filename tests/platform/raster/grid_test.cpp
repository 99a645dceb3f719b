/*
 * Exercises a row-major grid container through small grids built inside each test: cell order,
 * filling, shape and bounds checks, byte size, copying, comparison and counting of set cells. No
 * grid is shared between tests, so they can run in any order.
 */
#include "platform/raster/grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "utils/errors.h"
#include "utils/memory_profile.h"

namespace ormavex {
namespace {

TEST(Grid, CellsAreRowMajorRowAlongYColumnAlongX) {
    Grid<int> g(2, 3, std::vector<int>{0, 1, 2, 10, 11, 12});
    EXPECT_EQ(g.rows(), 2u);
    EXPECT_EQ(g.cols(), 3u);
    EXPECT_EQ(g(0, 2), 2);
    EXPECT_EQ(g(1, 0), 10);
    EXPECT_EQ(g.row_data(1)[2], 12);
    // In a grid three columns wide, cell (1, 1) is element 1 * 3 + 1 = 4 of the flat values, so
    // this write must show up there.
    g(1, 1) = 99;
    EXPECT_EQ(g.values()[4], 99);
}

TEST(Grid, FillConstructorAndFill) {
    HeightGrid g(3, 4, -2.5f);
    EXPECT_EQ(g.size(), 12u);
    for (float v : g) EXPECT_EQ(v, -2.5f);
    g.fill(1.0f);
    for (float v : g) EXPECT_EQ(v, 1.0f);
    EXPECT_TRUE(Grid<int>().empty());
}

TEST(Grid, ValuesMustMatchTheShape) {
    EXPECT_THROW(Grid<int>(2, 2, std::vector<int>{1, 2, 3}), ValueError);
}

TEST(Grid, CheckedAccessRejectsCellsOutsideTheGrid) {
    MaskGrid m(2, 2);
    EXPECT_NO_THROW(m.at(1, 1));
    EXPECT_THROW(m.at(2, 0), IndexError);
    EXPECT_THROW(m.at(0, 2), IndexError);
}

TEST(Grid, ByteSizeFollowsTheElementType) {
    HeightGrid h(501, 1001);
    MaskGrid m(501, 1001);
    EXPECT_EQ(h.nbytes(), 501u * 1001u * 4u);
    EXPECT_EQ(m.nbytes(), 501u * 1001u);
    EXPECT_EQ(array_nbytes(h), std::optional<std::uint64_t>(h.nbytes()));
}

TEST(Grid, CopiesAreDeepAndEqualityComparesShapeAndCells) {
    Grid<int> a(2, 2, 1);
    Grid<int> b = a;
    b(0, 0) = 5;
    EXPECT_EQ(a(0, 0), 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Grid<int>(2, 2, 1));
    // Both grids hold four ones, so only the shape can tell them apart.
    EXPECT_NE(Grid<int>(1, 4, 1), Grid<int>(4, 1, 1));
    EXPECT_TRUE(a.same_shape(MaskGrid(2, 2)));
    EXPECT_FALSE(a.same_shape(MaskGrid(2, 3)));
}

TEST(Grid, CountSetCountsNonZeroCells) {
    // The cell holding 2 counts once; adding up the values would give 4 instead of 3.
    MaskGrid m(2, 3, std::vector<std::uint8_t>{0, 1, 0, 2, 0, 1});
    EXPECT_EQ(count_set(m), 3u);
}

}  // namespace
}  // namespace ormavex
