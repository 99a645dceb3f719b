// The shared test reader of programs: the machining tests trust what it says
// about where the tool went, so it must read lines as a controller does.
#include <gtest/gtest.h>

#include <sstream>

#include "file_bytes.h"
#include "gcode_program.h"
#include "scratch_dir.h"

using namespace ormavex::gcode_test;

namespace {

/// A move as "G<motion> (x0,y0,z0)->(x1,y1,z1) F<feed> @<line>".
std::string show(const Move& m) {
    std::ostringstream s;
    // Default stream formatting gives six significant digits and drops trailing zeros, so Z5.0
    // shows as 5 and Y.5 as 0.5. The expected texts below rely on that, and a difference past the
    // sixth digit would go unseen.
    s << 'G' << m.motion << " (" << m.from.x << ',' << m.from.y << ',' << m.from.z << ")->(" << m.to.x << ','
      << m.to.y << ',' << m.to.z << ") F" << m.feed << " @" << m.line;
    return s.str();
}

// Keeps program order, so comparing the result with a list checks the number of moves, their order
// and their contents at once.
std::vector<std::string> shown(const Program& p) {
    std::vector<std::string> out;
    for (const Move& m : p.moves) out.push_back(show(m));
    return out;
}

}  // namespace

TEST(TestGcodeReader, LinesBecomeMovesWithModalMotionAndFeed) {
    struct Case {
        const char* name;
        const char* program;
        // The complete list expected, as show writes it. The tool starts at (0,0,0) with feed 0,
        // and motion is -1 until a G word sets it. Lines count from 1, and those without a move
        // leave gaps: "G0\nX1\nG1\nX2\n" gives @2 and @4.
        std::vector<std::string> moves;
    };
    const Case cases[] = {
        {"a coordinate-only line continues the cut",
         "G0 Z5\nG1 X10 Y0 Z-1 F300\nX10 Y10\nY20\n",
         {"G0 (0,0,0)->(0,0,5) F0 @1", "G1 (0,0,5)->(10,0,-1) F300 @2", "G1 (10,0,-1)->(10,10,-1) F300 @3",
          "G1 (10,10,-1)->(10,20,-1) F300 @4"}},
        {"a coordinate-only line continues a rapid", "G0 X1\nY2\nG1 Z-1 F100\nG0 Z5\nX3 Y4\n",
         {"G0 (0,0,0)->(1,0,0) F0 @1", "G0 (1,0,0)->(1,2,0) F0 @2", "G1 (1,2,0)->(1,2,-1) F100 @3",
          "G0 (1,2,-1)->(1,2,5) F100 @4", "G0 (1,2,5)->(3,4,5) F100 @5"}},
        {"feed stays until changed, on a line of its own too", "G1 X1 F500\nF200\nG1 X2\nG1 X3 F900\n",
         {"G1 (0,0,0)->(1,0,0) F500 @1", "G1 (1,0,0)->(2,0,0) F200 @3", "G1 (2,0,0)->(3,0,0) F900 @4"}},
        {"comments are not code", "G1 X1 ; X99 Y99\n(G0 X50) Y2\n; G0 X7\nG0 (move) X4 (fast) Y5\n",
         {"G1 (0,0,0)->(1,0,0) F0 @1", "G1 (1,0,0)->(1,2,0) F0 @2", "G0 (1,2,0)->(4,5,0) F0 @4"}},
        {"words without blanks, lower case and leading zeros", "g01x1y2z-0.5f100\nG00 X+3 Y.5\nG0X10\n",
         {"G1 (0,0,0)->(1,2,-0.5) F100 @1", "G0 (1,2,-0.5)->(3,0.5,-0.5) F100 @2", "G0 (3,0.5,-0.5)->(10,0.5,-0.5) F100 @3"}},
        {"setup words neither move nor change the motion", "G1 X1 F100\nG21 G90\nM3 S12000\nG17 X2\nM5\n",
         {"G1 (0,0,0)->(1,0,0) F100 @1", "G1 (1,0,0)->(2,0,0) F100 @4"}},
        {"a motion word alone sets the mode for the next line", "G0\nX1\nG1\nX2\n",
         {"G0 (0,0,0)->(1,0,0) F0 @2", "G1 (1,0,0)->(2,0,0) F0 @4"}},
        {"coordinates before any motion word", "X1 Y1\n", {"G-1 (0,0,0)->(1,1,0) F0 @1"}},
        {"an arc is read as its end point", "G1 X1\nG2 X2 Y1 I0 J1\nX3\n",
         {"G1 (0,0,0)->(1,0,0) F0 @1", "G2 (1,0,0)->(2,1,0) F0 @2", "G2 (2,1,0)->(3,1,0) F0 @3"}},
        {"a last line without line feed is read", "G0 X1\nG0 X2", {"G0 (0,0,0)->(1,0,0) F0 @1", "G0 (1,0,0)->(2,0,0) F0 @2"}},
        {"blank and comment-only lines are numbered", "\n; Bounds: 0 0 1 1\n\nG0 X1\n", {"G0 (0,0,0)->(1,0,0) F0 @4"}},
    };
    for (const Case& c : cases) {
        // A failing row doesn't stop the rest; its name tells which one it was.
        EXPECT_EQ(shown(read_program(c.program)), c.moves) << c.name;
    }
}

