// The output stages of a toolpath run: the single-tool file, the two-tool rough
// and finish files, stale files of earlier runs, and their console reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "../../support/std_capture.h"
#include "commands/toolpath/toolpath_run.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "utils/number_text.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

using Scratch = ScratchDir;

// Reads an expected program from the test data folder. The tests compare it with the written file
// as a whole, so a change to spacing or to the end of the file shows up too.
std::string golden(const std::string& name) { return read_file(std::string(ORMAVEX_TEST_DATA) + "/toolpath/" + name); }

// Builds a segment by hand, so the writers can be tested without reading a drawing. The label goes
// into cut_type, which classify_passes uses to sort the segments: "rough", "finish_contour" and
// "finish_rest" have groups of their own, and a label such as "pocket" ends up under other
// operations.
PathSegment segment(PathPoints points, const std::string& label, double depth = 1.0) {
    PathSegment s;
    s.points = std::move(points);
    s.cut_type = label;
    s.depth = depth;
    return s;
}

/// Two one-run segments, the second holding two runs split by a separator.
std::vector<PathSegment> line_segments(const std::string& first_label, const std::string& second_label) {
    // The point lists hold 2 and 5 entries, the separator included, which gives the total of 7 in
    // the console report. The last point has a negative X and a new depth, so the bounds and a
    // move that also changes Z are exercised.
    return {segment({Point3(0, 0, -1), Point3(10, 0, -1)}, first_label),
            segment({Point3(10, 5, -1), Point3(0, 5, -1), PATH_SEPARATOR, Point3(0, 10, -1), Point3(-2.5, 10, -1.5)},
                    second_label, 1.5)};
}

// Holds the options and the run that uses them. The options member has to stay first, because
// members are initialized in declaration order and the run is built from it. Tests change
// f.options after construction and expect the writers to see the new values.
struct RunFixture {
    ToolpathOptions options;
    ToolpathRun run{options};
    RunFixture(const std::string& output, bool comments = true) {
        // The drawing is not opened, since the segments are supplied directly. Its folder is there
        // to show that program headers name just "line.svg".
        options.input_file = "drawings/line.svg";
        options.output_file = output;
        options.tool_diameter = 3.175;
        // The comment switch exists both on the run and in its G-code settings. The two are set to
        // the same value so that the parts of a program do not disagree about comments.
        run.include_comments = comments;
        run.gcode_settings = std::make_shared<GCodeSettings>();
        run.gcode_settings->include_comments = comments;
        // The closing line reports the time elapsed since this moment, so it has to be set before
        // a writer is called.
        run.total_start = wall_clock_seconds();
    }
};

/// The elapsed seconds of the closing line, checked for one decimal and masked.
std::string mask_seconds(const std::string& text) {
    // Exactly one digit is allowed between the point and the "s", so "in 0.12s" does not match. In
    // that case the expectation fails and the text is returned unmasked.
    static const std::regex seconds(R"(in [0-9]+\.[0-9]s)");
    EXPECT_TRUE(std::regex_search(text, seconds)) << text;
    return std::regex_replace(text, seconds, "in Ts");
}

const std::string RULE = "==================================================\n";

}  // namespace

TEST(SingleToolFile, WholeProgramWithComments) {
    Scratch s;
    // The test creates neither "out" nor "out/sub", so the writer has to make the missing folders
    // itself.
    RunFixture f(s.path("out/sub/job.nc"));
    f.run.all_segments = line_segments("outline", "pocket");
    // The capture must exist before the writer is called, or the report would go to the real
    // console and the captured text would be empty.
    StdCapture cap;
    write_single_tool_output(f.run);
    EXPECT_EQ(read_file(s.path("out/sub/job.nc")), golden("single_comments.nc"));
    // The full report fixes the order of the stages: point and line counts first, then the saving
    // heading, the file size, and the closing frame with the output path as it was given.
    EXPECT_EQ(mask_seconds(cap.out.str()),
              "      Total points: 7\n"
              "      G-code lines: 28\n"
              "[5/5] Saving G-code file...\n"
              "      File size: 0.5 KB\n\n" +
                  RULE + "Done! G-code saved to: " + s.path("out/sub/job.nc") + " (in Ts)\n" + RULE);
}

