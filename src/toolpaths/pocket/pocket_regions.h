#pragma once
// Region geometry of the pocket toolpath: integer Clipper paths and the
// operations on them (offset, clean, booleans, repair), the partition of inset
// regions by their contact with the outer boundary, contour rings, rough
// coverage and rest areas, the recursive contour-parallel fill and the area that
// roughing paths actually sweep.
//
// A region is a flat list of Clipper paths (outer boundaries and holes side by
// side, holes told by orientation under the non-zero rule). Coordinates are
// millimetres times CLIPPER_SCALE, truncated toward zero. Every operation is a
// pure function; failures of the clipping engine become the fixed fallbacks
// documented on each operation, never exceptions.
#include <optional>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "gcode/path_points.h"
#include "geometry/geos_geometry.h"

namespace ormavex {
class Logger;
}

namespace ormavex::pocket {

/// Clipper units per millimetre.
inline constexpr double CLIPPER_SCALE = 1000000.0;
/// Greatest deviation of a rounded offset corner from the true arc, mm.
inline constexpr double ARC_TOLERANCE = 0.005;
/// Points not farther than this (mm) from the last retained point are dropped.
inline constexpr double MIN_SEGMENT_LENGTH = 0.005;
/// Distance (mm) of the engine's polygon cleaning.
inline constexpr double CLEAN_DISTANCE = 0.001;
/// Safety limit of the recursive fill's nesting depth. Every level of a fill
/// with a positive step is strictly smaller than its parent, so the chain ends
/// by itself long before this; reaching it is logged as a warning.
inline constexpr int MAX_FILL_DEPTH = 100000;
/// Points of a fill level closer than this (mm) are merged before the next
/// level is inset from it.
inline constexpr double FILL_CHAIN_MERGE_DISTANCE = 0.00001;

/// One integer ring, implicitly closed (the first point is not repeated).
using ClipperPath = ClipperLib::Path;
/// A region: outer boundaries and holes side by side.
using ClipperPaths = ClipperLib::Paths;

/// A coordinate list in millimetres; a closed ring repeats its first point at its end.
using Ring = CoordList;
using Rings = std::vector<Ring>;

// ---------------------------------------------------------------- conversion

/// Coordinates (mm) to a Clipper path: drops an exact closing point, thins points
/// not farther than `min_segment_length` from the last retained one, and scales
/// with truncation toward zero. Fewer than three points left give the empty path.
/// A coordinate that is not finite or out of the engine's range is a ValueError.
ClipperPath coords_to_clipper_path(const Ring& coords, double min_segment_length = MIN_SEGMENT_LENGTH);

/// A Clipper path back to millimetres; with `close` the first point is repeated
/// at the end unless it already is.
Ring clipper_path_to_coords(const ClipperPath& path, bool close = true);

/// The absolute signed area of one path in square Clipper units (unscaled).
double absolute_path_area(const ClipperPath& path);

/// The absolute area of one path in mm².
double path_area_mm2(const ClipperPath& path);

/// Index of the path of largest absolute area; the first of equal areas, 0 when
/// there are no paths.
std::size_t largest_path_index(const ClipperPaths& paths);

/// Sum of the absolute areas (mm²) of the paths of at least three points; holes add.
double compute_paths_area(const ClipperPaths& paths);

/// Planar geometry to a region: a polygon gives its exterior, then its holes; a
/// multi-polygon its members' paths in order; a collection is opened
/// recursively; other kinds, empty values and a null value give nothing. A ring
/// of fewer than four stored coordinates is skipped; a taken ring that thins to
/// nothing stays as an empty path. Every exterior turns the way the first one
/// turns and every hole the other way (a ring turned round keeps its start
/// point), as the engine's offsets read a region.
ClipperPaths geometry_to_clipper_paths(const Geometry& geom);

// ---------------------------------------------------------------- region operations

/// Grows (positive) or shrinks (negative) a region by `distance` mm with round
/// joins, followed by a non-zero union. Empty input or an engine failure gives
/// the empty list; a failed union gives the raw offset. A list of 20,000
/// points and more is offset per group of separate_path_groups (groups more
/// than twice the growth apart), the groups on all cores, and its paths come
/// group after group; an engine failure then drops only its group. A group of
/// 20,000 points and more is offset in vertical strips (offset_by_strips), and
/// so is a list of 2,000 points and more whose edges span more than a thousand
/// of the engine's scanbeams on average (sweep_pairs), in strips narrow enough
/// that its sweep costs about linear time.
ClipperPaths clipper_offset(const ClipperPaths& paths, double distance);

/// The engine's polygon cleaning at CLEAN_DISTANCE; one entry per input path
/// (a path reduced below three points becomes empty). Failure returns the input.
ClipperPaths clipper_clean(const ClipperPaths& paths);
/// Same operation as clipper_clean, under the name the toolpath uses on its region.
ClipperPaths clipper_simplify(const ClipperPaths& paths);

/// `subject` minus `clip` (non-zero). Empty subject: empty; empty clip or an
/// engine failure: `subject`.
ClipperPaths clipper_difference(const ClipperPaths& subject, const ClipperPaths& clip);

/// Common part of `subject` and `clip` (non-zero). Either empty: empty. An engine
/// failure logs "Clipper intersection failed: ..." and gives the empty list.
ClipperPaths clipper_intersection(const ClipperPaths& subject, const ClipperPaths& clip);

/// Grow by 0.0001 mm then shrink back: resolves overlaps, self-crossings and
/// hairline slits. Never turns a non-empty list into an empty one.
ClipperPaths clipper_repair_topology(const ClipperPaths& paths);

/// True when `clipper_offset(clipper_repair_topology(paths), -distance)` is
/// surely empty: no part of the region, grown by what the repair may add and
/// joined to the parts the repair may join it to, is both wide enough (by its
/// box) and large enough (by its area) to hold a disk of `distance` mm less the
/// engine's arc and rounding errors. Told from boxes and areas alone, without
/// running the engine; false whenever in doubt.
bool repaired_inset_surely_empty(const ClipperPaths& paths, double distance);

/// True when one of a few points tried (beside the middles of edges spread
/// over the paths) lies inside the region (the paths filled by the non-zero
/// rule) and `clearance` mm or more from every edge: the region then holds a
/// disk of that radius. False says only that none of the points tried does.
bool region_holds_clear_point(const ClipperPaths& paths, double clearance);

/// The paths split into groups whose bounding boxes, each grown by `gap` mm,
/// meet directly or through other boxes of the group: paths of different
/// groups lie more than `gap` apart. Groups come in the order of their first
/// path and hold path indices in input order; empty paths belong to none.
std::vector<std::vector<std::size_t>> separate_path_groups(const ClipperPaths& paths, double gap);

/// Answers "is this point inside the region?" for many points: inside an odd
/// number of the region's paths and on none of them. The paths' boxes are
/// filed in a grid once, so a point is tested only against the paths whose
/// boxes hold it; the edges of a long path are filed in horizontal bands, so
/// only the edges at the point's height are looked at. The answers are those
/// of the engine's own point-in-polygon test.
class PointLocator {
public:
    explicit PointLocator(const ClipperPaths& paths);
    bool inside(const ClipperLib::IntPoint& p) const;
    /// The same for a point in millimetres, scaled with truncation like the paths.
    bool inside_mm(double x, double y) const {
        return inside(ClipperLib::IntPoint(static_cast<ClipperLib::cInt>(x * CLIPPER_SCALE),
                                           static_cast<ClipperLib::cInt>(y * CLIPPER_SCALE)));
    }

private:
    struct Box {
        ClipperLib::cInt min_x, min_y, max_x, max_y;
    };
    /// The edges of one long path by height: band b holds the edges (by the
    /// index of their first point) whose height range meets
    /// [min_y + b * height, min_y + (b + 1) * height).
    struct EdgeBands {
        ClipperLib::cInt min_y = 0, height = 1;
        std::vector<std::uint32_t> starts;  // band b: edges[starts[b] .. starts[b + 1])
        std::vector<std::uint32_t> edges;
    };
    std::size_t cell_of(ClipperLib::cInt v, ClipperLib::cInt origin, double size) const;
    /// -1 on the path, 1 inside it, 0 outside.
    int where(std::size_t k, const ClipperLib::IntPoint& p) const;

