/*
 * Checks TriangleMesh through its public calls: reading STL data, building from triangles or from
 * vertices and faces, bounds, ray hits and plane sections. Input comes from three places, namely a
 * data directory, small meshes built in code, and byte strings that binary_stl packs from
 * triangles. The same bytes are sent through parse_stl, through load_stl on a disk file and
 * through load_stl on a pipe, and the resulting meshes are compared with each other. Large meshes
 * are also compared with a plain reference merge written here. Failures are checked by exception
 * type and often by exact message, so rewording an error in the mesh code breaks tests here.
 */
#include "platform/mesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../support/mesh_builders.h"
#include "../../support/scratch_dir.h"
#include "../../support/scratch_dir.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using mesh_test::add_box;
using mesh_test::box_mesh;
using mesh_test::Triangle;

// ORMAVEX_TEST_DATA has to be defined as a string when this file is compiled; the trailing slash
// lets tests append a bare file name.
const std::string DATA = std::string(ORMAVEX_TEST_DATA) + "/mesh/";

// Appends the lowest byte first whatever the host's own byte order, as binary STL requires:
// 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_f32(std::string& out, float f) {
    std::uint32_t bits;
    // Copying the bytes gives the float's bit pattern without breaking the aliasing rules, so NaN,
    // infinity and -0.0 reach the output as they are.
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(out, bits);
}

/// A binary STL of the triangles with the given 80-byte header text.
std::string binary_stl(const std::vector<Triangle>& tris, const std::string& header = "binary test part") {
    std::string out = header;
    // Pads a short header with spaces and cuts a long one, so the triangle count always starts at
    // byte 80.
    out.resize(80, ' ');
    // The count is taken from the list, so the result is self-consistent: 84 + 50 * n bytes for n
    // triangles, which is 284 for the tetrahedron. Tests that need a wrong size cut or extend the
    // returned string.
    put_u32(out, static_cast<std::uint32_t>(tris.size()));
    for (const Triangle& t : tris) {
        for (int i = 0; i < 3; ++i) put_f32(out, 0.0f);  // the stored normal is not read
        for (const Vec3& v : t) {
            // Coordinates are narrowed to single precision here. Tests that compare exactly either
            // use values a float holds, such as 8.5, or narrow their expectation in the same way.
            put_f32(out, static_cast<float>(v.x));
            put_f32(out, static_cast<float>(v.y));
            put_f32(out, static_cast<float>(v.z));
        }
        // Two zero bytes end each record: 12 for the normal, 36 for the corners and these 2 make
        // 50.
        out.push_back('\0');
        out.push_back('\0');
    }
    return out;
}

// Twelve corners but four distinct points. In order of first appearance they are (0,0,0),
// (0,10,0), (10,0,0) and (0,0,5), so the last face becomes the indices {2, 1, 3} after merging.
const std::vector<Triangle> TETRAHEDRON = {
    {{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}}},
    {{{0, 0, 0}, {10, 0, 0}, {0, 0, 5}}},
    {{{0, 0, 0}, {0, 0, 5}, {0, 10, 0}}},
    {{{10, 0, 0}, {0, 10, 0}, {0, 0, 5}}},
};

// ---- reading -------------------------------------------------------------------------

TEST(StlReading, AsciiFileMergesSharedCorners) {
    const TriangleMesh mesh = TriangleMesh::load_stl(DATA + "tetrahedron_ascii.stl");
    EXPECT_EQ(mesh.faces().size(), 4u);
    EXPECT_EQ(mesh.vertices().size(), 4u);
    // The expected box has exact values, with no tolerance: these coordinates are small whole
    // numbers that both text and floats carry unchanged.
    EXPECT_EQ(mesh.bounds(), (MeshBounds{{0, 0, 0}, {10, 10, 5}}));
    // Faces keep their corner order.
    const auto& f = mesh.faces()[3];
    EXPECT_EQ(mesh.vertices()[f[0]], (Vec3{10, 0, 0}));
    EXPECT_EQ(mesh.vertices()[f[1]], (Vec3{0, 10, 0}));
    EXPECT_EQ(mesh.vertices()[f[2]], (Vec3{0, 0, 5}));
}

TEST(StlReading, BinaryGivesTheSameMeshAsAscii) {
    const TriangleMesh ascii = TriangleMesh::load_stl(DATA + "tetrahedron_ascii.stl");
    const TriangleMesh binary = TriangleMesh::parse_stl(binary_stl(TETRAHEDRON));
    // Comparing the tables directly also fixes the vertex order, so both readers must number
    // corners alike and not merely find the same set of points.
    EXPECT_EQ(binary.vertices(), ascii.vertices());
    EXPECT_EQ(binary.faces(), ascii.faces());
    // A binary header that happens to begin with "solid" is still binary when the
    // size matches its triangle count.
    const TriangleMesh tricky = TriangleMesh::parse_stl(binary_stl(TETRAHEDRON, "solid but binary"));
    EXPECT_EQ(tricky.faces(), ascii.faces());
}

