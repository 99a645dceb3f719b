/*
 * Pins down, byte for byte, what the G-code clean-up passes do to text in memory and to whole
 * files. Tables and literal strings drive the passes directly, while the file cases write an input
 * into the fixture's folder, run optimize_file and read the output back. Between them they fix the
 * order of the passes, the treatment of line ends and UTF-8, and that a failed read leaves an
 * existing output alone.
 */
#include "gcode/optimizer.h"

#include "gcode/comments.h"
#include "utils/errors.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ormavex {
namespace {

TEST(OptimizerRedundantMoves, Table) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Lines are compared byte for byte with the last program line written; blank and comment lines
    // pass through without resetting it. In the second row the last "G1 X1" goes but the empty
    // line before it stays, so the result ends in a line feed.
    const std::vector<Case> cases = {
        {"repeat dropped", "G1 X1 Y1\nG1 X1 Y1\nG1 X2 Y1", "G1 X1 Y1\nG1 X2 Y1"},
        {"comment and blank lines do not break a repeat", "G1 X1\n; note\n\nG1 X1", "G1 X1\n; note\n"},
        {"trailing blank differs", "G1 X1\nG1 X1 ", "G1 X1\nG1 X1 "},
        {"letter case differs", "G1 X1\ng1 x1", "G1 X1\ng1 x1"},
        {"leading blanks differ", "G1 X1\n  G1 X1", "G1 X1\n  G1 X1"},
        {"different trailing comments stay", "G1 X1 ; a\nG1 X1 ; b", "G1 X1 ; a\nG1 X1 ; b"},
        {"only the last written line counts", "A\nB\nA", "A\nB\nA"},
        {"any program line counts", "M5\nM5", "M5"},
        {"three in a row", "G0 Z5\nG0 Z5\nG0 Z5\nM30", "G0 Z5\nM30"},
        {"repeated comments and blanks stay", "; c\n; c\n\n\n  \n", "; c\n; c\n\n\n  \n"},
        {"empty text", "", ""},
        {"single line feed", "\n", "\n"},
        {"CR LF lines keep their CR", "G1 X1\r\nG1 X1\r\nM5\r\n", "G1 X1\r\nM5\r\n"},
        {"a line of CR only is blank", "G1 X1\n\r\nG1 X1", "G1 X1\n\r"},
        {"indented comment is a comment", "G1 X1\n   ; c\nG1 X1", "G1 X1\n   ; c"},
        {"unicode blank line", "G1 X1\n\xe3\x80\x80\nG1 X1", "G1 X1\n\xe3\x80\x80"},
        {"byte-order mark makes a program line", "\xef\xbb\xbf; c\n\xef\xbb\xbf; c", "\xef\xbb\xbf; c"},
    };
    for (const Case& c : cases) EXPECT_EQ(GCodeOptimizer::remove_redundant_moves(c.input), c.expected) << c.name;
}

TEST(OptimizerComments, SameAsCommentGate) {
    for (const std::string text : {"G1 X1 ; a\n; Bounds: 1 2 3 4\nM5 ; off\n", "", "; only\n",
                                   "; Bounds: 0 0 1 1\r\nG0 X0 Y0\r\n; Bounds: 5 6 7 8\r\nM30"}) {
        EXPECT_EQ(GCodeOptimizer::remove_comments(text), strip_gcode_comments(text));
    }
    // Comparing the two functions would not notice both changing together, so one result is
    // spelled out: the bounds comment moves behind the last program line and no closing line feed
    // remains.
    EXPECT_EQ(GCodeOptimizer::remove_comments("G1 X1 ; a\n; Bounds: 1 2 3 4\nM5 ; off\n"),
              "G1 X1\nM5\n; Bounds: 1 2 3 4");
}

TEST(OptimizerRapidMoves, ReturnsTextUnchanged) {
    const std::string text = "G0 X1 Y1\nG0 X2 Y2\nG0 X2 Y2\r\n; c\n";
    EXPECT_EQ(GCodeOptimizer::optimize_rapid_moves(text), text);
}

