#include "toolpaths/pocket/pocket.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/corner_arcs.h"
#include "optimize/path_order.h"
#include "optimize/simplify.h"
#include "platform/parallel.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

using pocket::ClipperPath;
using pocket::ClipperPaths;
using pocket::Ring;
using pocket::Rings;

const char* pocket_strategy_value(PocketStrategy strategy) {
    switch (strategy) {
        case PocketStrategy::OFFSET_SPIRAL: return "offset_spiral";
        case PocketStrategy::PARALLEL_LINES: return "parallel_lines";
    }
    return "offset_spiral";
}

PocketStrategy parse_pocket_strategy(const std::string& value) {
    if (value == "offset_spiral") return PocketStrategy::OFFSET_SPIRAL;
    if (value == "parallel_lines") return PocketStrategy::PARALLEL_LINES;
    throw ValueError("'" + value + "' is not a valid PocketStrategy");
}

const char* milling_direction_value(pocket::MillingDirection direction) {
    switch (direction) {
        case pocket::MillingDirection::CLIMB: return "climb";
        case pocket::MillingDirection::CONVENTIONAL: return "conventional";
    }
    return "climb";
}

pocket::MillingDirection parse_milling_direction(const std::string& value) {
    if (value == "climb") return pocket::MillingDirection::CLIMB;
    if (value == "conventional") return pocket::MillingDirection::CONVENTIONAL;
    throw ValueError("'" + value + "' is not a valid MillingDirection");
}

namespace {

/// Rings of this many points together are simplified on all cores.
constexpr std::size_t PARALLEL_SIMPLIFY_MIN_POINTS = 50000;

/// A tool diameter that the flows can step with: positive and finite.
void require_usable_diameter(const char* name, double value) {
    if (!(std::isfinite(value) && value > 0.0)) {
        throw ValueError(std::string(name) + " must be a positive finite number, got " + float_repr(value));
    }
}

void require_finite(const char* name, double value) {
    if (!std::isfinite(value)) throw ValueError(std::string(name) + " must be a finite number, got " + float_repr(value));
}

}  // namespace

PocketToolpath::PocketToolpath(Geometry geometry_, PocketParams params_, std::shared_ptr<GCodeSettings> settings_)
    : BaseToolpath(std::move(geometry_), std::move(settings_)), params(std::move(params_)) {
    if (!geometry.is_null() && !geometry.is_valid()) geometry = geometry.buffer_zero();
    tool_radius = params.tool_diameter / 2.0;
    stepover = params.tool_diameter * params.stepover_ratio;
    clipper_paths = pocket::geometry_to_clipper_paths(geometry);
    if (!clipper_paths.empty()) clipper_paths = pocket::clipper_simplify(clipper_paths);
}

PathPoints PocketToolpath::generate_path() {
    require_usable_diameter("tool_diameter", params.tool_diameter);
    for (const auto& [name, value] : {std::pair{"rough_tool_diameter", params.rough_tool_diameter},
                                      std::pair{"finish_tool_diameter", params.finish_tool_diameter}}) {
        if (params.enable_tool_switching && value && *value != 0.0) require_usable_diameter(name, *value);
    }
    if (params.strategy == PocketStrategy::PARALLEL_LINES) {
        return params.enable_tool_switching ? _generate_parallel_two_tool_path()
                                            : _generate_parallel_single_tool_path();
    }
    return params.enable_tool_switching ? _generate_two_tool_path() : _generate_single_tool_path();
}

std::vector<double> PocketToolpath::_get_layer_z_values() const {
    require_finite("depth", params.depth);
    require_finite("depth_per_pass", params.depth_per_pass);
    require_finite("start_depth", params.start_depth);
    const double target_depth_val = std::fabs(params.depth);
    if (target_depth_val <= 0.0) return {0.0};
    const double depth_step = std::max(1e-09, std::fabs(params.depth_per_pass));
    double start_depth_val = std::max(0.0, std::fabs(params.start_depth));
    if (params.start_depth_mode == "inclusive") start_depth_val = std::max(0.0, start_depth_val - depth_step);

    if ((target_depth_val - start_depth_val) / depth_step > static_cast<double>(MAX_LAYERS)) {
        throw ValueError("depth_per_pass " + float_repr(params.depth_per_pass) + " gives more than " +
                         std::to_string(MAX_LAYERS) + " depth layers for depth " + float_repr(params.depth));
    }
    std::vector<double> z_vals;
    double curr_z = start_depth_val;
    while (curr_z < target_depth_val - 1e-05) {
        curr_z = std::min(curr_z + depth_step, target_depth_val);
        z_vals.push_back(-curr_z);
    }
    if (z_vals.empty()) return {-target_depth_val};
    return z_vals;
}

