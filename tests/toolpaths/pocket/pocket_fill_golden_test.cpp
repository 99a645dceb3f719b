// The exact output of the recursive fill and of the rest areas built on it,
// point for point, on pockets with islands, and how far the fill's levels stand
// from a chain of levels inset without merging near-duplicate points. The recorded file holds the Clipper
// coordinates of every ring in order; any change of a vertex, of a ring's start
// point, of the ring order or of the ring count is a failure. On a mismatch the
// output of this build is written beside the test binary for comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pocket_regions_test_support.h"
#include "../../support/file_bytes.h"

namespace ormavex::pocket {
namespace {

using namespace ormavex::pocket::testing;

/// A clockwise ring (a hole under the non-zero rule) from counter-clockwise corners.
ClipperPath hole_of(const Ring& ccw) { return coords_to_clipper_path(Ring(ccw.rbegin(), ccw.rend())); }

ClipperPath disc_hole(double cx, double cy, double r, int segments) {
    Ring disc;
    for (int i = 0; i < segments; ++i) {
        const double a = 2 * std::numbers::pi * i / segments;
        disc.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return hole_of(disc);
}

/// A 150 x 100 mm plate with a bar, an L-shaped block and a disc standing in it.
ClipperPaths plate_with_islands() {
    return {coords_to_clipper_path({{0, 0}, {150, 0}, {150, 100}, {0, 100}}),
            hole_of({{18, 45}, {62, 45}, {62, 55}, {18, 55}}),
            hole_of({{75, 35}, {105, 35}, {105, 43}, {83, 43}, {83, 65}, {75, 65}}),
            disc_hole(128, 50, 10, 96)};
}

/// Two pockets side by side, one with a slot-shaped island close to its wall
/// (narrow passages a large first inset skips), one a rotated square.
ClipperPaths two_pockets() {
    return {coords_to_clipper_path({{0, 0}, {60, 0}, {60, 40}, {0, 40}}),
            hole_of({{5, 6.5}, {50, 6.5}, {50, 12}, {5, 12}}),
            coords_to_clipper_path({{100, 0}, {125, 25}, {100, 50}, {75, 25}})};
}

/// A 20 mm square with a 6.4 mm wide arm, cleared by an island of its own.
ClipperPaths square_with_arm() {
    return {coords_to_clipper_path({{0, 0}, {20, 0}, {20, 6.8}, {40, 6.8}, {40, 13.2}, {20, 13.2}, {20, 20}, {0, 20}})};
}

struct GoldenCase {
    std::string name;
    std::function<ClipperPaths()> region;
    double buffer;
    double tool_diameter;
    double step_over;
    bool skip_isolated;
};

const std::vector<GoldenCase>& golden_cases() {
    static const std::vector<GoldenCase> cases = {
        {"plate, 6 mm tool at 40 %", plate_with_islands, 3.0, 6.0, 0.4, false},
        {"plate, first inset 4 mm, 60 % step, isolated regions skipped", plate_with_islands, 4.0, 6.0, 0.6, true},
        {"two pockets, first inset 4 mm, 60 % step", two_pockets, 4.0, 6.0, 0.6, false},
        {"two pockets, tool-centre region", two_pockets, 0.0, 6.0, 0.4, false},
        {"square with arm", square_with_arm, 4.0, 6.0, 0.5, false},
    };
    return cases;
}

void write_paths(std::ostream& out, const char* kind, const std::vector<ClipperPath>& paths) {
    out << kind << ' ' << paths.size() << '\n';
    for (const auto& path : paths) {
        out << path.size() << '\n';
        for (const auto& p : path) out << p.X << ' ' << p.Y << '\n';
    }
}

/// Rings back to Clipper coordinates; fails the test if a coordinate is not
/// exactly a Clipper unit divided by the scale.
std::vector<ClipperPath> ring_points(const Rings& rings) {
    std::vector<ClipperPath> out;
    for (const auto& ring : rings) {
        ClipperPath path;
        for (const auto& p : ring) {
            const auto x = static_cast<ClipperLib::cInt>(std::llround(p.x * CLIPPER_SCALE));
            const auto y = static_cast<ClipperLib::cInt>(std::llround(p.y * CLIPPER_SCALE));
            EXPECT_EQ(p.x, static_cast<double>(x) / CLIPPER_SCALE);
            EXPECT_EQ(p.y, static_cast<double>(y) / CLIPPER_SCALE);
            path.emplace_back(x, y);
        }
        out.push_back(std::move(path));
    }
    return out;
}

/// Everything the golden file records, in its text form.
std::string current_output() {
    std::ostringstream out;
    for (const auto& c : golden_cases()) {
        const ClipperPaths region = c.region();
        const Rings rings = buffer_and_collect_geometries_clipper(region, c.buffer, c.tool_diameter, c.step_over, 0,
                                                                  std::nullopt, c.skip_isolated);
        out << "case " << c.name << '\n';
        write_paths(out, "rings", ring_points(rings));
        // what a finishing tool of a third of the diameter still has to clear
        write_paths(out, "rest", compute_rest_area_from_actual(region, rings, c.tool_diameter / 2, c.tool_diameter / 6));
        write_paths(out, "coverage", compute_rough_coverage(region, c.tool_diameter / 2));
    }
    return out.str();
}

/// First differing line, for the failure message.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected), a(actual);
    std::string le, la, section;
    for (int line = 1;; ++line) {
        const bool has_e = static_cast<bool>(std::getline(e, le));
        const bool has_a = static_cast<bool>(std::getline(a, la));
        if (!has_e && !has_a) return "none";
        if (has_e && le.rfind("case ", 0) == 0) section = le;
        if (le != la || has_e != has_a)
            return "line " + std::to_string(line) + " (" + section + "): expected '" + (has_e ? le : "<end>") +
                   "', got '" + (has_a ? la : "<end>") + "'";
    }
}

TEST(PocketFillGolden, OutputIsIdenticalToTheRecordedFills) {
    const std::string golden_path = std::string(ORMAVEX_TEST_DATA) + "/toolpaths/pocket_fill_golden.txt";
    const std::string expected = read_file(golden_path);
    const std::string actual = current_output();
    if (expected.empty() || actual != expected) {
        std::ofstream("pocket_fill_golden.actual.txt", std::ios::binary) << actual;
        FAIL() << "fill output differs from " << golden_path << " at " << first_difference(expected, actual)
               << "; this build's output is in pocket_fill_golden.actual.txt";
    }
}

TEST(PocketFillGolden, RecordedFillsHaveIslandsAndManyLevels) {
    // the recorded cases exercise what they are meant to: missed islands and
    // skipped isolated regions at the top level, rings around every island
    LogCapture log;
    const auto& cases = golden_cases();
    const Rings plate = buffer_and_collect_geometries_clipper(cases[0].region(), 3.0, 6.0, 0.4);
    EXPECT_GT(plate.size(), 20u);
    const Rings skipped = buffer_and_collect_geometries_clipper(cases[1].region(), 4.0, 6.0, 0.6, 0, std::nullopt,
                                                                true);
    EXPECT_FALSE(skipped.empty());
    EXPECT_TRUE(log.any_starts_with("  [Diff Fix] Found island at depth"));
}


double perimeter_mm(const ClipperPaths& paths) {
    double total = 0.0;
    for (const auto& path : paths)
        for (std::size_t i = 0; i < path.size(); ++i) {
            const auto& a = path[i];
            const auto& b = path[(i + 1) % path.size()];
            total += std::hypot(static_cast<double>(a.X - b.X), static_cast<double>(a.Y - b.Y));
        }
    return total / CLIPPER_SCALE;
}

// Each level of the fill is inset from the previous one with its near-duplicate
// points merged, which keeps the vertex count from growing level after level.
// The levels must still follow the plain chain (offset, clean, repair, inset
// again) to within the arc tolerance, with the same rings at every level, and
// the first level, inset from the drawn region, must be the same point for point.
TEST(PocketFillGolden, LevelsFollowTheUnmergedChainWithinTheArcTolerance) {
    struct Case {
        const char* name;
        ClipperPaths region;
    };
    const Case cases[] = {{"plate with islands", plate_with_islands()},
                          {"two pockets", two_pockets()},
                          {"sheet with rows of discs",
                           [] {
                               ClipperPaths r{rect_path(0, 0, 240, 160)};
                               for (int i = 0; i < 4; ++i)
                                   for (int j = 0; j < 3; ++j) r.push_back(disc_hole(30 + 60 * i, 30 + 50 * j, 9, 96));
                               return r;
                           }()}};
    // a 3 mm first inset and a 2.4 mm step stay under 1.05 x the radius: no
    // missed-island search, so the rings are exactly the levels, innermost first
    const double radius = 3.0, step = 2.4, tool = 6.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ClipperPaths> chain;
        ClipperPaths current = c.region;
        double inset = radius;
        while (true) {
            ClipperPaths level = clipper_offset(current, -inset);
            if (!level.empty()) level = clipper_repair_topology(clipper_clean(level));
            if (level.empty() || compute_paths_area(level) < 0.0036) break;
            chain.push_back(level);
            current = level;
            inset = step;
        }
        ASSERT_GE(chain.size(), 5u);

        const Rings rings = buffer_and_collect_geometries_clipper(c.region, radius, tool, step / tool);
        std::size_t next = rings.size();
        for (std::size_t k = 0; k < chain.size(); ++k) {
            SCOPED_TRACE("level " + std::to_string(k));
            const std::size_t count = chain[k].size();
            ASSERT_GE(next, count);
            next -= count;
            const std::vector<ClipperPath> level(ring_points(Rings(rings.begin() + next, rings.begin() + next + count)));
            ClipperPaths fill_level;
            for (auto path : level) {
                path.pop_back();  // the closing point
                fill_level.push_back(std::move(path));
            }
            if (k == 0) {
                EXPECT_EQ(fill_level, chain[0]);
                continue;
            }
            // the area between the two outlines, spread along them: their mean distance
            const double mean_gap = xor_area_mm2(fill_level, chain[k]) / perimeter_mm(chain[k]);
            EXPECT_LT(mean_gap, ARC_TOLERANCE);
            EXPECT_NEAR(compute_paths_area(fill_level), compute_paths_area(chain[k]),
                        ARC_TOLERANCE * perimeter_mm(chain[k]));
        }
        EXPECT_EQ(next, 0u) << "the fill has levels the chain does not";
    }
}

}  // namespace
}  // namespace ormavex::pocket
