// Whole toolpath runs of the real executable on small drawings: the console
// report, the written programs byte for byte where every character is fixed,
// early ends, failing entities, two-tool files, the coverage image and the worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <opencv2/imgcodecs.hpp>
#include <nlohmann/json.hpp>

#include "commands/toolpath/toolpath.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/text_search.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

// ORMAVEX_TEST_DATA has to be defined by the build as a string literal that names the test data
// directory.
std::string data(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/toolpath/" + name; }

using Scratch = ScratchDir;

// Run times change from run to run, so they are replaced before a report is compared. The pattern
// wants exactly one decimal, as in "in 0.3s"; another number format would slip through and break
// the exact comparisons.
std::string mask_seconds(const std::string& text) {
    static const std::regex seconds(R"(in [0-9]+\.[0-9]s)");
    return std::regex_replace(text, seconds, "in Ts");
}

/// The report from stage 1 on (the banner and echo have their own tests).
std::string from_stage_one(const std::string& out) {
    // Without the stage 1 line the whole output is returned, so that a failing comparison shows
    // what the run printed instead.
    const auto at = out.find("[1/5] Reading SVG file...");
    return at == std::string::npos ? out : out.substr(at);
}

const std::string RULE = "==================================================\n";

}  // namespace

// Fixes both the program and the report character by character. The counts hang together: two
// passes of two points each and one separator between them make the 5 points of stage 2, with the
// separator at index 2, while stage 4 counts just the 4 real points. The coverage map comes after
// the "Done!" line, so that line is not the end of the run.
TEST(ToolpathRun, OneLineCutOnThePathWithComments) {
    Scratch s;
    const std::string out = s.path("cut/line.nc");
    auto r = run_ormavex({"toolpath", data("line.svg"), out, "-d", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out), read_file(data("line_on_path.nc")));
    EXPECT_EQ(mask_seconds(from_stage_one(r.out)),
              "[1/5] Reading SVG file...\n"
              "[SVGReaderV5] Reading with flatness=0.005\n"
              "[SVGReaderV5] Size: 100.00 x 50.00 mm\n"
              "      Found 1 entities\n"
              "      Pocket intersection preprocessing skipped (--intersection-mode=off)\n"
              "      2.5D pocket boolean optimization skipped (--intersection-mode=off)\n"
              "[2/5] Generating toolpaths...\n"
              "      First point: (10.0, 10.0, -1.0), type: Point3\n"
              "      First separator at index 2: (None, None, None)\n"
              "      Entity 1: 5 points, 1 separators, 2 segments\n"
              "      Generated 2 toolpaths\n"
              "[3/5] Optimizing path order...\n"
              "      Rapid distance reduced by 0.0%\n"
              "[4/5] Generating G-code...\n"
              "      enable_tool_switching: False\n"
              "      has_rough: False, flat_floor_finish: False, ball_semifinish: False, has_finish: False, "
              "has_other: True\n"
              "      Segment cut_types: ['outline', 'outline']...\n"
              "      Total points: 4\n"
              "      G-code lines: 24\n"
              "[5/5] Saving G-code file...\n"
              "      File size: 0.4 KB\n\n" +
                  RULE + "Done! G-code saved to: " + out + " (in Ts)\n" + RULE +
                  "[6/6] Generating coverage map: line_coverage.png\n"
                  "Coverage map saved to: " + s.path("cut/line_coverage.png") + "\n");
}

// The flag works before and after the command name, and both forms must give the same bytes.
// Leaving out the comments shortens this program from 24 lines to 16.
TEST(ToolpathRun, OneLineWithoutCommentsFromEitherFlag) {
    Scratch s;
    const std::vector<std::vector<std::string>> runs = {
        {"toolpath", data("line.svg"), s.path("a.nc"), "-d", "3", "--no-comments"},
        {"--no-comments", "toolpath", data("line.svg"), s.path("b.nc"), "-d", "3"},
    };
    for (const auto& args : runs) {
        auto r = run_ormavex(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "      G-code lines: 16\n")) << r.out;
    }
    EXPECT_EQ(read_file(s.path("a.nc")), read_file(data("line_on_path_no_comments.nc")));
    EXPECT_EQ(read_file(s.path("b.nc")), read_file(data("line_on_path_no_comments.nc")));
    // The command's own flag wins over the root's.
    auto r = run_ormavex({"--no-comments", "toolpath", data("line.svg"), s.path("c.nc"), "-d", "3", "--include-comments"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(read_file(s.path("c.nc")), read_file(data("line_on_path.nc")));
}

// Both plunge options are accepted, yet the program has to equal the reference of the plain run
// byte for byte.
TEST(ToolpathRun, PlungeOptionsChangeNothing) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("a.nc"), "-d", "3", "--plunge-strategy", "ramp",
                          "--plunge-angle", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.path("a.nc")), read_file(data("line_on_path.nc")));
}

