// The grid nodes near material that the tool-lifted height grid does not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