TEST(SingleToolFile, WithoutCommentsOnlyTheBoundsLineStays) {
    Scratch s;
    RunFixture f(s.path("job.nc"), false);
    f.run.all_segments = line_segments("outline", "pocket");
    StdCapture cap;
    write_single_tool_output(f.run);
    const std::string text = read_file(s.path("job.nc"));
    EXPECT_EQ(text, golden("single_no_comments.nc"));
    // The same segments give 28 lines with comments and 20 without. The bounds line is itself a
    // comment but is still among the 20.
    EXPECT_NE(cap.out.str().find("      G-code lines: 20\n"), std::string::npos) << cap.out.str();
    // The expected size is worked out from the file just read, in units of 1024 bytes with one
    // decimal, so it follows the golden file when that changes.
    EXPECT_NE(cap.out.str().find("      File size: " + format_fixed(text.size() / 1024.0, 1) + " KB\n"),
              std::string::npos);
}

TEST(SingleToolFile, ToolAndDepthComments) {
    // A missing depth and a depth of 0.0 both print as "from SVG", with the unit directly behind
    // it, while a negative depth is printed as given. The V-bit row expects "onpath" although the
    // option says "inside", so for that tool the comment does not repeat the cut type option.
    const struct {
        const char* tool_type;
        std::optional<double> depth;
        const char* tool_line;
        const char* depth_line;
    } cases[] = {
        {"flat", std::nullopt, "; Tool: 3.175mm, Cut Type: inside", "; Depth: from SVGmm, Depth/Pass: 1.0mm"},
        {"flat", 0.0, "; Tool: 3.175mm, Cut Type: inside", "; Depth: from SVGmm, Depth/Pass: 1.0mm"},
        {"flat", 3.0, "; Tool: 3.175mm, Cut Type: inside", "; Depth: 3.0mm, Depth/Pass: 1.0mm"},
        {"v_bit", -2.0, "; Tool: 6.0mm V-Bit (60.0deg, tip 0.1mm), Cut Type: onpath", "; Depth: -2.0mm, Depth/Pass: 1.0mm"},
    };
    for (const auto& c : cases) {
        Scratch s;
        RunFixture f(s.path("job.nc"));
        f.options.tool_type = c.tool_type;
        f.options.cut_type = "inside";
        f.options.depth = c.depth;
        if (std::string(c.tool_type) == "v_bit") {
            f.options.tool_diameter = 6.0;
            f.options.v_bit_angle = 60.0;
        }
        f.run.all_segments = {segment({Point3(1, 1, -1)}, "v_carve")};
        StdCapture cap;
        write_single_tool_output(f.run);
        const std::string text = read_file(s.path("job.nc"));
        // The three lines are joined into one search string, so they must follow each other
        // directly, with the depth line right before the first path.
        EXPECT_NE(text.find(std::string("\n") + c.tool_line + "\n" + c.depth_line + "\n; Path 1/1\n"),
                  std::string::npos)
            << text;
    }
}

// A one-tool program replaces the pair of an earlier two-tool run. Leaving the old pair beside it
// would offer the operator programs that do not belong to the current drawing.
TEST(SingleToolFile, RemovesTwoToolFilesOfAnEarlierRunAfterWriting) {
    Scratch s;
    s.touch("job_rough.nc");
    s.touch("job_finish.nc");
    s.touch("job.nc", "previous program");
    RunFixture f(s.path("job.nc"));
    f.run.all_segments = line_segments("pocket", "pocket");
    StdCapture cap;
    write_single_tool_output(f.run);
    EXPECT_FALSE(fs::exists(s.path("job_rough.nc")));
    EXPECT_FALSE(fs::exists(s.path("job_finish.nc")));
    // The golden file is the one used for the run with an "outline" segment, though both segments
    // here are labelled "pocket". The one-tool program does not depend on the segment labels.
    EXPECT_EQ(read_file(s.path("job.nc")), golden("single_comments.nc"));
    // The removal messages have to stand between the saving heading and the file size.
    EXPECT_NE(cap.out.str().find("[5/5] Saving G-code file...\n      Removed old file: job_rough.nc\n"
                                 "      Removed old file: job_finish.nc\n      File size: "),
              std::string::npos)
        << cap.out.str();
}

// An output named "job" derives "job_rough" with no extension. The file "job_rough.nc" would
// belong to an output named "job.nc", so it has to survive.
TEST(SingleToolFile, ExtensionlessOutputLooksForExtensionlessStaleFiles) {
    Scratch s;
    s.touch("job_rough");
    s.touch("job_rough.nc");
    RunFixture f(s.path("job"));
    f.run.all_segments = line_segments("pocket", "pocket");
    StdCapture cap;
    write_single_tool_output(f.run);
    EXPECT_FALSE(fs::exists(s.path("job_rough")));
    EXPECT_TRUE(fs::exists(s.path("job_rough.nc")));
    EXPECT_TRUE(fs::exists(s.path("job")));
}

