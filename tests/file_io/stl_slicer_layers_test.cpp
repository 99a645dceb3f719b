// The slicer's planar stages: preservation rules, roughing keep-outs, path data,
// layer files with the roughing-region JSON, and the layer preview.
#include "file_io/stl_slicer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"
#include "../support/std_capture.h"
#include "stl_test_support.h"
#include "utils/json_writer.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

namespace fs = std::filesystem;
using stl_test::RecordingProgress;

Geometry square(double x0, double y0, double x1, double y1) { return Geometry::box(x0, y0, x1, y1); }

// Directory iteration has no fixed order, so the names are sorted before tests compare them with a
// list.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Text between `d="` and the next quote, or "" when the file has no path.
std::string path_data(const std::string& svg) {
    // The leading space keeps the search from matching the end of a longer attribute name such as
    // id. The offset 4 skips the space, the d, the equals sign and the quote.
    const auto at = svg.find(" d=\"");
    if (at == std::string::npos) return "";
    return svg.substr(at + 4, svg.find('"', at + 4) - at - 4);
}

// Returns the first description only, with its text unchanged, so the JSON key order and number
// format can be compared exactly.
std::string desc_text(const std::string& svg) {
    const auto at = svg.find("<desc>");
    if (at == std::string::npos) return "";
    return svg.substr(at + 6, svg.find("</desc>") - at - 6);
}

// ---- preservation rules -------------------------------------------------------

TEST(PreservationRules, ProgressRunsFromFiftyAtTheTopToSeventyAtTheBottom) {
    {
        RecordingProgress rec;
        StdCapture cap;
        STLSlicer slicer(&rec.relay);
        // The levels are visited from index 9 down to 0. The expected values fit 50 + 20 * done /
        // 9 cut to an integer: after three levels 56.67 gives 56, and after nine it reaches 70.
        std::vector<Geometry> sections(10, square(0, 0, 1, 1));
        slicer._apply_preservation_rules(sections, 10);
        EXPECT_EQ(rec.percentages, (std::vector<int>{50, 52, 54, 56, 58, 61, 63, 65, 67, 70}));
        // Entry 0 is the opening message, so the first progress line is entry 1.
        EXPECT_EQ(rec.logs[1], "保留区域: 1/10");
        EXPECT_EQ(rec.logs.back(), "保留区域: 10/10");
    }
    {
        RecordingProgress rec;
        StdCapture cap;
        STLSlicer slicer(&rec.relay);
        std::vector<Geometry> sections(100);
        slicer._apply_preservation_rules(sections, 100);
        ASSERT_EQ(rec.percentages.size(), 21u);  // i = 99, 94, ..., 4 and 0
        EXPECT_EQ(rec.percentages.front(), 50);
        EXPECT_EQ(rec.percentages.back(), 70);
        EXPECT_EQ(rec.logs[1], "保留区域: 1/100");
        // The text counts visited levels, not the index: i = 94 is the sixth from the top, hence
        // 6/100.
        EXPECT_EQ(rec.logs[2], "保留区域: 6/100");
        EXPECT_EQ(rec.logs.back(), "保留区域: 100/100");
    }
}

TEST(PreservationRules, ZeroOrOneHeightReportsNoProgress) {
    RecordingProgress rec;
    StdCapture cap;
    STLSlicer slicer(&rec.relay);
    EXPECT_TRUE(slicer._apply_preservation_rules({}, 0).empty());
    // One height leaves no span between first and last level to divide the progress by, so only
    // the opening message is logged.
    const auto one = slicer._apply_preservation_rules({Geometry()}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].is_empty());
    // A missing section comes back as an empty polygon, not as a null geometry, so callers can
    // rely on its type.
    EXPECT_EQ(one[0].type(), GeometryType::Polygon);
    EXPECT_TRUE(rec.percentages.empty());
    EXPECT_EQ(rec.logs, (std::vector<std::string>{"应用条件保留区域传递规则...", "应用条件保留区域传递规则..."}));
    EXPECT_EQ(cap.out.str(), "{\"log\": \"应用条件保留区域传递规则...\"}\n{\"log\": \"应用条件保留区域传递规则...\"}\n");
}