PathPoints PocketToolpath::_build_3d_paths(const Rings& rings, int /*num_layers*/, std::optional<int> tool_idx,
                                           const std::optional<std::vector<double>>& z_values,
                                           std::optional<double> wall_clearance) {
    PathPoints output;
    if (rings.empty()) return output;

    std::vector<const Ring*> remaining;
    remaining.reserve(rings.size());
    for (const Ring& r : rings) {
        if (r.size() >= 2) remaining.push_back(&r);
    }

    // Greedy nearest-start order from the origin; rings are never reversed.
    std::vector<PointXY> starts, ends;
    starts.reserve(remaining.size());
    ends.reserve(remaining.size());
    for (const Ring* ring : remaining) {
        starts.push_back({ring->front().x, ring->front().y});
        ends.push_back({ring->back().x, ring->back().y});
    }
    std::vector<const Ring*> ordered;
    ordered.reserve(remaining.size());
    for (const std::size_t k : nearest_start_chain(starts, ends)) ordered.push_back(remaining[k]);

    const std::vector<double> zs = z_values ? *z_values : _get_layer_z_values();
    if (ordered.empty() || zs.empty()) return output;

    // The simplification sees the same ring (z 0.0) on every layer, so it is
    // computed once per ring and repeated.
    // The offset rings run with the material on the clockwise-turning cutter's
    // right (climb: walls counter-clockwise, islands clockwise); conventional
    // milling runs every closed ring the other way round, from the same start.
    const bool reverse_rings = params.milling_direction == pocket::MillingDirection::CONVENTIONAL;
    auto lifted = [&](const Ring& ring) {
        PathPoints ring_3d;
        ring_3d.reserve(ring.size());
        for (const Coord& p : ring) ring_3d.emplace_back(p.x, p.y, 0.0);
        if (reverse_rings && ring.size() > 2 && ring.front() == ring.back())
            std::reverse(ring_3d.begin(), ring_3d.end());
        return ring_3d;
    };
    std::vector<PathPoints> simplified(ordered.size());
    std::size_t points = 0;
    for (const Ring* ring : ordered) points += ring->size();
    if (points >= PARALLEL_SIMPLIFY_MIN_POINTS && !params.constrain_paths_to_safe_region) {
        // Each ring is simplified on its own against zones built beforehand:
        // large regions share the work out over all cores.
        const double clearance = wall_clearance ? *wall_clearance : tool_radius;
        const RingZones& zones = _ring_zones_for(clearance);
        const CornerIndex& corners = _corner_index();
        parallel_pieces(ordered.size(), 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k)
                simplified[k] = _simplify_ring_in_zones(lifted(*ordered[k]), clearance, zones, corners);
        });
    } else {
        for (std::size_t k = 0; k < ordered.size(); ++k)
            simplified[k] = _simplify_ring_for_machining(lifted(*ordered[k]), wall_clearance);
    }
    std::size_t total = 0;
    for (const PathPoints& ring : simplified) total += ring.size() + 1;
    output.reserve(total * zs.size());
    const Point3 separator = tool_idx ? tool_marker(*tool_idx) : PATH_SEPARATOR;
    for (double z : zs) {
        for (const PathPoints& ring : simplified) {
            if (ring.empty()) continue;
            if (!output.empty()) output.push_back(separator);
            for (const Point3& p : ring) {
                if (tool_idx) output.emplace_back(p.x, p.y, z, *tool_idx);
                else output.emplace_back(p.x, p.y, z);
            }
        }
    }
    return output;
}

