// Parallel-lines clearing: the raster fill of a region and the single- and
// two-tool pockets built on it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "toolpaths/pocket/pocket.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/number_text.h"

namespace ormavex {

using pocket::ClipperPaths;
using pocket::Ring;
using pocket::Rings;

namespace {

// Turns pocket zones in Clipper coordinates into parallel-line toolpaths. Scan lines are clipped
// to a zone, their spans chained into zig-zag polylines, and the profile rings of the tool's
// centre zone added after them. The single-tool and flat two-tool paths share that roughing step
// and hand its rings to `_build_3d_paths` with a layer count. The two-tool path then appends a
// wall contour and a rest pass, separated by tool markers, and it branches off early when the
// finish tool is a ball nose.
Logger& logger() { return get_logger("toolpaths.pocket"); }


/// Scan spans of an intersection result: its line strings, in engine order.
void collect_spans(const Geometry& g, std::vector<CoordList>& spans) {
    if (g.is_empty()) return;
    switch (g.type()) {
        case GeometryType::LineString:
            spans.push_back(g.coords());
            return;
        case GeometryType::MultiLineString:
        case GeometryType::GeometryCollection:
            // Parts are examined one level deep. Points, left where a scan line only touches a
            // corner, have no length to cut and are dropped.
            for (const Geometry& part : g.parts()) {
                if (part.type() == GeometryType::LineString && !part.is_empty()) spans.push_back(part.coords());
            }
            return;
        default:
            return;
    }
}

}  // namespace

// The scan lines are horizontal, so the region is turned by -angle first and the finished
// polylines are turned back by angle. The results are open polylines, ordered as they were
// chained.
Rings PocketToolpath::_raster_fill_polygon(const ClipperPaths& safe_clipper_paths, double stepover_mm,
                                           double angle) const {
    // Tested before the empty-input return, so a bad stepover throws even when there is nothing to
    // fill. A stepover of zero would keep the scan-line loop below from ever advancing.
    if (!(std::isfinite(stepover_mm) && stepover_mm > 0.0)) {
        throw ValueError("raster stepover must be a positive finite number, got " + float_repr(stepover_mm));
    }
    if (!std::isfinite(angle)) throw ValueError("raster angle must be a finite number, got " + float_repr(angle));
    Rings final_rings_2d;
    if (safe_clipper_paths.empty()) return final_rings_2d;

    std::vector<Geometry> polygons;
    for (const auto& path : safe_clipper_paths) {
        const Ring coords = pocket::clipper_path_to_coords(path, true);
        // A ring needs four coordinates (closing point included) to bound an area.
        if (coords.size() < 4) continue;
        Geometry poly = Geometry::polygon(coords);
        // The overlay operations below need valid polygons. The repair can leave nothing, hence
        // the emptiness test after it.
        if (!poly.is_valid()) poly = poly.buffer_zero();
        if (poly.is_empty()) continue;
        polygons.push_back(std::move(poly));
    }
    if (polygons.empty()) return final_rings_2d;

    std::vector<std::pair<double, std::size_t>> by_area;
    for (std::size_t i = 0; i < polygons.size(); ++i) by_area.emplace_back(polygons[i].area(), i);
    std::stable_sort(by_area.begin(), by_area.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Even-odd merge: holes cut out, islands inside holes come back.
    Geometry merged_poly = polygons[by_area[0].second];
    // Winding plays no part, only how deep a path is nested. A 100 mm² outline with a 25 mm² hole
    // holding a 4 mm² island goes from 100 to 75 to 79 mm².
    for (std::size_t k = 1; k < by_area.size(); ++k) {
        merged_poly = merged_poly.sym_difference(polygons[by_area[k].second]);
    }
    if (merged_poly.is_empty()) return final_rings_2d;

    const Bounds bounds = merged_poly.bounds();
    // Both rotations must use this same centre; a centre taken from the rotated shape would shift
    // the lines off the region.
    const Coord center{(bounds.minx + bounds.maxx) / 2.0, (bounds.miny + bounds.maxy) / 2.0};
    const Geometry rotated_poly = merged_poly.rotate(-angle, center);
    const Bounds rb = rotated_poly.bounds();

    std::vector<Geometry> lines;
    // The first line lies half a stepover above the bottom edge. For a height of 10 and a stepover
    // of 4 the lines lie at 2, 6 and 10. A region lower than half a stepover gets no line and
    // yields an empty result.
    for (double y = rb.miny + stepover_mm / 2.0; y <= rb.maxy; y += stepover_mm) {
        // The overhang of 1 at both sides makes every span end on the region's boundary and not at
        // the end of the scan line.
        lines.push_back(Geometry::line_string(CoordList{{rb.minx - 1.0, y}, {rb.maxx + 1.0, y}}));
    }
    if (lines.empty()) return final_rings_2d;
    const Geometry intersection = rotated_poly.intersection(Geometry::multi_line_string(std::move(lines)));

    std::vector<CoordList> segments;
    collect_spans(intersection, segments);
    if (segments.empty()) return final_rings_2d;

    // Greedy zig-zag: the nearest free end continues the polyline when the gap
    // is below two stepovers; a farther one starts a new polyline.
    std::vector<CoordList> linked_paths;
    linked_paths.push_back(std::move(segments.front()));
    std::vector<CoordList> remaining(std::make_move_iterator(segments.begin() + 1),
                                     std::make_move_iterator(segments.end()));
    // Held as a copy, because growing `linked_paths` or its last polyline may move the stored
    // points.
    Coord current_pt = linked_paths.back().back();
    const double max_gap = 2.0 * stepover_mm;
    while (!remaining.empty()) {
        std::size_t best_idx = 0;
        double best_dist = std::numeric_limits<double>::infinity();
        bool best_reverse = false;
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const Coord& s = remaining[i].front();
            const Coord& e = remaining[i].back();
            const double d1 = (s.x - current_pt.x) * (s.x - current_pt.x) + (s.y - current_pt.y) * (s.y - current_pt.y);
            const double d2 = (e.x - current_pt.x) * (e.x - current_pt.x) + (e.y - current_pt.y) * (e.y - current_pt.y);
            // Squared distances are enough for the comparison. The strict test keeps the earlier
            // span on a tie, and its forward direction when both ends are equally near.
            if (d1 < best_dist) {
                best_idx = i;
                best_dist = d1;
                best_reverse = false;
            }
            if (d2 < best_dist) {
                best_idx = i;
                best_dist = d2;
                best_reverse = true;
            }
        }
        CoordList span = std::move(remaining[best_idx]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best_idx));
        // The near end must come first. With stepover 4 and spans from x 0 to 10 at y 2 and y 6,
        // the path stands at (10, 2). The second span's end is 4 away and its start about 10.8, so
        // it is reversed and joined, as 4 is below 8.
        if (best_reverse) std::reverse(span.begin(), span.end());
        if (std::sqrt(best_dist) < max_gap) {
            CoordList& current = linked_paths.back();
            current.insert(current.end(), span.begin(), span.end());
        } else {
            linked_paths.push_back(std::move(span));
        }
        current_pt = linked_paths.back().back();
    }

