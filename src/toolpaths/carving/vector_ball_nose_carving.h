#pragma once
// Ball-nose carving of pockets (a flat tool roughs, a ball-nose mill finishes
// walls and floor, both computed by the two-tool pocket) and ball-nose grooves
// along drawn lines.
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "gcode/generator.h"
#include "gcode/path_points.h"
#include "geometry/geos_geometry.h"

namespace ormavex {

namespace vector_ball_nose_carving {
/// Depth tolerance of the groove passes and of the depth split, mm.
inline constexpr double EPSILON = 1e-06;
}  // namespace vector_ball_nose_carving

/// Parameters of one ball-nose carving; an immutable value. Lengths in mm.
struct VectorBallNoseParams {
    /// Diameter of the flat end mill that roughs.
    const double flat_tool_diameter;
    /// Diameter of the ball-nose mill that finishes.
    const double ball_tool_diameter;
    /// Pocket depth, positive downwards.
    const double target_depth;
    /// Depth of one layer.
    const double depth_per_pass;
    /// Flat tool stepover as a fraction of its diameter; also the ball's when
    /// `ball_stepover` is unset.
    const double stepover_ratio;
    /// Stepover of the ball as a length.
    const std::optional<double> ball_stepover = std::nullopt;

    bool operator==(const VectorBallNoseParams&) const = default;
};

/// Carves a closed pocket with a flat roughing tool and a ball-nose finishing
/// tool. The two-tool ball-nose pocket runs once (on first demand) and its
/// tool-tagged list is split by tool and depth into untagged lists.
class VectorBallNoseCarvingToolpath {
public:
    /// Depth tolerance of the split (the module's EPSILON).
    static constexpr double EPSILON = vector_ball_nose_carving::EPSILON;

    /// `geometry` is repaired by a zero-width buffer (a null geometry stays null);
    /// `settings` null means a default record. ValueError on bad input.
    VectorBallNoseCarvingToolpath(const Geometry& geometry, const VectorBallNoseParams& params,
                                  std::shared_ptr<GCodeSettings> settings = nullptr);

    /// The flat tool's roughing passes of every layer.
    PathPoints generate_roughing_path();
    /// Always empty: in this strategy the flat tool only roughs. Runs nothing.
    PathPoints generate_floor_finishing_path() const;
    /// The ball's contour and rest passes of every layer above the final depth.
    PathPoints generate_ball_semifinishing_path();
    /// The ball's contour and rest passes at the final depth.
    PathPoints generate_finishing_path();

    /// The two-tool ball-nose pocket's tagged list, computed once and kept.
    const PathPoints& _combined_path();
    /// The points of the combined list whose tool index is in `tool_indices` and
    /// whose z `depth_predicate` accepts (all when null), untagged, one separator
    /// between runs.
    PathPoints _extract(const std::set<int>& tool_indices,
                        const std::function<bool(double)>& depth_predicate = nullptr);

    /// The pocket after repair, or a null geometry.
    Geometry geometry;
    const VectorBallNoseParams params;
    std::shared_ptr<GCodeSettings> settings;
    /// Half the ball diameter.
    double tool_radius;
    /// The pocket run's list once computed.
    std::optional<PathPoints> _combined_path_cache;

private:
    void _validate() const;
};

/// Ball-nose groove along drawn lines: every line followed start to end at each
/// pass depth (running sums of `depth_per_pass`, then `target_depth`), all lines
/// of a depth before the next depth. A null or empty geometry gives an empty
/// list; bad depths, a geometry that is not a line string or multi-line string,
/// or vertices with a z value are ValueErrors.
PathPoints generate_ball_groove_path(const Geometry& geometry, double target_depth, double depth_per_pass);

}  // namespace ormavex
