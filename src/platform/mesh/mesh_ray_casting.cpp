// Rays cast at a mesh through a bounding-volume hierarchy of its triangles,
// built on first use, in double precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mesh/mesh_internal.h"
#include "platform/mesh/vec3_math.h"
#include "platform/parallel.h"
#include "utils/errors.h"

namespace ormavex {

using mesh_detail::finite;

namespace {

double coord(const Vec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Longest run of triangles kept as one leaf. A run of 5 is split into 2 and 3, so leaves hold 2 to
// 4 triangles unless the mesh has just one.
constexpr std::uint32_t LEAF_SIZE = 4;

}  // namespace

// Builds the tree top down on the first call and hands back the stored one afterwards. The
// once-flag sits in the state that copies share, so concurrent callers and copies wait for a
// single build. The reference is valid as long as that shared state lives.
const TriangleMesh::Bvh& TriangleMesh::bvh() const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    Derived& derived = *derived_;
    std::call_once(derived.bvh_built, [&] {
        Bvh& bvh = derived.bvh;
        const std::size_t n = face_list.size();
        // Only this list of triangle numbers is rearranged; the faces stay put, so hits can report
        // the mesh's own triangle indices.
        bvh.order.resize(n);
        std::iota(bvh.order.begin(), bvh.order.end(), 0u);
        std::vector<Vec3> lo(n), hi(n), centre(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3& a = vertex_table[face_list[i][0]];
            const Vec3& b = vertex_table[face_list[i][1]];
            const Vec3& c = vertex_table[face_list[i][2]];
            lo[i] = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
            hi[i] = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
            centre[i] = 0.5 * (lo[i] + hi[i]);
        }
        // An empty mesh gets no root node, so a caller must not walk the tree without checking for
        // faces first.
        if (n == 0) return;
        // Breadth of work kept on an explicit stack: (node, first, count).
        struct Task {
            std::uint32_t node, first, count;
        };
        bvh.nodes.emplace_back();
        std::vector<Task> tasks{{0, 0, static_cast<std::uint32_t>(n)}};
        while (!tasks.empty()) {
            const Task t = tasks.back();
            tasks.pop_back();
            // Starting from the first triangle is sound because no task is empty: the root has n >
            // 0 and only runs of 5 or more are halved.
            Vec3 box_lo = lo[bvh.order[t.first]], box_hi = hi[bvh.order[t.first]];
            for (std::uint32_t k = t.first; k < t.first + t.count; ++k) {
                const std::uint32_t i = bvh.order[k];
                box_lo = {std::min(box_lo.x, lo[i].x), std::min(box_lo.y, lo[i].y), std::min(box_lo.z, lo[i].z)};
                box_hi = {std::max(box_hi.x, hi[i].x), std::max(box_hi.y, hi[i].y), std::max(box_hi.z, hi[i].z)};
            }
            bvh.nodes[t.node].lo = box_lo;
            bvh.nodes[t.node].hi = box_hi;
            if (t.count <= LEAF_SIZE) {
                bvh.nodes[t.node].first = t.first;
                bvh.nodes[t.node].count = t.count;
                continue;
            }
            const Vec3 extent = box_hi - box_lo;
            // Splits across the longest side of the box; ties go to x, then y.
            const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
            const std::uint32_t half = t.count / 2;
            auto begin = bvh.order.begin() + t.first;
            // Puts the smaller centres in the first half without a full sort. Cutting by count
            // rather than by position means that even triangles with identical centres are
            // divided, so the splitting always ends: 10 triangles give 5 and 5, then 2 and 3 each.
            std::nth_element(begin, begin + half, begin + t.count, [&](std::uint32_t a, std::uint32_t b) {
                return coord(centre[a], axis) < coord(centre[b], axis);
            });
            // The two children are appended side by side, so the parent needs to store just the
            // first one's index. Appending may move the node array, which is why nodes are
            // addressed by index here and no reference is held.
            const auto children = static_cast<std::uint32_t>(bvh.nodes.size());
            bvh.nodes.emplace_back();
            bvh.nodes.emplace_back();
            bvh.nodes[t.node].first = children;
            bvh.nodes[t.node].count = 0;
            tasks.push_back({children, t.first, half});
            tasks.push_back({children + 1, t.first + half, t.count - half});
        }
    });
    return derived.bvh;
}

namespace {

/// True when the ray meets the box (slightly widened) at or ahead of its origin.
bool ray_meets_box(const Vec3& o, const Vec3& d, const Vec3& lo, const Vec3& hi) {
    // Starting the interval at 0 rather than minus infinity drops boxes wholly behind the origin.
    double tmin = 0.0;
    double tmax = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double oa = coord(o, axis), da = coord(d, axis);
        // The margin grows with the coordinates, as rounding error does: a side from 0 to 100 is
        // widened by about 1e-7 at each end. It also gives thickness to the box of a flat,
        // axis-aligned triangle.
        const double margin = 1e-9 * (1.0 + std::fabs(coord(lo, axis)) + std::fabs(coord(hi, axis)));
        const double l = coord(lo, axis) - margin, h = coord(hi, axis) + margin;
        // A ray parallel to this pair of sides is either between them all along or never. Dividing
        // by zero could give NaN when the origin lies on a side.
        if (da == 0.0) {
            if (oa < l || oa > h) return false;
            continue;
        }
        double t1 = (l - oa) / da, t2 = (h - oa) / da;
        // A negative direction component reaches the high side first.
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) return false;
    }
    return true;
}