    final_rings_2d.reserve(linked_paths.size());
    for (const CoordList& path : linked_paths) {
        final_rings_2d.push_back(Geometry::line_string(path).rotate(angle, center).coords());
    }
    return final_rings_2d;
}

PathPoints PocketToolpath::_generate_parallel_single_tool_path() {
    if (clipper_paths.empty()) return {};
    const std::vector<double> z_vals = _get_layer_z_values();
    const int num_layers = static_cast<int>(z_vals.size());
    const double step_over_ratio = _clamped_stepover_ratio(params.stepover_ratio);
    const Rings raster_rings =
        _generate_parallel_layer_roughing_rings(clipper_paths, params.tool_diameter, step_over_ratio);
    return _build_3d_paths(raster_rings, num_layers);
}

// Raster polylines come first and profile rings last, so the profile is cut after the interior.
// With diameter 10 and ratio 0.5, the centre zone is inset by 5 and the raster zone by another
// 2.5. In a rectangle at angle 0 the line ends stop 2.5 short of the profile, and the lowest line
// runs 5 above it.
Rings PocketToolpath::_generate_parallel_layer_roughing_rings(const ClipperPaths& layer_center_zone,
                                                              double rough_diameter,
                                                              double rough_step_over_ratio) const {
    const double rough_radius = rough_diameter / 2.0;
    const double rough_step_over = rough_diameter * rough_step_over_ratio;
    const ClipperPaths rough_safe_zone = pocket::clipper_offset(layer_center_zone, -rough_radius);
    // The tool does not fit anywhere, so there is neither a raster nor a profile.
    if (rough_safe_zone.empty()) return {};
    const ClipperPaths rough_raster_zone = pocket::clipper_offset(rough_safe_zone, -(rough_step_over / 2.0));
    Rings rough_rings;
    // A narrow centre zone can vanish under the extra half step; the profile rings alone then
    // clear it.
    if (!rough_raster_zone.empty()) rough_rings = _raster_fill_polygon(rough_raster_zone, rough_step_over, params.raster_angle);
    const ClipperPaths profile_zone = pocket::clipper_repair_topology(rough_safe_zone);
    if (!profile_zone.empty()) {
        Rings profile = pocket::extract_contour_rings(profile_zone);
        rough_rings.insert(rough_rings.end(), std::make_move_iterator(profile.begin()),
                           std::make_move_iterator(profile.end()));
    }
    return rough_rings;
}