// Covers a damaged file and a directory given in place of a file. The failure shows in the report
// on standard output and not in the status, which stays 0, so a caller has to read the text to
// notice it. The run stops before stage 2 and therefore leaves an existing program as it was.
TEST(ToolpathRun, UnreadableDrawingEndsWithStatusZeroAndLeavesOldFiles) {
    Scratch s;
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the command starts.
    std::ofstream(s.path("job.nc")) << "old program";
    for (const std::string& input : {data("broken.svg"), s.dir.string()}) {
        auto r = run_ormavex({"toolpath", input, s.path("job.nc"), "-d", "3"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string report = from_stage_one(r.out);
        EXPECT_TRUE(contains(report, "\nERROR: Failed to read SVG - ")) << report;
        EXPECT_FALSE(contains(report, "[2/5]"));
        EXPECT_EQ(read_file(s.path("job.nc")), "old program");
    }
}

TEST(ToolpathRun, EmptyDrawingWarnsAndWritesNothing) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("empty.svg"), s.path("job.nc"), "-d", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "      Found 0 entities\nWARNING: No valid paths found in SVG\n")) << r.out;
    // The warning is 37 characters long with its line break, so this checks that nothing follows
    // it. The size test comes first because substr throws when its start lies beyond the end of
    // the string.
    EXPECT_TRUE(r.out.size() >= 37 && r.out.substr(r.out.size() - 37) == "WARNING: No valid paths found in SVG\n");
    EXPECT_FALSE(fs::exists(s.path("job.nc")));
    EXPECT_FALSE(fs::exists(s.path("job_coverage.png")));
}

// A value that cannot be converted costs the run that one entity: the failure is printed as a
// warning and stage 2 goes on. Here no other entity is left, so the run ends with the error line,
// still with status 0 and without a program.
TEST(ToolpathRun, EveryEntityFailingEndsWithNoToolpaths) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("bad_tabs.svg"), s.path("job.nc"), "-d", "6"});
    EXPECT_EQ(r.status, 0);
    const std::string report = from_stage_one(r.out);
    EXPECT_TRUE(contains(report,
                         "[2/5] Generating toolpaths...\n"
                         "      WARNING: Entity 1 failed - could not convert string to float: 'often'\n"
                         "      Generated 0 toolpaths\n"
                         "ERROR: No toolpaths generated\n"))
        << report;
    // The error line has 30 characters with its line break and must be the last thing printed.
    EXPECT_EQ(report.substr(report.size() - 30), "ERROR: No toolpaths generated\n");
    EXPECT_FALSE(fs::exists(s.path("job.nc")));
}