TEST(PreservationRules, MaterialAboveIsCarriedDownUnlessNegligible) {
    const Geometry block = square(0, 0, 20, 20);
    const Geometry post = square(8, 8, 12, 12);
    const Geometry cap_area = square(0, 0, 20, 20);
    const Geometry stem = square(9, 9, 11, 11);
    const Geometry ring = square(0, 0, 20, 20).difference(square(5, 5, 15, 15));
    const Geometry sliver_top = square(0, 0, 10, 10).unite(square(10, 0, 10.00001, 5));  // 5e-5 mm² more
    const Geometry base = square(0, 0, 10, 10);
    const Geometry left_box = square(0, 0, 10, 10);
    const Geometry right_box = square(5, 0, 15, 10);
    struct Case {
        const char* name;
        std::vector<Geometry> sections;  // bottom first
        std::vector<Geometry> expected;
    };
    // Each level is joined with the result of the level above, not just with that level's section.
    // In the mushroom, index 0 sits under another 2 by 2 stem and still becomes 20 by 20, because
    // index 1 has already taken over the cap. The sliver adds only 5e-5 mm², so the base below it
    // stays 10 by 10.
    const Case cases[] = {
        {"post on a block", {block, block, post, post}, {block, block, post, post}},
        {"mushroom", {stem, stem, cap_area, cap_area}, {cap_area, cap_area, cap_area, cap_area}},
        {"hole under solid material is filled", {ring, block}, {block, block}},
        {"a height without section keeps the area above", {block, Geometry(), block}, {block, block, block}},
        {"a sliver above is not carried", {base, base, sliver_top}, {base, base, sliver_top}},
        {"a box shifted sideways on another keeps both", {left_box, right_box},
         {left_box.unite(right_box), right_box}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdCapture cap;
        STLSlicer slicer;
        const auto result = slicer._apply_preservation_rules(c.sections, static_cast<int>(c.sections.size()));
        ASSERT_EQ(result.size(), c.expected.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            // A union may start its ring at another vertex, so the shapes are compared instead of
            // their coordinate lists.
            EXPECT_TRUE(result[i].equals(c.expected[i])) << i << ": " << result[i];
        }
    }
}

// ---- roughing keep-outs ----------------------------------------------------------

TEST(RoughingKeepouts, WithoutATooltheAreaComesBackUnchanged) {
    const Geometry area = square(0, 0, 10, 10);
    // Null stays null and empty stays empty, even with a real tool diameter.
    EXPECT_TRUE(STLSlicer::_close_roughing_keepouts(Geometry(), 6.0).is_null());
    EXPECT_TRUE(STLSlicer::_close_roughing_keepouts(Geometry::empty(GeometryType::Polygon), 6.0).is_empty());
    // A missing, zero or negative diameter switches the step off. The negative stock passed along
    // is then ignored, while the same value throws once a tool is set.
    for (std::optional<double> d : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0)}) {
        const Geometry out = STLSlicer::_close_roughing_keepouts(area, d, -0.1);
        EXPECT_TRUE(out.equals_exact(area));
    }
    // Caught by hand because the message text is compared as well as the type.
    try {
        STLSlicer::_close_roughing_keepouts(area, 6.0, -0.1);
        FAIL() << "negative stock accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "roughing stock to leave must be non-negative");
    }
}

