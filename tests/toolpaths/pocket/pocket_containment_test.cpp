// Every cut of every pocket flow keeps the tool inside the pocket: the tool
// centre stays in the region inset by the radius of the tool that cuts, up to
// the chord error of the 0.1 mm ring simplification.
#include <gtest/gtest.h>

#include <cmath>

#include "pocket_test_support.h"

namespace ormavex {
namespace {

using pocket_test::rect_ring;

/// Allowance for simplified chords across the rounded parts of a centre path.
constexpr double CHORD_ALLOWANCE = 0.15;

struct Shape {
    const char* name;
    Geometry region;
};

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    out.push_back({"square with arm", Geometry::box(0, 0, 30, 30).unite(Geometry::box(30, 10, 50, 15))});
    out.push_back({"L", Geometry::polygon({{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}, {0, 0}})});
    out.push_back({"channel", Geometry::polygon(rect_ring(0, 0, 30, 30), {rect_ring(10, 10, 20, 20)})});
    out.push_back({"disc with islands",
                   Geometry::point(30, 30).buffer(28.0).difference(Geometry::point(20, 30).buffer(5.0)).difference(
                       Geometry::box(36, 24, 40, 40))});
    std::vector<Geometry> parts;
    parts.push_back(Geometry::polygon(rect_ring(0, 0, 40, 40), {rect_ring(10, 10, 30, 30)}));
    parts.push_back(Geometry::box(15, 15, 25, 25));
    out.push_back({"frame with inner pocket", Geometry::multi_polygon(std::move(parts))});
    return out;
}

/// A run as a geometry: a plunge at one point (a ring the simplification
/// thinned to its start) or a line.
Geometry run_geometry(const PathPoints& run) {
    if (run.size() == 1) return Geometry::point(run.front().x, run.front().y);
    CoordList line;
    for (const Point3& p : run) line.push_back({p.x, p.y});
    return Geometry::line_string(line);
}

/// Finds the first cut of `points` that leaves the allowed zone of its tool.
std::string first_escape(const PathPoints& points, const Geometry& region, double untagged_radius,
                         double rough_radius, double finish_radius) {
    PreparedGeometry untagged(region.buffer(-untagged_radius + CHORD_ALLOWANCE));
    PreparedGeometry rough(region.buffer(-rough_radius + CHORD_ALLOWANCE));
    PreparedGeometry finish(region.buffer(-finish_radius + CHORD_ALLOWANCE));
    for (const PathPoints& run : split_runs(points)) {
        const PreparedGeometry& zone = run.front().tool < 0 ? untagged : run.front().tool == 0 ? rough : finish;
        if (!zone.covers(run_geometry(run))) {
            return "tool " + std::to_string(run.front().tool) + " run starting at (" + std::to_string(run.front().x) +
                   ", " + std::to_string(run.front().y) + ")";
        }
    }
    return "";
}

TEST(PocketContainment, SingleToolFlowsStayInsideTheCutterCentreZone) {
    for (const Shape& shape : shapes()) {
        for (PocketStrategy strategy : {PocketStrategy::OFFSET_SPIRAL, PocketStrategy::PARALLEL_LINES}) {
            PocketParams p(4.0, 1.0);
            p.strategy = strategy;
            p.raster_angle = 30.0;
            const PathPoints pts = PocketToolpath(shape.region, p).generate_path();
            ASSERT_FALSE(pts.empty()) << shape.name;
            EXPECT_EQ(first_escape(pts, shape.region, 2.0, 2.0, 2.0), "")
                << shape.name << " " << pocket_strategy_value(strategy);
        }
    }
}

TEST(PocketContainment, TwoToolFlowsKeepEachToolInsideItsOwnZone) {
    for (const Shape& shape : shapes()) {
        for (PocketStrategy strategy : {PocketStrategy::OFFSET_SPIRAL, PocketStrategy::PARALLEL_LINES}) {
            PocketParams p(6.0, 1.0);
            p.strategy = strategy;
            p.enable_tool_switching = true;
            p.rough_tool_diameter = 8.0;
            p.finish_tool_diameter = 2.0;
            const PathPoints pts = PocketToolpath(shape.region, p).generate_path();
            ASSERT_FALSE(pts.empty()) << shape.name;
            EXPECT_EQ(first_escape(pts, shape.region, 0.0, 4.0, 1.0), "")
                << shape.name << " " << pocket_strategy_value(strategy);
        }
    }
}

TEST(PocketContainment, BallNoseFinishStaysInsideTheLayerContactZone) {
    for (const Shape& shape : shapes()) {
        PocketParams p(6.0, 2.0);
        p.enable_tool_switching = true;
        p.rough_tool_diameter = 2.0;
        p.finish_tool_diameter = 6.0;
        p.finish_tool_type = "ball_nose";
        PocketToolpath tp(shape.region, p);
        const PathPoints pts = tp.generate_path();
        for (const PathPoints& run : split_runs(pts)) {
            const double contact = PocketToolpath::_ball_contact_radius(3.0, tp._ball_layer_penetration(run.front().z));
            const double radius = run.front().tool == 0 ? contact + 1.0 : contact;
            const Geometry zone = shape.region.buffer(-radius + CHORD_ALLOWANCE);
            EXPECT_TRUE(zone.covers(run_geometry(run)))
                << shape.name << " tool " << run.front().tool << " z " << run.front().z;
        }
    }
}

}  // namespace
}  // namespace ormavex
