// Elements that a toolpath run cuts differently from their drawing, or not at
// all, and option values that cost accuracy: each is named in a WARNING line
// with its reason, on the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/gcode_program.h"
#include "../../support/file_bytes.h"

namespace {

// The page is 100 mm for 100 user units, so one unit is one millimetre and the expected boxes
// follow from the markup alone: X is kept and Y becomes 100 - y, as programs have Y up. Changing
// the size or the viewBox shifts the boxes in the expected lines below. The string leaves the svg
// element open; each user appends the closing tag.
const std::string SVG_OPEN = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\">\n";

// The closing tag is the text of `shape` before its first space, so "rect x=..." closes as rect.
// The tag name must therefore come first, followed by a plain space if attributes follow. Without
// a space, find gives npos and substr takes the whole string. Both arguments go in unescaped, so a
// description must not hold characters that are special in XML.
std::string element(const std::string& shape, const std::string& desc) {
    return "<" + shape + "><desc>" + desc + "</desc></" + shape.substr(0, shape.find(' ')) + ">\n";
}

// Covers x 10 to 70 and y 10 to 60 on the page, which is y 40 to 90 with Y up. Shapes placed
// inside that area are wholly covered by it, while cases that need an uncovered shape must stay
// clear of it.
const std::string BIG_POCKET = element("rect x=\"10\" y=\"10\" width=\"60\" height=\"50\"",
                                       "{\"cutType\": \"pocket\", \"targetDepth\": 1}");

// One run and the single console line it must produce. Further output is allowed, so a case does
// not claim that its warning is the only one.
struct WarningCase {
    // Appears in failure messages only and takes no part in the run.
    const char* name;
    std::string svg;
    // Added after the fixed arguments, which already set the 2 mm tool.
    std::vector<std::string> options;
    // The full text of the line, including its leading spaces, without line breaks: the tests add
    // a newline on both sides before they search for it.
    std::string expected_line;
};

/// Runs the toolpath command with a 2 mm tool on the case's drawing and
/// options; the run must succeed.
ProcessResult run_warning_case(const WarningCase& c) {
    // The folder object lives only for this call, so callers can judge the exit status and the
    // captured text but not the written program. Tests that read out.nc create their own folder.
    ScratchDir dir;
    dir.touch("in.svg", c.svg);
    std::vector<std::string> args = {"toolpath", dir.path("in.svg"), dir.path("out.nc"), "-d", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = run_ormavex(args);
    // ASSERT_EQ cannot be used here, because its bare return does not compile in a function that
    // returns a value. A failed run is recorded and its output is still handed back for the
    // caller's own check.
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    return r;
}

}  // namespace

// Boxes in the expected lines are worked out by hand from the drawing. The circle at (30, 30) with
// radius 3 spans x 27 to 33, and its page range y 27 to 33 turns into 100 - 33 = 67 to 100 - 27 =
// 73.
TEST(ToolpathWarnings, EachElementCutOtherwiseThanDrawnIsNamedWithTheReason) {
    // The entity number is not always the place in the drawing: "lid" is drawn first but is
    // expected as Entity 2, behind the pocket with cutOrder 5. Parse error columns count from 1
    // within the description, so the brace after the trailing comma is character 41 and the N of
    // NaN is character 38. The precision figures are half a rounding step per axis and that times
    // the square root of 2 across: 0.5 gives 0.707, 0.05 gives 0.071.
    const std::vector<WarningCase> cases = {
        {"pocket wholly under a pocket drawn before it",
         SVG_OPEN + BIG_POCKET +
             element("circle cx=\"30\" cy=\"30\" r=\"3\"", "{\"cutType\": \"pocket\", \"targetDepth\": 3}") + "</svg>\n",
         {"--intersection-mode", "on"},
         "      WARNING: Entity 2 (x 27.0 to 33.0, y 67.0 to 73.0 mm): not cut to its depth of 3.0 mm: pockets drawn "
         "before it or with a higher cutOrder cover it wholly"},
        {"pocket wholly under a pocket with a higher cut order (auto mode)",
         SVG_OPEN + element("rect x=\"40\" y=\"40\" width=\"4\" height=\"4\"", "{\"targetDepth\": 2.5, \"id\": \"lid\"}") +
             element("rect x=\"10\" y=\"10\" width=\"60\" height=\"50\"",
                     "{\"cutType\": \"pocket\", \"targetDepth\": 1, \"cutOrder\": 5}") +
             "</svg>\n",
         {"--intersection-mode", "auto"},
         "      WARNING: Entity 2 (\"lid\", x 40.0 to 44.0, y 56.0 to 60.0 mm): not cut to its depth of 2.5 mm: pockets "
         "drawn before it or with a higher cutOrder cover it wholly"},
        {"open line given the pocket cut type under the pocket slices",
         SVG_OPEN + BIG_POCKET +
             element("path d=\"M 80 20 L 90 30\"", "{\"cutType\": \"pocket\", \"targetDepth\": 1}") + "</svg>\n",
         {"--intersection-mode", "on"},
         "      WARNING: Entity 2 (x 80.0 to 90.0, y 70.0 to 80.0 mm): open geometry (LineString) is not cut: the 2.5D "
         "pocket slices hold areas only"},
        {"description with a trailing comma",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"",
                            "{\"cutType\": \"outside\", \"targetDepth\": 6,}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 30.0, y 70.0 to 90.0 mm): its <desc> is not valid JSON and its parameters "
         "are not used (parse error at line 1, column 41: syntax error while parsing object key - unexpected '}'; "
         "expected string literal)"},
        {"description in single quotes",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"", "{'cutType': 'pocket'}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 30.0, y 70.0 to 90.0 mm): its <desc> is not valid JSON and its parameters "
         "are not used (parse error at line 1, column 2: syntax error while parsing object key - invalid literal; "
         "last read: '{''; expected string literal)"},
        {"description with NaN",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"",
                            "{\"cutType\": \"pocket\", \"targetDepth\": NaN}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 30.0, y 70.0 to 90.0 mm): its <desc> is not valid JSON and its parameters "
         "are not used (parse error at line 1, column 38: syntax error while parsing value - invalid literal; last "
         "read: '\"targetDepth\": N')"},
        {"open line given the pocket cut type",
         SVG_OPEN + element("path d=\"M 10 20 L 50 20\"", "{\"cutType\": \"pocket\", \"targetDepth\": 1}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 50.0, y 80.0 to 80.0 mm): open geometry (LineString) cannot be cut as "
         "pocket: it is cut on its line instead"},
        {"open lines given the outside cut type",
         SVG_OPEN + element("path d=\"M 10 20 L 50 20 M 10 30 L 50 40\"", "{\"cutType\": \"outside\", \"targetDepth\": 1}") +
             "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 50.0, y 60.0 to 80.0 mm): open geometry (MultiLineString) cannot be cut "
         "as outside: it is cut on its line instead"},
        {"percentage size without a viewBox",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"50%\">\n" +
             element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"", "{\"cutType\": \"pocket\", \"targetDepth\": 1}") +
             "</svg>\n",
         {},
         "[SVGReaderV5] WARNING: height=\"50%\" is relative to a page the drawing does not give (no viewBox): the "
         "drawing's own extent is used instead"},
        {"precision 0",
         SVG_OPEN + BIG_POCKET + "</svg>\n",
         {"--precision", "0"},
         "WARNING: --precision 0 rounds every coordinate to whole millimetres: a point moves by up to 0.5 mm along "
         "each axis (0.707 mm across), into the walls of the drawn shapes"},
        {"precision 1",
         SVG_OPEN + BIG_POCKET + "</svg>\n",
         {"--precision", "1"},
         "WARNING: --precision 1 rounds every coordinate to 0.1 mm: a point moves by up to 0.05 mm along each axis "
         "(0.071 mm across), into the walls of the drawn shapes"},
    };
    // A failing case does not stop the loop, so one run of the test reports all the cases that
    // differ.
    for (const WarningCase& c : cases) {
        const ProcessResult r = run_warning_case(c);
        // The newlines on both sides make this a match of a whole line: extra words before or
        // after the expected text fail the case. The line also cannot be the very first of the
        // output, since a newline must come before it.
        EXPECT_NE(r.out.find("\n" + c.expected_line + "\n"), std::string::npos) << c.name << "\n" << r.out;
    }
}

// The counterpart of the test above: input close to the warning cases must stay quiet. The second
// rectangle spans x 75 to 95, beside the pocket's 10 to 70, so in mode "on" it is not covered and
// gives no cause for a covered-pocket warning.
TEST(ToolpathWarnings, WellFormedDrawingsAndFinePrecisionsPrintNoWarning) {
    ScratchDir dir;
    // A prose description is no parameter text and is passed over quietly.
    dir.touch("in.svg", SVG_OPEN + BIG_POCKET +
                            element("rect x=\"75\" y=\"10\" width=\"20\" height=\"20\"", "A lid for the box") +
                            "</svg>\n");
    // The two values just above 0 and 1, which are expected to warn; together the tests fix the
    // limit between 1 and 2 decimals.
    for (const char* precision : {"2", "3"}) {
        const ProcessResult r = run_ormavex({"toolpath", dir.path("in.svg"), dir.path("out.nc"), "-d", "2",
                                             "--intersection-mode", "on", "--precision", precision});
        EXPECT_EQ(r.status, 0) << r.err;
        // Searches for the bare word in the whole standard output, so a warning of another kind
        // fails the test too.
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    }
}

// At 96 units per inch, 400 units are 400 × 25.4 / 96 = 105.83 mm and 300 units are 79.38 mm. The
// test checks the reported size first and then the Y range of the written program, which also
// depends on the page height through the flip.
TEST(ToolpathWarnings, PercentageSizeTakesTheViewBoxAsViewersDo) {
    ScratchDir dir;
    // 400 × 300 user units are 105.83 × 79.38 mm; read as 100 px the page would
    // be 26.46 mm high and the Y flip would put the job below zero.
    dir.touch("in.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"100%\" viewBox=\"0 0 400 300\">\n" +
                            element("rect x=\"10\" y=\"10\" width=\"200\" height=\"200\"",
                                    "{\"cutType\": \"pocket\", \"targetDepth\": 1}") +
                            "</svg>\n");
    const ProcessResult r = run_ormavex({"toolpath", dir.path("in.svg"), dir.path("out.nc"), "-d", "2"});
    // Stops the test here on failure, because the checks below need the program this run writes.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[SVGReaderV5] Size: 105.83 x 79.38 mm\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    // The square spans y 2.65 … 55.56 mm down from the page's top edge, so
    // 23.81 … 76.73 mm with Y up: every cutter centre lies within it.
    double low = 1e9, high = -1e9;
    for (const auto& m : ormavex::gcode_test::read_program(read_file(dir.path("out.nc"))).moves) {
        // Only cutting moves with a Y word count, so rapids and moves that leave Y out do not
        // widen the range.
        if (!m.cutting() || !m.words.y) continue;
        low = std::min(low, m.to.y), high = std::max(high, m.to.y);
    }
    // The 2 mm tool keeps its centre 1 mm from the wall; 0.99 leaves 0.01 mm for rounding. The
    // lowest centre must therefore lie above 24.80 mm.
    EXPECT_GT(low, 23.81 + 0.99);
    // The same margin at the upper wall: no counted move may end at 75.74 mm or higher.
    EXPECT_LT(high, 76.73 - 0.99);
    // Without this upper limit of 25.31 mm the two checks before it would pass on a program with
    // no counted move, as `low` would still be 1e9 and `high` -1e9. It also shows that the pocket
    // is cut right up to its lower wall.
    EXPECT_LT(low, 23.81 + 1.5);
}

namespace {

// The bare JSON without its desc tags, so that it can be put into groups and texts as well as
// passed to element().
const std::string POCKET_JSON = "{\"cutType\": \"pocket\", \"targetDepth\": 1}";
/// A circle cut inside, the record before the elements of the cases below.
const std::string HOLE = "<circle id=\"hole\" cx=\"30\" cy=\"30\" r=\"10\"><desc>{\"cutType\": \"inside\", "
                         "\"targetDepth\": 2}</desc></circle>\n";
// Worked out from HOLE: the centre (30, 30) lies at y 70 after the flip, and the radius 10 gives x
// 20 to 40 and y 60 to 80. Change the two together.
const std::string HOLE_NAME = "<circle> \"hole\" (x 20.0 to 40.0, y 60.0 to 80.0 mm)";
// Begins with its colon because it is joined directly to "before it". The cases in which the
// element is itself left out expect a shorter line that ends at "before it", without this reason.
const std::string NOT_MERGED_REASON =
    ": a description applies to its own element, or to the shape it follows under the same parent, not to another "
    "parent's element";
// Has no closing punctuation, since one case continues the line with "; its <desc> is not merged
// into".
const std::string NO_SHAPE_REASON =
    "is left out: it has no length or area to cut (a single point, a zero size, a zero scale or too small)";

}  // namespace

// Left-out elements are expected under their tag and id, not under an entity number. The box takes
// two forms: "at x, y" where it shrinks to a point, and ranges where one side has length. The
// rectangle "thin" has no width but runs from y 70 to 90, so it gets ranges; under scale(0) all
// corners of "zero" fall on the group's origin (40, 40), which is y 60 after the flip.
TEST(ToolpathWarnings, ElementsLeftOutAndDescriptionsNotMergedAreNamedWithTheReason) {
    const std::vector<WarningCase> cases = {
        {"text with pocket parameters",
         SVG_OPEN + "<text id=\"title\" x=\"10\" y=\"80\">Co.<desc>" + POCKET_JSON + "</desc></text>\n</svg>\n",
         {},
         "      WARNING: <text> \"title\" (at x 10.0, y 20.0 mm) is left out: text is no shape to cut; convert the "
         "text to paths in the drawing"},
        {"text in a layer whose description marks it",
         SVG_OPEN + BIG_POCKET + "<g id=\"words\"><desc>" + POCKET_JSON +
             "</desc><text x=\"20\" y=\"90\">Wolf &amp; Co.</text></g>\n</svg>\n",
         {},
         "      WARNING: <text> (at x 20.0, y 10.0 mm) is left out: text is no shape to cut; convert the text to "
         "paths in the drawing"},
        {"path of one point", SVG_OPEN + element("path id=\"dot\" d=\"M 50 50\"", POCKET_JSON) + "</svg>\n", {},
         "      WARNING: <path> \"dot\" (at x 50.0, y 50.0 mm) " + NO_SHAPE_REASON},
        {"polyline of one point", SVG_OPEN + element("polyline points=\"60,60\"", POCKET_JSON) + "</svg>\n", {},
         "      WARNING: <polyline> (at x 60.0, y 40.0 mm) " + NO_SHAPE_REASON},
        {"rectangle of no width",
         SVG_OPEN + element("rect id=\"thin\" x=\"70\" y=\"10\" width=\"0\" height=\"20\"", POCKET_JSON) + "</svg>\n",
         {},
         "      WARNING: <rect> \"thin\" (x 70.0 to 70.0, y 70.0 to 90.0 mm) " + NO_SHAPE_REASON},
        {"rectangle under a zero scale",
         SVG_OPEN + "<g transform=\"translate(40 40) scale(0)\">" +
             element("rect id=\"zero\" x=\"70\" y=\"10\" width=\"5\" height=\"20\"", POCKET_JSON) + "</g></svg>\n",
         {},
         "      WARNING: <rect> \"zero\" (at x 40.0, y 60.0 mm) " + NO_SHAPE_REASON},
        {"hidden rectangle",
         SVG_OPEN + element("rect id=\"ghost\" x=\"80\" y=\"80\" width=\"5\" height=\"5\" style=\"visibility:hidden\"",
                            POCKET_JSON) +
             "</svg>\n",
         {},
         "      WARNING: <rect> \"ghost\" (x 80.0 to 85.0, y 15.0 to 20.0 mm) is left out: it is hidden (visibility: "
         "hidden), so it is not drawn"},
        {"image in a milling job",
         SVG_OPEN + "<image x=\"10\" y=\"20\" width=\"30\" height=\"10\" href=\"photo.png\"/>\n</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 40.0, y 70.0 to 80.0 mm): is an image: its placed rectangle is cut as "
         "pocket, not the picture"},
        {"a layer's first description after a shape of the layer before",
         SVG_OPEN + "<g id=\"layer1\">" + HOLE + "</g><g id=\"layer2\"><desc>{\"cutType\": \"pocket\", "
                    "\"targetDepth\": 3}</desc><text x=\"10\" y=\"90\">A</text></g>\n</svg>\n",
         {},
         "      WARNING: the <desc> of <g> \"layer2\" is not merged into " + HOLE_NAME + " before it" +
             NOT_MERGED_REASON},
        {"the description of an empty group after a shape",
         SVG_OPEN + HOLE + "<g id=\"empty\"><desc>" + POCKET_JSON + "</desc></g>\n</svg>\n",
         {},
         "      WARNING: the <desc> of <g> \"empty\" is not merged into " + HOLE_NAME + " before it" +
             NOT_MERGED_REASON},
        {"the description inside a text after a shape",
         SVG_OPEN + HOLE + "<text id=\"t\" x=\"60\" y=\"20\">B<desc>" + POCKET_JSON + "</desc></text>\n</svg>\n",
         {},
         "      WARNING: <text> \"t\" (at x 60.0, y 80.0 mm) is left out: text is no shape to cut; convert the text "
         "to paths in the drawing; its <desc> is not merged into " + HOLE_NAME + " before it"},
        {"the description of a rectangle of no size after a shape",
         SVG_OPEN + HOLE + element("rect id=\"flat\" x=\"60\" y=\"60\" width=\"0\" height=\"0\"", POCKET_JSON) +
             "</svg>\n",
         {},
         "      WARNING: <rect> \"flat\" (at x 60.0, y 40.0 mm) " + NO_SHAPE_REASON + "; its <desc> is not merged into " +
             HOLE_NAME + " before it"},
        {"a misspelt cut type",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"80\" height=\"40\"",
                            "{\"cutType\": \"outsde\", \"targetDepth\": 6, \"id\": \"board\"}") +
             "</svg>\n",
         {},
         "      WARNING: Entity 1 (\"board\", x 10.0 to 90.0, y 50.0 to 90.0 mm): cutType \"outsde\" names no cut "
         "type: it falls back to pocket, the default cut type"},
        {"a misspelt cut type under another default cut type",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"80\" height=\"40\"", "{\"cutType\": \"insde\"}") + "</svg>\n",
         {"--cut-type", "outside"},
         "      WARNING: Entity 1 (x 10.0 to 90.0, y 50.0 to 90.0 mm): cutType \"insde\" names no cut type: it falls "
         "back to outside, the default cut type"},
    };
    for (const WarningCase& c : cases) {
        // Each case runs with the pocket slicing off and on and must give the same line, so the
        // wording may not depend on which way the elements are processed.
        for (const char* mode : {"off", "on"}) {
            // Works on a copy because the cases are const; the mode of one round must not stay in
            // the options of the next.
            WarningCase in_mode = c;
            in_mode.options.insert(in_mode.options.end(), {"--intersection-mode", mode});
            const ProcessResult r = run_warning_case(in_mode);
            // The position is kept because the search for a second occurrence starts from it.
            const std::size_t at = r.out.find("\n" + c.expected_line + "\n");
            EXPECT_NE(at, std::string::npos) << c.name << " (" << mode << ")\n" << r.out;
            // Named once.
            if (at != std::string::npos) {
                // Starting one character on skips only the newline before the first match. The
                // newline that ends it stays in the search, so a repeat on the very next line,
                // which shares that newline, is found as well.
                EXPECT_EQ(r.out.find("\n" + c.expected_line + "\n", at + 1), std::string::npos) << c.name;
            }
        }
    }
}

