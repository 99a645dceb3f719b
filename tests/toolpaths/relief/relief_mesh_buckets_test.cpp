// The triangles of a mesh sorted into XY cells: a query meets every triangle
// whose box meets its own, once, and passes over cells below what it asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "toolpaths/relief/relief_mesh_buckets.h"

using namespace ormavex;

namespace {

/// Triangles of many sizes scattered over 200 x 120 mm: from slivers inside
/// one cell to triangles over dozens of cells, in a scrambled order.
TriangleMesh scattered_triangles() {
    std::vector<std::array<Vec3, 3>> tris;
    std::uint64_t state = 7;
    auto next = [&state](double range) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53) * range;
    };
    for (int k = 0; k < 20000; ++k) {
        const double size = k % 100 == 0 ? 30.0 : (k % 10 == 0 ? 4.0 : 0.6);
        const double x = next(200.0), y = next(120.0);
        tris.push_back({Vec3{x, y, next(10.0)}, Vec3{x + next(size), y + next(size) * 0.3, next(10.0)},
                        Vec3{x + next(size) * 0.2, y + next(size), next(10.0)}});
    }
    return TriangleMesh::from_triangles(tris);
}

struct Query {
    double x0, y0, x1, y1;
    float above;  ///< only cells whose highest point lies above this
};

}  // namespace

TEST(MeshBuckets, QueriesMeetEveryTriangleWhoseBoxMeetsTheirsOnce) {
    const TriangleMesh mesh = scattered_triangles();
    // 1 mm cells: 120 rows of cells, many bands of them.
    const MeshBuckets buckets(mesh, 1.0);
    const std::vector<Query> queries = {
        {-10, -10, 300, 300, -1},  // the whole mesh
        {50, 30, 53, 33, -1},      // a few cells
        {0, 0, 0.5, 0.5, -1},      // a corner cell
        {120.2, 7.9, 180.4, 8.1, -1},  // one row of cells, across many
        {10, 10, 190, 110, 8.5f},  // only cells with a high point
        {199, 119, 400, 400, -1},  // reaching past the mesh
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(std::to_string(q.x0) + " " + std::to_string(q.y0) + " " + std::to_string(q.x1) + " " +
                     std::to_string(q.y1));
        std::vector<std::uint32_t> met;
        buckets.for_each_in_cells(
            q.x0, q.y0, q.x1, q.y1, [&](double, double, double, double, float top) { return top > q.above; },
            [&](std::uint32_t t) { met.push_back(t); });
        std::vector<std::uint32_t> sorted = met;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a triangle met twice";
        // Every triangle whose box meets the query's and that rises above the
        // asked height lies in open cells only; one that does not rise above it
        // may be met through a cell another triangle holds open.
        std::size_t missing = 0, wrong = 0;
        for (std::uint32_t t = 0; t < mesh.faces().size(); ++t) {
            const MeshBuckets::Box& b = buckets.box(t);
            const bool meets = !(b.x1 < q.x0 || b.x0 > q.x1 || b.y1 < q.y0 || b.y0 > q.y1);
            const bool is_met = std::binary_search(sorted.begin(), sorted.end(), t);
            if (meets && b.z1 > q.above && !is_met) ++missing;
            if (!meets && is_met) ++wrong;
        }
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(wrong, 0u);
    }
    // The boxes hold their triangles.
    std::size_t outside = 0;
    for (std::uint32_t t = 0; t < mesh.faces().size(); ++t) {
        const MeshBuckets::Box& b = buckets.box(t);
        for (const Vec3& v : buckets.triangle(t)) {
            if (v.x < b.x0 || v.x > b.x1 || v.y < b.y0 || v.y > b.y1 || v.z > b.z1) ++outside;
        }
    }
    EXPECT_EQ(outside, 0u);
}

TEST(MeshBuckets, TrianglesOfACellAreMetInTheirOrder) {
    // Within one cell the triangles come in index order, whatever the work split.
    const TriangleMesh mesh = scattered_triangles();
    const MeshBuckets buckets(mesh, 1.0);
    for (double x = 5.5; x < 200.0; x += 37.0) {
        for (double y = 3.5; y < 120.0; y += 23.0) {
            std::vector<std::uint32_t> met;
            buckets.for_each_near(x + 0.1, y + 0.1, x + 0.2, y + 0.2, [&](const std::array<Vec3, 3>& corners) {
                // Found back by its corners.
                for (std::uint32_t t = 0; t < mesh.faces().size(); ++t) {
                    if (buckets.triangle(t) == corners) {
                        met.push_back(t);
                        break;
                    }
                }
            });
            EXPECT_TRUE(std::is_sorted(met.begin(), met.end())) << x << " " << y;
        }
    }
}