TEST(StlReading, LoadsBinaryFromDisk) {
    const ScratchDir scratch("ormavex_mesh");
    const std::filesystem::path& dir = scratch.dir;
    const std::string path = (dir / "box.stl").string();
    std::vector<Triangle> tris;
    // The corners are chosen so that single precision holds them exactly, which allows the exact
    // bounds comparison after the round trip.
    add_box(tris, {1, 2, 3}, {4, 6, 8.5});
    {
        // The inner block closes the stream, and so flushes it, before the file is loaded.
        std::ofstream f(path, std::ios::binary);
        const std::string bytes = binary_stl(tris);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const TriangleMesh mesh = TriangleMesh::load_stl(path);
    EXPECT_EQ(mesh.faces().size(), 12u);
    EXPECT_EQ(mesh.vertices().size(), 8u);
    EXPECT_EQ(mesh.bounds(), (MeshBounds{{1, 2, 3}, {4, 6, 8.5}}));
}

TEST(StlReading, MalformedInputIsAClearError) {
    std::string truncated = binary_stl(TETRAHEDRON);
    // One byte less than the 284 that four triangles need, which gives the 283 in the first
    // message.
    truncated.pop_back();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {truncated, "binary STL announces 4 triangles (284 bytes) but holds 283 bytes"},
        {"hello", "not an STL file: 5 bytes, too short for a binary STL and not an ASCII solid"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n"
         "endloop\nendfacet\nendsolid x\n",
         "ASCII STL, line 7: a facet must have exactly 3 vertices"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 zero 0\n",
         "ASCII STL, line 4: expected a finite number, found 'zero'"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 nan 0\n",
         "ASCII STL, line 4: expected a finite number, found 'nan'"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n",
         "ASCII STL, line 6: expected 'vertex', found the end of the file"},
        {"solid x\nendsolid x\nfacet", "ASCII STL, line 3: 'facet' outside a solid"},
        {"solid x", "ASCII STL, line 1: missing 'endsolid'"},
    };
    for (const auto& [data, message] : cases) {
        SCOPED_TRACE(message);
        try {
            TriangleMesh::parse_stl(data);
            // Reached when parsing succeeds. ADD_FAILURE records the failure without leaving the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_THROW(TriangleMesh::load_stl(DATA + "no_such_file.stl"), FileNotFoundError);
}

TEST(StlReading, CornersBeyondAnyMachineAreRefusedNamingTheFile) {
    // 1e28 fits a float; 1e308 only a double (ASCII). Slicing such a model
    // would turn its coordinates into integers they do not fit.
    ScratchDir dir;
    std::vector<Triangle> far = TETRAHEDRON;
    // Only the second face's copy of this corner is moved; one corner out of range among twelve is
    // enough for the whole file to be refused.
    far[1][1] = {1e28, 0, 0};
    dir.touch("far.stl", binary_stl(far));
    dir.touch("farther.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                             "vertex 0 -1e308 0\nendloop\nendfacet\nendsolid x\n");
    // At the limit a model still loads.
    std::vector<Triangle> wide = TETRAHEDRON;
    // The limit itself is allowed, only values beyond it are not. The equality checks below also
    // need the limit to survive storage as a float in the binary file.
    wide[1][1] = {MAX_MESH_COORDINATE, 0, 0};
    dir.touch("wide.stl", binary_stl(wide));
    EXPECT_EQ(TriangleMesh::load_stl(dir.path("wide.stl")).bounds().max.x, MAX_MESH_COORDINATE);
    EXPECT_EQ(TriangleMesh::load_stl_unmerged(dir.path("wide.stl")).mesh.bounds().max.x, MAX_MESH_COORDINATE);
    // The first value is 1e28 after rounding to single precision, which is why the message does
    // not show 1e28. The second is negative, so the check has to look at magnitude, and it keeps
    // its double value because it was read from text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"far.stl", "(9.99999944211969e+27, 0.0, 0.0)"},
        {"farther.stl", "(0.0, -1e+308, 0.0)"},
    };
    // Both readings refuse the model alike.
    const std::vector<std::function<void(const std::string&)>> readers = {
        [](const std::string& path) { TriangleMesh::load_stl(path); },
        [](const std::string& path) { TriangleMesh::load_stl_unmerged(path); },
    };
    for (const auto& [name, corner] : cases) {
        for (const auto& read : readers) {
            SCOPED_TRACE(name);
            try {
                read(dir.path(name));
                ADD_FAILURE() << "no error";
            } catch (const ValueError& e) {
                // The message begins with the path exactly as the caller gave it, which lets a
                // user with several models tell which one was refused.
                EXPECT_EQ(std::string(e.what()), "STL file '" + dir.path(name) + "': mesh vertex " + corner +
                                                     " lies farther than 1000000000 mm from the origin: no model is "
                                                     "that large");
            }
        }
    }
}

TEST(StlReading, AsciiVariants) {
    // Windows line ends, a solid without a name, exponents and signs, two solids.
    const std::string text =
        "solid\r\n facet normal 0 0 1\r\n  outer loop\r\n   vertex 0 0 0\r\n   vertex 1e1 0 0\r\n"
        "   vertex 0 +1.0E+01 -0\r\n  endloop\r\n endfacet\r\nendsolid\r\n"
        "solid second part\nfacet normal 0 0 0\nouter loop\nvertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\n"
        "endloop\nendfacet\nendsolid second part\n";
    const TriangleMesh mesh = TriangleMesh::parse_stl(text);
    EXPECT_EQ(mesh.faces().size(), 2u);
    // The upper z of 1 comes from the second solid, which shows that both solids end up in one
    // mesh. The -0 in the first compares equal to 0 here.
    EXPECT_EQ(mesh.bounds(), (MeshBounds{{0, 0, 0}, {10, 10, 1}}));
}

TEST(StlReading, AsciiKeywordsInAnyLetterCase) {
    const std::string text =
        "SOLID PART\n  FACET NORMAL 0 0 1\n    OUTER LOOP\n      VERTEX 0 0 0\n      VERTEX 2 0 0\n"
        "      VERTEX 0 3 0\n    ENDLOOP\n  ENDFACET\nEndSolid PART\n";
    const TriangleMesh mesh = TriangleMesh::parse_stl(text);
    EXPECT_EQ(mesh.faces().size(), 1u);
    EXPECT_EQ(mesh.bounds(), (MeshBounds{{0, 0, 0}, {2, 3, 0}}));
}

TEST(StlReading, BinaryWithoutNumbersIsRefused) {
    std::vector<Triangle> tris = TETRAHEDRON;
    // put_f32 passes the NaN's bits through, so the byte count still matches and the refusal must
    // come from looking at the coordinate.
    tris[1][2].z = NAN;
    EXPECT_THROW(TriangleMesh::parse_stl(binary_stl(tris)), ValueError);
}

TEST(StlReading, DamagedFilesFailCleanly) {
    // Cut and corrupted versions of good files: each is read or refused with a
    // ValueError, never anything else.
    const std::string ascii = "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                              "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n";
    const std::string binary = binary_stl(TETRAHEDRON);
    // A fixed seed makes the damage the same on every run, so a failing input can be reproduced.
    // The arithmetic wraps modulo 2^64, which is well defined for unsigned integers.
    std::uint64_t seed = 99;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // Drops the low bits, which are the least random in this kind of generator, and keeps 31.
        return static_cast<std::size_t>(seed >> 33);
    };
    std::size_t read = 0, refused = 0;
    for (const std::string* good : {&ascii, &binary}) {
        // Includes both ends: the empty input at 0 and the full length at size().
        for (std::size_t cut = 0; cut <= good->size(); ++cut) {
            std::string damaged = good->substr(0, cut);
            // Every third length also has one byte overwritten. The empty check matters at cut 0,
            // where the modulo would divide by zero.
            if (cut % 3 == 0 && !damaged.empty()) damaged[next() % damaged.size()] = static_cast<char>(next() % 256);
            // Only ValueError is caught, so an exception of another type escapes and fails the
            // test.
            try {
                TriangleMesh::parse_stl(damaged);
                ++read;
            } catch (const ValueError&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0u);
    // At its full 284 bytes the binary file is left undamaged, since 284 % 3 is 2, so at least one
    // input must parse.
    EXPECT_GT(read, 0u);  // the whole files at least
}

/// What reading an STL from a pipe came to.
struct PipeRead {
    // Stays empty when the load threw a ValueError, in which case error holds its text.
    std::optional<TriangleMesh> mesh;
    std::string error;
    /// Bytes the writer got into the pipe before the reader closed it.
    std::uint64_t written = 0;
};

/// Loads an STL from a pipe (as from a device or another program) fed with
/// the pieces `next_piece` gives, up to `limit` bytes or until it gives none.
PipeRead load_from_pipe(const std::function<std::string()>& next_piece, std::uint64_t limit) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    struct sigaction ignore {}, old {};
    // Writing to a pipe without readers raises SIGPIPE, which by default ends the whole process.
    // While it is ignored, write returns an error and the writer can stop. The previous handler is
    // put back after the join.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    PipeRead result;
    // Writing needs its own thread because a pipe holds only a limited amount: on a single thread,
    // a write larger than the buffer would wait for a reader that never gets to run.
    std::thread writer([&] {
        // The limit is tested between pieces, so the last piece may carry the total past it.
        while (result.written < limit) {
            const std::string piece = next_piece();
            if (piece.empty()) break;
            std::size_t done = 0;
            while (done < piece.size()) {
                // A write may take only part of the data, so the loop goes on from where it
                // stopped.
                const ssize_t n = ::write(fds[1], piece.data() + done, piece.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            result.written += done;
            // A piece that was not fully taken means that the write failed, as it does when the
            // reader has gone; asking for more pieces would be pointless.
            if (done < piece.size()) break;
        }
        ::close(fds[1]);
    });
    try {
        // On Linux this path opens the pipe's read end again, so load_stl goes through its usual
        // opening by name but gets an input whose size cannot be known beforehand.
        result.mesh = TriangleMesh::load_stl("/proc/self/fd/" + std::to_string(fds[0]));
    } catch (const ValueError& e) {
        result.error = e.what();
    }
    ::close(fds[0]);
    // The read end has to be closed before this join. A writer waiting on a full pipe wakes with
    // an error only once no reader is left, so the opposite order could hang for good.
    writer.join();
    ::sigaction(SIGPIPE, &old, nullptr);
    return result;
}

/// A source that gives `text` once.
std::function<std::string()> once(std::string text) {
    // The captured flag changes between calls, hence mutable. The second call returns an empty
    // string, which load_from_pipe takes as the end of the data.
    return [text = std::move(text), given = false]() mutable {
        if (given) return std::string();
        given = true;
        return text;
    };
}

TEST(StlReading, EndlessInputThatIsNoStlStopsWhereItShows) {
    std::uint64_t seed = 5;
    // Makes blocks of 65,536 bytes from the top byte of each state. The state is kept between
    // calls, so successive blocks differ.
    const auto random_block = [&seed] {
        std::string block(1 << 16, '\0');
        for (char& c : block) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            c = static_cast<char>(seed >> 56);
        }
        return block;
    };
    struct Case {
        const char* what;
        std::string start;
        char fill;
        bool random;
        // Only the beginning of the message is given, because the rest may depend on the data, as
        // it does for the random bytes.
        std::string error_start;
    };
    // In the last two cases the fill byte carries on the text in start: "solid " becomes a name of
    // endless a's, and the number 3 becomes 3444... until it passes the length allowed for a word.
    const std::vector<Case> cases = {
        {"zeros", "", '\0', false, "binary STL announces 0 triangles (84 bytes) but the input goes on past them"},
        {"random bytes", "", '\0', true, "binary STL"},
        {"solid, then zeros", "solid x\n", '\0', false, "ASCII STL, line 2: a NUL byte: this is not text"},
        {"a name without end", "solid ", 'a', false, "ASCII STL, line 1: a line longer than 65536 bytes after 'solid'"},
        {"a word without end", "solid x\nfacet normal 1 2 3", '4', false,
         "ASCII STL, line 2: a word longer than 256 bytes: this is not an STL"},
    };
    // 256 MiB is a stop for a reader that never gives up, so that the test fails instead of
    // running without end.
    constexpr std::uint64_t LIMIT = 256ull << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool first = true;
        const PipeRead r = load_from_pipe(
            [&] {
                std::string piece = c.random ? random_block() : std::string(1 << 16, c.fill);
                // Overwrites as many bytes as start has, so the first piece keeps its length of
                // 65,536.
                if (first) piece.replace(0, c.start.size(), c.start);
                first = false;
                return piece;
            },
            LIMIT);
        EXPECT_FALSE(r.mesh.has_value());
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // test for a prefix.
        EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << r.error;
        // Read no further than the error shows, give or take the pipe's buffer.
        EXPECT_LT(r.written, 4u << 20);
    }
}

TEST(StlReading, SparseFileOpeningWithSolidIsRefusedWithoutReadingItWhole) {
    const ScratchDir scratch("ormavex_sparse");
    const std::filesystem::path& dir = scratch.dir;
    const std::string path = (dir / "hole.stl").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << "solid hollow\n";
    }
    std::filesystem::resize_file(path, 768ull << 20);  // a hole of zeros that takes no disk
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    try {
        TriangleMesh::load_stl(path);
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "ASCII STL, line 2: a NUL byte: this is not text");
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is the process's peak memory in kilobytes. The load may raise it by less
    // than 64 MiB, far below the 768 MiB that holding the file would take.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST(StlReading, StreamsGiveTheMeshesFilesGive) {
    // An ASCII solid of many facets, so that words straddle the blocks it is read in.
    std::vector<Triangle> tris;
    // 3,000 boxes of 12 triangles. The coordinates are multiples of 1/8, so the six decimals of
    // std::to_string and the floats of a binary file both hold them exactly.
    for (int k = 0; k < 3000; ++k) add_box(tris, {k * 1.5, 0, 0}, {k * 1.5 + 1, 2.25, 3.125});
    std::string ascii = "solid many boxes\n";
    for (const Triangle& t : tris) {
        ascii += " facet normal 0 0 0\n  outer loop\n";
        for (const Vec3& v : t) ascii += "   vertex " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
        ascii += "  endloop\n endfacet\n";
    }
    ascii += "endsolid many boxes\n";
    const TriangleMesh from_memory = TriangleMesh::parse_stl(ascii);
    // Checked first so that the comparisons below cannot agree merely because both readings lost
    // the same facets.
    ASSERT_EQ(from_memory.faces().size(), tris.size());
    const ScratchDir scratch("ormavex_streams");
    const std::filesystem::path& dir = scratch.dir;
    {
        std::ofstream f(dir / "many.stl", std::ios::binary);
        f << ascii;
    }
    const TriangleMesh from_file = TriangleMesh::load_stl((dir / "many.stl").string());
    EXPECT_EQ(from_file.vertices(), from_memory.vertices());
    EXPECT_EQ(from_file.faces(), from_memory.faces());

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The two headers opening with "solid" matter most here: on a pipe there is no file size to
    // settle at once whether the data is binary. The small one is a complete file of only 284
    // bytes.
    const std::vector<Case> cases = {
        {"ASCII", ascii},
        {"binary", binary_stl(tris)},
        {"binary whose header opens with solid", binary_stl(tris, "solid but binary")},
        {"small binary whose header opens with solid", binary_stl(TETRAHEDRON, "solid tiny")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PipeRead r = load_from_pipe(once(c.bytes), c.bytes.size());
        ASSERT_TRUE(r.mesh.has_value()) << r.error;
        const TriangleMesh expected = TriangleMesh::parse_stl(c.bytes);
        EXPECT_EQ(r.mesh->vertices(), expected.vertices());
        EXPECT_EQ(r.mesh->faces(), expected.faces());
    }
    // Too few or too many bytes for the count a stream's header announces.
    const std::string binary = binary_stl(TETRAHEDRON);
    EXPECT_EQ(load_from_pipe(once(binary.substr(0, 200)), 200).error,
              "binary STL announces 4 triangles (284 bytes) but holds 200 bytes");
    // One byte too many: 285 are sent where 284 are announced. The message gives no total, unlike
    // the one for input that ends too early.
    EXPECT_EQ(load_from_pipe(once(binary + "x"), 285).error,
              "binary STL announces 4 triangles (284 bytes) but the input goes on past them");
}

TEST(StlReading, EmptySolidHasNoBounds) {
    // A solid without facets is valid and gives an empty mesh. Rays and sections then find
    // nothing, while bounds throws because there is no box to return.
    const TriangleMesh mesh = TriangleMesh::parse_stl("solid empty\nendsolid empty\n");
    EXPECT_TRUE(mesh.empty());
    EXPECT_THROW(mesh.bounds(), ValueError);
    EXPECT_TRUE(mesh.intersects_location({{0, 0, 10}}, {{0, 0, -1}}).empty());
    EXPECT_FALSE(mesh.section({0, 0, 0}, {0, 0, 1}).has_value());
}

/// Corners merged one by one: a vertex for each value not seen before (0.0 and
/// -0.0 alike), in the order of first appearance, kept as first written.
std::pair<std::vector<Vec3>, std::vector<TriangleMesh::Face>> merged_one_by_one(const std::vector<Triangle>& tris) {
    std::map<std::array<double, 3>, std::uint32_t> seen;
    std::vector<Vec3> vertices;
    std::vector<TriangleMesh::Face> faces;
    for (const Triangle& t : tris) {
        TriangleMesh::Face face{};
        for (int c = 0; c < 3; ++c) {
            // Adding 0.0 turns -0.0 into 0.0 and leaves other finite values alone, so both zeros
            // give one key. The vertex stored below is the corner as written, with its own sign.
            const std::array<double, 3> key{t[c].x + 0.0, t[c].y + 0.0, t[c].z + 0.0};
            // emplace leaves an existing entry untouched, so a repeated corner gets the index of
            // its first appearance. The size is read before the push, which makes it the index of
            // the vertex about to be added.
            const auto [it, added] = seen.emplace(key, static_cast<std::uint32_t>(vertices.size()));
            if (added) vertices.push_back(t[c]);
            face[c] = it->second;
        }
        faces.push_back(face);
    }
    return {vertices, faces};
}

// Compares representations and not values, because == calls 0.0 and -0.0 equal and would miss a
// merge that kept the wrong one.
bool same_bits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(StlReading, LargeMeshesMergeCornersInTheOrderTheyAppear) {
    // A grid of 160 x 160 cells (153,600 corners) in a scrambled triangle
    // order, with corners on the axes written as -0.0 in some triangles, and a
    // box appended twice: two of its corners lie on the grid, and its second
    // copy adds no vertex.
    std::vector<Triangle> tris;
    const int n = 160;
    // Neighbouring cells call this with the same indices and get the same bits, so their shared
    // corners merge exactly without a tolerance.
    auto at = [](int i, int j) { return Vec3{i * 0.5, j * 0.25, std::sin(i * 0.1) * std::cos(j * 0.07)}; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    std::uint64_t state = 12345;
    // A Fisher-Yates shuffle: position k is swapped with one from 0 to k. With a fixed start state
    // the order is the same on every run.
    for (std::size_t k = tris.size() - 1; k > 0; --k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(tris[k], tris[(state >> 33) % (k + 1)]);
    }
    // Only every third triangle is changed, so the same axis point occurs with both signs and the
    // first to appear decides which one is kept.
    for (std::size_t k = 0; k < tris.size(); k += 3) {
        for (Vec3& v : tris[k]) {
            if (v.x == 0.0) v.x = -0.0;
            if (v.y == 0.0) v.y = -0.0;
        }
    }
    // The box's lowest and highest corners are grid points, so it adds 8 - 2 = 6 vertices.
    add_box(tris, at(3, 4), at(7, 9));
    // Copied out first, because a vector may not be given its own elements as the range to insert.
    const std::vector<Triangle> box(tris.end() - 12, tris.end());
    tris.insert(tris.end(), box.begin(), box.end());

    const auto [vertices, faces] = merged_one_by_one(tris);
    // The binary file holds single precision: its expectation is taken from
    // the corners as stored.
    std::vector<Triangle> stored = tris;
    for (Triangle& t : stored) {
        for (Vec3& v : t) v = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
    }
    // Merged again after narrowing, since the reader of the binary file sees only these rounded
    // corners.
    const auto [stored_vertices, stored_faces] = merged_one_by_one(stored);
    // 161 * 161 + 6 = 25,927. This checks the reference itself before anything is compared with
    // it.
    ASSERT_EQ(vertices.size(), static_cast<std::size_t>((n + 1) * (n + 1) + 6));

    const struct {
        const char* route;
        TriangleMesh mesh;
        // Reference members, so the vectors above must outlive this array, as they do within the
        // test.
        const std::vector<Vec3>& vertices;
        const std::vector<TriangleMesh::Face>& faces;
    } cases[] = {
        {"triangles", TriangleMesh::from_triangles(tris), vertices, faces},
        {"binary STL", TriangleMesh::parse_stl(binary_stl(tris)), stored_vertices, stored_faces},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(c.mesh.faces(), c.faces);
        ASSERT_EQ(c.mesh.vertices().size(), c.vertices.size());
        std::size_t differing = 0;
        // Counts the differences instead of expecting equality for each vertex, so a broken merge
        // gives one failure and not thousands of lines.
        for (std::size_t k = 0; k < c.vertices.size(); ++k) differing += same_bits(c.mesh.vertices()[k], c.vertices[k]) ? 0 : 1;
        EXPECT_EQ(differing, 0u);
    }
}

TEST(StlReading, LargeBinaryFileReadInPartsGivesTheMeshItsBytesGive) {
    // 300,000 triangles (15 MB): the file is read in several parts at once.
    std::vector<Triangle> tris;
    for (int k = 0; k < 300000; ++k) {
        // Rows of 600 triangles, 500 rows in all. The sine makes z vary from triangle to triangle,
        // so parts put together in the wrong order would show.
        const double x = (k % 600) * 0.5, y = (k / 600) * 0.5, z = std::sin(k * 0.001);
        tris.push_back({{{x, y, z}, {x + 0.5, y, z + 0.25}, {x, y + 0.5, -z}}});
    }
    const std::string bytes = binary_stl(tris);
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ormavex_parts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "large.stl").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << bytes;
    }
    const TriangleMesh from_file = TriangleMesh::load_stl(path);
    const TriangleMesh from_memory = TriangleMesh::parse_stl(bytes);
    // Removed before the checks, because a failing ASSERT leaves the test at once and would skip
    // the removal.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(from_file.faces(), from_memory.faces());
    ASSERT_EQ(from_file.vertices().size(), from_memory.vertices().size());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < from_memory.vertices().size(); ++k)
        differing += same_bits(from_file.vertices()[k], from_memory.vertices()[k]) ? 0 : 1;
    EXPECT_EQ(differing, 0u);
    // The last triangle's corners come from the file's last bytes.
    const TriangleMesh::Face last = from_file.faces().back();
    EXPECT_EQ(from_file.vertices()[last[1]].x, static_cast<float>(tris.back()[1].x));
    EXPECT_EQ(from_file.vertices()[last[2]].z, static_cast<float>(tris.back()[2].z));
}

