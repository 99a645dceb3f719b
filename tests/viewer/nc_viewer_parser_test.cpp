/*
 * Checks the G-code parser behind the viewer, from single coordinate words up to whole programs
 * and files. The larger tests are tables whose rows pair an input with the moves, full scale or
 * program kind expected; rows holding whole programs run on a new GCodeParser, so modal state
 * cannot leak from one row to the next. Text enters through parse_text, or through a temporary
 * file and parse_file, where encoding and line-end forms matter too. Results are read from the
 * returned list and from the parser's public fields, which describe the latest parse only; tests
 * that run several parses on one parser check that reset.
 */
#include "viewer/nc_viewer_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "utils/unicode_text.h"
#include "utils/errors.h"

using namespace ormavex;

namespace ormavex {
// Readable failure messages for move comparisons.
void PrintTo(const GCodeMove& m, std::ostream* os) {
    const auto opt = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("None"); };
    *os << "{" << move_type_value(m.move_type) << " x=" << opt(m.x) << " y=" << opt(m.y) << " z=" << opt(m.z)
        << " i=" << opt(m.i) << " j=" << opt(m.j) << " f=" << opt(m.f) << " s=" << opt(m.s)
        << " line=" << m.line_number << " raw='" << m.raw_line << "'}";
}
}  // namespace ormavex

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

/// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const std::string& name = "program.nc")
        : path_(dir_.touch(name, bytes)) {}
    const std::string& path() const { return path_; }

private:
    // Must stay declared before path_: members are initialised in declaration order, and touch
    // needs the folder to exist when path_ is built.
    ScratchDir dir_{"ormavex_parser"};
    std::string path_;
};

// The position and the power are required because a move carries them even when its line does not
// name them. I, J and F default to unset, as they are filled only from words on the move's own
// line. The line number counts from 1.
GCodeMove make_move(MoveType type, double x, double y, double z, double s, std::int64_t line, std::string raw,
                    std::optional<double> i = {}, std::optional<double> j = {}, std::optional<double> f = {}) {
    GCodeMove m;
    m.move_type = type;
    m.x = x;
    m.y = y;
    m.z = z;
    m.i = i;
    m.j = j;
    m.f = f;
    m.s = s;
    m.line_number = line;
    m.raw_line = std::move(raw);
    return m;
}

// _parse_coord returns the number behind the first occurrence of the letter that has one, or
// nullopt. Blanks may stand between letter and sign but not between sign and digits, so "X- 5"
// gives nothing. Reading stops where the pattern ends: "X1.2.3" gives 1.2, and "X1e3" gives 1
// because an exponent is not part of it.
TEST(GCodeWordReading, NumberFormsFollowTheWordPattern) {
    struct Case {
        std::string text;
        char letter;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"X10", 'X', 10.0},
        {"X 12.5", 'X', 12.5},
        {"x7", 'X', 7.0},
        {"X.5", 'X', 0.5},
        {"X-.5", 'X', -0.5},
        {"X+3", 'X', 3.0},
        {"X10.", 'X', 10.0},
        {"X1.2.3", 'X', 1.2},
        {"X1e3", 'X', 1.0},
        {"X- 5", 'X', std::nullopt},
        {"X", 'X', std::nullopt},
        {"G1 X", 'X', std::nullopt},
        {"XY10 X4", 'X', 4.0},  // an X without a number is passed over
        {"MAX5", 'X', 5.0},     // the letter need not begin a word
        {"X\t-7.25", 'X', -7.25},
        {"X\xe3\x80\x80" "5", 'X', 5.0},           // ideographic space counts as white space
        {"X\xd9\xa3", 'X', 3.0},                     // Arabic-Indic digit three
        {"X\xef\xbc\x91\xef\xbc\x92.5", 'X', 12.5},  // full-width digits
        {"G1 Y-2 X3", 'Y', -2.0},
        {"\xc4\xb1" "5", 'I', 5.0},  // dotless i is a case partner of I
        {"\xc5\xbf" "9", 'S', 9.0},  // long s is a case partner of S
        {"f1500", 'F', 1500.0},
        {"X007.50", 'X', 7.5},
        {"", 'X', std::nullopt},
    };
    for (const auto& c : cases) {
        // The comparison is exact, so the text 1.2 has to become the same double as the literal in
        // the table.
        EXPECT_EQ(GCodeParser::_parse_coord(c.text, c.letter), c.expected) << c.text;
    }
    // Digits beyond the double range read as infinity, as the decimal reading does.
    EXPECT_EQ(GCodeParser::_parse_coord("X" + std::string(400, '9'), 'X'), INF);
}

