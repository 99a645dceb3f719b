#pragma once
// Pocket toolpath: the pocket parameter record, the strategy and milling-direction
// enumerations, and the layered pocket flows built on the region geometry of
// pocket_regions.h.
#include <map>
#include <memory>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gcode/path_points.h"
#include "geometry/corner_arcs.h"
#include "geometry/geos_geometry.h"
#include "toolpaths/base.h"
#include "toolpaths/pocket/pocket_regions.h"

namespace ormavex {

/// How a pocket is cleared.
enum class PocketStrategy {
    OFFSET_SPIRAL,   ///< contour-parallel rings: the region inset again and again by the stepover
    PARALLEL_LINES,  ///< parallel scan lines at `raster_angle`, linked into zig-zag runs, plus one contour pass
};

/// The external spelling of a strategy ("offset_spiral", "parallel_lines").
const char* pocket_strategy_value(PocketStrategy strategy);
/// The strategy spelled `value`; ValueError "'<value>' is not a valid PocketStrategy" otherwise.
PocketStrategy parse_pocket_strategy(const std::string& value);

namespace pocket {
/// Direction of travel along the pocket's contours. Carried by PocketParams for
/// the callers; no pocket flow reads it. Distinct from the outline toolpath's
/// enumeration of the same name, hence its own namespace.
enum class MillingDirection {
    CLIMB,         ///< "climb"
    CONVENTIONAL,  ///< "conventional"
};
}  // namespace pocket

/// The pocket toolpath's milling direction (see pocket::MillingDirection).
using MillingDirection = pocket::MillingDirection;

/// The external spelling of a milling direction ("climb", "conventional").
const char* milling_direction_value(pocket::MillingDirection direction);
/// The direction spelled `value`; ValueError "'<value>' is not a valid MillingDirection" otherwise.
pocket::MillingDirection parse_milling_direction(const std::string& value);

/// How one pocket is to be machined. Lengths in millimetres, angles in degrees.
/// Depths, depth per pass and stepover ratios are used by their magnitude; the
/// flows clamp the ratios to [0.01, 1.0]. The toolpath never changes the record.
struct PocketParams {
    /// Cutter of the single-tool flows; the rough and finish tool wherever their own diameter is unset or 0.
    double tool_diameter;
    /// Target depth below the stock top.
    double depth;
    /// Depth of the pocket's own top; the layers begin below it.
    double start_depth = 0.0;
    /// Depth of one layer (never below 1e-09).
    double depth_per_pass = 1.0;
    /// Stepover as a fraction of the (rough) tool diameter.
    double stepover_ratio = 0.4;
    PocketStrategy strategy = PocketStrategy::OFFSET_SPIRAL;
    /// Carried for the callers; read by no pocket flow.
    pocket::MillingDirection milling_direction = pocket::MillingDirection::CLIMB;
    /// Carried; read by no pocket flow.
    bool start_from_center = false;
    /// Direction of the scan lines of PARALLEL_LINES, counter-clockwise from X.
    double raster_angle = 0.0;
    /// "legacy": the first layer lies one step below start_depth; "inclusive": at start_depth.
    std::string start_depth_mode = "legacy";
    /// True: two tools, every point and separator tagged with its tool index.
    bool enable_tool_switching = false;
    std::optional<double> rough_tool_diameter;
    std::optional<double> finish_tool_diameter;
    /// Exactly "ball_nose" selects the layer-coupled flat-plus-ball-nose flow.
    std::string finish_tool_type = "flat";
    /// Finish stepover as a fraction of the finish diameter; unset: the clamped rough ratio.
    std::optional<double> finish_stepover_ratio;
    /// Leave isolated narrow first-inset regions out of the single-tool fill.
    bool skip_isolated_narrow_regions = false;
    /// Accept a simplified ring only when it stays inside the cutter-centre region.
    bool constrain_paths_to_safe_region = false;
    /// Make each level of the contour-parallel fill of a large region strip by
    /// strip, joined at the seams: CPU time in proportion to the region's size;
    /// the rings start elsewhere and follow in another order than the one-pass
    /// levels give.
    bool levels_by_strips = false;

    PocketParams(double tool_diameter_, double depth_) : tool_diameter(tool_diameter_), depth(depth_) {}
};

namespace pocket {

/// A region of rest material: one outer boundary with the holes that lie in it.
struct RegionWithHoles {
    ClipperPath outer;
    ClipperPaths holes;
    /// The outer boundary followed by its holes, as one region for the fill.
    ClipperPaths paths() const;
};

/// Groups a region's paths into outer boundaries with their holes. Outer
/// boundaries keep their list order; each hole joins the smallest outer boundary
/// that contains it (orientation tells holes, as the engine writes them).
std::vector<RegionWithHoles> group_outer_boundaries_with_holes(const ClipperPaths& paths);

/// True when the straight link from `a` to `b` (mm) stays inside `region` along
/// its whole length: inside or on the outer boundary and never inside a hole,
/// allowing 0.001 mm for the engine's rounding of ring vertices.
bool link_stays_in_region(const Coord& a, const Coord& b, const RegionWithHoles& region);

}  // namespace pocket

/// Clears one planar pocket region layer by layer with one flat tool, two flat
/// tools (rough, finish contour, rest and sharp corners) or a flat tool coupled
/// with a ball-nose finishing tool.
///
/// The region is repaired and converted once into integer Clipper paths; every
/// flow starts from them. Single-tool flows return three-element points with
/// PATH_SEPARATOR between runs; two-tool flows tag every point and separator
/// with the tool index (0 rough, 1 finish contour, 2 rest and corners).
class PocketToolpath : public BaseToolpath {
public:
    /// Description text of the toolpath kind.
    static constexpr const char* DESCRIPTION = "挖槽刀路生成器";

