#include "geometry/svg_polygon_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <fstream>
#include <sstream>

#include "file_io/svg_reader_v5.h"
#include "platform/svg/svg_document.h"
#include "../support/file_bytes.h"
#include "../support/ring_shapes.h"
#include "utils/errors.h"
#include "utils/logger.h"

namespace ormavex {
namespace {

using namespace svg_merge;

Geometry square(double x0, double y0, double size) { return Geometry::box(x0, y0, x0 + size, y0 + size); }

/// Runs the indexed path on a fresh R-tree.
Geometry indexed(const std::vector<Geometry>& geometries) {
    RTreeIndex index;
    return indexed_merge(geometries, index);
}

/// Records the warnings of the merge's logger while alive.
struct WarningLog {
    static std::vector<std::string>& messages() {
        static std::vector<std::string> log;
        return log;
    }
    WarningLog() {
        static bool attached = false;
        if (!attached) {
            get_logger("geometry.svg_polygon_merge").add_handler([](const std::string&, LogLevel level, const std::string& m) {
                if (level == LogLevel::WARNING) messages().push_back(m);
            });
            attached = true;
        }
        messages().clear();
    }
};

struct MergeCase {
    const char* name;
    std::vector<Geometry> rings;
    GeometryType legacy_type;
    int parts;       // polygons of the result (0 when empty)
    int holes;       // interior rings over all polygons
    double area;
};

std::vector<MergeCase> centroid_rule_cases() {
    std::vector<MergeCase> cases;
    cases.push_back({"nested two", {square(0, 0, 10), square(2, 2, 4)}, GeometryType::Polygon, 1, 1, 84});
    cases.push_back({"nested three", {square(0, 0, 10), square(2, 2, 6), square(4, 4, 2)},
                     GeometryType::MultiPolygon, 2, 1, 64 + 4});
    cases.push_back({"disjoint", {square(0, 0, 2), square(5, 5, 1)}, GeometryType::MultiPolygon, 2, 0, 5});
    cases.push_back({"identical", {square(0, 0, 2), square(0, 0, 2)}, GeometryType::Polygon, 0, 0, 0});
    // Centroid (9, 5) inside: only the overlap is removed.
    cases.push_back({"crossing, centroid inside", {square(0, 0, 10), Geometry::box(8, 4, 10.5, 6)},
                     GeometryType::Polygon, 1, 0, 100 - 4});
    // Centroid (11, 5) outside: both are joined.
    cases.push_back({"crossing, centroid outside", {square(0, 0, 10), Geometry::box(9, 4, 13, 6)},
                     GeometryType::Polygon, 1, 0, 100 + 6});
    cases.push_back({"touching edge", {square(0, 0, 2), square(2, 0, 1)}, GeometryType::Polygon, 1, 0, 5});
    // Centroid (10, 5) on the boundary: unioned.
    cases.push_back({"centroid on boundary", {square(0, 0, 10), Geometry::box(9, 4, 11, 6)},
                     GeometryType::Polygon, 1, 0, 100 + 2});
    // A C-shaped ring around part of the shape, not touching it, with its
    // centroid inside: differenced, so it disappears.
    cases.push_back({"C around the shape",
                     {Geometry::box(4, 4, 6, 6),
                      Geometry::polygon({{3, 3}, {7, 3}, {7, 3.2}, {3.2, 3.2}, {3.2, 6.8}, {7, 6.8}, {7, 7}, {3, 7}})},
                     GeometryType::Polygon, 1, 0, 4});
    return cases;
}

int total_holes(const Geometry& g) {
    int holes = 0;
    for (const auto& part : g.parts()) {
        if (part.type() == GeometryType::Polygon) holes += part.num_interiors();
    }
    return holes;
}

TEST(SvgRingMerge, CentroidRuleOnBothPaths) {
    for (const auto& c : centroid_rule_cases()) {
        SCOPED_TRACE(c.name);
        Geometry legacy = legacy_merge(c.rings);
        Geometry fast = indexed(c.rings);
        EXPECT_EQ(legacy.type(), c.legacy_type);
        EXPECT_DOUBLE_EQ(legacy.area(), c.area);
        EXPECT_DOUBLE_EQ(fast.area(), c.area);
        if (c.parts == 0) {
            EXPECT_TRUE(legacy.is_empty());
            EXPECT_TRUE(fast.is_empty());
            EXPECT_EQ(fast.type(), GeometryType::MultiPolygon);
            continue;
        }
        EXPECT_EQ(legacy.num_geometries(), c.parts);
        EXPECT_EQ(fast.num_geometries(), c.parts);
        EXPECT_EQ(total_holes(legacy), c.holes);
        EXPECT_EQ(total_holes(fast), c.holes);
        EXPECT_TRUE(legacy.equals(fast));
        EXPECT_TRUE(fast.is_valid());
    }
}

TEST(SvgRingMerge, LegacyCutsOnlyRingsWhoseCentroidLiesInsideTheShapeNotOnItsEdge) {
    // A square shape (which GEOS tests as a rectangle) and an L-shaped one; a
    // ring whose centroid lies on the shape's edge or corner is added, one
    // whose centroid lies inside is cut out.
    const Geometry square = Geometry::box(0, 0, 10, 10);
    const Geometry ell = Geometry::polygon({{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}, {0, 0}});
    struct Case {
        const char* name;
        Geometry shape;
        Geometry ring;
        double area;
        int holes;
    };
    const Case cases[] = {
        {"square, centroid on an edge", square, Geometry::box(8, 2, 12, 4), 104.0, 0},
        {"square, centroid on a corner", square, Geometry::box(8, 8, 12, 12), 112.0, 0},
        {"square, centroid inside", square, Geometry::box(2, 2, 4, 4), 96.0, 1},
        {"L, centroid on the inner edge", ell, Geometry::box(6, 2, 8, 6), 68.0, 0},
        {"L, centroid on the inner corner", ell, Geometry::box(3, 3, 5, 5), 65.0, 0},
        {"L, centroid inside", ell, Geometry::box(1, 1, 3, 3), 60.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry merged = legacy_merge({c.shape, c.ring});
        EXPECT_DOUBLE_EQ(merged.area(), c.area);
        EXPECT_EQ(total_holes(merged), c.holes);
        EXPECT_TRUE(merged.is_valid());
    }
}

TEST(SvgRingMerge, EmptyListAndSingleElement) {
    Geometry empty = merge_svg_polygons({});
    EXPECT_EQ(empty.type(), GeometryType::MultiPolygon);
    EXPECT_TRUE(empty.is_empty());

    // One element comes back as it is, also when invalid.
    Geometry bow = Geometry::polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    Geometry same = merge_svg_polygons({bow});
    EXPECT_TRUE(same.equals_exact(bow));
    EXPECT_FALSE(same.is_valid());
}

TEST(SvgRingMerge, LinesAreUnioned) {
    Geometry sq = square(0, 0, 10);
    Geometry crossing = merge_svg_polygons({sq, Geometry::line_string({{5, 5}, {15, 5}})});
    EXPECT_EQ(crossing.type(), GeometryType::GeometryCollection);
    ASSERT_EQ(crossing.num_geometries(), 2);
    EXPECT_DOUBLE_EQ(crossing.area(), 100.0);
    EXPECT_DOUBLE_EQ(crossing.geometry_n(1).length(), 5.0);

    Geometry inside = merge_svg_polygons({sq, Geometry::line_string({{2, 2}, {8, 2}})});
    EXPECT_EQ(inside.type(), GeometryType::Polygon);
    EXPECT_TRUE(inside.equals(sq));

    Geometry lines = merge_svg_polygons({Geometry::line_string({{0, 0}, {1, 0}}), Geometry::line_string({{5, 0}, {6, 0}})});
    EXPECT_EQ(lines.type(), GeometryType::MultiLineString);
}

TEST(SvgRingMerge, PathChoiceByCountVersionAndContent) {
    std::vector<Geometry> rings;
    for (int i = 0; i < 499; ++i) rings.push_back(square(i * 2.0, 0, 1));
    EXPECT_FALSE(indexed_path_applies(rings, INDEXED_GEOS_VERSION));
    rings.push_back(square(-5, 0, 1));
    EXPECT_TRUE(indexed_path_applies(rings, INDEXED_GEOS_VERSION));
    EXPECT_FALSE(indexed_path_applies(rings, {3, 11, 0}));
    EXPECT_FALSE(indexed_path_applies(rings, {3, 13, 1}));

    struct Spoiler {
        const char* name;
        Geometry value;
    };
    std::vector<Spoiler> spoilers;
    spoilers.push_back({"z coordinates", Geometry::polygon_z({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}})});
    spoilers.push_back({"invalid", Geometry::polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}})});
    spoilers.push_back({"line", Geometry::line_string({{0, 0}, {1, 1}})});
    for (const auto& s : spoilers) {
        SCOPED_TRACE(s.name);
        auto spoiled = rings;
        spoiled[250] = s.value;
        EXPECT_FALSE(indexed_path_applies(spoiled, INDEXED_GEOS_VERSION));
    }
}