TEST(TwoToolFiles, RoughAndFinishProgramsWithTheirReport) {
    Scratch s;
    s.touch("job.nc", "one-tool program of an earlier run");
    RunFixture f(s.path("job.nc"));
    f.options.enable_tool_switching = true;
    f.options.rough_tool = 6.0;
    f.options.finish_tool = 2.0;
    f.run.all_segments = line_segments("rough", "finish_contour");
    // A second rough segment placed after the finishing one shows that passes are collected by
    // label: the rough program holds the first and third segments, numbered 1/2 and 2/2 in their
    // original order.
    f.run.all_segments.push_back(segment({Point3(3, 3, -2), Point3(4, 3, -2)}, "rough", 2.0));
    StdCapture cap;
    write_two_tool_output(f.run, classify_passes(f.run.all_segments));
    EXPECT_FALSE(fs::exists(s.path("job.nc")));
    const std::string rough = read_file(s.path("job_rough.nc"));
    const std::string finish = read_file(s.path("job_finish.nc"));
    EXPECT_EQ(rough,
              "; T1 Flat Machining - line.svg\n; mm mode\nG21\n; absolute positioning\nG90\n; spindle on\n"
              "G0 Z5.0\nM3 S12000\n; Tool: T1 - 6.0mm\n"
              "; ===== Flat Roughing (平刀粗加工，切除可覆盖材料) =====\n"
              "; Rough 1/2\nG0 X0.000 Y0.000\nG1 Z-1.000 F100\nG1 X10.000 Y0.000 F800\nG0 Z5.000\n"
              "; Rough 2/2\nG0 X3.000 Y3.000\nG1 Z-2.000 F100\nG1 X4.000 Y3.000 F800\nG0 Z5.000\n"
              "M5 ; spindle off\nG0 X0 Y0 ; return to home\nM30 ; program end\n"
              "; Bounds: 0.000000 0.000000 10.000000 3.000000");
    // The separator splits one contour into two runs: the tool lifts to Z5, moves to the start of
    // the next run and plunges again, while the numbering stays at 1/1. The cuts lie between Y5
    // and Y10, yet the lowest Y in the bounds is 0, so the origin to which the program returns is
    // counted in.
    EXPECT_EQ(finish,
              "; Finish Machining - line.svg\n; mm mode\nG21\n; absolute positioning\nG90\n; spindle on\n"
              "G0 Z5.0\nM3 S12000\n; T2 - 2.0mm Flat\n; ===== Contour Finishing (轮廓精加工) =====\n"
              "; Contour 1/1\nG0 X10.000 Y5.000\nG1 Z-1.000 F100\nG1 X0.000 Y5.000 F800\nG0 Z5.000\n"
              "G0 X0.000 Y10.000\nG1 Z-1.000 F100\nG1 X-2.500 Y10.000 Z-1.500 F800\nG0 Z5.000\n"
              "M5 ; spindle off\nG0 X0 Y0 ; return to home\nM30 ; program end\n"
              "; Bounds: -2.500000 0.000000 10.000000 10.000000");
    // Sizes are taken from the files on disk, because the section headings contain multi-byte
    // characters and a count of characters would be too small.
    auto kb = [&](const std::string& name) { return format_fixed(fs::file_size(s.path(name)) / 1024.0, 1); };
    // The old one-tool file is reported as removed before the line counts. The 24 and 23 lines
    // include the bounds line, which ends each file without a newline.
    EXPECT_EQ(mask_seconds(cap.out.str()),
              "      Removed old file: job.nc\n"
              "      Rough: 24 lines\n"
              "      Finish: 23 lines\n"
              "        - Ball semi: 0 paths\n"
              "        - Contour: 1 paths\n"
              "        - Rest:    0 paths\n"
              "        - Other:   0 paths\n"
              "[5/5] Files saved!\n"
              "      Rough:  job_rough.nc (" + kb("job_rough.nc") + " KB)\n"
              "      Finish: job_finish.nc (" + kb("job_finish.nc") + " KB)\n\n" +
                  RULE + "Done! 2 G-code file(s) generated in Ts\n" + RULE);
}