TEST(GCodeParserModalState, MovesFollowModeAxesAndPower) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<GCodeMove> expected;
    };
    using MT = MoveType;
    const std::vector<Case> cases = {
        {"a lone G1 sets the mode for the next line", "G1\nX10",
         {make_move(MT::LINEAR, 10, 0, 0, 0, 2, "X10")}},
        {"only the first G word counts", "G1 X1\nG90 G0 X5",
         {make_move(MT::LINEAR, 1, 0, 0, 0, 1, "G1 X1"), make_move(MT::LINEAR, 5, 0, 0, 0, 2, "G90 G0 X5")}},
        {"lower case keeps its raw line", "g1 x5 y-2.5", {make_move(MT::LINEAR, 5, -2.5, 0, 0, 1, "g1 x5 y-2.5")}},
        {"leading zeros", "G00 X1\nG01 X2\nG02 X3\nG03 X4",
         {make_move(MT::RAPID, 1, 0, 0, 0, 1, "G00 X1"), make_move(MT::LINEAR, 2, 0, 0, 0, 2, "G01 X2"),
          make_move(MT::CW_ARC, 3, 0, 0, 0, 3, "G02 X3"), make_move(MT::CCW_ARC, 4, 0, 0, 0, 4, "G03 X4")}},
        {"G28 moves in the mode in force", "G0 Z5\nG1 X1 Y1\nG28 X0 Y0",
         {make_move(MT::RAPID, 0, 0, 5, 0, 1, "G0 Z5"), make_move(MT::LINEAR, 1, 1, 5, 0, 2, "G1 X1 Y1"),
          make_move(MT::LINEAR, 0, 0, 5, 0, 3, "G28 X0 Y0")}},
        {"semicolon comment hides words", "G1 X10 ; Y20", {make_move(MT::LINEAR, 10, 0, 0, 0, 1, "G1 X10 ; Y20")}},
        {"parenthesised comment hides words", "G1 X10 (Y20)",
         {make_move(MT::LINEAR, 10, 0, 0, 0, 1, "G1 X10 (Y20)")}},
        {"an unclosed comment is not removed", "G1 X10 (unclosed Y20",
         {make_move(MT::LINEAR, 10, 20, 0, 0, 1, "G1 X10 (unclosed Y20")}},
        {"a line opening with a comment sets the mode only", "(note) G1 X10\nX3",
         {make_move(MT::LINEAR, 3, 0, 0, 0, 2, "X3")}},
        {"comments do not nest", "G0 X1 (a (b) c) Y2", {make_move(MT::RAPID, 1, 2, 0, 0, 1, "G0 X1 (a (b) c) Y2")}},
        {"arc words stay as written", "G2 X10 Y0 I5 J0",
         {make_move(MT::CW_ARC, 10, 0, 0, 0, 1, "G2 X10 Y0 I5 J0", 5.0, 0.0)}},
        {"feed is not carried over", "G1 X1 F500\nX2",
         {make_move(MT::LINEAR, 1, 0, 0, 0, 1, "G1 X1 F500", {}, {}, 500.0),
          make_move(MT::LINEAR, 2, 0, 0, 0, 2, "X2")}},
        {"power is modal", "G1 X1\nM3 S800\nG1 X2\nS0\nX3",
         {make_move(MT::LINEAR, 1, 0, 0, 0, 1, "G1 X1"), make_move(MT::LINEAR, 2, 0, 0, 800, 3, "G1 X2"),
          make_move(MT::LINEAR, 3, 0, 0, 0, 5, "X3")}},
        {"the state of a line applies to its own move", "G1 X10 S500",
         {make_move(MT::LINEAR, 10, 0, 0, 500, 1, "G1 X10 S500")}},
        {"blank and comment lines are counted", "\n; setup\n  G1 X1  \r",
         {make_move(MT::LINEAR, 1, 0, 0, 0, 3, "G1 X1")}},
        {"G1 X without a number makes no move", "G1 X", {}},
        {"words without axes make no move", "G1 F800\nM3 S1000\nT1 M6\nI5 J5\n%\nG90", {}},
        {"other G numbers keep the mode", "G1\nG17 X1\nG4 P1 X2",
         {make_move(MT::LINEAR, 1, 0, 0, 0, 2, "G17 X1"), make_move(MT::LINEAR, 2, 0, 0, 0, 3, "G4 P1 X2")}},
        {"a percent line makes no move even with axes", "% X5\nX1", {make_move(MT::RAPID, 1, 0, 0, 0, 2, "X1")}},
    };
    for (const auto& c : cases) {
        GCodeParser parser;
        const MoveList moves = parser.parse_text(c.program);
        // Dereferencing compares the moves themselves; comparing the MoveList handles would only
        // ask whether both are the same list.
        EXPECT_EQ(*moves, c.expected) << c.name;
    }
}

