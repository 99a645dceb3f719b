// The grid nodes near material that the tool-lifted height grid does not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../../support/mesh_builders.h"
#include "toolpaths/relief/relief_finishing_internal.h"

using namespace ormavex;

namespace {

constexpr double RADIUS = 3.175 / 2.0;
constexpr double STEP = 0.2;
constexpr std::size_t NODES = 51;  // 0 .. 10 mm both ways

/// A 1 mm plate over (0, 0)..(10, 10) with a fin 0.05 mm thick and 4 mm high
/// on it, x 5.07..5.12 (between the grid's columns at 5.0 and 5.2), y 2..8.
TriangleMesh plate_with_fin() {
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {0, 0, 0}, {10, 10, 1});
    mesh_test::add_box(tris, {5.07, 2, 1}, {5.12, 8, 5});
    return TriangleMesh::from_triangles(tris);
}

/// The ball's resting tip height over node (row i, column j), the fin seen or not.
double rest(std::size_t i, std::size_t j, bool fin_seen) {
    const double x = static_cast<double>(j) * STEP, y = static_cast<double>(i) * STEP;
    if (!fin_seen) return 1.0;
    const double dx = std::max({5.07 - x, 0.0, x - 5.12}), dy = std::max({2.0 - y, 0.0, y - 8.0});
    const double d = std::hypot(dx, dy);
    if (d >= RADIUS) return 1.0;
    return std::max(1.0, 5.0 - (RADIUS - std::sqrt(RADIUS * RADIUS - d * d)));
}

}  // namespace

TEST(UnseenMaterial, AFinTheGridMissedMarksTheNodesWithinTheBallsReachOfItAndNoOthers) {
    const TriangleMesh mesh = plate_with_fin();
    const GridPlacement at{0, 0, STEP, 0, 0, STEP};
    for (const bool seen : {false, true}) {
        SCOPED_TRACE(seen ? "the grid shows the fin" : "the grid missed the fin");
        HeightGrid lifted(NODES, NODES, 1.0f);
        for (std::size_t i = 0; i < NODES; ++i)
            for (std::size_t j = 0; j < NODES; ++j) lifted(i, j) = static_cast<float>(rest(i, j, seen));
        const MaskGrid near = nodes_near_unseen_material(mesh, lifted, at, RADIUS);
        ASSERT_EQ(near.rows(), NODES);
        ASSERT_EQ(near.cols(), NODES);
        // Beside the fin's middle (y = 5, row 25): the ball's radius, a step and
        // a cell diagonal out on either side of it are marked when it was missed.
        const double mark = RADIUS + STEP + std::hypot(STEP, STEP);
        std::size_t marked = 0;
        for (std::size_t i = 0; i < NODES; ++i) {
            for (std::size_t j = 0; j < NODES; ++j) {
                marked += near(i, j);
                const double x = static_cast<double>(j) * STEP, y = static_cast<double>(i) * STEP;
                const double dx = std::max({5.07 - x, 0.0, x - 5.12}), dy = std::max({2.0 - y, 0.0, y - 8.0});
                const double d = std::hypot(dx, dy);
                if (seen || d > mark + 1e-9) {
                    EXPECT_EQ(near(i, j), 0) << "node (" << x << ", " << y << ")";
                } else if (d <= RADIUS) {
                    EXPECT_EQ(near(i, j), 1) << "node (" << x << ", " << y << ")";
                }
            }
        }
        if (!seen) {
            EXPECT_GT(marked, 0u);
        }
    }
}