namespace {

/// How far a ring's wall stretch may come nearer the wall where thinning moves
/// it: what the cutter may reach into the wall.
constexpr double WALL_TOLERANCE = 0.002;
/// How far a ring's wall stretch may stand off the wall where thinning moves it
/// away: the material it may leave on a wall.
constexpr double WALL_LEFTOVER = 0.01;
/// Chord tolerance of ring stretches far from every wall (and never above a
/// quarter of the cutter's radius, so that neighbouring rings still overlap).
constexpr double INNER_TOLERANCE = 0.1;
/// Regions of this many vertices or more have their ring zones built on two cores.
constexpr std::size_t PARALLEL_ZONES_MIN_POINTS = 20000;

/// Whether the region is large enough to have its ring zones built on other cores.
bool zones_in_parallel(const pocket::ClipperPaths& paths) {
    std::size_t points = 0;
    for (const ClipperPath& path : paths) points += path.size();
    return points >= PARALLEL_ZONES_MIN_POINTS;
}

/// The points of a ring that lie inside the located region.
std::vector<bool> points_inside(const PathPoints& ring, const pocket::PointLocator& region) {
    std::vector<bool> inside(ring.size(), false);
    for (std::size_t i = 0; i < ring.size(); ++i) inside[i] = region.inside_mm(ring[i].x, ring[i].y);
    return inside;
}

}  // namespace

const PocketToolpath::RingZones& PocketToolpath::_ring_zones_for(double clearance) {
    RingZones& zones = _ring_zones[clearance];
    if (!zones.built) {
        const double inner = std::min(INNER_TOLERANCE, 0.25 * clearance);
        auto build = [&](std::size_t zone) {
            if (zone == 0) {
                zones.core = pocket::detail::inset_area(clipper_paths, clearance + inner + 0.01);
                zones.core_locator = std::make_unique<pocket::PointLocator>(zones.core);
            } else {
                zones.centre = pocket::detail::inset_area(clipper_paths, clearance - 0.001);
                zones.centre_locator = std::make_unique<pocket::PointLocator>(zones.centre);
            }
        };
        // The two zones of a large region are offset side by side.
        if (zones_in_parallel(clipper_paths)) {
            parallel_pieces(2, 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t zone = begin; zone < end; ++zone) build(zone);
            });
        } else {
            build(0);
            build(1);
        }
        zones.built = true;
    }
    return zones;
}

const CornerIndex& PocketToolpath::_corner_index() {
    if (!_corners) {
        CoordList corners;
        for (const ClipperPath& path : clipper_paths) {
            const pocket::Ring coords = pocket::clipper_path_to_coords(path, false);
            corners.insert(corners.end(), coords.begin(), coords.end());
        }
        _corners.emplace(corners, std::max(tool_radius, 0.5));
    }
    return *_corners;
}

PathPoints PocketToolpath::_simplify_ring_for_machining(const PathPoints& ring_3d,
                                                        std::optional<double> wall_clearance) {
    if (params.constrain_paths_to_safe_region) return _simplify_ring_in_safe_region(ring_3d);
    if (ring_3d.size() < 3) return ring_3d;
    const double clearance = wall_clearance ? *wall_clearance : tool_radius;
    const RingZones& zones = _ring_zones_for(clearance);
    return _simplify_ring_in_zones(ring_3d, clearance, zones, _corner_index());
}