TEST(StlReading, CornersThatAreNotFiniteAreRefused) {
    std::vector<Triangle> tris;
    for (int k = 0; k < 40000; ++k) tris.push_back({{{k * 1.0, 0, 0}, {k + 1.0, 0, 0}, {k * 1.0, 1, 0}}});
    // The bad corner sits deep in a list of 40,000 triangles, so checking only the beginning would
    // not find it.
    tris[31234][2].z = NAN;
    EXPECT_THROW(TriangleMesh::from_triangles(tris), ValueError);
    EXPECT_THROW(TriangleMesh::parse_stl(binary_stl(tris)), ValueError);
    tris[31234][2].z = INFINITY;
    EXPECT_THROW(TriangleMesh::from_triangles(tris), ValueError);
}

TEST(MeshConstruction, RejectsBadIndicesAndCoordinates) {
    // Two vertices allow the indices 0 and 1, so index 2 is the first one out of range.
    EXPECT_THROW(TriangleMesh({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}), ValueError);
    EXPECT_THROW(TriangleMesh({{0, 0, 0}, {1, 0, 0}, {0, INFINITY, 0}}, {{0, 1, 2}}), ValueError);
}

TEST(MeshConstruction, LargeMeshNamesItsFirstBadFace) {
    // Bad faces far apart in a large mesh: the message names the first one.
    std::vector<Vec3> vertices;
    for (int k = 0; k < 1000; ++k) vertices.push_back({k * 1.0, 0, 0});
    std::vector<TriangleMesh::Face> faces(400000, TriangleMesh::Face{0, 1, 2});
    // Both bad faces are far from the start and from each other. If the faces are checked in
    // parts, the part with the later one may finish first, yet the error must still name 1001 and
    // not 5000.
    faces[123456] = {0, 1001, 2};
    faces[345678] = {0, 1, 5000};
    try {
        TriangleMesh mesh(vertices, faces);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "mesh face refers to vertex 1001 of 1000");
    }
}