TEST(GCodeParserModalState, StateAfterTheParseIsTheProgramsEndState) {
    GCodeParser parser;
    // The second line has no axis word and so adds no move, yet it must still switch the mode. S40
    // stays in force from the first line.
    parser.parse_text("G1 X1 Y2 Z-3 S40\nG3");
    EXPECT_EQ(parser.current_pos.X, 1.0);
    EXPECT_EQ(parser.current_pos.Y, 2.0);
    EXPECT_EQ(parser.current_pos.Z, -3.0);
    EXPECT_EQ(parser.current_mode, MoveType::CCW_ARC);
    EXPECT_EQ(parser.current_s, 40.0);
}

TEST(GCodeParserBounds, EndPointsOfEveryMoveOnAllAxes) {
    GCodeParser parser;
    parser.parse_text("G0 Z5\nG1 Z-1\nG2 X10 Y-4 I5 J0\nG0 X-2");
    // Bounds lists the three minima, then the three maxima. The end points are (0,0,5), (0,0,-1),
    // (10,-4,-1) and (-2,-4,-1). The clockwise arc about (5,0) rises to Y5 on its way, but the
    // largest Y stays 0 because the path between end points is not looked at.
    EXPECT_EQ(parser.bounds, (Bounds{-2, -4, -1, 10, 0, 5}));

    // Only end points count: the start position is not included.
    parser.parse_text("G0 X3 Y4 Z5");
    EXPECT_EQ(parser.bounds, (Bounds{3, 4, 5, 3, 4, 5}));

    // The parser still holds bounds from the parse above, so these programs also show that old
    // values are dropped. Without moves the minima are +infinity and the maxima -infinity, so a
    // width computed from them is not a usable size; 1000 is the full scale when no comment gives
    // one.
    for (const char* program : {"", "; only a comment\n(and another)\nG21\nG90\n"}) {
        parser.parse_text(program);
        EXPECT_TRUE(parser.moves->empty()) << program;
        EXPECT_EQ(parser.bounds, Bounds{}) << program;
        EXPECT_EQ(parser.bounds.minx, INF);
        EXPECT_EQ(parser.bounds.maxz, -INF);
        EXPECT_EQ(parser.max_s, 1000.0);
    }
}

