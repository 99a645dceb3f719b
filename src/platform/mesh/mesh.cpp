#include "platform/mesh/mesh.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text_file.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/mesh/vec3_math.h"
#include "utils/number_text.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

double coord(const Vec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// Finite and within MAX_MESH_COORDINATE of the origin on every axis.
bool within_reach(const Vec3& v) {
    return std::fabs(v.x) <= MAX_MESH_COORDINATE && std::fabs(v.y) <= MAX_MESH_COORDINATE &&
           std::fabs(v.z) <= MAX_MESH_COORDINATE;
}


/// Content that is neither a binary STL of its size nor ASCII.
class NotAnStl : public ValueError {
public:
    using ValueError::ValueError;
};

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

std::uint32_t read_u32_le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float read_f32_le(const unsigned char* p) {
    const std::uint32_t bits = read_u32_le(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

constexpr std::size_t BINARY_HEADER = 84;
constexpr std::size_t BINARY_RECORD = 50;

/// The triangles of a binary STL whose size matches its announced count,
/// corners merged.
std::pair<std::vector<Vec3>, std::vector<TriangleMesh::Face>> parse_binary(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t count = read_u32_le(bytes + 80);
    // Skip the stored normal (12 bytes); the attribute word follows the corners.
    return merge_corners(count, [bytes](std::size_t k) {
        const unsigned char* rec = bytes + BINARY_HEADER + (k / 3) * BINARY_RECORD + 12 + 12 * (k % 3);
        return Vec3{read_f32_le(rec), read_f32_le(rec + 4), read_f32_le(rec + 8)};
    });
}

/// The three coordinates of a point as the bits of 32-bit floats.
struct FloatKey {
    std::uint32_t x, y, z;
    bool operator==(const FloatKey&) const = default;
};

std::uint64_t float_key_hash(const FloatKey& key) {
    std::uint64_t h = (std::uint64_t{key.x} << 32 | key.y) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ key.z) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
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

/// Where the triangle records of an unmerged reading come from: given the
/// first triangle and the number of triangles of a piece, and room for that
/// many records, a pointer to their bytes, or nullptr when they cannot all be
/// had (the file came short).
using RecordSource = std::function<const unsigned char*(std::size_t first, std::size_t count, unsigned char* room)>;

constexpr std::size_t UNMERGED_PIECE = 16384;  // triangles

/// The triangles of a binary STL of `count` triangles, read for their
/// positions only, together with the number of vertices the merged reading
/// gives. Corners are merged only where that is cheap: the triangles are read
/// in pieces on all cores, and within a piece a corner equal to the one last
/// kept in its slot of a small table takes that vertex, any other corner a new
/// one. Vertices are numbered piece by piece in the order of the triangles, so
/// the result does not depend on the number of cores. None when a piece's
/// records cannot be had, or when a coordinate is -0.0 (merging gives each
/// corner the sign of the first equal one, which only the full merge tells).
std::optional<UnmergedStl> parse_unmerged_pieces(std::uint32_t count, const RecordSource& source) {
    if (count > std::numeric_limits<std::uint32_t>::max() / 3) throw ValueError("mesh has too many triangles");

    constexpr std::size_t PIECE = UNMERGED_PIECE;
    constexpr std::size_t SLOTS = std::size_t{1} << 15;
    constexpr std::uint32_t NO_VERTEX = std::numeric_limits<std::uint32_t>::max();
    const std::size_t pieces = (std::size_t{count} + PIECE - 1) / PIECE;
    std::vector<std::vector<FloatKey>> piece_vertices(pieces);
    std::vector<TriangleMesh::Face> faces(count);
    // A coordinate of -0.0 anywhere, and a piece whose records could not be had.
    std::vector<char> negative_zero(pieces, 0);
    std::atomic<bool> came_short{false};
    // Each worker takes the next piece until none is left, keeping its table
    // and its room for records from one piece to the next.
    std::atomic<std::size_t> next_piece{0};
    parallel_pieces(std::min(pieces, parallel_width()), 1, [&](std::size_t, std::size_t) {
        struct Slot {
            FloatKey key;
            std::uint32_t vertex;
        };
        std::vector<Slot> slots(SLOTS);
        const std::unique_ptr<unsigned char[]> room(new unsigned char[PIECE * BINARY_RECORD]);
        for (std::size_t piece = next_piece++; piece < pieces && !came_short; piece = next_piece++) {
            if (interrupt_pending()) return;
            const std::size_t first = piece * PIECE;
            const std::size_t end = std::min<std::size_t>(count, first + PIECE);
            const unsigned char* records = source(first, end - first, room.get());
            if (records == nullptr) {
                came_short = true;
                return;
            }
            std::fill(slots.begin(), slots.end(), Slot{{0, 0, 0}, NO_VERTEX});
            std::vector<FloatKey>& vertices = piece_vertices[piece];
            for (std::size_t t = first; t < end; ++t) {
                const unsigned char* rec = records + (t - first) * BINARY_RECORD + 12;
                for (std::size_t k = 0; k < 3; ++k) {
                    const unsigned char* c = rec + 12 * k;
                    const FloatKey key{read_u32_le(c), read_u32_le(c + 4), read_u32_le(c + 8)};
                    Slot& slot = slots[(float_key_hash(key) >> 40) & (SLOTS - 1)];
                    if (slot.vertex == NO_VERTEX || !(slot.key == key)) {
                        for (const std::uint32_t b : {key.x, key.y, key.z}) {
                            if ((b & 0x7F800000u) == 0x7F800000u)
                                throw ValueError("mesh vertex coordinates must be finite numbers");
                            if (b == 0x80000000u) negative_zero[piece] = 1;
                        }
                        slot = {key, static_cast<std::uint32_t>(vertices.size())};
                        vertices.push_back(key);
                    }
                    faces[t][k] = slot.vertex;
                }
            }
        }
    });
    if (came_short) return std::nullopt;
    if (std::find(negative_zero.begin(), negative_zero.end(), 1) != negative_zero.end()) return std::nullopt;
    std::vector<std::size_t> first_vertex(pieces + 1, 0);
    for (std::size_t piece = 0; piece < pieces; ++piece)
        first_vertex[piece + 1] = first_vertex[piece] + piece_vertices[piece].size();
    std::vector<Vec3> vertices(first_vertex[pieces]);
    auto to_float = [](std::uint32_t b) {
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    };
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            Vec3* out = &vertices[first_vertex[piece]];
            for (const FloatKey& key : piece_vertices[piece]) *out++ = {to_float(key.x), to_float(key.y), to_float(key.z)};
            const auto shift = static_cast<std::uint32_t>(first_vertex[piece]);
            const std::size_t end = std::min<std::size_t>(count, (piece + 1) * PIECE);
            for (std::size_t t = piece * PIECE; t < end; ++t)
                for (std::uint32_t& v : faces[t]) v += shift;
        }
    });
    // Equal corners of different pieces are still apart: the merged count
    // counts the distinct vertices.
    piece_vertices = {};
    const std::size_t merged = count_distinct_keys(vertices.size(), [&vertices](std::size_t k) {
        auto bits = [](double d) {
            const auto f = static_cast<float>(d);  // exact: every vertex was read as a float
            std::uint32_t b;
            std::memcpy(&b, &f, sizeof b);
            return b;
        };
        return FloatKey{bits(vertices[k].x), bits(vertices[k].y), bits(vertices[k].z)};
    });
    return UnmergedStl{TriangleMesh(std::move(vertices), std::move(faces)), merged};
}

