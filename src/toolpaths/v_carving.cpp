/*
 * Turns the medial axis of a shape into a V-carving path whose depth follows the local width.
 * generate_path samples the skeleton as points with a distance, hands them to _optimize_path_order
 * for chaining by proximity, then lets the V-bit turn each distance into a depth.
 * neighbouring_pixels decides where that chain is broken by a separator, so it must see the points
 * in their final order.
 */
#include "toolpaths/v_carving.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ormavex {

namespace {

/// True when two skeleton points lie on the same or touching raster pixels
/// (including diagonally); the tolerance absorbs the rounding of the pixel
/// positions.
bool neighbouring_pixels(const MedialPoint& a, const MedialPoint& b, double resolution) {
    // Squared distances avoid a root: a side neighbour gives resolution², a diagonal one 2 *
    // resolution², both accepted, while a point two pixels away gives 4 * resolution² and is
    // refused.
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy <= 2.0 * resolution * resolution * (1.0 + 1e-6);
}

}  // namespace

VCarvingToolpath::VCarvingToolpath(Geometry geometry_, VBit v_bit_, double max_depth_,
                                   std::shared_ptr<GCodeSettings> settings_)
    : BaseToolpath(std::move(geometry_), std::move(settings_)), v_bit(std::move(v_bit_)), max_depth(max_depth_) {}

PathPoints VCarvingToolpath::generate_path() {
    const std::vector<MedialPoint> skeleton = compute_medial_axis_distance_transform(geometry, RESOLUTION);
    if (skeleton.empty()) return {};
    const std::vector<MedialPoint> ordered = _optimize_path_order(skeleton);
    PathPoints path;
    path.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const MedialPoint& p = ordered[i];
        double depth = v_bit.calculate_depth(p.distance);
        // The cap flattens wide areas: a computed depth of 8 with max_depth 5 is cut at z = -5.
        depth = std::min(depth, max_depth);
        // Without the separator the tool would cut a straight groove across the gap between two
        // skeleton branches.
        if (i > 0 && !neighbouring_pixels(ordered[i - 1], p, RESOLUTION)) path.push_back(PATH_SEPARATOR);
        path.emplace_back(p.x, p.y, -depth);
    }
    return path;
}

std::vector<MedialPoint> VCarvingToolpath::_optimize_path_order(const std::vector<MedialPoint>& points) {
    if (points.size() < 2) return points;
    std::vector<MedialPoint> optimized;
    optimized.reserve(points.size());
    optimized.push_back(points.front());
    std::vector<MedialPoint> remaining(points.begin() + 1, points.end());
    while (!remaining.empty()) {
        // This reference must not be used after the push_back below, which changes the last
        // element.
        const MedialPoint& current = optimized.back();
        std::size_t best = 0;
        double best_d2 = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const double dx = remaining[i].x - current.x;
            const double dy = remaining[i].y - current.y;
            const double d2 = dx * dx + dy * dy;
            // The strict comparison lets the earliest remaining point win a tie, which keeps the
            // order repeatable.
            if (d2 < best_d2) {
                best_d2 = d2;
                best = i;
            }
        }
        optimized.push_back(remaining[best]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return optimized;
}

}  // namespace ormavex