TEST(TwoToolFiles, FinishSectionsNumberThroughTheFile) {
    Scratch s;
    RunFixture f(s.path("job.nc"), true);
    f.options.enable_tool_switching = true;
    // The "pocket" segment comes first in the input but has to be written last. The numbers follow
    // the order in the file and run across sections: contour 1/4, rest 2/4 and 3/4, other 4/4.
    f.run.all_segments = {segment({Point3(0, 0, -1)}, "pocket"), segment({Point3(1, 0, -1)}, "finish_contour"),
                          segment({Point3(2, 0, -1)}, "finish_rest"), segment({Point3(3, 0, -1)}, "finish_rest")};
    StdCapture cap;
    write_two_tool_output(f.run, classify_passes(f.run.all_segments));
    const std::string finish = read_file(s.path("job_finish.nc"));
    const std::vector<std::string> order = {"; T2 - 3.175mm Flat\n",
                                            "; ===== Contour Finishing (轮廓精加工) =====\n; Contour 1/4\n",
                                            "; ===== Rest Machining (残料清理) =====\n; Rest 2/4\n",
                                            "; Rest 3/4\n",
                                            "; ===== Other Operations (Outline/Etc) =====\n; Path 4/4 (pocket)\n"};
    std::size_t at = 0;
    for (const auto& piece : order) {
        // Each search starts after the previous match, so the pieces must appear in this order and
        // not merely somewhere in the file.
        const std::size_t found = finish.find(piece, at);
        // Has to stop the test on a miss, since the next start position is computed from the place
        // that was found.
        ASSERT_NE(found, std::string::npos) << piece << "\n" << finish;
        at = found + piece.size();
    }
    EXPECT_FALSE(fs::exists(s.path("job_rough.nc")));
    EXPECT_NE(cap.out.str().find("        - Ball semi: 0 paths\n        - Contour: 1 paths\n        - Rest:    2 paths\n"
                                 "        - Other:   1 paths\n[5/5] Files saved!\n      Finish: job_finish.nc ("),
              std::string::npos)
        << cap.out.str();
    EXPECT_NE(cap.out.str().find("Done! 1 G-code file(s) generated in "), std::string::npos);
}

TEST(TwoToolFiles, FinishToolLabelsAndHeadings) {
    // Without a finish tool, or with 0.0, the label falls back to the fixture's tool diameter of
    // 3.175. The ball-nose type changes the contour heading as well as the label, while the V-bit
    // changes just the label, which then also gives the angle and the tip.
    const struct {
        const char* type;
        std::optional<double> finish_tool;
        const char* label;
        const char* heading;
    } cases[] = {
        {"flat", std::nullopt, "; T2 - 3.175mm Flat", "; ===== Contour Finishing (轮廓精加工) ====="},
        {"flat", 0.0, "; T2 - 3.175mm Flat", "; ===== Contour Finishing (轮廓精加工) ====="},
        {"ball_nose", 3.175, "; T2 - 3.175mm Ball Nose", "; ===== Ball Contour Finishing (球刀轮廓精加工) ====="},
        {"v_bit", 6.0, "; T2 - 6.0mm V-Bit (60.0deg, tip 0.1mm)", "; ===== Contour Finishing (轮廓精加工) ====="},
    };
    for (const auto& c : cases) {
        Scratch s;
        RunFixture f(s.path("job.nc"));
        f.options.enable_tool_switching = true;
        f.options.finish_tool_type = c.type;
        f.options.finish_tool = c.finish_tool;
        f.options.v_bit_angle = 60.0;
        f.run.all_segments = {segment({Point3(1, 0, -1), Point3(2, 0, -1)}, "finish_contour")};
        StdCapture cap;
        write_two_tool_output(f.run, classify_passes(f.run.all_segments));
        const std::string finish = read_file(s.path("job_finish.nc"));
        // Starting the search at the spindle line shows that the tool label and the heading follow
        // it with nothing in between, even though the first path comes right after.
        EXPECT_NE(finish.find(std::string("M3 S12000\n") + c.label + "\n" + c.heading + "\n; Contour 1/1\n"),
                  std::string::npos)
            << finish;
    }
}

TEST(TwoToolFiles, OnlyRoughPassesRemoveAStaleFinishFile) {
    Scratch s;
    s.touch("job_finish.nc");
    RunFixture f(s.path("job.nc"));
    f.options.enable_tool_switching = true;
    f.run.all_segments = {segment({Point3(0, 0, -1), Point3(1, 0, -1)}, "rough")};
    StdCapture cap;
    write_two_tool_output(f.run, classify_passes(f.run.all_segments));
    EXPECT_FALSE(fs::exists(s.path("job_finish.nc")));
    EXPECT_TRUE(fs::exists(s.path("job_rough.nc")));
    // The removal is reported in the place where the finish line count would stand, after the
    // rough count and before the saved heading.
    EXPECT_NE(cap.out.str().find("      Rough: 19 lines\n      Removed stale finish file: job_finish.nc\n"
                                 "[5/5] Files saved!\n      Rough:  job_rough.nc ("),
              std::string::npos)
        << cap.out.str();
    EXPECT_EQ(cap.out.str().find("      Finish: "), std::string::npos);
    EXPECT_NE(cap.out.str().find("Done! 1 G-code file(s)"), std::string::npos);
}