    /// `geometry`: polygon, multi-polygon or collection (a null value: nothing to machine).
    PocketToolpath(Geometry geometry, PocketParams params, std::shared_ptr<GCodeSettings> settings = nullptr);

    /// The pocket's point list, from the flow that the strategy and tool switching select.
    PathPoints generate_path() override;
    /// "PocketToolpath".
    std::string toolpath_name() const override { return "PocketToolpath"; }

    /// The first-inset regions that `skip_isolated_narrow_regions` leaves out of
    /// the single-tool fill, as one polygon or multi-polygon; nullopt when the flag
    /// is off or nothing is left out.
    std::optional<Geometry> get_deferred_isolated_regions() const;

    /// Z of every cutting layer, top layer first, never empty. ValueError for a
    /// depth or depth per pass that is not finite, a depth per pass of 0, or more
    /// than MAX_LAYERS layers.
    std::vector<double> _get_layer_z_values() const;

    /// Parallel scan lines `stepover` mm apart at `angle` degrees across the region
    /// (outer boundaries and holes alike, even-odd), linked greedily into zig-zag
    /// polylines in millimetres. ValueError for a stepover that is not positive and finite.
    pocket::Rings _raster_fill_polygon(const pocket::ClipperPaths& safe_clipper_paths, double stepover,
                                       double angle) const;

    PathPoints _generate_parallel_single_tool_path();
    PathPoints _generate_parallel_two_tool_path();
    PathPoints _generate_single_tool_path();
    PathPoints _generate_two_tool_path();

    /// Flat-tool raster clearing of a zone (the pocket, or one layer's ball-centre
    /// zone): raster polylines, then the profile rings of the zone inset by the flat radius.
    pocket::Rings _generate_parallel_layer_roughing_rings(const pocket::ClipperPaths& layer_center_zone,
                                                          double rough_diameter,
                                                          double rough_step_over_ratio) const;

    /// Horizontal radius of the spherical cutter at the local surface.
    static double _ball_contact_radius(double tool_radius, double penetration_depth);
    /// Depth of the ball tip below this pocket's local top surface.
    double _ball_layer_penetration(double z) const;

    /// The layer-coupled flat-plus-ball-nose pocket.
    PathPoints _generate_ball_nose_two_tool_path(const std::vector<double>& z_vals, double rough_diameter,
                                                 double finish_diameter, double rough_step_over_ratio,
                                                 double finish_step_over_ratio,
                                                 PocketStrategy rough_strategy = PocketStrategy::OFFSET_SPIRAL);

    /// Orders region results (each a list of paths) greedily by the distance from
    /// the end of the last one to the first point of the next, from (0, 0).
    std::vector<pocket::Rings> _sort_path_groups(std::vector<pocket::Rings> groups) const;
    /// Orders single paths by nearest start from (0, 0); never joins them.
    pocket::Rings _optimize_path_order(pocket::Rings paths) const;
    /// Joins the rings of one region into merged groups where the link to the
    /// next ring is shorter than 1.5 tool diameters and either shorter than 0.1
    /// diameters or wholly inside `safe_zone` (no zone: every short link).
    pocket::Rings _optimize_and_connect_paths(const pocket::Rings& rings,
                                              const pocket::RegionWithHoles* safe_zone = nullptr) const;

    /// Lifts planar rings to the depth layers: ordered once by nearest start,
    /// simplified, repeated on every Z, with one separator between runs; tagged
    /// with `tool_idx` when given. `wall_clearance` is how far the rings' cutter
    /// centre keeps from the region's walls (unset: `tool_radius`). `num_layers` is not read.
    PathPoints _build_3d_paths(const pocket::Rings& rings, int num_layers, std::optional<int> tool_idx = std::nullopt,
                               const std::optional<std::vector<double>>& z_values = std::nullopt,
                               std::optional<double> wall_clearance = std::nullopt);

    /// Diagnostics hook of the two-tool offset flow; only logs.
    void _generate_machining_visualization(double rough_radius, double finish_radius, double rough_diameter,
                                           double finish_diameter) const;

