#pragma once
// Mesh ball-nose finishing: parallel rows along x with the cutter dropped onto
// the mesh by vertical rays, or waterline contours of horizontal sections.
#include <optional>
#include <string>

#include "gcode/path_points.h"
#include "platform/mesh/mesh.h"
#include "tools/ball_nose.h"

namespace ormavex {

/// How the mesh is finished.
enum class FinishingStrategy {
    PARALLEL,   ///< "parallel": serpentine rows along x
    WATERLINE,  ///< "waterline": horizontal section contours from the top down
    RADIAL,     ///< "radial": not implemented
    SPIRAL,     ///< "spiral": not implemented
};

/// The external spelling of a strategy ("parallel", "waterline", ...).
const char* finishing_strategy_value(FinishingStrategy strategy);
/// The printed form of a member: "FinishingStrategy.RADIAL".
std::string finishing_strategy_repr(FinishingStrategy strategy);

/// 3-D finishing path of a ball-nose cutter over a triangle mesh, in the mesh's
/// own frame, as one run without separators. Renders no G-code.
class BallNoseToolpath {
public:
    /// Spacing of the samples along a row, mm.
    static constexpr double SAMPLE_SPACING = 0.5;
    /// Height from which the drop rays start, mm.
    static constexpr double RAY_START_Z = 1000.0;

    /// Stores the fields unchecked; `mesh` is shared with the caller and must
    /// outlive the toolpath.
    BallNoseToolpath(const TriangleMesh& mesh, BallNoseMill tool,
                     FinishingStrategy strategy = FinishingStrategy::PARALLEL, double angle = 0.0,
                     double z_step = 0.5);

    /// The path of the strategy. NotImplementedError for RADIAL and SPIRAL;
    /// ValueError when the row spacing or the z step is not a positive number
    /// that advances the walk.
    PathPoints generate_path() const;

    /// Serpentine rows from min y every stepover: even rows sample x from min x
    /// upward, odd rows from max x downward, every SAMPLE_SPACING mm; each hit
    /// becomes the ball centre one radius above the highest surface below it.
    PathPoints _generate_parallel() const;
    /// The section contours at max z, max z - z_step, ... while at or above min z,
    /// at their level's height.
    PathPoints _generate_waterline() const;
    /// Height of the highest surface under (x, y), hit by a ray dropped from
    /// RAY_START_Z; none when the ray meets nothing.
    std::optional<double> _calculate_z_at_xy(double x, double y) const;

    const TriangleMesh& mesh;
    BallNoseMill tool;
    FinishingStrategy strategy;
    /// Stored for the callers; the rows always run along x.
    double angle;
    /// Spacing of the waterline levels, mm.
    double z_step;
};

}  // namespace ormavex
