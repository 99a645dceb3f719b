/*
 * Pins the program GCodeGenerator writes, down to the digit: header, footer, tool change, single
 * moves, whole paths, the bounds line and saving. The generator carries state from call to call,
 * namely the modal feed, the position as last written and the extent of X and Y, and many tests
 * exist to show how one call changes the text of the next. Paths are checked twice, against short
 * expected programs and against a move-by-move replay that must give the same text for long lists.
 * Asking for the text or saving appends the bounds line, so line counts are taken before that
 * step.
 */
#include "gcode/generator.h"

#include "utils/errors.h"
#include "utils/number_text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace ormavex {
namespace {

using Lines = std::vector<std::string>;

// Lines appended by `fn` to a generator that already holds `before`.
template <typename Fn>
Lines appended(GCodeGenerator& gen, Fn fn) {
    // The count is taken before fn runs, so header or earlier path lines are cut off and the
    // expected list holds just what the call under test added.
    const std::size_t before = gen.line_count();
    fn(gen);
    Lines all = gen.lines();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

// The program of `points` given to add_path at once equals the one of its
// moves written one by one, after a header (when asked) and before a footer.
void expect_path_as_moves_one_by_one(const PathPoints& points, bool cutting, const GCodeSettings& settings,
                                     bool header) {
    // The list must hold at least one point when cutting: the replay below writes its closing
    // retract regardless, while add_path writes nothing for separators alone.
    GCodeGenerator whole(settings);
    if (header) whole.add_header("long");
    whole.add_path(points, cutting);

    GCodeGenerator one_by_one(settings);
    if (header) one_by_one.add_header("long");
    const GCodeSettings& s = one_by_one.settings();
    // These three variables are the whole state of the replay: whether a run is open, whether it
    // is the first one, and the height that the Z tolerance is measured from.
    bool in_run = false, first_run = true;
    double last_z = 0.0;
    for (const Point3& p : points) {
        if (p.separator) {
            in_run = false;
            continue;
        }
        if (!in_run) {
            in_run = true;
            // The retract belongs to the start of a later run, not to the separator. Leading,
            // trailing and repeated separators therefore add no lines, and the first run starts
            // without a retract.
            if (!first_run) one_by_one.rapid_move(std::nullopt, std::nullopt, s.safe_z);
            first_run = false;
            one_by_one.rapid_move(p.x, p.y);
            if (cutting) {
                // Only Z is named and the plunge rate is given, so this line gets its own F word
                // when the rate differs from the modal one. The next cut then returns to the
                // normal feed.
                one_by_one.linear_move(std::nullopt, std::nullopt, p.z, s.plunge_rate);
                last_z = p.z;
            } else {
                one_by_one.rapid_move(p.x, p.y, p.z);
            }
        } else if (!cutting) {
            one_by_one.rapid_move(p.x, p.y, p.z);
        } else if (std::fabs(p.z - last_z) > 0.0001) {
            // The height is compared with the last Z handed to a move, not with the previous
            // point. Steps of 0.00006 stay silent once, but the second one adds up to 0.00012 and
            // brings a Z word. Comparing neighbours would let a slow slope drift away unseen.
            one_by_one.linear_move(p.x, p.y, p.z);
            last_z = p.z;
        } else {
            one_by_one.linear_move(p.x, p.y);
        }
    }
    if (cutting) one_by_one.rapid_move(std::nullopt, std::nullopt, s.safe_z);
    // A move to where the path left the tool writes nothing, in both.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        if (it->separator) continue;
        // This probes the position both generators remember. If add_path left a wrong X, Y or Z
        // behind, its generator would write an extra line here and the texts would differ.
        for (GCodeGenerator* gen : {&whole, &one_by_one})
            gen->linear_move(it->x, it->y, cutting ? s.safe_z : it->z);
        break;
    }
    one_by_one.add_footer();

    whole.add_footer();
    EXPECT_EQ(whole.line_count(), one_by_one.line_count());
    EXPECT_EQ(whole.current_feed_rate(), one_by_one.current_feed_rate());
    // Compared as a truth value so that a mismatch in a long program does not print both texts in
    // full.
    EXPECT_TRUE(whole.to_string() == one_by_one.to_string());
}

PathPoints worked_example_points() {
    // Two runs: the first drops from -1 to -1.5 at its third point and so needs a Z word, the
    // second stays at -2 and needs none after its plunge.
    return {{0, 0, -1}, {10, 0, -1}, {10, 5, -1.5}, PATH_SEPARATOR, {20, 5, -2}, {30, 5, -2}};
}

// The expected texts further down are written for these defaults, for example F800, F100, S12000
// and Z5.000, so a changed default shows up in many tests at once.
TEST(GCodeSettingsRecord, DefaultsAndEquality) {
    GCodeSettings s;
    EXPECT_EQ(s.feed_rate, 800);
    EXPECT_EQ(s.plunge_rate, 100);
    EXPECT_EQ(s.spindle_speed, 12000);
    EXPECT_EQ(s.safe_z, 5.0);
    EXPECT_EQ(s.coordinate_precision, 3);
    EXPECT_TRUE(s.include_comments);
    GCodeSettings t;
    EXPECT_EQ(s, t);
    t.include_comments = false;
    EXPECT_NE(s, t);
}

TEST(GCodeHeader, CommentsOnWithAndWithoutTitle) {
    GCodeGenerator gen;
    // The title comes first and the tool is lifted to safe Z before the spindle starts. The height
    // reads Z5.0 here, not Z5.000, as the header does not use the coordinate precision.
    gen.add_header("PocketToolpath");
    EXPECT_EQ(gen.lines(), (Lines{"; PocketToolpath", "; mm mode", "G21", "; absolute positioning", "G90",
                                  "; spindle on", "G0 Z5.0", "M3 S12000"}));
    GCodeGenerator plain;
    plain.add_header();
    EXPECT_EQ(plain.lines(),
              (Lines{"; mm mode", "G21", "; absolute positioning", "G90", "; spindle on", "G0 Z5.0", "M3 S12000"}));
}

// The title is itself a comment, so with comments off it leaves no line behind, not even an empty
// one.
TEST(GCodeHeader, CommentsOffIgnoresTitle) {
    GCodeSettings s;
    s.include_comments = false;
    GCodeGenerator gen(s);
    gen.add_header("anything");
    EXPECT_EQ(gen.lines(), (Lines{"G21", "G90", "G0 Z5.0", "M3 S12000"}));
}

TEST(GCodeHeader, SafeZAndSpindleInPlainForm) {
    struct Case {
        double safe_z;
        int spindle;
        const char* z_line;
        const char* s_line;
    };
    // The header writes safe Z in the shortest form that reads back to the same double: 5.0 keeps
    // its ".0", 0.1 + 0.2 needs 17 digits and 0.00001 turns into 1e-05.
    for (const Case& c : {Case{12.25, 18000, "G0 Z12.25", "M3 S18000"}, Case{5.0, 0, "G0 Z5.0", "M3 S0"},
                          Case{0.1 + 0.2, 12000, "G0 Z0.30000000000000004", "M3 S12000"},
                          Case{0.00001, 1, "G0 Z1e-05", "M3 S1"}}) {
        GCodeSettings s;
        s.include_comments = false;
        s.safe_z = c.safe_z;
        s.spindle_speed = c.spindle;
        GCodeGenerator gen(s);
        gen.add_header();
        // With comments off the header has four lines, G21 and G90 first, so the height is at
        // index 2 and the spindle at index 3.
        EXPECT_EQ(gen.lines()[2], c.z_line);
        EXPECT_EQ(gen.lines()[3], c.s_line);
    }
}

// Neither header nor footer writes an F word, so the modal feed stays unset and the first feed
// move has to name its rate even though it is the default.
TEST(GCodeHeader, DoesNotSetModalFeed) {
    GCodeGenerator gen;
    gen.add_header();
    gen.add_footer();
    EXPECT_FALSE(gen.current_feed_rate().has_value());
    gen.linear_move(1.0);
    EXPECT_EQ(gen.lines().back(), "G1 X1.000 F800");
}

// The footer's remarks share a line with their command. Turning comments off shortens those lines
// but drops none of them.
TEST(GCodeFooter, WithAndWithoutComments) {
    GCodeGenerator on;
    on.add_footer();
    EXPECT_EQ(on.lines(), (Lines{"M5 ; spindle off", "G0 X0 Y0 ; return to home", "M30 ; program end"}));
    GCodeSettings s;
    s.include_comments = false;
    GCodeGenerator off(s);
    off.add_footer();
    EXPECT_EQ(off.lines(), (Lines{"M5", "G0 X0 Y0", "M30"}));
}

TEST(GCodeToolChange, StopsAtHomeAndPausesBeforeTheSpindleRunsAgain) {
    // A modal feed and a move away from the origin before the change.
    GCodeSettings s;
    s.safe_z = 7.5;
    s.spindle_speed = 9000;
    GCodeGenerator on(s);
    on.add_path({{12.0, 34.0, -1.0}, {20.0, 34.0, -1.0}});
    // The order matters: the spindle stops and the tool goes home before M0 pauses, and only after
    // the pause is the tool raised to safe Z and the spindle started again. The path before
    // already ended at safe Z, so no further retract is written ahead of the trip home.
    EXPECT_EQ(appended(on, [](GCodeGenerator& g) { g.add_tool_change("T1 - 6.0mm"); }),
              (Lines{"M5 ; spindle off", "G0 X0 Y0 ; return to home", "; Change tool: T1 - 6.0mm",
                     "M0 ; pause for the tool change", "; spindle on", "G0 Z7.5", "M3 S9000"}));
    // The next path starts from the safe height with its own plunge.
    EXPECT_EQ(appended(on, [](GCodeGenerator& g) { g.add_path({{1.0, 2.0, -3.0}}); }),
              (Lines{"G0 X1.000 Y2.000", "G1 Z-3.000 F100", "G0 Z7.500"}));
    // The text is asked for twice in this expression, which works because the first call appends
    // the bounds line and later ones find it there. The minimum is 0 0 because the trip home
    // counts, although the paths start at 1 2.
    EXPECT_EQ(on.to_string().substr(on.to_string().rfind('\n') + 1),
              "; Bounds: 0.000000 0.000000 20.000000 34.000000");
    s.include_comments = false;
    GCodeGenerator off(s);
    off.add_tool_change("T1 - 6.0mm");
    // Without comments the tool's name is gone, but the M0 pause stays.
    EXPECT_EQ(off.lines(), (Lines{"M5", "G0 X0 Y0", "M0", "G0 Z7.5", "M3 S9000"}));
}

TEST(GCodeComment, WrittenOnlyWhenOn) {
    GCodeGenerator gen;
    gen.add_comment("Layer 1");
    // An empty comment still takes a line, semicolon and blank included, while the generator with
    // comments off adds no line at all.
    gen.add_comment("");
    EXPECT_EQ(gen.lines(), (Lines{"; Layer 1", "; "}));
    GCodeSettings s;
    s.include_comments = false;
    GCodeGenerator off(s);
    off.add_comment("Layer 1");
    EXPECT_EQ(off.line_count(), 0u);
}

TEST(GCodeMoves, CoordinateFormTable) {
    struct Case {
        int precision;
        double x;
        const char* line;
    };
    // Rounding works on the exact double. 0.25 and 1000000.0625 are true ties and go to the even
    // digit, giving 0.2 and .062; 0.35 is stored a little below and gives 0.3; 2.0005 is stored a
    // little above and gives 2.001. A small negative value keeps its sign as -0.000.
    for (const Case& c : {Case{3, 12.3456, "G0 X12.346"}, Case{3, -0.0004, "G0 X-0.000"},
                          Case{3, 0.0005, "G0 X0.001"}, Case{2, 0.125, "G0 X0.12"}, Case{0, 2.5, "G0 X2"},
                          Case{0, 3.5, "G0 X4"}, Case{0, 12.0, "G0 X12"}, Case{3, 12.5, "G0 X12.500"},
                          Case{3, -3.0, "G0 X-3.000"}, Case{6, 1.0 / 3.0, "G0 X0.333333"},
                          Case{3, 2.0005, "G0 X2.001"}, Case{3, 1e6 + 0.0625, "G0 X1000000.062"},
                          Case{20, 0.1, "G0 X0.10000000000000000555"},
                          Case{3, 1e20, "G0 X100000000000000000000.000"}, Case{1, 0.25, "G0 X0.2"},
                          Case{1, 0.35, "G0 X0.3"}, Case{1, -0.25, "G0 X-0.2"}}) {
        GCodeSettings s;
        s.coordinate_precision = c.precision;
        GCodeGenerator gen(s);
        gen.rapid_move(c.x);
        EXPECT_EQ(gen.lines().back(), c.line) << c.x << " at " << c.precision;
    }
}

TEST(GCodeMoves, RapidWordsInFixedOrder) {
    GCodeGenerator gen;
    gen.rapid_move(12.5, -3.0);
    gen.rapid_move(std::nullopt, std::nullopt, 5.0);
    gen.rapid_move(std::nullopt, 2.0, 1.0);
    gen.rapid_move(1.0, 2.0, 3.0);
    // With no axis named there is nothing to write, so no bare G0 line appears and the list below
    // has four lines for five calls.
    gen.rapid_move();
    EXPECT_EQ(gen.lines(), (Lines{"G0 X12.500 Y-3.000", "G0 Z5.000", "G0 Y2.000 Z1.000", "G0 X1.000 Y2.000 Z3.000"}));
    EXPECT_FALSE(gen.current_feed_rate().has_value());
}

// An F word appears only when the rate asked for differs from the modal one. A call without a rate
// means the settings' feed, which is why the move after the F100 plunge writes F800 again. The
// rapid in between leaves the modal feed alone, so X6.000 needs no F.
TEST(GCodeMoves, ModalFeed) {
    GCodeGenerator gen;
    gen.linear_move(1.0, 2.0);
    gen.linear_move(1.0, 2.0);
    gen.linear_move(std::nullopt, std::nullopt, -1.0, 100);
    gen.linear_move(5.0, 0.0);
    gen.rapid_move(std::nullopt, std::nullopt, 5.0);
    gen.linear_move(6.0, 0.0);
    gen.linear_move(std::nullopt, std::nullopt, std::nullopt, 300);  // nothing, feed stays
    gen.linear_move(7.0, std::nullopt, std::nullopt, 800);
    // The second call would end where the first left the tool: it writes nothing.
    EXPECT_EQ(gen.lines(), (Lines{"G1 X1.000 Y2.000 F800", "G1 Z-1.000 F100", "G1 X5.000 Y0.000 F800", "G0 Z5.000",
                                  "G1 X6.000 Y0.000", "G1 X7.000"}));
    EXPECT_EQ(gen.current_feed_rate(), 800);
}

// Positions are compared as written: 1.0002 and 1.9996 read 1.000 and 2.000, the place where the
// tool already stands. The skipped line must not change the modal feed, or the next move at 300
// would lose its F word.
TEST(GCodeMoves, AFeedMoveToWhereTheToolStandsWritesNothingAndKeepsItsFeedForTheNextMove) {
    GCodeGenerator gen;
    gen.linear_move(1.0, 2.0);
    gen.linear_move(1.0002, 1.9996, std::nullopt, 300);  // the same digits: no line, the feed stays 800
    EXPECT_EQ(gen.current_feed_rate(), 800);
    gen.linear_move(3.0, 2.0, std::nullopt, 300);
    gen.linear_move(std::nullopt, std::nullopt, -1.0);  // Z not written yet: a move
    gen.linear_move(std::nullopt, std::nullopt, -1.0);
    gen.rapid_move(3.0, 2.0);  // rapids are written as asked
    gen.linear_move(3.0, 2.0, -1.0);
    // A single changed axis is enough to write the line, and then each named axis is written, the
    // unchanged X and Z included.
    gen.linear_move(3.0, 2.5, -1.0);
    EXPECT_EQ(gen.lines(), (Lines{"G1 X1.000 Y2.000 F800", "G1 X3.000 Y2.000 F300", "G1 Z-1.000 F800",
                                  "G0 X3.000 Y2.000", "G1 X3.000 Y2.500 Z-1.000"}));
}

// An axis that no line has named counts as unknown, not as zero. Y0 after a lone X1 is therefore
// written, and so is the last move because of its Z. The footer's X0 Y0 does make X and Y known,
// which silences the move straight after it.
TEST(GCodeMoves, AMoveNamingAnAxisNoLineHasWrittenIsWritten) {
    GCodeGenerator gen;
    gen.linear_move(1.0);
    gen.linear_move(1.0, 0.0);
    gen.add_footer();  // ends at X0 Y0
    gen.linear_move(0.0, 0.0);
    gen.linear_move(0.0, 0.0, 0.0);
    EXPECT_EQ(gen.lines(), (Lines{"G1 X1.000 F800", "G1 X1.000 Y0.000", "M5 ; spindle off", "G0 X0 Y0 ; return to home",
                                  "M30 ; program end", "G1 X0.000 Y0.000 Z0.000"}));
}

TEST(GCodeMoves, SettingsChangesShowThroughSharedRecord) {
    // The generator reads the shared record afresh on each call, so a change of precision, feed or
    // comments takes effect from the next line on and leaves earlier lines as they are.
    auto settings = std::make_shared<GCodeSettings>();
    GCodeGenerator gen(settings);
    gen.linear_move(1.0);
    settings->coordinate_precision = 1;
    settings->feed_rate = 1200;
    gen.linear_move(2.0);
    settings->include_comments = false;
    gen.add_comment("gone");
    EXPECT_EQ(gen.lines(), (Lines{"G1 X1.000 F800", "G1 X2.0 F1200"}));
    EXPECT_EQ(&gen.settings(), settings.get());
    // A null record is accepted and stands for the default settings.
    GCodeGenerator defaults(std::shared_ptr<GCodeSettings>{});
    EXPECT_EQ(defaults.settings(), GCodeSettings{});
}

// The error must come before a line is added or the modal feed set, so that a caller who catches
// it still holds the program as it was.
TEST(GCodeMoves, NegativePrecisionFailsWithoutWriting) {
    GCodeSettings s;
    s.coordinate_precision = -1;
    GCodeGenerator gen(s);
    gen.add_comment("before");
    EXPECT_THROW(gen.rapid_move(1.0), ValueError);
    EXPECT_THROW(gen.linear_move(std::nullopt, std::nullopt, 1.0), ValueError);
    gen.rapid_move();  // no coordinate: nothing to format
    EXPECT_THROW(gen.add_path({{1, 2, 3}}), ValueError);
    EXPECT_EQ(gen.lines(), (Lines{"; before"}));
    EXPECT_FALSE(gen.current_feed_rate().has_value());
}

TEST(GCodeMoves, NonFiniteCoordinatesAreRefused) {
    GCodeGenerator gen;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(gen.rapid_move(nan), ValueError);
    EXPECT_THROW(gen.linear_move(1.0, inf), ValueError);
    // The bad value sits in the second run, yet the sound first run must not be written either: a
    // path goes in whole or not at all.
    EXPECT_THROW(gen.add_path({{0, 0, -1}, {1, 0, -1}, PATH_SEPARATOR, {2, nan, -1}}), ValueError);
    EXPECT_EQ(gen.line_count(), 0u);
    EXPECT_FALSE(gen.current_feed_rate().has_value());
}

TEST(GCodePath, WorkedExampleCutting) {
    GCodeGenerator gen;
    gen.add_header();
    Lines lines = appended(gen, [](GCodeGenerator& g) { g.add_path(worked_example_points()); });
    // The third point changes height and gets a Z word, the second does not. Between the runs come
    // a retract, a rapid in X and Y at safe height and a new plunge. F100 and F800 then appear
    // again because the modal rate switches twice per run.
    EXPECT_EQ(lines, (Lines{"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X10.000 Y0.000 F800",
                            "G1 X10.000 Y5.000 Z-1.500", "G0 Z5.000", "G0 X20.000 Y5.000", "G1 Z-2.000 F100",
                            "G1 X30.000 Y5.000 F800", "G0 Z5.000"}));
}

TEST(GCodePath, WorkedExampleNotCutting) {
    GCodeGenerator gen;
    gen.add_header();
    Lines lines = appended(gen, [](GCodeGenerator& g) { g.add_path(worked_example_points(), false); });
    // Without cutting, the first point of a run is written twice, first X and Y alone and then
    // with Z, so the tool descends only after it has arrived. There is no closing retract, and as
    // rapids carry no feed the modal feed stays unset.
    EXPECT_EQ(lines, (Lines{"G0 X0.000 Y0.000", "G0 X0.000 Y0.000 Z-1.000", "G0 X10.000 Y0.000 Z-1.000",
                            "G0 X10.000 Y5.000 Z-1.500", "G0 Z5.000", "G0 X20.000 Y5.000",
                            "G0 X20.000 Y5.000 Z-2.000", "G0 X30.000 Y5.000 Z-2.000"}));
    EXPECT_FALSE(gen.current_feed_rate().has_value());
}

TEST(GCodePath, WorkedExampleVariants) {
    struct Case {
        const char* name;
        PathPoints points;
        bool cutting;
        Lines expected;
    };
    const Point3 S = PATH_SEPARATOR;
    // A tool marker splits runs just as the plain separator does. The last three cases fix the Z
    // tolerance: a step of exactly 0.0001 is not enough, 0.00011 is, and a Z word can then appear
    // with the same digits as before, as Z0.000 shows.
    const std::vector<Case> cases = {
        {"empty", {}, true, {}},
        {"only separators", {S, S, tool_marker(1)}, true, {}},
        {"single point cutting", {{1, 2, -3}}, true, {"G0 X1.000 Y2.000", "G1 Z-3.000 F100", "G0 Z5.000"}},
        {"single point not cutting", {{1, 2, -3}}, false, {"G0 X1.000 Y2.000", "G0 X1.000 Y2.000 Z-3.000"}},
        {"leading trailing repeated separators",
         {S, S, {0, 0, -1}, {1, 0, -1}, S, S, S, {2, 0, -1}, S},
         true,
         {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G0 Z5.000", "G0 X2.000 Y0.000",
          "G1 Z-1.000 F100", "G0 Z5.000"}},
        {"tool-tagged points and markers",
         {{0, 0, -1, 0}, {1, 0, -1, 0}, tool_marker(1), {2, 0, -1, 1}, {3, 0, -1, 1}},
         true,
         {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G0 Z5.000", "G0 X2.000 Y0.000",
          "G1 Z-1.000 F100", "G1 X3.000 Y0.000 F800", "G0 Z5.000"}},
        {"z step at the tolerance writes no Z",
         {{0, 0, 0}, {1, 0, 0.0001}},
         true,
         {"G0 X0.000 Y0.000", "G1 Z0.000 F100", "G1 X1.000 Y0.000 F800", "G0 Z5.000"}},
        {"z step past the tolerance writes Z",
         {{0, 0, 0}, {1, 0, 0.00011}},
         true,
         {"G0 X0.000 Y0.000", "G1 Z0.000 F100", "G1 X1.000 Y0.000 Z0.000 F800", "G0 Z5.000"}},
        {"drift compared against the last written Z",
         {{0, 0, 0}, {1, 0, 0.00006}, {2, 0, 0.00012}, {3, 0, 0.00018}},
         true,
         {"G0 X0.000 Y0.000", "G1 Z0.000 F100", "G1 X1.000 Y0.000 F800", "G1 X2.000 Y0.000 Z0.000",
          "G1 X3.000 Y0.000", "G0 Z5.000"}},
    };
    for (const Case& c : cases) {
        GCodeGenerator gen;
        gen.add_path(c.points, c.cutting);
        EXPECT_EQ(gen.lines(), c.expected) << c.name;
    }
}

TEST(GCodePath, FeedMovesThatEndWhereTheyStartAsWrittenAreLeftOut) {
    struct Case {
        const char* name;
        bool header;
        PathPoints points;
        bool cutting;
        Lines expected;
    };
    const Point3 S = PATH_SEPARATOR;
    // A feed move is dropped when its written digits match where the tool stands. -1.0003 passes
    // the Z tolerance but still reads -1.000, so nothing is written. A run at height 5 after the
    // header loses its plunge, since the header already left the tool at Z5, yet its retract stays
    // because rapids are written as asked.
    const std::vector<Case> cases = {
        {"repeated point", false, {{0, 0, -1}, {1, 0, -1}, {1, 0, -1}, {2, 0, -1}}, true,
         {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G1 X2.000 Y0.000", "G0 Z5.000"}},
        {"a point that differs below the written digits", false,
         {{0, 0, -1}, {1, 0, -1}, {1.0002, -0.0004, -1}, {2, 0, -1}}, true,
         {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G1 X2.000 Y0.000", "G0 Z5.000"}},
        {"a Z step past the tolerance that the digits do not show", false,
         {{0, 0, -1}, {1, 0, -1}, {1, 0, -1.0003}, {2, 0, -1.0003}}, true,
         {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G1 X2.000 Y0.000", "G0 Z5.000"}},
        {"the feed of a left-out first move goes to the next move", false, {{0, 0, -1}, {0, 0, -1}, {1, 0, -1}},
         true, {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G0 Z5.000"}},
        {"a run at safe height needs no plunge", true, {{0, 0, 5}, {1, 0, 5}}, true,
         {"G0 X0.000 Y0.000", "G1 X1.000 Y0.000 F800", "G0 Z5.000"}},
        {"a run of one point at the height of the last", false, {{0, 0, -1}, {1, 0, -1}, S, {1, 0, -1}}, true,
         {"G0 X0.000 Y0.000", "G1 Z-1.000 F100", "G1 X1.000 Y0.000 F800", "G0 Z5.000", "G0 X1.000 Y0.000",
          "G1 Z-1.000 F100", "G0 Z5.000"}},
        {"rapid paths keep their lines", false, {{0, 0, -1}, {0, 0, -1}}, false,
         {"G0 X0.000 Y0.000", "G0 X0.000 Y0.000 Z-1.000", "G0 X0.000 Y0.000 Z-1.000"}},
    };
    for (const Case& c : cases) {
        GCodeGenerator gen;
        // Without a header the tool's height is unknown and a plunge is written; with one the
        // height is known. The safe height case depends on this.
        if (c.header) gen.add_header();
        Lines lines = appended(gen, [&](GCodeGenerator& g) { g.add_path(c.points, c.cutting); });
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST(GCodePath, LongPathGivesTheProgramOfItsMovesOneByOne) {
    // 100,000 points in runs of 1 to 37 points, heights that drift by less and
    // by more than the Z step tolerance, and a few coordinates too large for
    // the fast number writer: the program of the whole list at once equals the
    // one of its moves written one by one.
    PathPoints points;
    std::uint64_t state = 99;
    auto next = [&state] {
        // A small generator with a fixed start value gives the same points on every platform. The
        // unsigned product wraps around, which is well defined, and the shift keeps the upper 31
        // bits.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    double z = -1.0;
    while (points.size() < 100000) {
        const std::size_t run = 1 + next() % 37;
        for (std::size_t k = 0; k < run; ++k) {
            z += (next() % 3 == 0) ? 0.00006 : -0.0013;
            const double x = next() % 500 == 0 ? 3e21 : static_cast<double>(next() % 40000) * 0.01;
            // Y grows by 0.001 with the size of the list, one unit of the last written digit, so
            // neighbouring points differ in the text unless one is the deliberate copy made below.
            points.push_back({x, static_cast<double>(points.size()) * 0.001, z});
            // Repeated points, which the program leaves out, on both sides of chunk ends.
            if (next() % 5 == 0) points.push_back(points.back());
        }
        points.push_back(PATH_SEPARATOR);
        if (next() % 7 == 0) points.push_back(PATH_SEPARATOR);
    }
    for (const bool cutting : {true, false}) {
        SCOPED_TRACE(cutting ? "cutting" : "not cutting");
        expect_path_as_moves_one_by_one(points, cutting, GCodeSettings{}, true);
    }
}

TEST(GCodePath, PathsOfManyChunksGiveTheProgramOfTheirMovesOneByOne) {
    // Lists of several chunks of points whose moves depend on what came before
    // a chunk: runs longer than a chunk, separators at and around chunk ends,
    // leading separators with no line written yet, plunge feed equal to the
    // cutting feed, and runs at safe Z whose moves all repeat (no feed move
    // in a whole chunk).
    constexpr std::size_t CHUNK = 16384;
    // Builds rows joined by single separators, with none at either end. Odd rows run backwards,
    // and the height follows a sine that differs from row to row, so most moves bring a Z word.
    auto serpentine = [](std::size_t rows, std::size_t row, double z_of_row) {
        PathPoints points;
        for (std::size_t r = 0; r < rows; ++r) {
            if (r > 0) points.push_back(PATH_SEPARATOR);
            for (std::size_t i = 0; i < row; ++i) {
                const double x = static_cast<double>(r % 2 == 0 ? i : row - 1 - i) * 0.0137;
                points.push_back({x, static_cast<double>(r) * 0.25, z_of_row * std::sin(x + static_cast<double>(r))});
            }
        }
        return points;
    };
    GCodeSettings same_feed;
    // With both rates equal the first F word stays valid for the whole program, so a writer that
    // puts F after each plunge by habit would be caught.
    same_feed.plunge_rate = same_feed.feed_rate;
    struct Case {
        const char* name;
        PathPoints points;
        GCodeSettings settings;
        bool header;
    };
    std::vector<Case> cases;
    // 40 rows of 1891 points and 39 separators make 75679 entries, more than four chunks, and the
    // row length puts the separators at a different offset in each chunk.
    cases.push_back({"rows shorter than a chunk", serpentine(40, 1891, -1.0), GCodeSettings{}, true});
    cases.push_back({"plunge feed equal to the feed", serpentine(40, 1891, -1.0), same_feed, true});
    cases.push_back({"rows longer than a chunk", serpentine(3, 2 * CHUNK + 77, -2.0), GCodeSettings{}, true});
    {
        // Long runs whose heights stay within the Z step of the run's first
        // for stretches longer than a chunk, and stand still for stretches of
        // points that repeat as written: a chunk's start cannot be told from
        // the points just before it.
        PathPoints points;
        for (std::size_t r = 0; r < 3; ++r) {
            if (r > 0) points.push_back(PATH_SEPARATOR);
            for (std::size_t i = 0; i < 2 * CHUNK + 501; ++i) {
                // X moves by 0.0004 after three points, less than the last written digit, so many
                // points repeat as written. In one stretch the heights differ by at most 0.00008
                // and stay under the tolerance; in the other they pass it but still read -1.000. A
                // stretch can last 20000 points, longer than a chunk.
                const double x = static_cast<double>(i / 3) * 0.0004;
                const double z = (i / 20000) % 2 == 0 ? -1.0 + 0.00004 * static_cast<double>(i % 3)
                                                      : -1.0 + 0.0003 * std::sin(static_cast<double>(i) * 0.01);
                points.push_back({x, static_cast<double>(r), z});
            }
        }
        cases.push_back({"long runs of small steps", points, GCodeSettings{}, true});
    }
    {
        // A separator as the last point of a chunk, as the first of the next,
        // and a chunk of separators only, before any line is written.
        PathPoints points(CHUNK + 5, PATH_SEPARATOR);
        // Each of the 30 rows has 2047 points, so a row and its separator fill an eighth of a
        // chunk. The separators before them already run 5 entries past the first chunk, which
        // shifts the rows off its end.
        const PathPoints rows = serpentine(30, CHUNK / 8 - 1, -0.5);
        points.insert(points.end(), rows.begin(), rows.end());
        // The list has 16389 + 61439 = 77828 entries at this point, so the resize cuts it to
        // 49151. The two separators added next take indexes 49151 and 49152, the last place of the
        // third chunk and the first of the fourth.
        points.resize(3 * CHUNK - 1, {1.0, 2.0, -0.25});
        points.push_back(PATH_SEPARATOR);
        points.push_back(PATH_SEPARATOR);
        const PathPoints more = serpentine(10, 999, -0.75);
        points.insert(points.end(), more.begin(), more.end());
        // Ends with more than a chunk of separators.
        points.resize(points.size() + CHUNK + 3, PATH_SEPARATOR);
        cases.push_back({"separators at chunk ends, no header", points, GCodeSettings{}, false});
    }
    {
        // Runs standing at safe Z at one place: after the first, none writes a
        // feed move, so chunks begin without knowing the modal feed.
        PathPoints points = serpentine(4, 1000, -1.0);
        // 983 runs of 49 points and a separator fill 49150 entries from index 4003 on, so the
        // second and third chunk lie wholly inside them. Their plunges to Z5 repeat the height of
        // the retract and write nothing. The rows that follow must still know the feed set before
        // these chunks.
        for (std::size_t r = 0; r < 3 * CHUNK / 50; ++r) {
            points.push_back(PATH_SEPARATOR);
            points.insert(points.end(), 49, {7.0, 7.0, 5.0});
        }
        const PathPoints more = serpentine(4, 1000, -1.0);
        points.push_back(PATH_SEPARATOR);
        points.insert(points.end(), more.begin(), more.end());
        cases.push_back({"chunks without a feed move", points, GCodeSettings{}, true});
        cases.push_back({"chunks without a feed move, plunge feed equal", points, same_feed, true});
    }
    for (const Case& c : cases) {
        // Both modes are run on each list because rapid paths keep repeated points and have no
        // closing retract, so their chunks join by different rules.
        for (const bool cutting : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (cutting ? ", cutting" : ", not cutting"));
            expect_path_as_moves_one_by_one(c.points, cutting, c.settings, c.header);
        }
    }
}

// The plunge sets F800, and the first cut asks for the same rate and so writes no F word.
TEST(GCodePath, PlungeRateEqualToFeedWritesOneFeedWord) {
    GCodeSettings s;
    s.plunge_rate = 800;
    GCodeGenerator gen(s);
    gen.add_path({{0, 0, -1}, {1, 0, -1}});
    EXPECT_EQ(gen.lines(), (Lines{"G0 X0.000 Y0.000", "G1 Z-1.000 F800", "G1 X1.000 Y0.000", "G0 Z5.000"}));
}

TEST(GCodePath, SecondPathStartsWithoutRetractAndPlungesAtPlungeFeed) {
    GCodeGenerator gen;
    gen.add_path({{0, 0, -1}, {1, 0, -1}});
    // The first path ended with a retract to safe Z, so the second may start straight with its X
    // and Y rapid. Its plunge asks for 100 while 800 is modal, hence the F word.
    Lines second = appended(gen, [](GCodeGenerator& g) { g.add_path({{5, 5, -2}, {6, 5, -2}}); });
    EXPECT_EQ(second, (Lines{"G0 X5.000 Y5.000", "G1 Z-2.000 F100", "G1 X6.000 Y5.000 F800", "G0 Z5.000"}));
}

TEST(GCodeBounds, ProgramTextEndsWithBounds) {
    GCodeGenerator gen;
    gen.add_header("Job");
    gen.add_path({{10, 10, -1}, {50, 10, -1}, {50, 30, -1}});
    gen.add_footer();
    const std::string text = gen.to_string();
    // The path covers X 10 to 50 and Y 10 to 30; the minimum of 0 0 comes from the footer's return
    // to X0 Y0.
    const std::string tail = "M30 ; program end\n; Bounds: 0.000000 0.000000 50.000000 30.000000";
    // Stops the test on a text that is too short, since the unsigned subtraction below would wrap
    // around.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.substr(0, 6), "; Job\n");
    EXPECT_EQ(gen.to_string(), text);  // second call: same text, one bounds line
}

TEST(GCodeBounds, Table) {
    struct Case {
        const char* name;
        int precision;
        std::function<void(GCodeGenerator&)> build;
        const char* bounds;  // nullptr: no bounds line
    };
    // The extent follows the digits that were written: at one decimal 1.26 counts as 1.3 and 9.99
    // as 10.0. An axis without a word keeps its starting infinities. Comparisons are strict, so of
    // two equal values such as -0.0 and 0.0 the first one met stays, sign included.
    const std::vector<Case> cases = {
        {"no words", 3, [](GCodeGenerator& g) { g.add_header(); g.rapid_move(std::nullopt, std::nullopt, 1.0); },
         nullptr},
        {"only X words", 3, [](GCodeGenerator& g) { g.rapid_move(2.0); g.linear_move(-1.5); },
         "; Bounds: -1.500000 inf 2.000000 -inf"},
        {"only Y words", 3, [](GCodeGenerator& g) { g.rapid_move(std::nullopt, 4.0); },
         "; Bounds: inf 4.000000 -inf 4.000000"},
        {"rounded text counts, not the raw value", 1,
         [](GCodeGenerator& g) { g.rapid_move(1.26, 2.04); g.rapid_move(0.04, 9.99); },
         "; Bounds: 0.000000 2.000000 1.300000 10.000000"},
        {"negative zero met first stays", 3,
         [](GCodeGenerator& g) { g.rapid_move(-0.0004, -0.0001); g.rapid_move(0.0, 0.0); },
         "; Bounds: -0.000000 -0.000000 -0.000000 -0.000000"},
        {"positive zero met first stays", 3,
         [](GCodeGenerator& g) { g.rapid_move(0.0, 0.0); g.rapid_move(-0.0004, -0.0001); },
         "; Bounds: 0.000000 0.000000 0.000000 0.000000"},
        {"footer origin counts", 3, [](GCodeGenerator& g) { g.rapid_move(-5.0, 7.0); g.add_footer(); },
         "; Bounds: -5.000000 0.000000 0.000000 7.000000"},
        {"precision 0", 0, [](GCodeGenerator& g) { g.rapid_move(2.5, -3.5); g.rapid_move(3.5, 0.4); },
         "; Bounds: 2.000000 -4.000000 4.000000 0.000000"},
        {"precision changes between moves", 3,
         [](GCodeGenerator& g) {
             g.rapid_move(1.2, 1.2);
             // The precision applies to moves from here on. 1.4 and 0.6 both read 1 while the
             // earlier 1.2 keeps its decimal, so the extent runs from 1.0 to 1.2.
             g.settings().coordinate_precision = 0;
             g.rapid_move(1.4, 0.6);
         },
         "; Bounds: 1.000000 1.000000 1.200000 1.200000"},
        {"many decimals fall back to reading the text", 18,
         [](GCodeGenerator& g) { g.rapid_move(0.1, 0.2); },
         "; Bounds: 0.100000 0.200000 0.100000 0.200000"},
    };
    for (const Case& c : cases) {
        GCodeSettings s;
        s.coordinate_precision = c.precision;
        GCodeGenerator gen(s);
        c.build(gen);
        const std::size_t before = gen.line_count();
        // Called for its effect: this is the step that appends the bounds line, or leaves the
        // program alone when no X or Y was written.
        gen.to_string();
        if (!c.bounds) {
            EXPECT_EQ(gen.line_count(), before) << c.name;
        } else {
            ASSERT_EQ(gen.line_count(), before + 1) << c.name;
            EXPECT_EQ(gen.lines().back(), c.bounds) << c.name;
        }
    }
}

// A comment that already starts with "Bounds: " counts as the bounds line wherever it stands. None
// is computed, even though the later move to 9 9 lies outside whatever that comment says.
TEST(GCodeBounds, ExistingBoundsCommentSuppressesComputation) {
    GCodeGenerator gen;
    gen.rapid_move(1.0, 1.0);
    gen.add_comment("Bounds: mine");
    gen.rapid_move(9.0, 9.0);
    EXPECT_EQ(gen.to_string(), "G0 X1.000 Y1.000\n; Bounds: mine\nG0 X9.000 Y9.000");
}

TEST(GCodeBounds, BoundsLineStaysWhereFirstComputed) {
    GCodeGenerator gen;
    gen.add_path({{1, 1, -1}});
    gen.to_string();
    gen.add_path({{100, 100, -1}});
    Lines lines = gen.lines();
    // A path of one point gives three lines, so the bounds line lands at index 3. The later path
    // goes behind it, and 100 100 does not alter the line already written.
    EXPECT_EQ(lines[3], "; Bounds: 1.000000 1.000000 1.000000 1.000000");
    EXPECT_EQ(lines.back(), "G0 Z5.000");
}

// The bounds line is not subject to the comment switch: it is the one line with a semicolon in
// this program.
TEST(GCodeBounds, WrittenWithCommentsOff) {
    GCodeSettings s;
    s.include_comments = false;
    GCodeGenerator gen(s);
    gen.add_header("x");
    gen.add_path({{3, 4, -1}});
    gen.add_footer();
    EXPECT_EQ(gen.to_string(),
              "G21\nG90\nG0 Z5.0\nM3 S12000\nG0 X3.000 Y4.000\nG1 Z-1.000 F100\nG0 Z5.000\nM5\nG0 X0 Y0\nM30\n"
              "; Bounds: 0.000000 0.000000 3.000000 4.000000");
}

TEST(GCodeText, EmptyGeneratorGivesEmptyText) {
    GCodeGenerator gen;
    EXPECT_EQ(gen.to_string(), "");
    EXPECT_EQ(gen.line_count(), 0u);
}

using GCodeSave = testing_lines::TempFolderTest;

TEST_F(GCodeSave, WritesGatedTextAndReplacesFile) {
    const auto path = dir_ / "out.nc";
    // The old content gives the save something to replace; if the file were written over without
    // being cut, the end of this text would show in the comparison.
    write(path, "old content that is longer than the program");
    GCodeSettings s;
    s.include_comments = false;
    auto shared = std::make_shared<GCodeSettings>(s);
    shared->include_comments = true;
    GCodeGenerator gen(shared);
    gen.add_header("Title");
    gen.add_path({{1, 2, -1}});
    gen.add_footer();
    shared->include_comments = false;  // the gate reads the flag at save time
    gen.save(path.string());
    // The title, the header remarks and the footer remarks were written while the flag was on and
    // are stripped while saving. The bounds line survives as the last line.
    EXPECT_EQ(read_file(path),
              "G21\nG90\nG0 Z5.0\nM3 S12000\nG0 X1.000 Y2.000\nG1 Z-1.000 F100\nG0 Z5.000\nM5\nG0 X0 Y0\nM30\n"
              "; Bounds: 0.000000 0.000000 1.000000 2.000000");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(GCodeSave, ProgramOfManyChunksIsSavedAsItsTextWhateverComesAfterIt) {
    // Two long point lists with moves and comments between them and after
    // them: the saved file, the lines and the text read afterwards all hold
    // the program in order, once.
    PathPoints points;
    for (int k = 0; k < 60000; ++k) {
        // Runs of 500 points climb one row of 0.47625 at a time. The last point closes a run as
        // well, so the list ends with a separator and the closing retract has to follow it.
        points.push_back({k * 0.0125, (k / 500) * 0.47625, std::sin(k * 0.01)});
        if (k % 500 == 499) points.push_back(PATH_SEPARATOR);
    }
    GCodeGenerator gen;
    gen.add_header("many chunks");
    gen.add_path(points);
    gen.add_comment("between");
    gen.rapid_move(1.0, 2.0);
    gen.add_path(points);
    gen.add_footer();
    const auto path = dir_ / "many.nc";
    gen.save(path.string());
    // Read after the save and before to_string, so the check below can tell that saving itself
    // appended the bounds line and that asking for the text adds no second one.
    const std::vector<std::string> lines = gen.lines();
    const std::string text = gen.to_string();
    // (Compared as truth values: a failure does not print megabytes.)
    EXPECT_TRUE(read_file(path) == text);
    // The lines, read before the text was asked for, end with the bounds
    // line the saving appended.
    ASSERT_GT(lines.size(), 120000u);
    EXPECT_EQ(lines.size(), gen.line_count());
    EXPECT_EQ(lines.back().substr(0, 10), "; Bounds: ");
    std::string joined = lines.front();
    for (std::size_t k = 1; k < lines.size(); ++k) joined += "\n" + lines[k];
    EXPECT_TRUE(joined == text);
    // The comment and the rapid were added between the two lists and must stand directly after
    // each other, not before the first list's lines or after the second's.
    EXPECT_NE(text.find("\n; between\nG0 X1.000 Y2.000\n"), std::string::npos);
    // The second list is written after the first, as the first was.
    const std::size_t first_run = text.find("G0 X0.000 Y0.000\n");
    ASSERT_NE(first_run, std::string::npos);
    // Three decimals mark a path's own start here, as the footer writes its return home as X0 Y0.
    // A second match therefore means that the second list was written too.
    EXPECT_NE(text.find("G0 X0.000 Y0.000\n", first_run + 1), std::string::npos);
}

// Saving does not create the folder on the way: the error is raised and the folder is still absent
// afterwards.
TEST_F(GCodeSave, MissingFolderRaisesAndWritesNothing) {
    GCodeGenerator gen;
    gen.rapid_move(1.0);
    EXPECT_THROW(gen.save((dir_ / "missing" / "out.nc").string()), FileNotFoundError);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(GCodeSave, FailedBuildLeavesExistingFileUntouched) {
    const auto path = dir_ / "keep.nc";
    write(path, "G0 X1");
    GCodeGenerator gen;
    // The error comes from building the path, before a save is asked for, so the file on disk has
    // not been touched.
    EXPECT_THROW(gen.add_path({{std::nan(""), 0, 0}}), ValueError);
    EXPECT_EQ(read_file(path), "G0 X1");
}

}  // namespace
}  // namespace ormavex

namespace ormavex {
namespace {

using GCodeProgramFile = testing_lines::TempFolderTest;

// ORMAVEX_TEST_DATA has to be set by the build as a string literal naming the test data folder.
std::string fixture(const char* name) { return read_file(std::string(ORMAVEX_TEST_DATA) + "/gcode/" + name); }

// Shared by the golden tests, so that the text with comments and both ways of leaving them out
// start from the same program.
void render_worked_example(GCodeGenerator& gen) {
    gen.add_header("Example");
    gen.add_path(worked_example_points());
    gen.add_footer();
}

TEST_F(GCodeProgramFile, WholeProgramMatchesGoldenText) {
    GCodeGenerator gen;
    render_worked_example(gen);
    EXPECT_EQ(gen.to_string(), fixture("worked_example_program.nc"));
}

TEST_F(GCodeProgramFile, SavedWithCommentsOffMatchesGoldenFile) {
    const auto path = dir_ / "program.nc";
    GCodeSettings off;
    off.include_comments = false;
    GCodeGenerator direct(off);
    render_worked_example(direct);
    // Comments are off from the start here, so no comment but the bounds line is written at all.
    // The second half reaches the same file by stripping at save time, which ties the two routes
    // together.
    direct.save(path.string());
    EXPECT_EQ(read_file(path), fixture("worked_example_program_no_comments.nc"));

    // A program rendered with comments and saved after the flag went off passes
    // through the gate and comes out the same.
    auto shared = std::make_shared<GCodeSettings>();
    GCodeGenerator gated(shared);
    render_worked_example(gated);
    shared->include_comments = false;
    gated.save(path.string());
    EXPECT_EQ(read_file(path), fixture("worked_example_program_no_comments.nc"));
}

}  // namespace
}  // namespace ormavex

#include <random>
#include <regex>

namespace ormavex {
namespace {

// The bounds line by its definition: every G0/G1 line's first X and Y number,
// read from the text, strict comparisons, the first of equal values kept.
std::string bounds_by_scanning(const std::vector<std::string>& lines) {
    // The pattern takes an optional sign, optional digits, an optional point and at least one
    // digit, so "-.25" is read whole. A search finds the first match in a line.
    const std::regex x_word("X([-+]?\\d*\\.?\\d+)");
    const std::regex y_word("Y([-+]?\\d*\\.?\\d+)");
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    bool found = false;
    for (const auto& line : lines) {
        if (line.rfind("G0", 0) != 0 && line.rfind("G1", 0) != 0) continue;
        std::smatch m;
        if (std::regex_search(line, m, x_word)) {
            const double v = std::stod(m[1]);
            // Two separate tests instead of an else: the first value met has to set both ends,
            // otherwise a single X would leave the maximum at minus infinity.
            if (v < min_x) min_x = v;
            if (v > max_x) max_x = v;
            found = true;
        }
        if (std::regex_search(line, m, y_word)) {
            const double v = std::stod(m[1]);
            if (v < min_y) min_y = v;
            if (v > max_y) max_y = v;
            found = true;
        }
    }
    if (!found) return "";
    return "; Bounds: " + format_fixed(min_x, 6) + " " + format_fixed(min_y, 6) + " " + format_fixed(max_x, 6) + " " +
           format_fixed(max_y, 6);
}

TEST(GCodeBounds, TrackedBoundsEqualScanningTheText) {
    std::mt19937 rng(2024);
    // Values within 0.002 of zero at 0 to 3 decimals often round to 0 or -0, so equal extremes
    // with different signs come up and the rule that the first one stays is put to the test.
    std::uniform_real_distribution<double> coord(-0.002, 0.002);
    std::uniform_real_distribution<double> wide(-500.0, 500.0);
    std::uniform_int_distribution<int> pick(0, 9);
    for (int program = 0; program < 300; ++program) {
        GCodeGenerator gen;
        gen.settings().coordinate_precision = pick(rng) % 4;
        const int moves = 1 + pick(rng) * 5;
        for (int i = 0; i < moves; ++i) {
            const bool near_zero = pick(rng) < 5;
            const double x = near_zero ? coord(rng) : wide(rng);
            const double y = near_zero ? coord(rng) : wide(rng);
            switch (pick(rng)) {
                case 0: gen.rapid_move(x); break;
                case 1: gen.linear_move(std::nullopt, y, -1.0); break;
                case 2: gen.add_path({{x, y, -1}, {y, x, -2}, PATH_SEPARATOR, {x, x, 0}}); break;
                // Changing the precision adds no line but makes later moves round differently, so
                // one program may mix digits such as 1 and 1.2.
                case 3: gen.settings().coordinate_precision = pick(rng) % 4; break;
                case 4: gen.add_footer(); break;
                default: gen.linear_move(x, y); break;
            }
        }
        // The scan runs on the lines before to_string appends its own bounds line, and it gives an
        // empty text when the program consists of precision changes alone.
        const std::string expected = bounds_by_scanning(gen.lines());
        const std::size_t before = gen.line_count();
        gen.to_string();
        if (expected.empty()) {
            EXPECT_EQ(gen.line_count(), before);
        } else {
            EXPECT_EQ(gen.lines().back(), expected) << "program " << program;
        }
    }
}

}  // namespace
}  // namespace ormavex

namespace ormavex {
namespace {

TEST(RecomputedBoundsLine, CoversBlocksSplicedInAfterTheGeneratorWroteTheProgram) {
    const std::string spliced =
        "G21\nG0 Z5\nG1 X10.000 Y5.000 F800\nG1 X20.000 Y5.000\n"
        "; Bounds: X[-3.000, 33.000], Y[-3.000, 13.000]\nG0 X-3.000 Y-3.000\nG1 F800 X33.000 Y13.000\n"
        "M5\nG0 X0 Y0\nM30\n; Bounds: 0.000000 0.000000 20.000000 5.000000";
    // The blocks added in the middle reach -3 -3 and 33 13 and widen the extent, also where F
    // stands before X. The bounds line among them has another form and stays in place; the closing
    // one is replaced.
    EXPECT_EQ(recompute_bounds_line(spliced),
              spliced.substr(0, spliced.rfind('\n')) + "\n; Bounds: -3.000000 -3.000000 33.000000 13.000000");
    // Without a closing bounds line one is appended; comment and M lines do not count.
    EXPECT_EQ(recompute_bounds_line("G1 X+1.5 Y-.25\nM3 S1000 X99\n; X-50"),
              "G1 X+1.5 Y-.25\nM3 S1000 X99\n; X-50\n; Bounds: 1.500000 -0.250000 1.500000 -0.250000");
    // The same line as the generator writes when nothing was spliced in.
    GCodeGenerator gen;
    gen.add_header("h");
    gen.add_path({Point3(1.25, 2.5, -1.0), Point3(-4.0, 7.0, -1.0)}, true);
    gen.add_footer();
    const std::string text = gen.to_string();
    // On a program straight from the generator the recomputed line must match the tracked one, so
    // a second pass changes nothing.
    EXPECT_EQ(recompute_bounds_line(text), text);
    // With no X or Y word there is no extent, so no line is added and the text comes back as it
    // was.
    EXPECT_EQ(recompute_bounds_line("G21\nM30"), "G21\nM30");
}

}  // namespace
}  // namespace ormavex
