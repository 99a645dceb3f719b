// Pocket-clearing layer files of the relief job, the insertion of the contour and
// frame blocks before the final spindle stop, and the layer-file sort key.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "commands/relief/relief_cmd.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/std_capture.h"
#include "utils/errors.h"

using namespace ormavex;
namespace fs = std::filesystem;

// Pins the complete text of one layer, attribute order and line feeds included. The path is a
// closed rectangle over the full size, whole depths print without a decimal point, and the index
// is padded to two digits.
TEST(PocketClearingLayerText, FirstMillimetreLayerOfAWholeModel) {
    EXPECT_EQ(generate_pocket_svg_content(120.0, 80.5, -1.0, -1.0, 0),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<svg baseProfile=\"full\" height=\"80.5mm\" version=\"1.1\" viewBox=\"0 0 120.0 80.5\" "
              "width=\"120.0mm\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:ev=\"http://www.w3.org/2001/xml-events\" "
              "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
              "<defs />\n"
              "<path d=\"M 0.0,80.5 L 0.0,0.0 L 120.0,0.0 L 120.0,80.5 L 0.0,80.5 Z\" fill=\"lightgray\" "
              "stroke=\"none\">\n"
              "<desc>{\"targetDepth\": -1, \"startDepth\": -1, \"zIndex\": \"00\", \"cutType\": \"Mill Pocket\"}</desc>\n"
              "</path>\n"
              "</svg>");
}

TEST(PocketClearingLayerText, DepthsAndIndicesAsTheyArePrinted) {
    struct Case {
        double size_x, size_y, depth;
        long long index;
        std::string sizes, desc;
    };
    // Sizes are rounded to one decimal: 20.06 becomes 20.1, 1.25 is an exact tie and goes to the
    // even 1.2, and 0.05 becomes 0.1 because its double lies just above 0.05. Depths keep all the
    // digits needed to read back the same double. The index 123 shows that two digits are a
    // minimum width, not a limit.
    const Case cases[] = {
        {10.0, 20.0, -2.5, 2, "viewBox=\"0 0 10.0 20.0\"",
         "{\"targetDepth\": -2.5, \"startDepth\": -2.5, \"zIndex\": \"02\", \"cutType\": \"Mill Pocket\"}"},
        {10.04, 20.06, -(0.1 + 0.1 + 0.1), 2, "viewBox=\"0 0 10.0 20.1\"",
         "{\"targetDepth\": -0.30000000000000004, \"startDepth\": -0.30000000000000004, \"zIndex\": \"02\", "
         "\"cutType\": \"Mill Pocket\"}"},
        {1.25, 0.05, -12.0, 123, "viewBox=\"0 0 1.2 0.1\"",
         "{\"targetDepth\": -12, \"startDepth\": -12, \"zIndex\": \"123\", \"cutType\": \"Mill Pocket\"}"},
    };
    for (const auto& c : cases) {
        const std::string text = generate_pocket_svg_content(c.size_x, c.size_y, c.depth, c.depth, c.index);
        EXPECT_NE(text.find(c.sizes), std::string::npos) << text;
        EXPECT_NE(text.find("<desc>" + c.desc + "</desc>"), std::string::npos) << text;
        // The text ends with the closing tag itself, with no line feed after it.
        EXPECT_EQ(text.substr(text.size() - 6), "</svg>");
    }
}

TEST(PocketClearingLayers, StepDownAndHoldTheLastLayerAtTheDepthDifference) {
    ScratchDir s;
    StdCapture cap;
    // Three layers of 1 mm would reach -1, -2 and -3. The depth difference is 2.5, so the third is
    // held at -2.5.
    generate_pocket_clearing_svgs(s.dir.string(), 30.0, 20.0, 2.5, 1.0, 3);
    EXPECT_EQ(cap.out.str(),
              "  [1/3] slice_0000_-1.00mm.svg (Z=-1.00mm)\n"
              "  [2/3] slice_0001_-2.00mm.svg (Z=-2.00mm)\n"
              "  [3/3] slice_0002_-2.50mm.svg (Z=-2.50mm)\n");
    // Start depth and target depth are both the layer's own depth, so each file must equal a
    // direct call with that value given twice.
    EXPECT_EQ(read_file(s.path("slice_0000_-1.00mm.svg")), generate_pocket_svg_content(30.0, 20.0, -1.0, -1.0, 0));
    EXPECT_EQ(read_file(s.path("slice_0001_-2.00mm.svg")), generate_pocket_svg_content(30.0, 20.0, -2.0, -2.0, 1));
    EXPECT_EQ(read_file(s.path("slice_0002_-2.50mm.svg")), generate_pocket_svg_content(30.0, 20.0, -2.5, -2.5, 2));
    // Counts everything in the folder, so a stray extra file would fail the test as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 3);
}

