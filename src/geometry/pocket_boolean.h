#pragma once
// Stacked pocket shapes into flat depth slices: the pockets with the higher cut
// order lie on top and hide what they cover; the visible regions are then cut
// into horizontal slices of one depth per pass, each slice the union of every
// region that reaches below its top.
#include "geometry/geos_geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ormavex {

/// Most slices one call may make; deeper pockets or finer passes are refused.
inline constexpr long long MAX_POCKET_SLICES = 10000;

/// One pocket as the boolean needs it: its outline, the depth of its floor
/// (either sign) and its cut order.
struct PocketShape {
    Geometry geometry;
    double target_depth = 0.0;
    std::int64_t cut_order = 0;
};

/// One flat slice of the stacked pockets: the area cut from `start_depth` down
/// to `target_depth`, and its layer, counted in depth steps from the top.
struct PocketSlice {
    Geometry geometry;
    double start_depth = 0.0;
    double target_depth = 0.0;
    long long layer = 0;
};

/// Splits stacked pockets into depth slices.
class GeometryBooleanProcessor {
public:
    /// The slices, shallowest first; no pockets give no slices. Throws
    /// ZeroDivisionError for a zero depth per pass and ValueError when more
    /// than MAX_POCKET_SLICES slices would result. When `covered` is given it
    /// receives, in ascending order, the positions in `pockets` of those with
    /// an outline that pockets above them cover wholly, which no slice holds.
    static std::vector<PocketSlice> slice_pockets(const std::vector<PocketShape>& pockets, double depth_per_pass,
                                                  std::vector<std::size_t>* covered = nullptr);
};

}  // namespace ormavex
