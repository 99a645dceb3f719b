/*
 * Checks a binary STL writer and a G-code simulator that cuts a height map and hands its surface
 * to that writer. The writer tests compare raw bytes, while the simulator tests run a small
 * program from a scratch directory, read the mesh back as a map of node heights and match the
 * progress text on std::cout. Simulator arguments are input path, output path, tool diameter and
 * grid step. The stock surface lies at 0, so a node below 0 has been cut. Failing runs must leave
 * no new or damaged output file.
 */
#include "tools/gcode_to_stl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "utils/errors.h"
#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

/// Captures std::cout for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    // Restores the old buffer in the destructor body, before buf_ is destroyed, so std::cout never
    // points at a dead buffer. This also holds when a failed assertion leaves the test early.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    // Must stay declared before old_: members are initialised in declaration order, and the
    // initialiser of old_ already hands this stream's buffer to std::cout.
    std::ostringstream buf_;
    std::streambuf* old_;
};

// Reads little-endian by starting at the highest byte, independent of the host's byte order: C8 03
// 00 00 gives 0x3C8 = 968. The cast to unsigned char keeps bytes such as C8 from being
// sign-extended. The caller must make sure that four bytes exist at off.
std::uint32_t u32_at(const std::string& b, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
    return v;
}

float f32_at(const std::string& b, std::size_t off) {
    std::uint32_t bits = u32_at(b, off);
    float f;
    // Copies the bit pattern, since reading the integer through a float pointer would be undefined
    // behaviour.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

/// The twelve floats of triangle `i`: normal, then the three vertices.
std::array<float, 12> triangle_at(const std::string& b, std::size_t i) {
    std::array<float, 12> out{};
    // Records start after an 80-byte header and a 4-byte count and take 50 bytes each: twelve
    // 4-byte floats and two trailing bytes. Triangle 1 therefore starts at 134.
    for (std::size_t k = 0; k < 12; ++k) out[k] = f32_at(b, 84 + 50 * i + 4 * k);
    return out;
}

using V = SimpleSTLWriter::Vertex;

/// Heights of every mesh node by its (x, y), read back from an STL file.
std::map<std::pair<float, float>, float> node_heights(const std::string& bytes) {
    // Neighbouring triangles repeat their shared nodes, so each node ends up in the map once. The
    // keys are exact floats, and a lookup with operator[] at a position that is not in the mesh
    // inserts it with height 0 instead of failing.
    std::map<std::pair<float, float>, float> nodes;
    for (std::size_t i = 0; i < u32_at(bytes, 80); ++i) {
        auto t = triangle_at(bytes, i);
        for (std::size_t v = 0; v < 3; ++v) nodes[{t[3 + 3 * v], t[4 + 3 * v]}] = t[5 + 3 * v];
    }
    return nodes;
}

}  // namespace

TEST(BinaryStlWriter, EmptyWriterWritesHeaderAndZeroCount) {
    const ScratchDir dir("ormavex_stl");
    SimpleSTLWriter writer(dir.path("empty.stl"));
    CoutCapture out;
    writer.save();
    EXPECT_EQ(out.text(), "Saving 0 triangles to " + dir.path("empty.stl") + "...\nDone!\n");
    // Even without triangles the file is complete: 80 header bytes and a count of 0, all zero.
    EXPECT_EQ(read_file(dir.path("empty.stl")), std::string(84, '\0'));
}

TEST(BinaryStlWriter, OneTriangleRecordLayout) {
    const ScratchDir dir("ormavex_stl");
    SimpleSTLWriter writer(dir.path("one.stl"));
    writer.add_triangle(V{0, 0, 0}, V{1, 0, 0}, V{0, 1, 0});
    CoutCapture out;
    writer.save();
    std::string b = read_file(dir.path("one.stl"));
    ASSERT_EQ(b.size(), 134u);
    EXPECT_EQ(b.substr(0, 80), std::string(80, '\0'));
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end after the first one.
    EXPECT_EQ(b.substr(80, 4), std::string("\x01\x00\x00\x00", 4));
    auto t = triangle_at(b, 0);
    const std::array<float, 12> want{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(t, want);
    EXPECT_EQ(b.substr(84 + 8, 4), std::string("\x00\x00\x80\x3F", 4));  // 1.0 of the normal's z
    EXPECT_EQ(b.substr(132, 2), std::string("\x00\x00", 2));
}

TEST(BinaryStlWriter, NormalsFollowTheVertexOrder) {
    struct Case { V a, b, c; float nx, ny, nz; };
    // The normal is (b - a) x (c - a), so swapping two vertices flips it. The last case has no
    // area, and dividing by its zero length would put NaN into the file.
    const Case cases[] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0, 0, -1},
        {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, 0, 0, 1},  // cross product (0, 0, 6), written unit
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, -1, 0, 0},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0, 0, 0},  // degenerate: undivided zeros
    };
    for (const auto& c : cases) {
        // The name is never used, because to_bytes builds the file contents in memory and nothing
        // is saved.
        SimpleSTLWriter writer("unused.stl");
        writer.add_triangle(c.a, c.b, c.c);
        auto t = triangle_at(writer.to_bytes(), 0);
        EXPECT_EQ(t[0], c.nx);
        EXPECT_EQ(t[1], c.ny);
        EXPECT_EQ(t[2], c.nz);
    }
}