TEST(PocketClearingLayers, SurplusLayersAreHeldAtTheFullDepth) {
    const double depth_difference = 0.1 + 0.1 + 0.1;  // 0.30000000000000004
    ScratchDir s;
    StdCapture cap;
    // The third layer already reaches the full depth and the fourth, which would be at -0.4, is
    // held there too. The index in the name keeps the two files apart although both show -0.30.
    generate_pocket_clearing_svgs(s.dir.string(), 5.0, 5.0, depth_difference, 0.1, 4);
    EXPECT_TRUE(fs::exists(s.path("slice_0002_-0.30mm.svg")));
    EXPECT_TRUE(fs::exists(s.path("slice_0003_-0.30mm.svg")));
    // The file name rounds the depth to two decimals, while the description inside keeps the full
    // double.
    EXPECT_NE(read_file(s.path("slice_0003_-0.30mm.svg")).find("\"targetDepth\": -0.30000000000000004"),
              std::string::npos);
}

TEST(PocketClearingLayers, ExactLastLayerAndNoLayers) {
    ScratchDir s;
    StdCapture cap;
    generate_pocket_clearing_svgs(s.dir.string(), 5.0, 5.0, 2.0, 1.0, 2);
    EXPECT_NE(read_file(s.path("slice_0001_-2.00mm.svg")).find("\"targetDepth\": -2, "), std::string::npos);
    // A count of zero or below writes no file and prints no line. The folder and the capture both
    // span all three calls, so the two checks at the end still see the results of the first call
    // alone.
    generate_pocket_clearing_svgs(s.dir.string(), 5.0, 5.0, 2.0, 1.0, 0);
    generate_pocket_clearing_svgs(s.dir.string(), 5.0, 5.0, 2.0, 1.0, -3);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 2);
    EXPECT_EQ(cap.out.str(), "  [1/2] slice_0000_-1.00mm.svg (Z=-1.00mm)\n  [2/2] slice_0001_-2.00mm.svg (Z=-2.00mm)\n");
}

TEST(PocketClearingLayers, MissingFolderFailsBeforeAnyLine) {
    ScratchDir s;
    StdCapture cap;
    // The folder is not created on demand. The error must come before the first progress line, so
    // the console never names a file that was not written.
    EXPECT_THROW(generate_pocket_clearing_svgs(s.path("absent"), 5.0, 5.0, 2.0, 1.0, 2), FileNotFoundError);
    EXPECT_EQ(cap.out.str(), "");
}

TEST(AppendToGcode, BlocksGoBeforeTheLastSpindleStop) {
    struct Case {
        std::string base, block, expected;
    };
    // The block goes in front of the last line feed that is followed by M5, with a line feed on
    // either side, which leaves an empty line before the stop. An M5 on the very first line has no
    // line feed before it and does not count, so there the block is appended.
    const Case cases[] = {
        {"G21\nM5\nG0 X0 Y0\nM30\n; Bounds: 0", "; block\nG1 X1", "G21\n; block\nG1 X1\n\nM5\nG0 X0 Y0\nM30\n; Bounds: 0"},
        // Only the last "\nM5" counts.
        {"M3\nM5\nG1 X2\nM5 ; spindle off", "B", "M3\nM5\nG1 X2\nB\n\nM5 ; spindle off"},
        // No line starting with M5: appended after one line feed.
        {"G21\nG1 X1", "B", "G21\nG1 X1\nB"},
        {"M5 first line only", "B", "M5 first line only\nB"},
        // An empty block leaves the program alone.
        {"G21\nM5", "", "G21\nM5"},
    };
    for (const auto& c : cases) EXPECT_EQ(append_to_gcode(c.base, c.block), c.expected) << c.base;
    // Two blocks in a row land in call order, each followed by an empty line.
    const std::string twice = append_to_gcode(append_to_gcode("G21\nM5\nM30", "A"), "B");
    // The first call gives G21, A, an empty line, M5, M30. The second again inserts right before
    // M5, so B lands after A and its empty line.
    EXPECT_EQ(twice, "G21\nA\n\nB\n\nM5\nM30");
}

TEST(LayerFileSortKey, DepthFromTheFileNameOnly) {
    // Names without a depth get minus infinity, which orders them below any real depth and, unlike
    // NaN, still compares equal to itself.
    const double none = -std::numeric_limits<double>::infinity();
    struct Case {
        std::string path;
        double key;
    };
    // The depth must stand between an underscore and a final mm.svg in the last path component.
    // Digits may be missing after the point, as in -10., but not before it, as in -.5. A folder
    // that looks like a layer file is ignored, and a further suffix such as .bak spoils the match.
    const Case cases[] = {
        {"slice_0003_-2.50mm.svg", -2.5},
        {"/tmp/x_-9.00mm.svg/slice_0000_-1.00mm.svg", -1.0},
        {"slice_0001_3mm.svg", 3.0},
        {"slice_0001_-10.mm.svg", -10.0},
        {"slice_0001_0.00mm.svg", 0.0},
        {"slice_extra.svg", none},
        {"/tmp/a_-1.00mm.svg/slice_nodepth.svg", none},
        {"slice_0001_-1.00mm.svg.bak", none},
        {"slice_0001_-.5mm.svg", none},
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_depth_for_sort(c.path), c.key) << c.path;
}