/// A binary STL held in memory whose size matches its announced count, read
/// as parse_unmerged_pieces reads it; with a -0.0 coordinate, merged in full.
UnmergedStl parse_binary_unmerged(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t count = read_u32_le(bytes + 80);
    const unsigned char* records = bytes + BINARY_HEADER;
    std::optional<UnmergedStl> stl = parse_unmerged_pieces(
        count, [records](std::size_t first, std::size_t, unsigned char*) { return records + first * BINARY_RECORD; });
    if (stl) return std::move(*stl);
    auto [merged_vertices, merged_faces] = parse_binary(data);
    const std::size_t vertex_count = merged_vertices.size();
    return {TriangleMesh(std::move(merged_vertices), std::move(merged_faces)), vertex_count};
}

/// Whether an ASCII keyword matches, in any letter case.
bool keyword_is(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i]) return false;
    }
    return true;
}

/// Where the bytes of an STL come from: in pieces, so that a file or a stream
/// is read as far as it is parsed and no further.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// The next piece of the input; empty at its end.
    virtual std::string_view next() = 0;
};

/// Content already in memory, handed out in one piece.
class ViewSource : public ByteSource {
public:
    explicit ViewSource(std::string_view data) : data_(data) {}
    std::string_view next() override {
        const std::string_view piece = data_;
        data_ = {};
        return piece;
    }

private:
    std::string_view data_;
};

/// An open file read in blocks after the bytes already taken from it. The
/// blocks are also kept in `kept` as long as it stays within `keep_limit`
/// bytes (the head included), for a second reading of the same input.
class FileSource : public ByteSource {
public:
    FileSource(InputFile& file, std::string head, std::uint64_t keep_limit)
        : file_(file), head_(std::move(head)), keep_limit_(keep_limit) {
        if (head_.size() <= keep_limit_) kept_ = head_;
        else keeping_ = false;
    }
    std::string_view next() override {
        if (!head_given_) {
            head_given_ = true;
            if (!head_.empty()) return head_;
        }
        const std::size_t n = file_.read(block_.get(), BLOCK);
        if (keeping_ && kept_.size() + n <= keep_limit_) {
            kept_.append(block_.get(), n);
        } else if (keeping_) {
            keeping_ = false;
            std::string().swap(kept_);
        }
        return {block_.get(), n};
    }
    /// Everything read so far, when it stayed within the limit.
    std::optional<std::string> take_kept() {
        if (!keeping_) return std::nullopt;
        keeping_ = false;
        return std::move(kept_);
    }

private:
    static constexpr std::size_t BLOCK = 1 << 16;
    InputFile& file_;
    std::string head_;
    bool head_given_ = false;
    std::unique_ptr<char[]> block_ = std::make_unique<char[]>(BLOCK);
    std::uint64_t keep_limit_;
    bool keeping_ = true;
    std::string kept_;
};

/// How far a stream that opens with "solid" is kept for a second, binary reading.
constexpr std::uint64_t BINARY_SOLID_KEEP = 1 << 20;