// In the written drawing the pocket description follows the rectangle under the same group, so it
// belongs to that rectangle. The circle spans x 20 to 40 and the rectangle 60 to 80; as they do
// not overlap, the modes "on" and "auto" find no covered pocket to report.
TEST(ToolpathWarnings, ShippedExampleAndDescriptionsWhereTheyBelongPrintNoWarning) {
    // Read from the source tree, not copied, so an edit to the example that causes a warning in
    // mode "off" fails this test.
    const std::string example = std::string(ORMAVEX_SOURCE_DIR) + "/examples/sign.svg";
    ScratchDir dir;
    // A description written after a shape as its sibling applies to it; a prose
    // description of a layer and a text without parameters are passed over.
    dir.touch("in.svg", SVG_OPEN + "<g><desc>Layer 1</desc>" + HOLE +
                            "<rect x=\"60\" y=\"10\" width=\"20\" height=\"20\"/><desc>" + POCKET_JSON +
                            "</desc><text x=\"10\" y=\"90\">note</text></g>\n</svg>\n");
    // Pairs an input with a mode, because the example is run in one mode only while the written
    // drawing goes through all three.
    struct Run {
        std::string input;
        const char* mode;
    };
    // Under the pocket slices the example's dot lies wholly under the deeper
    // panel and is rightly named there: the example is checked as shipped.
    for (const Run& run : {Run{example, "off"}, Run{dir.path("in.svg"), "off"}, Run{dir.path("in.svg"), "on"},
                           Run{dir.path("in.svg"), "auto"}}) {
        const ProcessResult r =
            run_ormavex({"toolpath", run.input, dir.path("out.nc"), "-d", "2", "--intersection-mode", run.mode});
        EXPECT_EQ(r.status, 0) << r.err;
        // The input and mode are printed with the output, since the four runs share this check.
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << run.input << " " << run.mode << "\n" << r.out;
    }
}