// Unlike a bad tab value, a cutType that is no text ends the whole run with status 1. The message
// goes to standard error and quotes both the entity and the offending JSON, so the user can find
// it in the drawing.
TEST(ToolpathRun, ACutTypeThatIsNoTextNamesTheEntityAndTheValue) {
    Scratch s;
    const std::string svg = s.path("cut_type.svg");
    std::ofstream(svg) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50mm\" height=\"50mm\" "
                          "viewBox=\"0 0 50 50\"><rect x=\"5\" y=\"5\" width=\"20\" height=\"20\">"
                          "<desc>{\"cutType\": {\"x\": 1}, \"depth\": 2}</desc></rect></svg>";
    auto r = run_ormavex({"toolpath", svg, s.path("job.nc"), "-d", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "TypeError: Entity 1: cutType {\"x\":1} is not a text ('dict' object has no "
                                "attribute 'lower')\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(s.path("job.nc")));
}

// A line encloses no area, so it cannot be filled as a pocket. It is cut along its own course
// after a warning that gives its extent, here y 10.0 to 10.0 for a horizontal line. With
// --no-optimize the segments keep their order, which lets the test look for the line at the end of
// the program.
TEST(ToolpathRun, OpenLineDrawnAsPocketIsCutOnThePath) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("pocket_and_line.svg"), s.path("job.nc"), "-d", "3", "--no-optimize"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      WARNING: Entity 2 (x 40.0 to 80.0, y 10.0 to 10.0 mm): open geometry (LineString) "
                                "cannot be cut as pocket: it is cut on its line instead\n"
                                "      First point: (40.0, 10.0, -1.0), type: Point3\n"
                                "      Entity 2: 2 points, 0 separators, 1 segments\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "[3/5] Skipping optimization...\n[4/5] Generating G-code...\n"));
    // Without ordering the line, the last segment, is the last path of the program.
    const std::string program = read_file(s.path("job.nc"));
    const auto last_path = program.rfind("; Path ");
    // If no path label were found, substr would throw on npos, so the test has to stop here.
    ASSERT_NE(last_path, std::string::npos);
    EXPECT_TRUE(contains(program.substr(last_path), "G0 X40.000 Y10.000\nG1 Z-1.000 F100\nG1 X80.000 Y10.000 F800\n"))
        << program.substr(last_path);
}

TEST(ToolpathRun, OrderingGroupsSegmentsByDepth) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("pocket_and_line.svg"), s.path("job.nc"), "-d", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[3/5] Optimizing path order...\n      Rapid distance reduced by ")) << r.out;
    // Seventeen segments: the first five labels, then the dots.
    EXPECT_TRUE(contains(r.out, "      Generated 17 toolpaths\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "      Segment cut_types: ['pocket', 'pocket', 'pocket', 'pocket', 'pocket']...\n"));
    // Every pass at 1 mm comes before every pass at 2 mm.
    const std::string program = read_file(s.path("job.nc"));
    // Comparing the first deep pass with the last shallow one settles the order of all the passes
    // between them with a single comparison.
    const auto first_deep = program.find("Z-2.000");
    const auto last_shallow = program.rfind("Z-1.000");
    // Must be fatal: npos is the largest possible position, so without any pass at 2 mm the
    // comparison below would succeed for no reason.
    ASSERT_NE(first_deep, std::string::npos);
    EXPECT_LT(last_shallow, first_deep);
}

// The tool is 6 mm and the depth 10 mm, the same pair as in the first row of the parameter test,
// so the announced height is again 3.000 mm.
TEST(ToolpathRun, TabsFromTheDrawingAreAnnounced) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("tabs.svg"), s.path("job.nc"), "-d", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[2/5] Generating toolpaths...\n"
                                "      Entity 1: Tabs enabled (interval=50.0mm, length=5.0mm, height=3.000mm)\n"))
        << r.out;
    // The bottom layer rises to the tab top (10 - 3 mm) over the tabs.
    EXPECT_TRUE(contains(read_file(s.path("job.nc")), "Z-7.000")) << read_file(s.path("job.nc"));
}

// On this drawing both modes must do the same. The circle is merged into the square as its hole,
// which turns two entities into one, and the depth step then splits that one into two slices.
TEST(ToolpathRun, IntersectionModesMergeHolesAndSlicePockets) {
    Scratch s;
    std::string reports[2];
    int k = 0;
    for (const char* mode : {"on", "auto"}) {
        auto r = run_ormavex({"toolpath", data("square_with_hole.svg"), s.path(std::string(mode) + ".nc"), "-d", "3",
                              "--intersection-mode", mode});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "      Found 2 entities\n"
                                    "      After hole merging: 1 entities\n"
                                    "      After 2.5D Z-level optimization: 2 entities\n"
                                    "[2/5] Generating toolpaths...\n"))
            << r.out;
        reports[k++] = from_stage_one(r.out);
    }
    // The reports are compared up to "Done!", because the output names after it differ. The cut
    // position is looked up in the unmasked report and applied to the masked one, which works as
    // long as no run time is printed before "Done!".
    EXPECT_EQ(mask_seconds(reports[0]).substr(0, reports[0].find("Done!")),
              mask_seconds(reports[1]).substr(0, reports[1].find("Done!")));
    // The comparison starts at the first line break, so the opening lines of the two programs may
    // differ.
    EXPECT_EQ(read_file(s.path("on.nc")).substr(read_file(s.path("on.nc")).find('\n')),
              read_file(s.path("auto.nc")).substr(read_file(s.path("auto.nc")).find('\n')));
    // The hole stays uncut: no move enters the circle's middle.
    EXPECT_FALSE(contains(read_file(s.path("on.nc")), "X20.000 Y20.000"));
}

