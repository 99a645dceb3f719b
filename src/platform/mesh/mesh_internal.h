#pragma once
// Helpers that the mesh's own source files share (the mesh's interface is
// mesh.h); nothing outside platform/mesh/mesh_*.cpp includes this.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mesh/mesh.h"

namespace ormavex {

class InputFile;

// ---- what a mesh derives from its triangles (mesh_tables.cpp, mesh_ray_casting.cpp) ----

struct TriangleMesh::Bvh {
    struct Node {
        Vec3 lo, hi;
        /// Leaf: first triangle in `order` and their count; inner: count 0 and
        /// children at `first` and `first + 1`.
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    std::vector<Node> nodes;
    std::vector<std::uint32_t> order;
};

struct TriangleMesh::Derived {
    std::once_flag bounds_found;
    MeshBounds bounds;
    std::once_flag bvh_built;
    Bvh bvh;
};

namespace mesh_detail {

inline bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- boxes ----

/// The box that holds nothing: the first point it is widened by is all of it.
inline MeshBounds empty_bounds() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return MeshBounds{{inf, inf, inf}, {-inf, -inf, -inf}};
}

/// `b` widened to hold the box from `low` to `high` (a point: both the same).
/// An extreme already reached is kept, so 0.0 and -0.0 keep the sign of the
/// first to reach it.
inline void widen(MeshBounds& b, const Vec3& low, const Vec3& high) {
    b.min = {std::min(b.min.x, low.x), std::min(b.min.y, low.y), std::min(b.min.z, low.z)};
    b.max = {std::max(b.max.x, high.x), std::max(b.max.y, high.y), std::max(b.max.z, high.z)};
}

// ---- binary STL records ----

inline std::uint32_t read_u32_le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline float read_f32_le(const unsigned char* p) {
    const std::uint32_t bits = read_u32_le(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline constexpr std::size_t BINARY_HEADER = 84;
inline constexpr std::size_t BINARY_RECORD = 50;

/// Corner `k` of a binary STL's triangles (corner k % 3 of triangle k / 3).
/// The stored normal (12 bytes) is skipped; the attribute word follows the
/// corners.
inline Vec3 binary_corner(const unsigned char* bytes, std::size_t k) {
    const unsigned char* rec = bytes + BINARY_HEADER + (k / 3) * BINARY_RECORD + 12 + 12 * (k % 3);
    return Vec3{read_f32_le(rec), read_f32_le(rec + 4), read_f32_le(rec + 8)};
}

/// The three coordinates of a point as the bits of 32-bit floats.
struct FloatKey {
    std::uint32_t x, y, z;
    bool operator==(const FloatKey&) const = default;
};

inline std::uint64_t float_key_hash(const FloatKey& key) {
    std::uint64_t h = (std::uint64_t{key.x} << 32 | key.y) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ key.z) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// ---- equal corners merged (mesh_vertex_merge.cpp) ----

/// A vertex table and the faces on it.
using MergedCorners = std::pair<std::vector<Vec3>, std::vector<TriangleMesh::Face>>;

/// The vertex table and faces of a triangle soup: exactly equal corners (0.0
/// and -0.0 are equal) become one vertex, vertices numbered in the order of
/// their first appearance. ValueError for a corner that is not finite or for
/// more triangles than 32-bit vertex numbers reach.
MergedCorners merge_triangle_corners(const std::vector<std::array<Vec3, 3>>& triangles);
/// The same for the `count` triangles of a binary STL held in `bytes`.
MergedCorners merge_binary_corners(const unsigned char* bytes, std::uint32_t count);
/// The number of distinct vertices of a table whose coordinates were all read
/// as 32-bit floats (0.0 and -0.0 count apart).
std::size_t count_distinct_float_vertices(const std::vector<Vec3>& vertices);

// ---- binary STL (mesh_stl_binary.cpp) ----

/// The triangles of a binary STL whose size matches its announced count,
/// corners merged.
MergedCorners parse_binary(std::string_view data);
/// An STL read for its triangles only, and the box of its vertices where the
/// reading worked it out on the way.
struct UnmergedRead {
    UnmergedStl stl;
    std::optional<MeshBounds> bounds;
};
/// A binary STL held in memory whose size matches its announced count, read
/// for its triangles only (equal corners merged only where that is cheap),
/// together with the number of vertices the merged reading gives; with a -0.0
/// coordinate, merged in full.
UnmergedRead parse_binary_unmerged(std::string_view data);
/// The same reading of a regular binary STL of `count` triangles straight
/// from the file, each piece's records read into its thread's own room, so
/// that the file is never held whole. None when the file turns out shorter or
/// longer than its count says (it changed while it was read: read whole, it
/// is judged as it then stands) or has a -0.0 coordinate (merged in full).
std::optional<UnmergedRead> read_unmerged_pieces(InputFile& file, std::uint32_t count);
/// The triangles of a binary STL arriving on a stream of unknown length after
/// its header (`header`, with `rest` the bytes already taken beyond it).
/// ValueError where the input shows it is no STL.
std::vector<std::array<Vec3, 3>> read_binary_stream(InputFile& file, std::string_view header, std::string rest);

// ---- ASCII STL (mesh_stl_ascii.cpp) ----

/// Whether an ASCII keyword matches, in any letter case.
bool keyword_is(std::string_view word, std::string_view keyword);

/// Where the bytes of an STL come from: in pieces, so that a file or a stream
/// is read as far as it is parsed and no further.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// The next piece of the input; empty at its end.
    virtual std::string_view next() = 0;
};

/// The triangles of an ASCII STL read from `source`. ValueError, naming the
/// line, for anything else.
std::vector<std::array<Vec3, 3>> parse_ascii(ByteSource& source);

}  // namespace mesh_detail

}  // namespace ormavex
