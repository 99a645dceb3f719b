// Rings that cross themselves: the crossing count and the repaired area.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geometry/self_crossing.h"

using namespace ormavex;

namespace {

/// A ring round the circle of radius `r` about the origin, `turns` times, in `n` points.
Geometry coil(int n, double turns, double r) {
    CoordList ring;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * turns * i / n;
        ring.push_back({r * std::cos(t), r * std::sin(t)});
    }
    ring.push_back(ring.front());
    return Geometry::polygon(ring);
}

}  // namespace

TEST(SelfCrossing, CountsWhereEdgesOfTheRingsMeet) {
    struct Case {
        const char* wkt;
        std::size_t crossings;
    };
    const Case cases[] = {
        {"POLYGON((0 0, 4 0, 4 4, 0 4, 0 0))", 0},
        {"POLYGON((0 0, 2 2, 2 0, 0 2, 0 0))", 1},
        {"POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (1 1, 9 1, 9 9, 1 9, 1 1))", 0},
        {"POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (-1 1, 9 1, 9 9, -1 9, -1 1))", 2},
        {"MULTIPOLYGON(((0 0, 4 0, 4 4, 0 4, 0 0)), ((2 2, 6 2, 6 6, 2 6, 2 2)))", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wkt);
        EXPECT_EQ(count_ring_crossings(Geometry::from_wkt(c.wkt), 100), c.crossings);
    }
    // The count stops just past its limit.
    EXPECT_EQ(count_ring_crossings(coil(2000, 32.01, 40), 10), 11u);
}

TEST(SelfCrossing, ARingWoundManyTimesIsRepairedToTheDiskItWindsRound) {
    // 20,000 points, 32 turns a little turned from each other: far more
    // crossings than GEOS's repair is left to node.
    const Geometry ring = coil(20000, 32.01, 40);
    EXPECT_GT(count_ring_crossings(ring, GEOS_REPAIR_MAX_CROSSINGS), GEOS_REPAIR_MAX_CROSSINGS);
    const Geometry repaired = repair_polygon(ring);
    ASSERT_TRUE(repaired.is_valid());
    // Every point of the disk, to within the chords of one turn (625 points
    // round 40 mm: 0.002 mm of sagitta), and nothing outside it.
    const double inner_area = M_PI * (40 - 0.002) * (40 - 0.002);
    EXPECT_GT(repaired.area(), inner_area);
    EXPECT_LE(repaired.area(), M_PI * 40 * 40 + 1e-6);
    const Bounds b = repaired.bounds();
    EXPECT_LE(b.maxx, 40 + 1e-6);
    EXPECT_GE(b.minx, -40 - 1e-6);
    // A few crossings stay with GEOS: the bow tie keeps the lobe GEOS keeps.
    const Geometry bow = Geometry::from_wkt("POLYGON((0 0, 2 2, 2 0, 0 2, 0 0))");
    EXPECT_EQ(repair_polygon(bow).to_wkt(), bow.buffer_zero().to_wkt());
}

TEST(SelfCrossing, AScribbleOfMillionsOfCrossingsIsRefused) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0.0, 100.0);
    CoordList ring;
    for (int i = 0; i < 20000; ++i) ring.push_back({at(random), at(random)});
    ring.push_back(ring.front());
    try {
        repair_polygon(Geometry::polygon(ring));
        ADD_FAILURE() << "no error";
    } catch (const ShapeTooComplex& e) {
        EXPECT_EQ(std::string(e.what()), "its outline crosses itself more than 4000000 times");
    }
}

TEST(SelfCrossing, ALongRowOfCrossingStrokesIsTheSameRegionWhicheverWayItLies) {
    // Strokes up and down a 50 mm band, each crossing its neighbours, closed
    // by one edge back along the row: over 24,000 crossings, so the repair
    // takes the engine's union, which sweeps a row along x turned a quarter.
    // The same strokes standing along y are swept as they are: turned back,
    // the two results are one region.
    CoordList row;
    CoordList column;
    for (int k = 0; k < 24000; ++k) {
        const double along = k % 2 ? 1.0 + 0.25 * (k - 1) : 0.25 * k;
        const double across = k % 2 ? 50.0 : 0.0;
        row.push_back({along, across});
        column.push_back({-across, along});
    }
    row.push_back(row.front());
    column.push_back(column.front());
    const Geometry lying = Geometry::polygon(row);
    ASSERT_GT(count_ring_crossings(lying, GEOS_REPAIR_MAX_CROSSINGS), GEOS_REPAIR_MAX_CROSSINGS);
    const Geometry from_row = repair_polygon(lying);
    // (x, y) -> (y, -x) turns the column back onto the row.
    const Geometry from_column = repair_polygon(Geometry::polygon(column)).affine(0, 1, -1, 0, 0, 0);
    ASSERT_TRUE(from_row.is_valid());
    ASSERT_TRUE(from_column.is_valid());
    ASSERT_GT(from_row.area(), 500.0);
    EXPECT_NEAR(from_row.area(), from_column.area(), 1e-9 * from_row.area());
    EXPECT_LT(from_row.sym_difference(from_column).area(), 1e-9 * from_row.area());
    // And it lies where the strokes are, across the whole band.
    const Bounds a = from_row.bounds();
    EXPECT_GE(a.minx, -1e-6);
    EXPECT_NEAR(a.maxx, 0.25 * 23998 + 1.0, 1e-6);
    EXPECT_NEAR(a.miny, 0.0, 1e-6);
    EXPECT_NEAR(a.maxy, 50.0, 1e-6);
}