TEST(MeshBounds, EachExtremeIsTheFirstCornerThatReachesIt) {
    // A large mesh whose lowest z and highest x are met as 0.0 and -0.0 by
    // faces far apart: the box keeps the sign of the first one met.
    for (const bool plus_first : {true, false}) {
        SCOPED_TRACE(plus_first ? "+0.0 first" : "-0.0 first");
        std::vector<Vec3> vertices{{-5, 0, 1}, {-4, 1, 2}, {-3, 2, 3}};
        // The two zeros compare equal, so only which of them was met first can decide the sign of
        // the result.
        const double first = plus_first ? 0.0 : -0.0, second = plus_first ? -0.0 : 0.0;
        vertices.push_back({first, 0, first});   // 3
        vertices.push_back({second, 0, second}); // 4
        std::vector<TriangleMesh::Face> faces(300000, TriangleMesh::Face{0, 1, 2});
        faces[70000] = {0, 3, 2};
        faces[250000] = {0, 4, 2};
        const MeshBounds b = TriangleMesh(vertices, faces).bounds();
        EXPECT_EQ(b.min.z, 0.0);
        // signbit is needed because the equality above accepts either zero.
        EXPECT_EQ(std::signbit(b.min.z), !plus_first);
        EXPECT_EQ(b.max.x, 0.0);
        EXPECT_EQ(std::signbit(b.max.x), !plus_first);
        EXPECT_EQ(b.min.x, -5.0);
        EXPECT_EQ(b.max.z, 3.0);
    }
}