TEST(TestGcodeReader, KnowsWhichAxesAreRealAndWhichTheLineNames) {
    const Program p = read_program("G21\nG0 Z5\nG0 X1 Y2\nG1 Z-1 F100\n");
    // G21 makes no move, so index 0 is the Z5 line. The check must be fatal, as the lines below
    // index into the list.
    ASSERT_EQ(p.moves.size(), 3u);
    // known describes the axes before the move, words the ones its own line names. Here Z is
    // named, but its starting 0 is merely assumed.
    EXPECT_FALSE(p.moves[0].known.z);
    EXPECT_TRUE(p.moves[0].words.z && !p.moves[0].words.x && !p.moves[0].words.y);
    EXPECT_TRUE(p.moves[1].known.z && !p.moves[1].known.x && !p.moves[1].known.all());
    EXPECT_TRUE(p.moves[1].words.x && p.moves[1].words.y && !p.moves[1].words.z);
    // X, Y and Z have each been given by now, although this line names Z alone.
    EXPECT_TRUE(p.moves[2].known.all());
    EXPECT_TRUE(p.moves[0].rapid() && !p.moves[0].cutting());
    EXPECT_TRUE(p.moves[2].cutting() && !p.moves[2].rapid());
}

TEST(TestGcodeReader, KeepsLinesCodeBoundsAndPauses) {
    const std::string text =
        "; Bounds: X[-3.000, 103.000], Y[-3.000, 63.000]\n"
        "G0 X1 Y1 ; start\n"
        "M0 ; change tool\n"
        "G1 X2 F10\n"
        "M5\n"
        "; Bounds: 1.000000 -0.500000 2.000000 1.000000";
    const Program p = read_program(text);
    ASSERT_EQ(p.lines.size(), 6u);
    EXPECT_EQ(p.lines[1], "G0 X1 Y1 ; start");
    // The code is cut at the semicolon and keeps the blank before it.
    EXPECT_EQ(p.code[1], "G0 X1 Y1 ");
    EXPECT_EQ(p.code[0], "");
    ASSERT_EQ(p.bounds.size(), 1u) << "the outline comment of the tab finder holds no four numbers";
    EXPECT_EQ(p.bounds[0], (std::array<double, 4>{1.0, -0.5, 2.0, 1.0}));
    // M0 comes after one move, hence 1, which is neither its line number 3 nor its line index 2.
    // M5 adds no pause.
    EXPECT_EQ(p.pauses, std::vector<std::size_t>{1});
    // Two bounds lines of numbers are both kept, so a test can see a spliced program.
    EXPECT_EQ(read_program("; Bounds: 0 0 1 1\n; Bounds: 2 2 3 3\n; Bounds: 1 2 3\n").bounds.size(), 2u);
}

TEST(TestGcodeReader, FindsTheFeedMovesThatEndWhereTheyStart) {
    const Program p = read_program(
        "G0 Z5.0\n"
        "G1 X1 F800\n"        // Y not given yet: a move
        "G1 X1.000\n"          // repeats X as written
        "G1 Y0\n"
        "G1 X1 Y0 F300\n"     // repeats both; a feed change alone moves nothing
        "G0 X1 Y0\n"          // rapids are not counted
        "G1 Z5\n"              // back to the Z of the header
        "G1 Z4.999\n"
        "G1 X1 Y0.001 Z4.999\n"
        "X1 Y0.001\n");       // modal G1
    std::string first;
    // Passing the string also fetches a description of the first such move.
    EXPECT_EQ(count_zero_length_moves(p, &first), 4u);
    std::vector<int> lines;
    for (const Move* m : zero_length_moves(p)) lines.push_back(m->line);
    EXPECT_EQ(lines, (std::vector<int>{3, 5, 7, 10}));
    // These 17 characters cover the line number and the code as written, X1.000 rather than X1;
    // whatever follows is left open.
    EXPECT_EQ(first.substr(0, 17), "line 3: G1 X1.000");
}

TEST(TestGcodeReader, MalformedWordsFailTheReading) {
    // In turn: no number, letters, a stray sign, a minus without digits, an infinity that common
    // number parsers accept, and a point without digits.
    for (const char* bad : {"G1 X", "G1 Xfoo", "G1 X1 %", "G1 X1 Y-", "G1 Xinf", "G1 X."}) {
        EXPECT_THROW(read_program(bad), std::runtime_error) << bad;
    }
}

TEST(ScratchFolder, IsFreshPerHelperAndGoesWithEverythingInIt) {
    // Declared outside the block so that the path outlives the helper that owns the folder.
    std::filesystem::path kept;
    {
        ScratchDir a, b("ormavex_[named]");
        EXPECT_NE(a.dir, b.dir);
        EXPECT_TRUE(std::filesystem::is_directory(a.dir));
        EXPECT_TRUE(std::filesystem::is_empty(a.dir));
        EXPECT_NE(b.dir.filename().string().find("ormavex_[named]_"), std::string::npos) << b.dir;
        // The explicit length keeps the zero byte and the c after it; without it the string would
        // end after four bytes. The \r\n would show up any line-end translation.
        const std::string bytes("a\r\nb\0c", 6);
        EXPECT_EQ(read_file(a.touch("deep/er/file.bin", bytes)), bytes);
        // Comparing the whole map also proves that nothing else lies in the folder, and that both
        // parent folders were made by touch.
        EXPECT_EQ(folder_tree(a.dir), (std::map<std::string, std::string>{
                                          {"deep", "<folder>"}, {"deep/er", "<folder>"}, {"deep/er/file.bin", bytes}}));
        kept = a.dir;
    }
    // Both helpers were destroyed at the brace above, which removes the nested folders and the
    // file too.
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Reading a missing file gives an empty string instead of throwing.
    EXPECT_EQ(read_file(kept / "deep/er/file.bin"), "");
}