TEST(RoughingKeepouts, ClosingBridgesGapsNarrowerThanTheTool) {
    struct Case {
        const char* name;
        Geometry area;
        int parts;
        int holes;
    };
    // Closing with a 6 mm tool acts like growing by the radius 3 and shrinking by 3 again. A 4 mm
    // gap or hole vanishes during the growth and cannot reopen. An 8 mm gap keeps 2 mm and a 10 mm
    // hole keeps 4 mm, so both return to their width.
    const Case cases[] = {
        {"4 mm gap is bridged", square(0, 0, 10, 10).unite(square(14, 0, 24, 10)), 1, 0},
        {"8 mm gap stays open", square(0, 0, 10, 10).unite(square(18, 0, 28, 10)), 2, 0},
        {"4 mm hole is filled", square(0, 0, 20, 20).difference(square(8, 8, 12, 12)), 1, 0},
        {"10 mm hole stays open", square(0, 0, 30, 30).difference(square(10, 10, 20, 20)), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry closed = STLSlicer::_close_roughing_keepouts(c.area, 6.0);
        EXPECT_TRUE(closed.is_valid());
        EXPECT_EQ(closed.num_geometries(), c.parts);
        int holes = 0;
        // The holes are summed over all parts, since a result that stays split has more than one
        // exterior ring.
        for (const Geometry& p : closed.parts()) holes += p.num_interiors();
        EXPECT_EQ(holes, c.holes);
        // Closing may add material to keep but must not give any up, so nothing of the input may
        // lie outside the result.
        EXPECT_LT(c.area.difference(closed).area(), 0.01);  // arc approximation only
    }
    // The open 10 mm hole loses its corners to arcs of radius 3.
    const Geometry hole_area = square(0, 0, 30, 30).difference(square(10, 10, 20, 20));
    const Geometry closed = STLSlicer::_close_roughing_keepouts(hole_area, 6.0);
    // A rounded corner fills the radius square less a quarter circle, 9 - 9π/4. Four corners add
    // (4 - π) * 9, about 7.73 mm²; the tolerance covers arcs drawn as short segments.
    EXPECT_NEAR(closed.area() - hole_area.area(), (4 - M_PI) * 9, 0.05);
}

TEST(RoughingKeepouts, StockGrowsTheClosedAreaOnEverySide) {
    const Geometry area = square(0, 0, 10, 10);
    const Geometry grown = STLSlicer::_close_roughing_keepouts(area, 6.0, 0.5);
    // The 10 by 10 square gains 40 * 0.5 = 20 along its sides and four quarter circles of radius
    // 0.5 at its corners, which make 0.785, so about 120.785 in total.
    EXPECT_NEAR(grown.area(), 100 + 40 * 0.5 + M_PI * 0.25, 0.03);
    const Bounds b = grown.bounds();
    // The straight sides reach the bounds, so these are exact up to rounding, unlike the area with
    // its approximated arcs.
    EXPECT_NEAR(b.minx, -0.5, 1e-9);
    EXPECT_NEAR(b.maxy, 10.5, 1e-9);
}

// ---- path data -----------------------------------------------------------------

TEST(PolygonPathData, RingsBecomeClosedSubpathsInDocumentCoordinates) {
    // The exterior ring runs counter-clockwise and the hole clockwise, and both repeat their first
    // point, which the path data then shows before each Z.
    const Geometry with_hole = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                                 {{{4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}}});
    const Geometry two = Geometry::multi_polygon({square(0, 0, 1, 1), square(5, 5, 6, 6)});
    struct Case {
        const char* name;
        Geometry geometry;
        double x_min, y_min, margin, height;
        std::string d;
    };
    // A point maps to x - x_min + margin and height - margin - (y - y_min), because y grows
    // downward in SVG. The height is that of the whole canvas: in the margin case 10 + 2 * 2 = 14,
    // so (0,0) lands on 2,12 and (10,10) on 12,2. The tiny number is what 0.1 + 0.2 - 0.3 leaves
    // in doubles, and it must not be rounded to zero.
    const Case cases[] = {
        {"square with a hole", with_hole, 0, 0, 0, 10,
         "M 0.0,10.0 L 10.0,10.0 L 10.0,0.0 L 0.0,0.0 L 0.0,10.0 Z M 4.0,6.0 L 4.0,4.0 L 6.0,4.0 L 6.0,6.0 L 4.0,6.0 Z"},
        {"margin", Geometry::polygon({{0, 0}, {10, 10}, {10, 0}, {0, 0}}), 0, 0, 2, 14,
         "M 2.0,12.0 L 12.0,2.0 L 12.0,12.0 L 2.0,12.0 Z"},
        {"two members", two, 0, 0, 0, 6,
         "M 0.0,6.0 L 1.0,6.0 L 1.0,5.0 L 0.0,5.0 L 0.0,6.0 Z M 5.0,1.0 L 6.0,1.0 L 6.0,0.0 L 5.0,0.0 L 5.0,1.0 Z"},
        {"tiny values keep their exponent form",
         Geometry::polygon({{0.1 + 0.2, 1}, {1, 1}, {1, 2}, {0.1 + 0.2, 1}}), 0.3, 0, 0, 2,
         "M 5.551115123125783e-17,1.0 L 0.7,1.0 L 0.7,0.0 L 5.551115123125783e-17,1.0 Z"},
        {"a collection draws nothing", Geometry::collection({square(0, 0, 1, 1)}), 0, 0, 0, 1, ""},
        {"an empty multi-polygon draws nothing", Geometry::empty(GeometryType::MultiPolygon), 0, 0, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SvgElement path = SvgWriterDocument::path("lightgray", "none");
        STLSlicer::_draw_polygon_to_path(c.geometry, path, c.x_min, c.y_min, c.margin, c.height);
        EXPECT_EQ(path.path_data(), c.d);
    }
    SvgElement path("path");
    // An empty polygon throws although an empty multi-polygon draws nothing, so callers have to
    // test for emptiness first. The path must have no pieces after the throw.
    EXPECT_THROW(STLSlicer::_draw_polygon_to_path(Geometry::empty(GeometryType::Polygon), path, 0, 0, 0, 1),
                 IndexError);
    EXPECT_TRUE(path.pieces().empty());
}

// ---- layer files ---------------------------------------------------------------

struct LayerRun {
    ScratchDir dir;
    RecordingProgress rec;
    StdCapture cap;
    // Takes the address of rec.relay, so rec has to be declared before slicer; it then also
    // outlives it.
    STLSlicer slicer{&rec.relay};
    std::string folder() const { return dir.dir.string(); }
    std::string file(const std::string& name) const { return read_file(dir.path(name)); }
};

TEST(LayerFiles, NamesDepthsAndIndicesFollowTheTopDataLevel) {
    LayerRun run;
    const Geometry s = square(2, 2, 8, 8);
    // The last level has no section, which makes index 4 the top data level from which the depths
    // are counted.
    const std::vector<Geometry> sections{s, s, s, s, s, Geometry()};
    const std::vector<double> z{0, 0.5, 1, 1.5, 2, 2.5};
    LayerFileOptions options;
    options.start_index = 3;
    options.depth_offset = -2.0;
    // The depth is -(top - i + 1) * layer height + offset. Level 4 gives -0.5 - 2 = -2.5 and level
    // 0 gives -2.5 - 2 = -4.5. Level 5 lies above the top data level and gets plain 0.00 without
    // the offset. The start index shifts only the numbering, so level 0 becomes 0003.
    run.slicer._generate_svg_files(z, sections, sections, 0, 0, 10, 10, run.folder(), 0.5, "lightgray", 0, false,
                                   options);
    EXPECT_EQ(files_in(run.folder()),
              (std::vector<std::string>{"slice_0003_-4.50mm.svg", "slice_0004_-4.00mm.svg", "slice_0005_-3.50mm.svg",
                                        "slice_0006_-3.00mm.svg", "slice_0007_-2.50mm.svg", "slice_0008_0.00mm.svg"}));
    EXPECT_EQ(desc_text(run.file("slice_0003_-4.50mm.svg")),
              "{\"targetDepth\": -4.5, \"startDepth\": -4.5, \"zIndex\": \"03\", \"cutType\": \"Mill-Pocket\"}");
    EXPECT_EQ(desc_text(run.file("slice_0007_-2.50mm.svg")),
              "{\"targetDepth\": -2.5, \"startDepth\": -2.5, \"zIndex\": \"07\", \"cutType\": \"Mill-Pocket\"}");
    // A level above the model still gets its file, so the numbering has no gaps, but it draws
    // nothing.
    EXPECT_EQ(path_data(run.file("slice_0008_0.00mm.svg")), "");
    const std::string layer = run.file("slice_0005_-3.50mm.svg");
    EXPECT_NE(layer.find("width=\"10.0mm\" height=\"10.0mm\" viewBox=\"0 0 10.0 10.0\""), std::string::npos);
    EXPECT_NE(layer.find("fill=\"lightgray\" stroke=\"none\""), std::string::npos);
    // The work rectangle with the section as its hole, rings as the engine returns them.
    const std::string d = path_data(layer);
    // One closed subpath is the work rectangle and the other is the section cut out of it.
    EXPECT_EQ(std::count(d.begin(), d.end(), 'Z'), 2);
    EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 2);
    // With height 10 the section corner (2,2) is written as 2.0,8.0 and (8,8) as 8.0,2.0.
    for (const char* corner : {"10.0,10.0", "0.0,0.0", "2.0,8.0", "8.0,2.0"}) EXPECT_NE(d.find(corner), std::string::npos);
    EXPECT_EQ(run.rec.logs.front(),
              "SVG画布基于STL边界: X=[0.0000, 10.0000], Y=[0.0000, 10.0000]\nSVG尺寸: 10.0mm x 10.0mm");
    // Without a roughing tool the region file must not appear.
    EXPECT_FALSE(fs::exists(run.dir.path(ROUGHING_GAP_OWNERSHIP_FILE)));
}