TEST(SvgRingMerge, MatchingVersionTakesTheIndexedPath) {
    // 500 separate squares, each stored counter-clockwise. The indexed path keeps
    // untouched rings as they are; the legacy overlays rewrite every ring the way
    // GEOS's overlay writes shells (clockwise).
    std::vector<Geometry> rings;
    for (int i = 0; i < 500; ++i) rings.push_back(square((i % 25) * 3.0, (i / 25) * 3.0, 1));
    WarningLog log;
    Geometry indexed_result = merge_with_version(rings, INDEXED_GEOS_VERSION);
    Geometry legacy_result = merge_with_version(rings, {3, 11, 0});
    EXPECT_TRUE(log.messages().empty());
    ASSERT_EQ(indexed_result.num_geometries(), 500);
    ASSERT_EQ(legacy_result.num_geometries(), 500);
    EXPECT_TRUE(indexed_result.geometry_n(0).exterior_ring().is_ccw());
    EXPECT_TRUE(indexed_result.geometry_n(0).equals_exact(rings[0]));
    EXPECT_FALSE(legacy_result.geometry_n(0).exterior_ring().is_ccw());
    EXPECT_TRUE(indexed_result.equals(legacy_result));
}

TEST(SvgRingMerge, ForcedIndexedPathAgreesWithLegacyOnManyRings) {
    // 510 rings like text: letter outlines with counters, some with an island
    // inside the counter, sorted largest first as the reader does.
    std::vector<Geometry> rings;
    for (int i = 0; i < 170; ++i) {
        const double x = (i % 20) * 12.0;
        const double y = (i / 20) * 12.0;
        rings.push_back(Geometry::box(x, y, x + 10, y + 10));
        rings.push_back(Geometry::box(x + 2, y + 2, x + 8, y + 8));
        rings.push_back(Geometry::box(x + 4, y + 4, x + 6, y + 6));
    }
    std::stable_sort(rings.begin(), rings.end(), [](const Geometry& a, const Geometry& b) { return a.area() > b.area(); });
    WarningLog log;
    Geometry legacy = legacy_merge(rings);
    Geometry fast = merge_indexed_or_legacy(rings);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(fast.num_geometries(), 340);
    EXPECT_EQ(total_holes(fast), 170);
    EXPECT_DOUBLE_EQ(fast.area(), 170 * (100 - 36 + 4));
    EXPECT_NEAR(legacy.sym_difference(fast).area(), 0.0, 1e-9);
}

