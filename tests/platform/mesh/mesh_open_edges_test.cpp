// Open edges: the edges of a mesh that one triangle has, where a closed surface
// has two.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "../../support/mesh_builders.h"
#include "platform/mesh/mesh_open_edges.h"

namespace ormavex {
namespace {

using mesh_test::Triangle;

std::vector<Triangle> box(const Vec3& lo, const Vec3& hi) {
    std::vector<Triangle> tris;
    mesh_test::add_box(tris, lo, hi);
    return tris;
}

TEST(MeshOpenEdges, CountsTheEdgesOfOneTriangleAndBoxesThem) {
    struct Case {
        const char* name;
        std::vector<Triangle> tris;
        std::size_t count;
        std::optional<MeshBounds> box;  // checked where given
    };
    const std::vector<Triangle> whole = box({0, 0, 0}, {4, 3, 2});
    std::vector<Triangle> one_gone = whole;
    one_gone.erase(one_gone.begin() + 5);
    // Two boxes sharing a face: that face's edges have more than two triangles
    // but none has one.
    std::vector<Triangle> shared = box({0, 0, 0}, {4, 3, 2});
    for (const Triangle& t : box({4, 0, 0}, {8, 3, 2})) shared.push_back(t);
    std::vector<Triangle> with_sliver = box({0, 0, 0}, {4, 3, 2});
    with_sliver.push_back({Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{9, 9, 9}});  // two corners the same
    const std::vector<Case> cases = {
        {"closed box", box({0, 0, 0}, {4, 3, 2}), 0, std::nullopt},
        {"a triangle taken out", one_gone, 3, std::nullopt},
        {"boxes that share a face", shared, 0, std::nullopt},
        {"a face without area", with_sliver, 0, std::nullopt},
        {"one triangle", {{Vec3{1, 2, 3}, Vec3{4, 2, 3}, Vec3{1, 6, 5}}}, 3, MeshBounds{{1, 2, 3}, {4, 6, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenEdges open = find_open_edges(TriangleMesh::from_triangles(c.tris));
        EXPECT_EQ(open.count, c.count);
        if (c.box) {
            EXPECT_EQ(open.box, *c.box);
        }
    }
    // The box of the edges around the missing triangle is the triangle's own.
    const Triangle& gone = whole[5];
    const OpenEdges open = find_open_edges(TriangleMesh::from_triangles(one_gone));
    MeshBounds own{gone[0], gone[0]};
    for (const Vec3& v : gone) {
        own.min = {std::min(own.min.x, v.x), std::min(own.min.y, v.y), std::min(own.min.z, v.z)};
        own.max = {std::max(own.max.x, v.x), std::max(own.max.y, v.y), std::max(own.max.z, v.z)};
    }
    EXPECT_EQ(open.box, own);
}

}  // namespace
}  // namespace ormavex