TEST(BinaryStlWriter, CoordinatesAreNearest32BitFloats) {
    SimpleSTLWriter writer("unused.stl");
    writer.add_triangle(V{0.1, 1.0, 0}, V{1, 0, 0}, V{0, 1, 0});
    std::string b = writer.to_bytes();
    // Offset 96 is the x of the first vertex, behind 84 bytes of header and count and 12 bytes of
    // normal. The nearest float to 0.1 is 0x3DCCCCCD, stored low byte first.
    EXPECT_EQ(b.substr(96, 4), std::string("\xCD\xCC\xCC\x3D", 4));
    EXPECT_EQ(b.substr(100, 4), std::string("\x00\x00\x80\x3F", 4));
    SimpleSTLWriter odd("unused.stl");
    // Infinity and NaN are passed through as they are; only a finite value too large for a float
    // is an error on saving.
    odd.add_triangle(V{INFINITY, NAN, 0}, V{1, 0, 0}, V{0, 1, 0});
    auto t = triangle_at(odd.to_bytes(), 0);
    EXPECT_TRUE(std::isinf(t[3]));
    EXPECT_TRUE(std::isnan(t[4]));
}

TEST(BinaryStlWriter, SavingAgainWritesEverythingAddedSoFar) {
    const ScratchDir dir("ormavex_stl");
    SimpleSTLWriter writer(dir.path("grow.stl"));
    writer.add_triangle(V{0, 0, 0}, V{1, 0, 0}, V{0, 1, 0});
    CoutCapture out;
    writer.save();
    std::string first = read_file(dir.path("grow.stl"));
    // Saving neither clears the triangles nor appends to the file: it rewrites the whole file, so
    // a repeat is identical and the next save holds old and new records, 84 + 2 * 50 = 184 bytes.
    writer.save();
    EXPECT_EQ(read_file(dir.path("grow.stl")), first);
    writer.add_triangle(V{5, 5, 5}, V{6, 5, 5}, V{5, 6, 5});
    writer.save();
    std::string second = read_file(dir.path("grow.stl"));
    ASSERT_EQ(second.size(), 184u);
    EXPECT_EQ(u32_at(second, 80), 2u);
    EXPECT_EQ(second.substr(84, 50), first.substr(84, 50));
    EXPECT_EQ(triangle_at(second, 1)[3], 5.0f);
}

TEST(BinaryStlWriter, FailuresLeaveNoPartialFile) {
    const ScratchDir dir("ormavex_stl");
    {
        SimpleSTLWriter writer(dir.path("missing/out.stl"));
        CoutCapture out;
        // The first message is printed before the file is opened, so it appears even when the
        // directory does not exist.
        EXPECT_THROW(writer.save(), FileNotFoundError);
        EXPECT_EQ(out.text(), "Saving 0 triangles to " + dir.path("missing/out.stl") + "...\n");
    }
    {
        std::string path = dir.touch("keep.stl", "old content");
        SimpleSTLWriter writer(path);
        writer.add_triangle(V{0, 0, 0}, V{1, 0, 0}, V{0, 1, 0});
        // 1e300 exceeds the largest float, about 3.4e38. It sits in the second triangle, after one
        // that converts well, which shows that all records are converted before the existing file
        // is touched.
        writer.add_triangle(V{0, 0, 1e300}, V{1, 0, 0}, V{0, 1, 0});
        CoutCapture out;
        EXPECT_THROW(writer.save(), ValueError);
        EXPECT_EQ(out.text().find("Done!"), std::string::npos);
        EXPECT_EQ(read_file(path), "old content");
        EXPECT_EQ(writer.triangles.size(), 2u);
    }
}