// ---- ray casting ---------------------------------------------------------------------

TEST(MeshRays, VerticalRayThroughABoxHitsTopThenBottom) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    // Ray 0 comes from above, ray 1 passes beside the box and ray 2 comes from below. Ray 2
    // therefore meets the bottom first, which separates nearest first from highest first.
    const std::vector<RayHit> hits =
        box.intersects_location({{3, 7, 1000}, {20, 20, 1000}, {4, 1, -50}}, {{0, 0, -1}, {0, 0, -1}, {0, 0, 1}});
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].ray_index, 0u);
    EXPECT_NEAR(hits[0].location.z, 5.0, 1e-12);
    // Exact, unlike z: a vertical ray must report its own x and y without rounding.
    EXPECT_EQ(hits[0].location.x, 3.0);
    EXPECT_EQ(hits[0].location.y, 7.0);
    EXPECT_NEAR(hits[1].location.z, 0.0, 1e-12);
    EXPECT_EQ(hits[2].ray_index, 2u);  // ray 1 misses
    EXPECT_NEAR(hits[2].location.z, 0.0, 1e-12);
    EXPECT_NEAR(hits[3].location.z, 5.0, 1e-12);
    // The hit triangles are the ones the ray crosses: top faces +z, bottom -z.
    const auto& f = box.faces()[hits[0].triangle_index];
    for (std::uint32_t i : f) EXPECT_EQ(box.vertices()[i].z, 5.0);
}

