/*
 * Pins the rules that turn a finished program text into output text. With comments on the text
 * passes through untouched; with them off it is cut into lines, everything from a semicolon on and
 * the blanks before it go, lines left empty vanish, and the rest is joined by LF without a final
 * break. The last "; Bounds: " line is the exception and is moved to the end. One table drives
 * both the stripper and the gate in front of it.
 */
#include "gcode/comments.h"

#include <gtest/gtest.h>

namespace ormavex {
namespace {

// Trailing blanks, CR LF breaks and both bounds lines must survive byte for byte. The second call
// shows that comments are kept by default.
TEST(CommentGate, CommentsOnReturnsTextUnchanged) {
    const std::string text =
        "; Bounds: 0 0 1 1\r\nG1 X1.000 Y2.000 F800 ; cut   \r\n; note\r\n\r\nM5   \r\n; Bounds: 5 6 7 8\r\n";
    EXPECT_EQ(format_gcode_for_output(text, true), text);
    EXPECT_EQ(format_gcode_for_output(text), text);
}

TEST(CommentGate, CommentsOffStrips) {
    EXPECT_EQ(format_gcode_for_output("G21 ; mm\n; x\nG90", false), "G21\nG90");
}

struct StripCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(StripComments, Table) {
    // In the escaped inputs a hex escape runs on over following hex digits, so the texts continue
    // with G, a blank or another escape; a letter A to F there would change the byte.
    const std::vector<StripCase> cases = {
        {"trailing comment on a move", "G1 X1.000 Y2.000 F800 ; cut", "G1 X1.000 Y2.000 F800"},
        {"trailing comment on M5", "M5 ; spindle off", "M5"},
        {"leading blanks kept", "   G0 Z5.0", "   G0 Z5.0"},
        {"trailing blanks dropped", "G0 Z5.0   ", "G0 Z5.0"},
        {"comment, blank and empty lines vanish", "; mm mode\n   ; note\n\n \t \t", ""},
        {"parentheses are program text", "G1 X0 (side A) ; note B", "G1 X0 (side A)"},
        {"parentheses only", "(just a remark)", "(just a remark)"},
        {"bounds text after a move is no bounds line", "G0 X0 ; Bounds: 1 2 3 4", "G0 X0"},
        {"no blank after semicolon is a plain comment", ";Bounds: 1 2 3 4\nG0 X1", "G0 X1"},
        {"lower case is a plain comment", "; bounds: 1 2 3 4\nG0 X1", "G0 X1"},
        {"last of two bounds lines moves to the end",
         "; Bounds: 0 0 1 1\nG0 X0 Y0\n; Bounds: 5 6 7 8\nM30", "G0 X0 Y0\nM30\n; Bounds: 5 6 7 8"},
        {"bounds line keeps leading blanks only", "G0 X1\n  ; Bounds: 1 2 3 4  \nM30",
         "G0 X1\nM30\n  ; Bounds: 1 2 3 4"},
        {"comments only", "; a\n; b\n", ""},
        {"empty text", "", ""},
        {"bounds line alone", "; Bounds: 1 2 3 4", "; Bounds: 1 2 3 4"},
        {"CR LF breaks become LF without final break", "G21\r\nG90\r\n", "G21\nG90"},
        {"lone CR breaks", "G21\rG90\r", "G21\nG90"},
        {"CR LF text with comments and two bounds lines",
         "; Bounds: 0 0 1 1\r\nG1 X1 ; a\r\n\r\n; c\r\nM5 \r\n; Bounds: 2 2 3 3 \r\n",
         "G1 X1\nM5\n; Bounds: 2 2 3 3"},
        {"vertical tab, form feed and separators break lines", "G1\x0bG2\x0cG3\x1cG4\x1dG5\x1eG6",
         "G1\nG2\nG3\nG4\nG5\nG6"},
        {"unit separator is white space, no break", "G1\x1f", "G1"},
        {"U+0085, U+2028 and U+2029 break lines", "G1\xc2\x85G2\xe2\x80\xa8G3\xe2\x80\xa9G4", "G1\nG2\nG3\nG4"},
        {"unicode spaces are stripped", "G1 X1\xc2\xa0\xe3\x80\x80 ; c\n\xe2\x80\x83; Bounds: 1\xe2\x80\x83",
         "G1 X1\n\xe2\x80\x83; Bounds: 1"},
        {"zero width space is not white space", "G1\xe2\x80\x8b", "G1\xe2\x80\x8b"},
        {"chinese text kept", "G0 X1 (轮廓) ; 注释", "G0 X1 (轮廓)"},
        {"invalid bytes are ordinary characters", "G1 \xff\n\xc2", "G1 \xff\n\xc2"},
        {"blank line of tabs between moves", "G0 X1\n\t\t\nG0 X2\n", "G0 X1\nG0 X2"},
    };
    for (const StripCase& c : cases) {
        // Both entry points must give the same result, so the gate with comments off adds nothing
        // of its own to the stripping.
        EXPECT_EQ(strip_gcode_comments(c.input), c.expected) << c.name;
        EXPECT_EQ(format_gcode_for_output(c.input, false), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace ormavex