TEST(SvgRingMerge, IndexedFailureFallsBackWithOneWarning) {
    WarningLog log;
    // A line crossing the shape makes the union a collection.
    std::vector<Geometry> with_line = {square(0, 0, 10), Geometry::line_string({{5, 5}, {15, 5}})};
    Geometry result = merge_indexed_or_legacy(with_line);
    EXPECT_EQ(result.type(), GeometryType::GeometryCollection);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("Indexed SVG reconstruction failed; using legacy overlays", 0), 0u);
    EXPECT_NE(log.messages()[0].find("Overlay produced a non-polygon geometry"), std::string::npos);

    WarningLog again;
    Geometry bow = Geometry::polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    Geometry kept = merge_indexed_or_legacy({bow});
    EXPECT_TRUE(kept.equals_exact(bow));
    ASSERT_EQ(again.messages().size(), 1u);
    EXPECT_NE(again.messages()[0].find("Indexed reconstruction produced invalid geometry"), std::string::npos);
}

TEST(SvgIndexedMerge, ComponentsKeepIdOrder) {
    // A multi-polygon first: each part is a component of its own.
    std::vector<Geometry> parts;
    parts.push_back(square(0, 0, 1));
    parts.push_back(square(10, 0, 1));
    Geometry mp = Geometry::multi_polygon(std::move(parts));
    Geometry r = indexed({mp, Geometry::box(5, 5, 5.5, 5.5)});
    ASSERT_EQ(r.num_geometries(), 3);
    EXPECT_EQ(r.geometry_n(2).bounds(), (Bounds{5, 5, 5.5, 5.5}));

    // An empty first element: the second starts the shape.
    Geometry started = indexed({Geometry::empty(GeometryType::Polygon), square(0, 0, 2)});
    EXPECT_EQ(started.type(), GeometryType::Polygon);

    // A union joining three components stores the joined polygon last.
    // The bar's centroid (5.25, 1) lies outside every square.
    Geometry joined = indexed({square(0, 0, 2), square(3, 0, 2), square(20, 0, 1), square(8, 0, 2),
                               Geometry::box(1, 0.5, 9.5, 1.5)});
    ASSERT_EQ(joined.num_geometries(), 2);
    EXPECT_EQ(joined.geometry_n(0).bounds(), (Bounds{20, 0, 21, 1}));
    EXPECT_EQ(joined.geometry_n(1).bounds(), (Bounds{0, 0, 10, 2}));

    // A ring that touches nothing but whose centroid lies inside a component is dropped.
    Geometry c_ring = Geometry::polygon({{3, 3}, {7, 3}, {7, 3.2}, {3.2, 3.2}, {3.2, 6.8}, {7, 6.8}, {7, 7}, {3, 7}});
    Geometry dropped = indexed({Geometry::box(4, 4, 6, 6), c_ring});
    EXPECT_TRUE(dropped.equals_exact(Geometry::box(4, 4, 6, 6)));

    // A ring whose centroid lies in one component and which overlaps a second.
    // Centroid (6.5, 5) inside the first square; the ring reaches into the second.
    Geometry both = indexed({square(0, 0, 10), square(11, 0, 10), Geometry::box(1, 4, 12, 6)});
    EXPECT_EQ(both.num_geometries(), 2);  // a C-shape and a notched square
    EXPECT_DOUBLE_EQ(both.area(), 200.0 - 9 * 2 - 1 * 2);
}