// The scan looks for the mark "S-Max:" and reads the text behind it, up to the next mark or the
// line end. That piece has to be a number as a whole; otherwise the value found so far stays, or
// 1000 if there is none.
TEST(GCodeParserScaleScan, SMaxCommentsAmongTheFirstTwentyLines) {
    // Builds 25 lines, so the program runs on past the 20 that are scanned, and puts the given
    // texts at their places.
    const auto program_with = [](std::vector<std::pair<int, std::string>> placed) {
        std::vector<std::string> lines(25, "G1 X1");
        // Line numbers start at 1 and must lie between 1 and 25: the index is not checked.
        for (auto& [line, text] : placed) lines[static_cast<std::size_t>(line - 1)] = text;
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    };
    struct Case {
        const char* name;
        std::string program;
        double expected;
    };
    const std::vector<Case> cases = {
        {"on line 3", program_with({{3, "; Default S-Max: 255"}}), 255.0},
        {"on line 20", program_with({{20, "; Default S-Max: 300"}}), 300.0},
        {"on line 21 is passed over", program_with({{21, "; Default S-Max: 300"}}), 1000.0},
        {"the later of two wins", program_with({{2, "; S-Max: 100"}, {9, "; S-Max: 200"}}), 200.0},
        {"letters are passed over", program_with({{2, "; S-Max: 100"}, {9, "; S-Max: abc"}}), 100.0},
        {"exponent and sign", program_with({{1, "S-Max:+2.5e2"}}), 250.0},
        {"the piece ends at a second mark", program_with({{1, "; S-Max: 40 S-Max: 90"}}), 40.0},
        {"an empty piece is passed over", program_with({{1, "; S-Max:"}}), 1000.0},
        {"case matters", program_with({{1, "; s-max: 40"}}), 1000.0},
        {"trailing words spoil the number", program_with({{1, "; S-Max: 40 mm"}}), 1000.0},
        {"not a comment still counts", program_with({{1, "S-Max: 12"}}), 12.0},
        {"carriage return before the line feed", "; S-Max: 77\r\nG1 X1\r\n", 77.0},
    };
    for (const auto& c : cases) {
        GCodeParser parser;
        parser.parse_text(c.program);
        EXPECT_EQ(parser.max_s, c.expected) << c.name;
    }
}

// A program counts as laser if it has an M4 word outside comments, or if it has at least one S
// word and none above the full scale. With S200 and S1001 against the default 1000 the second
// speed makes it milling, while S12000 under a header of 24000 is still laser.
TEST(GCodeParserProgramKind, LaserProgramsSwitchM4OrStayWithinTheFullScale) {
    struct Case {
        const char* name;
        std::string program;
        bool laser;
    };
    const std::vector<Case> cases = {
        {"milling spindle speed", "G21\nM3 S12000\nG0 X0 Y0\nG1 Z-1 F100\nG1 X10\nM5", false},
        {"no S word at all", "G0 X1 Y1\nG1 X5 Y5 F300", false},
        {"powers under the default full scale", "M3 S0\nG0 X1 Y1\nG1 X5 S200 F800\nG1 X9 S0", true},
        {"power equal to the full scale", "G1 X5 S1000", true},
        {"one speed above the full scale is enough", "G1 X5 S200\nG1 X6 S1001", false},
        {"the header's full scale counts", "; Default S-Max: 24000\nM3 S12000\nG1 X1 Y1", true},
        {"M4 whatever the speed", "M4 S12000\nG1 X1 Y1", true},
        {"M04, lower case, beside other words", "g1 x1 m04 s20000", true},
        {"M4 in a comment is no word", "; M4 then\n(M4)\nM3 S12000\nG1 X1", false},
        {"M40 or M4.5 is no M4", "M40 S12000\nM4.5\nG1 X1", false},
    };
    for (const auto& c : cases) {
        GCodeParser parser;
        parser.parse_text(c.program);
        EXPECT_EQ(parser.laser, c.laser) << c.name;
    }
    // The system's own laser program, and a reused parser forgets the earlier kind.
    GCodeParser parser;
    parser.parse_file(std::string(ORMAVEX_TEST_DATA) + "/laser/mixed_smax255.nc");
    EXPECT_TRUE(parser.laser);
    // The laser file goes first on purpose: a flag left over from it would show here as true.
    parser.parse_file(std::string(ORMAVEX_TEST_DATA) + "/gcode/worked_example_program.nc");
    EXPECT_FALSE(parser.laser);
}

