/*
 * Checks how a toolpath's points become program text and how that text reaches a file. A stub
 * toolpath returns fixed points, or throws on request, so the expected programs can be written out
 * in full and the calls to the path generator counted. The rendering tests compare strings in
 * memory; the file tests save into a scratch folder and read the result back, including the cases
 * where the path fails or the target folder does not exist.
 */
#include "toolpaths/base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utils/errors.h"
#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"

using namespace ormavex;

namespace {

/// A toolpath whose points are given; counts its path generations.
class FixedToolpath : public BaseToolpath {
public:
    explicit FixedToolpath(PathPoints points, std::shared_ptr<GCodeSettings> settings = nullptr)
        : BaseToolpath(Geometry(), std::move(settings)), points_(std::move(points)) {}
    PathPoints generate_path() override {
        // Counted before the throw, so a failed attempt counts as a call too.
        ++calls;
        if (fail) throw ValueError("no path");
        return points_;
    }
    std::string toolpath_name() const override { return "FixedToolpath"; }
    int calls = 0;
    bool fail = false;

private:
    PathPoints points_;
};

class ToolpathFiles : public ::testing::Test {
protected:
    const ScratchDir scratch_{"ormavex_base"};
    // Refers to a member of scratch_, so scratch_ has to be declared, and thus built, first.
    const std::filesystem::path& dir_ = scratch_.dir;
};

const PathPoints TWO_RUNS = {{0, 0, -1}, {10, 0, -1}, PATH_SEPARATOR, {5, 5, -2}, {6, 5, -2}};

// The separator in TWO_RUNS becomes a lift to Z5 and a rapid to the next run, which plunges at
// F100 and cuts at F800. The bounds give min x, min y, max x and max y of the points, and no line
// feed follows them.
const char* TWO_RUNS_PROGRAM =
    "; FixedToolpath\n"
    "; mm mode\n"
    "G21\n"
    "; absolute positioning\n"
    "G90\n"
    "; spindle on\n"
    "G0 Z5.0\n"
    "M3 S12000\n"
    "G0 X0.000 Y0.000\n"
    "G1 Z-1.000 F100\n"
    "G1 X10.000 Y0.000 F800\n"
    "G0 Z5.000\n"
    "G0 X5.000 Y5.000\n"
    "G1 Z-2.000 F100\n"
    "G1 X6.000 Y5.000 F800\n"
    "G0 Z5.000\n"
    "M5 ; spindle off\n"
    "G0 X0 Y0 ; return to home\n"
    "M30 ; program end\n"
    "; Bounds: 0.000000 0.000000 10.000000 5.000000";

TEST(ToolpathRendering, WritesHeaderPathFooterAndBounds) {
    FixedToolpath path(TWO_RUNS);
    EXPECT_EQ(path.generate_gcode(), TWO_RUNS_PROGRAM);
    EXPECT_EQ(path.calls, 1);
}

TEST(ToolpathRendering, EachRenderingStartsAFreshProgram) {
    FixedToolpath path(TWO_RUNS);
    const std::string first = path.generate_gcode();
    const std::string second = path.generate_gcode();
    EXPECT_EQ(first, second);
    EXPECT_EQ(path.calls, 2);
    // One header, one footer, one bounds line as the last line.
    EXPECT_EQ(second.find("; Bounds:"), second.rfind("; Bounds:"));
    // The first and the last match share a position only if the text is not repeated.
    EXPECT_EQ(second.find("M30"), second.rfind("M30"));
}

// With no points, nothing stands between spindle start and stop, and the bounds are written as
// zeros.
TEST(ToolpathRendering, DefaultSettingsAndEmptyPath) {
    FixedToolpath path({});
    ASSERT_TRUE(path.settings);
    EXPECT_EQ(*path.settings, GCodeSettings{});
    EXPECT_EQ(path.generate_gcode(),
              "; FixedToolpath\n; mm mode\nG21\n; absolute positioning\nG90\n; spindle on\nG0 Z5.0\nM3 S12000\n"
              "M5 ; spindle off\nG0 X0 Y0 ; return to home\nM30 ; program end\n"
              "; Bounds: 0.000000 0.000000 0.000000 0.000000");
}

TEST(ToolpathRendering, ToolTaggedPointsRenderLikePlainOnes) {
    PathPoints tagged;
    // The separator is swapped for a tool marker and each point gets a fourth value of 2; neither
    // may show in the program text.
    for (const auto& p : TWO_RUNS) tagged.push_back(p.separator ? tool_marker(1) : Point3(p.x, p.y, p.z, 2));
    FixedToolpath plain(TWO_RUNS);
    FixedToolpath with_tools(tagged);
    EXPECT_EQ(with_tools.generate_gcode(), plain.generate_gcode());
}

TEST(ToolpathRendering, SharedSettingsChangesApplyAtTheNextRendering) {
    auto settings = std::make_shared<GCodeSettings>();
    FixedToolpath path(TWO_RUNS, settings);
    EXPECT_EQ(path.settings.get(), settings.get());
    path.generate_gcode();
    // The toolpath holds this same settings object, so edits made through the pointer reach it
    // directly. With precision 1, X10.000 becomes X10.0.
    settings->include_comments = false;
    settings->coordinate_precision = 1;
    const std::string text = path.generate_gcode();
    EXPECT_EQ(text.substr(0, 4), "G21\n");
    EXPECT_NE(text.find("G1 X10.0 Y0.0 F800\n"), std::string::npos);
    EXPECT_EQ(text.find("spindle"), std::string::npos);
}

TEST_F(ToolpathFiles, SavedProgramWithoutCommentsKeepsOnlyTheBoundsComment) {
    auto settings = std::make_shared<GCodeSettings>();
    settings->include_comments = false;
    FixedToolpath path({}, settings);
    const auto file = dir_ / "empty.nc";
    path.save_gcode(file.string());
    EXPECT_EQ(read_file(file),
              "G21\nG90\nG0 Z5.0\nM3 S12000\nM5\nG0 X0 Y0\nM30\n; Bounds: 0.000000 0.000000 0.000000 0.000000");
}

TEST_F(ToolpathFiles, SavedProgramWithCommentsEqualsTheRenderedText) {
    FixedToolpath path(TWO_RUNS);
    const auto file = dir_ / "two_runs.nc";
    path.save_gcode(file.string());
    EXPECT_EQ(read_file(file), TWO_RUNS_PROGRAM);
    // Turning comments off afterwards strips them from the next file.
    path.settings->include_comments = false;
    path.save_gcode(file.string());
    const std::string stripped = read_file(file);
    // The first semicolon in the file must be the one that opens the bounds line, so no other
    // comment is left.
    EXPECT_EQ(stripped.find(';'), stripped.rfind("; Bounds:"));
    EXPECT_EQ(stripped.substr(stripped.rfind('\n') + 1), "; Bounds: 0.000000 0.000000 10.000000 5.000000");
}

TEST_F(ToolpathFiles, FailedPathLeavesAnExistingFileUnchanged) {
    const auto file = dir_ / "keep.nc";
    {
        // The inner block closes the stream, so the old text is on disk before the save is tried.
        std::ofstream out(file, std::ios::binary);
        out << "old program";
    }
    FixedToolpath path(TWO_RUNS);
    path.fail = true;
    EXPECT_THROW(path.save_gcode(file.string()), ValueError);
    EXPECT_EQ(read_file(file), "old program");
    // One directory entry means the failed save left no partial or temporary file beside the old
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(ToolpathFiles, MissingFolderIsFileNotFoundAfterThePathIsGenerated) {
    FixedToolpath path(TWO_RUNS);
    EXPECT_THROW(path.save_gcode((dir_ / "no_such_folder" / "out.nc").string()), FileNotFoundError);
    // The count of 1 shows that the path was generated before the missing folder stopped the save.
    EXPECT_EQ(path.calls, 1);
}

}  // namespace
