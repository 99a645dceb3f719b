// Outline paths of laser trace elements.
#include <gtest/gtest.h>

#include "toolpaths/laser/laser.h"

using namespace ormavex;

// The expected lists are flat: rings and lines from nested parts follow one another, each outer
// ring before its own holes, so order is checked as well as coordinates. Points add no path. An
// empty member of a multi-line still adds an empty path, while an empty line or polygon, alone or
// in a collection, adds none.
TEST(LaserTracePaths, EveryRingAndLineInTheGeometrysOwnOrder) {
    struct Case {
        const char* wkt;
        std::vector<CoordList> expected;
    };
    // Inside the outer list, `{}` is one path without points; as the whole expected value it means
    // no paths.
    const Case cases[] = {
        {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (1 1, 2 1, 2 2, 1 1), (5 5, 6 5, 6 6, 5 5))",
         {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}, {{5, 5}, {6, 5}, {6, 6}, {5, 5}}}},
        {"MULTIPOLYGON (((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1)), ((10 0, 12 0, 11 1, 10 0)))",
         {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}, {{10, 0}, {12, 0}, {11, 1}, {10, 0}}}},
        {"LINESTRING (0 0, 5 0, 5 5)", {{{0, 0}, {5, 0}, {5, 5}}}},
        {"LINEARRING (0 0, 5 0, 5 5, 0 0)", {{{0, 0}, {5, 0}, {5, 5}, {0, 0}}}},
        {"GEOMETRYCOLLECTION (POINT (9 9), LINESTRING (0 0, 1 1), POLYGON ((0 0, 3 0, 3 3, 0 0), (1 0.5, 2 0.5, 2 1.5, 1 0.5)))",
         {{{0, 0}, {1, 1}}, {{0, 0}, {3, 0}, {3, 3}, {0, 0}}, {{1, 0.5}, {2, 0.5}, {2, 1.5}, {1, 0.5}}}},
        {"GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (LINESTRING (0 0, 1 0)), LINESTRING (2 0, 3 0))",
         {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}}},
        {"MULTILINESTRING ((0 0, 1 0), EMPTY, (2 0, 3 0))", {{{0, 0}, {1, 0}}, {}, {{2, 0}, {3, 0}}}},
        {"GEOMETRYCOLLECTION (POLYGON EMPTY, LINESTRING (0 0, 1 0))", {{{0, 0}, {1, 0}}}},
        {"POINT (1 1)", {}},
        {"MULTIPOINT ((1 1), (2 2))", {}},
        {"POLYGON EMPTY", {}},
        {"MULTIPOLYGON EMPTY", {}},
        {"LINESTRING EMPTY", {}},
    };
    // Coordinates are compared exactly, since they should pass through unchanged; a failing case
    // doesn't stop the later ones.
    for (const auto& c : cases) EXPECT_EQ(generate_laser_trace_paths(Geometry::from_wkt(c.wkt)), c.expected) << c.wkt;
}

// A default-constructed geometry must give an empty list, not an error.
TEST(LaserTracePaths, NullGeometryHasNoPath) { EXPECT_TRUE(generate_laser_trace_paths(Geometry()).empty()); }