/// Whether the bytes hold one that no text holds (a control character other
/// than white space, or a byte of the upper half): the triangle count and the
/// corners of a binary STL always show one early.
bool holds_binary_bytes(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && !(c >= '\t' && c <= '\r')) || c >= 0x7F) return true;
    }
    return false;
}

/// Longest word an ASCII STL may hold: a keyword or a number is far shorter,
/// so a longer one means the input is not text of that kind at all.
constexpr std::size_t MAX_WORD = 256;
/// Longest "solid" or "endsolid" line (the name runs to the line's end).
constexpr std::size_t MAX_NAME_LINE = 1 << 16;

/// Whitespace-separated words of an ASCII STL, with the line of each, read
/// piece by piece from a source.
class Words {
public:
    explicit Words(ByteSource& source) : source_(source) {}

    bool next(std::string_view& word) {
        for (;;) {
            if (pos_ == piece_.size() && !refill()) return false;
            const char c = piece_[pos_];
            if (!is_space(c)) break;
            if (c == '\n') ++line_;
            ++pos_;
        }
        const std::size_t start = pos_;
        while (pos_ < piece_.size() && !is_space(piece_[pos_])) ++pos_;
        if (pos_ < piece_.size() || pos_ - start > MAX_WORD) {
            word = piece_.substr(start, pos_ - start);
            check_word(word);
            return true;
        }
        // The word runs on into the next piece.
        joined_.assign(piece_.substr(start));
        while (refill()) {
            while (pos_ < piece_.size() && !is_space(piece_[pos_]) && joined_.size() <= MAX_WORD)
                joined_.push_back(piece_[pos_++]);
            if (pos_ < piece_.size()) break;
        }
        word = joined_;
        check_word(word);
        return true;
    }
    /// Skips the rest of the current line (a solid's name may hold spaces).
    void skip_line() {
        std::size_t skipped = 0;
        for (;;) {
            if (pos_ == piece_.size() && !refill()) return;
            const std::size_t end = std::min(piece_.size(), pos_ + (MAX_NAME_LINE - skipped));
            const void* newline = std::memchr(piece_.data() + pos_, '\n', end - pos_);
            const std::size_t stop = newline ? static_cast<const char*>(newline) - piece_.data() : end;
            if (std::memchr(piece_.data() + pos_, '\0', stop - pos_)) fail("a NUL byte: this is not text");
            skipped += stop - pos_;
            pos_ = stop;
            if (newline) return;
            if (skipped >= MAX_NAME_LINE)
                fail("a line longer than " + std::to_string(MAX_NAME_LINE) + " bytes after 'solid'");
        }
    }
    std::size_t line() const { return line_; }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ValueError("ASCII STL, line " + std::to_string(line_) + ": " + what);
    }
    void check_word(std::string_view word) const {
        if (word.find('\0') != std::string_view::npos) fail("a NUL byte: this is not text");
        if (word.size() > MAX_WORD) fail("a word longer than " + std::to_string(MAX_WORD) + " bytes: this is not an STL");
    }
    bool refill() {
        piece_ = source_.next();
        pos_ = 0;
        return !piece_.empty();
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    ByteSource& source_;
    std::string_view piece_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::string joined_;
};

[[noreturn]] void ascii_error(const Words& words, const std::string& what) {
    throw ValueError("ASCII STL, line " + std::to_string(words.line()) + ": " + what);
}

void expect(Words& words, std::string_view keyword) {
    std::string_view w;
    if (!words.next(w)) ascii_error(words, "expected '" + std::string(keyword) + "', found the end of the file");
    if (!keyword_is(w, keyword)) ascii_error(words, "expected '" + std::string(keyword) + "', found '" + std::string(w) + "'");
}

double read_number(Words& words) {
    std::string_view w;
    if (!words.next(w)) ascii_error(words, "expected a number, found the end of the file");
    std::string_view digits = w;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        ascii_error(words, "expected a finite number, found '" + std::string(w) + "'");
    return value;
}

std::vector<std::array<Vec3, 3>> parse_ascii(ByteSource& source) {
    Words words(source);
    std::vector<std::array<Vec3, 3>> triangles;
    std::string_view w;
    bool in_solid = false;
    while (words.next(w)) {
        if (keyword_is(w, "solid")) {
            if (in_solid) ascii_error(words, "'solid' inside a solid");
            in_solid = true;
            words.skip_line();
        } else if (keyword_is(w, "endsolid")) {
            if (!in_solid) ascii_error(words, "'endsolid' without 'solid'");
            in_solid = false;
            words.skip_line();
        } else if (keyword_is(w, "facet")) {
            if (!in_solid) ascii_error(words, "'facet' outside a solid");
            expect(words, "normal");
            for (int i = 0; i < 3; ++i) read_number(words);
            expect(words, "outer");
            expect(words, "loop");
            std::array<Vec3, 3> tri;
            for (int c = 0; c < 3; ++c) {
                expect(words, "vertex");
                tri[c].x = read_number(words);
                tri[c].y = read_number(words);
                tri[c].z = read_number(words);
            }
            std::string_view end_loop;
            if (!words.next(end_loop) || !keyword_is(end_loop, "endloop"))
                ascii_error(words, "a facet must have exactly 3 vertices");
            expect(words, "endfacet");
            triangles.push_back(tri);
        } else {
            ascii_error(words, "unexpected '" + std::string(w) + "'");
        }
    }
    if (in_solid) ascii_error(words, "missing 'endsolid'");
    return triangles;
}

