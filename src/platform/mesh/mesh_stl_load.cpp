// STL content and files: which kind they hold, a regular file read whole on all
// cores or as it is parsed, a stream read as far as it goes, and the errors
// that name the file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mesh/mesh_internal.h"
#include "platform/parallel.h"
#include "platform/text_file.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

using namespace mesh_detail;

namespace {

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

UnmergedStl TriangleMesh::load_stl_unmerged(const std::string& path) {
    UnmergedRead read = load_stl_file<UnmergedRead>(
        path, parse_binary_unmerged,
        [](TriangleMesh mesh) {
            const std::size_t vertices = mesh.vertices().size();
            return UnmergedRead{UnmergedStl{std::move(mesh), vertices}, std::nullopt};
        },
        read_unmerged_pieces);
    UnmergedStl& stl = read.stl;
    // Every vertex is within reach when the box of them all is.
    if (read.bounds && within_reach(read.bounds->min) && within_reach(read.bounds->max)) {
        stl.mesh.know_bounds(*read.bounds);
        return std::move(stl);
    }
    stl.mesh = checked_mesh(path, std::move(stl.mesh));
    stl.mesh.know_bounds_from_vertices();
    return std::move(stl);
}

}  // namespace ormavex