namespace {

/// The marks as the rule states them, looked at point by point: every edge of
/// every face walked from its first corner in steps of length / n, n the
/// smallest count that keeps them a spacing apart; a point is unseen when some
/// node of its cell lies within the ball's radius and none holds the ball
/// (resting there) at its height less 0.005 mm; every node within the ball's
/// radius, a spacing and a cell diagonal of an unseen point is marked.
MaskGrid marks_point_by_point(const TriangleMesh& mesh, const HeightGrid& lifted, double step, double radius) {
    const std::size_t rows = lifted.rows(), cols = lifted.cols();
    const double mark = radius + step + std::hypot(step, step);
    MaskGrid near(rows, cols, 0);
    auto unseen = [&](const Vec3& q) {
        const double row = q.y / step, col = q.x / step;
        const auto i0 = static_cast<std::size_t>(std::clamp(std::floor(row), 0.0, static_cast<double>(rows - 1)));
        const auto j0 = static_cast<std::size_t>(std::clamp(std::floor(col), 0.0, static_cast<double>(cols - 1)));
        bool reached = false;
        for (const std::size_t i : {i0, std::min(i0 + 1, rows - 1)}) {
            for (const std::size_t j : {j0, std::min(j0 + 1, cols - 1)}) {
                const double dx = static_cast<double>(j) * step - q.x, dy = static_cast<double>(i) * step - q.y;
                const double d2 = dx * dx + dy * dy;
                if (d2 >= radius * radius) continue;
                reached = true;
                const double rise = radius - std::sqrt(radius * radius - d2);
                if (static_cast<double>(lifted(i, j)) + rise >= q.z - 0.005) return false;
            }
        }
        return reached;
    };
    for (const TriangleMesh::Face& f : mesh.faces()) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = mesh.vertices()[f[k]];
            const Vec3& b = mesh.vertices()[f[(k + 1) % 3]];
            const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / step)));
            for (int s = 0; s < n; ++s) {
                const double t = static_cast<double>(s) / n;
                const Vec3 q{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
                if (!unseen(q)) continue;
                for (std::size_t i = 0; i < rows; ++i)
                    for (std::size_t j = 0; j < cols; ++j) {
                        const double dx = static_cast<double>(j) * step - q.x, dy = static_cast<double>(i) * step - q.y;
                        if (dx * dx + dy * dy <= mark * mark) near(i, j) = 1;
                    }
            }
        }
    }
    return near;
}

/// A fin 0.05 mm thick and 4 mm high standing on z = 1 from (x, y0) along y
/// for `length`, leaning `lean` mm in x over that length, with one more vertex
/// that no face uses at `loose`.
TriangleMesh fin_with_loose_vertex(double x, double y0, double length, double lean, const Vec3& loose) {
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {x, y0, 1}, {x + 0.05, y0 + length, 5});
    std::vector<Vec3> vertices;
    std::vector<TriangleMesh::Face> faces;
    for (const mesh_test::Triangle& t : tris) {
        TriangleMesh::Face face{};
        for (int k = 0; k < 3; ++k) {
            Vec3 p = t[k];
            p.x += lean * (p.y - y0) / length;
            face[k] = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(p);
        }
        faces.push_back(face);
    }
    vertices.push_back(loose);
    return TriangleMesh(std::move(vertices), std::move(faces));
}

}  // namespace

TEST(UnseenMaterial, EveryEdgePointIsLookedAtWhateverTheEdgesLengthTheFacesOrderAndTheVerticesNoFaceUses) {
    // The grid holds the ball high everywhere but over one cell, whose four
    // nodes lie low: only the fin's points in that cell are unseen, so the
    // marks show where each of them lies.
    struct Case {
        const char* name;
        double length, lean;
        std::size_t low_row;  // the low cell's first row (its first column is 25, x 5.0 .. 5.2)
    };
    const Case cases[] = {
        {"one step long", STEP, 0.0, 10},
        {"three steps long", 3 * STEP, 0.0, 10},
        {"a hair over three steps", 3 * STEP * (1 + 1e-12), 0.0, 10},
        {"a hair under three steps", 3 * STEP * (1 - 1e-12), 0.0, 10},
        {"two and a half steps", 2.5 * STEP, 0.0, 10},
        {"fifteen steps, the low cell inside", 15 * STEP, 0.0, 15},
        {"twenty-one steps, the low cell inside", 21 * STEP, 0.0, 20},
        {"leaning across the cell", 7 * STEP, 0.1, 12},
    };
    // Off the grid lines, so that no point of the fin lies on a side of a cell.
    const double x = 5.07, y0 = 2.03;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeightGrid lifted(NODES, NODES, 10.0f);
        for (std::size_t i = c.low_row; i <= c.low_row + 1; ++i)
            for (std::size_t j = 25; j <= 26; ++j) lifted(i, j) = 1.0f;
        const Vec3 loose{5.1, static_cast<double>(c.low_row) * STEP + 0.1, 5.0};
        const TriangleMesh mesh = fin_with_loose_vertex(x, y0, c.length, c.lean, loose);
        std::vector<TriangleMesh::Face> reversed(mesh.faces().rbegin(), mesh.faces().rend());
        const TriangleMesh backwards(std::vector<Vec3>(mesh.vertices()), std::move(reversed));
        const MaskGrid expected = marks_point_by_point(mesh, lifted, STEP, RADIUS);
        const GridPlacement at{0, 0, STEP, 0, 0, STEP};
        std::size_t marked = 0;
        for (const TriangleMesh* m : {&mesh, &backwards}) {
            const MaskGrid near = nodes_near_unseen_material(*m, lifted, at, RADIUS);
            ASSERT_TRUE(near.same_shape(expected));
            std::size_t differ = 0;
            for (std::size_t k = 0; k < near.size(); ++k) differ += near.values()[k] != expected.values()[k];
            EXPECT_EQ(differ, 0u) << (m == &mesh ? "faces as listed" : "faces backwards");
            for (std::size_t k = 0; k < near.size(); ++k) marked += near.values()[k];
        }
        // The fin does cross the low cell: something is marked.
        EXPECT_GT(marked, 0u);
    }
}