TEST(SvgIndexedMerge, FastHoleRewritesRingsWithFixedStartAndOrientation) {
    const CoordList P = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};  // clockwise
    const CoordList Q = {{2, 2}, {4, 2}, {4, 4}, {2, 4}};      // counter-clockwise
    Geometry shell = Geometry::polygon(P);
    Geometry hole = Geometry::polygon(Q);
    Geometry r = interior_difference(shell, hole);
    EXPECT_EQ(r.exterior(), (CoordList{P[1], P[2], P[3], P[0], P[1]}));
    ASSERT_EQ(r.num_interiors(), 1);
    EXPECT_EQ(r.interiors()[0], (CoordList{Q[1], Q[2], Q[3], Q[0], Q[1]}));

    // A counter-clockwise exterior is reversed; so is a clockwise new ring.
    const CoordList P_ccw = {P[0], P[3], P[2], P[1]};
    const CoordList Q_cw = {Q[0], Q[3], Q[2], Q[1]};
    Geometry r2 = interior_difference(Geometry::polygon(P_ccw), Geometry::polygon(Q_cw));
    // Stored as S0..S4 = P0, P3, P2, P1, P0; reversed and restarted: S3, S2, S1, S0, S3.
    EXPECT_EQ(r2.exterior(), (CoordList{P_ccw[3], P_ccw[2], P_ccw[1], P_ccw[0], P_ccw[3]}));
    EXPECT_EQ(r2.interiors()[0], (CoordList{Q_cw[3], Q_cw[2], Q_cw[1], Q_cw[0], Q_cw[3]}));

    // A second hole restarts the exterior and the first hole once more.
    const CoordList S = {{6, 6}, {8, 6}, {8, 8}, {6, 8}};
    Geometry r3 = interior_difference(r, Geometry::polygon(S));
    EXPECT_EQ(r3.exterior(), (CoordList{P[2], P[3], P[0], P[1], P[2]}));
    ASSERT_EQ(r3.num_interiors(), 2);
    EXPECT_EQ(r3.interiors()[0], (CoordList{Q[2], Q[3], Q[0], Q[1], Q[2]}));
    EXPECT_EQ(r3.interiors()[1], (CoordList{S[1], S[2], S[3], S[0], S[1]}));

    // The same through the indexed merge.
    Geometry merged = indexed({shell, hole});
    EXPECT_TRUE(merged.equals_exact(r));
}

/// The indexed merge as first built: every hole written into its polygon at
/// once, every predicate asked of the polygon whole. The reference of the
/// merge that keeps holes aside.
Geometry hole_by_hole_merge(const std::vector<Geometry>& geometries) {
    RTreeIndex index;
    std::map<std::int64_t, Geometry> components;
    std::int64_t next_id = 0;
    const auto add = [&](const Geometry& g) {
        if (g.is_empty()) return;
        for (auto& part : g.parts()) {
            index.insert(next_id, part.bounds());
            components.emplace(next_id++, std::move(part));
        }
    };
    const auto remove = [&](std::int64_t id) {
        index.remove(id, components.at(id).bounds());
        components.erase(id);
    };
    add(geometries.front());
    for (std::size_t i = 1; i < geometries.size(); ++i) {
        const Geometry& polygon = geometries[i];
        const Geometry point = polygon.buffer_zero().centroid();
        bool inside = false;
        if (!point.is_empty()) {
            const Coord c = point.point_coord();
            for (auto id : index.intersecting({c.x, c.y, c.x, c.y}))
                if (components.at(id).contains(point)) {
                    inside = true;
                    break;
                }
        }
        std::vector<std::int64_t> affected;
        if (!polygon.is_empty())
            for (auto id : index.intersecting(polygon.bounds()))
                if (components.at(id).intersects(polygon)) affected.push_back(id);
        if (!affected.empty()) {
            std::vector<Geometry> parts;
            for (auto id : affected) parts.push_back(components.at(id));
            const Geometry local = parts.size() == 1 ? parts.front() : Geometry::multi_polygon(std::move(parts));
            const Geometry result = inside ? interior_difference(local, polygon) : local.unite(polygon);
            for (auto id : affected) remove(id);
            add(result);
        } else if (!inside) {
            add(polygon);
        }
    }
    if (components.size() == 1) return components.begin()->second;
    std::vector<Geometry> parts;
    for (const auto& entry : components) parts.push_back(entry.second);
    return Geometry::multi_polygon(std::move(parts));
}

