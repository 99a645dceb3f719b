/*
 * Computes the regions and rings of a two-tool pocket by turning a planar region into integer
 * Clipper paths, insetting, outsetting and subtracting those, and turning the result back into a
 * region or a list of rings. The strategy object contributes just its radii: its methods are const
 * and keep nothing between calls, so they can run in any order. An empty intermediate result ends
 * a computation early, as a null region or as the rings found so far. The exception is the rest
 * area, which is the whole region when the rough tool fits nowhere.
 */
#include "toolpaths/pocket/tool_switching.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/number_text.h"

namespace ormavex::tool_switching {

namespace {

// The static reference is bound at the first call, so the logger is looked up once.
Logger& switching_log() {
    static Logger& log = get_logger("toolpaths.tool_switching");
    return log;
}

/// Rings under this area (Clipper units², 0.001 mm²) are not turned into polygons.
constexpr double MIN_SHAPE_AREA_UNITS = 0.001 * CLIPPER_SCALE * CLIPPER_SCALE;

bool is_missing(const Geometry& geom) { return geom.is_null() || geom.is_empty(); }

}  // namespace

ClipperPath coords_to_clipper_path(const Ring& coords) {
    return pocket::coords_to_clipper_path(coords, MIN_SEGMENT_LENGTH);
}

ClipperPaths geometry_to_clipper_paths(const Geometry& geom) {
    return pocket::detail::geometry_paths(geom, MIN_SEGMENT_LENGTH);
}

Geometry clipper_paths_to_geometry(const ClipperPaths& paths) {
    if (paths.empty()) return Geometry();
    struct RingWithArea {
        Ring ring;
        double area;
    };
    std::vector<RingWithArea> rings_with_area;
    for (const auto& path : paths) {
        if (path.size() < 3) continue;
        // The sign of the area carries the ring's role, outer or hole, and is read here because
        // the coordinates made below are sorted by it later.
        const double area = ClipperLib::Area(path);
        if (std::fabs(area) < MIN_SHAPE_AREA_UNITS) continue;
        rings_with_area.push_back({clipper_path_to_coords(path, true), area});
    }
    if (rings_with_area.empty()) return Geometry();

    std::vector<Ring> exterior_rings, interior_rings;
    for (auto& r : rings_with_area) {
        if (r.area > 0)
            exterior_rings.push_back(std::move(r.ring));
        else if (r.area < 0)
            interior_rings.push_back(std::move(r.ring));
    }
    // With negative rings alone there would be nothing to subtract from. The first one is reversed
    // and becomes the outer ring, and the others stay holes: of two negative rings, the second is
    // cut out of the first.
    if (exterior_rings.empty() && !interior_rings.empty()) {
        Ring first(interior_rings.front().rbegin(), interior_rings.front().rend());
        exterior_rings.push_back(std::move(first));
        interior_rings.erase(interior_rings.begin());
    }
    if (exterior_rings.empty()) return Geometry();

    try {
        std::vector<Geometry> shells, holes;
        for (const auto& r : exterior_rings) shells.push_back(Geometry::polygon(r));
        for (const auto& r : interior_rings) holes.push_back(Geometry::polygon(r));
        Geometry final_poly = Geometry::union_all(shells);
        if (!holes.empty()) final_poly = final_poly.difference(Geometry::union_all(holes));
        return final_poly;
    } catch (const std::exception&) {
        // An exception from the planar engine looks to the caller just like an empty result: a
        // null region.
        return Geometry();
    }
}

ClipperPaths clipper_offset(const ClipperPaths& paths, double distance) {
    return pocket::detail::offset_paths(paths, distance, &switching_log());
}

ClipperPaths clipper_clean(const ClipperPaths& paths) { return pocket::detail::clean_paths(paths, CLEAN_DISTANCE); }

ClipperPaths clipper_simplify(const ClipperPaths& paths) { return clipper_clean(paths); }

// A positive distance grows the region and a negative one shrinks it. The paths are cleaned before
// the offset and again after it, because round joins add many short segments.
Geometry robust_offset_clipper(const Geometry& geom, double distance) {
    if (is_missing(geom)) return Geometry();
    ClipperPaths paths = geometry_to_clipper_paths(geom);
    if (paths.empty()) return Geometry();
    paths = clipper_clean(paths);
    if (paths.empty()) return Geometry();
    ClipperPaths result = clipper_offset(paths, distance);
    if (result.empty()) return Geometry();
    result = clipper_clean(result);
    if (result.empty()) return Geometry();
    return clipper_paths_to_geometry(result);
}

Geometry robust_offset(const Geometry& geom, double distance, int /*resolution*/) {
    return robust_offset_clipper(geom, distance);
}

// This is no inset or outset: a zero-distance buffer makes the planar engine rebuild the polygon,
// a common way to resolve rings that touch or cross themselves.
Geometry clean_geometry(const Geometry& geom) {
    if (geom.is_null()) return Geometry();
    return geom.buffer_zero();
}

// ---------------------------------------------------------------- strategy

ToolSwitchingStrategy::ToolSwitchingStrategy(double rough_dia, double finish_dia, double stepover_ratio,
                                             double epsilon_)
    : rough_radius(rough_dia / 2.0),
      finish_radius(finish_dia / 2.0),
      rough_stepover(rough_dia * stepover_ratio),
      finish_stepover(finish_dia * stepover_ratio),
      effective_rough_radius(rough_dia / 2.0 - epsilon_),
      epsilon(epsilon_) {}

// Shrinking and regrowing by the same radius leaves what a disk of that radius can sweep. With a 6
// mm rough tool and an epsilon of 0.05 the radius is 2.95, so a slot 5.8 mm wide vanishes (2 ×
// 2.95 = 5.9) while one 6 mm wide survives.
Geometry ToolSwitchingStrategy::compute_rough_machinable_area(const Geometry& geometry) const {
    if (is_missing(geometry)) return Geometry();
    const ClipperPaths paths = geometry_to_clipper_paths(geometry);
    if (paths.empty()) return Geometry();
    const ClipperPaths eroded = clipper_offset(paths, -effective_rough_radius);
    if (eroded.empty()) return Geometry();
    if (compute_paths_area(eroded) < 0.01) return Geometry();
    const ClipperPaths dilated = clipper_offset(eroded, effective_rough_radius);
    if (dilated.empty()) return Geometry();
    return clipper_paths_to_geometry(dilated);
}

Geometry ToolSwitchingStrategy::compute_rest_area(const Geometry& geometry) const {
    if (is_missing(geometry)) return Geometry();
    const ClipperPaths paths = geometry_to_clipper_paths(geometry);
    if (paths.empty()) return Geometry();
    const ClipperPaths eroded = clipper_offset(paths, -effective_rough_radius);
    // No position for the rough tool means that everything is rest material, so the input goes
    // back unchanged, not null.
    if (eroded.empty()) return geometry;
    const ClipperPaths dilated = clipper_offset(eroded, effective_rough_radius);
    if (dilated.empty()) return geometry;
    const ClipperPaths rest = clipper_difference(paths, dilated);
    if (rest.empty()) return Geometry();

    // A second shrink and regrow removes slivers along the walls. For a 2 mm finish tool the
    // radius is 0.3 mm, so strips narrower than 0.6 mm disappear.
    const double morpho_radius = finish_radius * 0.3;
    const ClipperPaths eroded_rest = clipper_offset(rest, -morpho_radius);
    if (eroded_rest.empty()) return Geometry();
    ClipperPaths dilated_rest = clipper_offset(eroded_rest, morpho_radius);
    if (dilated_rest.empty()) return Geometry();
    dilated_rest = clipper_clean(dilated_rest);
    if (dilated_rest.empty()) return Geometry();

    // The limit applies to each path by itself, whatever the total: a finish radius of 1 mm gives
    // 0.1 mm².
    const double min_area = finish_radius * finish_radius * 0.1;
    ClipperPaths filtered;
    for (const auto& path : dilated_rest) {
        if (path.size() >= 3 && pocket::path_area_mm2(path) > min_area) filtered.push_back(path);
    }
    if (filtered.empty()) return Geometry();
    return clipper_paths_to_geometry(filtered);
}

Rings ToolSwitchingStrategy::generate_pocket_rings(const Geometry& geometry, double tool_radius,
                                                   double stepover) const {
    // Tested before the region, so a bad stepover throws even for an empty one. A step of zero
    // would repeat the same level, and a negative one would grow it.
    if (!(std::isfinite(stepover) && stepover > 0.0))
        throw ValueError("stepover must be a positive number, got " + float_repr(stepover));
    Rings rings;
    if (is_missing(geometry)) return rings;
    ClipperPaths paths = geometry_to_clipper_paths(geometry);
    if (paths.empty()) return rings;
    paths = clipper_clean(paths);
    if (paths.empty()) return rings;

    // The first inset puts the tool's edge on the wall. A 20 mm square with radius 3 and stepover
    // 2.4 gives squares of 14, 9.2 and 4.4 mm, after which nothing is left.
    ClipperPaths current = clipper_offset(paths, -tool_radius);
    const double min_area = tool_radius * stepover * 0.1;
    // Every level is smaller than the one before, so the chain ends by itself;
    // the guard only catches a geometry engine that stops shrinking.
    int loop_guard = 0;
    while (!current.empty()) {
        if (++loop_guard > pocket::MAX_FILL_DEPTH) {
            switching_log().warning("Pocket rings stopped at the limit of " + std::to_string(pocket::MAX_FILL_DEPTH) +
                                    " levels; part of the region may be left uncut");
            break;
        }
        // Each level is offset from the previous one, so cleaning here keeps the points added by
        // round joins from piling up.
        current = clipper_clean(current);
        if (current.empty()) break;
        // The total decides whether the chain goes on, while the test below drops single small
        // rings. A dropped ring still takes part in the next inset.
        if (compute_paths_area(current) < min_area) break;
        for (const auto& path : current) {
            if (path.size() >= 3 && pocket::path_area_mm2(path) >= min_area)
                rings.push_back(clipper_path_to_coords(path));
        }
        current = clipper_offset(current, -stepover);
    }
    return rings;
}

ToolSwitchingStrategy create_tool_switching_strategy(double rough, double finish, double ratio, double epsilon) {
    return ToolSwitchingStrategy(rough, finish, ratio, epsilon);
}

}  // namespace ormavex::tool_switching
