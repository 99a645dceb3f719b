// Binary STL: a file of its announced size read whole, its corners merged or,
// for work on the triangles alone, merged only where that is cheap (then also
// read piece by piece straight from the file); and a binary STL read triangle
// by triangle from a stream.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/heap_policy.h"
#include "platform/interrupt.h"
#include "platform/mesh/mesh_internal.h"
#include "platform/parallel.h"
#include "platform/text_file.h"
#include "utils/errors.h"

namespace ormavex::mesh_detail {

MergedCorners parse_binary(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t count = read_u32_le(bytes + 80);
    return merge_binary_corners(bytes, count);
}

namespace {

/// Where the triangle records of an unmerged reading come from: given the
/// first triangle and the number of triangles of a piece, and room for that
/// many records, a pointer to their bytes, or nullptr when they cannot all be
/// had (the file came short).
using RecordSource = std::function<const unsigned char*(std::size_t first, std::size_t count, unsigned char* room)>;

constexpr std::size_t UNMERGED_PIECE = 16384;  // triangles
// Triangles whose records are had at once: a piece's records, its table and
// its vertices then stay in a core's own cache together.
constexpr std::size_t UNMERGED_PART = 2048;

/// The triangles of a binary STL of `count` triangles, read for their
/// positions only, together with the number of vertices the merged reading
/// gives. Corners are merged only where that is cheap: the triangles are read
/// in pieces on all cores, and within a piece a corner equal to the one last
/// kept in its slot of a small table takes that vertex, any other corner a new
/// one. Vertices are numbered piece by piece in the order of the triangles, so
/// the result does not depend on the number of cores. None when a piece's
/// records cannot be had, or when a coordinate is -0.0 (merging gives each
/// corner the sign of the first equal one, which only the full merge tells).
std::optional<UnmergedRead> parse_unmerged_pieces(std::uint32_t count, const RecordSource& source) {
    if (count > std::numeric_limits<std::uint32_t>::max() / 3) throw ValueError("mesh has too many triangles");

    constexpr std::size_t PIECE = UNMERGED_PIECE;
    constexpr std::size_t PART = UNMERGED_PART;
    constexpr std::size_t SLOTS = std::size_t{1} << 15;
    constexpr std::uint32_t NO_VERTEX = std::numeric_limits<std::uint32_t>::max();
    const std::size_t pieces = (std::size_t{count} + PIECE - 1) / PIECE;
    std::vector<std::vector<FloatKey>> piece_vertices(pieces);
    // Every face is written: its pages are mapped at once.
    std::vector<TriangleMesh::Face> faces;
    faces.reserve(count);
    map_pages_for_writing(faces.data(), std::size_t{count} * sizeof(TriangleMesh::Face));
    faces.resize(count);
    // A coordinate of -0.0 anywhere, and a piece whose records could not be had.
    std::vector<char> negative_zero(pieces, 0);
    std::atomic<bool> came_short{false};
    // Each worker takes the next piece until none is left, keeping its table
    // and its room for records from one piece to the next.
    std::atomic<std::size_t> next_piece{0};
    parallel_pieces(std::min(pieces, parallel_width()), 1, [&](std::size_t, std::size_t) {
        // A slot holds the piece's vertex last kept in it, whose key is found
        // in the piece's vertex list: a small table that stays in the cache.
        std::vector<std::uint32_t> slots(SLOTS);
        const std::unique_ptr<unsigned char[]> room(new unsigned char[PART * BINARY_RECORD]);
        for (std::size_t piece = next_piece++; piece < pieces && !came_short; piece = next_piece++) {
            if (interrupt_pending()) return;
            const std::size_t first = piece * PIECE;
            const std::size_t end = std::min<std::size_t>(count, first + PIECE);
            std::fill(slots.begin(), slots.end(), NO_VERTEX);
            // Filled locally, then moved into place: the lists of neighbouring
            // pieces share cache lines, which their threads would pass back and forth.
            std::vector<FloatKey> vertices;
            vertices.reserve(3 * (end - first));
            const unsigned char* records = nullptr;
            std::size_t part_first = first;
            for (std::size_t t = first; t < end; ++t) {
                if (t == part_first + PART || records == nullptr) {
                    part_first = t;
                    records = source(t, std::min(PART, end - t), room.get());
                    if (records == nullptr) {
                        came_short = true;
                        return;
                    }
                }
                const unsigned char* rec = records + (t - part_first) * BINARY_RECORD + 12;
                for (std::size_t k = 0; k < 3; ++k) {
                    const unsigned char* c = rec + 12 * k;
                    const FloatKey key{read_u32_le(c), read_u32_le(c + 4), read_u32_le(c + 8)};
                    std::uint32_t& slot = slots[(float_key_hash(key) >> 40) & (SLOTS - 1)];
                    if (slot == NO_VERTEX || !(vertices[slot] == key)) {
                        for (const std::uint32_t b : {key.x, key.y, key.z}) {
                            if ((b & 0x7F800000u) == 0x7F800000u)
                                throw ValueError("mesh vertex coordinates must be finite numbers");
                            if (b == 0x80000000u) negative_zero[piece] = 1;
                        }
                        slot = static_cast<std::uint32_t>(vertices.size());
                        vertices.push_back(key);
                    }
                    faces[t][k] = slot;
                }
            }
            piece_vertices[piece] = std::move(vertices);
        }
    });
    if (came_short) return std::nullopt;
    if (std::find(negative_zero.begin(), negative_zero.end(), 1) != negative_zero.end()) return std::nullopt;
    std::vector<std::size_t> first_vertex(pieces + 1, 0);
    for (std::size_t piece = 0; piece < pieces; ++piece)
        first_vertex[piece + 1] = first_vertex[piece] + piece_vertices[piece].size();
    std::vector<Vec3> vertices;
    vertices.reserve(first_vertex[pieces]);
    map_pages_for_writing(vertices.data(), first_vertex[pieces] * sizeof(Vec3));
    vertices.resize(first_vertex[pieces]);
    auto to_float = [](std::uint32_t b) {
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    };
    // The box of each piece's vertices, on the way (no -0.0 among them: the
    // box is the same in any order).
    std::vector<MeshBounds> piece_bounds(pieces, empty_bounds());
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            Vec3* out = &vertices[first_vertex[piece]];
            MeshBounds b = empty_bounds();
            for (const FloatKey& key : piece_vertices[piece]) {
                const Vec3 v{to_float(key.x), to_float(key.y), to_float(key.z)};
                widen(b, v, v);
                *out++ = v;
            }
            piece_bounds[piece] = b;
            const auto shift = static_cast<std::uint32_t>(first_vertex[piece]);
            const std::size_t end = std::min<std::size_t>(count, (piece + 1) * PIECE);
            for (std::size_t t = piece * PIECE; t < end; ++t)
                for (std::uint32_t& v : faces[t]) v += shift;
        }
    });
    // Equal corners of different pieces are still apart: the merged count
    // counts the distinct vertices.
    piece_vertices = {};
    MeshBounds bounds = empty_bounds();
    for (const MeshBounds& b : piece_bounds) widen(bounds, b.min, b.max);
    const std::size_t merged = count_distinct_float_vertices(vertices);
    UnmergedRead read{UnmergedStl{TriangleMesh(std::move(vertices), std::move(faces)), merged}, std::nullopt};
    if (count > 0) read.bounds = bounds;
    return read;
}

}  // namespace