PathPoints PocketToolpath::_generate_parallel_two_tool_path() {
    PathPoints result;
    if (clipper_paths.empty()) return result;
    const std::vector<double> z_vals = _get_layer_z_values();
    // An empty depth list still counts as one layer here.
    const int num_layers = z_vals.empty() ? 1 : static_cast<int>(z_vals.size());
    const auto [rough_diameter, finish_diameter, rough_radius, finish_radius, rough_step_over_ratio,
                finish_step_over_ratio] = _two_tool_setup();

    if (params.finish_tool_type == "ball_nose") {
        return _generate_ball_nose_two_tool_path(z_vals, rough_diameter, finish_diameter, rough_step_over_ratio,
                                                 finish_step_over_ratio, PocketStrategy::PARALLEL_LINES);
    }
    logger().info("=== 双刀路径生成 (平行线策略) ===");

    // Rough tool: raster lines half a step inside its centre zone, then its profile.
    const Rings rough_rings =
        _generate_parallel_layer_roughing_rings(clipper_paths, rough_diameter, rough_step_over_ratio);
    if (!rough_rings.empty()) result = _build_3d_paths(rough_rings, num_layers, 0, std::nullopt, rough_radius);

    // Finish tool: one contour ring along every wall.
    ClipperPaths contour_clipper = pocket::clipper_offset(clipper_paths, -finish_radius);
    if (!contour_clipper.empty()) contour_clipper = pocket::clipper_repair_topology(contour_clipper);
    if (!contour_clipper.empty()) {
        const Rings contour_rings = pocket::extract_contour_rings(contour_clipper);
        if (!contour_rings.empty()) {
            // A marker goes only between passes. If roughing produced nothing, the result starts
            // directly with the contour points.
            if (!result.empty()) result.push_back(tool_marker(1));
            PathPoints pts = _build_3d_paths(contour_rings, num_layers, 1, std::nullopt, finish_radius);
            result.insert(result.end(), pts.begin(), pts.end());
        }
    }

    // Rest material: what a contour-parallel rough fill would leave. A region too
    // narrow for the rough tool is left to the finish tool as a whole.
    if (contour_clipper.empty()) return result;
    // These rings are never output; they only serve to work out the area the rough tool clears.
    const Rings rough_virtual_spirals = pocket::buffer_and_collect_geometries_clipper(
        clipper_paths, rough_radius, rough_diameter, rough_step_over_ratio);
    const ClipperPaths rough_air = pocket::compute_actual_rough_coverage(rough_virtual_spirals, rough_radius);
    const ClipperPaths real_rest_material =
        rough_air.empty() ? clipper_paths : pocket::clipper_difference(clipper_paths, rough_air);
    if (real_rest_material.empty()) return result;
    // Rest material reaches up to the walls, but the finish tool's centre must stay its radius
    // away. In a square corner a rough radius of 5 leaves about 2.07 along the diagonal. A finish
    // radius of 1 can get its centre to 1.41 from the corner, so some area remains; a radius of 2
    // only gets to 2.83, and the corner drops out.
    ClipperPaths rest_safe_area = pocket::clipper_intersection(real_rest_material, contour_clipper);
    if (!rest_safe_area.empty()) rest_safe_area = pocket::clipper_repair_topology(rest_safe_area);
    if (rest_safe_area.empty()) return result;

    const Rings final_rest_rings = fill_and_link_rest_area(rest_safe_area, finish_diameter, rough_step_over_ratio);
    if (!final_rest_rings.empty()) {
        if (!result.empty()) result.push_back(tool_marker(2));
        PathPoints pts = _build_3d_paths(final_rest_rings, num_layers, 2, std::nullopt, finish_radius);
        result.insert(result.end(), pts.begin(), pts.end());
    }
    return result;
}

}  // namespace ormavex
