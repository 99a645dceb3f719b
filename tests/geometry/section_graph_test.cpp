/*
 * Checks the steps that turn a sliced mesh into flat polygons: vertex-number edges ordered into
 * runs, a plane cutting a mesh into closed loops, and nested rings sorted into shells, holes and
 * islands. The edge tests compare exact sequences, so start vertex, direction and order are part
 * of the expected result, not just connectivity. The mesh tests build on that order when they
 * expect a loop to begin at vertex 0. The polygon tests fill in rings or a SectionPath by hand, so
 * nesting and joining are checked without a mesh.
 */
#include "geometry/section_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/mesh_builders.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using Runs = std::vector<std::vector<std::int64_t>>;
using mesh_test::add_box;
using mesh_test::box_mesh;

// Narrows rows to the fixed-size pairs that fill_traversals is given. It reads r[0] and r[1]
// unchecked, so a row needs at least two entries.
std::vector<std::array<std::int64_t, 2>> pairs(const Runs& rows) {
    std::vector<std::array<std::int64_t, 2>> out;
    for (const auto& r : rows) out.push_back({r[0], r[1]});
    return out;
}

Geometry square(double x0, double y0, double x1, double y1) { return Geometry::box(x0, y0, x1, y1); }

// ---- traversals and runs -----------------------------------------------------

