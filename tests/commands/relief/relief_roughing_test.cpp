// The layered roughing program of the relief job: layer order, depth sources,
// cut-type filter, per-file errors, offsets, and the deferred-island layers
// appended to the roughing-region file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/relief/relief_cmd.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/std_capture.h"
#include "utils/errors.h"
#include "../../support/gcode_program.h"
#include "../../support/text_search.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

/// A 100 x 100 mm drawing with one path element and its <desc> text (none when empty).
std::string svg_with_path(const std::string& d, const std::string& desc) {
    // The view box of 100 units over 100 mm makes one path unit one millimetre, so path
    // coordinates can be read as millimetres.
    std::string text =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\">\n"
        "<path d=\"" + d + "\" fill=\"lightgray\">";
    // The text goes in unescaped, which suits JSON because quotes are legal in element text; an
    // ampersand or a less-than sign would break the markup. An empty text leaves the element out
    // altogether, which is how the tests make a path without metadata.
    if (!desc.empty()) text += "<desc>" + desc + "</desc>";
    return text + "</path>\n</svg>";
}

// A closed 20 mm square from 10 to 30 on both axes, large enough for the 3.175 mm tool to cut a
// pocket.
const std::string SQUARE = "M 10,10 L 30,10 L 30,30 L 10,30 Z";

// Both arguments are raw JSON, not plain text. That lets a test pass null or the number 7 as a cut
// type, and it means a string cut type must bring its own quotes.
std::string pocket_desc(const std::string& depth, const std::string& cut_type = "\"Mill-Pocket\"") {
    return "{\"targetDepth\": " + depth + ", \"cutType\": " + cut_type + "}";
}

struct RoughingRun {
    RoughingProgram program;
    std::string out;
    std::string err;
};

// Runs the generator on the scratch folder with a 3.175 mm tool and a stepover ratio of 0.4. The
// first pair of offsets moves the program, the second pair moves the regions written to the
// ownership file, and skip turns that file on. Output is copied out while the capture is still
// alive; an exception passes through to the caller.
RoughingRun rough(const ScratchDir& s, double offset_x = 0.0, double offset_y = 0.0, bool skip = false,
                  double own_x = 0.0, double own_y = 0.0, GCodeSettings settings = {}) {
    StdCapture cap;
    RoughingRun run;
    run.program = generate_roughing_gcode(s.dir.string(), 3.175, 1.0, 0.4, settings, offset_x, offset_y, skip,
                                          own_x, own_y);
    run.out = cap.out.str();
    run.err = cap.err.str();
    return run;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that does not scan the rest of the line.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

/// Every Z word of the G1 moves between one layer comment and the next, per layer.
std::vector<std::vector<std::string>> z_words_per_layer(const std::string& gcode) {
    std::vector<std::vector<std::string>> layers;
    // The number is kept as text, so the tests also see the count of decimals and the sign of a
    // negative zero.
    static const std::regex z_word(R"( Z(-?[0-9.]+))");
    std::istringstream in(gcode);
    for (std::string line; std::getline(in, line);) {
        // A layer gets its entry as soon as its comment appears, even if no cut follows, so
        // indices stay in step with the layer comments.
        if (line.rfind("; Layer ", 0) == 0) layers.emplace_back();
        std::smatch m;
        // Moves before the first layer comment have no entry to go to and are dropped. Rapid G0
        // moves are left out because they travel at clearance height, not at the layer's depth.
        if (!layers.empty() && line.rfind("G1", 0) == 0 && std::regex_search(line, m, z_word))
            layers.back().push_back(m[1]);
    }
    return layers;
}

/// The X of every move whose line names X, in order.
std::vector<double> x_words(const std::string& gcode) {
    std::vector<double> xs;
    for (const auto& m : ormavex::gcode_test::read_program(gcode).moves)
        if (m.words.x) xs.push_back(m.to.x);
    return xs;
}

}  // namespace

