// Whole runs of the `relief` command through the built executable: option errors
// and their statuses, the rectangle relief checks, and complete jobs on a small
// block model with the files they write, in background and sequential finishing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../support/mesh_builders.h"
#include "../../support/model_builders.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/gcode_program.h"
#include "../../support/text_search.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

/// An ASCII STL of the given triangles.
std::string ascii_stl(const std::vector<mesh_test::Triangle>& tris) {
    std::ostringstream out;
    // Seventeen significant digits let every double survive the trip through text, so the model
    // read back has exactly the coordinates built here. The stream's default of six would round
    // the curved points of the ring and the gear.
    out.precision(17);
    out << "solid block\n";
    for (const auto& t : tris) {
        // The normal is written as zero for every facet, so the order of the three vertices is the
        // only thing in the file that tells which side is outside.
        out << "facet normal 0 0 0\nouter loop\n";
        for (const auto& v : t) out << "vertex " << v.x << " " << v.y << " " << v.z << "\n";
        out << "endloop\nendfacet\n";
    }
    out << "endsolid block\n";
    return out.str();
}

/// A stepped block 20 x 16 mm standing at (5, 4) on the XY plane: a 1 mm base
/// with an 8 x 6 mm block in its middle rising to 3 mm.
std::string block_stl(const ScratchDir& s) {
    std::vector<mesh_test::Triangle> tris;
    // The base spans X 5 to 25 and Y 4 to 20, and the upper box is centred on it at (15, 12).
    // Tests below rely on these numbers for sizes, padding and tool bounds, so changing them means
    // recomputing those.
    mesh_test::add_box(tris, {5, 4, 0}, {25, 20, 1});
    // The upper box starts at Z 1, exactly on the top face of the base. The two stay separate
    // closed boxes that touch in that plane; no faces are merged or removed.
    mesh_test::add_box(tris, {11, 9, 1}, {19, 15, 3});
    const std::string path = s.path("block.stl");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the path is handed to the program.
    std::ofstream(path) << ascii_stl(tris);
    return path;
}

/// One box from `lo` to `hi`, written as "box.stl" into the scratch folder.
std::string box_stl(const ScratchDir& s, const Vec3& lo, const Vec3& hi) {
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, lo, hi);
    // The name is fixed, so a second call with the same scratch folder would replace the first
    // box.
    const std::string path = s.path("box.stl");
    std::ofstream(path) << ascii_stl(tris);
    return path;
}

// Lists the direct entries of a folder, files and subfolders alike, without descending. The
// iteration order of a directory is unspecified, hence the sort; with zero-padded indices in the
// slice names, sorted order is also index order. A missing folder makes the iterator throw, so a
// call also demands that the folder exists.
std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The console report without progress and memory lines, times masked.
std::string plain_report(const std::string& out) {
    std::ostringstream kept;
    std::istringstream in(out);
    // Matches one decimal and an "s" at the very end of a line, so "Time: 12.3s" becomes "Time:
    // T.Ts" while sizes such as "3.00mm" are left alone.
    static const std::regex seconds(R"([0-9]+\.[0-9]s$)");
    for (std::string line; std::getline(in, line);) {
        // Only the first characters of a line decide: rfind with position 0 can match nowhere but
        // at the start. A brace or tag later in a line does not remove it.
        if (line.rfind("{", 0) == 0 || line.rfind("[SVGReaderV5]", 0) == 0) continue;
        kept << std::regex_replace(line, seconds, "T.Ts") << "\n";
    }
    return kept.str();
}

}  // namespace

// These cases fail while the arguments are read, before the command does any work: status 2,
// nothing on standard output and no output folder.
TEST(ReliefCommandLine, UsageErrorsEndWithStatusTwo) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    const std::string out = s.path("job");
    // The expected text is the last line of standard error with its newline; whatever is printed
    // ahead of it is not compared.
    struct Case {
        std::vector<std::string> args;
        std::string error_line;
    };
    // Some cases pin less obvious rules. "Cutout" is refused although "cutout" is valid, so
    // choices are case-sensitive. "--padding" is refused although options such as "--padding-left"
    // begin with it, so a prefix is not taken as an abbreviation. A trailing "--safe-z" fails for
    // want of its value.
    const Case cases[] = {
        {{"relief", s.path("absent.stl"), out},
         "Error: Invalid value for 'STL_FILE': Path '" + s.path("absent.stl") + "' does not exist.\n"},
        {{"relief", stl}, "Error: Missing argument 'OUTPUT_DIR'.\n"},
        {{"relief", stl, out, "--feed-rate", "800.5"},
         "Error: Invalid value for '--feed-rate': '800.5' is not a valid integer.\n"},
        {{"relief", stl, out, "--finish-strategy", "contour"},
         "Error: Invalid value for '--finish-strategy': 'contour' is not one of 'parallel_x', 'parallel_y', "
         "'raster_angle'.\n"},
        {{"relief", stl, out, "--cut-style", "rectangle"},
         "Error: Invalid value for '--cut-style': 'rectangle' is not 'rectangle_relief'.\n"},
        {{"relief", stl, out, "--frame-type", "Cutout"},
         "Error: Invalid value for '--frame-type': 'Cutout' is not one of 'frameless', 'cutout', "
         "'cutout_with_tabs'.\n"},
        {{"relief", stl, out, "--padding"}, "Error: No such option: --padding\n"},
        {{"relief", stl, out, "--safe-z"}, "Error: Option '--safe-z' requires an argument.\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_ormavex(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        // The size is tested first because subtracting a longer expected line would wrap the
        // unsigned difference round to a huge position, and compare would then throw instead of
        // reporting a failed expectation.
        EXPECT_TRUE(r.err.size() >= c.error_line.size() &&
                    r.err.compare(r.err.size() - c.error_line.size(), c.error_line.size(), c.error_line) == 0)
            << r.err;
        EXPECT_EQ(r.out, "");
        // The cases share one output path, so a folder created by an early case would make the
        // later ones fail here too.
        EXPECT_FALSE(fs::exists(out));
    }
}