/// Whether the text opens with the word "solid" (any letter case) after white
/// space; also true for a prefix that holds nothing but white space yet.
bool starts_with_solid(std::string_view data, bool prefix_only = false) {
    std::size_t i = 0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    if (prefix_only && data.size() - i < 5) return keyword_is(data.substr(i), std::string_view("solid").substr(0, data.size() - i));
    return data.size() - i >= 5 && keyword_is(data.substr(i, 5), "solid");
}

/// The error for content that is neither a binary STL of its size nor ASCII.
[[noreturn]] void not_an_stl(std::uint64_t size, std::string_view header) {
    if (size >= BINARY_HEADER) {
        const std::uint64_t count = read_u32_le(reinterpret_cast<const unsigned char*>(header.data()) + 80);
        throw NotAnStl("binary STL announces " + std::to_string(count) + " triangles (" +
                       std::to_string(BINARY_HEADER + count * BINARY_RECORD) + " bytes) but holds " +
                       std::to_string(size) + " bytes");
    }
    throw NotAnStl("not an STL file: " + std::to_string(size) +
                     " bytes, too short for a binary STL and not an ASCII solid");
}

bool binary_size_matches(std::uint64_t size, std::string_view header) {
    if (size < BINARY_HEADER || header.size() < BINARY_HEADER) return false;
    const std::uint64_t count = read_u32_le(reinterpret_cast<const unsigned char*>(header.data()) + 80);
    return BINARY_HEADER + count * BINARY_RECORD == size;
}

}  // namespace

// ---- bounding-volume hierarchy ------------------------------------------------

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

namespace {

constexpr std::uint32_t LEAF_SIZE = 4;

}  // namespace

const TriangleMesh::Tables& TriangleMesh::tables() const {
    static const Tables none;
    return tables_ ? *tables_ : none;
}

TriangleMesh::TriangleMesh() : tables_(std::make_shared<const Tables>()), derived_(std::make_shared<Derived>()) {}

TriangleMesh::TriangleMesh(std::vector<Vec3> vertices, std::vector<Face> faces)
    : tables_(std::make_shared<const Tables>(Tables{std::move(vertices), std::move(faces)})),
      derived_(std::make_shared<Derived>()) {
    const std::vector<Vec3>& table = tables_->vertices;
    const std::vector<Face>& all_faces = tables_->faces;
    // Checked on all cores; the first bad vertex and the first bad face are
    // found as a walk in order finds them.
    constexpr std::size_t PIECE = 65536;
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> bad_vertex((table.size() + PIECE - 1) / PIECE, none);
    parallel_pieces(table.size(), PIECE, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if (!finite(table[k])) {
                bad_vertex[begin / PIECE] = k;
                return;
            }
        }
    });
    for (const std::size_t k : bad_vertex) {
        if (k != none) throw ValueError("mesh vertex coordinates must be finite numbers");
    }
    std::vector<std::size_t> bad_face((all_faces.size() + PIECE - 1) / PIECE, none);
    parallel_pieces(all_faces.size(), PIECE, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Face& f = all_faces[k];
            if (f[0] >= table.size() || f[1] >= table.size() || f[2] >= table.size()) {
                bad_face[begin / PIECE] = k;
                return;
            }
        }
    });
    for (const std::size_t k : bad_face) {
        if (k == none) continue;
        for (std::uint32_t i : all_faces[k]) {
            if (i >= table.size())
                throw ValueError("mesh face refers to vertex " + std::to_string(i) + " of " +
                                 std::to_string(table.size()));
        }
    }
}

TriangleMesh TriangleMesh::from_triangles(const std::vector<std::array<Vec3, 3>>& triangles) {
    auto [vertices, faces] =
        merge_corners(triangles.size(), [&triangles](std::size_t k) { return triangles[k / 3][k % 3]; });
    return TriangleMesh(std::move(vertices), std::move(faces));
}

TriangleMesh TriangleMesh::parse_stl(std::string_view data) {
    if (binary_size_matches(data.size(), data)) {
        auto [vertices, faces] = parse_binary(data);
        return TriangleMesh(std::move(vertices), std::move(faces));
    }
    if (starts_with_solid(data)) {
        ViewSource source(data);
        return from_triangles(parse_ascii(source));
    }
    not_an_stl(data.size(), data);
}

namespace {

/// The triangles of a binary STL arriving on a stream of unknown length after
/// its header: read triangle by triangle, so that input that is no STL (a
/// corner that is not a finite number, more or fewer bytes than announced)
/// stops the reading where it shows.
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

}  // namespace