PathPoints PocketToolpath::_simplify_ring_in_zones(const PathPoints& ring_3d, double clearance,
                                                   const RingZones& zones, const CornerIndex& corners) const {
    if (ring_3d.size() < 3) return ring_3d;
    // Points far enough from every wall may move by the inner tolerance; the rest,
    // which set the walls, keep to the wall tolerance. The ring is cut where the
    // two meet, and each piece is thinned as its points allow.
    const double inner = std::min(INNER_TOLERANCE, 0.25 * clearance);
    const PathPoints ring = _round_corners_outward(ring_3d, clearance, corners, *zones.centre_locator);
    const std::vector<bool> deep = points_inside(ring, *zones.core_locator);
    const std::size_t n = ring.size();
    if (std::all_of(deep.begin(), deep.end(), [&](bool d) { return d == deep.front(); }))
        return deep.front() ? simplify_path(ring, inner) : _thin_wall_stretch(ring, *zones.centre_locator);
    PathPoints result{ring.front()};
    std::size_t from = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const bool cut = i == n - 1 || deep[i] != deep[i - 1] || deep[i] != deep[i + 1];
        if (!cut) continue;
        // Every point strictly between `from` and `i` is of one kind.
        PathPoints piece(ring.begin() + static_cast<std::ptrdiff_t>(from),
                         ring.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        PathPoints thinned = i - from > 1 && deep[from + 1] ? simplify_path(piece, inner)
                                                              : _thin_wall_stretch(piece, *zones.centre_locator);
        result.insert(result.end(), thinned.begin() + 1, thinned.end());
        from = i;
    }
    return result;
}

PathPoints PocketToolpath::_thin_wall_stretch(const PathPoints& stretch, const pocket::PointLocator& centre_zone) const {
    if (stretch.size() < 3) return stretch;
    CoordList path;
    path.reserve(stretch.size());
    for (const Point3& p : stretch) path.push_back({p.x, p.y});
    auto in_zone = [&](Coord q) -> bool {
        return centre_zone.inside_mm(q.x, q.y);
    };
    // The wall lies on the side where the stretch leaves the zone. One edge
    // cannot tell: where a ring starts in a sharp turn, the point beside its
    // first edge may fall outside the zone on the side away from the wall, and
    // the whole stretch would then be thinned with the leftover's tolerance
    // toward the wall. So each edge whose two sides differ votes by its
    // length; the first edge decides only where none differs.
    std::optional<bool> first_edge;
    double right_votes = 0.0, left_votes = 0.0;
    for (std::size_t k = 1; k < path.size(); ++k) {
        const double dx = path[k].x - path[k - 1].x, dy = path[k].y - path[k - 1].y, len = std::hypot(dx, dy);
        if (len < 1e-6) continue;
        const Coord mid{(path[k].x + path[k - 1].x) / 2, (path[k].y + path[k - 1].y) / 2};
        const bool right_out = !in_zone({mid.x + 0.01 * dy / len, mid.y - 0.01 * dx / len});
        const bool left_out = !in_zone({mid.x - 0.01 * dy / len, mid.y + 0.01 * dx / len});
        if (!first_edge) first_edge = right_out;
        if (right_out && !left_out) right_votes += len;
        else if (left_out && !right_out) left_votes += len;
    }
    const bool wall_on_right =
        right_votes != left_votes ? right_votes > left_votes : first_edge.value_or(true);
    if (!wall_on_right) std::reverse(path.begin(), path.end());
    CoordList thinned = thin_along_wall(path, WALL_TOLERANCE, WALL_LEFTOVER, in_zone);
    if (!wall_on_right) std::reverse(thinned.begin(), thinned.end());
    PathPoints out;
    out.reserve(thinned.size());
    for (const Coord& q : thinned) out.emplace_back(q.x, q.y, stretch.front().z);
    return out;
}

PathPoints PocketToolpath::_round_corners_outward(const PathPoints& ring_3d, double clearance,
                                                  const CornerIndex& corners,
                                                  const pocket::PointLocator& centre_zone) const {
    CoordList path;
    path.reserve(ring_3d.size());
    for (const Point3& p : ring_3d) path.push_back({p.x, p.y});
    CoordList rounded = circumscribe_corner_arcs(path, corners, clearance, 1e-4, [&](Coord q) -> bool {
        return centre_zone.inside_mm(q.x, q.y);
    });
    if (rounded.size() == path.size()) return ring_3d;
    PathPoints out;
    out.reserve(rounded.size());
    for (const Coord& q : rounded) out.emplace_back(q.x, q.y, ring_3d.front().z);
    return out;
}