    const ClipperPaths& paths_;
    std::vector<EdgeBands> bands_;  // empty for short paths
    std::vector<Box> boxes_;
    Box all_{0, 0, -1, -1};
    std::size_t columns_ = 0, rows_ = 0;
    double cell_width_ = 1.0, cell_height_ = 1.0;
    std::vector<std::vector<std::uint32_t>> cells_;
};

// ---------------------------------------------------------------- partition

/// Bounds of a path in millimetres.
struct PathBounds {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
};

/// Result of the outer-boundary partition: candidate paths in their input order.
struct RegionPartition {
    ClipperPaths retained;
    ClipperPaths skipped;
};

/// Splits inset regions into those that reach the bounding box of an outer safe
/// path (within `tolerance` mm) or are at least `minimum_island_span` mm wide in
/// their narrower extent (retained), and isolated narrow ones (skipped).
/// Candidates of fewer than three points go into neither list, unless there are
/// no outer safe paths at all, when every candidate is skipped.
RegionPartition partition_regions_connected_to_outer_boundary(const ClipperPaths& candidate_paths,
                                                              const ClipperPaths& outer_safe_paths,
                                                              double tolerance = 0.002,
                                                              double minimum_island_span = 0.0);

/// The retained list of partition_regions_connected_to_outer_boundary.
ClipperPaths filter_regions_connected_to_outer_boundary(const ClipperPaths& candidate_paths,
                                                        const ClipperPaths& outer_safe_paths,
                                                        double tolerance = 0.002,
                                                        double minimum_island_span = 0.0);

// ---------------------------------------------------------------- rings, coverage, rest

/// One closed ring (mm) per cleaned boundary of at least 0.0001 mm², holes included.
Rings extract_contour_rings(const ClipperPaths& paths);

/// The region opened by `rough_radius` - `epsilon` (inset, outset, repaired).
ClipperPaths compute_rough_coverage(const ClipperPaths& paths, double rough_radius, double epsilon = 0.01);

/// The region minus its rough coverage, repaired, keeping fragments larger than
/// 0.0001 mm². With no coverage at all the region itself is returned.
/// `finish_radius` is accepted and not used.
ClipperPaths compute_rest_area(const ClipperPaths& paths, double rough_radius, double finish_radius,
                               double epsilon = 0.01);

/// As compute_rest_area, with the area that `rough_rings` actually sweep as the coverage.
ClipperPaths compute_rest_area_from_actual(const ClipperPaths& original_paths, const Rings& rough_rings,
                                           double rough_radius, double finish_radius);

/// Area swept by a cutter of `rough_radius` along the rings (closed rings cover
/// their interior too; open polylines a band with round ends), united and repaired.
ClipperPaths compute_actual_rough_coverage(const Rings& rough_rings, double rough_radius);
/// Same for tool-path point runs: separator points are passed over (they do not
/// split a run) and z and the tool index are ignored.
ClipperPaths compute_actual_rough_coverage(const std::vector<PathPoints>& rough_rings, double rough_radius);

// ---------------------------------------------------------------- recursive fill

/// One level of the contour-parallel fill: `paths` inset by `buffer`, cleaned
/// and repaired; empty when the inset leaves nothing.
ClipperPaths inset_fill_level(const ClipperPaths& paths, double buffer);

/// inset_fill_level of a large region made strip by strip and joined only at
/// the seams (see apply_by_strips_joined_at_seams), so that its cost grows with
/// the region's size and not faster: the same region up to the engine's
/// rounding of points, its rings in another order and starting elsewhere.
/// Regions of fewer than LEVEL_STRIP_POINTS points a strip take inset_fill_level.
ClipperPaths inset_fill_level_by_strips(const ClipperPaths& paths, double buffer);

/// Points of a region to each strip of inset_fill_level_by_strips.
inline constexpr std::size_t LEVEL_STRIP_POINTS = 1000;

/// The first level of the fill of `region` (inset by `buffer`), split into the
/// parts that reach the region's outer boundary (its largest path inset by
/// `radius`, within 0.002 mm) or are at least `minimum_island_span` mm wide
/// (retained), and the isolated narrow rest (skipped), which the fill leaves out
/// when it skips isolated narrow regions.
RegionPartition partition_first_fill_level(const ClipperPaths& region, double buffer, double radius,
                                           double minimum_island_span);

/// Contour-parallel clearing rings of a region: level 0 is the region inset by
/// `buffer`, each further level inset by `tool_diameter` × `step_over`. Narrow
/// parts that a first inset wider than the tool radius skips are found and
/// cleared as islands. Rings come innermost level first, level 0 last, each
/// island (its ring, then its fill) after the rings of its level. With
/// `skip_isolated_narrow_regions` the top level leaves out first-inset regions
/// that neither reach the outer boundary nor are a step wide.
/// A tool diameter or step-over that is not positive and finite is a ValueError.
/// `next_step` has no effect on the result. With `levels_by_strips` each level
/// after a first partitioned one is made by inset_fill_level_by_strips.
Rings buffer_and_collect_geometries_clipper(const ClipperPaths& paths, double buffer, double tool_diameter,
                                            double step_over, int depth = 0,
                                            std::optional<double> next_step = std::nullopt,
                                            bool skip_isolated_narrow_regions = false,
                                            bool levels_by_strips = false);

namespace detail {
/// Offset with round joins and a non-zero union pass; engine failures give the
/// empty list and, when `failure_log` is given, a debug line on it.
ClipperPaths offset_paths(const ClipperPaths& paths, double distance, const Logger* failure_log);
/// `offset_paths(paths, -buffer, nullptr)` of a region whose paths do not
/// overlap (the parts of a valid polygon set, or the engine's union). A list
/// of outlines only (no holes) whose sweep would be costly — many long slivers
/// side by side, as the faces of strokes drawn across each other — is shrunk
/// path by path, each path's inset following the last one's; the rings are
/// the same, in that order and with their own start points.
ClipperPaths inset_parts(const ClipperPaths& paths, double buffer);
/// The area of `inset_parts(paths, buffer)`, for point tests only: the same
/// points inside, the rings in the engine's own order and with its own start
/// points (a small list is not united a second time).
ClipperPaths inset_area(const ClipperPaths& paths, double buffer);
/// CleanPolygons at `distance_mm`; failure returns the input.
ClipperPaths clean_paths(const ClipperPaths& paths, double distance_mm);
/// geometry_to_clipper_paths with rings thinned at `min_segment_length`.
ClipperPaths geometry_paths(const Geometry& geom, double min_segment_length);
}  // namespace detail

}  // namespace ormavex::pocket