// The files are created out of order and carry no targetDepth, so each depth comes from the file
// name. The name without a depth counts as 0 and still runs last, although 0 is shallower than the
// rest. The file without the slice prefix is neither counted nor cut.
TEST(LayeredRoughing, LayersRunShallowestFirstAndNamelessLast) {
    ScratchDir s;
    s.touch("slice_0002_-10.00mm.svg", svg_with_path(SQUARE, "{\"cutType\": \"Mill-Pocket\"}"));
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, "{\"cutType\": \"Mill-Pocket\"}"));
    s.touch("slice_extra.svg", svg_with_path(SQUARE, "{\"cutType\": \"Mill-Pocket\"}"));
    s.touch("slice_0001_-2.00mm.svg", svg_with_path(SQUARE, "{\"cutType\": \"Mill-Pocket\"}"));
    s.touch("other_-3.00mm.svg", svg_with_path(SQUARE, ""));  // not a layer file
    const auto run = rough(s);

    EXPECT_EQ(lines_starting(run.program.gcode, "; Layer "),
              (std::vector<std::string>{"; Layer slice_0000_-1.00mm.svg Z=-1.00", "; Layer slice_0001_-2.00mm.svg Z=-2.00",
                                        "; Layer slice_0002_-10.00mm.svg Z=-10.00", "; Layer slice_extra.svg Z=-0.00"}));
    // The percentage is the file's position over the four layer files, so it reaches 100 on the
    // last one.
    EXPECT_EQ(lines_starting(run.out, "  ["),
              (std::vector<std::string>{"  [ 25%] Processing: slice_0000_-1.00mm.svg",
                                        "  [ 50%] Processing: slice_0001_-2.00mm.svg",
                                        "  [ 75%] Processing: slice_0002_-10.00mm.svg",
                                        "  [100%] Processing: slice_extra.svg"}));
    EXPECT_TRUE(contains(run.out, "  Found 4 SVG files\n"));
    EXPECT_TRUE(std::regex_search(run.out, std::regex("  Processed 4/4 valid files, [1-9][0-9]* points\n$")));
    // The maximum is reported as a positive depth, unlike the negative Z words in the program.
    EXPECT_EQ(run.program.max_cutting_depth, 10.0);

    // Every cutting move of a layer lies on the layer's Z.
    const auto z_words = z_words_per_layer(run.program.gcode);
    // The last entry is a negative zero: the layer without a depth in its name prints its zero
    // with a minus sign, and the comparison is on text.
    const std::vector<std::string> expected_z = {"-1.000", "-2.000", "-10.000", "-0.000"};
    ASSERT_EQ(z_words.size(), expected_z.size());
    for (std::size_t i = 0; i < z_words.size(); ++i) {
        ASSERT_FALSE(z_words[i].empty());
        for (const auto& z : z_words[i]) EXPECT_EQ(z, expected_z[i]) << "layer " << i;
    }
}

// Pins the fixed text around the cuts: title and units first, then tool and stepover just before
// the first layer comment, and at the end spindle off, home and program end. The bounds line
// closes the text, with its numbers left open.
TEST(LayeredRoughing, ProgramOpensWithToolAndStepoverAndEndsWithFooter) {
    ScratchDir s;
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("-1.0")));
    const auto run = rough(s);
    const std::string& g = run.program.gcode;
    EXPECT_EQ(g.rfind("; Roughing - STL Relief\n; mm mode\nG21\n", 0), 0u) << g.substr(0, 200);
    EXPECT_TRUE(contains(g, "; Tool: 3.175mm Flat End Mill\n; Stepover: 40%\n; Layer slice_0000_-1.00mm.svg Z=-1.00\n"));
    EXPECT_TRUE(std::regex_search(g, std::regex("\nM5 ; spindle off\nG0 X0 Y0 ; return to home\nM30 ; program end\n"
                                                "; Bounds: [-0-9. ]+$")));
}

// 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12, where rounding half up
// would give 13. The 0.135 row gives 14 under either rule and shows that the value is not simply
// cut off.
TEST(LayeredRoughing, StepoverPercentRoundsHalfToEven) {
    struct Case {
        double ratio;
        std::string comment;
    };
    const Case cases[] = {{0.125, "; Stepover: 12%"}, {0.135, "; Stepover: 14%"}, {0.5, "; Stepover: 50%"}};
    for (const auto& c : cases) {
        ScratchDir s;
        s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("-1.0")));
        StdCapture cap;
        const auto program = generate_roughing_gcode(s.dir.string(), 6.0, 1.0, c.ratio, {});
        EXPECT_TRUE(contains(program.gcode, "; Tool: 6.0mm Flat End Mill\n" + c.comment + "\n")) << c.ratio;
    }
}