// These option values parse correctly but are refused once the model's size is known, so the run
// has already printed its first steps. The status is 1 and standard error holds the error line
// alone.
TEST(ReliefCommandLine, CommandErrorsEndWithStatusOneBeforeAnyLayer) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    // The second case shows that missing dimensions are reported before a bad padding. A width of
    // 0 counts as given and gets its own message. In the last case the model's left edge at 5 less
    // 5.001 of padding gives -0.001, just outside the material, while the other three sides are
    // the model's own: 25, 4 and 20.
    const Case cases[] = {
        {{"--cut-style", "rectangle_relief"}, "Rectangle Relief requires --material-width, --material-height"},
        {{"--cut-style", "rectangle_relief", "--material-width", "50", "--padding-left", "-1"},
         "Rectangle Relief requires --material-height"},
        {{"--cut-style", "rectangle_relief", "--material-width", "50", "--material-height", "40", "--padding-top",
          "-0.5"},
         "Rectangle Relief padding values must be non-negative"},
        {{"--cut-style", "rectangle_relief", "--material-width", "0", "--material-height", "40"},
         "Material dimensions must be greater than zero"},
        {{"--cut-style", "rectangle_relief", "--material-width", "50", "--material-height", "40", "--frame-type",
          "cutout"},
         "Rectangle Relief cannot be combined with --frame-type"},
        {{"--cut-style", "rectangle_relief", "--material-width", "50", "--material-height", "40", "--padding-left",
          "5.001"},
         "Rectangle Relief bounds including padding must remain inside the material XY bounds (machine X=[-0.001, "
         "25.000], Y=[4.000, 20.000])"},
    };
    for (const auto& c : cases) {
        const std::string out = s.path("job");
        // Renewed for every case, so each run meets a folder that already holds the slices of an
        // earlier job.
        s.touch("job/slices/stale.svg", "old");
        std::vector<std::string> args = {"relief", stl, out};
        // The options follow the two positional arguments, so the same lists can be appended to
        // any job.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, "Error: " + c.error + "\n");
        // The cleaning message is expected even though the stale slice must still be there
        // afterwards: the text announces a step and does not prove that the folder has changed.
        EXPECT_TRUE(contains(r.out, "  Cleaning old slices...\n"));
        EXPECT_TRUE(contains(r.out, "[Step 2/5] Calculating depth difference...\n")) << r.out;
        // The formula line belongs to step 2 after its heading, so its absence places the failure
        // between the two. No background process may have been started by then either.
        EXPECT_FALSE(contains(r.out, "Formula"));
        EXPECT_FALSE(contains(r.out, "[Parallel]"));
        // The failed run leaves the earlier slices as they were and writes nothing.
        EXPECT_EQ(file_names(out + "/slices"), std::vector<std::string>{"stale.svg"});
        // The whole listing is compared, so a temporary file or a hidden folder left by the failed
        // run would show up as well.
        EXPECT_EQ(file_names(out), std::vector<std::string>{"slices"});
    }
}

// Unlike the rectangle checks, these need no model: each run stops before its first report line,
// so standard output is empty and the output folder is never created.
TEST(ReliefCommandLine, ValuesThatCannotMakeAProgramAreRejectedBeforeAnyFile) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    // Several values sit just past a limit. 4294967297 is 2^32 + 1, which would turn into 1 if it
    // were cut to 32 bits, and -2147483649 is one below the smallest signed 32-bit number. 101 and
    // 1.0001 probe the upper bounds of precision and stepover closely. The messages echo offending
    // lengths and angles as floating-point text, so 0 appears as "0.0" and -2e6 as "-2000000.0".
    const Case cases[] = {
        {{"--depth-per-pass", "0"}, "--depth-per-pass must be greater than zero"},
        {{"--depth-per-pass", "-1"}, "--depth-per-pass must be greater than zero"},
        {{"--precision", "-1"}, "--precision must not be negative"},
        // 2147483647 decimals ran out of memory on the first coordinate.
        {{"--precision", "101"}, "--precision is too large"},
        {{"--precision", "2147483647"}, "--precision is too large"},
        // A tool without a positive diameter cuts nothing: every roughing layer
        // would fail and the finishing program would be empty.
        {{"--rough-tool", "0"}, "--rough-tool must be greater than zero"},
        {{"--rough-tool", "-3"}, "--rough-tool must be greater than zero"},
        {{"--finish-tool", "0"}, "--finish-tool must be greater than zero"},
        {{"--finish-tool", "-1", "--finish-tool-type", "v_bit"}, "--finish-tool must be greater than zero"},
        {{"--feed-rate", "4294967297"}, "--feed-rate is out of range"},
        {{"--plunge-rate", "-2147483649"}, "--plunge-rate is out of range"},
        {{"--spindle-speed", "99999999999"}, "--spindle-speed is out of range"},
        // A stepover is a share of the cutter: above one diameter ridges stand
        // between the passes, and none or a negative one makes no pass at all.
        {{"--rough-stepover", "1.5"}, "--rough-stepover must be greater than 0 and at most 1"},
        {{"--rough-stepover", "1.0001"}, "--rough-stepover must be greater than 0 and at most 1"},
        {{"--rough-stepover", "0"}, "--rough-stepover must be greater than 0 and at most 1"},
        {{"--rough-stepover", "-0.5"}, "--rough-stepover must be greater than 0 and at most 1"},
        // Depths no file name can carry ended with "File name too long".
        {{"--board-height", "1e308"}, "--board-height 1e+308 mm is beyond the 1000000 mm a program may reach"},
        {{"--layer-height", "-1e308"}, "--layer-height -1e+308 mm is beyond the 1000000 mm a program may reach"},
        {{"--offset-z", "-2e6"}, "--offset-z -2000000.0 mm is beyond the 1000000 mm a program may reach"},
        // A V-bit without a cone divided by zero.
        {{"--finish-tool-type", "v_bit", "--v-bit-angle", "0"},
         "--v-bit-angle must be greater than 0 and less than 180 degrees, not 0.0"},
        {{"--finish-tool-type", "v_bit", "--v-bit-angle", "180"},
         "--v-bit-angle must be greater than 0 and less than 180 degrees, not 180.0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"relief", stl, s.path("job")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, "Error: " + c.error + "\n");
        // The empty output is what separates these errors from those with the same status that
        // arise inside step 2.
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(s.path("job")));
    }
}

