#pragma once
// Medial-axis V-carving: a V-bit runs along the shape's centre line, sunk at each
// point just deep enough for its cone to reach the nearest boundary.
#include <memory>
#include <string>
#include <vector>

#include "geometry/medial_axis.h"
#include "toolpaths/base.h"
#include "tools/v_bit.h"

namespace ormavex {

/// V-carves one polygon along its raster medial axis (0.1 mm pixels): the depth
/// at each skeleton point is the V-bit's depth for that point's distance to the
/// boundary, capped by `max_depth`; the points are visited in greedy
/// nearest-neighbour order.
class VCarvingToolpath : public BaseToolpath {
public:
    /// Raster resolution of the medial axis, mm per pixel.
    static constexpr double RESOLUTION = 0.1;

    /// Stores the shape, the bit and the depth limit unchecked.
    VCarvingToolpath(Geometry geometry, VBit v_bit, double max_depth = 10.0,
                     std::shared_ptr<GCodeSettings> settings = nullptr);

    /// The carving: skeleton points in nearest-neighbour order at z = -depth. The
    /// tool lifts (a separator) between consecutive points that are not
    /// neighbouring skeleton pixels, so it never drags at depth across the shape
    /// from one branch to another. Empty when the skeleton has no pixels.
    PathPoints generate_path() override;
    /// "VCarvingToolpath".
    std::string toolpath_name() const override { return "VCarvingToolpath"; }

    /// Greedy nearest-neighbour order from the first point: each next point the
    /// remaining one at the least planar distance, the earliest on ties. Fewer
    /// than two points come back as given.
    static std::vector<MedialPoint> _optimize_path_order(const std::vector<MedialPoint>& points);

    VBit v_bit;
    double max_depth;
};

}  // namespace ormavex