namespace {

/// Reads an STL file: `binary(data)` makes the result of a regular binary file
/// of its announced size, read whole; every other input (ASCII, a stream, a
/// file that grew while it was read) becomes a mesh with equal corners merged,
/// which `merged(mesh)` turns into the result. `in_pieces(file, count)` may
/// first make the result of a regular binary file from the file itself, piece
/// by piece; where it gives none, the file is read whole.
template <class Result, class Binary, class Merged, class InPieces>
Result load_stl_file(const std::string& path, const Binary& binary, const Merged& merged, const InPieces& in_pieces) {
    InputFile file(path);
    const bool regular = file.is_regular();
    const std::uint64_t size = file.size();
    try {
        std::string head;
        {
            char buf[BINARY_HEADER];
            while (head.size() < BINARY_HEADER) {
                const std::size_t n = file.read(buf, BINARY_HEADER - head.size());
                if (n == 0) break;
                head.append(buf, n);
            }
        }
        // Input that ends within the header is parsed as it is.
        if (head.size() < BINARY_HEADER) return merged(TriangleMesh::parse_stl(head));
        if (regular) {
            // The size tells a binary STL from an ASCII one before the rest is
            // read: a binary one must be exactly as long as its triangle count
            // says, anything else must open as an ASCII solid, which is parsed
            // as it is read.
            if (binary_size_matches(size, head)) {
                if (std::optional<Result> read = in_pieces(file, read_u32_le(reinterpret_cast<const unsigned char*>(head.data()) + 80)))
                    return std::move(*read);
                // The file's size is read straight into a buffer that is not
                // cleared first; a file that turns out longer (it grew
                // meanwhile) is read on as any stream.
                const auto total = static_cast<std::size_t>(size);
                std::unique_ptr<char[]> whole(new char[total]);
                std::memcpy(whole.get(), head.data(), head.size());
                // The rest in parts read side by side on all cores (each
                // touches its own pages of the buffer); the first part that
                // comes short marks where the file ended.
                constexpr std::size_t PART = std::size_t{1} << 22;
                const std::size_t parts = (total - head.size() + PART - 1) / PART;
                auto part_begin = [&](std::size_t part) { return head.size() + part * PART; };
                auto part_size = [&](std::size_t part) { return std::min(PART, total - part_begin(part)); };
                std::vector<std::size_t> part_held(parts, 0);
                parallel_pieces(parts, 1, [&](std::size_t first, std::size_t last) {
                    for (std::size_t part = first; part < last; ++part) {
                        std::size_t got = 0;
                        while (got < part_size(part)) {
                            const std::size_t at = part_begin(part) + got;
                            const std::size_t n = file.read_at(whole.get() + at, part_size(part) - got, at);
                            if (n == 0) break;
                            got += n;
                        }
                        part_held[part] = got;
                    }
                });
                std::size_t held = head.size();
                for (std::size_t part = 0; part < parts; ++part) {
                    held += part_held[part];
                    if (part_held[part] < part_size(part)) break;
                }
                file.seek(held);
                char probe = 0;
                const std::size_t more = held == total ? file.read(&probe, 1) : 0;
                if (more == 0) {
                    const std::string_view data(whole.get(), held);
                    if (binary_size_matches(data.size(), data)) return binary(data);
                    return merged(TriangleMesh::parse_stl(data));
                }
                return merged(TriangleMesh::from_triangles(read_binary_stream(file, head, std::string(whole.get() + BINARY_HEADER,
                                                                                  held - BINARY_HEADER) + probe)));
            }
            if (!starts_with_solid(head, true)) not_an_stl(size, head);
            FileSource source(file, std::move(head), 0);
            return merged(TriangleMesh::from_triangles(parse_ascii(source)));
        }
        // A stream: its length is known only at its end.
        if (starts_with_solid(head, true)) {
            // Some binary files open with "solid" too. Read as text, such a
            // file fails within its first lines: the bytes are kept that far
            // (and no further than its triangle count announces) for a binary
            // reading if the text fails.
            const std::uint64_t announced =
                BINARY_HEADER +
                read_u32_le(reinterpret_cast<const unsigned char*>(head.data()) + 80) * std::uint64_t{BINARY_RECORD};
            const std::string header = head;
            FileSource source(file, std::move(head), std::min<std::uint64_t>(announced, BINARY_SOLID_KEEP));
            try {
                return merged(TriangleMesh::from_triangles(parse_ascii(source)));
            } catch (const ValueError&) {
                std::optional<std::string> kept = source.take_kept();
                if (!kept || !holds_binary_bytes(std::string_view(*kept).substr(80))) throw;
                return merged(TriangleMesh::from_triangles(read_binary_stream(file, header, kept->substr(BINARY_HEADER))));
            }
        }
        return merged(TriangleMesh::from_triangles(read_binary_stream(file, head, std::string())));
    } catch (const std::bad_alloc&) {
        throw RuntimeError("not enough memory to load the STL file " + path + " (" + std::to_string(size) +
                           " bytes)");
    } catch (const NotAnStl& e) {
        throw ValueError("'" + path + "' is neither a valid binary STL nor an ASCII STL: " + e.what());
    }
}

/// The mesh as read, once every corner is within reach: every grid, silhouette
/// and slice made of the model turns its coordinates into whole numbers, so a
/// corner no machine could reach is refused here, before any of them.
TriangleMesh checked_mesh(const std::string& path, TriangleMesh mesh) {
    for (const Vec3& v : mesh.vertices()) {
        if (!within_reach(v))
            throw ValueError("STL file '" + path + "': mesh vertex (" + float_repr(v.x) + ", " + float_repr(v.y) +
                             ", " + float_repr(v.z) + ") lies farther than " + format_fixed(MAX_MESH_COORDINATE, 0) +
                             " mm from the origin: no model is that large");
    }
    return mesh;
}

}  // namespace