TEST(UnseenMaterial, TheFirstLookSettlesTheSamePointsOneAtATimeAndFourAtATime) {
    // A grid 0.2 mm apart over 0 .. 10 mm whose nodes stand at heights 0 .. 9.9
    // mm: a point at 5 mm is seen over some cells and not others, and the
    // heights tie with it in some.
    HeightGrid lifted(NODES, NODES, 0.0f);
    for (std::size_t i = 0; i < NODES; ++i)
        for (std::size_t j = 0; j < NODES; ++j) lifted(i, j) = static_cast<float>(((i * 7 + j * 3) % 100) / 10.0);
    // The points on the cells' sides, a hair to either side of them (within
    // and beyond the first look's margins), at the grid's first and last
    // lines and beyond them, not numbers, infinite, and at heights that tie
    // with a cell's highest node less the tolerance.
    const double last = static_cast<double>(NODES - 1) * STEP;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> places = {0.0, -0.0, STEP, 5.0, 5.1, last, last - 1e-12, last + 1e-12, -1e-12, -STEP,
                                  last + STEP, 1e300, -1e300, inf, -inf, nan, 3 * STEP + 0.5 * STEP};
    for (const double side : {0.0, STEP, 7 * STEP, last - STEP}) {
        for (const double hair : {1e-15, 1e-13, 1e-11, 1e-10, 2e-10, 1e-9, 1e-8, 1e-6}) {
            places.push_back(side + hair);
            places.push_back(side - hair);
            places.push_back(side + hair * (1.0 + side / STEP));
            places.push_back(side - hair * (1.0 + side / STEP));
        }
    }
    std::vector<Vec3> points;
    for (const double x : places) {
        for (const double y : places) {
            // The cell whose highest node the heights tie with; a place that
            // is not a number takes the first.
            auto cell_of = [](double v) {
                return std::isnan(v) ? std::size_t{0}
                                     : static_cast<std::size_t>(
                                           std::clamp(std::floor(v / STEP), 0.0, static_cast<double>(NODES - 2)));
            };
            const std::size_t i = cell_of(y), j = cell_of(x);
            const double highest = std::max({lifted(i, j), lifted(i, j + 1), lifted(i + 1, j), lifted(i + 1, j + 1)});
            for (const double z : {5.0, highest + 0.005, std::nextafter(highest + 0.005, inf), -inf, nan})
                points.push_back({x, y, z});
        }
    }
    // Odd in number, so that some are left past the last whole four.
    if (points.size() % 4 == 0) points.push_back({5.1, 5.1, 1.0});
    struct Placement {
        const char* name;
        GridPlacement at;
    };
    const Placement placements[] = {
        {"square steps", {0, 0, STEP, 0, 0, STEP}},
        {"shifted, unequal steps", {-0.3, 0.7, STEP, 0, 0, 0.75 * STEP}},
        {"turned by 30 degrees",
         {1.0, -2.0, STEP * std::cos(0.5236), STEP * std::sin(0.5236), -STEP * std::sin(0.5236),
          STEP * std::cos(0.5236)}},
    };
    std::vector<PointLanes> ways = {PointLanes::FOUR};
    if (widest_point_lanes() == PointLanes::FOUR_AVX2) ways.push_back(PointLanes::FOUR_AVX2);
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        const std::vector<char> one = points_settled_quickly(lifted, p.at, RADIUS, points, PointLanes::ONE);
        std::size_t settled = 0;
        for (const char s : one) settled += s != 0;
        // Neither all nor none: the points test both answers.
        EXPECT_GT(settled, points.size() / 50);
        EXPECT_LT(settled, points.size() - points.size() / 10);
        for (const PointLanes way : ways) {
            const std::vector<char> four = points_settled_quickly(lifted, p.at, RADIUS, points, way);
            ASSERT_EQ(four.size(), one.size());
            std::size_t differ = 0;
            for (std::size_t k = 0; k < one.size(); ++k) {
                if (four[k] != one[k] && differ++ < 5) {
                    ADD_FAILURE() << "point (" << points[k].x << ", " << points[k].y << ", " << points[k].z
                                  << "): one at a time " << int(one[k]) << ", four at a time " << int(four[k]);
                }
            }
            EXPECT_EQ(differ, 0u);
        }
    }
}