TEST(MeshBuckets, BoxesAreTheTightestFloatsAroundTheirCorners) {
    // Corners that floats hold exactly, that round either way, that lie beyond
    // the smallest normal float, and at either side of zero.
    const std::vector<double> coordinates = {1.5, 0.1, -0.1, 1e-50, -1e-50, 1e-40, -1e-40, 0.0, -0.0, 3e38, -3e38};
    for (const double c : coordinates) {
        SCOPED_TRACE(c);
        const TriangleMesh mesh =
            TriangleMesh::from_triangles({{Vec3{c, c, c}, Vec3{c + 1.0, c, c}, Vec3{c, c + 1.0, c}}});
        const MeshBuckets buckets(mesh, 0.5);
        const MeshBuckets::Box& b = buckets.box(0);
        const float inf = std::numeric_limits<float>::infinity();
        // Low sides at or below the corner, with the next float above it.
        for (const float low : {b.x0, b.y0}) {
            EXPECT_LE(static_cast<double>(low), c);
            EXPECT_GT(static_cast<double>(std::nextafter(low, inf)), c);
        }
        // High sides at or above the far corner and the top, with the next float below it.
        for (const auto& [high, of] : {std::pair{b.x1, c + 1.0}, std::pair{b.y1, c + 1.0}, std::pair{b.z1, c}}) {
            EXPECT_GE(static_cast<double>(high), of);
            EXPECT_LT(static_cast<double>(std::nextafter(high, -inf)), of);
        }
    }
}

TEST(MeshBuckets, QueriesOnManyThreadsMeetWhatOneByOneQueriesMeet) {
    // Fresh buckets queried at once from many threads, each query reaching
    // cells no query looked into before, against the same queries one by one
    // on buckets of their own; every visit also carries the triangle's box.
    const TriangleMesh mesh = scattered_triangles();
    struct Met {
        std::vector<std::uint32_t> triangles;
        std::size_t wrong_boxes = 0;
    };
    auto query = [](const MeshBuckets& buckets, int n) {
        const double x = std::fmod(n * 17.3, 190.0), y = std::fmod(n * 7.9, 110.0);
        Met met;
        buckets.for_each_in_cells(
            x, y, x + 2.0 + n % 7, y + 1.0 + n % 5, [&](double, double, double, double, float top) { return top > 2.0f; },
            [&](std::uint32_t t, const MeshBuckets::Box& box) {
                met.triangles.push_back(t);
                const MeshBuckets::Box own = buckets.box(t);
                if (std::memcmp(&own, &box, sizeof box) != 0) ++met.wrong_boxes;
            });
        return met;
    };
    constexpr int QUERIES = 400;
    std::vector<Met> one_by_one(QUERIES);
    {
        const MeshBuckets buckets(mesh, 1.0);
        for (int n = 0; n < QUERIES; ++n) one_by_one[static_cast<std::size_t>(n)] = query(buckets, n);
    }
    const MeshBuckets buckets(mesh, 1.0);
    std::vector<Met> at_once(QUERIES);
    std::vector<std::thread> threads;
    for (int w = 0; w < 8; ++w) {
        threads.emplace_back([&, w] {
            for (int n = w; n < QUERIES; n += 8) at_once[static_cast<std::size_t>(n)] = query(buckets, n);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::size_t met = 0;
    for (int n = 0; n < QUERIES; ++n) {
        const Met& a = one_by_one[static_cast<std::size_t>(n)];
        const Met& b = at_once[static_cast<std::size_t>(n)];
        EXPECT_EQ(a.triangles, b.triangles) << "query " << n;
        EXPECT_EQ(a.wrong_boxes, 0u) << "query " << n;
        EXPECT_EQ(b.wrong_boxes, 0u) << "query " << n;
        met += a.triangles.size();
    }
    EXPECT_GT(met, static_cast<std::size_t>(QUERIES));  // the queries do meet triangles
}