// The word "zero" stands where a coordinate belongs, so parsing breaks in the first facet. The
// step heading has been printed by then, but no size can follow it.
TEST(ReliefCommandLine, UnreadableModelFailsAtStepOne) {
    ScratchDir s;
    s.touch("bad.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 zero 0\n");
    const auto r = run_ormavex({"relief", s.path("bad.stl"), s.path("job")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "[Step 1/5] Reading STL dimensions...\n"));
    EXPECT_FALSE(contains(r.out, "STL Size"));
    EXPECT_TRUE(contains(r.err, "ValueError")) << r.err;
    // The folder has to exist for this listing to succeed, so the run creates it before reading
    // the model and must leave it empty on failure.
    EXPECT_TRUE(file_names(s.path("job")).empty());
}

// ---------------------------------------------------------------- whole jobs

TEST(ReliefJob, BoardAboveTheModelWithContourAndTabbedFrame) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    const std::string out = s.path("job");
    // The board is 5 mm and the model 3 mm with its foot at height 0, which leaves 2 mm of board
    // above the model. At the default of 1 mm per pass that makes two pocket layers, at -1.00 and
    // -2.00.
    const auto r = run_ormavex({"relief", stl, out, "--board-height", "5", "--layer-height", "1", "--sequential-finishing",
                                "--frame-type", "cutout_with_tabs", "--finish-resolution", "0.5"});
    // A failed run would leave no files to examine, so the test stops here and shows both output
    // streams.
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string report = plain_report(r.out);
    // One unbroken text from the banner to step 4 checks the order of the lines and the absence of
    // any extra line between them, which separate searches would miss.
    EXPECT_TRUE(contains(report,
                         "============================================================\n"
                         "STL 3D Relief Processing\n"
                         "============================================================\n"
                         "Input: " + stl + "\nOutput: " + out + "\n\n"
                         "[Step 1/5] Reading STL dimensions...\n"
                         "  STL Size: X=20.00mm, Y=16.00mm, Z=3.00mm\n"
                         "  Board Height: 5.00mm\n"
                         "  STL Position Z (offset_z): 0.00mm\n\n"
                         "[Step 2/5] Calculating depth difference...\n"
                         "  Formula: board_height(5.00) - offset_z(0.00) - stl_size_z(3.00)\n"
                         "  Depth Difference: 2.00mm\n"
                         "  Pocket Clearing Required: YES\n"
                         "  Pocket Layers: 2 (depth_per_pass=1.0mm)\n\n"
                         "[Step 3/5] Generating Pocket Clearing SVGs...\n"
                         "  [1/2] slice_0000_-1.00mm.svg (Z=-1.00mm)\n"
                         "  [2/2] slice_0001_-2.00mm.svg (Z=-2.00mm)\n"
                         "  Generated 2 pocket clearing SVGs\n"
                         "  Time: T.Ts\n\n"
                         "[Step 4/5] Slicing STL...\n"))
        << report;
    EXPECT_FALSE(contains(report, "[Parallel]"));
    // Sequential finishing was asked for by an option here. The "[Memory Mode]" line belongs to
    // the environment setting, so it must not appear.
    EXPECT_FALSE(contains(report, "[Memory Mode]"));
    EXPECT_TRUE(contains(report, "  Generating edge contour...\n  Max Cutting Depth detected: "));
    // The frame is cut through the full board, so its depth is the 5 mm board height and not the 3
    // mm of the model.
    EXPECT_TRUE(contains(report, "  Generating frame cutout (cutout_with_tabs)...\n  Frame cutout added (depth: 5.00mm)\n"));
    EXPECT_TRUE(contains(report, "  Saved to: " + out + "/roughing.nc\n"));
    EXPECT_TRUE(contains(report, "[Step 5b/5] Finalizing Finishing G-code...\n"));
    EXPECT_TRUE(contains(report, "  Saved to: " + out + "/finishing.nc\n  Finishing step complete.\n\n"
                                 "============================================================\nCOMPLETED in T.Ts\n"));
    // Only the presence of each phase is checked, not its order. The raw output is searched, since
    // plain_report drops lines of this kind.
    for (const std::string phase : {"workflow.start", "workflow.mesh_loaded", "workflow.slicing_complete",
                                    "workflow.roughing_gcode_ready", "workflow.finishing_gcode_ready",
                                    "workflow.complete", "finishing.before_mesh_load", "finishing.gcode_ready"})
        EXPECT_TRUE(contains(r.out, "[MEMORY] phase=" + phase)) << phase;
    // With finishing done in the same process there is no worker to wait for, so this phase would
    // mean that one had been started.
    EXPECT_FALSE(contains(r.out, "workflow.waiting_for_finishing_worker"));

    EXPECT_EQ(file_names(out), (std::vector<std::string>{"finishing.nc", "roughing.nc", "slices"}));
    const auto slices = file_names(out + "/slices");
    // Two pocket layers and at least one model layer are needed before the fixed indices below may
    // be used.
    ASSERT_GE(slices.size(), 3u);
    EXPECT_EQ(slices[0], "slice_0000_-1.00mm.svg");
    EXPECT_EQ(slices[1], "slice_0001_-2.00mm.svg");
    // The model's layers continue the numbering of the pocket layers, so the third file has index
    // 2. Its depth is left open here.
    EXPECT_EQ(slices[2].rfind("slice_0002_", 0), 0u);

    const std::string roughing = read_file(out + "/roughing.nc");
    const auto contour = roughing.find("; === Edge Contour Start ===");
    const auto frame = roughing.find("; === Smart Frame Cutout with Tabs");
    // The last spindle stop is searched from the end. The position found is that of the line break
    // in front of M5, which the check for a blank line below depends on.
    const auto stop = roughing.rfind("\nM5");
    // Both markers have to exist before their positions are compared or used as the ends of a
    // substring.
    ASSERT_NE(contour, std::string::npos);
    ASSERT_NE(frame, std::string::npos);
    EXPECT_LT(contour, frame);
    EXPECT_LT(frame, stop);
    // Takes the character before the found line break together with that break; two in a row mean
    // that an empty line separates the stop from the moves before it.
    EXPECT_EQ(roughing.substr(stop - 1, 2), "\n\n");
    EXPECT_TRUE(contains(roughing, "; Layer slice_0000_-1.00mm.svg Z=-1.00\n"));
    // The layer moves stay one tool radius inside the layers' area: the model's
    // rectangle, (5, 4) to (25, 20), grown by 1.1 times the tool (3.4925 mm),
    // to within the tenth of a millimetre the pocket-clearing files give sizes in.
    const std::string layers = roughing.substr(roughing.find("; Layer "), contour - roughing.find("; Layer "));
    const auto layer_program = ormavex::gcode_test::read_program(layers);
    // Counts the moves really examined, so the bounds below cannot pass merely because no move was
    // recognised.
    int checked = 0;
    for (const auto& m : layer_program.moves) {
        // Moves that name neither axis, such as plain plunges and retracts, only repeat a position
        // that an earlier move was already tested for.
        if (!m.words.x && !m.words.y) continue;
        ++checked;
        // Line numbers in the parsed program count from 1, while the list of lines starts at 0.
        const std::string& line = layer_program.lines[m.line - 1];
        if (m.words.x) {
            // Worked out: 5 - 3.4925 + 1.587 - 0.05 = 3.0445 on the left and 25 + 3.4925 - 1.587 +
            // 0.05 = 26.9555 on the right. The 3.4925 is 1.1 times a 3.175 mm tool and 1.587 is
            // its radius, cut to three decimals.
            EXPECT_GE(m.to.x, 5.0 - 3.4925 + 1.587 - 0.05) << line;
            EXPECT_LE(m.to.x, 25.0 + 3.4925 - 1.587 + 0.05) << line;
        }
        if (m.words.y) {
            // The same sum for Y gives 2.0445 to 21.9555. Each axis is tested only on moves that
            // name it.
            EXPECT_GE(m.to.y, 4.0 - 3.4925 + 1.587 - 0.05) << line;
            EXPECT_LE(m.to.y, 20.0 + 3.4925 - 1.587 + 0.05) << line;
        }
    }
    EXPECT_GT(checked, 10);
    const std::string finishing = read_file(out + "/finishing.nc");
    // A result of 0 from rfind means that the program begins with this title, with nothing in
    // front of it.
    EXPECT_EQ(finishing.rfind("; Finishing - STL Relief\n", 0), 0u);
    EXPECT_TRUE(contains(finishing, "; Tool: 3.175mm Ball Nose\n"));
    EXPECT_TRUE(contains(finishing, "\nM30 ; program end\n; Bounds: "));
}

