/*
 * Cuts a triangle mesh with a plane, joins the cut into polylines and nests the closed loops into
 * shells with holes. mesh_section numbers the merged segment ends, walks the edge graph depth
 * first and has fill_traversals split the walk into runs. PlanarSection flattens such a section
 * and caches one list of loop polygons. The enclosure tree names rings by their position in that
 * list, so the list comes first, then the tree, then the full regions.
 */
#include "geometry/section_graph.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include <geos_c.h>

#include "geometry/rtree_index.h"
#include "utils/errors.h"

namespace ormavex {

// ---- enclosure graph -------------------------------------------------------------

void EnclosureGraph::add_node(std::int64_t node) {
    // The size before the insertion is the new node's slot in nodes_, successors_ and in_degree_,
    // so the three must grow together.
    if (index_.try_emplace(node, nodes_.size()).second) {
        nodes_.push_back(node);
        successors_.emplace_back();
        in_degree_.push_back(0);
    }
}

void EnclosureGraph::add_edge(std::int64_t from, std::int64_t to) {
    add_node(from);
    add_node(to);
    // The reference is taken after both add_node calls, since either may reallocate successors_
    // and leave an earlier one dangling.
    auto& out = successors_[index_.at(from)];
    // A repeated edge leaves before the count goes up, so in_degree_ counts distinct predecessors.
    if (std::find(out.begin(), out.end(), to) != out.end()) return;
    out.push_back(to);
    ++in_degree_[index_.at(to)];
}

const std::vector<std::int64_t>& EnclosureGraph::successors(std::int64_t node) const {
    // An unknown node needs an object that outlives the call, because the result is a reference.
    // For a known node the reference lasts until a new node makes successors_ reallocate.
    static const std::vector<std::int64_t> none;
    const auto it = index_.find(node);
    return it == index_.end() ? none : successors_[it->second];
}

std::size_t EnclosureGraph::in_degree(std::int64_t node) const {
    const auto it = index_.find(node);
    return it == index_.end() ? 0 : in_degree_[it->second];
}

std::size_t EnclosureGraph::edge_count() const {
    std::size_t n = 0;
    for (const auto& out : successors_) n += out.size();
    return n;
}

EnclosureGraph EnclosureGraph::from_edges(const std::vector<std::pair<std::int64_t, std::int64_t>>& edges) {
    EnclosureGraph graph;
    for (const auto& [a, b] : edges) graph.add_edge(a, b);
    return graph;
}

// ---- ordered traversals ----------------------------------------------------------

namespace {

using Edge = std::array<std::int64_t, 2>;

std::uint64_t pair_key(std::int64_t a, std::int64_t b) {
    // Packs (1, 2) as 0x100000002. Numbers wider than 32 bits can share a key, which costs time
    // but merges nothing, since the set still compares the pairs themselves.
    return (static_cast<std::uint64_t>(a) << 32) ^ static_cast<std::uint64_t>(b);
}

struct PairHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const {
        // Multiplying by an odd constant modulo 2^64 maps distinct keys to distinct values, so
        // this step spreads the bits without adding collisions.
        return std::hash<std::uint64_t>()(pair_key(p.first, p.second) * 0x9E3779B97F4A7C15ull);
    }
};
using PairSet = std::unordered_set<std::pair<std::int64_t, std::int64_t>, PairHash>;

std::pair<std::int64_t, std::int64_t> unordered_pair(std::int64_t a, std::int64_t b) {
    return a <= b ? std::make_pair(a, b) : std::make_pair(b, a);
}

/// Walks the ordered adjacency from every lowest unreached vertex of the edges.
std::vector<std::vector<std::int64_t>> walk_traversals(std::vector<Edge> edges, bool depth_first) {
    std::vector<std::vector<std::int64_t>> result;
    if (edges.empty()) return result;
    // The edges are a private copy, so putting the smaller end first does not reach the caller. It
    // also makes (2, 1) and (1, 2) duplicates for the adjacency. After the swap e[0] is the
    // smaller end, so one sign test covers both.
    for (Edge& e : edges) {
        if (e[0] > e[1]) std::swap(e[0], e[1]);
        if (e[0] < 0) throw ValueError("vertex numbers must not be negative");
    }
    const OrderedAdjacency adjacency = _ordered_adjacency(edges);
    // Holds just the vertices that occur in an edge. Edges (0, 1) and (5, 6) give an adjacency of
    // size 7, but vertices 2 to 4 must not start traversals of their own.
    std::vector<std::int64_t> pool;
    pool.reserve(edges.size() * 2);
    for (const Edge& e : edges) {
        pool.push_back(e[0]);
        pool.push_back(e[1]);
    }
    std::sort(pool.begin(), pool.end());
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());