TEST(OrderedTraversals, WalkEdgesInTheirOwnFixedOrder) {
    struct Case {
        const char* name;
        Runs edges;
        Runs traversals;
        Runs runs;
    };
    // In the open chain, the traversal 0, 3, 5, 2 steps from 3 to 5, which is no edge. The run
    // therefore splits into 0-3 and 5-2, and the unused edge 0-5 is appended as a run of its own.
    // A traversal is a visiting order, and the runs are what can really be drawn.
    const Case cases[] = {
        {"open chain 3-0-5-2", {{0, 3}, {0, 5}, {5, 2}}, {{0, 3, 5, 2}}, {{0, 3}, {5, 2}, {0, 5}}},
        {"two triangles sharing vertex 0",
         {{0, 1}, {1, 3}, {3, 0}, {0, 2}, {2, 4}, {4, 0}},
         {{0, 1, 3, 2, 4}},
         {{0, 1, 3, 0}, {2, 4}, {0, 2}, {0, 4}}},
        {"a square loop starts at its lowest vertex toward the lower neighbour",
         {{2, 3}, {3, 1}, {1, 0}, {0, 2}},
         {{0, 1, 3, 2}},
         {{0, 1, 3, 2, 0}}},
        {"two separate loops, the one holding vertex 0 first",
         {{3, 4}, {4, 5}, {5, 3}, {0, 1}, {1, 2}, {2, 0}},
         {{0, 1, 2}, {3, 4, 5}},
         {{0, 1, 2, 0}, {3, 4, 5, 3}}},
        {"a repeated segment is walked once", {{0, 1}, {1, 0}, {1, 2}, {2, 0}}, {{0, 1, 2}}, {{0, 1, 2, 0}}},
        {"a vertex joined only to itself", {{0, 1}, {1, 2}, {2, 0}, {1, 1}}, {{0, 1, 2}}, {{0, 1, 2, 0}, {1, 1}}},
        {"no pair covered gives the whole edge list", {{4, 4}, {2, 2}}, {{2}, {4}}, {{4, 4}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Runs traversals = ordered_traversals(c.edges);
        EXPECT_EQ(traversals, c.traversals);
        // The edges go in as written, such as 3-0, so matching must ignore direction. In the
        // two-triangle case the leftover 4-0 comes back as 0-4, smaller number first.
        EXPECT_EQ(fill_traversals(traversals, pairs(c.edges)), c.runs);
    }
}

TEST(OrderedTraversals, BreadthFirstVisitsNeighboursInStoredOrder) {
    const Runs edges{{0, 1}, {1, 3}, {3, 0}, {0, 2}, {2, 4}, {4, 0}};
    EXPECT_EQ(ordered_traversals(edges, "bfs"), (Runs{{0, 1, 2, 3, 4}}));
    // Surrounding spaces and letter case in the mode are ignored. Depth first goes from 1 on to 3
    // before 2, while breadth first takes all of 0's neighbours 1, 2, 3, 4 in turn.
    EXPECT_EQ(ordered_traversals(edges, "  DFS "), (Runs{{0, 1, 3, 2, 4}}));
    EXPECT_EQ(ordered_traversals(edges, "Bfs"), (Runs{{0, 1, 2, 3, 4}}));
}

TEST(OrderedTraversals, RejectsBadShapesAndModes) {
    const Runs one{{0, 1}};
    // The message is compared as well as the type, hence try and catch. FAIL ends the test if
    // nothing is thrown.
    try {
        ordered_traversals(one, "xyz");
        FAIL() << "mode accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "traversal mode must be either dfs or bfs");
    }
    try {
        // Six numbers could also be read as three pairs, so the check has to look at the width of
        // the rows, not the total count.
        ordered_traversals(Runs{{0, 1, 2}, {3, 4, 5}});
        FAIL() << "2 x 3 accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "edges are not (n, 2)!");
    }
    // An empty edge list returns before the mode is examined, so even an unknown mode passes here.
    EXPECT_TRUE(ordered_traversals(Runs{}, "xyz").empty());
}

TEST(OrderedAdjacency, ListsForwardThenBackwardNeighboursAscending) {
    // Edges as the traversal passes them: smaller number first.
    const OrderedAdjacency a = _ordered_adjacency({{1, 3}, {0, 1}, {1, 2}, {0, 1}, {2, 2}});
    EXPECT_EQ(a.size, 4u);
    // Row i of indices runs from indptr[i] up to indptr[i + 1], so vertex 1 owns entries 1 to 3.
    // The edge 0-1 is given twice but stored once per direction, while the self-edge 2-2 appears
    // in both the forward and the backward half.
    EXPECT_EQ(a.indptr, (std::vector<std::int64_t>{0, 1, 4, 7, 8}));
    // 0: forward 1 | 1: forward 2, 3, backward 0 | 2: forward 2, backward 1, 2 | 3: backward 1
    EXPECT_EQ(a.indices, (std::vector<std::int64_t>{1, 2, 3, 0, 2, 1, 2, 1}));
    // A repeated edge keeps the value 1; its weights are not summed.
    EXPECT_EQ(a.data, std::vector<std::int8_t>(8, 1));
    // Here an empty list throws, whereas ordered_traversals returns an empty result for one.
    EXPECT_THROW(_ordered_adjacency({}), ValueError);
}

// ---- mesh section ------------------------------------------------------------------

TEST(MeshSection, PlaneThroughABoxGivesOneClosedLoopFromVertexZero) {
    const TriangleMesh mesh = box_mesh({0, 0, 0}, {10, 20, 5});
    const auto section = mesh_section(mesh, {0, 0, 1}, {0, 0, 2.5});
    ASSERT_TRUE(section);
    ASSERT_EQ(section->entities.size(), 1u);
    const auto& loop = section->entities[0];
    EXPECT_EQ(loop.front(), 0u);
    EXPECT_EQ(loop.back(), 0u);
    // The closing vertex is repeated, which accounts for the one extra entry.
    EXPECT_EQ(loop.size(), section->vertices.size() + 1);
    // These two entries are vertex 0's neighbours in the loop. The lower one comes first, which
    // fixes the direction of the walk.
    EXPECT_LT(loop[1], loop[loop.size() - 2]);
    // Vertices are numbered by rounded (z, y, x): vertex 0 is the lowest y, then x.
    EXPECT_EQ(section->vertices[0], (Vec3{0, 0, 2.5}));
    for (const Vec3& v : section->vertices) {
        EXPECT_EQ(v.z, 2.5);
        EXPECT_TRUE(v.x == 0 || v.x == 10 || v.y == 0 || v.y == 20);
    }
}

TEST(MeshSection, SeparateBodiesGiveOneLoopEachAndAMissGivesNothing) {
    std::vector<mesh_test::Triangle> tris;
    // The box farther along x is added first, so the expected loop order must come from vertex
    // numbering, not from triangle order.
    add_box(tris, {20, 0, 0}, {30, 10, 5});
    add_box(tris, {0, 0, 0}, {10, 10, 5});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    const auto section = mesh_section(mesh, {0, 0, 1}, {0, 0, 1});
    ASSERT_TRUE(section);
    ASSERT_EQ(section->entities.size(), 2u);
    EXPECT_EQ(section->entities[0].front(), 0u);
    EXPECT_EQ(section->vertices[section->entities[1].front()].x, 20.0);
    // The boxes span z from 0 to 5, so planes at 7 and -1 pass above and below them, and the
    // result is empty rather than a section without entities.
    EXPECT_FALSE(mesh_section(mesh, {0, 0, 1}, {0, 0, 7}));
    EXPECT_FALSE(mesh_section(mesh, {0, 0, 1}, {0, 0, -1}));
}

TEST(MeshSection, PointsMergeOnlyWhenTheirRoundedCoordinatesAgree) {
    // Two boxes whose faces are 4e-6 mm apart: rounded at five decimals their
    // corners coincide, so the two loops share vertices.
    std::vector<mesh_test::Triangle> tris;
    add_box(tris, {0, 0, 0}, {10, 10, 5});
    add_box(tris, {10.000004, 0, 0}, {20, 10, 5});
    const auto merged = mesh_section(TriangleMesh::from_triangles(tris), {0, 0, 1}, {0, 0, 2});
    ASSERT_TRUE(merged);
    std::vector<mesh_test::Triangle> apart;
    add_box(apart, {0, 0, 0}, {10, 10, 5});
    // At five decimals 10.00004 stays distinct from 10, while 10.000004 above rounds to 10.
    add_box(apart, {10.00004, 0, 0}, {20, 10, 5});
    const auto separate = mesh_section(TriangleMesh::from_triangles(apart), {0, 0, 1}, {0, 0, 2});
    ASSERT_TRUE(separate);
    // The corners of the facing walls, at y 0 and y 10, are one vertex each when merged and two
    // each when apart.
    EXPECT_EQ(separate->vertices.size(), merged->vertices.size() + 2);
}

// ---- enclosure tree ----------------------------------------------------------------

TEST(OrderedEnclosureTree, NestsRingsIntoShellsHolesAndIslands) {
    struct Case {
        const char* name;
        std::vector<Geometry> rings;
        std::vector<std::int64_t> roots;
        // Lists just the nodes to check; other nodes in the graph go unnoticed, whereas roots are
        // compared whole.
        std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> successors;
    };
    std::vector<Case> cases;
    cases.push_back({"none", {}, {}, {}});
    cases.push_back({"one entry, not examined", {Geometry()}, {0}, {{0, {}}}});
    cases.push_back({"entries without boxes", {Geometry(), Geometry()}, {}, {}});
    cases.push_back({"two disjoint", {square(0, 0, 1, 1), square(5, 5, 6, 6)}, {0, 1}, {{0, {}}, {1, {}}}});
    cases.push_back({"holes below and above the shell's index",
                     {square(1, 1, 2, 2), square(0, 0, 10, 10), square(5, 5, 6, 6)},
                     {1},
                     {{1, {0, 2}}}});
    // Ring 2 lies inside two others, and an even depth makes it a shell. It becomes a root itself
    // instead of a successor of ring 1.
    cases.push_back({"island in a hole",
                     {square(0, 0, 10, 10), square(1, 1, 9, 9), square(3, 3, 7, 7)},
                     {0, 2},
                     {{0, {1}}, {2, {}}}});
    cases.push_back({"hole touching its shell along an edge",
                     {square(0, 0, 10, 10), square(0, 2, 3, 5)},
                     {0},
                     {{0, {1}}}});
    cases.push_back({"crossing rings", {square(0, 0, 4, 4), square(2, 2, 6, 6)}, {0, 1}, {{0, {}}, {1, {}}}});
    // Each ring counts as inside the other, so both have odd depth: there is no root, and the
    // edges run both ways.
    cases.push_back({"identical rings", {square(0, 0, 4, 4), square(0, 0, 4, 4)}, {}, {{0, {1}}, {1, {0}}}});
    // Depths are 0, 1, 2 and 3. Ring 3 belongs to ring 2, the shell directly around it, although
    // ring 0 encloses it too.
    cases.push_back({"four levels deep",
                     {square(0, 0, 20, 20), square(1, 1, 19, 19), square(2, 2, 18, 18), square(3, 3, 17, 17)},
                     {0, 2},
                     {{0, {1}}, {2, {3}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EnclosureTree tree = ordered_enclosure_tree(c.rings);
        EXPECT_EQ(tree.roots, c.roots);
        for (const auto& [node, succ] : c.successors) {
            EXPECT_TRUE(tree.graph.has_node(node)) << node;
            EXPECT_EQ(tree.graph.successors(node), succ) << node;
        }
    }
}

TEST(OrderedEnclosureTree, IslandKeepsItsNodeWithoutSuccessors) {
    const EnclosureTree tree =
        ordered_enclosure_tree({square(0, 0, 10, 10), square(1, 1, 9, 9), square(3, 3, 7, 7)});
    // The one edge is 0 to 1. Enclosure of the island by rings 0 and 1 leaves no edge behind, but
    // its node must survive.
    EXPECT_EQ(tree.graph.edge_count(), 1u);
    EXPECT_TRUE(tree.graph.has_node(2));
}

TEST(PlanarSection, FullPolygonsFollowTheEnclosureTree) {
    // Outer square, a hole and an island in the hole, as three closed loops.
    SectionPath path;
    path.plane_origin = {0, 0, 3};
    path.plane_normal = {0, 0, 1};
    auto add_loop = [&](double a, double b) {
        // Taken before the insert, so the indices point at the four new corners. All three loops
        // wind the same way, so a hole is recognised by nesting, not by orientation.
        const std::size_t base = path.vertices.size();
        path.vertices.insert(path.vertices.end(), {{a, a, 3}, {b, a, 3}, {b, b, 3}, {a, b, 3}});
        path.entities.push_back({base, base + 1, base + 2, base + 3, base});
    };
    add_loop(0, 10);
    add_loop(2, 8);
    add_loop(4, 6);
    PlanarSection planar(path);
    // Called ahead of the enclosure() check. The figure-eight test below calls polygons_full
    // without this step.
    prepare_enclosure(planar);
    ASSERT_TRUE(planar.enclosure());
    const std::vector<Geometry> full = planar.polygons_full();
    ASSERT_EQ(full.size(), 2u);
    EXPECT_DOUBLE_EQ(full[0].area(), 100.0 - 36.0);
    EXPECT_EQ(full[0].num_interiors(), 1);
    EXPECT_DOUBLE_EQ(full[1].area(), 4.0);
    // The plane's normal is +z and its origin is shifted along z alone, so plane coordinates equal
    // model x and y.
    const Coord model = planar.to_model_xy({1.5, 2.5});
    EXPECT_EQ(model, (Coord{1.5, 2.5}));
}

TEST(PlanarSection, OpenPiecesThatMeetEndToEndFormALoop) {
    SectionPath path;
    path.plane_normal = {0, 0, 1};
    path.vertices = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    // The piece 2-1 is stored against the direction of its neighbours, so joining must be able to
    // reverse a piece.
    path.entities = {{0, 1}, {2, 1}, {2, 3}, {3, 0}};
    PlanarSection planar(path);
    const auto& closed = planar.polygons_closed();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_DOUBLE_EQ(closed[0].area(), 16.0);
}

TEST(PlanarSection, ALoopTouchingItselfKeepsBothOfItsParts) {
    // Two squares meeting at the corner (1, 1), walked as one figure-eight loop,
    // and the same figure as open pieces that meet end to end.
    SectionPath eight;
    eight.plane_normal = {0, 0, 1};
    eight.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 1, 0}};
    // Vertex 2 occurs twice, splitting the walk into 2-3-4-5-2 and 0-1-2-6-0, two squares of area
    // 1.
    eight.entities = {{0, 1, 2, 3, 4, 5, 2, 6, 0}};
    SectionPath pieces = eight;
    pieces.entities = {{0, 1, 2}, {2, 3, 4}, {4, 5, 2}, {2, 6, 0}};
    for (const SectionPath& path : {eight, pieces}) {
        PlanarSection planar(path);
        const std::vector<Geometry> full = planar.polygons_full();
        ASSERT_EQ(full.size(), 2u);
        // The sum is compared, so the order of the two parts does not matter.
        EXPECT_DOUBLE_EQ(full[0].area() + full[1].area(), 2.0);
    }
}

}  // namespace
}  // namespace ormavex