// A depth of -2.5 mm at 2 mm per pass makes two passes, the first at Z-2.000 and the last with the
// remaining 0.5 mm at Z-2.500. The header shows the depth with the sign it was given, and the sign
// does not turn the cut upwards.
TEST(ToolpathRun, DepthOptionFillsEntitiesWithoutDepth) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("job.nc"), "-d", "3", "--depth", "-2.5",
                          "--depth-per-pass", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string program = read_file(s.path("job.nc"));
    EXPECT_TRUE(contains(program, "; Depth: -2.5mm, Depth/Pass: 2.0mm\n")) << program;
    EXPECT_TRUE(contains(program, "G1 Z-2.000 F100\n"));
    EXPECT_TRUE(contains(program, "G1 Z-2.500 F100\n"));
    EXPECT_FALSE(contains(program, "Z-1.500"));
}

TEST(ToolpathRun, TwoToolsCutAlongTheCentreLineOnlyWhatTheirPassesLeft) {
    // A "5" whose strokes are as wide as the 2 mm rough tool: the 1 mm
    // finishing passes run through part of that width and count as cut there,
    // so the centre line is cut in 3 segments (5 when the passes are left out
    // of what counts as cut).
    Scratch s;
    auto r = run_ormavex({"toolpath", data("glyph_five.svg"), s.path("five.nc"), "-d", "2", "--depth-per-pass", "1",
                          "--enable-tool-switching", "--rough-tool", "2", "--finish-tool", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The segment count in this console line is the evidence for what the finishing passes left
    // over; the programs themselves are not compared.
    EXPECT_TRUE(contains(r.out, "      Entity 1: a shape as wide as the 2.0 mm cutter is cut along its centre line, "
                                "3 segments\n"))
        << r.out;
}

// A two-tool run replaces job.nc by job_rough.nc and job_finish.nc, and a one-tool run does the
// reverse. Either way the files of the other kind are deleted, so that no outdated program lies
// beside the new ones.
TEST(ToolpathRun, TwoToolRunWritesRoughAndFinishFiles) {
    Scratch s;
    std::ofstream(s.path("job.nc")) << "one-tool program of an earlier run";
    auto r = run_ormavex({"toolpath", data("pocket_and_line.svg"), s.path("job.nc"), "-d", "3",
                          "--enable-tool-switching", "--rough-tool", "4", "--finish-tool", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(s.path("job.nc")));
    const std::string rough = read_file(s.path("job_rough.nc"));
    const std::string finish = read_file(s.path("job_finish.nc"));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // program begins with that line.
    EXPECT_EQ(rough.rfind("; T1 Flat Machining - pocket_and_line.svg\n", 0), 0u);
    EXPECT_TRUE(contains(rough, "; Tool: T1 - 4.0mm\n; ===== Flat Roughing (平刀粗加工，切除可覆盖材料) =====\n; Rough 1/"));
    EXPECT_EQ(finish.rfind("; Finish Machining - pocket_and_line.svg\n", 0), 0u);
    EXPECT_TRUE(contains(finish, "; T2 - 2.0mm Flat\n; ===== Contour Finishing (轮廓精加工) =====\n; Contour 1/"));
    for (const std::string* text : {&rough, &finish}) {
        EXPECT_TRUE(contains(*text, "M5 ; spindle off\nG0 X0 Y0 ; return to home\nM30 ; program end\n; Bounds: "));
        // No line may end in a bare T1, the form a tool call would have. The headers mention T1
        // too, but with more text after it, so they do not match.
        EXPECT_FALSE(contains(*text, "T1\n"));
    }
    const std::string report = mask_seconds(r.out);
    EXPECT_TRUE(contains(report, "      enable_tool_switching: True\n      has_rough: True, ")) << report;
    EXPECT_TRUE(contains(report, "      Removed old file: job.nc\n      Rough: ")) << report;
    EXPECT_TRUE(contains(report, "[5/5] Files saved!\n      Rough:  job_rough.nc (")) << report;
    // The image is named after the output path given on the command line and not after the rough
    // or finish file, so one map stands for both programs.
    EXPECT_TRUE(contains(report, " KB)\n\n" + RULE + "Done! 2 G-code file(s) generated in Ts\n" + RULE +
                                     "[6/6] Generating coverage map: job_coverage.png\n"))
        << report;

    // A later one-tool run replaces the pair by one program.
    auto again = run_ormavex({"toolpath", data("pocket_and_line.svg"), s.path("job.nc"), "-d", "3"});
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(contains(again.out, "      Removed old file: job_rough.nc\n      Removed old file: job_finish.nc\n"));
    EXPECT_FALSE(fs::exists(s.path("job_rough.nc")));
    EXPECT_TRUE(fs::exists(s.path("job.nc")));
}

// With nothing to finish, a two-tool run writes the rough program alone. Its segments are labelled
// 'rough', while the same line in a one-tool run is labelled 'outline'. A finish file from an
// earlier run has to go, or it would look like the partner of the new rough program.
TEST(ToolpathRun, TwoToolProfilesAreAllRoughPasses) {
    Scratch s;
    std::ofstream(s.path("job_finish.nc")) << "stale";
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("job.nc"), "-d", "3", "--enable-tool-switching",
                          "--cut-type", "outline"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "Tool Switching:ON"));
    EXPECT_TRUE(contains(r.out, "      Segment cut_types: ['rough', 'rough']...\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "      Removed stale finish file: job_finish.nc\n[5/5] Files saved!\n")) << r.out;
    EXPECT_TRUE(contains(mask_seconds(r.out), "Done! 1 G-code file(s) generated in Ts\n"));
    EXPECT_FALSE(fs::exists(s.path("job_finish.nc")));
}

// The tool is 3 mm but --rough-tool says 6, and the picture follows the latter: a 3 mm stroke
// would be about 30 pixels wide and not 60.
TEST(ToolpathRun, CoverageImageDrawsOneToolRunsInRoughColour) {
    Scratch s;
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("job.nc"), "-d", "3", "--rough-tool", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat image = cv::imread(s.path("job_coverage.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // 50 mm of line plus 5 mm margins at 10 px/mm; a 6 mm stroke is 60 px wide.
    EXPECT_EQ(image.cols, 600);
    int green_rows = 0;
    // The line is horizontal, so a column through the middle crosses the stroke at its full width,
    // far from its ends.
    const int x = image.cols / 2;
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
        // OpenCV stores pixels as blue, green, red, so this is light green and the colour ruled
        // out below is light blue.
        if (p == cv::Vec3b(100, 255, 100)) ++green_rows;
        EXPECT_NE(p, cv::Vec3b(255, 100, 100));
    }
    // Two pixels of tolerance allow for how the edges of the stroke are rounded to whole pixels.
    EXPECT_NEAR(green_rows, 60, 2);
}

TEST(ToolpathRun, CoverageFailureIsOnlyAWarning) {
    Scratch s;
    // A directory that already bears the image's name makes writing the image fail. The program
    // has been saved by then, so the run still counts as a success and the program must be
    // complete.
    fs::create_directories(s.path("job_coverage.png"));
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("job.nc"), "-d", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[6/6] Generating coverage map: job_coverage.png\n"
                                "WARNING: Failed to generate coverage map - "))
        << r.out;
    EXPECT_EQ(read_file(s.path("job.nc")), read_file(data("line_on_path.nc")));
}

TEST(ToolpathRun, WorkerRunsToolpathJobs) {
    Scratch s;
    // One job per line, each a JSON object with an id and its arguments. The paths are pasted in
    // without escaping, so they must not contain quotes or backslashes. Both jobs name the same
    // output: the second is refused for its arguments, and the file must still hold the program of
    // the first.
    const std::string input = "{\"id\": \"t1\", \"argv\": [\"toolpath\", \"" + data("line.svg") + "\", \"" +
                              s.path("job.nc") + "\", \"-d\", \"3\"]}\n" +
                              "{\"id\": \"t2\", \"argv\": [\"toolpath\", \"" + data("line.svg") + "\", \"" +
                              s.path("job.nc") + "\", \"-d\", \"3\", \"--tool-type\", \"v_bit\"]}\n";
    auto r = run_ormavex({"serve"}, input);
    // A job that fails is reported as an event under its own id and does not change the status of
    // the worker.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "{\"id\": \"t1\", \"type\": \"started\"}\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "{\"id\": \"t1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"[1/5] Reading SVG file...\"}\n"));
    EXPECT_TRUE(contains(r.out, "{\"id\": \"t1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"      Generated 2 toolpaths\"}\n"));
    EXPECT_TRUE(contains(r.out, "{\"id\": \"t1\", \"type\": \"done\", \"elapsed\": "));
    // The closing brace is left out of the expected text, so the event may carry further fields
    // after the message.
    EXPECT_TRUE(contains(r.out, "{\"id\": \"t2\", \"type\": \"error\", \"code\": \"UsageError\", \"message\": "
                                "\"--v-bit-angle is required when --tool-type=v_bit\""));
    // Comments are on in every job: the worker's jobs write the same program as the shell.
    EXPECT_EQ(read_file(s.path("job.nc")), read_file(data("line_on_path.nc")));
}

// Replays the programs through a separate G-code interpreter, which catches syntax that a
// comparison with our own reference files would accept. It is skipped where the interpreter is not
// installed at this fixed path.
TEST(ToolpathRun, ProgramsAreAcceptedByAGCodeInterpreter) {
    const char* rs274 = "/usr/bin/rs274";
    if (!fs::exists(rs274)) GTEST_SKIP() << "no G-code interpreter installed";
    Scratch s;
    const std::vector<std::vector<std::string>> runs = {
        {"toolpath", data("line.svg"), s.path("line.nc"), "-d", "3"},
        {"toolpath", data("line.svg"), s.path("line_plain.nc"), "-d", "3", "--no-comments"},
        {"toolpath", data("tabs.svg"), s.path("tabs.nc"), "-d", "6"},
        {"toolpath", data("square_with_hole.svg"), s.path("slices.nc"), "-d", "3", "--intersection-mode", "on"},
        {"toolpath", data("pocket_and_line.svg"), s.path("two.nc"), "-d", "3", "--enable-tool-switching"},
        {"toolpath", data("line.svg"), s.path("groove.nc"), "-d", "6", "--tool-type", "v_bit", "--v-bit-angle", "60"},
        {"toolpath", data("carving.svg"), s.path("vcarve.nc"), "-d", "3", "--enable-tool-switching",
         "--finish-tool-type", "v_bit", "--v-bit-angle", "90", "--v-bit-stepover", "0.2", "--finish-tool", "6"},
        {"toolpath", data("carving.svg"), s.path("ball.nc"), "-d", "3", "--enable-tool-switching",
         "--finish-tool-type", "ball_nose", "--finish-tool", "3", "--pocket-strategy", "parallel_lines"},
    };
    // The third argument is the output path, which tells the runs apart when one fails. Stopping
    // at once is right here, since the replay below needs the files.
    for (const auto& args : runs) ASSERT_EQ(run_ormavex(args).status, 0) << args[2];
    // Eight runs give eleven programs: five one-tool runs write one file each, and the three with
    // tool switching write a rough and a finish file each.
    for (const char* name : {"line.nc", "line_plain.nc", "tabs.nc", "slices.nc", "two_rough.nc", "two_finish.nc",
                             "groove.nc", "vcarve_rough.nc", "vcarve_finish.nc", "ball_rough.nc", "ball_finish.nc"}) {
        const std::string program = s.path(name);
        ASSERT_TRUE(fs::exists(program)) << name;
        const std::string cmd = interpreter_replay_command(program, program + ".canon");
        const int raw = std::system(cmd.c_str());
        const std::string canon = read_file(program + ".canon");
        // std::system returns a wait status on POSIX and not the exit code. WEXITSTATUS has a
        // meaning only after WIFEXITED has confirmed a normal exit, so the order of the two
        // matters.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << name << "\n" << canon;
        // A clean exit alone would also be reached by a program that cuts nothing, so at least one
        // feed move must appear in the replay.
        EXPECT_TRUE(contains(canon, "STRAIGHT_FEED")) << name << "\n" << canon;
        EXPECT_FALSE(contains(canon, "error")) << name << "\n" << canon;
    }
}

// A number as cutType gets past the reading stage, and the failure comes once stage 2 has begun.
// It must then end the command and not be turned into the warning that a bad tab value gets, after
// which the run would go on.
TEST(ToolpathRun, CutTypeThatIsNoTextLeavesTheCommand) {
    ScratchDir s;
    s.touch("in.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"50mm\" viewBox=\"0 0 100 50\">\n"
            "  <rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"><desc>{\"cutType\": 5}</desc></rect>\n</svg>\n");
    auto r = run_ormavex({"toolpath", s.path("in.svg"), s.path("job.nc"), "-d", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "[2/5] Generating toolpaths...\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "WARNING: Entity 1 failed"));
    EXPECT_TRUE(contains(r.err, "TypeError")) << r.err;
    EXPECT_FALSE(fs::exists(s.path("job.nc")));
}

TEST(ToolpathRun, ProfilesStartAtTheEntityStartDepthAndKeepTheDrawnOrderOnTheLine) {
    // A line cut on the line runs as drawn, also with conventional milling.
    ScratchDir s;
    auto r = run_ormavex({"toolpath", data("line_start_depth.svg"), s.path("a.nc"), "-d", "3",
                          "--conventional-milling", "--no-comments"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first pass is at Z-2.000 because the layer above the start depth is left out. Both
    // passes run from X10 to X60, with a lift and a rapid move back between them, so conventional
    // milling does not reverse the line. The bounds line stays even with --no-comments, and it
    // reaches down to 0 0, the point of the closing G0 X0 Y0. The text ends without a line break.
    EXPECT_EQ(read_file(s.path("a.nc")),
              "G21\nG90\nG0 Z5.0\nM3 S12000\n"
              "G0 X10.000 Y10.000\nG1 Z-2.000 F100\nG1 X60.000 Y10.000 F800\nG0 Z5.000\n"
              "G0 X10.000 Y10.000\nG1 Z-3.000 F100\nG1 X60.000 Y10.000 F800\nG0 Z5.000\n"
              "M5\nG0 X0 Y0\nM30\n; Bounds: 0.000000 0.000000 60.000000 10.000000");
}

// The same drawing gives two different results. A single V-bit cuts its groove in one go at
// Z-3.000, with no move at 1 or 2 mm. As the finish tool of a two-tool run it steps through 1, 2
// and 3 mm, so it begins above the entity's start depth.
TEST(ToolpathRun, OnlyTheSingleVBitGrooveHonoursTheStartDepth) {
    ScratchDir s;
    auto single = run_ormavex({"toolpath", data("line_start_depth.svg"), s.path("single.nc"), "-d", "6",
                               "--tool-type", "v_bit", "--v-bit-angle", "60", "--no-comments"});
    ASSERT_EQ(single.status, 0) << single.err;
    const std::string one = read_file(s.path("single.nc"));
    EXPECT_TRUE(contains(one, "G1 Z-3.000 F100\n")) << one;
    EXPECT_FALSE(contains(one, "Z-1.000"));
    EXPECT_FALSE(contains(one, "Z-2.000"));

    auto two = run_ormavex({"toolpath", data("line_start_depth.svg"), s.path("two.nc"), "-d", "3",
                            "--enable-tool-switching", "--finish-tool-type", "v_bit", "--v-bit-angle", "60",
                            "--v-bit-stepover", "0.2", "--finish-tool", "6", "--no-comments"});
    ASSERT_EQ(two.status, 0) << two.err;
    const std::string finish = read_file(s.path("two_finish.nc"));
    for (const char* z : {"G1 Z-1.000 F100\n", "G1 Z-2.000 F100\n", "G1 Z-3.000 F100\n"})
        EXPECT_TRUE(contains(finish, z)) << z << finish;
}

// Each drawing would ask for an absurd amount of work or reach, and has to be refused before stage
// 2 with status 1 and no program. The ring counts come from half the pocket's width divided by the
// step: 5 mm / (0.00001 * 0.4) = 1250000. In the last case the finish tool of 0.0001 mm sets the
// step although the main tool is 3 mm, which gives 125000.
TEST(ToolpathRun, ValuesBeyondTheLimitsStopBeforeAnyWork) {
    struct Case {
        const char* name;
        const char* element;
        std::vector<std::string> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"tab interval", R"(<rect x="10" y="10" width="10" height="10"><desc>{"cutType": "outside", "targetDepth": 3.0, "tabs": [{"interval": 0.001, "length": 0.0005}]}</desc></rect>)",
         {"-d", "3"}, "ValueError: Entity 1: tabs every 0.001 mm along 40.000 mm of profile would be about 40000 tabs, more than the 10000 a profile may carry"},
        {"huge coordinate", R"(<path d="M 10 10 L 1e300 10 L 20 20 Z"><desc>{"cutType": "outside"}</desc></path>)",
         {"-d", "3"}, "ValueError: Entity 1 has a coordinate of 1e+300 mm, beyond the 1000000 mm a program may reach"},
        {"coordinate just beyond", R"(<path d="M 10 10 L 20 10 L 20 20 Z"/><path d="M 0 0 L -1000000.5 0 L 0 5 Z"/>)",
         {"-d", "3", "-t", "outside"}, "ValueError: Entity 2 has a coordinate of -1000000.4"},
        {"tiny tool, two tools", R"(<rect x="10" y="10" width="10" height="10"><desc>{"cutType": "pocket"}</desc></rect>)",
         {"-d", "0.00001", "--enable-tool-switching"}, "ValueError: Entity 1: a pocket 10.000 mm across would need about 1250000 fill rings"},
        {"tiny finish tool", R"(<rect x="10" y="10" width="10" height="10"/>)",
         {"-d", "3", "--enable-tool-switching", "--finish-tool", "0.0001"}, "would need about 125000 fill rings"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, as the checks below print just the output of the
        // run.
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so the checks that no program exists cannot be upset by
        // an earlier case.
        ScratchDir s;
        s.touch("in.svg", std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"50mm\" "
                                      "viewBox=\"0 0 100 50\">\n  ") +
                              c.element + "\n</svg>\n");
        std::vector<std::string> args = {"toolpath", s.path("in.svg"), s.path("job.nc")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 1);
        // Matched as a piece of the output, so a case may give just the part of the message that
        // matters to it.
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.out, "[2/5] Generating toolpaths...")) << r.out;
        EXPECT_FALSE(fs::exists(s.path("job.nc")));
        EXPECT_FALSE(fs::exists(s.path("job_rough.nc")));
    }
}

// Calls the check directly to pin down both sides of each limit: the limit itself passes and a
// value slightly beyond it throws. The entries hold pointers to the shape, the cut type and the
// attributes, so these need names of their own and cannot be written inline.
TEST(ToolpathLimits, FillRingsAndTabsAtTheLimitPass) {
    const Geometry square = Geometry::box(0, 0, 10, 10);
    const nlohmann::ordered_json pocket = "pocket";
    const nlohmann::ordered_json outside = "outside";
    ToolpathOptions o;
    o.stepover = 0.5;
    // 5 mm to the middle at a step of 0.00005 mm: exactly 100000 rings.
    o.tool_diameter = 0.0001;
    const nlohmann::ordered_json none = nlohmann::ordered_json::object();
    EXPECT_NO_THROW(check_drawing_limits({{&square, &pocket, &none}}, o));
    // The step becomes 0.000045 mm, which makes about 111111 rings and so goes over the 100000.
    o.tool_diameter = 0.00009;
    EXPECT_THROW(check_drawing_limits({{&square, &pocket, &none}}, o), ValueError);
    // The same tool cuts a profile: no fill.
    EXPECT_NO_THROW(check_drawing_limits({{&square, &outside, &none}}, o));

    // 40 mm of profile with a tab every 0.004 mm: exactly 10000 tabs.
    o.tool_diameter = 3.0;
    nlohmann::ordered_json tabs = nlohmann::ordered_json::parse(R"({"tabs": [{"interval": 0.004, "length": 0.001}]})");
    EXPECT_NO_THROW(check_drawing_limits({{&square, &outside, &tabs}}, o));
    // 40 mm divided by 0.0039 mm is about 10256 tabs, just over the 10000.
    tabs = nlohmann::ordered_json::parse(R"({"tabs": [{"interval": 0.0039, "length": 0.001}]})");
    EXPECT_THROW(check_drawing_limits({{&square, &outside, &tabs}}, o), ValueError);

    // Two sides of this box lie exactly at 1000000 and -1000000 mm, which is still allowed. The
    // next box goes 0.001 mm further on one side and is refused, so the limit applies to negative
    // coordinates too.
    const Geometry far = Geometry::box(999990, -1000000, 1000000, -999990);
    EXPECT_NO_THROW(check_drawing_limits({{&far, &outside, &none}}, o));
    const Geometry beyond = Geometry::box(999990, -1000000.001, 1000000, -999990);
    EXPECT_THROW(check_drawing_limits({{&beyond, &outside, &none}}, o), ValueError);
}