    std::vector<char> reached(adjacency.size, 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> stack;  // (vertex, next slot)
    std::vector<std::int64_t> queue;
    for (std::int64_t start : pool) {
        if (reached[static_cast<std::size_t>(start)]) continue;
        std::vector<std::int64_t> order{start};
        reached[static_cast<std::size_t>(start)] = 1;
        if (depth_first) {
            stack.assign(1, {start, adjacency.indptr[static_cast<std::size_t>(start)]});
            while (!stack.empty()) {
                // Both names refer into the top of the stack, so advancing slot is remembered for
                // the return to u. The push below may reallocate the stack, hence v is copied out
                // and neither name is used after it.
                auto& [u, slot] = stack.back();
                const std::int64_t end = adjacency.indptr[static_cast<std::size_t>(u) + 1];
                while (slot < end && reached[static_cast<std::size_t>(adjacency.indices[static_cast<std::size_t>(slot)])])
                    ++slot;
                if (slot == end) {
                    stack.pop_back();
                    continue;
                }
                // The slot stays on v; when the walk comes back to u, v is marked reached and the
                // loop above steps past it.
                const std::int64_t v = adjacency.indices[static_cast<std::size_t>(slot)];
                reached[static_cast<std::size_t>(v)] = 1;
                order.push_back(v);
                stack.push_back({v, adjacency.indptr[static_cast<std::size_t>(v)]});
            }
        } else {
            queue.assign(1, start);
            // The queue grows while it is read, so it is walked by index and its size is read anew
            // at each step.
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const auto u = static_cast<std::size_t>(queue[head]);
                for (std::int64_t s = adjacency.indptr[u]; s < adjacency.indptr[u + 1]; ++s) {
                    const std::int64_t v = adjacency.indices[static_cast<std::size_t>(s)];
                    if (reached[static_cast<std::size_t>(v)]) continue;
                    reached[static_cast<std::size_t>(v)] = 1;
                    order.push_back(v);
                    queue.push_back(v);
                }
            }
        }
        result.push_back(std::move(order));
    }
    return result;
}

}  // namespace

OrderedAdjacency _ordered_adjacency(const std::vector<Edge>& edges) {
    if (edges.empty()) throw ValueError("the ordered adjacency needs at least one edge");
    // Vertex numbers must not be negative, as they index the rows directly; walk_traversals checks
    // this before it calls. Each number up to the largest gets a row, empty when no edge uses it.
    std::int64_t largest = -1;
    for (const Edge& e : edges) largest = std::max({largest, e[0], e[1]});
    const auto n = static_cast<std::size_t>(largest + 1);

    // Forward table sorted by (first, second), backward by (second, first);
    // duplicates merged, so each neighbour is stored once per end.
    std::vector<Edge> forward(edges.begin(), edges.end());
    std::sort(forward.begin(), forward.end());
    forward.erase(std::unique(forward.begin(), forward.end()), forward.end());
    std::vector<Edge> backward;
    backward.reserve(forward.size());
    for (const Edge& e : forward) backward.push_back({e[1], e[0]});
    std::sort(backward.begin(), backward.end());

    OrderedAdjacency adjacency;
    adjacency.size = n;
    adjacency.indptr.assign(n + 1, 0);
    // Degrees are counted one place to the right so that the running sum turns them into row
    // starts. Edges (0, 1), (0, 2), (1, 2) count as 0, 2, 2, 2 and sum to 0, 2, 4, 6.
    for (const Edge& e : forward) ++adjacency.indptr[static_cast<std::size_t>(e[0]) + 1];
    for (const Edge& e : backward) ++adjacency.indptr[static_cast<std::size_t>(e[0]) + 1];
    for (std::size_t u = 0; u < n; ++u) adjacency.indptr[u + 1] += adjacency.indptr[u];
    adjacency.indices.resize(static_cast<std::size_t>(adjacency.indptr[n]));
    adjacency.data.assign(adjacency.indices.size(), 1);
    // A cursor per row that starts at the row's beginning; indptr itself must stay as it is.
    std::vector<std::int64_t> fill(adjacency.indptr.begin(), adjacency.indptr.end() - 1);
    // Forward neighbours go in first and backward ones behind them, each group ascending because
    // its table is sorted. The three edges above give the indices 1, 2 | 2, 0 | 0, 1, so vertex 1
    // lists 2 before 0.
    for (const Edge& e : forward) adjacency.indices[static_cast<std::size_t>(fill[static_cast<std::size_t>(e[0])]++)] = e[1];
    for (const Edge& e : backward) adjacency.indices[static_cast<std::size_t>(fill[static_cast<std::size_t>(e[0])]++)] = e[1];
    return adjacency;
}