// A nonzero targetDepth overrides the file name and its sign is ignored, so 3.0 and -3.0 both cut
// at -3.00 in files named -1.00 and -2.00. A targetDepth of 0 counts as not given, and the name's
// -4.00 is used.
TEST(LayeredRoughing, LayerDepthFromTargetDepthOrFileName) {
    ScratchDir s;
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("3.0")));
    s.touch("slice_0001_-2.00mm.svg", svg_with_path(SQUARE, pocket_desc("-3.0")));
    s.touch("slice_0002_-4.00mm.svg", svg_with_path(SQUARE, pocket_desc("0")));
    const auto run = rough(s);
    EXPECT_EQ(lines_starting(run.program.gcode, "; Layer "),
              (std::vector<std::string>{"; Layer slice_0000_-1.00mm.svg Z=-3.00", "; Layer slice_0001_-2.00mm.svg Z=-3.00",
                                        "; Layer slice_0002_-4.00mm.svg Z=-4.00"}));
    EXPECT_EQ(run.program.max_cutting_depth, 4.0);
}

// Letter case and a space instead of the hyphen do not matter in a mill cut type, and a path
// without metadata is cut as well. "outline" is filtered out, a null cut type is an error of that
// file alone, and a drawing without paths is skipped as empty. Four of the seven files therefore
// produce a layer.
TEST(LayeredRoughing, CutTypeFilterAndPerFileErrors) {
    ScratchDir s;
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("-1", "\"Mill-On path\"")));
    s.touch("slice_0001_-2.00mm.svg", svg_with_path(SQUARE, pocket_desc("-2", "\"MILL-OUTSIDE\"")));
    s.touch("slice_0002_-3.00mm.svg", svg_with_path(SQUARE, pocket_desc("-3", "\"outline\"")));
    s.touch("slice_0003_-4.00mm.svg", svg_with_path(SQUARE, ""));
    s.touch("slice_0004_-5.00mm.svg", svg_with_path(SQUARE, pocket_desc("-5", "null")));
    s.touch("slice_0005_-6.00mm.svg", svg_with_path(SQUARE, pocket_desc("-6", "\"Mill Pocket\"")));
    s.touch("slice_0006_-7.00mm.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\" height=\"10mm\"></svg>");
    const auto run = rough(s);
    EXPECT_EQ(lines_starting(run.program.gcode, "; Layer "),
              (std::vector<std::string>{"; Layer slice_0000_-1.00mm.svg Z=-1.00", "; Layer slice_0001_-2.00mm.svg Z=-2.00",
                                        "; Layer slice_0003_-4.00mm.svg Z=-4.00",
                                        "; Layer slice_0005_-6.00mm.svg Z=-6.00"}));
    // The reader may log its own lines between the progress line and the error, so the pattern
    // allows any number of them. The sixth of seven files shows 85%, since 85.7 is cut down and
    // not rounded.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("Processing: slice_0004_-5.00mm.svg\n(\\[SVGReaderV5\\][^\n]*\n)*"
                                                      "    Error: 'NoneType' object has no attribute 'lower'\n"
                                                      "  \\[ 85%\\] Processing: slice_0005")))
        << run.out;
    EXPECT_TRUE(contains(run.out, "Processing: slice_0006_-7.00mm.svg\n"));
    EXPECT_TRUE(contains(run.out, "    Skipped (empty)\n"));
    // The error stream carries the error with its type name, while standard output has the message
    // alone.
    EXPECT_TRUE(contains(run.err, "TypeError: 'NoneType' object has no attribute 'lower'"));
    EXPECT_TRUE(std::regex_search(run.out, std::regex("  Processed 4/7 valid files, [0-9]+ points\n$"))) << run.out;
    // The deepest layer that cut, not the deepest file.
    EXPECT_EQ(run.program.max_cutting_depth, 6.0);
}