    /// Simplifies one ring (z 0.0) before it is cut, its cutter centre keeping
    /// `wall_clearance` from the walls (unset: `tool_radius`). Arcs round sharp
    /// corners of the walls are redrawn outside the arc; stretches within 0.11 mm
    /// of that clearance from a wall move at most 0.002 mm toward it and 0.01 mm
    /// away from it; stretches farther in move at most 0.1 mm (a quarter of the
    /// clearance when that is less). With `constrain_paths_to_safe_region`, the
    /// coarsest simplification that stays in the cutter-centre region instead.
    PathPoints _simplify_ring_for_machining(const PathPoints& ring_3d,
                                            std::optional<double> wall_clearance = std::nullopt);

    /// A stepover ratio as the flows use it: its magnitude clamped to 0.01..1.
    static double _clamped_stepover_ratio(double ratio) { return std::min(std::max(0.01, std::fabs(ratio)), 1.0); }

    /// Greatest number of depth layers a pocket may have.
    static constexpr std::size_t MAX_LAYERS = 100000;

    PocketParams params;
    double tool_radius = 0.0;
    double stepover = 0.0;
    pocket::ClipperPaths clipper_paths;

private:
    /// Tools and stepovers of a two-tool flow: a rough or finish diameter that is
    /// unset or 0 falls back to the tool diameter; ratios clamped to 0.01..1.
    struct TwoToolSetup {
        double rough_diameter, finish_diameter, rough_radius, finish_radius;
        double rough_step_over_ratio, finish_step_over_ratio;
    };
    TwoToolSetup _two_tool_setup() const;
    /// The rest fill of a two-tool pocket: every outer boundary of the rest
    /// area (where the finishing tool's centre may go) filled with its own
    /// holes, the groups in order; none when there is nothing to fill.
    pocket::Rings _two_tool_rest_rings(const pocket::ClipperPaths& rest_machinable, double finish_diameter,
                                       double finish_step_over_ratio);
    /// The corner rings of a two-tool pocket: rest material that neither the
    /// rough rings nor the rest fill reach, where the finishing tool fits, in
    /// order; none when there is no such corner.
    pocket::Rings _two_tool_corner_rings(const pocket::ClipperPaths& real_rest_material,
                                         const pocket::ClipperPaths& rest_machinable, double finish_radius,
                                         double finish_diameter);

    /// Coarsest simplification of a ring that stays in the cutter-centre region.
    PathPoints _simplify_ring_in_safe_region(const PathPoints& ring_3d);

    /// A stretch of a ring that runs along a wall, thinned by at most 0.002 mm
    /// toward the wall and 0.01 mm away from it, any new corner inside `centre_zone`.
    PathPoints _thin_wall_stretch(const PathPoints& stretch, const pocket::PointLocator& centre_zone) const;
    /// A ring's arcs round sharp corners of the walls, redrawn outward with fewer
    /// points where the cutter centre stays in `centre_zone`.
    PathPoints _round_corners_outward(const PathPoints& ring_3d, double clearance, const CornerIndex& corners,
                                      const pocket::PointLocator& centre_zone) const;

    /// Per wall clearance: the region shrunk past the rings' wall stretches, and
    /// the zone the cutter centre may visit.
    struct RingZones {
        bool built = false;
        pocket::ClipperPaths core, centre;
        std::unique_ptr<pocket::PointLocator> core_locator, centre_locator;
    };
    std::map<double, RingZones> _ring_zones;
    /// The zones of a wall clearance, built on first use.
    const RingZones& _ring_zones_for(double clearance);
    /// The region's corners, built on first use.
    const CornerIndex& _corner_index();
    /// One ring simplified as _simplify_ring_for_machining does (not the
    /// constrained form), with the zones and corners at hand; reads only, so
    /// many rings may be simplified at once.
    PathPoints _simplify_ring_in_zones(const PathPoints& ring_3d, double clearance, const RingZones& zones,
                                       const CornerIndex& corners) const;
    /// The region's vertices, the corners the rings go round.
    std::optional<CornerIndex> _corners;
    /// Cutter-centre region, filled on the first constrained simplification.
    std::optional<Geometry> _safe_center_region;
    /// The cutter-centre region grown by 0.002 mm, prepared for coverage tests.
    std::optional<PreparedGeometry> _safe_with_tolerance;

    /// Rest fill of one region with its holes, rings linked inside the region.
    pocket::Rings fill_and_link_rest_region(const pocket::RegionWithHoles& region, double finish_diameter,
                                            double step_over_ratio) const;
    /// Rest fill of every outer boundary of `rest` with its own holes, in the
    /// order of group_outer_boundaries_with_holes, each linked inside its region.
    pocket::Rings fill_and_link_rest_area(const pocket::ClipperPaths& rest, double finish_diameter,
                                          double step_over_ratio) const;
};

/// Builds a PocketToolpath for the region and returns its G-code text.
std::string generate_pocket_gcode(Geometry polygon, PocketParams params,
                                  std::shared_ptr<GCodeSettings> settings = nullptr);

}  // namespace ormavex
