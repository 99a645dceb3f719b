/*
 * Splits one two-tool pocket run into separate lists for a flat tool and a ball-nose tool, and
 * cuts ball-nose grooves along lines. The constructor repairs the geometry and checks the
 * parameters; the first request for a non-empty path runs the pocket and caches its tagged points.
 * Roughing, semifinishing and finishing are then filters over that shared list, by tool index and
 * z, so they can be asked for in any order. Grooves need no object and share the V-carving helpers
 * for pass depths and runs.
 */
#include "toolpaths/carving/vector_ball_nose_carving.h"

#include <cmath>
#include <utility>

#include "toolpaths/pocket/pocket.h"
#include "toolpaths/carving/vector_v_carving.h"
#include "utils/errors.h"

namespace ormavex {

VectorBallNoseCarvingToolpath::VectorBallNoseCarvingToolpath(const Geometry& geometry_,
                                                             const VectorBallNoseParams& params_,
                                                             std::shared_ptr<GCodeSettings> settings_)
    : geometry(geometry_.is_null() ? Geometry() : geometry_.buffer_zero()),
      params(params_),
      settings(settings_ ? std::move(settings_) : std::make_shared<GCodeSettings>()),
      tool_radius(params.ball_tool_diameter / 2) {
    _validate();
}

// Runs last in the constructor, on the repaired geometry, so a shape that the zero-width buffer
// reduces to nothing is rejected too. The negated comparisons also turn away NaN, which would slip
// through a plain "<= 0" test.
void VectorBallNoseCarvingToolpath::_validate() const {
    if (geometry.is_null() || geometry.is_empty()) throw ValueError("Ball-nose SVG geometry is empty");
    if (!(params.flat_tool_diameter > 0) || !(params.ball_tool_diameter > 0))
        throw ValueError("Tool diameters must be greater than zero");
    if (!(params.target_depth > 0) || !(params.depth_per_pass > 0))
        throw ValueError("Ball-nose depth and depth-per-pass must be greater than zero");
    if (params.ball_stepover) {
        if (!(*params.ball_stepover > 0))
            throw ValueError("Ball-nose stepover must be greater than zero when provided");
        if (*params.ball_stepover > params.ball_tool_diameter)
            throw ValueError("Ball-nose stepover cannot exceed the tool diameter");
    }
}

const PathPoints& VectorBallNoseCarvingToolpath::_combined_path() {
    if (_combined_path_cache) return *_combined_path_cache;
    // The pocket takes a stepover as a fraction of the diameter, so a length is converted: 0.6 mm
    // on a 3 mm ball gives 0.2. The division relies on the diameter having been checked as
    // positive.
    const double finish_ratio =
        params.ball_stepover ? *params.ball_stepover / params.ball_tool_diameter : params.stepover_ratio;
    PocketParams pocket_params(params.flat_tool_diameter, params.target_depth);
    pocket_params.depth_per_pass = params.depth_per_pass;
    pocket_params.stepover_ratio = params.stepover_ratio;
    pocket_params.strategy = PocketStrategy::OFFSET_SPIRAL;
    pocket_params.enable_tool_switching = true;
    pocket_params.rough_tool_diameter = params.flat_tool_diameter;
    pocket_params.finish_tool_diameter = params.ball_tool_diameter;
    pocket_params.finish_tool_type = "ball_nose";
    pocket_params.finish_stepover_ratio = finish_ratio;
    PocketToolpath pocket(geometry, pocket_params, settings);
    // The cache is set only after the run succeeds, so a run that throws leaves it empty and the
    // next call tries again.
    _combined_path_cache = pocket.generate_path();
    return *_combined_path_cache;
}

PathPoints VectorBallNoseCarvingToolpath::_extract(const std::set<int>& tool_indices,
                                                   const std::function<bool(double)>& depth_predicate) {
    const PathPoints& combined = _combined_path();
    PathPoints result;
    // True while the previous input point was kept. A separator or a rejected point ends the run,
    // so kept points on either side of a gap are not joined by a cut across it.
    bool active = false;
    for (const Point3& p : combined) {
        if (p.is_separator()) {
            active = false;
            continue;
        }
        const bool accepted = p.is_tagged() && tool_indices.count(p.tool) > 0 &&
                              (!depth_predicate || depth_predicate(p.z));
        if (!accepted) {
            active = false;
            continue;
        }
        // The separator is written only when a new run starts, so the result neither begins nor
        // ends with one and never holds two in a row.
        if (!active && !result.empty()) result.push_back(PATH_SEPARATOR);
        result.emplace_back(p.x, p.y, p.z);
        active = true;
    }
    return result;
}

PathPoints VectorBallNoseCarvingToolpath::generate_roughing_path() { return _extract({0}); }

PathPoints VectorBallNoseCarvingToolpath::generate_floor_finishing_path() const { return {}; }

PathPoints VectorBallNoseCarvingToolpath::generate_ball_semifinishing_path() {
    const double final_z = -params.target_depth;
    // Takes what lies above the final depth by more than the tolerance, the counterpart of the
    // finishing filter. With a target depth of 3, a ball point at z = -2 comes here and one at z =
    // -3 goes to finishing.
    return _extract({1, 2}, [final_z](double z) { return z > final_z + EPSILON; });
}

PathPoints VectorBallNoseCarvingToolpath::generate_finishing_path() {
    const double final_z = -params.target_depth;
    return _extract({1, 2}, [final_z](double z) { return std::fabs(z - final_z) <= EPSILON; });
}

PathPoints generate_ball_groove_path(const Geometry& geometry, double target_depth, double depth_per_pass) {
    // Tested before the depths, so an empty geometry gives an empty list even when the depths are
    // invalid.
    if (geometry.is_null() || geometry.is_empty()) return {};
    if (!(target_depth > 0) || !(depth_per_pass > 0))
        throw ValueError("Ball-groove depth and depth-per-pass must be greater than zero");

    const GeometryType kind = geometry.type();
    if (kind != GeometryType::LineString && kind != GeometryType::LinearRing && kind != GeometryType::MultiLineString)
        throw ValueError("Ball groove requires an open LineString or MultiLineString");
    // A single line is its own only part.
    std::vector<Geometry> lines = geometry.parts();
    if (geometry.has_z()) throw ValueError("Ball groove line vertices must be (x, y) pairs, not (x, y, z)");

    std::vector<CoordList> coords;
    coords.reserve(lines.size());
    for (const Geometry& line : lines) {
        // An empty member line has no run to cut (and must not leave a separator).
        if (!line.is_empty()) coords.push_back(line.coords());
    }

    PathPoints result;
    // The step doubles as the first depth: 1 mm per pass to a target of 2.5 gives passes at 1, 2
    // and 2.5.
    for (double depth : vector_v_carving::depth_passes(depth_per_pass, depth_per_pass, target_depth)) {
        for (const CoordList& line : coords) vector_v_carving::append_run(result, line, depth);
    }
    return result;
}

}  // namespace ormavex