TEST(ReliefJob, BoardDepthThatIsNoWholeNumberOfPassesIsClearedToTheModelTop) {
    // A 6.5 mm model in a 10 mm board at 1 mm per pass: 3.5 mm of board above
    // it take three whole passes and a last one down to 3.5 mm.
    ScratchDir s;
    // The box stands with its foot at height 0 and its top at 6.5. In the 10 mm board its top
    // therefore lies 3.5 mm and its foot 10 mm below the board's surface.
    const std::string stl = box_stl(s, {0, 0, 0}, {20, 16, 6.5});
    const std::string out = s.path("job");
    const auto r = run_ormavex({"relief", stl, out, "--board-height", "10", "--depth-per-pass", "1.0",
                                "--layer-height", "2", "--no-finishing"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string report = plain_report(r.out);
    // Rounding 3.5 passes down would leave half a millimetre above the model, and a fourth full
    // pass would cut 0.5 mm into it. The count is therefore 4, with the last depth held at -3.50.
    EXPECT_TRUE(contains(report,
                         "  Formula: board_height(10.00) - offset_z(0.00) - stl_size_z(6.50)\n"
                         "  Depth Difference: 3.50mm\n"
                         "  Pocket Clearing Required: YES\n"
                         "  Pocket Layers: 4 (depth_per_pass=1.0mm)\n\n"
                         "[Step 3/5] Generating Pocket Clearing SVGs...\n"
                         "  [1/4] slice_0000_-1.00mm.svg (Z=-1.00mm)\n"
                         "  [2/4] slice_0001_-2.00mm.svg (Z=-2.00mm)\n"
                         "  [3/4] slice_0002_-3.00mm.svg (Z=-3.00mm)\n"
                         "  [4/4] slice_0003_-3.50mm.svg (Z=-3.50mm)\n"
                         "  Generated 4 pocket clearing SVGs\n"))
        << report;

    // The model's layers follow the pocket-clearing ones in number.
    std::smatch m;
    // The number of model layers is read from the report instead of being fixed here. The match
    // refers into the report's text, so that string must stay unchanged while the match is in use.
    ASSERT_TRUE(std::regex_search(report, m, std::regex("  Generated ([0-9]+) slice SVG files\n")));
    const std::size_t model_layers = std::stoul(m[1]);
    EXPECT_GT(model_layers, 0u);
    // The total has to agree with the four clearing files plus the number just read, and the
    // folder listing below is held to the same sum.
    EXPECT_TRUE(contains(report, "  Total SVG files: " + std::to_string(4 + model_layers) + "\n"));
    const auto slices = file_names(out + "/slices");
    // The exact size is required first because the next checks copy the first four names and read
    // the fifth.
    ASSERT_EQ(slices.size(), 4 + model_layers);
    EXPECT_EQ(std::vector<std::string>(slices.begin(), slices.begin() + 4),
              (std::vector<std::string>{"slice_0000_-1.00mm.svg", "slice_0001_-2.00mm.svg", "slice_0002_-3.00mm.svg",
                                        "slice_0003_-3.50mm.svg"}));
    EXPECT_EQ(slices[4].rfind("slice_0004_", 0), 0u) << slices[4];

    // The roughing program takes the last pocket layer down to the model's top
    // and no deeper; the model's own layers then clear around the box, which
    // fills its rectangle, down to its foot.
    const std::string roughing = read_file(out + "/roughing.nc");
    const auto contour = roughing.find("; === Edge Contour Start ===");
    // The model's layers follow the clearing ones, the shallowest (5.5 mm) first.
    const auto model_layers_start = roughing.find("; Layer slice_0007_-5.50mm.svg");
    ASSERT_NE(contour, std::string::npos);
    ASSERT_NE(model_layers_start, std::string::npos);
    // Everything before the first model layer, which is the program's start and the pocket
    // clearing. Its depth can then be judged without the deeper layers that follow.
    const std::string clearing = roughing.substr(0, model_layers_start);
    EXPECT_TRUE(contains(clearing, "; Layer slice_0003_-3.50mm.svg Z=-3.50\n"));
    // The deepest Z any cutting move of `text` names.
    auto deepest_cut = [](const std::string& text) {
        // Starting from 0, the board's surface, means that text without a cutting move that names
        // Z yields 0. Rapid moves are ignored, since they remove nothing.
        double deepest = 0.0;
        for (const auto& move : ormavex::gcode_test::read_program(text).moves)
            if (move.cutting() && move.words.z) deepest = std::min(deepest, move.to.z);
        return deepest;
    };
    // Exact comparison is sound here: -3.5 and -10 have exact binary forms, so reading them from
    // the program's text adds no rounding.
    EXPECT_EQ(deepest_cut(clearing), -3.5);
    // The section ends where the edge contour begins, so the -10 has to come from the model's own
    // layers and cannot be supplied by the contour.
    EXPECT_EQ(deepest_cut(roughing.substr(model_layers_start, contour - model_layers_start)), -10.0);
    EXPECT_TRUE(contains(report, "  Max Cutting Depth detected: 10.00mm\n"));
}

TEST(ReliefJob, BackgroundAndSequentialFinishingWriteTheSameFiles) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    // Both runs get identical options apart from the finishing mode, so any difference between
    // their files comes from that mode. A run without a mode option finishes in the background.
    const std::vector<std::string> common = {"--layer-height", "1", "--finish-resolution", "0.5", "--no-comments"};
    std::vector<std::string> background = {"relief", stl, s.path("bg")};
    background.insert(background.end(), common.begin(), common.end());
    std::vector<std::string> sequential = {"relief", stl, s.path("seq"), "--sequential-finishing"};
    sequential.insert(sequential.end(), common.begin(), common.end());

    const auto bg = run_ormavex(background);
    ASSERT_EQ(bg.status, 0) << bg.err;
    const auto seq = run_ormavex(sequential);
    ASSERT_EQ(seq.status, 0) << seq.err;

    // The background process relays its progress as JSON lines on the same
    // output and prints the tool it finishes with: its lines may fall between
    // any two lines of the run's own text, which keep their order.
    const auto in_order = [](const std::string& text, const std::vector<std::string>& lines) {
        // Position from which the next line is searched; it only moves forward, so lines found out
        // of order make the search fail.
        std::size_t at = 0;
        for (const std::string& line : lines) {
            // The line breaks on both sides demand a whole line, not a part of one. Other lines
            // may stand between two matches.
            at = text.find("\n" + line + "\n", at);
            if (at == std::string::npos) return false;
            // Stops on the line break that ends the match, since the next line may need it as its
            // own leading break. In "\nab\ncd\n" the match for "ab" is at 0 and the search goes on
            // from 3, the break before "cd".
            at += line.size() + 1;
        }
        return true;
    };
    // The added line break lets the very first line of the output match too.
    const std::string bg_text = "\n" + bg.out;
    EXPECT_TRUE(in_order(bg_text, {"[Parallel] Starting Finishing pipeline in background process...",
                                   "  Background finishing process started seamlessly.",
                                   "[Step 3/5] Pocket clearing skipped"}))
        << bg.out;
    // This search starts again from the top, so it fixes the order within step 5b only.
    EXPECT_TRUE(in_order(bg_text, {"[Step 5b/5] Finalizing Finishing G-code...",
                                   "  [Parallel] Waiting for background finishing process to complete (if not "
                                   "already done)..."}))
        << bg.out;
    EXPECT_TRUE(contains(bg.out, "[MEMORY] phase=workflow.waiting_for_finishing_worker"));
    EXPECT_FALSE(contains(seq.out, "[Parallel]"));
    EXPECT_FALSE(contains(seq.out, "[MEMORY] phase=workflow.waiting_for_finishing_worker"));
    // In-process finishing starts only after the roughing file is written.
    EXPECT_LT(seq.out.find("workflow.roughing_gcode_ready"), seq.out.find("finishing.before_mesh_load"));

    for (const std::string file : {"roughing.nc", "finishing.nc"}) {
        const std::string a = read_file(s.path("bg/" + file));
        // Two empty texts would compare equal, so emptiness is ruled out before the comparison.
        EXPECT_FALSE(a.empty()) << file;
        // The programs must agree byte for byte, whichever process computed the finishing.
        EXPECT_EQ(a, read_file(s.path("seq/" + file))) << file;
        // If the first semicolon of the file is the one that opens its last bounds line, no
        // comment can stand before that line.
        EXPECT_EQ(a.find(';'), a.rfind("; Bounds:")) << file;  // comments stripped but the bounds line
    }
    // For the layers only the names are compared, which still covers their number, indices and
    // depths.
    EXPECT_EQ(file_names(s.path("bg/slices")), file_names(s.path("seq/slices")));
}

TEST(ReliefJob, EnvironmentAsksForSequentialFinishing) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    // The inner quotes are removed by the shell, so the program receives " Yes " with its blanks.
    // Together the two values show that surrounding blanks and letter case do not matter.
    for (const std::string value : {"' Yes '", "ON"}) {
        // An assignment in front of a command sets the variable for that one process only, so the
        // test's own environment stays as it was for later runs.
        const std::string cmd = "TOOLPATH_SEQUENTIAL_FINISHING=" + value + " " + shell_quote(ORMAVEX_BINARY) + " relief " +
                                shell_quote(stl) + " " + shell_quote(s.path("env")) +
                                " --layer-height 1 --finish-resolution 0.5 --no-finishing >" + s.path("env.out") +
                                " 2>&1";
        // A result of 0 means that the shell started and the program ended with status 0. Both
        // output streams go to one file, which every run overwrites.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string out = read_file(s.path("env.out"));
        EXPECT_TRUE(contains(out, "\n[Memory Mode] Sequential finishing enabled by environment\n[Step 3/5]")) << out;
        EXPECT_TRUE(contains(out, "[Step 5b/5] Finishing skipped\n"));
        EXPECT_FALSE(contains(out, "[Parallel]"));
        EXPECT_FALSE(fs::exists(s.path("env/finishing.nc")));
    }
    // The value "0" must count as not asking, although the variable is set. Finishing is left on
    // in this run, because the background line is printed only when there is finishing to start.
    const std::string cmd = "TOOLPATH_SEQUENTIAL_FINISHING=0 " + shell_quote(ORMAVEX_BINARY) + " relief " +
                            shell_quote(stl) + " " + shell_quote(s.path("env")) +
                            " --layer-height 1 --finish-resolution 0.5 >" + s.path("env.out") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(contains(read_file(s.path("env.out")), "[Parallel] Starting Finishing pipeline"));
    EXPECT_FALSE(contains(read_file(s.path("env.out")), "[Memory Mode]"));
}