struct HeldHolesCase {
    const char* name;
    std::vector<Geometry> rings;
};

std::vector<HeldHolesCase> held_holes_cases() {
    using shape_test::ellipse;
    std::vector<HeldHolesCase> cases;
    // A plate drawn counter-clockwise (rewritten clockwise) with 8 x 6 round
    // holes of 7 to 13 vertices, some drawn each way round.
    std::vector<Geometry> plate{Geometry::polygon({{0, 0}, {100, 0}, {100, 70}, {0, 70}})};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j) {
            Geometry hole = ellipse(8 + 12 * i, 8 + 11 * j, 4, 3.5, 7 + (i + j) % 7);
            if ((i * j) % 3 == 1) hole = Geometry::polygon([&] {
                    CoordList ring = hole.exterior();
                    std::reverse(ring.begin(), ring.end());
                    return ring;
                }());
            plate.push_back(hole);
        }
    cases.push_back({"plate of holes", plate});
    // Then rings that need the held holes written in: one crossing two holes
    // (centroid inside the plate), an island inside a hole, a hole touching a
    // held hole, one crossing the plate's edge (united), and more holes after.
    std::vector<Geometry> mixed = plate;
    mixed.push_back(Geometry::box(9, 18, 21, 20));
    mixed.push_back(ellipse(32, 19, 1.5, 1.2, 9));
    mixed.push_back(Geometry::box(44, 30, 48, 36));
    mixed.push_back(Geometry::box(95, 40, 105, 45));
    mixed.push_back(ellipse(50, 63, 2, 2, 12));
    mixed.push_back(ellipse(62, 63, 2, 2, 5));
    cases.push_back({"holes, crossings and islands", mixed});
    // Two plates, holes alternating between them and the last in the first:
    // each keeps its own holes and moves to the end of the order with every
    // hole, so the first plate comes last.
    std::vector<Geometry> two{Geometry::box(0, 0, 40, 40), Geometry::box(50, 0, 90, 40)};
    for (int k = 0; k < 17; ++k)
        two.push_back(ellipse((k % 2 ? 58 : 8) + 8 * (k / 2 % 4), 8 + 8 * (k / 8 % 2) + (k % 2) * 16 + (k / 16) * 20,
                              2.5, 2, 6 + k % 5));
    cases.push_back({"two plates", two});
    two.push_back(Geometry::box(30, 10, 60, 12));  // a bridge: the plates join
    two.push_back(ellipse(20, 30, 1, 1, 8));
    cases.push_back({"two plates and a bridge", two});
    // A hole properly inside the plate but overlapping a held hole, and one
    // inside a held hole (neither cut as a held hole).
    std::vector<Geometry> nested{Geometry::box(0, 0, 30, 30), Geometry::box(5, 5, 15, 15), Geometry::box(12, 12, 20, 20),
                                 Geometry::box(22, 22, 28, 28), Geometry::box(24, 24, 26, 26)};
    cases.push_back({"overlapping and nested holes", nested});
    return cases;
}

class HeldHoles : public ::testing::TestWithParam<HeldHolesCase> {};

