/*
 * Checks the height grid operations: grey dilation, distance transform, bilinear sampling,
 * component labelling and skeletons. Dilation gets the most attention: small rows are worked by
 * hand, then results on rough and sloped grids are compared cell by cell with a plain maximum over
 * the whole footprint. That reference finds its cells through fold_index, so the index test is the
 * ground the dilation tests stand on. Tool kernels give heights that are subtracted, with infinity
 * outside the tool, whereas a structure is added and comes with a separate footprint mask.
 */
#include "platform/raster/grid_ops.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tools/ball_nose.h"
#include "tools/tool_kernel.h"
#include "tools/v_bit.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

// Marks kernel cells outside the tool; its negative is the starting value of the reference maxima.
const float INF = std::numeric_limits<float>::infinity();

HeightGrid row_grid(std::vector<float> values) {
    // The length is read before the vector is moved; inside the call the move could come first and
    // leave nothing to count.
    const std::size_t n = values.size();
    return HeightGrid(1, n, std::move(values));
}

TEST(FoldIndex, MirrorsAcrossEachEdgeWithTheEdgeCellRepeated) {
    struct Case {
        std::ptrdiff_t p, n, expected;
    };
    // The index runs up and then back down with period 2n, so for n = 5 the positions 0..9 read 0
    // 1 2 3 4 4 3 2 1 0. Position 6 gives 9 - 6 = 3, and -6 is the same as 4. Position -11 is the
    // same as 9 and gives 0. With n = 1 everything folds to 0.
    const Case cases[] = {{0, 5, 0},  {4, 5, 4},  {-1, 5, 0}, {-2, 5, 1}, {5, 5, 4},  {6, 5, 3},
                          {10, 5, 0}, {-6, 5, 4}, {-11, 5, 0}, {0, 1, 0}, {-3, 1, 0}, {7, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(fold_index(c.p, c.n), c.expected) << "p=" << c.p << " n=" << c.n;
    }
}

TEST(GreyDilation, ToolKernelLiftsTheNeighboursOfAPeak) {
    // One row 0, 0, 3, 0, 0 and the kernel 1, 0, 1.
    ToolKernel kernel(1, 3, 0.0f);
    // The middle stays at 0, so the peak keeps its 3 and its two neighbours become 3 - 1 = 2.
    kernel.at(0, 0) = 1.0f;
    kernel.at(0, 2) = 1.0f;
    EXPECT_EQ(tool_shape_dilation(row_grid({0, 0, 3, 0, 0}), kernel), row_grid({0, 2, 3, 2, 0}));
}

TEST(GreyDilation, InfiniteKernelCellsAreOutsideTheFootprint) {
    ToolKernel kernel(1, 3, INF);
    // Only the middle cell is finite, and it is 0, so each cell sees just itself and the grid
    // comes back unchanged.
    kernel.at(0, 1) = 0.0f;
    const HeightGrid g = row_grid({1, 9, 2});
    EXPECT_EQ(tool_shape_dilation(g, kernel), g);
}

TEST(GreyDilation, StructureIsMirroredThroughItsMiddle) {
    // Cell j reads grid(j + 1 - b) + structure(b).
    const MaskGrid footprint(1, 3, 1);
    const Grid<float> structure(1, 3, std::vector<float>{-1.0f, 0.0f, -5.0f});
    // Column 0 reaches the 10 through b = 0 and gets 10 - 1 = 9; column 2 reaches it through b = 2
    // and gets 10 - 5 = 5. Without the mirroring the 9 and the 5 would change places. The uneven
    // structure is what makes this visible.
    EXPECT_EQ(grey_dilation(row_grid({0, 10, 0, 0}), footprint, structure), row_grid({9, 10, 5, 0}));
}

TEST(GreyDilation, BorderReadsTheMirrorNotTheOppositeEdge) {
    const MaskGrid footprint(1, 5, 1);
    const Grid<float> flat(1, 5, 0.0f);
    // Column 0 reads columns 1, 0, 0, 1, 2; a wrap-around would reach the 9.
    EXPECT_EQ(grey_dilation(row_grid({0, 0, 0, 9}), footprint, flat), row_grid({0, 9, 9, 9}));
    // Wider than the grid: the mirror repeats with period 2n.
    const MaskGrid wide(1, 9, 1);
    // Nine taps over two cells fold onto both of them several times, so each output is the larger
    // value, 4.
    EXPECT_EQ(grey_dilation(row_grid({4, 1}), wide, Grid<float>(1, 9, 0.0f)), row_grid({4, 4}));
}

TEST(GreyDilation, MatchesTheDefinitionOnRandomGridsWithToolKernels) {
    BallNoseMill ball;
    ball.diameter = 2.0;
    VBit bit;
    bit.angle = Number::integer(60);
    bit.tip_diameter = 0.2;
    bit.max_diameter = 3.0;
    const ToolKernel kernels[] = {ball.get_compensation_kernel(0.4, 0.3, 0.0), bit.get_compensation_kernel(0.1, 0.15, 1.0)};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> height(0.0f, 3.0f);
    // About one cell in fifty gets a random height added, so most windows show the bare slope and
    // a few contain a peak.
    std::bernoulli_distribution spike(0.02);
    // A small grid, and one of several bands of rows and columns that are
    // padded and bounded on different cores.
    const std::array<std::array<std::size_t, 2>, 2> sizes{{{23, 75}, {150, 210}}};
    for (const auto& [rows, cols] : sizes) {
        for (const ToolKernel& kernel : kernels) {
            // A smooth slope with rare spikes: blocks of cells both stop early and run every tap.
            HeightGrid g(rows, cols);
            for (std::size_t i = 0; i < g.rows(); ++i) {
                for (std::size_t j = 0; j < g.cols(); ++j) g(i, j) = 0.01f * j + (spike(rng) ? height(rng) : 0.0f);
            }
            const HeightGrid out = tool_shape_dilation(g, kernel);
            const auto cy = kernel.centre_row();
            const auto cx = kernel.centre_col();
            // The reference: for each output cell, the largest grid height minus kernel height
            // over the whole kernel, with no early stop.
            for (std::size_t i = 0; i < g.rows(); ++i) {
                for (std::size_t j = 0; j < g.cols(); ++j) {
                    float best = -INF;
                    for (int a = 0; a < kernel.rows; ++a) {
                        for (int b = 0; b < kernel.cols; ++b) {
                            if (kernel.at(a, b) == INF) continue;
                            // Kernel indices run against the grid: row a of the kernel reads grid
                            // row i + cy - a, the same mirroring as in the structure test above.
                            // Signed types are needed because the position can fall below zero
                            // before it is folded.
                            const auto r = fold_index(static_cast<std::ptrdiff_t>(i) + cy - a,
                                                      static_cast<std::ptrdiff_t>(rows));
                            const auto c = fold_index(static_cast<std::ptrdiff_t>(j) + cx - b,
                                                      static_cast<std::ptrdiff_t>(cols));
                            best = std::max(best, g(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) -
                                                      kernel.at(a, b));
                        }
                    }
                    // Exact equality is fair, because both sides take a maximum of single float
                    // subtractions and a maximum does not depend on the order of its terms. ASSERT
                    // stops at the first wrong cell instead of reporting thousands on the 150 x
                    // 210 grid.
                    ASSERT_EQ(out(i, j), best) << rows << "x" << cols << " " << kernel.rows << " " << i << "," << j;
                    // Holds while the kernel's centre is not above 0, since the cell's own height
                    // is then one of the candidates.
                    ASSERT_GE(out(i, j), g(i, j));
                }
            }
        }
    }
}

TEST(GreyDilation, FewTapsAndHolesInTheFootprintMatchTheDefinition) {
    // Footprints of one to five taps, some with holes and equal structure
    // values, over grids wide enough for whole blocks and a part block; the
    // spikes make blocks stop after odd and even numbers of taps.
    struct Case {
        std::size_t rows, cols;
        std::vector<unsigned char> footprint;
        std::vector<float> structure;
    };
    // The structure value at a footprint hole must be ignored. In the {1, 0, 1} case the 0.0 in
    // the middle would otherwise win often, because the real taps are -0.25 and -0.75. The last
    // case also leaves out the centre and has a positive value, so its output may fall below the
    // input or rise above every height in reach.
    const std::vector<Case> cases = {
        {1, 1, {1}, {0.0f}},
        {1, 3, {1, 1, 1}, {-0.5f, 0.0f, -0.5f}},
        {3, 1, {1, 0, 1}, {-0.25f, 0.0f, -0.75f}},
        {3, 3, {0, 1, 0, 1, 1, 1, 0, 1, 0}, {0, -0.3f, 0, -0.1f, 0.0f, -0.1f, 0, -0.3f, 0}},
        {1, 5, {1, 1, 0, 1, 1}, {-2.0f, -1.0f, 0.0f, 0.5f, -1.0f}},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> height(0.0f, 2.0f);
    std::bernoulli_distribution spike(0.05);
    for (const Case& c : cases) {
        const MaskGrid footprint(c.rows, c.cols, std::vector<unsigned char>(c.footprint));
        const Grid<float> structure(c.rows, c.cols, std::vector<float>(c.structure));
        HeightGrid g(9, 101);
        for (std::size_t i = 0; i < g.rows(); ++i) {
            // Here the slope runs down the rows, while the tool kernel test slopes along the
            // columns.
            for (std::size_t j = 0; j < g.cols(); ++j) g(i, j) = 0.02f * i + (spike(rng) ? height(rng) : 0.0f);
        }
        const HeightGrid out = grey_dilation(g, footprint, structure);
        // The middle of an odd size by integer division: 3 gives 1, 5 gives 2 and 1 gives 0.
        const auto cy = static_cast<std::ptrdiff_t>(c.rows / 2), cx = static_cast<std::ptrdiff_t>(c.cols / 2);
        for (std::size_t i = 0; i < g.rows(); ++i) {
            for (std::size_t j = 0; j < g.cols(); ++j) {
                float best = -INF;
                for (std::size_t a = 0; a < c.rows; ++a) {
                    for (std::size_t b = 0; b < c.cols; ++b) {
                        if (!footprint(a, b)) continue;
                        const auto r = fold_index(static_cast<std::ptrdiff_t>(i) + cy - static_cast<std::ptrdiff_t>(a),
                                                  static_cast<std::ptrdiff_t>(g.rows()));
                        const auto q = fold_index(static_cast<std::ptrdiff_t>(j) + cx - static_cast<std::ptrdiff_t>(b),
                                                  static_cast<std::ptrdiff_t>(g.cols()));
                        best = std::max(best, g(static_cast<std::size_t>(r), static_cast<std::size_t>(q)) + structure(a, b));
                    }
                }
                ASSERT_EQ(out(i, j), best) << c.rows << "x" << c.cols << " at " << i << "," << j;
            }
        }
    }
}

TEST(GreyDilation, EveryBandHeightAndFootprintSizeMatchesTheDefinition) {
    // Full footprints shorter and taller than a band of output rows, narrower
    // and wider than a block of cells, over grids whose rows end inside a band
    // and whose columns end inside a block. The structure falls off slowly and
    // the grid is rough, so a bound that missed one row or one column of a
    // window would stop a block before the tap that lifts it.
    struct Case {
        std::size_t footprint_rows, footprint_cols, rows, cols;
    };
    // Some footprints are larger than the grid they run over: 23 rows over a single row fold onto
    // row 0 again and again, and 23 columns over 5 mirror more than once.
    const Case cases[] = {{1, 1, 3, 40},  {1, 7, 9, 70},   {3, 1, 8, 33},   {7, 5, 17, 65},  {9, 9, 9, 40},
                          {15, 3, 23, 37}, {17, 17, 12, 71}, {17, 33, 25, 97}, {23, 23, 1, 45}, {5, 23, 30, 5}};
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> height(0.0f, 1.0f);
    for (const Case& c : cases) {
        const auto cy = static_cast<std::ptrdiff_t>(c.footprint_rows / 2);
        const auto cx = static_cast<std::ptrdiff_t>(c.footprint_cols / 2);
        const MaskGrid footprint(c.footprint_rows, c.footprint_cols, 1);
        Grid<float> structure(c.footprint_rows, c.footprint_cols);
        for (std::size_t a = 0; a < c.footprint_rows; ++a) {
            for (std::size_t b = 0; b < c.footprint_cols; ++b) {
                // Converted to signed before subtracting, since a - cy in an unsigned type would
                // wrap around for rows above the middle.
                const auto da = static_cast<float>(static_cast<std::ptrdiff_t>(a) - cy);
                const auto db = static_cast<float>(static_cast<std::ptrdiff_t>(b) - cx);
                // The fall is small beside the height range of 0..1: at the corner of a 17 x 17
                // footprint it is 0.001 * (64 + 64) = 0.128. A tap far from the middle can
                // therefore still supply the maximum.
                structure(a, b) = -0.001f * (da * da + db * db);
            }
        }
        HeightGrid g(c.rows, c.cols);
        // Without any slope, neighbouring cells say nothing about each other, so the maximum can
        // come from anywhere in the window.
        for (float& h : g) h = height(rng);
        const HeightGrid out = grey_dilation(g, footprint, structure);
        for (std::size_t i = 0; i < c.rows; ++i) {
            for (std::size_t j = 0; j < c.cols; ++j) {
                float best = -INF;
                for (std::size_t a = 0; a < c.footprint_rows; ++a) {
                    for (std::size_t b = 0; b < c.footprint_cols; ++b) {
                        const auto r = fold_index(static_cast<std::ptrdiff_t>(i) + cy - static_cast<std::ptrdiff_t>(a),
                                                  static_cast<std::ptrdiff_t>(c.rows));
                        const auto q = fold_index(static_cast<std::ptrdiff_t>(j) + cx - static_cast<std::ptrdiff_t>(b),
                                                  static_cast<std::ptrdiff_t>(c.cols));
                        best = std::max(best, g(static_cast<std::size_t>(r), static_cast<std::size_t>(q)) + structure(a, b));
                    }
                }
                // The message names footprint, grid and cell, enough to rebuild the failing case,
                // as the seed is fixed.
                ASSERT_EQ(out(i, j), best) << c.footprint_rows << "x" << c.footprint_cols << " over " << c.rows << "x"
                                           << c.cols << " at " << i << "," << j;
            }
        }
    }
}

TEST(GreyDilation, RejectsMismatchedOrEvenFootprints) {
    const HeightGrid g(2, 2, 0.0f);
    // Three columns against five: the footprint and its structure must have the same shape.
    EXPECT_THROW(grey_dilation(g, MaskGrid(1, 3, 1), Grid<float>(1, 5, 0.0f)), ValueError);
    // Two rows have no middle one, so an output cell could not be lined up with the footprint.
    EXPECT_THROW(grey_dilation(g, MaskGrid(2, 3, 1), Grid<float>(2, 3, 0.0f)), ValueError);
}

TEST(DistanceTransform, ExactEuclideanDistanceToTheNearestClearCell) {
    // Beyond the edges counts as clear on all four sides.
    EXPECT_EQ(distance_transform_edt(MaskGrid(3, 5, 1), true).values(),
              (std::vector<double>{1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1}));
    // With the border not counted, the clear cell at the left end is the sole source, so distances
    // keep growing to 4 at the far end instead of dropping to 1 there.
    MaskGrid row(1, 5, 1);
    row(0, 0) = 0;
    EXPECT_EQ(distance_transform_edt(row, false).values(), (std::vector<double>{0, 1, 2, 3, 4}));

    MaskGrid square(3, 3, 1);
    square(0, 0) = 0;
    // Called without the border argument, which has to mean that the outside is not counted: the
    // far corner is 2 rows and 2 columns from the clear cell, sqrt(4 + 4), where a counted border
    // would give 1. Cell (1, 2) is sqrt(1 + 4).
    const Grid<double> d = distance_transform_edt(square);
    EXPECT_DOUBLE_EQ(d(2, 2), std::sqrt(8.0));
    EXPECT_DOUBLE_EQ(d(1, 2), std::sqrt(5.0));
    EXPECT_EQ(d(0, 0), 0.0);
}

// With no clear cell and the border left out there is nothing to measure to, and the answer is
// infinity rather than a large finite number or an error.
TEST(DistanceTransform, WithoutAnyClearCellEverythingIsInfinitelyFar) {
    const Grid<double> d = distance_transform_edt(MaskGrid(2, 2, 1), false);
    for (double v : d) EXPECT_TRUE(std::isinf(v));
}

TEST(BilinearSample, InterpolatesBetweenCellsAndClampsAtTheEdges) {
    const HeightGrid g(2, 2, std::vector<float>{0, 1, 2, 3});
    struct Case {
        double row, col, expected;
    };
    // Inside this grid the value is 2 * row + col, so (0.75, 0) gives 1.5. Positions outside are
    // pulled to the nearest edge along each axis separately: (-1, 5) becomes (0, 1) and reads 1,
    // and (9, -2) becomes (1, 0) and reads 2.
    const Case cases[] = {{0.5, 0.5, 1.5}, {0.0, 0.25, 0.25}, {0.75, 0.0, 1.5}, {1.0, 1.0, 3.0},
                          {-1.0, 5.0, 1.0}, {9.0, -2.0, 2.0}, {0.5, 7.0, 2.0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(bilinear_sample(g, c.row, c.col), c.expected) << c.row << "," << c.col;
    }
    // An empty grid has no edge cell to clamp to, so it raises instead.
    EXPECT_THROW(bilinear_sample(HeightGrid(), 0, 0), ValueError);
}

TEST(ConnectedComponents, LabelsInRowMajorOrderOfFirstCells) {
    // Two cells touching only at a corner, and a separate bar.
    const MaskGrid m(3, 4, std::vector<std::uint8_t>{
        0, 1, 0, 1,
        1, 0, 0, 1,
        0, 0, 0, 0});
    // With 8 neighbours, cells (0, 1) and (1, 0) join through their corner and share label 1, and
    // the bar in column 3 gets 2.
    const ComponentLabels eight = connected_components(m, 8);
    EXPECT_EQ(eight.count, 2);
    EXPECT_EQ(eight.labels.values(), (std::vector<std::int32_t>{0, 1, 0, 2, 1, 0, 0, 2, 0, 0, 0, 0}));
    // With 4 neighbours the corner contact no longer joins. The bar still gets 2, because its
    // first cell is in row 0, and (1, 0) comes third. Label 0 stays for the clear cells.
    const ComponentLabels four = connected_components(m, 4);
    EXPECT_EQ(four.count, 3);
    EXPECT_EQ(four.labels.values(), (std::vector<std::int32_t>{0, 1, 0, 2, 3, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_THROW(connected_components(m, 6), ValueError);
}

TEST(Skeletonize, ThinLinesStayAndThickShapesThinToASubset) {
    // A line one cell thick, running from edge to edge, must come back whole, both end cells
    // included.
    const MaskGrid line(3, 5, std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(skeletonize(line), line);

    const MaskGrid block(5, 9, 1);
    const MaskGrid thin = skeletonize(block);
    std::size_t set = 0;
    for (std::size_t k = 0; k < thin.size(); ++k) {
        // Thinning may clear cells but not set new ones. The exact skeleton is left open: the
        // checks ask for a subset that is neither empty nor the full 45 cells.
        EXPECT_LE(thin.values()[k], block.values()[k]);
        set += thin.values()[k];
    }
    EXPECT_GT(set, 0u);
    EXPECT_LT(set, block.size());
}

}  // namespace
}  // namespace ormavex