TEST(LayerFiles, DepthTextRoundsWhileTheDescriptionKeepsTheExactDouble) {
    LayerRun run;
    const Geometry s = square(2, 2, 8, 8);
    // The depths count layers and do not read z: the heights are 1 apart, yet level 0 lies at -3 *
    // 0.1. In doubles that is -0.30000000000000004, which the file name rounds to two decimals.
    run.slicer._generate_svg_files({0, 1, 2}, {s, s, s}, {s, s, s}, 0, 0, 10, 10, run.folder(), 0.1, "red", 0,
                                   false);
    EXPECT_EQ(desc_text(run.file("slice_0000_-0.30mm.svg")),
              "{\"targetDepth\": -0.30000000000000004, \"startDepth\": -0.30000000000000004, \"zIndex\": \"00\", "
              "\"cutType\": \"Mill-Pocket\"}");
    EXPECT_TRUE(fs::exists(run.dir.path("slice_0002_-0.10mm.svg")));
}

TEST(LayerFiles, PocketIsTheWorkAreaLessTheKeepOut) {
    LayerRun run;
    const Geometry s = square(2, 2, 8, 8);
    // Reaches past the 10 by 20 work area on all sides, so subtracting it leaves nothing to cut.
    const Geometry everything = square(-1, -1, 11, 21);
    // The first list holds the sections, the second the areas to keep. A missing section
    // suppresses the pocket, as on level 1, while a missing keep-out on level 0 opens the full
    // rectangle.
    run.slicer._generate_svg_files({0, 1, 2, 3}, {s, Geometry(), s, s}, {Geometry(), s, everything, s}, 0, 0, 10,
                                   20, run.folder(), 1, "lightgray", 0, false);
    // No keep-out: the whole work rectangle, from (x_max, y_min) counter-clockwise.
    EXPECT_EQ(path_data(run.file("slice_0000_-4.00mm.svg")),
              "M 10.0,20.0 L 10.0,0.0 L 0.0,0.0 L 0.0,20.0 L 10.0,20.0 Z");
    // A level between data levels without a section, and a keep-out over everything.
    EXPECT_EQ(path_data(run.file("slice_0001_-3.00mm.svg")), "");
    EXPECT_EQ(path_data(run.file("slice_0002_-2.00mm.svg")), "");
    // Level 3 is cut one layer down, at level 2's height, where everything is
    // kept: no pocket.
    EXPECT_EQ(path_data(run.file("slice_0003_-1.00mm.svg")), "");
}