// The tip diameter of zero is refused only by the finishing stage, so roughing completes in both
// modes before the run fails.
TEST(ReliefJob, FailingFinishingLeavesNoProgramOfTheRun) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    for (const std::string mode : {"--parallel-finishing", "--sequential-finishing"}) {
        // The option's text also serves as the folder name, which gives each mode its own output
        // folder.
        const std::string out = s.path(mode);
        const auto r = run_ormavex({"relief", stl, out, "--layer-height", "1", mode, "--finish-tool-type", "v_bit",
                                    "--v-bit-tip-diameter", "0"});
        EXPECT_EQ(r.status, 1) << mode;
        // The message is the same in both modes, so an error in the background process reaches the
        // user without an added prefix or a second line.
        EXPECT_EQ(r.err, "Error: V-bit tip diameter must be greater than zero\n") << mode;
        // A background failure also surfaces here, at the step that collects the finishing result,
        // and not at the moment it happens.
        EXPECT_TRUE(contains(r.out, "[Step 5b/5] Finalizing Finishing G-code...\n")) << mode;
        EXPECT_FALSE(contains(r.out, "COMPLETED"));
        // The roughing program was made before finishing failed: it is not kept.
        EXPECT_TRUE(file_names(out).empty()) << mode;
    }
}

TEST(ReliefJob, AFinishedRerunReplacesTheWholeSetOfTheEarlierRun) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    const std::string out = s.path("job");
    // The three files form the set of an earlier job, programs and layer alike, and their text is
    // such that any survivor is easy to recognise.
    s.touch("job/roughing.nc", "earlier roughing");
    s.touch("job/finishing.nc", "earlier finishing");
    s.touch("job/slices/slice_0099_-9.00mm.svg", "earlier layer");
    s.touch("job/notes.txt", "the user's own");
    const auto r = run_ormavex({"relief", stl, out, "--layer-height", "1", "--no-finishing"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tree maps each path, relative to the job folder, to the text of its file, so names and
    // contents can be checked from one snapshot.
    const auto tree = folder_tree(out);
    // The earlier finishing program would stand beside a roughing program it
    // was not made for: it goes, as do the earlier layers. Other files stay.
    EXPECT_EQ(tree.count("finishing.nc"), 0u);
    EXPECT_EQ(tree.count("slices/slice_0099_-9.00mm.svg"), 0u);
    // The lookup on the next line throws on a missing name, so its presence is required first.
    ASSERT_EQ(tree.count("roughing.nc"), 1u);
    EXPECT_NE(tree.at("roughing.nc"), "earlier roughing");
    EXPECT_EQ(tree.at("notes.txt"), "the user's own");
    std::size_t layers = 0;
    for (const auto& [name, text] : tree) {
        // The new set has to end up under its final names: a top-level entry that starts with a
        // dot would be working data of the run.
        EXPECT_NE(name.front(), '.') << "left behind: " << name;
        // The comparison yields 0 or 1, so the sum counts the slice files that this run wrote.
        layers += name.rfind("slices/slice_", 0) == 0;
    }
    EXPECT_GT(layers, 0u);
}

TEST(ReliefJob, SwitchesSkipTheirStages) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    // The 6 mm board is 3 mm higher than the model, so pocket clearing would be needed here. It is
    // the roughing switch, not the sizes, that skips it.
    const auto none = run_ormavex({"relief", stl, s.path("none"), "--layer-height", "1", "--board-height", "6",
                                   "--no-roughing", "--no-finishing"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(contains(none.out, "[Step 3/5] Pocket clearing skipped\n\n[Step 4/5] Slicing STL...\n"));
    EXPECT_TRUE(contains(none.out, "[Step 5a/5] Roughing skipped\n\n[Step 5b/5] Finishing skipped\n\n"));
    EXPECT_EQ(file_names(s.path("none")), std::vector<std::string>{"slices"});
    // The slicer still continues after the pocket-clearing indices and depths.
    EXPECT_EQ(file_names(s.path("none/slices")).front().rfind("slice_0003_-", 0), 0u);

    const auto plain = run_ormavex({"relief", stl, s.path("plain"), "--layer-height", "1", "--no-finishing",
                                    "--no-edge-contour", "--frame-type", "cutout", "--precision", "4"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string roughing = read_file(s.path("plain/roughing.nc"));
    EXPECT_FALSE(contains(plain.out, "edge contour"));
    EXPECT_FALSE(contains(roughing, "Edge Contour"));
    EXPECT_TRUE(contains(roughing, "; === Smart Frame Cutout"));
    // The heading for tabs begins with the same words as the plain one, so the search above would
    // accept either; this line tells them apart.
    EXPECT_FALSE(contains(roughing, "with Tabs"));
    // The blank after the X value pins it to exactly four decimals, as set by the precision
    // option.
    EXPECT_TRUE(std::regex_search(roughing, std::regex("\nG1 X-?[0-9]+\\.[0-9]{4} Y-?[0-9]+\\.[0-9]{4}")));
    EXPECT_FALSE(fs::exists(s.path("plain/finishing.nc")));
}

TEST(ReliefJob, WorkerJobKeepsItsEventChannelClean) {
    // The background finishing process prints progress, memory and console lines
    // of its own; none of them may land among the worker's events.
    ScratchDir s;
    const std::string stl = block_stl(s);
    // The arguments after the program's name are given as a list of strings, in the same form as
    // the direct runs use them, and "id" names the job.
    nlohmann::ordered_json request = {{"id", "r1"},
                                      {"argv", {"relief", stl, s.path("job"), "--layer-height", "1",
                                                "--finish-resolution", "0.5"}}};
    // The request is a single line of JSON and its line break ends it. The program then finishes
    // with status 0 once the job is done.
    const auto r = run_ormavex({"serve"}, request.dump() + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> types;
    bool saw_parallel = false;
    bool saw_finishing = false;
    for (std::string line; std::getline(in, line);) {
        // Parsing throws on text that is not JSON, so a single stray console line on this channel
        // fails the test.
        const auto event = nlohmann::ordered_json::parse(line);  // every line is one event
        types.push_back(event.at("type").get<std::string>());
        // Only log events are read for a "line" field; asking another kind of event for it could
        // throw.
        if (event.at("type") != "log") continue;
        const std::string text = event.at("line").get<std::string>();
        if (text.find("[Parallel] Starting Finishing") != std::string::npos) saw_parallel = true;
        if (text.find("finishing.before_mesh_load") != std::string::npos) saw_finishing = true;
    }
    // At least ready, started and done are needed before the fixed positions below may be read.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "ready");
    EXPECT_EQ(types[1], "started");
    EXPECT_EQ(types.back(), "done") << r.out;
    EXPECT_TRUE(saw_parallel);
    // The finishing process's own lines came as the job's log events, and
    // nothing of them went to the worker's standard error.
    EXPECT_TRUE(saw_finishing) << r.out;
    EXPECT_EQ(r.err.find("finishing.before_mesh_load"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(s.path("job/finishing.nc")));
}

TEST(ReliefJob, RectangleReliefConfinesTheJobToItsWorkArea) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    const std::string out = s.path("job");
    // The padding widens the model's rectangle to X 3 to 27 and Y 3 to 21. Board height and edge
    // contour are set on purpose to values that an ordinary job would act on.
    const auto r = run_ormavex({"relief", stl, out, "--layer-height", "1", "--cut-style", "rectangle_relief",
                                "--material-width", "40", "--material-height", "30", "--padding-left", "2",
                                "--padding-right", "2", "--padding-top", "1", "--padding-bottom", "1",
                                "--board-height", "9", "--enable-edge-contour", "--finish-resolution", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string report = plain_report(r.out);
    // The finishing envelope lies 2.42 mm beyond the work area on every side: 3.00 - 2.42 = 0.58
    // and 27.00 + 2.42 = 29.42. The depth comes from the model's 3 mm alone, so the 9 mm board
    // causes no pocket clearing.
    EXPECT_TRUE(contains(report,
                         "[Step 2/5] Calculating depth difference...\n"
                         "  Rectangle Relief: X=[3.00, 27.00], Y=[3.00, 21.00], STL Depth=3.00mm\n"
                         "  Rectangle Relief finishing envelope: X=[0.58, 29.42], Y=[0.58, 23.42]\n"
                         "  Rectangle Relief finishing domain: STL projection + tool radius + 0.476mm bottom band\n"
                         "  Rectangle Relief roughing stock to leave: 1.587mm\n"
                         "  Formula: STL depth = 3.00mm\n"
                         "  Depth Difference: 0.00mm\n"
                         "  Pocket Clearing Required: NO (STL fits within board)\n\n"
                         "[Step 3/5] Pocket clearing skipped\n"))
        << report;
    // No option asked for sequential finishing, yet this cut style must not start the background
    // process.
    EXPECT_FALSE(contains(report, "[Parallel]"));
    // The contour was requested explicitly and is still left out, both from the report and from
    // the program checked below.
    EXPECT_FALSE(contains(report, "edge contour"));
    // This cut style stores a data file beside its layers, so the slices folder holds more than
    // SVG files here.
    EXPECT_TRUE(fs::exists(out + "/slices/rectangle_roughing_gap_ownership.json"));
    const std::string roughing = read_file(out + "/roughing.nc");
    EXPECT_FALSE(contains(roughing, "Edge Contour"));
    EXPECT_FALSE(contains(roughing, "Smart Frame"));
    EXPECT_TRUE(fs::exists(out + "/finishing.nc"));
    // In-process finishing starts after the roughing file is written.
    EXPECT_LT(r.out.find("workflow.roughing_gcode_ready"), r.out.find("finishing.before_mesh_load"));
}

TEST(ReliefJob, CommentFlagFollowsTheRootUnlessReliefSetsIt) {
    ScratchDir s;
    const std::string stl = block_stl(s);
    // Root options go before the command's name and own options after it; each case has its own
    // folder, so no run can be judged by the files of another.
    struct Case {
        std::vector<std::string> root, own;
        std::string dir;
        bool comments;
    };
    // In the second and fourth cases the two places disagree and the command's own flag wins. With
    // no flag at all, comments are written.
    const Case cases[] = {
        {{"--no-comments"}, {}, "a", false},
        {{"--no-comments"}, {"--include-comments"}, "b", true},
        {{}, {}, "c", true},
        {{"--include-comments"}, {"--no-comments"}, "d", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.root;
        // Every element is made a std::string, because the braced list needs one common type and
        // cannot mix string objects with literals.
        for (const std::string& arg : {std::string("relief"), stl, s.path(c.dir), std::string("--layer-height"),
                                      std::string("1"), std::string("--finish-resolution"), std::string("0.5"),
                                      std::string("--sequential-finishing")})
            args.push_back(arg);
        args.insert(args.end(), c.own.begin(), c.own.end());
        const auto r = run_ormavex(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string file : {"/roughing.nc", "/finishing.nc"}) {
            const std::string text = read_file(s.path(c.dir) + file);
            // This comment stands for all ordinary ones: it is present exactly when comments are
            // on. The bounds line checked next appears in both cases.
            EXPECT_EQ(contains(text, "; mm mode\n"), c.comments) << c.dir << file;
            EXPECT_TRUE(contains(text, "\n; Bounds: ")) << c.dir << file;
        }
    }
}

TEST(ReliefJob, AnOpenMeshIsNamedInAWarningBeforeTheWork) {
    // The layers are sections of the mesh; the finishing rasterises the
    // triangles as they are, and `finish` has no such check.
    ScratchDir s;
    const std::string closed = s.path("closed.stl"), open = s.path("open.stl");
    std::ofstream(closed) << ascii_stl(mesh_test::ring_torus());
    // The same ring is built without the triangles of its top hole, so the hole is the only
    // difference between the two models.
    std::ofstream(open) << ascii_stl(mesh_test::ring_torus(mesh_test::ring_torus_top_hole()));
    const auto holed = run_ormavex({"relief", open, s.path("open_job"), "--layer-height", "2", "--no-finishing"});
    ASSERT_EQ(holed.status, 0) << holed.err;
    // The search ends before the coordinate range, whose numbers the test leaves open; the rest of
    // the sentence after that range is checked separately below.
    const std::size_t warning =
        holed.out.find("  WARNING: The mesh is not closed: 16 open edges (edges of a single triangle) within X ");
    ASSERT_NE(warning, std::string::npos) << holed.out;
    // The warning belongs to step 1, where the mesh is read, so the user sees it before any depth
    // or layer is worked out. It does not change the status.
    EXPECT_LT(holed.out.find("[Step 1/5] Reading STL dimensions..."), warning);
    EXPECT_LT(warning, holed.out.find("[Step 2/5]"));
    EXPECT_TRUE(contains(holed.out, " mm. Its layers are sections of the mesh and may cut into the model near the holes.\n"));
    const auto whole = run_ormavex({"relief", closed, s.path("closed_job"), "--layer-height", "2", "--no-finishing"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_FALSE(contains(whole.out, "WARNING")) << whole.out;
    // The same open mesh goes through the other command, whose two output streams must both stay
    // free of the warning.
    const auto finish = run_ormavex({"finish", open, s.path("finish.nc"), "--tool-diameter", "3"});
    ASSERT_EQ(finish.status, 0) << finish.err;
    EXPECT_FALSE(contains(finish.out + finish.err, "WARNING"));
}

TEST(ReliefJob, AGearWhoseHeightIsAWholeNumberOfLayersIsRoughedOneLayerPerDepth) {
    ScratchDir s;
    const std::string stl = s.path("gear.stl");
    // The gear is 8 mm high, so layers of 2 mm divide it exactly: 8 / 2 = 4, with no remainder
    // that could lead to an extra or repeated layer at the top or foot.
    std::ofstream(stl) << ascii_stl(mesh_test::flat_topped_gear(8.0));
    const auto r = run_ormavex({"relief", stl, s.path("job"), "--layer-height", "2", "--no-finishing"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The lowest index belongs to the deepest layer, so sorted names run from the foot at -8.00 up
    // to -2.00.
    EXPECT_EQ(file_names(s.path("job/slices")),
              (std::vector<std::string>{"slice_0000_-8.00mm.svg", "slice_0001_-6.00mm.svg", "slice_0002_-4.00mm.svg",
                                        "slice_0003_-2.00mm.svg"}));
    EXPECT_TRUE(contains(r.out, "  Generated 4 slice SVG files\n")) << r.out;
    const std::string roughing = read_file(s.path("job/roughing.nc"));
    for (const char* depth : {"-8.00", "-6.00", "-4.00", "-2.00"}) {
        // The depth together with the end of the file name and the line break matches only a
        // layer's heading, not a move to the same depth.
        const std::string layer = std::string("mm.svg Z=") + depth + "\n";
        std::size_t count = 0;
        // Each search starts one character after the last hit, so it moves on and counts every
        // heading once.
        for (auto at = roughing.find(layer); at != std::string::npos; at = roughing.find(layer, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << depth;
    }
}

TEST(ReliefJob, ABoxFillingItsRectangleIsClearedAroundItsWalls) {
    // A plain box fills its whole rectangle: the layers still clear the ring
    // around it that the finishing cutter reaches, down to its foot, and the
    // edge contour follows them to that depth.
    ScratchDir s;
    // Two layers of 1 mm reach the foot of the 2 mm box. No board height is given, and nothing is
    // cleared above the model.
    const std::string stl = box_stl(s, {0, 0, 0}, {12, 10, 2});
    const auto r = run_ormavex({"relief", stl, s.path("job"), "--layer-height", "1", "--no-finishing"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(plain_report(r.out), "  Generating edge contour...\n  Max Cutting Depth detected: 2.00mm\n"
                                              "  Edge contour added (depth: 2.00mm)\n"))
        << r.out;
    // The shallower layer carries the higher index, because the files are numbered from the foot
    // upwards.
    const std::string roughing = read_file(s.path("job/roughing.nc"));
    EXPECT_TRUE(contains(roughing, "; Layer slice_0001_-1.00mm.svg Z=-1.00\n"));
    EXPECT_TRUE(contains(roughing, "; Layer slice_0000_-2.00mm.svg Z=-2.00\n"));
}

TEST(ReliefRun, AFewOpenFilesAreEnoughAndTooFewAreNamedAsTheCause) {
    // The background finishing process takes two pipes; with six descriptors
    // there is no room for them and finishing is done in the process itself,
    // with eight there is; seven leave the roughing no file to open.
    const std::string model = std::string(ORMAVEX_TEST_DATA) + "/stl/box_with_pocket.stl";
    // The message may appear on either output stream, and anywhere within it.
    struct Case {
        int open_files;
        int status;
        std::string message;
    };
    // Standard input, output and error use three descriptors. A limit of 6 leaves three, fewer
    // than the four ends of two pipes; 7 leaves exactly those four and nothing for another file; 8
    // leaves one more.
    const std::vector<Case> cases = {
        {8, 0, "Background finishing process started"},
        {6, 0,
         "[Parallel] The background finishing process cannot be started ([Errno 24] Too many open files: 'pipe' "
         "(the limit of open files (ulimit -n) of 6)): finishing runs in this process after roughing"},
        {7, 1, "[Errno 24] Too many open files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open_files);
        // A fresh folder for each case keeps a finishing program from an earlier case from being
        // taken for the result of this one.
        ScratchDir dir;
        // Descriptors the test runner leaves open to its children are closed
        // first, so the limit counts only the run's own.
        const std::string command = "for fd in $(seq 3 255); do eval \"exec $fd>&-\"; done; ulimit -n " +
                                    std::to_string(c.open_files) + "; exec " +
                                    shell_quote(ORMAVEX_BINARY) + " relief " + shell_quote(model) + " " +
                                    shell_quote(dir.path("job")) + " >" + shell_quote(dir.path("stdout")) + " 2>" +
                                    shell_quote(dir.path("stderr"));
        // The script is run by bash by name, since not every sh accepts descriptor numbers of
        // several digits in a redirection. Quoting it once more carries its own quotes unharmed
        // through the shell that starts bash.
        const int raw = std::system(("bash -c " + shell_quote(command)).c_str());
        // The exit status has a meaning only if the process ended by itself and was not killed by
        // a signal.
        ASSERT_TRUE(WIFEXITED(raw));
        const std::string out = read_file(dir.path("stdout")) + read_file(dir.path("stderr"));
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The finishing program exists exactly when the run succeeds, including the case where it
        // was made in the main process.
        EXPECT_EQ(fs::exists(dir.path("job/finishing.nc")), c.status == 0);
        EXPECT_EQ(out.find("terminated abruptly"), std::string::npos) << out;
    }
}