// Byte for byte the shape the hole-by-hole rewrite builds: ring order, start
// vertices, orientation and component order.
TEST_P(HeldHoles, GiveTheHoleByHoleShape) {
    const auto& rings = GetParam().rings;
    const Geometry expected = hole_by_hole_merge(rings);
    const Geometry got = indexed(rings);
    EXPECT_EQ(got.to_wkb(), expected.to_wkb()) << GetParam().name << "\n" << got.to_wkt() << "\n" << expected.to_wkt();
    EXPECT_TRUE(got.is_valid());
    if (std::string(GetParam().name) == "two plates") {
        ASSERT_EQ(got.num_geometries(), 2);
        EXPECT_EQ(got.geometry_n(1).bounds().minx, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeldHoles, ::testing::ValuesIn(held_holes_cases()),
                         [](const ::testing::TestParamInfo<HeldHolesCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(SvgIndexedMerge, HoleTouchingABoundaryTakesTheOverlay) {
    Geometry shell = Geometry::polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    Geometry touching = Geometry::box(0, 2, 4, 4);
    Geometry r = interior_difference(shell, touching);
    EXPECT_EQ(r.num_interiors(), 0);
    EXPECT_DOUBLE_EQ(r.area(), 92.0);
    EXPECT_TRUE(r.equals(shell.difference(touching)));
}

TEST(SvgIndexedMerge, WkbRecordsAreCutByteExact) {
    Geometry poly = Geometry::polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{{2, 2}, {4, 2}, {4, 4}, {2, 4}}});
    const auto wkb = poly.to_wkb();
    ASSERT_EQ(std::vector<std::uint8_t>(wkb.begin(), wkb.begin() + 9),
              (std::vector<std::uint8_t>{0x01, 0x03, 0, 0, 0, 0x02, 0, 0, 0}));
    const auto records = polygon_records(poly);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].count, (std::vector<std::uint8_t>{5, 0, 0, 0}));
    ASSERT_EQ(records[0].points.size(), 5u * 16);
    EXPECT_EQ(std::vector<std::uint8_t>(wkb.begin() + 13, wkb.begin() + 13 + 80), records[0].points);
    EXPECT_EQ(std::vector<std::uint8_t>(wkb.begin() + 97, wkb.end()), records[1].points);

    // Rotating moves whole 16-byte points: P1 P2 P3 P4(=P0) P1.
    const auto rotated = rotate_record(records[0], false);
    ASSERT_EQ(rotated.size(), 4u + 80);
    for (int out = 0; int in : {1, 2, 3, 4, 1}) {
        EXPECT_EQ(0, std::memcmp(&rotated[4 + 16 * out], &records[0].points[16 * in], 16)) << out;
        ++out;
    }
    const auto reversed = rotate_record(records[0], true);
    for (int out = 0; int in : {3, 2, 1, 0, 3}) {
        EXPECT_EQ(0, std::memcmp(&reversed[4 + 16 * out], &records[0].points[16 * in], 16)) << out;
        ++out;
    }

    std::vector<Geometry> parts;
    parts.push_back(square(0, 0, 1));
    try {
        polygon_records(Geometry::multi_polygon(std::move(parts)));
        FAIL() << "a multi-polygon was cut into records";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Expected a two-dimensional Polygon WKB");
    }
}

/// A closed ring of `n` vertices on an ellipse.
Geometry ellipse(double cx, double cy, double rx, double ry, int n = 24) {
    return shape_test::ellipse(cx, cy, rx, ry, n);
}

/// The rings of one path as the SVG reader hands them to the merge: each
/// subpath a polygon, sorted largest first.
std::vector<Geometry> path_rings(const std::string& d) {
    std::vector<Geometry> rings;
    const svg::Path path = svg::Path::parse(d);
    for (const auto& subpath : path.subpath_views()) {
        svg::Path one;
        one.segments.assign(subpath.begin(), subpath.end());
        Geometry ring = _path_to_polygon(&one);
        if (!ring.is_null() && !ring.is_empty()) rings.push_back(ring);
    }
    std::stable_sort(rings.begin(), rings.end(), [](const Geometry& a, const Geometry& b) { return a.area() > b.area(); });
    return rings;
}

std::string fixture_path_data(const std::string& name) {
    const std::string svg = read_file(std::string(ORMAVEX_TEST_DATA) + "/svg/" + name);
    const auto start = svg.find(" d=\"");
    EXPECT_NE(start, std::string::npos) << name;
    if (start == std::string::npos) return {};
    return svg.substr(start + 4, svg.find('"', start + 4) - start - 4);
}

struct AgreementCase {
    const char* name;
    std::vector<Geometry> rings;
};

