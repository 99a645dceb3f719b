// Equal corners merged into shared vertices, on all cores, and the distinct
// vertices of a table counted.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/heap_policy.h"
#include "platform/mesh/mesh_internal.h"
#include "platform/parallel.h"
#include "utils/errors.h"

namespace ormavex::mesh_detail {

namespace {

/// The hash of a corner's exact coordinates (0.0 and -0.0 hash alike).
std::uint64_t corner_hash(const Vec3& v) {
    auto bits = [](double d) {
        d += 0.0;  // -0.0 hashes as 0.0
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    std::uint64_t h = bits(v.x) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ bits(v.y)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 32) ^ bits(v.z)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

/// The vertex table and faces of `triangle_count` triangles whose corner `k`
/// (corner k % 3 of triangle k / 3) is `corner(k)`: exactly equal corners (0.0
/// and -0.0 are equal) become one vertex, vertices numbered in the order of
/// their first appearance. ValueError for a corner that is not finite.
///
/// The corners are split by hash into shards, each merged on its own core
/// against the earliest equal corner of its shard; the numbering then follows
/// the corners in order, so the result does not depend on the split.
template <class Corner>
std::pair<std::vector<Vec3>, std::vector<TriangleMesh::Face>> merge_corners(std::size_t triangle_count,
                                                                             const Corner& corner) {
    if (triangle_count > std::numeric_limits<std::uint32_t>::max() / 3)
        throw ValueError("mesh has too many triangles");
    const std::size_t corner_count = 3 * triangle_count;
    constexpr std::size_t PIECE = 3 * 16384;  // corners per piece of a parallel pass
    const std::size_t pieces = (corner_count + PIECE - 1) / PIECE;
    std::size_t shard_bits = 0;
    while (shard_bits < 6 && (corner_count >> (16 + shard_bits)) > 0) ++shard_bits;
    const std::size_t shards = std::size_t{1} << shard_bits;
    auto shard_of = [shard_bits](std::uint64_t hash) {
        return shard_bits == 0 ? std::size_t{0} : static_cast<std::size_t>(hash >> (64 - shard_bits));
    };

    // Hashes, the finite check and the size of every piece's part of each shard.
    std::vector<std::uint64_t> hashes(corner_count);
    std::vector<std::uint32_t> piece_shard_counts(pieces * shards, 0);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t* counts = &piece_shard_counts[piece * shards];
            for (std::size_t k = piece * PIECE; k < std::min(corner_count, (piece + 1) * PIECE); ++k) {
                const Vec3 v = corner(k);
                if (!finite(v)) throw ValueError("mesh vertex coordinates must be finite numbers");
                hashes[k] = corner_hash(v);
                ++counts[shard_of(hashes[k])];
            }
        }
    });

    // The corners of each shard in their order (a counting sort).
    std::vector<std::size_t> shard_start(shards + 1, 0);
    std::vector<std::uint32_t> piece_shard_at(pieces * shards);
    {
        std::size_t at = 0;
        for (std::size_t sh = 0; sh < shards; ++sh) {
            shard_start[sh] = at;
            for (std::size_t piece = 0; piece < pieces; ++piece) {
                piece_shard_at[piece * shards + sh] = static_cast<std::uint32_t>(at);
                at += piece_shard_counts[piece * shards + sh];
            }
        }
        shard_start[shards] = at;
    }
    std::vector<std::uint32_t> by_shard(corner_count);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t* at = &piece_shard_at[piece * shards];
            for (std::size_t k = piece * PIECE; k < std::min(corner_count, (piece + 1) * PIECE); ++k)
                by_shard[at[shard_of(hashes[k])]++] = static_cast<std::uint32_t>(k);
        }
    });

    // The earliest equal corner of every corner: an open-addressing table per
    // shard, probed linearly, at least twice as large as the corners it holds.
    constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> earliest(corner_count);
    parallel_pieces(shards, 1, [&](std::size_t first_shard, std::size_t end_shard) {
        std::vector<std::uint32_t> slots;
        for (std::size_t sh = first_shard; sh < end_shard; ++sh) {
            const std::size_t begin = shard_start[sh], end = shard_start[sh + 1];
            std::size_t capacity = 16;
            while (capacity < 2 * (end - begin)) capacity *= 2;
            slots.assign(capacity, EMPTY);
            const std::size_t mask = capacity - 1;
            for (std::size_t n = begin; n < end; ++n) {
                const std::uint32_t k = by_shard[n];
                const std::uint64_t hash = hashes[k];
                for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                    const std::uint32_t known = slots[at];
                    if (known == EMPTY) {
                        slots[at] = k;
                        earliest[k] = k;
                        break;
                    }
                    if (hashes[known] == hash) {
                        const Vec3 a = corner(known), b = corner(k);
                        if (a.x == b.x && a.y == b.y && a.z == b.z) {
                            earliest[k] = known;
                            break;
                        }
                    }
                }
            }
        }
    });
    hashes = {};

    // Vertex numbers in the order of first appearance: each piece counts its
    // first appearances, the counts give each piece its first number.
    std::vector<std::uint32_t> piece_new(pieces + 1, 0);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t count = 0;
            for (std::size_t k = piece * PIECE; k < std::min(corner_count, (piece + 1) * PIECE); ++k)
                count += earliest[k] == k ? 1 : 0;
            piece_new[piece + 1] = count;
        }
    });
    for (std::size_t piece = 0; piece < pieces; ++piece) piece_new[piece + 1] += piece_new[piece];
    std::vector<Vec3> vertices(piece_new[pieces]);
    std::vector<std::uint32_t>& number = by_shard;  // the vertex number of each first appearance
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t next = piece_new[piece];
            for (std::size_t k = piece * PIECE; k < std::min(corner_count, (piece + 1) * PIECE); ++k) {
                if (earliest[k] != k) continue;
                vertices[next] = corner(k);
                number[k] = next++;
            }
        }
    });
    std::vector<TriangleMesh::Face> faces(triangle_count);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            for (std::size_t k = piece * PIECE; k < std::min(corner_count, (piece + 1) * PIECE); ++k)
                faces[k / 3][k % 3] = number[earliest[k]];
        }
    });
    return {std::move(vertices), std::move(faces)};
}

