#pragma once
// Two-tool region computation on integer Clipper paths: the rough-machinable
// area, the rest area left for a finishing tool and nested pocket rings, with
// the region conversions and integer polygon operations they rest on.
//
// Every inset and outset runs on integer paths, never through the planar
// geometry engine's buffer; the engine only converts regions in and out. The
// module keeps its own, coarser thinning and cleaning distances; the rest of
// the arithmetic is the pocket module's (pocket_regions.h).
#include "geometry/geos_geometry.h"
#include "toolpaths/pocket/pocket_regions.h"

namespace ormavex::tool_switching {

/// Points not farther than this (mm) from the last kept point are dropped.
inline constexpr double MIN_SEGMENT_LENGTH = 0.1;
/// Distance (mm) of the polygon cleaning.
inline constexpr double CLEAN_DISTANCE = 0.002;

/// Clipper units per millimetre; offsets round their joins to the pocket
/// module's arc tolerance.
using pocket::CLIPPER_SCALE;
using pocket::ClipperPath;
using pocket::ClipperPaths;
using pocket::Ring;
using pocket::Rings;

/// Coordinates (mm) to a Clipper path, thinned at MIN_SEGMENT_LENGTH (0.1 mm);
/// fewer than three points left give the empty path.
ClipperPath coords_to_clipper_path(const Ring& coords);

/// A Clipper path back to millimetres (closed unless `close` is false).
using pocket::clipper_path_to_coords;
/// Sum of the absolute path areas in mm²; holes add.
using pocket::compute_paths_area;
/// `subject` minus `clip`; empty clip or an engine failure gives `subject`.
using pocket::clipper_difference;

/// Planar region to paths (exterior then holes per polygon; multi-polygons and
/// collections opened in order); rings thinned at 0.1 mm, empty ones kept.
ClipperPaths geometry_to_clipper_paths(const Geometry& geom);

/// Paths to a planar region: rings of positive area are outer rings, negative
/// ones holes (by sign, not containment); rings under 0.001 mm² are dropped.
/// The union of the holes is subtracted from the union of the outer rings.
/// A null Geometry stands for "no region".
Geometry clipper_paths_to_geometry(const ClipperPaths& paths);

/// Round-joined offset with a non-zero union pass; an engine failure is logged
/// at debug level and gives the empty list.
ClipperPaths clipper_offset(const ClipperPaths& paths, double distance);
/// Polygon cleaning at CLEAN_DISTANCE (0.002 mm); failure returns the input.
ClipperPaths clipper_clean(const ClipperPaths& paths);
ClipperPaths clipper_simplify(const ClipperPaths& paths);

/// A region offset by `distance` mm through Clipper (null when nothing is left).
Geometry robust_offset_clipper(const Geometry& geom, double distance);
/// Same; `resolution` is accepted and ignored.
Geometry robust_offset(const Geometry& geom, double distance, int resolution = 128);
/// The zero-distance buffer of `geom` (null stays null).
Geometry clean_geometry(const Geometry& geom);

/// Rough and finish tool pair with the region computations of a two-tool pocket.
class ToolSwitchingStrategy {
public:
    ToolSwitchingStrategy(double rough_dia, double finish_dia, double stepover_ratio = 0.4, double epsilon = 0.05);

    double rough_radius;
    double finish_radius;
    double rough_stepover;
    double finish_stepover;
    double effective_rough_radius;
    double epsilon;

    /// The region opened by the effective rough radius; null when the rough tool
    /// clears nothing (or less than 0.01 mm² of tool-centre area).
    Geometry compute_rough_machinable_area(const Geometry& geometry) const;
    /// The region minus its opening, with slivers thinner than about
    /// 0.6 × finish radius removed; the region itself when the rough tool fits
    /// nowhere; null when no fragment is left.
    Geometry compute_rest_area(const Geometry& geometry) const;
    /// Nested inset rings: the first by `tool_radius`, each further one by
    /// `stepover` (mm), outermost first. A `stepover` that is not positive and
    /// finite is a ValueError.
    Rings generate_pocket_rings(const Geometry& geometry, double tool_radius, double stepover) const;
};

/// A strategy of the given rough and finish diameters.
ToolSwitchingStrategy create_tool_switching_strategy(double rough, double finish, double ratio = 0.4,
                                                     double epsilon = 0.05);

}  // namespace ormavex::tool_switching