TEST(ToolpathWarnings, ADescriptionNeverReTypesTheShapeOfAnotherParent) {
    // What follows the shape in the drawing is cut nowhere, and must not change
    // how the shape is cut: each program equals that of the shape drawn alone.
    const std::string board = element("rect x=\"10\" y=\"10\" width=\"80\" height=\"40\"",
                                       "{\"cutType\": \"outside\", \"targetDepth\": 6}");
    // `shape` is drawn alone and again with `after` behind it. What `after` holds must yield no
    // cut of its own, or the two programs would differ for a reason this test is not about.
    struct Case {
        const char* name;
        std::string shape;
        std::string after;
    };
    // The followers cover a text in a marked group, a text with its own description, an empty
    // group and a rectangle of no width. Their descriptions ask for a pocket while the shapes are
    // cut inside or outside, so a wrongly merged description would change the cut type and show up
    // in the program.
    const std::vector<Case> cases = {
        {"circle cut inside, then a layer for text", HOLE,
         "<g id=\"layer2\"><desc>{\"cutType\": \"pocket\", \"targetDepth\": 3}</desc><text x=\"10\" y=\"90\">A</text></g>"},
        {"board cut outside, then a text marked pocket", board,
         "<text x=\"20\" y=\"30\">Wolf<desc>{\"cutType\": \"pocket\", \"targetDepth\": 1}</desc></text>"},
        {"circle cut inside, then an empty group", HOLE, "<g><desc>" + POCKET_JSON + "</desc></g>"},
        {"circle cut inside, then a rectangle of no size", HOLE,
         element("rect x=\"60\" y=\"60\" width=\"0\" height=\"5\"", POCKET_JSON)},
    };
    for (const Case& c : cases) {
        // The same file name in two folders: the programs name their drawing.
        ScratchDir alone_dir, followed_dir;
        alone_dir.touch("in.svg", SVG_OPEN + c.shape + "</svg>\n");
        // Differs from the drawing beside it only by the follower and a line break, so a
        // difference between the programs comes from the follower.
        followed_dir.touch("in.svg", SVG_OPEN + c.shape + c.after + "\n</svg>\n");
        for (const char* mode : {"off", "on"}) {
            // Filled in loop order: index 0 is the shape alone, index 1 the shape with its
            // follower.
            std::vector<std::string> programs;
            for (const ScratchDir* dir : {&alone_dir, &followed_dir}) {
                const ProcessResult r = run_ormavex({"toolpath", dir->path("in.svg"), dir->path("out.nc"), "-d", "2",
                                                     "--intersection-mode", mode});
                // A failed run ends the whole test, so the comparison below always finds two
                // entries.
                ASSERT_EQ(r.status, 0) << r.err;
                programs.push_back(read_file(dir->path("out.nc")));
            }
            // Compared inside EXPECT_TRUE so that a mismatch prints the case and the mode, not the
            // full text of both programs.
            EXPECT_TRUE(programs[0] == programs[1]) << c.name << " " << mode;
        }
    }
}