/// The number of distinct keys among `key_of(0 .. count - 1)`. The keys are
/// first spread by hash over buckets small enough to stay in the cache, then
/// each bucket is counted with a table of its own, so no key is looked up in
/// memory far away.
template <class KeyOf>
std::size_t count_distinct_keys(std::size_t count, const KeyOf& key_of) {
    constexpr std::size_t PIECE = 3 * 16384;
    const std::size_t pieces = (count + PIECE - 1) / PIECE;
    std::size_t bucket_bits = 0;
    while (bucket_bits < 16 && (count >> bucket_bits) > 4096) ++bucket_bits;
    const std::size_t buckets = std::size_t{1} << bucket_bits;
    auto bucket_of = [bucket_bits](std::uint64_t hash) {
        return bucket_bits == 0 ? std::size_t{0} : static_cast<std::size_t>(hash >> (64 - bucket_bits));
    };
    auto piece_end = [count](std::size_t piece) { return std::min(count, (piece + 1) * PIECE); };

    std::vector<std::uint32_t> at(pieces * buckets, 0);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t* counts = &at[piece * buckets];
            for (std::size_t k = piece * PIECE; k < piece_end(piece); ++k) ++counts[bucket_of(float_key_hash(key_of(k)))];
        }
    });
    std::vector<std::size_t> bucket_start(buckets + 1, 0);
    {
        std::uint32_t next = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            bucket_start[b] = next;
            for (std::size_t piece = 0; piece < pieces; ++piece) {
                const std::uint32_t n = at[piece * buckets + b];
                at[piece * buckets + b] = next;
                next += n;
            }
        }
        bucket_start[buckets] = next;
    }
    std::unique_ptr<FloatKey[]> keys(new FloatKey[count]);
    map_pages_for_writing(keys.get(), count * sizeof(FloatKey));
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t* next = &at[piece * buckets];
            for (std::size_t k = piece * PIECE; k < piece_end(piece); ++k) {
                const FloatKey key = key_of(k);
                keys[next[bucket_of(float_key_hash(key))]++] = key;
            }
        }
    });
    std::vector<std::size_t> distinct(buckets, 0);
    parallel_pieces(buckets, 16, [&](std::size_t first_bucket, std::size_t end_bucket) {
        std::vector<FloatKey> slots;
        std::vector<std::uint32_t> stamp;
        std::uint32_t round = 0;
        for (std::size_t b = first_bucket; b < end_bucket; ++b) {
            const std::size_t n = bucket_start[b + 1] - bucket_start[b];
            std::size_t capacity = 16;
            while (capacity < 2 * n) capacity *= 2;
            if (slots.size() < capacity) {
                slots.assign(capacity, FloatKey{});
                stamp.assign(capacity, 0);
                round = 0;
            }
            ++round;
            const std::size_t mask = capacity - 1;
            std::size_t found = 0;
            for (std::size_t i = bucket_start[b]; i < bucket_start[b + 1]; ++i) {
                const FloatKey& key = keys[i];
                for (std::size_t slot = float_key_hash(key) & mask;; slot = (slot + 1) & mask) {
                    if (stamp[slot] != round) {
                        stamp[slot] = round;
                        slots[slot] = key;
                        ++found;
                        break;
                    }
                    if (slots[slot] == key) break;
                }
            }
            distinct[b] = found;
        }
    });
    std::size_t total = 0;
    for (const std::size_t n : distinct) total += n;
    return total;
}

}  // namespace

MergedCorners merge_triangle_corners(const std::vector<std::array<Vec3, 3>>& triangles) {
    return merge_corners(triangles.size(), [&triangles](std::size_t k) { return triangles[k / 3][k % 3]; });
}

MergedCorners merge_binary_corners(const unsigned char* bytes, std::uint32_t count) {
    return merge_corners(count, [bytes](std::size_t k) { return binary_corner(bytes, k); });
}

std::size_t count_distinct_float_vertices(const std::vector<Vec3>& vertices) {
    return count_distinct_keys(vertices.size(), [&vertices](std::size_t k) {
        auto bits = [](double d) {
            const auto f = static_cast<float>(d);  // exact: every vertex was read as a float
            std::uint32_t b;
            std::memcpy(&b, &f, sizeof b);
            return b;
        };
        return FloatKey{bits(vertices[k].x), bits(vertices[k].y), bits(vertices[k].z)};
    });
}

}  // namespace ormavex::mesh_detail