/// Drawings whose rings meet in every way the centroid rule distinguishes.
std::vector<AgreementCase> agreement_corpus() {
    std::vector<AgreementCase> cases;
    {
        // Letters with counters: O, B, A, e-like, P, 8 side by side.
        std::vector<Geometry> r;
        r.push_back(ellipse(3, 4, 3, 4));
        r.push_back(ellipse(3, 4, 2, 3));
        r.push_back(Geometry::polygon({{7, 0}, {11, 0}, {12, 2}, {11, 4}, {12, 6}, {11, 8}, {7, 8}}));
        r.push_back(Geometry::box(8, 1, 10.5, 3.5));
        r.push_back(Geometry::box(8, 4.5, 10.5, 7));
        r.push_back(Geometry::polygon({{13, 0}, {14, 0}, {15, 5}, {16, 0}, {17, 0}, {15, 8}}));
        r.push_back(Geometry::polygon({{14.6, 5}, {15.4, 5}, {15, 6.5}}));
        r.push_back(Geometry::polygon({{18, 0}, {19, 0}, {19, 3}, {21, 3}, {22, 5}, {21, 8}, {18, 8}}));
        r.push_back(Geometry::polygon({{19, 4}, {20.5, 4}, {21, 5.5}, {20.5, 7}, {19, 7}}));
        r.push_back(ellipse(25, 2, 2, 2));
        r.push_back(ellipse(25, 6, 1.6, 2));
        r.push_back(ellipse(25, 2, 1, 1));
        r.push_back(ellipse(25, 6, 0.8, 1));
        cases.push_back({"letters with counters", r});
    }
    {
        // Six levels of nesting, twice, and an island in a counter.
        std::vector<Geometry> r;
        for (int level = 0; level < 6; ++level) {
            r.push_back(square(level, level, 14 - 2 * level));
            r.push_back(ellipse(30, 7, 7 - level, 6 - level, 32));
        }
        cases.push_back({"nested", r});
    }
    {
        // Rings that only touch: edge to edge, corner to corner, a counter
        // touching its outline inside, an island touching its counter.
        std::vector<Geometry> r;
        r.push_back(square(0, 0, 10));
        r.push_back(square(10, 0, 10));
        r.push_back(square(20, 10, 5));
        r.push_back(Geometry::box(0, 2, 4, 4));        // counter on the outline's edge
        r.push_back(Geometry::box(12, 2, 18, 8));      // counter
        r.push_back(Geometry::box(12, 2, 14, 4));      // island in its corner
        r.push_back(Geometry::polygon({{5, 5}, {7, 5}, {6, 10}}));  // counter touching the top at a point
        cases.push_back({"touching", r});
    }
    {
        // Rings that cross: centroid inside (cut), centroid outside (joined),
        // a bar across two shapes, a ring across a counter.
        std::vector<Geometry> r;
        r.push_back(square(0, 0, 10));
        r.push_back(square(12, 0, 10));
        r.push_back(Geometry::box(2, 2, 8, 8));
        r.push_back(Geometry::box(1, 4, 14, 5));       // centroid in the first square's counter: joined
        r.push_back(Geometry::box(20, 1, 23, 4));      // centroid outside: joined
        r.push_back(Geometry::box(14, 6, 18, 11));     // centroid inside: cut
        r.push_back(Geometry::box(-1, -1, 1, 1));      // across a corner, centroid on it
        cases.push_back({"crossing", r});
    }
    {
        // C-shapes: one around a dot it does not touch (its centroid in the dot),
        // one with a dot in its mouth, one whose mouth meets another ring.
        const CoordList c = {{3, 3}, {7, 3}, {7, 3.2}, {3.2, 3.2}, {3.2, 6.8}, {7, 6.8}, {7, 7}, {3, 7}};
        std::vector<Geometry> r;
        r.push_back(Geometry::polygon({{10, 0}, {20, 0}, {20, 2}, {12, 2}, {12, 8}, {20, 8}, {20, 10}, {10, 10}}));
        r.push_back(Geometry::box(4, 4, 6, 6));
        r.push_back(Geometry::polygon(c));
        r.push_back(Geometry::box(15, 4, 17, 6));      // dot in the big C's mouth
        r.push_back(Geometry::box(19, 1, 22, 9));      // across the C's tips
        std::stable_sort(r.begin(), r.end(), [](const Geometry& a, const Geometry& b) { return a.area() > b.area(); });
        cases.push_back({"C-shapes", r});
    }
    cases.push_back({"real text path", path_rings(fixture_path_data("text_outlines.svg"))});
    return cases;
}

TEST(SvgRingMergeAgreement, BothPathsGiveTheSameShapeOnTheCorpus) {
    for (const auto& c : agreement_corpus()) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.rings.size(), 4u);
        WarningLog log;
        Geometry legacy = legacy_merge(c.rings);
        Geometry fast = merge_indexed_or_legacy(c.rings);
        EXPECT_TRUE(log.messages().empty()) << (log.messages().empty() ? "" : log.messages()[0]);
        EXPECT_TRUE(fast.is_valid());
        EXPECT_GT(fast.area(), 0.0);
        EXPECT_NEAR(legacy.area(), fast.area(), 1e-9 * legacy.area());
        EXPECT_LT(legacy.sym_difference(fast).area(), 1e-9 * legacy.area());
        EXPECT_EQ(legacy.num_geometries(), fast.num_geometries());
        EXPECT_EQ(total_holes(legacy), total_holes(fast));
    }
}

/// The legacy merge as written first: every ring's deciding point located in
/// the prepared zero-distance buffer of the whole shape built so far.
Geometry legacy_merge_through_buffers(const std::vector<Geometry>& geometries) {
    Geometry result = geometries.front();
    for (std::size_t i = 1; i < geometries.size(); ++i) {
        const PreparedGeometry shape(result.buffer_zero());
        const Geometry point = geometries[i].buffer_zero().centroid();
        result = shape.contains(point) ? result.difference(geometries[i]) : result.unite(geometries[i]);
    }
    return result;
}