TEST(MeshRays, EdgesAndCornersCountAsHits) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    // (5, 5) lies on the diagonal shared by the two top triangles; (0, 0) and
    // (10, 10) on corners; (10, 4) on the outline.
    for (const Vec3& o : {Vec3{5, 5, 100}, Vec3{0, 0, 100}, Vec3{10, 10, 100}, Vec3{10, 4, 100}}) {
        const std::vector<RayHit> hits = box.intersects_location({o}, {{0, 0, -1}});
        // The number of hits is left open, since a point on a shared edge or corner belongs to
        // more than one triangle.
        ASSERT_FALSE(hits.empty());
        EXPECT_NEAR(hits.front().location.z, 5.0, 1e-12);
    }
    // Just outside misses.
    EXPECT_TRUE(box.intersects_location({{10.000001, 4, 100}}, {{0, 0, -1}}).empty());
    // Behind the origin does not count.
    EXPECT_EQ(box.intersects_location({{5, 3, 2}}, {{0, 0, -1}}).size(), 1u);
}

TEST(MeshRays, ManyTrianglesNoneMissed) {
    // A 60 x 60 terrain of the plane z = 0.3x - 0.2y + 7, split along alternating
    // diagonals: every vertical ray must hit exactly that height.
    std::vector<Triangle> tris;
    auto h = [](double x, double y) { return 0.3 * x - 0.2 * y + 7.0; };
    const int n = 60;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const Vec3 a{double(i), double(j), h(i, j)}, b{i + 1.0, double(j), h(i + 1, j)};
            const Vec3 c{i + 1.0, j + 1.0, h(i + 1, j + 1)}, d{double(i), j + 1.0, h(i, j + 1)};
            // The diagonal runs from a to c in one cell and from b to d in the next. The corners
            // lie on one plane, so either split has the same height.
            if ((i + j) % 2) {
                tris.push_back({a, b, c});
                tris.push_back({a, c, d});
            } else {
                tris.push_back({a, b, d});
                tris.push_back({b, c, d});
            }
        }
    }
    const TriangleMesh terrain = TriangleMesh::from_triangles(tris);
    std::vector<Vec3> origins, directions;
    for (int k = 0; k < 997; ++k) {
        // Steps by irrational-like factors and wraps into 0 to 60, which spreads the rays over the
        // terrain without a pattern. Ray 0 falls exactly on the corner (0, 0).
        const double x = std::fmod(k * 0.6180339887 * 61.0, 60.0);
        const double y = std::fmod(k * 0.4142135623 * 59.0, 60.0);
        origins.push_back({x, y, 1000});
        directions.push_back({0, 0, -1});
    }
    const std::vector<RayHit> hits = terrain.intersects_location(origins, directions);
    std::vector<int> per_ray(origins.size(), 0);
    for (const RayHit& hit : hits) {
        ++per_ray[hit.ray_index];
        const Vec3& o = origins[hit.ray_index];
        EXPECT_NEAR(hit.location.z, h(o.x, o.y), 1e-9);
    }
    // At least one hit, not exactly one, because a ray on a shared edge may be reported by both
    // triangles.
    for (std::size_t r = 0; r < per_ray.size(); ++r) EXPECT_GE(per_ray[r], 1) << "ray " << r;
}

