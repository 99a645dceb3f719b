#pragma once
// The ordered mesh section: a plane cut of a triangle mesh whose vertices are
// merged and numbered by their rounded coordinates and whose loops are walked
// in an order fixed by those numbers alone, and the ordered enclosure tree that
// nests the closed loops of a planar section into shells, holes and islands.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/geos_geometry.h"
#include "platform/mesh/mesh.h"

namespace ormavex {

/// Adjacency in compressed rows: the neighbours of vertex u are
/// indices[indptr[u] .. indptr[u + 1]); every stored neighbour has the value 1.
struct OrderedAdjacency {
    std::size_t size = 0;
    std::vector<std::int64_t> indptr;
    std::vector<std::int64_t> indices;
    std::vector<std::int8_t> data;
};

/// A directed graph of ring indexes that keeps its nodes and each node's
/// successors in insertion order (a repeated edge changes nothing).
class EnclosureGraph {
public:
    void add_node(std::int64_t node);
    void add_edge(std::int64_t from, std::int64_t to);
    bool has_node(std::int64_t node) const { return index_.count(node) != 0; }
    const std::vector<std::int64_t>& nodes() const { return nodes_; }
    /// Successors of a node in insertion order (empty for an unknown node).
    const std::vector<std::int64_t>& successors(std::int64_t node) const;
    /// Number of edges that end at the node.
    std::size_t in_degree(std::int64_t node) const;
    std::size_t edge_count() const;
    /// Built from an edge list in list order.
    static EnclosureGraph from_edges(const std::vector<std::pair<std::int64_t, std::int64_t>>& edges);

private:
    std::vector<std::int64_t> nodes_;
    std::unordered_map<std::int64_t, std::size_t> index_;
    std::vector<std::vector<std::int64_t>> successors_;
    std::vector<std::size_t> in_degree_;
};

/// Shells (roots) and the containment graph of the closed rings of a section.
struct EnclosureTree {
    std::vector<std::int64_t> roots;
    EnclosureGraph graph;
};

/// The flat form of a section with the derived values that its regions need: the
/// closed polygons of its loops and, once prepared, the ordered enclosure tree.
class PlanarSection {
public:
    /// Projects a section into its own plane.
    explicit PlanarSection(const SectionPath& section);

    const PlanarPath& path() const { return path_; }
    /// Row-major transform from a planar point (x, y, 0, 1) to model space.
    const std::array<std::array<double, 4>, 4>& to_3d() const { return to_3d_; }
    /// Model x and y of a planar point (the first two components of M (x, y, 0, 1)).
    Coord to_model_xy(const Coord& planar) const;

    /// One polygon per closed loop, in loop order: closed polylines first, then
    /// loops chained from open pieces. A loop that touches or crosses itself
    /// gives the rings of its repair, one polygon each; a null entry where no
    /// polygon could be formed (no area).
    const std::vector<Geometry>& polygons_closed();
    /// The cached enclosure tree, if prepared.
    const std::optional<EnclosureTree>& enclosure() const { return enclosure_; }
    void set_enclosure(EnclosureTree tree) { enclosure_ = std::move(tree); }
    /// One polygon per root, in root order, whose holes are the root's successors
    /// in successor order; an invalid one is repaired by a zero-width buffer (and
    /// may then be a multi-polygon). Prepares the enclosure when it is missing.
    std::vector<Geometry> polygons_full();

private:
    PlanarPath path_;
    std::array<std::array<double, 4>, 4> to_3d_{};
    std::optional<std::vector<Geometry>> closed_;
    std::optional<EnclosureTree> enclosure_;
};

/// The compressed adjacency in which every vertex lists its forward neighbours
/// (edges listed from it), ascending, then its backward neighbours, ascending.
/// `edges` must hold at least one edge.
OrderedAdjacency _ordered_adjacency(const std::vector<std::array<std::int64_t, 2>>& edges);

/// The vertices of each connected piece of the edge graph in the order a
/// depth-first ("dfs") or breadth-first ("bfs") walk first reaches them, pieces
/// started at their lowest unreached vertex. ValueError "edges are not (n, 2)!"
/// for rows that are not pairs, "traversal mode must be either dfs or bfs" for
/// any other mode (case and surrounding white space ignored).
std::vector<std::vector<std::int64_t>> ordered_traversals(const std::vector<std::vector<std::int64_t>>& edges,
                                                          std::string_view mode = "dfs");

/// Turns traversals into runs (polylines) over the edge list: joined stretches,
/// closed where their ends are joined, then the edges no run covers.
std::vector<std::vector<std::int64_t>> fill_traversals(const std::vector<std::vector<std::int64_t>>& traversals,
                                                       const std::vector<std::array<std::int64_t, 2>>& edges);

/// The ordered plane section of `mesh`; none when the plane cuts no triangle.
std::optional<SectionPath> mesh_section(const TriangleMesh& mesh, const Vec3& plane_normal, const Vec3& plane_origin);

/// Shells and containment of the closed polygons (a null entry takes no part).
EnclosureTree ordered_enclosure_tree(const std::vector<Geometry>& polygons);

/// Places the ordered enclosure tree of the section's closed polygons in its cache.
void prepare_enclosure(PlanarSection& path_2d);

}  // namespace ormavex