TEST(GCodeParserText, LinesAreCutAtLineFeedsOnly) {
    GCodeParser parser;
    // A carriage return stays on its line until trimming; a lone one does not cut.
    const MoveList moves = parser.parse_text("G1 X1\r\nG1 X2\rX3\n");
    ASSERT_EQ(moves->size(), 2u);
    EXPECT_EQ((*moves)[0].raw_line, "G1 X1");
    EXPECT_EQ((*moves)[1].line_number, 2);
    EXPECT_EQ((*moves)[1].x, 2.0);  // "X3" is on the same line and the first X wins
}

TEST(GCodeParserFile, Latin1FileGivesTheSameMovesAsItsUtf8Twin) {
    // The literals are split before "C" because C is a hexadecimal digit and would otherwise be
    // taken into the escape.
    const std::string body_utf8 = "; Temperatur 20\xc2\xb0" "C\nG0 X1 Y2\nG1 X3 S10 ; \xc2\xb0\n";
    // A lone B0 byte is not valid UTF-8, which sends the whole file down the Latin-1 path; there
    // it becomes the same two bytes C2 B0 that the twin holds.
    const std::string body_latin1 = "; Temperatur 20\xb0" "C\nG0 X1 Y2\nG1 X3 S10 ; \xb0\n";
    TempFile utf8(body_utf8);
    TempFile latin1(body_latin1);
    GCodeParser a;
    GCodeParser b;
    const MoveList from_utf8 = a.parse_file(utf8.path());
    const MoveList from_latin1 = b.parse_file(latin1.path());
    ASSERT_EQ(from_utf8->size(), 2u);
    EXPECT_EQ(*from_utf8, *from_latin1);
    EXPECT_EQ((*from_latin1)[1].raw_line, "G1 X3 S10 ; \xc2\xb0");
}

TEST(GCodeParserFile, EveryLineEndFormCutsLines) {
    TempFile file("G1 X1\r\nG1 X2\rG1 X3\nG1 X4");
    GCodeParser parser;
    const MoveList moves = parser.parse_file(file.path());
    ASSERT_EQ(moves->size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ((*moves)[k].line_number, static_cast<std::int64_t>(k + 1));
        EXPECT_EQ((*moves)[k].x, static_cast<double>(k + 1));
    }
}

TEST(GCodeParserFile, MissingFileRaisesAndLeavesTheStateReset) {
    GCodeParser parser;
    // Leaves one move and a full scale of 5 behind, so the checks at the end can tell a reset from
    // an untouched parser.
    parser.parse_text("; S-Max: 5\nG1 X1");
    // Caught by hand because the message is compared too; the viewer shows this text in its status
    // line.
    try {
        parser.parse_file("/nonexistent/dir/missing.nc");
        FAIL() << "expected FileNotFoundError";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '/nonexistent/dir/missing.nc'");
    }
    EXPECT_TRUE(parser.moves->empty());
    EXPECT_EQ(parser.bounds, Bounds{});
    EXPECT_EQ(parser.max_s, 1000.0);
}

