#pragma once
// Vector V-carving of closed shapes (a flat end mill clears inside the final
// V-wall envelope, then a V-bit follows ever deeper inward offsets of the
// outline) and V-grooves along drawn lines.
#include <memory>
#include <vector>

#include "gcode/generator.h"
#include "gcode/path_points.h"
#include "geometry/geos_geometry.h"
#include "tools/v_bit.h"

namespace ormavex {

namespace vector_v_carving {
/// Depth tolerance of the reach check and of the last depth step, mm.
inline constexpr double EPSILON = 1e-06;
/// Most depth passes one carving or groove may have; more means a step so small
/// compared with the depth that the job could never be machined.
inline constexpr std::size_t MAX_DEPTH_PASSES = 100000;

/// The pass depths of a carving: `first`, then running sums of `step` while they
/// stay more than EPSILON short of `target`, then `target` itself. ValueError
/// when that would be more than MAX_DEPTH_PASSES passes.
std::vector<double> depth_passes(double first, double step, double target);

/// Appends one run at depth `depth` (z = -depth), with a separator before it
/// when the list already holds points.
void append_run(PathPoints& result, const CoordList& run, double depth);
}  // namespace vector_v_carving

/// Parameters of one vector V-carving; an immutable value. Lengths in mm,
/// angles in degrees.
struct VectorVCarveParams {
    /// Diameter of the flat end mill of the pre-clearing.
    const double flat_tool_diameter;
    /// Included angle of the V-bit.
    const double v_bit_angle;
    /// Nominal (largest cutting) diameter of the V-bit.
    const double v_bit_max_diameter;
    /// Final carving depth below the stock top, positive.
    const double target_depth;
    /// Largest depth step of the pre-clearing layers and of the V-bit passes.
    const double depth_per_pass;
    /// Stepover of the flat tool as a fraction of its diameter (handed to the pocket).
    const double stepover_ratio;
    /// Largest radial distance between two successive V-bit rings.
    const double v_bit_stepover;
    /// Width of the V-bit's flat tip.
    const double tip_diameter = 0.1;

    bool operator==(const VectorVCarveParams&) const = default;
};

/// Checks that a V-bit can cut `target_depth`: angle strictly between 0 and 180,
/// a positive tip no wider than the nominal diameter, a positive depth, and a
/// cutting width at that depth within the nominal diameter (plus EPSILON).
/// ValueError with the text of the first check that fails.
void validate_v_bit_depth(double angle, double tip_diameter, double max_diameter, double target_depth);

/// V-carves one closed shape in two programs: the flat tool's pre-clearing of
/// the region inside the final V-wall envelope, and the V-bit's rings, each the
/// outline inset by the cone's contact radius at its pass depth.
class VectorVCarvingToolpath {
public:
    /// Depth tolerance (the module's EPSILON).
    static constexpr double EPSILON = vector_v_carving::EPSILON;

    /// `geometry` is repaired by a zero-width buffer (a null geometry stays null);
    /// `settings` null means a default record. ValueError on bad input.
    VectorVCarvingToolpath(const Geometry& geometry, const VectorVCarveParams& params,
                           std::shared_ptr<GCodeSettings> settings = nullptr);

    /// The flat tool's pre-clearing (a one-tool offset-spiral pocket of the region
    /// inside the deepest V-bit ring); empty when that region is empty.
    PathPoints generate_roughing_path() const;
    /// The V-bit's closed rings, shallowest depth first, one run per ring; then,
    /// at the target depth, the floor passes: where the flat floor is too narrow
    /// for the flat tool, the V-bit clears it with its tip, on rings inset from
    /// the deepest one by less than the tip's width.
    PathPoints generate_finishing_path() const;
    /// The same with its floor passes given, as _floor_passes() makes them.
    PathPoints generate_finishing_path(const PathPoints& floor_passes) const;
    /// The part of the flat floor at the target depth that neither the flat tool
    /// (too wide to enter it) nor the V-bit's tip on its deepest ring or its
    /// floor passes reaches.
    Geometry floor_left_standing() const;
    /// The same with the floor passes given, as _floor_passes() makes them.
    Geometry floor_left_standing(const PathPoints& floor_passes) const;
    /// The floor passes of the finishing path, at the target depth.
    PathPoints _floor_passes() const;
    /// The floor passes over `rest`, inset from `floor` (the two as
    /// _flat_floor() and _floor_beyond_flat_tool() give them).
    PathPoints _floor_passes(const Geometry& floor, const Geometry& rest) const;
    /// The flat floor at the target depth: the region inset by the V-bit's
    /// half width there.
    Geometry _flat_floor() const;
    /// The part of `floor` (the flat floor) that the flat tool cannot reach,
    /// less the band that the V-bit's tip takes on the deepest ring.
    Geometry _floor_beyond_flat_tool(const Geometry& floor) const;

    /// The V-bit pass depths (positive mm), shallowest first, the last exactly
    /// the target depth.
    std::vector<double> _depths() const;
    /// Every ring of a polygon, multi-polygon or collection (exterior first, then
    /// holes, members in stored order), as stored by GEOS; nothing for other kinds.
    static std::vector<CoordList> _rings(const Geometry& geometry);

    /// The shape after repair, or a null geometry.
    Geometry geometry;
    const VectorVCarveParams params;
    std::shared_ptr<GCodeSettings> settings;
    /// The V-bit built from the parameters.
    VBit v_bit;

private:
    void _validate() const;
};

/// V-groove along drawn lines in depth passes from `start_depth` (sign dropped)
/// down to `target_depth`. An open line is followed as drawn at every depth; a
/// closed line is inset by the V-bit's contact radius at each pass depth (mitre
/// joins) so the cone meets the drawn line at the stock top. A closed line that
/// crosses itself is repaired first, keeping every lobe. A null or empty geometry
/// gives an empty list; bad parameters, a geometry that is not a line string or
/// multi-line string, or a closed line that vanishes at a pass depth are
/// ValueErrors.
PathPoints generate_v_groove_path(const Geometry& geometry, double target_depth, double depth_per_pass,
                                  double start_depth = 0.0, double v_bit_angle = 60.0, double tip_diameter = 0.1);

}  // namespace ormavex