/// Ray parameter of the hit with triangle (a, b, c), edges and corners included;
/// none when the ray misses it, runs parallel to it, or meets it behind the origin.
std::optional<double> ray_triangle(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c) {
    constexpr double BARYCENTRIC_TOLERANCE = 1e-10;
    const Vec3 e1 = b - a, e2 = c - a;
    const Vec3 p = cross(d, e2);
    const double det = dot(e1, p);
    // The limit scales with the edge and direction lengths, so the test does not depend on units.
    // Written as a negation, it also rejects NaN and triangles with a zero-length edge. The sign
    // of det is ignored, so both faces of a triangle can be hit.
    if (!(std::fabs(det) > 1e-12 * norm(e1) * norm(e2) * norm(d))) return std::nullopt;
    const double inv = 1.0 / det;
    const Vec3 s = o - a;
    const double u = dot(s, p) * inv;
    if (u < -BARYCENTRIC_TOLERANCE || u > 1.0 + BARYCENTRIC_TOLERANCE) return std::nullopt;
    const Vec3 q = cross(s, e1);
    const double v = dot(d, q) * inv;
    if (v < -BARYCENTRIC_TOLERANCE || u + v > 1.0 + BARYCENTRIC_TOLERANCE) return std::nullopt;
    const double t = dot(e2, q) * inv;
    if (t < 0.0) return std::nullopt;
    return t;
}

}  // namespace

std::vector<RayHit> TriangleMesh::intersects_location(const std::vector<Vec3>& origins,
                                                      const std::vector<Vec3>& directions) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    if (origins.size() != directions.size())
        throw ValueError("ray origins and directions must be lists of the same length");
    // Checked before the empty-mesh return, so bad rays are refused whatever the mesh holds.
    for (std::size_t r = 0; r < origins.size(); ++r) {
        if (!finite(origins[r]) || !finite(directions[r])) throw ValueError("ray coordinates must be finite numbers");
        if (directions[r] == Vec3{}) throw ValueError("ray direction must not be zero");
    }
    std::vector<RayHit> hits;
    if (face_list.empty()) return hits;
    // Fetched before the work is divided, so the threads only read a finished tree.
    const Bvh& tree = bvh();
    // Pieces of rays are cast on all cores, each into its own list; the lists
    // are joined in ray order.
    constexpr std::size_t PIECE = 2048;
    // Rounded up: 5000 rays make 3 pieces of 2048, 2048 and 904.
    const std::size_t pieces = (origins.size() + PIECE - 1) / PIECE;
    std::vector<std::vector<RayHit>> piece_hits(pieces);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        // Both lists are reused from ray to ray to save allocations, so each ray must reset them.
        std::vector<std::uint32_t> stack;
        std::vector<std::pair<double, std::size_t>> ray_hits;
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::vector<RayHit>& out = piece_hits[piece];
            for (std::size_t r = piece * PIECE; r < std::min(origins.size(), (piece + 1) * PIECE); ++r) {
                const Vec3& o = origins[r];
                const Vec3& d = directions[r];
                ray_hits.clear();
                stack.assign(1, 0u);
                while (!stack.empty()) {
                    const Bvh::Node& node = tree.nodes[stack.back()];
                    stack.pop_back();
                    if (!ray_meets_box(o, d, node.lo, node.hi)) continue;
                    if (node.count == 0) {
                        stack.push_back(node.first);
                        stack.push_back(node.first + 1);
                        continue;
                    }
                    for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
                        const std::uint32_t f = tree.order[k];
                        const Face& face = face_list[f];
                        if (auto t = ray_triangle(o, d, vertex_table[face[0]], vertex_table[face[1]], vertex_table[face[2]]))
                            ray_hits.emplace_back(*t, f);
                    }
                }
                // Sorts by distance, then by triangle index, so hits at equal distance come out in
                // the same order whichever way the tree was walked.
                std::sort(ray_hits.begin(), ray_hits.end());
                for (const auto& [t, f] : ray_hits) out.push_back({o + t * d, r, f});
            }
        }
    });
    std::size_t total = 0;
    for (const auto& part : piece_hits) total += part.size();
    hits.reserve(total);
    // Joining by piece number restores ray order, whichever thread finished first.
    for (const auto& part : piece_hits) hits.insert(hits.end(), part.begin(), part.end());
    return hits;
}

}  // namespace ormavex