TEST(LayerFiles, PocketKeepsWhatTheLevelBelowKeeps) {
    // A pyramid-like stack: the lower level keeps a wider square than the upper
    // one. The upper level's pocket is cut at the lower level's height, so it
    // must keep the wider square too, or the cutter takes the slope between.
    LayerRun run;
    const Geometry wide = square(2, 2, 8, 8);
    const Geometry narrow = square(4, 4, 6, 6);
    run.slicer._generate_svg_files({0, 1, 2}, {wide, wide, narrow}, {wide, wide, narrow}, 0, 0, 10, 10,
                                   run.folder(), 1, "lightgray", 0, false);
    // The corner (2,2) of the wide square appears as 2.0,8.0 and the corner (4,4) of the narrow
    // one as 4.0,6.0, so these two texts tell which square was kept.
    const std::string top = path_data(run.file("slice_0002_-1.00mm.svg"));
    EXPECT_NE(top.find("2.0,8.0"), std::string::npos) << top;
    EXPECT_EQ(top.find("4.0,6.0"), std::string::npos) << top;
    // The lowest level has nothing below it and keeps its own area.
    const std::string bottom = path_data(run.file("slice_0000_-3.00mm.svg"));
    EXPECT_NE(bottom.find("2.0,8.0"), std::string::npos) << bottom;
}

TEST(LayerFiles, UnderAnEmptyTopLevelEachLevelIsCutAtItsOwnHeight) {
    // An apex: the level at the model's top holds no section, so the top data
    // level is cut one layer below the top, which is its own height; it keeps
    // its own narrow square and the pocket reaches up to it.
    LayerRun run;
    const Geometry wide = square(2, 2, 8, 8);
    const Geometry narrow = square(4, 4, 6, 6);
    // Level 3 is the only change from the stack in the previous test. The file at -1.00 mm now has
    // to show the narrow square and no trace of the wide one.
    run.slicer._generate_svg_files({0, 1, 2, 3}, {wide, wide, narrow, Geometry()}, {wide, wide, narrow, Geometry()},
                                   0, 0, 10, 10, run.folder(), 1, "lightgray", 0, false);
    const std::string upper = path_data(run.file("slice_0002_-1.00mm.svg"));
    EXPECT_NE(upper.find("4.0,6.0"), std::string::npos) << upper;
    EXPECT_EQ(upper.find("2.0,8.0"), std::string::npos) << upper;
}

TEST(LayerFiles, MarginAndWorkAreaShapeTheCanvas) {
    LayerRun run;
    const Geometry s = square(20, 20, 30, 30);
    LayerFileOptions options;
    // These bounds replace the model bounds 15 to 40 passed below. The canvas is then 100 + 2 * 2
    // = 104 wide and 60 + 2 * 2 = 64 high.
    options.work_area_bounds = std::vector<double>{0, 0, 100, 60};
    run.slicer._generate_svg_files({0}, {s}, {s}, 15, 15, 40, 40, run.folder(), 1, "lightgray", 2, false, options);
    const std::string layer = run.file("slice_0000_-1.00mm.svg");
    EXPECT_NE(layer.find("width=\"104.0mm\" height=\"64.0mm\" viewBox=\"0 0 104.0 64.0\""), std::string::npos);
    const std::string d = path_data(layer);
    // The work area corner (100,0) becomes 102.0,62.0 and (0,60) becomes 2.0,2.0. The section
    // corner (20,20) becomes 22.0,42.0, since 64 - 2 - 20 = 42.
    for (const char* corner : {"102.0,62.0", "2.0,2.0", "22.0,42.0", "32.0,32.0"}) EXPECT_NE(d.find(corner), std::string::npos);
    EXPECT_EQ(run.rec.logs.front(),
              "SVG画布基于STL边界: X=[0.0000, 100.0000], Y=[0.0000, 60.0000]\nSVG尺寸: 104.0mm x 64.0mm");
    options.work_area_bounds = std::vector<double>{0, 0, 100};
    // Cleared so that the empty log afterwards proves the bounds are rejected before the canvas
    // message.
    run.rec.logs.clear();
    EXPECT_THROW(run.slicer._generate_svg_files({0}, {s}, {s}, 15, 15, 40, 40, run.folder(), 1, "lightgray", 2, false,
                                                options),
                 ValueError);
    EXPECT_TRUE(run.rec.logs.empty());
}