TEST(LayeredRoughing, PocketsOfALayerBeforeItsFailingEntityStayInTheProgram) {
    ScratchDir s;
    // Two separate squares in one drawing: the first is a valid pocket, the second has the number
    // 7 as its cut type and fails only after the first has been handled.
    const std::string two_paths =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\">\n"
        "<path d=\"" + SQUARE + "\" fill=\"lightgray\"><desc>" + pocket_desc("-2") + "</desc></path>\n"
        "<path d=\"M 50,50 L 70,50 L 70,70 L 50,70 Z\" fill=\"lightgray\"><desc>" + pocket_desc("-2", "7") +
        "</desc></path>\n</svg>";
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("-1")));
    s.touch("slice_0001_-2.00mm.svg", two_paths);
    s.touch("slice_0002_-3.00mm.svg", svg_with_path(SQUARE, pocket_desc("-3")));
    const auto run = rough(s);
    EXPECT_EQ(lines_starting(run.program.gcode, "; Layer "),
              (std::vector<std::string>{"; Layer slice_0000_-1.00mm.svg Z=-1.00", "; Layer slice_0001_-2.00mm.svg Z=-2.00",
                                        "; Layer slice_0002_-3.00mm.svg Z=-3.00"}));
    // The layer is listed as failed, with file name and message, even though part of it was cut.
    // Callers need this list to notice an incomplete layer, because the program text still
    // contains its comment.
    EXPECT_EQ(run.program.failed_layers,
              (std::vector<std::string>{"slice_0001_-2.00mm.svg: 'int' object has no attribute 'lower'"}));
    EXPECT_TRUE(std::regex_search(run.out, std::regex("Processing: slice_0001_-2.00mm.svg\n(\\[SVGReaderV5\\][^\n]*\n)*"
                                                      "    Error: 'int' object has no attribute 'lower'\n"
                                                      "  \\[100%\\] Processing: slice_0002")))
        << run.out;
    // The partly cut layer counts as processed, giving 3/3, whereas a file that fails before any
    // pocket is not counted.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("  Processed 3/3 valid files, [0-9]+ points\n$"))) << run.out;
    EXPECT_EQ(run.program.max_cutting_depth, 3.0);
}

// Markup that cannot be parsed costs only its own file. The message is matched loosely because its
// wording comes from the parser, but it must be a single nonempty line followed by the next file's
// progress.
TEST(LayeredRoughing, UnreadableLayerIsReportedAndTheOthersGoOn) {
    ScratchDir s;
    s.touch("slice_0000_-1.00mm.svg", "<svg this is not markup");
    s.touch("slice_0001_-2.00mm.svg", svg_with_path(SQUARE, pocket_desc("-2")));
    const auto run = rough(s);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("Processing: slice_0000_-1.00mm.svg\n(\\[SVGReaderV5\\][^\n]*\n)*"
                                                      "    Error: [^\n]+\n  \\[100%\\] Processing: slice_0001")))
        << run.out;
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(lines_starting(run.program.gcode, "; Layer ").size(), 1u);
    EXPECT_EQ(run.program.max_cutting_depth, 2.0);
}

TEST(LayeredRoughing, NothingToCutGivesHeaderAndFooterOnly) {
    ScratchDir s;
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("-1", "\"outline\"")));
    GCodeSettings quiet;
    // With comments off the program is short enough to compare in full. The bounds line remains
    // even so, and with no cutting moves its four values are zero.
    quiet.include_comments = false;
    const auto run = rough(s, 0, 0, false, 0, 0, quiet);
    EXPECT_EQ(run.program.gcode, "G21\nG90\nG0 Z5.0\nM3 S12000\nM5\nG0 X0 Y0\nM30\n; Bounds: 0.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(run.program.max_cutting_depth, 0.0);
    EXPECT_TRUE(contains(run.out, "  Processed 0/1 valid files, 0 points\n"));
}

TEST(LayeredRoughing, EmptyFolderIsACommandError) {
    ScratchDir s;
    // The folder is not literally empty: an unrelated file must not count as a slice.
    s.touch("notes.txt", "x");
    StdCapture cap;
    try {
        generate_roughing_gcode(s.dir.string(), 3.175, 1.0, 0.4, {});
        FAIL() << "no error";
    } catch (const ClickException& e) {
        EXPECT_EQ(std::string(e.what()), "No slice SVG files found in " + s.dir.string());
    }
    // The error comes before any progress text is printed.
    EXPECT_EQ(cap.out.str(), "");
}

TEST(LayeredRoughing, OffsetsMoveEveryPointAndPrecisionFollowsTheSettings) {
    ScratchDir s;
    s.touch("slice_0000_-1.00mm.svg", svg_with_path(SQUARE, pocket_desc("-1")));
    const auto plain = rough(s);
    const auto moved = rough(s, 100.0, 50.0);
    const auto xs = x_words(plain.program.gcode);
    const auto moved_xs = x_words(moved.program.gcode);
    ASSERT_EQ(xs.size(), moved_xs.size());
    // Guards the loop and the back() call below, and makes sure that there are real moves besides
    // the footer's.
    ASSERT_GT(xs.size(), 3u);
    // The last X word is the footer's return home, which no offset moves.
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) EXPECT_NEAR(moved_xs[i] - xs[i], 100.0, 0.0015) << i;
    EXPECT_EQ(xs.back(), 0.0);

    GCodeSettings fine;
    // Four decimals turn the default Z-1.000 into Z-1.0000.
    fine.coordinate_precision = 4;
    const auto precise = rough(s, 0, 0, false, 0, 0, fine);
    EXPECT_TRUE(std::regex_search(precise.program.gcode, std::regex("\nG1 [^\n]*Z-1\\.0000")));
}