TEST(GcodeSimulator, ProgramWithoutPositionsWritesNothing) {
    const ScratchDir dir("ormavex_stl");
    std::string gcode = std::string(ORMAVEX_TEST_DATA) + "/tools/no_positions.nc";
    CoutCapture out;
    simulate_gcode(gcode, dir.path("out.stl"), 6, 1);
    EXPECT_EQ(out.text(), "Simulating " + gcode + "...\nNo valid G-code paths.\n");
    EXPECT_FALSE(fs::exists(dir.path("out.stl")));
}

TEST(GcodeSimulator, DiagonalCutWorkedExample) {
    const ScratchDir dir("ormavex_stl");
    std::string gcode = std::string(ORMAVEX_TEST_DATA) + "/tools/diagonal_cut.nc";
    CoutCapture out;
    simulate_gcode(gcode, dir.path("out.stl"), 6, 1);
    // A grid of 23x23 nodes has 22 * 22 cells, and two triangles per cell make 968.
    EXPECT_EQ(out.text(), "Simulating " + gcode + "...\nGrid: 23x23, Tool pixels: 3\nGenerating triangles...\nSaving 968 triangles to " +
                              dir.path("out.stl") + "...\nDone!\n");
    std::string b = read_file(dir.path("out.stl"));
    ASSERT_EQ(b.size(), 84u + 50u * 968u);
    auto nodes = node_heights(b);
    // Checked before the lookups below, since these could add entries to the map.
    ASSERT_EQ(nodes.size(), 23u * 23u);
    EXPECT_EQ((nodes[{10.0f, 10.0f}]), -1.0f);
    // This node is 4 mm from (10, 10), outside the footprint of 3 steps there, so it keeps the
    // shallower depth of another point on the path.
    EXPECT_EQ((nodes[{6.0f, 10.0f}]), static_cast<float>(-11.0 / 29.0));
    EXPECT_EQ((nodes[{0.0f, 0.0f}]), 0.0f);
    int below = 0;
    for (const auto& [xy, z] : nodes) below += z < 0 ? 1 : 0;
    EXPECT_EQ(below, 47);
    // The first two triangles belong to the cell at (min_x, min_y) = (-6, -6).
    const std::array<float, 9> t0{-6, -6, 0, -5, -6, 0, -6, -5, 0}, t1{-5, -6, 0, -5, -5, 0, -6, -5, 0};
    // The cell is split along the diagonal from (-5, -6) to (-6, -5). Both halves run
    // anticlockwise seen from above, which is what makes their normals point up.
    auto a = triangle_at(b, 0), c = triangle_at(b, 1);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(a[3 + k], t0[k]);
        EXPECT_EQ(c[3 + k], t1[k]);
    }
    EXPECT_EQ(a[2], 1.0f);  // flat there: the normal points up
}

TEST(GcodeSimulator, LineRules) {
    const ScratchDir dir("ormavex_stl");
    // Words are recognised only when blanks separate them, so G1X10Y5Z-9 moves nothing and the
    // next Z-2 plunges at the old (4, 4). Lines whose first visible character is a bracket or
    // semicolon are skipped whole. A carriage return alone also ends a line, and signs, exponents
    // and a missing leading zero are accepted.
    struct Case { const char* program; float x, y, z; };
    // A tool of 0 on a 1 mm grid stamps the centre node and its four neighbours;
    // the plunge at the end of each program shows where the position ended. The
    // rapids above the stock span the grid from (0, 0) to (20, 20).
    const Case cases[] = {
        {"g1 x10 y5\nz-2\n", 10, 5, -2},               // lower case counts
        {"G1 X4 Y4\nG1X10Y5Z-9\nZ-2\n", 4, 4, -2},     // no blanks: position repeats
        {"X1 X2 Y3\nZ-2\n", 2, 3, -2},                 // the later word counts
        {"  (X10 Y10)\n  ; Z-5\nX3 Y3\r\nZ-2\r\n", 3, 3, -2},
        {"X3 Y3\rZ-2\r", 3, 3, -2},                    // old Mac line ends
        {"G0 X+1.5e1 Y.5E1\nZ-2\n", 15, 5, -2},
    };
    for (const auto& c : cases) {
        // The second rapid leaves the tool at height 5, so the sideways moves of each program stay
        // above the stock and only the final plunge cuts.
        std::string path = dir.touch("p.nc", std::string("G0 X0 Y0 Z5\nG0 X20 Y20 Z5\n") + c.program);
        CoutCapture out;
        simulate_gcode(path, dir.path("p.stl"), 0.0, 1.0);
        auto nodes = node_heights(read_file(dir.path("p.stl")));
        int below = 0;
        for (const auto& [xy, z] : nodes) below += z < 0 ? 1 : 0;
        EXPECT_EQ((nodes[{c.x, c.y}]), c.z) << c.program;
        EXPECT_EQ(below, 5) << c.program;
    }
}