TEST(LayerFiles, NoDataLevelFailsBeforeAnyFileIsWritten) {
    LayerRun run;
    try {
        // A null section and an empty polygon both count as having no data.
        run.slicer._generate_svg_files({0, 1}, {Geometry(), Geometry::empty(GeometryType::Polygon)},
                                       {Geometry(), Geometry()}, 0, 0, 1, 1, run.folder(), 1, "lightgray", 0, false);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "未找到包含模型数据的层");
    }
    // The single entry is logged before the search for the top data level fails.
    EXPECT_EQ(run.rec.logs.size(), 1u);
    EXPECT_TRUE(files_in(run.folder()).empty());
}

TEST(LayerFiles, ProgressIsReportedAboutTwentyTimes) {
    struct Case {
        std::size_t levels;
        std::vector<int> expected;
    };
    // The values follow 70 + 30 * i / (levels - 1), cut to an integer: with five levels, i = 1
    // gives 77.5 and so 77. A single level has no such fraction and reports nothing.
    const Case cases[] = {{1, {}}, {2, {70, 100}}, {5, {70, 77, 85, 92, 100}}};
    for (const Case& c : cases) {
        LayerRun run;
        // All heights are zero here, which does no harm because progress and depth use the level
        // index.
        std::vector<double> z(c.levels);
        std::vector<Geometry> s(c.levels, square(2, 2, 8, 8));
        run.slicer._generate_svg_files(z, s, s, 0, 0, 10, 10, run.folder(), 1, "lightgray", 0, false);
        EXPECT_EQ(run.rec.percentages, c.expected) << c.levels;
    }
    LayerRun run;
    std::vector<Geometry> s(40, square(2, 2, 8, 8));
    std::vector<double> z(40);
    for (std::size_t i = 0; i < 40; ++i) z[i] = static_cast<double>(i);
    run.slicer._generate_svg_files(z, s, s, 0, 0, 10, 10, run.folder(), 1, "lightgray", 0, false);
    // Forty levels are reported at every second index, 0 to 38, which makes 20, and the last index
    // 39 is added.
    EXPECT_EQ(run.rec.percentages.size(), 21u);
    // The message shows the zero-based index, so the final one reads 39/40 and not 40/40.
    EXPECT_EQ(std::count(run.rec.logs.begin(), run.rec.logs.end(), "生成SVG: 38/40"), 1);
    EXPECT_EQ(std::count(run.rec.logs.begin(), run.rec.logs.end(), "生成SVG: 39/40"), 1);
}

