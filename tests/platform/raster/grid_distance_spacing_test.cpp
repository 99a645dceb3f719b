// The distance transform on grids whose rows and columns lie different
// distances apart.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/raster/grid_ops.h"

namespace ormavex {
namespace {

TEST(GridDistanceSpacing, DistancesAreMeasuredWithEachAxisSpacing) {
    // One clear cell at row 1, column 2 of a 4 x 5 grid; rows 2 apart, columns 0.5 apart.
    MaskGrid mask(4, 5, 1);
    mask(1, 2) = 0;
    const Grid<double> d = distance_transform_edt(mask, false, 2.0, 0.5);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 5; ++c) {
            const double dr = (static_cast<double>(r) - 1.0) * 2.0, dc = (static_cast<double>(c) - 2.0) * 0.5;
            EXPECT_DOUBLE_EQ(d(r, c), std::sqrt(dr * dr + dc * dc)) << r << ", " << c;
        }
    }
}

TEST(GridDistanceSpacing, NearestClearCellDependsOnTheSpacing) {
    // Clear cells two columns left and one row up of the middle cell: in cells the
    // row neighbour is nearer, with rows 3 apart and columns 1 apart the column one is.
    MaskGrid mask(3, 5, 1);
    mask(1, 0) = 0;
    mask(0, 2) = 0;
    EXPECT_DOUBLE_EQ(distance_transform_edt(mask)(1, 2), 1.0);
    EXPECT_DOUBLE_EQ(distance_transform_edt(mask, false, 3.0, 1.0)(1, 2), 2.0);
    EXPECT_DOUBLE_EQ(distance_transform_edt(mask, false, 3.0, 1.0)(2, 2), std::sqrt(4.0 + 9.0));
    // Cells beyond the edge count as clear at one spacing past it.
    EXPECT_DOUBLE_EQ(distance_transform_edt(MaskGrid(1, 3, 1), true, 4.0, 0.25)(0, 1), 0.5);
}

}  // namespace
}  // namespace ormavex