PathPoints PocketToolpath::_simplify_ring_in_safe_region(const PathPoints& ring_3d) {
    if (!_safe_center_region) {
        _safe_center_region = geometry.is_null() ? Geometry::empty(GeometryType::Polygon)
                                                 : geometry.buffer(-tool_radius);
    }
    if (_safe_center_region->is_empty()) return ring_3d;
    // The tolerance region depends only on the cutter-centre region; it is
    // built once and prepared for the repeated coverage tests.
    if (!_safe_with_tolerance) _safe_with_tolerance.emplace(_safe_center_region->buffer(0.002));

    for (double epsilon = 0.1; epsilon >= 0.001; epsilon *= 0.5) {
        PathPoints candidate = simplify_path(ring_3d, epsilon);
        if (candidate.size() >= 2) {
            CoordList line;
            line.reserve(candidate.size());
            for (const Point3& p : candidate) line.push_back({p.x, p.y});
            if (_safe_with_tolerance->covers(Geometry::line_string(line))) return candidate;
        }
    }
    return ring_3d;
}

PocketToolpath::TwoToolSetup PocketToolpath::_two_tool_setup() const {
    TwoToolSetup s{};
    s.rough_diameter = params.rough_tool_diameter && *params.rough_tool_diameter != 0.0 ? *params.rough_tool_diameter
                                                                                        : params.tool_diameter;
    s.finish_diameter = params.finish_tool_diameter && *params.finish_tool_diameter != 0.0
                            ? *params.finish_tool_diameter
                            : params.tool_diameter;
    s.rough_radius = s.rough_diameter / 2.0;
    s.finish_radius = s.finish_diameter / 2.0;
    s.rough_step_over_ratio = _clamped_stepover_ratio(params.stepover_ratio);
    s.finish_step_over_ratio =
        _clamped_stepover_ratio(params.finish_stepover_ratio ? *params.finish_stepover_ratio : s.rough_step_over_ratio);
    return s;
}

PathPoints PocketToolpath::_generate_single_tool_path() {
    PathPoints all_paths;
    const std::vector<double> z_vals = _get_layer_z_values();
    const int num_layers = z_vals.empty() ? 1 : static_cast<int>(z_vals.size());
    if (clipper_paths.empty()) return all_paths;
    const double step_over_ratio = _clamped_stepover_ratio(params.stepover_ratio);
    const double buffer = params.tool_diameter / 2.0;
    Rings all_contours;
    auto fill = [&] {
        all_contours = pocket::buffer_and_collect_geometries_clipper(clipper_paths, buffer, params.tool_diameter,
                                                                     step_over_ratio, 0, std::nullopt,
                                                                     params.skip_isolated_narrow_regions,
                                                                     params.levels_by_strips);
    };
    // A large region's rings are simplified within zones at the tool radius
    // from its walls: they are built on other cores while the rings are made.
    if (zones_in_parallel(clipper_paths) && !params.constrain_paths_to_safe_region) {
        parallel_pieces(2, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t task = begin; task < end; ++task) {
                if (task == 0)
                    fill();
                else
                    _ring_zones_for(tool_radius);
            }
        });
    } else {
        fill();
    }
    return _build_3d_paths(all_contours, num_layers);
}

std::optional<Geometry> PocketToolpath::get_deferred_isolated_regions() const {
    if (!params.skip_isolated_narrow_regions) return std::nullopt;
    if (clipper_paths.empty()) return std::nullopt;
    const double radius = params.tool_diameter / 2.0;
    const double target_step =
        params.tool_diameter * _clamped_stepover_ratio(params.stepover_ratio);

    // The same first level, with the same partition, as the fill that skipped them.
    const ClipperPaths skipped = pocket::partition_first_fill_level(clipper_paths, radius, radius, target_step).skipped;

    std::vector<Geometry> polygons;
    for (const ClipperPath& path : skipped) {
        if (path.size() < 3) continue;
        polygons.push_back(Geometry::polygon(pocket::clipper_path_to_coords(path, true)));
    }
    if (polygons.empty()) return std::nullopt;
    return Geometry::union_all(polygons).buffer_zero();
}

std::string generate_pocket_gcode(Geometry polygon, PocketParams params, std::shared_ptr<GCodeSettings> settings) {
    PocketToolpath toolpath(std::move(polygon), std::move(params), std::move(settings));
    return toolpath.generate_gcode();
}

}  // namespace ormavex
