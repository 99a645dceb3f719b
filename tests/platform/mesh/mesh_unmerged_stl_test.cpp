// Reading an STL for its triangles only (equal corners counted, not all
// merged) gives the triangles, corners and vertex count of the merged reading.
#include "platform/mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../support/model_builders.h"
#include "../../support/scratch_dir.h"
#include "../../support/stl_bytes.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using Corners = stl_bytes::FloatTriangle;
using stl_bytes::binary_stl;
std::vector<Corners> to_corners(const std::vector<mesh_test::Triangle>& tris) { return stl_bytes::float_triangles(tris); }

struct Model {
    const char* name;
    std::vector<Corners> triangles;
};

std::vector<Model> models() {
    std::vector<Model> out;
    out.push_back({"tetrahedron", {{{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}}},
                                    {{{0, 0, 0}, {10, 0, 0}, {0, 0, 5}}},
                                    {{{0, 0, 0}, {0, 0, 5}, {0, 10, 0}}},
                                    {{{10, 0, 0}, {0, 10, 0}, {0, 0, 5}}}}});
    // More triangles than one reading piece holds, corners shared across pieces.
    out.push_back({"relief surface of 36,000 triangles",
                   to_corners(mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40, 150, 120, false))});
    out.push_back({"closed relief", to_corners(mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40,
                                                                       90, 70, true))});
    out.push_back({"sphere hole in a cube", to_corners(mesh_test::cube_with_sphere_hole())});
    // The same surface in random order: equal corners lie far apart in the file.
    std::vector<Corners> shuffled =
        to_corners(mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40, 150, 120, false));
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    out.push_back({"shuffled relief surface", shuffled});
    // Many corners above one another, more than the reading's table of recent
    // corners holds: some meet in one place of it and differ only in z.
    std::vector<Corners> stacked;
    for (int k = 0; k < 20000; ++k) {
        const float z = 0.25f * static_cast<float>(k);
        stacked.push_back({{{0, 0, z}, {1, 0, z}, {0, 1, z}}});
    }
    out.push_back({"20,000 stacked triangles", stacked});
    // Corners equal but for the sign of a zero: one vertex, with the sign of its first corner.
    out.push_back({"signed zeros", {{{{0.0f, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
                                     {{{-0.0f, 0, 1}, {0, -1, 1}, {1, 0, 1}}},
                                     {{{1, 0, 1}, {0, 1, 1}, {-0.0f, -0.0f, 1}}}}});
    return out;
}

class UnmergedStlRead : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UnmergedStlRead, GivesTheMergedReadingsCornersAndVertexCount) {
    const Model model = models()[GetParam()];
    SCOPED_TRACE(model.name);
    const ScratchDir dir("ormavex_unmerged_stl");
    const std::string path = dir.path("model.stl");
    std::ofstream(path, std::ios::binary) << binary_stl(model.triangles);

    const TriangleMesh merged = TriangleMesh::load_stl(path);
    const UnmergedStl read = TriangleMesh::load_stl_unmerged(path);
    EXPECT_EQ(read.merged_vertex_count, merged.vertices().size());
    ASSERT_EQ(read.mesh.faces().size(), merged.faces().size());
    EXPECT_LE(read.mesh.vertices().size(), 3 * merged.faces().size());
    EXPECT_EQ(read.mesh.bounds(), merged.bounds());
    // Each reading's box is the one its own faces give, signs of zeros alike.
    auto same_bits = [](const MeshBounds& a, const MeshBounds& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (const TriangleMesh* mesh : {&read.mesh, &merged}) {
        const TriangleMesh fresh(mesh->vertices(), mesh->faces());
        EXPECT_TRUE(same_bits(mesh->bounds(), fresh.bounds()));
    }
    std::size_t differing = 0;
    for (std::size_t t = 0; t < merged.faces().size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = read.mesh.vertices()[read.mesh.faces()[t][k]];
            const Vec3& b = merged.vertices()[merged.faces()[t][k]];
            const bool same = a == b && std::signbit(a.x) == std::signbit(b.x) &&
                              std::signbit(a.y) == std::signbit(b.y) && std::signbit(a.z) == std::signbit(b.z);
            if (!same) ++differing;
        }
    }
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, UnmergedStlRead, ::testing::Range<std::size_t>(0, 7));

TEST(UnmergedStlReadErrors, ACornerThatIsNotFiniteFailsAsTheMergedReadingFails) {
    const ScratchDir dir("ormavex_unmerged_stl");
    const std::string path = dir.path("bad.stl");
    std::ofstream(path, std::ios::binary)
        << binary_stl({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0, 0}, {1, 0, std::nanf("")}, {0, 1, 0}}}});
    EXPECT_THROW(TriangleMesh::load_stl(path), ValueError);
    try {
        TriangleMesh::load_stl_unmerged(path);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "mesh vertex coordinates must be finite numbers");
    }
}

}  // namespace
}  // namespace ormavex