TEST(GCodeParserReuse, ASecondParseMatchesAFreshParserAndLeavesEarlierListsAlone) {
    GCodeParser reused;
    // Ends in rapid mode at X5 Z9 with S3 and a full scale of 10. The next program opens with a
    // bare X1, so anything carried over would show in its first move, which should be a rapid at
    // Z0 with S0.
    const MoveList first = reused.parse_text("; S-Max: 10\nG1 X5 S3\nG0 Z9");
    // Copies the contents, not the handle: if the next parse cleared the list in place, a second
    // handle would change along with it.
    const std::vector<GCodeMove> first_copy = *first;
    const MoveList second = reused.parse_text("X1\nG2 X2 Y2 I1");
    GCodeParser fresh;
    EXPECT_EQ(*second, *fresh.parse_text("X1\nG2 X2 Y2 I1"));
    EXPECT_EQ(reused.bounds, fresh.bounds);
    EXPECT_EQ(reused.max_s, fresh.max_s);
    EXPECT_EQ(*first, first_copy);
    EXPECT_EQ(reused.moves, second);
}

TEST(GCodeMoveRecord, KindsCarryTheirValueTexts) {
    EXPECT_STREQ(move_type_value(MoveType::RAPID), "rapid");
    EXPECT_STREQ(move_type_value(MoveType::LINEAR), "linear");
    EXPECT_STREQ(move_type_value(MoveType::CW_ARC), "cw_arc");
    EXPECT_STREQ(move_type_value(MoveType::CCW_ARC), "ccw_arc");
    GCodeMove a = make_move(MoveType::LINEAR, 1, 2, 3, 0, 4, "G1 X1");
    GCodeMove b = a;
    EXPECT_EQ(a, b);
    // Feed takes part in equality, and an unset feed differs from one that is set.
    b.f = 100.0;
    EXPECT_NE(a, b);
}

TEST(GCodeParserRobustness, MalformedInputNeverThrows) {
    // The string with a NUL needs its length of 8 spelled out, since building it from the bare
    // pointer would stop after "G1 X1".
    const std::vector<std::string> programs = {
        "((((((", "))))G1 X1", "G", "G99999999999999999999999 X1", "X-", "X+", "X.", "S-Max:", "S-Max: 1e",
        std::string("G1 X1\0Y2", 8), "\xff\xfe\xfd G1 X\xff", "G1 X1e999999", ";;;;(((;", "\xe2\x80\xa8G1 X1",
    };
    for (const std::string& p : programs) {
        GCodeParser parser;
        EXPECT_NO_THROW(parser.parse_text(p)) << p;
    }
    // Random bytes with a sprinkling of G-code letters.
    std::mt19937 rng(12345);
    // The last three bytes are a two-byte UTF-8 character and a byte that is never valid. They are
    // drawn singly, so broken sequences come up as well.
    const std::string alphabet = "GXYZIJFSgxyz0123456789.+- ;()%\n\r\t\xc3\xa9\xff";
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 200);
        for (int k = 0; k < length; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
        GCodeParser parser;
        const MoveList moves = parser.parse_text(text);
        for (const GCodeMove& m : *moves) {
            // X, Y, Z and S are set in every move because they come from the modal state. I, J and
            // F may be unset and are not asked for.
            EXPECT_TRUE(m.x && m.y && m.z && m.s);
            EXPECT_GE(m.line_number, 1);
        }
    }
}

TEST(GCodeFileDecoding, Utf8WhenValidElseLatin1) {
    EXPECT_EQ(decode_gcode_bytes("G1 \xc2\xb0"), "G1 \xc2\xb0");
    EXPECT_EQ(decode_gcode_bytes("G1 \xb0"), "G1 \xc2\xb0");
    // An overlong form and a surrogate are not valid UTF-8 either.
    EXPECT_EQ(decode_gcode_bytes("\xc0\xaf"), "\xc3\x80\xc2\xaf");
    // ED A0 80 would encode the surrogate U+D800. The fallback turns each byte into a character of
    // its own, so three bytes become three two-byte characters.
    EXPECT_EQ(decode_gcode_bytes("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80");
    // A CR LF pair counts as one line end, so the tail "\n\r\n" leaves two line feeds and not
    // three.
    EXPECT_EQ(universal_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

}  // namespace
