/*
 * Sorts candidate paths into retained and skipped by comparing bounding boxes, never the outlines
 * themselves. A candidate is retained when its box reaches a side of some outer path's box, or
 * when it is wide enough in both directions; the filter variant returns just the retained half.
 */
#include "toolpaths/pocket/pocket_regions_internal.h"

#include <algorithm>

namespace ormavex::pocket {

using ClipperLib::cInt;
using namespace region_internal;

namespace {

// Reads `front()` first, so the path must not be empty; the callers drop paths under 3 points
// beforehand. The result is divided down to the unit of `tolerance` and `minimum_island_span`.
PathBounds bounds_of(const ClipperPath& path) {
    cInt min_x = path.front().X, max_x = path.front().X;
    cInt min_y = path.front().Y, max_y = path.front().Y;
    for (const auto& p : path) {
        min_x = std::min(min_x, p.X);
        max_x = std::max(max_x, p.X);
        min_y = std::min(min_y, p.Y);
        max_y = std::max(max_y, p.Y);
    }
    return {static_cast<double>(min_x) / CLIPPER_SCALE, static_cast<double>(min_y) / CLIPPER_SCALE,
            static_cast<double>(max_x) / CLIPPER_SCALE, static_cast<double>(max_y) / CLIPPER_SCALE};
}

}  // namespace

// ---------------------------------------------------------------- partition

RegionPartition partition_regions_connected_to_outer_boundary(const ClipperPaths& candidate_paths,
                                                              const ClipperPaths& outer_safe_paths,
                                                              double tolerance, double minimum_island_span) {
    RegionPartition out;
    // With no outer path there is nothing to measure against, so even broad candidates are
    // skipped.
    if (candidate_paths.empty() || outer_safe_paths.empty()) {
        out.skipped = candidate_paths;
        return out;
    }
    std::vector<PathBounds> outer_bounds;
    for (const auto& path : outer_safe_paths) {
        if (path.size() >= 3) outer_bounds.push_back(bounds_of(path));
    }
    for (const auto& candidate : candidate_paths) {
        // Degenerate candidates land in neither list, so the two sizes may not add up to the
        // input's.
        if (candidate.size() < 3) continue;
        const PathBounds b = bounds_of(candidate);
        bool touches_outer_boundary = false;
        for (const auto& o : outer_bounds) {
            // One side is enough: with an outer `min_x` of 0 and a tolerance of 0.002, a candidate
            // starting at 0.001 touches, one at 0.003 does not.
            if (b.min_x <= o.min_x + tolerance || b.min_y <= o.min_y + tolerance ||
                b.max_x >= o.max_x - tolerance || b.max_y >= o.max_y - tolerance) {
                touches_outer_boundary = true;
                break;
            }
        }
        // The shorter side decides: a 30 x 2 box fails a minimum span of 3.
        const bool is_broad_island = std::min(b.max_x - b.min_x, b.max_y - b.min_y) >= minimum_island_span;
        (touches_outer_boundary || is_broad_island ? out.retained : out.skipped).push_back(candidate);
    }
    return out;
}

ClipperPaths filter_regions_connected_to_outer_boundary(const ClipperPaths& candidate_paths,
                                                        const ClipperPaths& outer_safe_paths, double tolerance,
                                                        double minimum_island_span) {
    return partition_regions_connected_to_outer_boundary(candidate_paths, outer_safe_paths, tolerance,
                                                         minimum_island_span)
        .retained;
}

}  // namespace ormavex::pocket