TriangleMesh TriangleMesh::load_stl(const std::string& path) {
    TriangleMesh mesh = checked_mesh(path, load_stl_file<TriangleMesh>(
                                               path, [](std::string_view data) { return parse_stl(data); },
                                               [](TriangleMesh mesh) { return mesh; },
                                               [](InputFile&, std::uint32_t) { return std::optional<TriangleMesh>(); }));
    mesh.know_bounds_from_vertices();
    return mesh;
}

namespace {

/// The unmerged reading of a regular binary STL of `count` triangles straight
/// from the file, each piece's records read into its thread's own room, so
/// that the file is never held whole. None when the file turns out shorter or
/// longer than its count says (it changed while it was read: read whole, it
/// is judged as it then stands) or has a -0.0 coordinate (merged in full).
std::optional<UnmergedStl> read_unmerged_pieces(InputFile& file, std::uint32_t count) {
    std::optional<UnmergedStl> stl;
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

}  // namespace

UnmergedStl TriangleMesh::load_stl_unmerged(const std::string& path) {
    UnmergedStl stl = load_stl_file<UnmergedStl>(
        path, parse_binary_unmerged,
        [](TriangleMesh mesh) {
            const std::size_t vertices = mesh.vertices().size();
            return UnmergedStl{std::move(mesh), vertices};
        },
        read_unmerged_pieces);
    stl.mesh = checked_mesh(path, std::move(stl.mesh));
    stl.mesh.know_bounds_from_vertices();
    return stl;
}

void TriangleMesh::know_bounds_from_vertices() const {
    const std::vector<Vec3>& vertex_table = vertices();
    if (faces().empty() || vertex_table.empty()) return;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const MeshBounds empty{{inf, inf, inf}, {-inf, -inf, -inf}};
    constexpr std::size_t PIECE = 65536;
    std::vector<MeshBounds> piece_bounds((vertex_table.size() + PIECE - 1) / PIECE, empty);
    std::vector<char> negative_zero(piece_bounds.size(), 0);
    parallel_pieces(vertex_table.size(), PIECE, [&](std::size_t begin, std::size_t end) {
        MeshBounds& b = piece_bounds[begin / PIECE];
        bool zero_below = false;
        for (std::size_t k = begin; k < end; ++k) {
            const Vec3& v = vertex_table[k];
            b.min = {std::min(b.min.x, v.x), std::min(b.min.y, v.y), std::min(b.min.z, v.z)};
            b.max = {std::max(b.max.x, v.x), std::max(b.max.y, v.y), std::max(b.max.z, v.z)};
            auto minus_zero = [](double c) { return c == 0.0 && std::signbit(c); };
            zero_below = zero_below || minus_zero(v.x) || minus_zero(v.y) || minus_zero(v.z);
        }
        negative_zero[begin / PIECE] = zero_below;
    });
    if (std::find(negative_zero.begin(), negative_zero.end(), 1) != negative_zero.end()) return;
    MeshBounds b = empty;
    for (const MeshBounds& piece : piece_bounds) {
        b.min = {std::min(b.min.x, piece.min.x), std::min(b.min.y, piece.min.y), std::min(b.min.z, piece.min.z)};
        b.max = {std::max(b.max.x, piece.max.x), std::max(b.max.y, piece.max.y), std::max(b.max.z, piece.max.z)};
    }
    Derived& derived = *derived_;
    std::call_once(derived.bounds_found, [&] { derived.bounds = b; });
}

MeshBounds TriangleMesh::bounds() const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    if (face_list.empty()) throw ValueError("mesh has no triangles");
    Derived& derived = *derived_;
    std::call_once(derived.bounds_found, [&] {
        constexpr double inf = std::numeric_limits<double>::infinity();
        auto widen = [](MeshBounds& b, const Vec3& low, const Vec3& high) {
            b.min = {std::min(b.min.x, low.x), std::min(b.min.y, low.y), std::min(b.min.z, low.z)};
            b.max = {std::max(b.max.x, high.x), std::max(b.max.y, high.y), std::max(b.max.z, high.z)};
        };
        // Pieces of faces on all cores, then the pieces' boxes in order: each
        // extreme is the first corner that reaches it (0.0 and -0.0 keep their
        // sign), as in one walk over the faces.
        constexpr std::size_t PIECE = 65536;
        const MeshBounds empty{{inf, inf, inf}, {-inf, -inf, -inf}};
        std::vector<MeshBounds> piece_bounds((face_list.size() + PIECE - 1) / PIECE, empty);
        parallel_pieces(face_list.size(), PIECE, [&](std::size_t begin, std::size_t end) {
            MeshBounds& b = piece_bounds[begin / PIECE];
            for (std::size_t k = begin; k < end; ++k)
                for (std::uint32_t i : face_list[k]) widen(b, vertex_table[i], vertex_table[i]);
        });
        MeshBounds b = empty;
        for (const MeshBounds& piece : piece_bounds) widen(b, piece.min, piece.max);
        derived.bounds = b;
    });
    return derived.bounds;
}