// ---------------------------------------------------------------- roughing-region file

namespace {

/// A 40 mm square around a 20 mm island whose notch holds a 4 x 3.5 mm room,
/// reached only through a 1 mm slit: the 3.175 mm tool's first inset of the room
/// is narrow and cut off from the rest, so the pocket sets it aside.
const std::string SQUARE_WITH_ISLAND =
    "M 0,0 L 40,0 L 40,40 L 0,40 Z "
    "M 10,10 L 30,10 L 30,30 L 20.5,30 L 20.5,21.5 L 22,21.5 L 22,18 L 18,18 L 18,21.5 L 19.5,21.5 L 19.5,30 "
    "L 10,30 Z";

// The ordered variant keeps members as they stand in the file, which the checks on first and last
// member rely on.
nlohmann::ordered_json read_json(const std::string& path) { return nlohmann::ordered_json::parse(read_file(path)); }

}  // namespace

// With skipping on and no file present, the run writes a new one into the slice folder. The text
// is compared by prefix, which fixes member order, compact form and -2.0 as a floating value.
TEST(RoughingRegionFile, CreatedFreshWithTheDeferredIslands) {
    ScratchDir s;
    s.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
    rough(s, 0, 0, true);
    const std::string text = read_file(s.path("rectangle_roughing_gap_ownership.json"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("{\"version\":1,\"roughingToolDiameter\":3.175,\"layers\":[{\"kind\":\"deferredIsland\","
                         "\"targetDepth\":-2.0,\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    const auto payload = nlohmann::ordered_json::parse(text);
    const auto& ring = payload["layers"][0]["geometry"]["coordinates"][0];
    // A closed polygon ring repeats its first point at the end, so even a triangle needs four
    // entries.
    ASSERT_GE(ring.size(), 4u);
    EXPECT_EQ(ring.front(), ring.back());
    // The room's inset lies inside the room.
    for (const auto& p : ring) {
        // The room spans X 18 to 22. Its 4 mm width leaves the centre of a 3.175 mm tool only
        // 0.825 mm of play, so the stored points must lie strictly between the walls.
        EXPECT_GT(p[0].get<double>(), 18.0);
        EXPECT_LT(p[0].get<double>(), 22.0);
    }
}

TEST(RoughingRegionFile, OwnershipOffsetsMoveTheStoredRegions) {
    ScratchDir a, b;
    // Two folders with the same drawing are needed, because a second run in one folder would
    // append to the first run's file.
    for (auto* s : {&a, &b}) s->touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
    const auto plain = rough(a, 0, 0, true);
    const auto moved = rough(b, 7.0, 0, true, 10.0, -20.0);
    // The program offsets do not reach the file; the ownership offsets do.
    const auto ring_a =
        read_json(a.path("rectangle_roughing_gap_ownership.json")).at("layers").at(0).at("geometry").at("coordinates").at(0);
    // The rings are copied by value on purpose: read_json returns a temporary, and a reference
    // into it would dangle after the statement.
    const auto ring_b =
        read_json(b.path("rectangle_roughing_gap_ownership.json")).at("layers").at(0).at("geometry").at("coordinates").at(0);
    ASSERT_EQ(ring_a.size(), ring_b.size());
    for (std::size_t i = 0; i < ring_a.size(); ++i) {
        // Point by point comparison works because both runs use the same geometry and so give the
        // points in the same order. The program offset of 7 must not show here, only 10 and -20.
        EXPECT_DOUBLE_EQ(ring_b[i][0].get<double>(), ring_a[i][0].get<double>() + 10.0);
        EXPECT_DOUBLE_EQ(ring_b[i][1].get<double>(), ring_a[i][1].get<double>() - 20.0);
    }
}

TEST(RoughingRegionFile, ExistingLayersAndMembersAreKept) {
    ScratchDir s;
    s.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
    // The existing file mixes spacing, non-ASCII text, a whole 0 beside 0.0 and a different tool
    // diameter, so that a careless rewrite would show in at least one of them.
    s.touch("rectangle_roughing_gap_ownership.json",
            "{\n  \"version\": 1, \"note\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\", \"roughingToolDiameter\": 3.0,\n"
            "  \"workAreaBounds\": [0.0, 0, 1e-05, 2.5],\n"
            "  \"layers\": [{\"kind\": \"protectedGap\"}, {\"kind\": \"roughingPocket\", \"targetDepth\": -1}]\n}");
    rough(s, 0, 0, true);
    const std::string text = read_file(s.path("rectangle_roughing_gap_ownership.json"));
    // Old members keep their order and values, including the diameter of 3.0 instead of this run's
    // 3.175, and new layers go after the old ones. Non-ASCII text is written as escapes, with the
    // emoji as a surrogate pair.
    EXPECT_EQ(text.rfind("{\"version\":1,\"note\":\"caf\\u00e9 \\ud83d\\ude00\",\"roughingToolDiameter\":3.0,"
                         "\"workAreaBounds\":[0.0,0,1e-05,2.5],\"layers\":[{\"kind\":\"protectedGap\"},"
                         "{\"kind\":\"roughingPocket\",\"targetDepth\":-1},{\"kind\":\"deferredIsland\"",
                         0),
              0u)
        << text;
}

TEST(RoughingRegionFile, LayersMemberIsAddedWhenAbsentAndBrokenFilesStartAfresh) {
    {
        ScratchDir s;
        s.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
        // Valid JSON without a layers member: the version of 2 survives and the new member is
        // added at the end.
        s.touch("rectangle_roughing_gap_ownership.json", "{\"version\": 2}");
        rough(s, 0, 0, true);
        const auto payload = read_json(s.path("rectangle_roughing_gap_ownership.json"));
        EXPECT_EQ(payload.at("version"), 2);
        ASSERT_EQ(payload.at("layers").size(), 1u);
        EXPECT_EQ(payload.begin().key(), "version");
        EXPECT_EQ(std::prev(payload.end()).key(), "layers");
    }
    // Text that does not parse, including an empty file, is replaced by a fresh record with
    // version 1 and the current tool diameter.
    for (const std::string broken : {"", "{not json", "[1, 2"}) {
        ScratchDir s;
        s.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
        s.touch("rectangle_roughing_gap_ownership.json", broken);
        rough(s, 0, 0, true);
        const auto payload = read_json(s.path("rectangle_roughing_gap_ownership.json"));
        EXPECT_EQ(payload.at("version"), 1) << broken;
        EXPECT_EQ(payload.at("roughingToolDiameter"), 3.175);
        EXPECT_EQ(payload.at("layers").size(), 1u);
    }
}

TEST(RoughingRegionFile, UnusableContentIsAnErrorAndTheFileStays) {
    // Unlike the broken texts above, the first two parse but have the wrong shape: a list at the
    // top, and an object where the layers list belongs. The third holds a byte that is not valid
    // UTF-8. All three are refused, not replaced.
    const std::string cases[] = {"[1, 2]", "{\"layers\": {}}", "{\"layers\": [], \"bad\": \"\xff\"}"};
    for (const auto& content : cases) {
        ScratchDir s;
        s.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
        s.touch("rectangle_roughing_gap_ownership.json", content);
        EXPECT_THROW(rough(s, 0, 0, true), Error) << content;
        // The file must be unchanged byte for byte, so nothing may be written before the content
        // has been accepted.
        EXPECT_EQ(read_file(s.path("rectangle_roughing_gap_ownership.json")), content);
    }
}

// The file is touched only when both conditions hold. The first half has islands but no skipping,
// and the odd spacing would reveal any rewrite. The second half skips, but a plain square defers
// nothing, so no file appears.
TEST(RoughingRegionFile, UntouchedWithoutSkippingOrWithoutIslands) {
    ScratchDir s;
    s.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE_WITH_ISLAND, pocket_desc("-2")));
    s.touch("rectangle_roughing_gap_ownership.json", "{ \"kept\" : true }");
    rough(s);
    EXPECT_EQ(read_file(s.path("rectangle_roughing_gap_ownership.json")), "{ \"kept\" : true }");

    ScratchDir plain;
    plain.touch("slice_0000_-2.00mm.svg", svg_with_path(SQUARE, pocket_desc("-2")));
    rough(plain, 0, 0, true);
    EXPECT_FALSE(fs::exists(plain.path("rectangle_roughing_gap_ownership.json")));
}