TEST(MeshRays, ManyRaysReportTheirHitsInRayOrderNearestFirst) {
    // 9,001 rays through a box, downwards and upwards by turns, some missing it:
    // the hits of all rays come in ray order, each ray's nearest first.
    const TriangleMesh box = box_mesh({0, 0, 1}, {10, 10, 4});
    std::vector<Vec3> origins, directions;
    for (int k = 0; k < 9001; ++k) {
        // x runs from -1 to just under 11 and y from -0.5 to just under 10.5, so some rays miss
        // the 10 by 10 box on each side.
        const double x = std::fmod(k * 0.37, 12.0) - 1.0;
        const double y = std::fmod(k * 0.53, 11.0) - 0.5;
        const bool down = k % 2 == 0;
        origins.push_back({x, y, down ? 20.0 : -20.0});
        directions.push_back({0, 0, down ? -1.0 : 1.0});
    }
    const std::vector<RayHit> hits = box.intersects_location(origins, directions);
    std::size_t expected_hits = 0;
    for (const Vec3& o : origins) {
        // Strictly inside the box's outline: one hit on the top, one on the bottom.
        if (o.x > 0 && o.x < 10 && o.y > 0 && o.y < 10) expected_hits += 2;
    }
    ASSERT_GT(expected_hits, 0u);
    std::vector<RayHit> inner;
    for (const RayHit& h : hits) {
        const Vec3& o = origins[h.ray_index];
        if (o.x > 0 && o.x < 10 && o.y > 0 && o.y < 10) inner.push_back(h);
    }
    ASSERT_EQ(inner.size(), expected_hits);
    // Two hits for each inner ray means that neighbours form pairs: both belong to one ray, and
    // the next pair must have a higher ray index.
    for (std::size_t k = 0; k < inner.size(); k += 2) {
        ASSERT_EQ(inner[k].ray_index, inner[k + 1].ray_index);
        if (k > 0) {
            ASSERT_LT(inner[k - 1].ray_index, inner[k].ray_index);
        }
        const bool down = inner[k].ray_index % 2 == 0;
        // Even rays go down and meet 4 before 1; odd rays go up and meet 1 before 4.
        EXPECT_EQ(inner[k].location.z, down ? 4.0 : 1.0);
        EXPECT_EQ(inner[k + 1].location.z, down ? 1.0 : 4.0);
    }
    // Outline rays were filtered out above, so the order is checked here over the complete list;
    // equal indices are allowed for hits of one ray.
    for (std::size_t k = 1; k < hits.size(); ++k) ASSERT_LE(hits[k - 1].ray_index, hits[k].ray_index);
}

TEST(MeshRays, SlantedRayAndBadInput) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    const std::vector<RayHit> hits = box.intersects_location({{-5, 3, 1}}, {{1, 0, 0}});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].location.x, 0.0, 1e-12);
    EXPECT_NEAR(hits[1].location.x, 10.0, 1e-12);
    // One origin with no direction: the two lists must be equally long. The next line shows that a
    // direction of length zero is refused too.
    EXPECT_THROW(box.intersects_location({{0, 0, 0}}, {}), ValueError);
    EXPECT_THROW(box.intersects_location({{0, 0, 0}}, {{0, 0, 0}}), ValueError);
}

// ---- sections ------------------------------------------------------------------------