// Read as parse_unmerged_pieces reads it; with a -0.0 coordinate, merged in
// full.
UnmergedRead parse_binary_unmerged(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t count = read_u32_le(bytes + 80);
    const unsigned char* records = bytes + BINARY_HEADER;
    std::optional<UnmergedRead> stl = parse_unmerged_pieces(
        count, [records](std::size_t first, std::size_t, unsigned char*) { return records + first * BINARY_RECORD; });
    if (stl) return std::move(*stl);
    auto [merged_vertices, merged_faces] = parse_binary(data);
    const std::size_t vertex_count = merged_vertices.size();
    return {UnmergedStl{TriangleMesh(std::move(merged_vertices), std::move(merged_faces)), vertex_count}, std::nullopt};
}

// Each piece's records are read into its thread's own room, so that the file
// is never held whole.
std::optional<UnmergedRead> read_unmerged_pieces(InputFile& file, std::uint32_t count) {
    std::optional<UnmergedRead> stl;
    std::atomic<bool> came_short{false};
    try {
        stl = parse_unmerged_pieces(count, [&](std::size_t first, std::size_t n, unsigned char* room) {
            const std::size_t want = n * BINARY_RECORD;
            const std::uint64_t at = BINARY_HEADER + std::uint64_t{first} * BINARY_RECORD;
            std::size_t got = 0;
            while (got < want) {
                const std::size_t k = file.read_at(reinterpret_cast<char*>(room) + got, want - got, at + got);
                if (k == 0) break;
                got += k;
            }
            if (got < want) came_short = true;
            return got < want ? nullptr : static_cast<const unsigned char*>(room);
        });
    } catch (const ValueError&) {
        // Records read past a place where the file ended mean nothing.
        if (!came_short) throw;
        return std::nullopt;
    }
    if (!stl) return std::nullopt;
    char probe = 0;
    if (file.read_at(&probe, 1, BINARY_HEADER + std::uint64_t{count} * BINARY_RECORD) != 0) return std::nullopt;
    return stl;
}

