// Closing of boolean grids with a round footprint measured in millimetres.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relief_grid_test_support.h"
#include "toolpaths/relief/relief_stock.h"

namespace ormavex {
namespace {

using relief_test::art_from_mask;
using relief_test::mask_from_art;

/// Two blocks, 5 columns wide and 7 rows tall, with two empty columns between them.
const std::vector<std::string> TWO_BLOCKS = {
    "................",  //
    "................",  //
    "..#####..#####..",  //
    "..#####..#####..",  //
    "..#####..#####..",  //
    "..#####..#####..",  //
    "..#####..#####..",  //
    "..#####..#####..",  //
    "..#####..#####..",  //
    "................",  //
    "................",  //
};

TEST(ReliefMaskClosing, NonPositiveRadiusGivesAnIndependentCopy) {
    const MaskGrid mask = mask_from_art(TWO_BLOCKS);
    for (const double radius : {0.0, -1.0}) {
        MaskGrid closed = close_binary_mask(mask, radius, 1.0, 1.0);
        EXPECT_EQ(closed, mask) << radius;
        closed(0, 0) = 1;
        EXPECT_EQ(mask(0, 0), 0) << "the result must not share the caller's cells";
    }
}

TEST(ReliefMaskClosing, EmptyMaskStaysEmpty) {
    const MaskGrid mask(6, 9, 0);
    EXPECT_EQ(close_binary_mask(mask, 1.5, 1.0, 1.0), mask);
}

TEST(ReliefMaskClosing, GapBetweenBlocksFillsByRadius) {
    const MaskGrid mask = mask_from_art(TWO_BLOCKS);
    // 3 mm between the facing edges: 1.6 mm fills the gap over the blocks' full
    // height, 1.4 mm only on the middle five rows.
    const MaskGrid wide = close_binary_mask(mask, 1.6, 1.0, 1.0);
    const MaskGrid narrow = close_binary_mask(mask, 1.4, 1.0, 1.0);
    std::vector<std::string> full = TWO_BLOCKS, middle = TWO_BLOCKS;
    for (int r = 2; r <= 8; ++r) full[r] = "..############..";
    for (int r = 3; r <= 7; ++r) middle[r] = "..############..";
    EXPECT_EQ(art_from_mask(wide), full);
    EXPECT_EQ(art_from_mask(narrow), middle);
}

TEST(ReliefMaskClosing, SinglePointByRadius) {
    const MaskGrid point = mask_from_art({".....", ".....", "..#..", ".....", "....."});
    EXPECT_EQ(close_binary_mask(point, 2.0, 1.0, 1.0), point);
    EXPECT_EQ(close_binary_mask(point, 1.5, 1.0, 1.0), point);
    // Exactly one spacing: the four edge neighbours are reached and kept.
    EXPECT_EQ(art_from_mask(close_binary_mask(point, 1.0, 1.0, 1.0)),
              (std::vector<std::string>{".....", "..#..", ".###.", "..#..", "....."}));
}

TEST(ReliefMaskClosing, StraightEdgeGainsARowAtWholeRadius) {
    std::vector<std::string> art(10, "............");
    for (int r = 0; r <= 4; ++r) art[r] = "############";
    const MaskGrid mask = mask_from_art(art);
    EXPECT_EQ(close_binary_mask(mask, 2.9, 1.0, 1.0), mask);
    // At 3.0 the row above the edge is kept by the shrink, except where the grid's
    // border acts as a corner.
    std::vector<std::string> expected = art;
    expected[5] = "..########..";
    EXPECT_EQ(art_from_mask(close_binary_mask(mask, 3.0, 1.0, 1.0)), expected);
}

TEST(ReliefMaskClosing, FootprintIsRoundInMillimetresOnUnequalSteps) {
    // Columns 0.5 mm apart: the two empty columns are 1.5 mm wide and close.
    const MaskGrid side_by_side = mask_from_art(TWO_BLOCKS);
    const MaskGrid merged = close_binary_mask(side_by_side, 0.7, 0.5, 1.0);
    for (std::size_t r = 2; r <= 8; ++r) {
        EXPECT_TRUE(merged(r, 7) && merged(r, 8)) << "row " << r;
    }
    EXPECT_EQ(relief_test::true_points(merged).size(), 7u * 12u);

    // The same blocks turned by a quarter turn: two empty rows 1 mm apart leave
    // 3 mm between the facing edges, and the blocks stay apart.
    std::vector<std::string> turned(TWO_BLOCKS.front().size(), std::string(TWO_BLOCKS.size(), '.'));
    for (std::size_t r = 0; r < TWO_BLOCKS.size(); ++r) {
        for (std::size_t c = 0; c < TWO_BLOCKS[r].size(); ++c) turned[c][r] = TWO_BLOCKS[r][c];
    }
    const MaskGrid stacked = mask_from_art(turned);
    const MaskGrid closed = close_binary_mask(stacked, 0.7, 0.5, 1.0);
    for (std::size_t c = 0; c < closed.cols(); ++c) {
        EXPECT_FALSE(closed(7, c) || closed(8, c)) << "column " << c;
    }
}

TEST(ReliefMaskClosing, KeepsEveryTruePoint) {
    const MaskGrid mask = mask_from_art({
        "#....#...",  //
        "..#......",  //
        "...##...#",  //
        "#.......#",  //
    });
    for (const double radius : {0.5, 1.0, 1.5, 2.5, 4.0}) {
        const MaskGrid closed = close_binary_mask(mask, radius, 1.0, 0.75);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (mask.data()[i]) {
                EXPECT_TRUE(closed.data()[i]) << "radius " << radius << " cell " << i;
            }
        }
    }
}

}  // namespace
}  // namespace ormavex