TEST(LayerFiles, RoughingToolWritesGapAndPocketRegions) {
    LayerRun run;
    // The 4 mm gap is narrower than the 6 mm tool, so closing adds a bridge between the squares,
    // and that bridge is the protected gap.
    const Geometry pair = square(0, 0, 10, 10).unite(square(14, 0, 24, 10));
    LayerFileOptions options;
    options.roughing_tool_diameter = 6.0;
    options.work_area_bounds = std::vector<double>{-5, -5, 30, 15};
    // Level 0 has no section but does have a keep-out, which is enough for a gap record. Its depth
    // is two layers down, -2.0, while sectionHeight is taken from the z list.
    run.slicer._generate_svg_files({0.5, 1.5}, {Geometry(), pair}, {pair, pair}, 0, 0, 24, 10, run.folder(), 1,
                                   "lightgray", 0, false, options);
    const std::string json = run.file(ROUGHING_GAP_OWNERSHIP_FILE);
    // Only the start is compared, because the coordinates that follow depend on how the geometry
    // engine orders its rings.
    EXPECT_EQ(json.rfind("{\"version\":1,\"roughingToolDiameter\":6.0,\"workAreaBounds\":[-5.0,-5.0,30.0,15.0],"
                         "\"layers\":[{\"kind\":\"protectedGap\",\"targetDepth\":-2.0,\"sectionHeight\":0.5,"
                         "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[",
                         0),
              0u)
        << json;
    // The file has to be compact, with no space or line break between its tokens.
    EXPECT_EQ(json.find(' '), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    const auto parsed = nlohmann::ordered_json::parse(json);
    const auto& layers = parsed["layers"];
    // A gap record for each of the two levels plus one pocket record for the upper level.
    ASSERT_EQ(layers.size(), 3u);
    // Level 0 has no section: a gap record but no pocket record.
    EXPECT_EQ(layers[1]["kind"], "protectedGap");
    EXPECT_EQ(layers[1]["targetDepth"], -1.0);
    EXPECT_EQ(layers[2]["kind"], "roughingPocket");
    EXPECT_EQ(layers[2]["sectionHeight"], 1.5);
    EXPECT_EQ(layers[2]["geometry"]["type"], "Polygon");
    // The bridge between the squares is kept out of the pocket.
    const std::string layer = run.file("slice_0001_-1.00mm.svg");
    const std::string d = path_data(layer);
    EXPECT_EQ(d.find("M 24.0"), std::string::npos);
    // The work rectangle and one joined hole. Two separate squares would make three subpaths.
    EXPECT_EQ(std::count(d.begin(), d.end(), 'Z'), 2);
}

TEST(LayerFiles, RoughingFileWithoutRegionsIsExact) {
    LayerRun run;
    // A plain square has no gap to close, and this one covers the work area, so neither kind of
    // region arises. The file is still written, with an empty list and the model bounds as work
    // area.
    const Geometry all = square(-10, -10, 20, 20);
    LayerFileOptions options;
    options.roughing_tool_diameter = 6.0;
    run.slicer._generate_svg_files({1.0}, {all}, {all}, 0, 0, 10, 10, run.folder(), 1, "lightgray", 0, false, options);
    EXPECT_EQ(run.file(ROUGHING_GAP_OWNERSHIP_FILE),
              "{\"version\":1,\"roughingToolDiameter\":6.0,\"workAreaBounds\":[0.0,0.0,10.0,10.0],\"layers\":[]}");
    EXPECT_EQ(path_data(run.file("slice_0000_-1.00mm.svg")), "");
}

TEST(LayerFiles, RoughingToolOffOrNegativeStockWritesNoJson) {
    for (std::optional<double> d : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0)}) {
        LayerRun run;
        LayerFileOptions options;
        options.roughing_tool_diameter = d;
        // Without a tool the stock is never checked, so this invalid value must not throw.
        options.roughing_stock_to_leave = -1.0;
        const Geometry s = square(2, 2, 8, 8);
        run.slicer._generate_svg_files({0}, {s}, {s}, 0, 0, 10, 10, run.folder(), 1, "lightgray", 0, false, options);
        EXPECT_FALSE(fs::exists(run.dir.path(ROUGHING_GAP_OWNERSHIP_FILE)));
    }
    LayerRun run;
    LayerFileOptions options;
    options.roughing_tool_diameter = 6.0;
    options.roughing_stock_to_leave = -0.1;
    const Geometry s = square(2, 2, 8, 8);
    // Level 0 has nothing to keep, so it gets through despite the negative stock and its file is
    // written. Level 1 has a keep-out and throws, and files already written are not rolled back.
    EXPECT_THROW(run.slicer._generate_svg_files({0, 1}, {s, s}, {Geometry(), s}, 0, 0, 10, 10, run.folder(), 1,
                                                "lightgray", 0, false, options),
                 ValueError);
    // The lower level's file stays; the failing level and the JSON are not written.
    EXPECT_EQ(files_in(run.folder()), (std::vector<std::string>{"slice_0000_-2.00mm.svg"}));
}

TEST(GeoJson, RegionsBecomeGeometryObjects) {
    const Geometry multi = Geometry::multi_polygon({square(0, 0, 1, 1), square(2, 2, 3, 3)});
    // Whole numbers must come out as 0.0 and 1.0, and the ring keeps its closing point.
    EXPECT_EQ(json_dumps_compact_ascii(geometry_to_geojson(Geometry::polygon({{0, 0}, {1, 0}, {0, 1}, {0, 0}}))),
              "{\"type\":\"Polygon\",\"coordinates\":[[[0.0,0.0],[1.0,0.0],[0.0,1.0],[0.0,0.0]]]}");
    const auto json = geometry_to_geojson(multi);
    EXPECT_EQ(json["type"], "MultiPolygon");
    EXPECT_EQ(json["coordinates"].size(), 2u);
    // A point encloses no area and is refused instead of being written as another GeoJSON type.
    EXPECT_THROW(geometry_to_geojson(Geometry::point(1, 1)), ValueError);
}

// ---- layer preview ---------------------------------------------------------------

