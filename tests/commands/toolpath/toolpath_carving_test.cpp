// The carving branches of whole toolpath runs: single V-bit grooves, vector
// V-carving, V-grooves and ball-nose grooves, and what they do to ordering and
// to the two-tool files.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/text_search.h"

namespace {

// Runs the built program on small drawings and checks the exit status, the progress text and the
// files left in a fresh scratch folder. Input drawings and reference programs come from one data
// folder, and results are compared either whole or by fragments of text. With tool switching on,
// an output named job.nc becomes job_rough.nc and job_finish.nc, so those tests read the pair
// instead of the name they passed.
std::string data(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/toolpath/" + name; }

// The finishing half of a two-tool run: a 6 mm, 90 degree V-bit. Tests add it through args() after
// their own drawing, output name and -d, which sets the other tool's diameter.
const std::vector<std::string> V_BIT_FINISH = {"--enable-tool-switching", "--finish-tool-type", "v_bit",
                                               "--v-bit-angle", "90", "--v-bit-stepover", "0.2", "--finish-tool", "6"};

// Takes head by value so the tail can be appended to that copy, which leaves a shared tail such as
// V_BIT_FINISH unchanged for the next test.
std::vector<std::string> args(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

TEST(ToolpathCarving, SingleVBitGrooveProgramByteForByte) {
    ScratchDir s;
    // The option asks for an inside cut, yet the line is still expected as an On Path groove.
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("v.nc"), "-d", "6", "--tool-type", "v_bit",
                          "--v-bit-angle", "60", "--cut-type", "inside"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.path("v.nc")), read_file(data("line_v_groove.nc")));
    EXPECT_TRUE(contains(r.out, "[2/5] Generating toolpaths...\n"
                                "      Entity 1: single-tool On Path V-groove, finish=5 points\n"
                                "      Generated 1 toolpaths\n"
                                "[3/5] Skipping optimization...\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "      Segment cut_types: ['v_carve']...\n      Total points: 5\n"));
}

// One refused entity does not end the run: entities 1 and 3 only give warnings, entity 2 is still
// cut, and the status stays 0.
TEST(ToolpathCarving, SingleVBitRefusesEverythingButOnPath) {
    ScratchDir s;
    auto r = run_ormavex({"toolpath", data("carving.svg"), s.path("v.nc"), "-d", "3", "--tool-type", "v_bit",
                          "--v-bit-angle", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      WARNING: Entity 1 failed - Single V-bit SVG processing only supports On Path\n"
                                "      Entity 2: single-tool On Path V-groove, finish=5 points\n"
                                "      WARNING: Entity 3 failed - Single V-bit SVG processing only supports On Path\n"
                                "      Generated 1 toolpaths\n"))
        << r.out;
}

// The message's numbers follow from the 60 degree angle and a 0.1 mm tip. Depth 5 needs 2 * 5 *
// tan(30°) + 0.1 = 5.874 mm of width, more than the 3 mm bit has, and the deepest cut is (3 - 0.1)
// / (2 * tan(30°)) = 2.511 mm.
TEST(ToolpathCarving, VBitTooSmallForTheDepthFailsBeforeAnyPath) {
    ScratchDir s;
    auto r = run_ormavex({"toolpath", data("line.svg"), s.path("v.nc"), "-d", "3", "--tool-type", "v_bit",
                          "--v-bit-angle", "60", "--depth", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      WARNING: Entity 1 failed - V-bit cannot reach depth 5.000mm: requires 5.874mm "
                                "cutting width, but nominal diameter is 3.000mm (maximum safe depth 2.511mm)\n"
                                "      Generated 0 toolpaths\nERROR: No toolpaths generated\n"))
        << r.out;
    // The status is 0 here too, so the printed error and the absent file are what tell this run
    // from a successful one.
    EXPECT_FALSE(std::filesystem::exists(s.path("v.nc")));
}

TEST(ToolpathCarving, VBitFinishingCarvesPolygonsAndGroovesLines) {
    ScratchDir s;
    auto r = run_ormavex(args({"toolpath", data("carving.svg"), s.path("job.nc"), "-d", "3"}, V_BIT_FINISH));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = r.out;
    // The text stops at "rough=" so that the point counts of the carve are not pinned.
    EXPECT_TRUE(contains(out, "      Entity 1: vector V-carve, rough=")) << out;
    EXPECT_TRUE(contains(out, "      Entity 2: V-groove, finish=5 points\n")) << out;
    // The inside profile still goes through the outline branch, as a rough pass.
    EXPECT_TRUE(contains(out, "      Entity 3: 5 points, 0 separators, 1 segments\n")) << out;
    // A carving entity switches the ordering off for the whole run.
    EXPECT_TRUE(contains(out, "[3/5] Skipping optimization...\n")) << out;
    // In drawing order, entity 1 gives a rough and a finishing segment, entity 2 only a finishing
    // one and entity 3 only a rough one. That makes two of each kind, hence the "1/2" and "2/2"
    // counters in both programs below.
    EXPECT_TRUE(contains(out, "      Segment cut_types: ['rough', 'finish_contour', 'finish_contour', 'rough']...\n"))
        << out;
    const std::string rough = read_file(s.path("job_rough.nc"));
    const std::string finish = read_file(s.path("job_finish.nc"));
    EXPECT_TRUE(contains(rough, "; Rough 1/2\n"));
    EXPECT_TRUE(contains(rough, "; Rough 2/2\n"));
    EXPECT_TRUE(contains(finish, "; T2 - 6.0mm V-Bit (90.0deg, tip 0.1mm)\n; ===== Contour Finishing (轮廓精加工) =====\n"
                                 "; Contour 1/2\n"));
    // The second contour is entity 2's line, cut in passes of growing depth. Between passes the
    // tool lifts to Z5 and returns to X40, so both start from the same end.
    EXPECT_TRUE(contains(finish, "; Contour 2/2\nG0 X40.000 Y10.000\nG1 Z-1.000 F100\nG1 X80.000 Y10.000 F800\n"
                                 "G0 Z5.000\nG0 X40.000 Y10.000\nG1 Z-1.500 F100\n"))
        << finish;
}

TEST(ToolpathCarving, VGroovesAloneStillWriteAnEmptyRoughProgram) {
    ScratchDir s;
    auto r = run_ormavex(
        args({"toolpath", data("line.svg"), s.path("job.nc"), "-d", "3", "--no-comments"}, V_BIT_FINISH));
    ASSERT_EQ(r.status, 0) << r.err;
    // The bounds line stays even with --no-comments, and the text has no newline at its end. Its
    // eight lines are the "Rough: 8 lines" of the summary.
    EXPECT_EQ(read_file(s.path("job_rough.nc")),
              "G21\nG90\nG0 Z5.0\nM3 S12000\nM5\nG0 X0 Y0\nM30\n; Bounds: 0.000000 0.000000 0.000000 0.000000");
    // The groove starts from the stock top and needs no simplification: the same
    // moves as the single V-bit groove.
    EXPECT_EQ(read_file(s.path("job_finish.nc")), read_file(data("line_on_path_no_comments.nc")));
    EXPECT_TRUE(contains(r.out, "      Rough: 8 lines\n      Finish: 16 lines\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Done! 2 G-code file(s) generated in ")) << r.out;
}

TEST(ToolpathCarving, BallNoseFinishingGroovesOnPathEntities) {
    ScratchDir s;
    auto r = run_ormavex({"toolpath", data("carving.svg"), s.path("job.nc"), "-d", "3", "--enable-tool-switching",
                          "--finish-tool-type", "ball_nose", "--finish-tool", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      Entity 2: ball-nose groove, finish=5 points\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[3/5] Skipping optimization...\n"));
    const std::string finish = read_file(s.path("job_finish.nc"));
    EXPECT_TRUE(contains(finish, "; T2 - 3.0mm Ball Nose\n; ===== Ball Contour Finishing (球刀轮廓精加工) =====\n"))
        << finish;

    // The coverage image draws the finishing strokes over the rough ones.
    const cv::Mat image = cv::imread(s.path("job_coverage.png"), cv::IMREAD_COLOR);
    // imread returns an empty image on failure instead of throwing; without this stop the loops
    // would count nothing and the colour checks would fail for a misleading reason.
    ASSERT_FALSE(image.empty());
    int rough = 0, other = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            // OpenCV loads pixels as blue, green, red, so the second colour is a light blue. Exact
            // equality leaves out any blended edge pixels.
            if (p == cv::Vec3b(100, 255, 100)) ++rough;
            if (p == cv::Vec3b(255, 100, 100)) ++other;
        }
    // Both colours must survive: finishing strokes are visible and do not hide all of the rough
    // ones.
    EXPECT_GT(rough, 0);
    EXPECT_GT(other, 0);
}

TEST(ToolpathCarving, BallGrooveFollowsTheOutlineOfAClosedOnPathShape) {
    ScratchDir s;
    auto r = run_ormavex({"toolpath", data("on_path_shapes.svg"), s.path("job.nc"), "-d", "3",
                          "--enable-tool-switching", "--finish-tool-type", "ball_nose", "--finish-tool", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      Entity 1: ball-nose groove, finish=5 points\n"
                                "      Entity 2: ball-nose groove, finish=5 points\n"))
        << r.out;
    // The square's drawn outline is the groove's line: its corners are visited.
    const std::string finish = read_file(s.path("job_finish.nc"));
    // A path offset by the 1.5 mm tool radius would turn at 8.5 or 11.5 instead of X10. Only the
    // presence of each corner is checked, not the order of visits.
    for (const char* corner : {"X10.000 Y20.000", "X30.000 Y20.000", "X30.000 Y40.000", "X10.000 Y40.000"})
        EXPECT_TRUE(contains(finish, corner)) << corner << "\n" << finish;
}