const TriangleMesh::Bvh& TriangleMesh::bvh() const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    Derived& derived = *derived_;
    std::call_once(derived.bvh_built, [&] {
        Bvh& bvh = derived.bvh;
        const std::size_t n = face_list.size();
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
            const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
            const std::uint32_t half = t.count / 2;
            auto begin = bvh.order.begin() + t.first;
            std::nth_element(begin, begin + half, begin + t.count, [&](std::uint32_t a, std::uint32_t b) {
                return coord(centre[a], axis) < coord(centre[b], axis);
            });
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
    double tmin = 0.0;
    double tmax = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double oa = coord(o, axis), da = coord(d, axis);
        const double margin = 1e-9 * (1.0 + std::fabs(coord(lo, axis)) + std::fabs(coord(hi, axis)));
        const double l = coord(lo, axis) - margin, h = coord(hi, axis) + margin;
        if (da == 0.0) {
            if (oa < l || oa > h) return false;
            continue;
        }
        double t1 = (l - oa) / da, t2 = (h - oa) / da;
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
    for (std::size_t r = 0; r < origins.size(); ++r) {
        if (!finite(origins[r]) || !finite(directions[r])) throw ValueError("ray coordinates must be finite numbers");
        if (directions[r] == Vec3{}) throw ValueError("ray direction must not be zero");
    }
    std::vector<RayHit> hits;
    if (face_list.empty()) return hits;
    const Bvh& tree = bvh();
    // Pieces of rays are cast on all cores, each into its own list; the lists
    // are joined in ray order.
    constexpr std::size_t PIECE = 2048;
    const std::size_t pieces = (origins.size() + PIECE - 1) / PIECE;
    std::vector<std::vector<RayHit>> piece_hits(pieces);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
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
                std::sort(ray_hits.begin(), ray_hits.end());
                for (const auto& [t, f] : ray_hits) out.push_back({o + t * d, r, f});
            }
        }
    });
    std::size_t total = 0;
    for (const auto& part : piece_hits) total += part.size();
    hits.reserve(total);
    for (const auto& part : piece_hits) hits.insert(hits.end(), part.begin(), part.end());
    return hits;
}

// ---- plane sections ------------------------------------------------------------

std::optional<SectionPath> TriangleMesh::section(const Vec3& plane_origin, const Vec3& plane_normal) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    const double length = norm(plane_normal);
    if (!(length > 0) || !std::isfinite(length)) throw ValueError("section plane normal must be a non-zero vector");
    const Vec3 n = (1.0 / length) * plane_normal;

    std::vector<double> side(vertex_table.size());
    for (std::size_t i = 0; i < vertex_table.size(); ++i) side[i] = dot(vertex_table[i] - plane_origin, n);
    auto below = [&](std::uint32_t i) { return side[i] < 0.0; };

    // A crossing point is the vertex itself when it lies on the plane, else the
    // point on the edge; keyed so that neighbouring faces share it. Edge keys have
    // first < second, vertex keys first == second.
    struct KeyHash {
        std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& k) const {
            return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.first) << 32) | k.second);
        }
    };
    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::size_t, KeyHash> point_of_key;
    SectionPath result;
    result.plane_origin = plane_origin;
    result.plane_normal = n;

    auto crossing_point = [&](std::uint32_t a, std::uint32_t b) -> std::size_t {
        std::pair<std::uint32_t, std::uint32_t> key;
        Vec3 p;
        if (!below(a) && side[a] == 0.0) {
            key = {a, a};
            p = vertex_table[a];
        } else if (!below(b) && side[b] == 0.0) {
            key = {b, b};
            p = vertex_table[b];
        } else {
            if (a > b) std::swap(a, b);
            key = {a, b};
            const double t = side[a] / (side[a] - side[b]);
            p = vertex_table[a] + t * (vertex_table[b] - vertex_table[a]);
        }
        auto [it, inserted] = point_of_key.try_emplace(key, result.vertices.size());
        if (inserted) result.vertices.push_back(p);
        return it->second;
    };

    struct Segment {
        std::size_t from, to;
    };
    std::vector<Segment> segments;
    for (const Face& f : face_list) {
        const int count_below = below(f[0]) + below(f[1]) + below(f[2]);
        if (count_below == 0 || count_below == 3) continue;
        std::size_t ends[2];
        int found = 0;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = f[e], b = f[(e + 1) % 3];
            if (below(a) != below(b)) ends[found++] = crossing_point(a, b);
        }
        if (ends[0] == ends[1]) continue;
        // Orient along normal x face normal: counter-clockwise around solid
        // material seen from the normal's side, for outward-facing triangles.
        const Vec3& va = vertex_table[f[0]];
        const Vec3 face_normal = cross(vertex_table[f[1]] - va, vertex_table[f[2]] - va);
        const Vec3 along = cross(n, face_normal);
        if (dot(result.vertices[ends[1]] - result.vertices[ends[0]], along) < 0) std::swap(ends[0], ends[1]);
        segments.push_back({ends[0], ends[1]});
    }
    if (segments.empty()) return std::nullopt;

    // Chain the directed segments: open chains from points nothing leads into,
    // then the closed contours.
    const std::size_t points = result.vertices.size();
    std::vector<std::vector<std::size_t>> outgoing(points);
    std::vector<std::size_t> incoming(points, 0);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        outgoing[segments[s].from].push_back(s);
        ++incoming[segments[s].to];
    }
    std::vector<bool> used(segments.size(), false);
    std::vector<std::size_t> next_out(points, 0);
    auto walk = [&](std::size_t s) {
        std::vector<std::size_t> entity{segments[s].from};
        while (true) {
            used[s] = true;
            const std::size_t at = segments[s].to;
            entity.push_back(at);
            auto& out = outgoing[at];
            std::size_t& k = next_out[at];
            while (k < out.size() && used[out[k]]) ++k;
            if (k == out.size()) break;
            s = out[k];
        }
        result.entities.push_back(std::move(entity));
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (!used[s] && incoming[segments[s].from] == 0) walk(s);
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (!used[s]) walk(s);
    }
    return result;
}