std::vector<std::vector<std::int64_t>> ordered_traversals(const std::vector<std::vector<std::int64_t>>& edges,
                                                          std::string_view mode) {
    // With no edges the answer is empty whatever the mode, which is not looked at.
    if (edges.empty()) return {};
    std::vector<Edge> pairs;
    pairs.reserve(edges.size());
    for (const auto& row : edges) {
        if (row.size() != 2) throw ValueError("edges are not (n, 2)!");
        pairs.push_back({row[0], row[1]});
    }
    std::string m(mode);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto first = m.find_first_not_of(" \t\r\n\f\v");
    // Cuts "  dfs " from position 2 with length 4 - 2 + 1 = 3. A mode of white space alone becomes
    // empty and fails the check below.
    m = first == std::string::npos ? std::string() : m.substr(first, m.find_last_not_of(" \t\r\n\f\v") - first + 1);
    if (m != "dfs" && m != "bfs") throw ValueError("traversal mode must be either dfs or bfs");
    return walk_traversals(std::move(pairs), m == "dfs");
}

std::vector<std::vector<std::int64_t>> fill_traversals(const std::vector<std::vector<std::int64_t>>& traversals,
                                                       const std::vector<Edge>& edges) {
    // Edges are looked up without direction, so a run may follow an edge from either end.
    PairSet joined;
    joined.reserve(edges.size() * 2);
    for (const Edge& e : edges) joined.insert(unordered_pair(e[0], e[1]));
    auto is_joined = [&](std::int64_t a, std::int64_t b) { return joined.count(unordered_pair(a, b)) != 0; };

    std::vector<std::vector<std::int64_t>> runs;
    for (const auto& traversal : traversals) {
        std::vector<std::int64_t> run;
        auto flush = [&] {
            if (run.size() >= 2) {
                // Closing takes three vertices: the ends of a two-vertex run are joined by the
                // very edge it covers. For a square, 0 1 2 3 with edge (0, 3) becomes 0 1 2 3 0.
                if (run.size() >= 3 && run.front() != run.back() && is_joined(run.front(), run.back()))
                    run.push_back(run.front());
                runs.push_back(std::move(run));
            }
            // Drops a lone vertex, and brings a run that was moved from back to a known empty
            // state.
            run.clear();
        };
        for (std::size_t i = 0; i < traversal.size(); ++i) {
            // A walk that backtracks places vertices side by side that share no edge. With edges
            // (0, 1) and (0, 2) the walk 0 1 2 breaks before 2; the lone 2 is dropped and edge (0,
            // 2) comes back below as a run of its own.
            if (i > 0 && !is_joined(traversal[i - 1], traversal[i])) flush();
            run.push_back(traversal[i]);
        }
        flush();
    }

    // Collected after the runs are finished, so the edges that closed a run count as covered too.
    PairSet covered;
    for (const auto& run : runs) {
        for (std::size_t i = 1; i < run.size(); ++i) covered.insert(unordered_pair(run[i - 1], run[i]));
    }
    // Happens when no traversal holds two joined neighbours, for example when each edge joins a
    // vertex to itself. Here the edges keep their list order and their duplicates, unlike the
    // sorted remainder below.
    if (covered.empty()) {
        runs.clear();
        for (const Edge& e : edges) {
            const auto p = unordered_pair(e[0], e[1]);
            runs.push_back({p.first, p.second});
        }
        return runs;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> rest;
    for (const Edge& e : edges) {
        const auto p = unordered_pair(e[0], e[1]);
        // An edge from a vertex to itself is kept regardless of coverage, and ends up as one
        // two-point run.
        if (p.first == p.second || !covered.count(p)) rest.push_back(p);
    }
    std::sort(rest.begin(), rest.end());
    rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
    for (const auto& [a, b] : rest) runs.push_back({a, b});
    return runs;
}

// ---- mesh section ------------------------------------------------------------------

namespace {

// Rounded coordinates strictly inside this limit, 1048575, can be packed. Adding 2^20 moves them
// to 2 .. 2097150, which fits 21 bits, so three of them take 63 bits of a 64-bit key.
constexpr std::int64_t PACK_LIMIT = (std::int64_t{1} << 20) - 1;

/// Orders packed keys numerically and wide keys by their little-endian bytes.
struct QuantisedPoint {
    std::int64_t q[3];
};

bool byte_order_less(const QuantisedPoint& a, const QuantisedPoint& b) {
    for (int k = 0; k < 3; ++k) {
        // On a little-endian machine, comparing the swapped values compares the bytes in memory
        // from the first on. This is not numeric order: 256 (bytes 00 01) sorts before 1 (bytes 01
        // 00).
        const std::uint64_t x = __builtin_bswap64(static_cast<std::uint64_t>(a.q[k]));
        const std::uint64_t y = __builtin_bswap64(static_cast<std::uint64_t>(b.q[k]));
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace

std::optional<SectionPath> mesh_section(const TriangleMesh& mesh, const Vec3& plane_normal, const Vec3& plane_origin) {
    const std::vector<PlaneSegment> segments = mesh.plane_segments(plane_origin, plane_normal);
    if (segments.empty()) return std::nullopt;

    // Merge the segment ends at five decimals: each coordinate becomes the
    // nearest integer of c * 1e5 - 1e-6, ties to even.
    const std::size_t count = segments.size() * 2;
    std::vector<QuantisedPoint> quantised(count);
    bool packable = true;
    for (std::size_t i = 0; i < count; ++i) {
        // Point i is end i % 2 of segment i / 2; the code below relies on the same numbering.
        const Vec3& p = segments[i / 2][i % 2];
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            // The small shift sends halves downwards: 1.234565 scales to 123456.5 and becomes
            // 123456, while -0.000005 scales to -0.5 and becomes -1.
            const double q = std::nearbyint(c[k] * 100000.0 - 0.000001);
            // Written as a negated comparison so that NaN fails as well. The bound lies below
            // 2^63, which keeps the cast to a 64-bit integer defined.
            if (!(std::fabs(q) < 9.2e18)) throw ValueError("section coordinates are out of range");
            quantised[i].q[k] = static_cast<std::int64_t>(q);
            // A single coordinate outside the range, about 10.48574 in mesh units, switches the
            // whole section to the byte order and so can change the vertex numbering.
            if (!(quantised[i].q[k] > -PACK_LIMIT && quantised[i].q[k] < PACK_LIMIT)) packable = false;
        }
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    if (packable) {
        std::vector<std::uint64_t> keys(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto* q = quantised[i].q;
            // x takes the low bits and z the high ones, so the keys order points by z, then y,
            // then x.
            keys[i] = static_cast<std::uint64_t>(q[0] + (PACK_LIMIT + 1)) +
                      (static_cast<std::uint64_t>(q[1] + (PACK_LIMIT + 1)) << 21) +
                      (static_cast<std::uint64_t>(q[2] + (PACK_LIMIT + 1)) << 42);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    } else {
        // The byte order compares x first, then y, then z. Either order brings equal points next
        // to each other, which the merging below depends on.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return byte_order_less(quantised[a], quantised[b]); });
    }
    auto same = [&](std::size_t a, std::size_t b) {
        return quantised[a].q[0] == quantised[b].q[0] && quantised[a].q[1] == quantised[b].q[1] &&
               quantised[a].q[2] == quantised[b].q[2];
    };
    SectionPath section;
    std::vector<std::int64_t> vertex_of(count);
    // A merged vertex takes the unrounded coordinates of its first point; the rounded values serve
    // for grouping and order alone.
    for (std::size_t k = 0; k < count; ++k) {
        // Stable order: the first point of each group is the first in the list.
        if (k == 0 || !same(order[k - 1], order[k])) section.vertices.push_back(segments[order[k] / 2][order[k] % 2]);
        vertex_of[order[k]] = static_cast<std::int64_t>(section.vertices.size() - 1);
    }
    std::vector<Edge> edges(segments.size());
    // A segment whose two ends merged becomes an edge from a vertex to itself. It survives as a
    // two-point entity, which polygons_closed leaves out because it encloses nothing.
    for (std::size_t s = 0; s < segments.size(); ++s) edges[s] = {vertex_of[2 * s], vertex_of[2 * s + 1]};

    // The walk reorders the ends in its own copy of the edges; the list passed to fill_traversals
    // is untouched.
    const auto runs = fill_traversals(walk_traversals(edges, true), edges);
    section.entities.reserve(runs.size());
    for (const auto& run : runs) section.entities.emplace_back(run.begin(), run.end());
    // The segments were cut with the normal as given; the stored one is scaled to unit length, so
    // (0, 0, 2) is kept as (0, 0, 1). The normal must not be zero.
    const double length = std::sqrt(plane_normal.x * plane_normal.x + plane_normal.y * plane_normal.y +
                                    plane_normal.z * plane_normal.z);
    section.plane_origin = plane_origin;
    section.plane_normal = {plane_normal.x / length, plane_normal.y / length, plane_normal.z / length};
    return section;
}

// ---- enclosure tree ----------------------------------------------------------------

EnclosureTree ordered_enclosure_tree(const std::vector<Geometry>& polygons) {
    EnclosureTree tree;
    if (polygons.empty()) return tree;
    // A lone polygon is the root without any test, even when it is a null entry; polygons_full
    // skips a null shell.
    if (polygons.size() == 1) {
        tree.graph.add_node(0);
        tree.roots = {0};
        return tree;
    }
    std::vector<std::pair<std::int64_t, Bounds>> kept;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        if (polygons[i].is_null() || polygons[i].is_empty()) continue;
        const Bounds b = polygons[i].bounds();
        if (!std::isfinite(b.minx) || !std::isfinite(b.miny) || !std::isfinite(b.maxx) || !std::isfinite(b.maxy))
            continue;
        // The id is the position in polygons, not in kept, so entries that are left out leave gaps
        // in the node numbers.
        kept.emplace_back(static_cast<std::int64_t>(i), b);
        tree.graph.add_node(static_cast<std::int64_t>(i));
    }
    EnclosureGraph& graph = tree.graph;
    if (!kept.empty()) {
        RTreeIndex index;
        for (const auto& [i, box] : kept) index.insert(i, box);
        // Rings are prepared on first use and kept, as one ring may be tested against many others.
        // References into an unordered_map stay valid when later entries are added.
        std::unordered_map<std::int64_t, PreparedGeometry> prepared;
        auto ring = [&](std::int64_t i) -> const PreparedGeometry& {
            auto it = prepared.find(i);
            if (it == prepared.end())
                it = prepared.emplace(i, PreparedGeometry(polygons[static_cast<std::size_t>(i)])).first;
            return it->second;
        };
        for (const auto& [i, box] : kept) {
            // A ring can contain another only if their boxes meet, so the index narrows the pairs
            // and the exact test decides. Edges run from the container to the contained ring at
            // any distance, which makes the in-degree of a ring the number of rings around it.
            for (std::int64_t j : index.intersecting(box)) {
                if (j == i) continue;
                if (ring(i).contains(polygons[static_cast<std::size_t>(j)])) {
                    graph.add_edge(i, j);
                } else if (ring(j).contains(polygons[static_cast<std::size_t>(i)])) {
                    graph.add_edge(j, i);
                }
            }
        }
    }
    bool nested = false;
    for (std::int64_t node : graph.nodes()) {
        const std::size_t depth = graph.in_degree(node);
        // Even depth means solid: 0 is an outer shell, 1 a hole in it, 2 an island in that hole.
        // An island is therefore a root as well.
        if (depth % 2 == 0) tree.roots.push_back(node);
        if (depth > 1) nested = true;
    }
    std::sort(tree.roots.begin(), tree.roots.end());
    // With no depth above 1, the successors of a root are its holes already and the graph can stay
    // as it is.
    if (!nested) return tree;

    // Rings nested deeper than one level: keep for each root only the rings one
    // level deeper, so its successors are exactly its holes.
    std::stable_sort(tree.roots.begin(), tree.roots.end(), [&](std::int64_t a, std::int64_t b) {
        return graph.in_degree(a) < graph.in_degree(b);
    });
    // Rings 0, 1, 2, each inside the one before, have edges 0-1, 0-2, 1-2 and depths 0, 1, 2, so
    // the roots are 0 and 2. Root 0 selects {0, 1} and keeps 0-1; root 2 selects itself alone, and
    // the edges into it disappear.
    std::vector<std::pair<std::int64_t, std::int64_t>> edges;
    for (std::int64_t r : tree.roots) {
        const std::size_t d = graph.in_degree(r);
        std::vector<std::int64_t> selection{r};
        for (std::int64_t node : graph.nodes()) {
            if (node != r && graph.in_degree(node) == d + 1) selection.push_back(node);
        }
        const std::unordered_set<std::int64_t> members(selection.begin(), selection.end());
        for (std::int64_t u : selection) {
            for (std::int64_t v : graph.successors(u)) {
                if (members.count(v)) edges.emplace_back(u, v);
            }
        }
    }
    EnclosureGraph pruned = EnclosureGraph::from_edges(edges);
    // A root without holes occurs in no kept edge and would otherwise be missing from the graph.
    for (std::int64_t r : tree.roots) pruned.add_node(r);
    // Replaced last, because graph is a reference to this member and the loops above read depths
    // from the full graph.
    tree.graph = std::move(pruned);
    return tree;
}

void prepare_enclosure(PlanarSection& path_2d) { path_2d.set_enclosure(ordered_enclosure_tree(path_2d.polygons_closed())); }

// ---- planar section -----------------------------------------------------------------

PlanarSection::PlanarSection(const SectionPath& section) {
    auto [path, to_3d] = section.to_planar_with_transform();
    path_ = std::move(path);
    to_3d_ = to_3d;
}

Coord PlanarSection::to_model_xy(const Coord& p) const {
    // The planar z is 0, so the third column of the matrix drops out.
    return {to_3d_[0][0] * p.x + to_3d_[0][1] * p.y + to_3d_[0][3],
            to_3d_[1][0] * p.x + to_3d_[1][1] * p.y + to_3d_[1][3]};
}

namespace {

/// Appends the polygons of one closed loop of planar points: the loop itself
/// when it is a valid ring, else the rings of its repair (a loop that touches or
/// crosses itself, as where two loops meet at one vertex, falls apart into
/// several), each as a polygon of its own; a null entry when no area remains.
void add_loop_polygons(const CoordList& coords, std::vector<Geometry>& out) {
    Geometry polygon = Geometry::polygon(coords);
    if (polygon.is_valid()) {
        out.push_back(std::move(polygon));
        return;
    }
    // The old size shows afterwards whether the repair yielded anything; if not, a null entry
    // marks the loop.
    const std::size_t before = out.size();
    for (const Geometry& part : polygon.buffer_zero().parts()) {
        if (part.type() != GeometryType::Polygon || part.is_empty()) continue;
        out.push_back(Geometry::polygon(part.exterior()));
        // A hole becomes a filled polygon like any other ring, since the enclosure tree works out
        // the nesting afresh.
        for (const CoordList& hole : part.interiors()) out.push_back(Geometry::polygon(hole));
    }
    if (out.size() == before) out.emplace_back();
}

}  // namespace

const std::vector<Geometry>& PlanarSection::polygons_closed() {
    if (closed_) return *closed_;
    const auto& vertices = path_.vertices;
    auto coords_of = [&](const std::vector<std::size_t>& indices) {
        CoordList coords;
        coords.reserve(indices.size());
        for (std::size_t i : indices) {
            if (i >= vertices.size())
                throw IndexError("section polyline refers to vertex " + std::to_string(i) + " of " +
                                 std::to_string(vertices.size()));
            coords.push_back({vertices[i][0], vertices[i][1]});
        }
        return coords;
    };
    std::vector<Geometry> closed;
    bool broken = false;
    for (const auto& entity : path_.entities) {
        // One open polyline is enough to send all entities, closed ones included, through the face
        // building below.
        if (entity.size() >= 2 && entity.front() != entity.back()) broken = true;
    }
    if (!broken) {
        for (const auto& entity : path_.entities) {
            // The shortest closed ring is a triangle with its first point repeated, four points in
            // all.
            if (entity.size() >= 4) add_loop_polygons(coords_of(entity), closed);
        }
    } else {
        // Loops that touch each other (a plane through a saddle vertex, bodies
        // that share faces) come apart into pieces. The faces of the noded
        // pieces are the loops then: each bounded face gives its boundary ring.
        std::vector<Geometry> lines;
        for (const auto& entity : path_.entities) {
            CoordList coords = coords_of(entity);
            // Drops repeated neighbouring points; a polyline that shrinks to one point is then
            // left out.
            coords.erase(std::unique(coords.begin(), coords.end()), coords.end());
            if (coords.size() >= 2) lines.push_back(Geometry::line_string(coords));
        }
        if (!lines.empty()) {
            // The union splits the lines where they meet and merges overlapping stretches, because
            // polygonizing needs lines that touch at end points alone.
            const Geometry noded = Geometry::multi_line_string(std::move(lines)).unary_union();
            const GEOSGeometry* input = noded.get();
            const Geometry faces = Geometry::adopt(GEOSPolygonize_r(geos_context(), &input, 1));
            for (const Geometry& face : faces.parts()) {
                // Taking just the exterior fills the face. The loop inside a ring-shaped face
                // bounds faces of its own, so the hole is found again by the enclosure tree.
                if (face.type() == GeometryType::Polygon && !face.is_empty())
                    closed.push_back(Geometry::polygon(face.exterior()));
            }
        }
    }
    // Stored once complete, so an exception on the way leaves the cache unset and the next call
    // starts over.
    closed_ = std::move(closed);
    return *closed_;
}

std::vector<Geometry> PlanarSection::polygons_full() {
    const std::vector<Geometry>& closed = polygons_closed();
    // A tree that is already set is used as it stands, so its numbers must be positions in the
    // closed list.
    if (!enclosure_) prepare_enclosure(*this);
    std::vector<Geometry> full;
    for (std::int64_t root : enclosure_->roots) {
        const Geometry& shell = closed[static_cast<std::size_t>(root)];
        if (shell.is_null()) continue;
        std::vector<CoordList> holes;
        // The tree holds direct holes as successors; an island inside a hole is a root and gets
        // its own polygon in this loop.
        for (std::int64_t child : enclosure_->graph.successors(root)) {
            const Geometry& hole = closed[static_cast<std::size_t>(child)];
            if (!hole.is_null()) holes.push_back(hole.exterior());
        }
        Geometry polygon = Geometry::polygon(shell.exterior(), holes);
        if (!polygon.is_valid()) polygon = polygon.buffer_zero();
        full.push_back(std::move(polygon));
    }
    return full;
}

}  // namespace ormavex