TEST(SvgRingMerge, LegacyMergeLocatesEachRingAsTheBufferedShapeDoes) {
    std::vector<AgreementCase> cases = agreement_corpus();
    // Shapes built by earlier overlays, and rings whose centroids fall on their
    // edges and corners, inside their holes and between their parts.
    const Geometry plate = square(0, 0, 10);
    const Geometry hole = Geometry::box(2, 2, 4, 4);
    cases.push_back({"centroid on a hole's edge", {plate, hole, Geometry::box(1, 2.5, 3, 3.5)}});
    cases.push_back({"centroid on a hole's corner", {plate, hole, Geometry::box(1, 1, 3, 3)}});
    cases.push_back({"centroid inside a hole", {plate, hole, Geometry::box(2.5, 2.5, 3.5, 3.5)}});
    cases.push_back({"centroid on a cut-in edge", {plate, Geometry::box(8, 4, 12, 6), Geometry::box(7, 1, 9, 3)}});
    cases.push_back({"centroid on the edge of a second part",
                     {square(0, 0, 2), square(5, 5, 2), Geometry::box(6, 4, 8, 6), Geometry::box(5.5, 5.5, 6.5, 6.5)}});
    cases.push_back({"centroid between parts", {square(0, 0, 2), square(5, 0, 2), Geometry::box(2.5, 0.5, 4.5, 1.5)}});
    const Geometry triangle = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}});
    const Geometry far_square = Geometry::box(20, 20, 21, 21);
    cases.push_back({"centroid on a slanted edge", {triangle, far_square, Geometry::box(4, 4, 6, 6)}});
    cases.push_back({"centroid just inside a slanted edge", {triangle, far_square, Geometry::box(4, 3.999, 6, 5.999)}});
    cases.push_back({"centroid on a corner", {triangle, far_square, Geometry::box(9, -1, 11, 1)}});
    cases.push_back({"everything cut away", {plate, square(0, 0, 10), square(20, 20, 1), square(2, 2, 1)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(legacy_merge(c.rings).to_wkb(), legacy_merge_through_buffers(c.rings).to_wkb());
    }
}

TEST(SvgRingMergeAgreement, TextPathHasCountersAndTakesTheIndexedPathWhenLong) {
    // The real text: 66 rings, among them the counters of "B8OQabdegopq0469".
    const auto rings = path_rings(fixture_path_data("text_outlines.svg"));
    ASSERT_EQ(rings.size(), 66u);
    const Geometry one_copy = legacy_merge(rings);
    EXPECT_GE(total_holes(one_copy), 20);

    // Ten copies, 25 mm apart, make one path of 660 rings, which the merge on
    // the verified GEOS takes the indexed way. The copies do not meet, so the
    // legacy shape is the legacy shape of one copy, ten times.
    std::vector<Geometry> many;
    std::vector<Geometry> expected_parts;
    for (int copy = 0; copy < 10; ++copy) {
        for (const auto& ring : rings) many.push_back(ring.translate(0, copy * 25.0));
        for (const auto& part : one_copy.translate(0, copy * 25.0).parts()) expected_parts.push_back(part);
    }
    const Geometry expected = Geometry::multi_polygon(std::move(expected_parts));
    std::stable_sort(many.begin(), many.end(), [](const Geometry& a, const Geometry& b) { return a.area() > b.area(); });
    ASSERT_TRUE(indexed_path_applies(many, INDEXED_GEOS_VERSION));
    WarningLog log;
    Geometry merged = merge_svg_polygons(many);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_LT(merged.sym_difference(expected).area(), 1e-9 * expected.area());
    EXPECT_EQ(merged.num_geometries(), expected.num_geometries());
    EXPECT_EQ(total_holes(merged), total_holes(expected));
}

TEST(SvgRingMergeAgreement, IndexedPathRunsOnlyOnTheVerifiedGeos) {
    // The library loaded now is the one the build compiled against, and it is
    // the version the agreement tests above verify; any other gives no version.
    EXPECT_EQ(merge_geos_version(), geos_version());
    EXPECT_EQ(geos_version(), INDEXED_GEOS_VERSION)
        << "the indexed ring merge is verified on GEOS 3.11.1 only; this build keeps the legacy merge";

    // 500 separate counter-clockwise squares: the indexed path keeps them as
    // drawn, the legacy overlays rewrite them clockwise.
    std::vector<Geometry> rings;
    for (int i = 0; i < 500; ++i) rings.push_back(square((i % 25) * 3.0, (i / 25) * 3.0, 1));
    Geometry merged = merge_svg_polygons(rings);
    ASSERT_EQ(merged.num_geometries(), 500);
    EXPECT_TRUE(merged.geometry_n(0).equals_exact(rings[0]));
    for (const std::array<int, 3> other : {std::array<int, 3>{3, 11, 0}, {3, 11, 2}, {3, 13, 1}, {0, 0, 0}}) {
        EXPECT_FALSE(indexed_path_applies(rings, other));
    }
}

}  // namespace
}  // namespace ormavex