PlanarPath SectionPath::to_planar() const {
    PlanarPath planar;
    planar.entities = entities;
    planar.vertices.reserve(vertices.size());
    if (plane_normal.x == 0.0 && plane_normal.y == 0.0) {
        for (const Vec3& v : vertices) planar.vertices.push_back({v.x, v.y});
        return planar;
    }
    // u: horizontal and perpendicular to the normal; v completes the frame.
    const Vec3 up{0.0, 0.0, 1.0};
    Vec3 u = cross(up, plane_normal);
    u = (1.0 / norm(u)) * u;
    const Vec3 v = cross(plane_normal, u);
    for (const Vec3& p : vertices) planar.vertices.push_back({dot(p, u), dot(p, v)});
    return planar;
}

std::pair<PlanarPath, std::array<std::array<double, 4>, 4>> SectionPath::to_planar_with_transform() const {
    PlanarPath planar = to_planar();
    const double offset = dot(plane_origin, plane_normal);
    Vec3 u{1.0, 0.0, 0.0}, v{0.0, 1.0, 0.0};
    if (plane_normal.x != 0.0 || plane_normal.y != 0.0) {
        u = cross(Vec3{0.0, 0.0, 1.0}, plane_normal);
        u = (1.0 / norm(u)) * u;
        v = cross(plane_normal, u);
    }
    // Planar x and y are the components along u and v; the normal component is
    // the plane's own distance, the same for every point of the section.
    const Vec3 lift = offset * plane_normal;
    std::array<std::array<double, 4>, 4> to_3d{{{u.x, v.x, plane_normal.x, lift.x},
                                                {u.y, v.y, plane_normal.y, lift.y},
                                                {u.z, v.z, plane_normal.z, lift.z},
                                                {0.0, 0.0, 0.0, 1.0}}};
    if (plane_normal.x == 0.0 && plane_normal.y == 0.0) {
        // Horizontal planes keep x and y unchanged; z is the plane's height.
        to_3d = {{{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, plane_origin.z}, {0.0, 0.0, 0.0, 1.0}}};
    }
    return {std::move(planar), to_3d};
}

std::vector<PlaneSegment> TriangleMesh::plane_segments(const Vec3& plane_origin, const Vec3& plane_normal) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    const double length = norm(plane_normal);
    if (!(length > 0) || !std::isfinite(length)) throw ValueError("section plane normal must be a non-zero vector");
    const Vec3 n = (1.0 / length) * plane_normal;
    constexpr double ON_PLANE = 1e-8;

    std::vector<double> dist(vertex_table.size());
    std::vector<signed char> sign(vertex_table.size());
    for (std::size_t i = 0; i < vertex_table.size(); ++i) {
        dist[i] = dot(vertex_table[i] - plane_origin, n);
        sign[i] = dist[i] < -ON_PLANE ? -1 : (dist[i] > ON_PLANE ? 1 : 0);
    }
    // Each edge is interpolated from its lower-numbered end, so the faces that
    // share it give exactly the same point.
    auto crossing = [&](std::uint32_t a, std::uint32_t b) {
        if (a > b) std::swap(a, b);
        const double t = dist[a] / (dist[a] - dist[b]);
        return vertex_table[a] + t * (vertex_table[b] - vertex_table[a]);
    };
    std::vector<PlaneSegment> segments;
    for (const Face& f : face_list) {
        const int s0 = sign[f[0]], s1 = sign[f[1]], s2 = sign[f[2]];
        const int zeros = (s0 == 0) + (s1 == 0) + (s2 == 0);
        if (zeros == 3) continue;
        if (zeros == 0) {
            if (s0 == s1 && s1 == s2) continue;
            Vec3 ends[2];
            int found = 0;
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t a = f[e], b = f[(e + 1) % 3];
                if (sign[a] != sign[b]) ends[found++] = crossing(a, b);
            }
            segments.push_back({ends[0], ends[1]});
        } else if (zeros == 1) {
            const int k = s0 == 0 ? 0 : (s1 == 0 ? 1 : 2);
            const std::uint32_t a = f[(k + 1) % 3], b = f[(k + 2) % 3];
            if (sign[a] == sign[b]) continue;
            segments.push_back({vertex_table[f[k]], crossing(a, b)});
        } else {
            const int k = s0 != 0 ? 0 : (s1 != 0 ? 1 : 2);
            segments.push_back({vertex_table[f[(k + 1) % 3]], vertex_table[f[(k + 2) % 3]]});
        }
    }
    return segments;
}

TriangleMesh TriangleMesh::translated(const Vec3& offset) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    std::vector<Vec3> moved = vertex_table;
    for (Vec3& v : moved) v = v + offset;
    return TriangleMesh(std::move(moved), face_list);
}

}  // namespace ormavex