TEST(TwoToolFiles, NoRoughPassesRemoveAStaleRoughFileLikeAStaleFinishFile) {
    Scratch s;
    s.touch("job_rough.nc", "rough program of an earlier run");
    RunFixture f(s.path("job.nc"));
    f.options.enable_tool_switching = true;
    f.run.all_segments = {segment({Point3(0, 0, -1), Point3(1, 0, -1)}, "finish_contour")};
    StdCapture cap;
    write_two_tool_output(f.run, classify_passes(f.run.all_segments));
    EXPECT_FALSE(fs::exists(s.path("job_rough.nc")));
    EXPECT_TRUE(fs::exists(s.path("job_finish.nc")));
    // Matching at position 0 means that the removal is the first thing printed, ahead of the
    // finish count.
    EXPECT_EQ(cap.out.str().rfind("      Removed stale rough file: job_rough.nc\n      Finish: ", 0), 0u)
        << cap.out.str();
}

TEST(TwoToolFiles, CarvingWithoutRoughPassesStillWritesAnEmptyRoughProgram) {
    // The empty rough program needs both the carve flag and one of these two finishing tools. Such
    // a run then reports two files although no segment is labelled "rough".
    for (const char* type : {"v_bit", "ball_nose"}) {
        Scratch s;
        RunFixture f(s.path("job.nc"), false);
        f.options.enable_tool_switching = true;
        f.options.finish_tool_type = type;
        f.options.finish_tool = 6.0;
        f.options.v_bit_angle = 90.0;
        f.run.has_vector_profile_carve = true;
        f.run.all_segments = {segment({Point3(1, 0, -1), PATH_SEPARATOR, Point3(2, 0, -1)}, "finish_contour")};
        StdCapture cap;
        write_two_tool_output(f.run, classify_passes(f.run.all_segments));
        // With no cuts the program is just its start and end, and the bounds are four zeros.
        // Comments are off, so "M5" stands alone, but the bounds line is still written.
        EXPECT_EQ(read_file(s.path("job_rough.nc")),
                  "G21\nG90\nG0 Z5.0\nM3 S12000\nM5\nG0 X0 Y0\nM30\n; Bounds: 0.000000 0.000000 0.000000 0.000000");
        EXPECT_NE(cap.out.str().find("Done! 2 G-code file(s)"), std::string::npos);
    }
    // With a flat finishing tool nothing asks for the empty rough program.
    Scratch s;
    RunFixture f(s.path("job.nc"));
    f.options.enable_tool_switching = true;
    f.run.has_vector_profile_carve = true;
    f.run.all_segments = {segment({Point3(1, 0, -1)}, "finish_contour")};
    StdCapture cap;
    write_two_tool_output(f.run, classify_passes(f.run.all_segments));
    EXPECT_FALSE(fs::exists(s.path("job_rough.nc")));
}

TEST(TwoToolFiles, FolderInPlaceOfTheFinishFileFailsAfterTheRoughFile) {
    Scratch s;
    // There are no finishing passes, so the writer treats whatever has this name as a stale file
    // to remove. A folder cannot be handled that way, and the run must fail instead of carrying
    // on.
    fs::create_directories(s.path("job_finish.nc"));
    RunFixture f(s.path("job.nc"));
    f.options.enable_tool_switching = true;
    f.run.all_segments = {segment({Point3(0, 0, -1), Point3(1, 0, -1)}, "rough")};
    StdCapture cap;
    EXPECT_THROW(write_two_tool_output(f.run, classify_passes(f.run.all_segments)), OSError);
    EXPECT_TRUE(fs::is_directory(s.path("job_finish.nc")));
    // The rough program is written before the finish path is dealt with, so it remains after the
    // error. The missing "[5/5]" line shows that the run did not report success.
    EXPECT_TRUE(fs::is_regular_file(s.path("job_rough.nc")));
    EXPECT_EQ(cap.out.str().find("[5/5]"), std::string::npos);
}