double signed_area(const PlanarPath& path, const std::vector<std::size_t>& entity) {
    double a = 0;
    // The closing edge counts only because a loop repeats its first index at the end; an entity
    // left open would give a wrong area.
    for (std::size_t i = 0; i + 1 < entity.size(); ++i) {
        const auto& p = path.vertices[entity[i]];
        const auto& q = path.vertices[entity[i + 1]];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return a / 2;
}

TEST(MeshSections, BoxCutMidwayIsOneClosedCounterClockwiseLoop) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    const auto section = box.section({0, 0, 2.5}, {0, 0, 1});
    ASSERT_TRUE(section.has_value());
    ASSERT_EQ(section->entities.size(), 1u);
    const auto& loop = section->entities[0];
    EXPECT_EQ(loop.front(), loop.back());
    for (const Vec3& v : section->vertices) {
        EXPECT_NEAR(v.z, 2.5, 1e-12);
        EXPECT_TRUE(std::fabs(v.x) < 1e-12 || std::fabs(v.x - 10) < 1e-12 || std::fabs(v.y) < 1e-12 ||
                    std::fabs(v.y - 10) < 1e-12);
    }
    const PlanarPath planar = section->to_planar();
    // No absolute value is taken, so this fixes the direction as well. The loop's indices come
    // from the 3D section, so to_planar must keep the vertex order.
    EXPECT_NEAR(signed_area(planar, loop), 100.0, 1e-9);
    // Every vertex of the table is used by the loop exactly once (plus the closing repeat).
    EXPECT_EQ(loop.size(), section->vertices.size() + 1);
}

TEST(MeshSections, PlanesAtAndBeyondTheBox) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    EXPECT_FALSE(box.section({0, 0, 7}, {0, 0, 1}).has_value());
    EXPECT_FALSE(box.section({0, 0, -1}, {0, 0, 1}).has_value());
    // On the bottom face's plane nothing lies below it.
    EXPECT_FALSE(box.section({0, 0, 0}, {0, 0, 1}).has_value());
    // On the top face's plane the outline of the top comes back.
    const auto top = box.section({0, 0, 5}, {0, 0, 1});
    ASSERT_TRUE(top.has_value());
    ASSERT_EQ(top->entities.size(), 1u);
    // The absolute value leaves the direction open for an outline that lies in a face.
    EXPECT_NEAR(std::fabs(signed_area(top->to_planar(), top->entities[0])), 100.0, 1e-9);
    EXPECT_THROW(box.section({0, 0, 1}, {0, 0, 0}), ValueError);
}

TEST(MeshSections, SeparateBodiesGiveSeparateLoopsAndHoles) {
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {4, 4, 4});
    add_box(tris, {10, 0, 0}, {13, 2, 4});
    const TriangleMesh two = TriangleMesh::from_triangles(tris);
    const auto section = two.section({0, 0, 1}, {0, 0, 1});
    ASSERT_TRUE(section.has_value());
    ASSERT_EQ(section->entities.size(), 2u);
    const PlanarPath planar = section->to_planar();
    std::vector<double> areas;
    for (const auto& e : planar.entities) {
        EXPECT_EQ(e.front(), e.back());
        areas.push_back(signed_area(planar, e));
    }
    // Sorted because the order in which the bodies' loops come back is not fixed. Both areas, 3 *
    // 2 and 4 * 4, are expected positive, so each loop must run counterclockwise.
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas[0], 6.0, 1e-9);
    EXPECT_NEAR(areas[1], 16.0, 1e-9);
}

TEST(MeshSections, TetrahedronSectionShrinksWithHeight) {
    const TriangleMesh tet = TriangleMesh::load_stl(DATA + "tetrahedron_ascii.stl");
    for (double z : {1.0, 2.5, 4.0}) {
        const auto section = tet.section({0, 0, z}, {0, 0, 1});
        ASSERT_TRUE(section.has_value());
        ASSERT_EQ(section->entities.size(), 1u);
        // The cut is a right triangle whose legs shrink evenly from 10 at the base to 0 at height
        // 5. At z = 2.5 the leg is 5 and the area 12.5.
        const double leg = 10.0 * (1 - z / 5.0);
        EXPECT_NEAR(std::fabs(signed_area(section->to_planar(), section->entities[0])), leg * leg / 2, 1e-9);
    }
    // The apex alone is no section.
    EXPECT_FALSE(tet.section({0, 0, 5}, {0, 0, 1}).has_value());
}

TEST(MeshSections, VerticalPlaneFlattensToItsOwnAxes) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 8, 5});
    // The normal has length 2 on purpose: the section must report it scaled to length 1, or
    // distances in the plane could come out wrong.
    const auto section = box.section({5, 0, 0}, {2, 0, 0});
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(section->plane_normal, (Vec3{1, 0, 0}));
    const PlanarPath planar = section->to_planar();
    // Start values far outside the box, so the first vertex replaces them.
    double min_u = 1e9, max_u = -1e9, min_v = 1e9, max_v = -1e9;
    for (const auto& v : planar.vertices) {
        min_u = std::min(min_u, v[0]);
        max_u = std::max(max_u, v[0]);
        min_v = std::min(min_v, v[1]);
        max_v = std::max(max_v, v[1]);
    }
    // u runs along y, v along z.
    EXPECT_NEAR(min_u, 0.0, 1e-12);
    // The sides of 8 and 5 differ, so swapped axes would fail. The lower ends at 0 show that the
    // plane's coordinates are not shifted to the middle of the outline.
    EXPECT_NEAR(max_u, 8.0, 1e-12);
    EXPECT_NEAR(min_v, 0.0, 1e-12);
    EXPECT_NEAR(max_v, 5.0, 1e-12);
}

}  // namespace
}  // namespace ormavex