// Read triangle by triangle, so that input that is no STL (a corner that is
// not a finite number, more or fewer bytes than announced) stops the reading
// where it shows.
std::vector<std::array<Vec3, 3>> read_binary_stream(InputFile& file, std::string_view header, std::string rest) {
    const std::uint64_t count = read_u32_le(reinterpret_cast<const unsigned char*>(header.data()) + 80);
    const std::uint64_t announced = BINARY_HEADER + count * BINARY_RECORD;
    std::vector<std::array<Vec3, 3>> triangles;
    unsigned char record[BINARY_RECORD];
    std::uint64_t held = BINARY_HEADER;
    auto fill = [&](unsigned char* into, std::size_t want) {
        std::size_t got = std::min(want, rest.size());
        std::memcpy(into, rest.data(), got);
        rest.erase(0, got);
        while (got < want) {
            const std::size_t n = file.read(reinterpret_cast<char*>(into) + got, want - got);
            if (n == 0) break;
            got += n;
        }
        held += got;
        return got == want;
    };
    for (std::uint64_t t = 0; t < count; ++t) {
        if (!fill(record, BINARY_RECORD))
            throw ValueError("binary STL announces " + std::to_string(count) + " triangles (" +
                             std::to_string(announced) + " bytes) but holds " + std::to_string(held) + " bytes");
        std::array<Vec3, 3> tri;
        for (int c = 0; c < 3; ++c) {
            const unsigned char* corner = record + 12 + 12 * c;
            tri[c] = {read_f32_le(corner), read_f32_le(corner + 4), read_f32_le(corner + 8)};
            if (!finite(tri[c]))
                throw ValueError("binary STL, triangle " + std::to_string(t + 1) + " of " + std::to_string(count) +
                                 ": a corner coordinate is not a finite number");
        }
        triangles.push_back(tri);
    }
    unsigned char probe = 0;
    if (fill(&probe, 1))
        throw ValueError("binary STL announces " + std::to_string(count) + " triangles (" +
                         std::to_string(announced) + " bytes) but the input goes on past them");
    return triangles;
}

}  // namespace ormavex::mesh_detail