TEST(GcodeSimulator, BadNumbersAndArguments) {
    const ScratchDir dir("ormavex_stl");
    CoutCapture out;
    EXPECT_THROW(simulate_gcode(std::string(ORMAVEX_TEST_DATA) + "/tools/inline_comment.nc", dir.path("a.stl"), 6, 1),
                 ValueError);
    // In order: no digits, two words that common number parsers accept, an exponent without
    // digits, a decimal comma and a digit separator. Each must be refused rather than read up to
    // the first odd character.
    for (const char* program : {"G1 X\n", "G1 XNAN\n", "G1 Xinf\n", "G1 X1e\n", "G1 X1,5\n", "G1 X1_0\n"}) {
        EXPECT_THROW(simulate_gcode(dir.touch("bad.nc", program), dir.path("a.stl"), 6, 1), ValueError) << program;
    }
    // This program is valid, so the three errors that follow come from the grid step and tool
    // diameter alone.
    std::string ok = dir.touch("ok.nc", "G1 X1 Y1 Z-1\n");
    EXPECT_THROW(simulate_gcode(ok, dir.path("a.stl"), 6, 0), ZeroDivisionError);
    EXPECT_THROW(simulate_gcode(ok, dir.path("a.stl"), 6, -0.5), ValueError);
    EXPECT_THROW(simulate_gcode(ok, dir.path("a.stl"), -6, 0.5), ValueError);
    // A span of 1e9 at a step of 0.01 means about 1e11 nodes per side, so the size has to be
    // refused before any grid is allocated.
    EXPECT_THROW(simulate_gcode(dir.touch("far.nc", "X0 Y0\nX1e9 Y1e9\n"), dir.path("a.stl"), 6, 0.01), ValueError);
    // E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the closing bracket
    // cannot continue it.
    EXPECT_THROW(simulate_gcode(dir.touch("latin1.nc", "G1 X1 (caf\xe9)\n"), dir.path("a.stl"), 6, 1), ValueError);
    EXPECT_THROW(simulate_gcode(dir.path("missing.nc"), dir.path("a.stl"), 6, 1), FileNotFoundError);
    EXPECT_FALSE(fs::exists(dir.path("a.stl")));
    // Together these runs show that input and arguments are checked before the grid is reported.
    EXPECT_EQ(out.text().find("Grid:"), std::string::npos);
}

TEST(GcodeSimulator, AcceptsWellFormedUtf8AndRejectsMalformedSequences) {
    const ScratchDir dir("ormavex_stl");
    CoutCapture out;
    // Two-, three- and four-byte characters in comments are text like any other.
    for (const char* program : {"G1 X1 (caf\xc3\xa9)\n", "G1 X1 (\xe2\x82\xac)\n", "G1 X1 (\xf0\x9f\x94\xa7)\n",
                                "G1 X1 (\xf4\x8f\xbf\xbf)\n"}) {
        // The last program holds U+10FFFF, the highest valid code point. Comments after a move are
        // not stripped, but their words start with a bracket and so are not read as coordinates.
        EXPECT_NO_THROW(simulate_gcode(dir.touch("good.nc", program), dir.path("good.stl"), 6, 1)) << program;
    }
    // Overlong forms, surrogates, code points past U+10FFFF, stray continuation
    // bytes and a sequence cut short by the end of the file.
    for (const char* program : {"G1 X1 (\xc0\x80)\n", "G1 X1 (\xc1\xbf)\n", "G1 X1 (\xe0\x9f\xbf)\n",
                                "G1 X1 (\xed\xa0\x80)\n", "G1 X1 (\xf0\x8f\xbf\xbf)\n", "G1 X1 (\xf4\x90\x80\x80)\n",
                                "G1 X1 (\xf5\x80\x80\x80)\n", "G1 X1 (\x80)\n", "G1 X1 (\xc3(\n", "G1 X1 \xe2\x82"}) {
        // Several cases sit just past a limit: E0 9F BF encodes U+07FF in three bytes where two
        // suffice, ED A0 80 is the first surrogate, and F4 90 80 80 would be U+110000.
        EXPECT_THROW(simulate_gcode(dir.touch("bad.nc", program), dir.path("bad.stl"), 6, 1), ValueError) << program;
    }
    EXPECT_FALSE(fs::exists(dir.path("bad.stl")));
}