using OptimizerFile = testing_lines::TempFolderTest;

TEST_F(OptimizerFile, RepeatsRemovedBeforeComments) {
    const auto in = dir_ / "in.nc";
    const auto out = dir_ / "out.nc";
    // CR LF, a lone CR and LF must each end a line. Lines two and three are equal, so one goes;
    // lines one and two differ in their comments, so both survive and end up as two equal moves.
    // Stripping comments first would leave one.
    write(in, "G1 X1 ; first\r\nG1 X1 ; second\rG1 X1 ; second\n; Bounds: 0 0 1 1\n");
    GCodeOptimizer::optimize_file(in.string(), out.string(), true);
    EXPECT_EQ(read_file(out), "G1 X1\nG1 X1\n; Bounds: 0 0 1 1");
    GCodeOptimizer::optimize_file(in.string(), out.string());
    EXPECT_EQ(read_file(out), "G1 X1 ; first\nG1 X1 ; second\n; Bounds: 0 0 1 1\n");
}

TEST_F(OptimizerFile, SameFileInAndOut) {
    const auto path = dir_ / "same.nc";
    // With one path for both ends, the input has to be read in full before the output replaces it.
    write(path, "M5\nM5\nM30\n");
    GCodeOptimizer::optimize_file(path.string(), path.string());
    EXPECT_EQ(read_file(path), "M5\nM30\n");
}

TEST_F(OptimizerFile, ByteOrderMarkKept) {
    const auto in = dir_ / "bom.nc";
    const auto out = dir_ / "bom_out.nc";
    write(in, "\xef\xbb\xbf; c\n; c\nG0 X1\n");
    // The mark makes the first line a program line, so stripping its comment leaves the mark alone
    // there, while the second "; c" disappears.
    GCodeOptimizer::optimize_file(in.string(), out.string(), true);
    EXPECT_EQ(read_file(out), "\xef\xbb\xbf\nG0 X1");
}

TEST_F(OptimizerFile, FailuresLeaveOutputUntouched) {
    const auto out = dir_ / "out.nc";
    write(out, "keep");
    EXPECT_THROW(GCodeOptimizer::optimize_file((dir_ / "missing.nc").string(), out.string()), FileNotFoundError);
    EXPECT_EQ(read_file(out), "keep");

    struct BadCase {
        std::string bytes;
        const char* message;
    };
    // Positions count bytes from zero and name the start of the broken sequence, even if a later
    // byte is at fault: after ED only 80 to 9F may follow, so A0 fails but 0xed is reported.
    for (const BadCase& c : {BadCase{"G1 \xff", "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"},
                             BadCase{"G1 \xc3(", "'utf-8' codec can't decode byte 0xc3 in position 3: invalid continuation byte"},
                             BadCase{"G1 \xe4\xb8", "'utf-8' codec can't decode byte 0xe4 in position 3: unexpected end of data"},
                             BadCase{"\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
                             BadCase{"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"}}) {
        const auto in = dir_ / "bad.nc";
        write(in, c.bytes);
        try {
            GCodeOptimizer::optimize_file(in.string(), out.string());
            // Non-fatal, so the remaining byte sequences still run.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(read_file(out), "keep");
    }

    const auto good = dir_ / "good.nc";
    write(good, "G0 X1\n");
    EXPECT_THROW(GCodeOptimizer::optimize_file(good.string(), (dir_ / "nope" / "out.nc").string()), FileNotFoundError);
}

TEST_F(OptimizerFile, ValidMultibyteTextPasses) {
    const auto in = dir_ / "utf8.nc";
    const auto out = dir_ / "utf8_out.nc";
    write(in, "; 轮廓 \xf0\x9f\x94\xa7\nG0 X1\nG0 X1\n");
    GCodeOptimizer::optimize_file(in.string(), out.string());
    EXPECT_EQ(read_file(out), "; 轮廓 \xf0\x9f\x94\xa7\nG0 X1\n");
}

}  // namespace
}  // namespace ormavex