TEST(LayerPreview, DrawsEveryLayerIntoOneDocument) {
    ScratchDir dir;
    STLSlicer slicer;
    const std::string path = dir.path("preview.svg");
    const Geometry three = Geometry::multi_polygon({square(0, 0, 1, 1), square(2, 2, 3, 3), square(4, 4, 5, 5)});
    // The point layer draws nothing but still uses up index 1, so the last layer is described with
    // layerIndex 2.
    const std::vector<RoughingLayer> layers{{10.0, three, {0, 0, 5, 5}},
                                            {9.0, Geometry::point(1, 1), {0, 0, 5, 5}},
                                            {8.0, square(1, 1, 2, 2), {0, 0, 5, 5}}};
    StdCapture cap;
    // A border of 10 goes around the drawing: 100 + 20 = 120 wide and 50 + 20 = 70 high, with the
    // view box starting at -10.
    slicer.export_layers_to_single_svg(layers, path, Number::real(100.0), Number::real(50.0));
    const std::string svg = read_file(path);
    EXPECT_NE(svg.find("width=\"120.0mm\" height=\"70.0mm\" viewBox=\"-10 -10 120.0 70.0\""), std::string::npos);
    std::size_t polygons = 0;
    for (auto at = svg.find("<polygon"); at != std::string::npos; at = svg.find("<polygon", at + 1)) ++polygons;
    // Three members from the first layer, none from the point and one from the last layer.
    EXPECT_EQ(polygons, 4u);
    const std::string first = "{\"targetDepth\": 10.0, \"layerIndex\": 0, \"cutType\": \"SliceDebug\"}";
    std::size_t first_count = 0;
    for (auto at = svg.find(first); at != std::string::npos; at = svg.find(first, at + 1)) ++first_count;
    // Every member of the multi-polygon repeats the description of its layer.
    EXPECT_EQ(first_count, 3u);
    EXPECT_NE(svg.find("{\"targetDepth\": 8.0, \"layerIndex\": 2, \"cutType\": \"SliceDebug\"}"), std::string::npos);
    // The y axis is flipped inside the layer bounds: (1,1) becomes 1.0,4.0 because 5 - 1 = 4.
    EXPECT_NE(svg.find("points=\"1.0,4.0 2.0,4.0 2.0,3.0 1.0,3.0 1.0,4.0\""), std::string::npos);
    EXPECT_EQ(cap.out.str(), "");

    // Integer sizes must print without a decimal part, so Number has to carry its kind through the
    // sums with the border.
    slicer.export_layers_to_single_svg(layers, dir.path("ints.svg"), Number::integer(100), Number::integer(50));
    EXPECT_NE(read_file(dir.path("ints.svg")).find("width=\"120mm\" height=\"70mm\" viewBox=\"-10 -10 120 70\""),
              std::string::npos);
}

TEST(LayerPreview, ErrorsArePrintedAndNoFileIsLeft) {
    ScratchDir dir;
    STLSlicer slicer;
    StdCapture cap;
    // An empty layer list is no error: nothing is printed and nothing is written.
    slicer.export_layers_to_single_svg({}, dir.path("none.svg"), Number::integer(1), Number::integer(1));
    EXPECT_FALSE(fs::exists(dir.path("none.svg")));
    EXPECT_EQ(cap.out.str(), "");
    // The bounds have three values instead of four. The export catches the failure and prints one
    // line, so a caller sees no exception.
    slicer.export_layers_to_single_svg({{1.0, square(0, 0, 1, 1), {0, 0, 1}}}, dir.path("bad.svg"), Number::integer(1),
                                       Number::integer(1));
    EXPECT_FALSE(fs::exists(dir.path("bad.svg")));
    const std::string printed = cap.out.str();
    EXPECT_EQ(printed.rfind("Error exporting SVG preview: ", 0), 0u);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST(LayerPreview, HolesAreOutlinedInRedWithTheirOwnDescription) {
    SvgWriterDocument doc("unused.svg", "1mm", "1mm", "0 0 1 1");
    SvgElement group = SvgWriterDocument::group();
    // Two separate holes, so the group should receive three outlines: the exterior first, then one
    // for each hole.
    const Geometry poly = square(0, 0, 20, 20).difference(square(2, 2, 4, 4)).difference(square(6, 6, 8, 8));
    STLSlicer::_add_polygon_to_svg_group(doc, group, poly, 5, 20, "blue", 0.5, std::string());
    ASSERT_EQ(group.children().size(), 3u);
    EXPECT_EQ(*group.children()[0].attribute("stroke"), "blue");
    EXPECT_EQ(*group.children()[1].attribute("stroke"), "red");
    EXPECT_EQ(*group.children()[2].attribute("fill"), "none");
    EXPECT_EQ(*group.children()[2].attribute("stroke-width"), "0.5");
    for (const SvgElement& e : group.children()) EXPECT_TRUE(e.children().empty());
    SvgElement one = SvgWriterDocument::group();
    STLSlicer::_add_polygon_to_svg_group(doc, one, Geometry::polygon({{7, 3}, {8, 3}, {7, 4}, {7, 3}}), 5, 20, "blue",
                                         0.5, std::string("d"));
    // The offsets 5 and 20 are the left edge and the top: x - 5 and 20 - y turn (7,3) into
    // 2.0,17.0.
    EXPECT_EQ(*one.children()[0].attribute("points"), "2.0,17.0 3.0,17.0 2.0,16.0 2.0,17.0");
    EXPECT_EQ(one.children()[0].children().at(0).text(), "d");
}

}  // namespace
}  // namespace ormavex