TEST(GcodeSimulator, ToolRadiusInGridSteps) {
    const ScratchDir dir("ormavex_stl");
    std::string path = dir.touch("p.nc", "G0 X0 Y0 Z5\n");
    struct Case { double tool, res; const char* line; };
    // 1.2 / 0.1 and 0.3 / 0.1 fall just short of 12 and 3 in double precision, and
    // 0.3 / 0.1 is also the radius quotient of a 0.6 tool: 2 steps, not 3.
    for (const Case& c : {Case{0.6, 0.1, "Grid: 12x12, Tool pixels: 2"}, Case{0.0, 0.1, "Grid: 1x1, Tool pixels: 1"},
                          Case{0.15, 0.1, "Grid: 3x3, Tool pixels: 1"}}) {
        // Both quotients are truncated, and the tool radius is then raised to at least 1 step. A
        // 0.15 tool has 0.075 / 0.1 = 0 steps, raised to 1, and its grid of 0.3 / 0.1 gives 2
        // steps, so 3 nodes.
        CoutCapture out;
        simulate_gcode(path, dir.path("p.stl"), c.tool, c.res);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
    }
}

TEST(GcodeSimulator, FlatSurfacesAndDegenerateGrids) {
    const ScratchDir dir("ormavex_stl");
    {
        // One position, or moves above the stock: flat at 0, every normal up.
        CoutCapture out;
        simulate_gcode(dir.touch("p.nc", "G0 X0 Y0 Z5\nG0 X10 Y0 Z0\n"), dir.path("p.stl"), 2, 1);
        std::string b = read_file(dir.path("p.stl"));
        // Without this check an empty mesh would pass, because the loop would have nothing to
        // test.
        ASSERT_GT(u32_at(b, 80), 0u);
        for (std::size_t i = 0; i < u32_at(b, 80); ++i) {
            auto t = triangle_at(b, i);
            ASSERT_EQ(t[2], 1.0f);
            ASSERT_EQ(t[5], 0.0f);
        }
    }
    {
        // A tool of 0 along a line parallel to Y: one node wide, no triangles.
        CoutCapture out;
        // The margin around the path equals the tool diameter, so a tool of 0 adds none: x spans a
        // single node and y spans 6. A cell needs two nodes in each direction, so a valid file
        // without triangles is written.
        simulate_gcode(dir.touch("q.nc", "X0 Y0 Z-1\nX0 Y5 Z-1\n"), dir.path("q.stl"), 0, 1);
        EXPECT_EQ(read_file(dir.path("q.stl")), std::string(84, '\0'));
        EXPECT_NE(out.text().find("Grid: 1x6, Tool pixels: 1"), std::string::npos);
    }
    {
        // A plunge straight down stamps the footprint at its end depth.
        CoutCapture out;
        simulate_gcode(dir.touch("r.nc", "X5 Y5 Z5\nZ-3\n"), dir.path("r.stl"), 2, 0.5);
        auto nodes = node_heights(read_file(dir.path("r.stl")));
        int below = 0;
        for (const auto& [xy, z] : nodes) {
            if (z < 0) {
                ++below;
                EXPECT_EQ(z, -3.0f);
                // Needs no tolerance, because multiples of 0.5 are exact in floating point.
                EXPECT_LE(std::hypot(xy.first - 5, xy.second - 5), 1.0);
            }
        }
        // Radius 1 at a step of 0.5 is 2 steps, and 13 integer offsets satisfy dx² + dy² <= 4: the
        // centre and three rings of four.
        EXPECT_EQ(below, 13);  // the disc of radius 2 steps
    }
}

TEST(GcodeSimulator, LargeGridSize) {
    const ScratchDir dir("ormavex_stl");
    CoutCapture out;
    // The diameter is added on both sides, so x spans 100 + 12 = 112 mm, or 1121 nodes, and y
    // spans 62 mm, or 621. That makes 1120 * 620 * 2 = 1388800 triangles.
    simulate_gcode(dir.touch("big.nc", "G0 X0 Y0 Z5\nG0 X100 Y50 Z5\n"), dir.path("big.stl"), 6, 0.1);
    EXPECT_NE(out.text().find("Grid: 1121x621, Tool pixels: 30\n"), std::string::npos);
    EXPECT_NE(out.text().find("Saving 1388800 triangles"), std::string::npos);
    // Compares only the size, about 69 MB, without loading the file into memory.
    EXPECT_EQ(fs::file_size(dir.path("big.stl")), 84u + 50u * 1388800u);
}
