#pragma once
// Diagnostic pictures of a pocket cut with two tools: a four-panel picture of
// the target shape, the rough tool's region, the finish tool's reach and the
// rest area, and an overlay picture of the same areas in one panel. Both are
// drawn off screen with the plotting layer and written as PNG files; messages
// go to the logger "toolpaths.visualization", never to the console.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/geos_geometry.h"
#include "platform/plot/plot.h"

namespace ormavex {

/// Face of the target shape.
inline constexpr const char* COLOR_ORIGINAL = "#C8C8C8";
/// Face of the rough coverage.
inline constexpr const char* COLOR_ROUGH = "#FF6464";
/// Face of the finish coverage.
inline constexpr const char* COLOR_FINISH_FULL = "#6464FF";
/// Face of the rest area.
inline constexpr const char* COLOR_FINISH_FINAL = "#64FF64";
/// Edge of the target and finish panels.
inline constexpr const char* COLOR_OUTLINE = "#323232";
/// Edge of the rough panel.
inline constexpr const char* COLOR_ROUGH_OUTLINE = "#B43232";
/// Edge of the rest panel.
inline constexpr const char* COLOR_REST_OUTLINE = "#329632";

/// Name of the plotting layer in the module's messages.
inline constexpr const char* PLOTTING_FACILITY_NAME = "cairo";

/// The module flag HAS_PLOTTING: whether the plotting layer can draw. Detected
/// once, at the first use of the module; when it cannot, that first use logs
/// "cairo not installed, visualization disabled" at warning level.
bool has_plotting();

/// The module flag as a value that reads like one: `if (!HAS_PLOTTING) ...`.
/// Reading it detects the plotting layer on first use (see has_plotting).
struct PlottingFlag {
    explicit operator bool() const { return has_plotting(); }
};
inline constexpr PlottingFlag HAS_PLOTTING{};

/// Replaces the detected HAS_PLOTTING (for checks of the disabled state); none
/// returns to the detected value.
void override_has_plotting(std::optional<bool> value);

/// Draws the four-panel picture of a two-tool pocket to `output_path` and the
/// overlay picture beside it (overlay_path_for). Null geometries are absent values. A failed write is
/// logged, never raised; other failures reach the caller.
void generate_machining_visualization(const std::vector<Geometry>& original_shapes, const Geometry& rough_machinable,
                                      const Geometry& rest_areas, double rough_tool_dia, double finish_tool_dia,
                                      const std::string& output_path);

/// View bounds (minx, miny, maxx, maxy) of the non-null, non-empty geometries,
/// widened on every side by 0.15 times the larger extent; (inf, inf, -inf,
/// -inf) when there are none.
std::array<double, 4> _compute_bounds(const std::vector<Geometry>& geometries);

/// Fills the polygons of `geom` (polygon, multi-polygon, or collection of
/// them, nested) into `ax`: each exterior with the face colour at `alpha` and
/// an edge of width 1.5, then each hole opaque white with the edge colour and
/// width 1. Null, empty and other kinds of geometry draw nothing.
void _plot_geometry(plot::Axes& ax, const Geometry& geom, const std::string& facecolor,
                    const std::string& edgecolor, double alpha = 0.7);

/// The polygons of `geom` as patches, not drawn: a closed polygon patch for a
/// polygon without holes, one compound path patch (move-to, line-to...,
/// close-polygon per ring) for one with holes; line width 1.
std::vector<plot::Patch> _geometry_to_patches(const Geometry& geom, const std::string& facecolor,
                                              const std::string& edgecolor, double alpha = 0.7);

/// Draws the target, rough coverage and rest area over one another in one
/// square panel over the view rectangle, with a legend and the two tool
/// diameters, and writes it to `output_path`. A failed write is logged.
void _generate_overlay_visualization(const Geometry& original_union, const Geometry& rough_machinable,
                                     const Geometry& rest_areas, double rough_tool_dia, double finish_tool_dia,
                                     double minx, double miny, double maxx, double maxy,
                                     const std::string& output_path);

/// The union of the non-null, non-empty shapes in list order; a shape whose
/// union fails is left out. Null when no shape qualifies.
Geometry _target_union(const std::vector<Geometry>& original_shapes);

/// The area the finishing tool reaches: the union shrunk and grown back by half
/// `finish_tool_dia` (round joins). Null when the union is null, the shrunk
/// region is empty, or a buffer fails.
Geometry _finish_coverage(const Geometry& original_union, double finish_tool_dia);

/// The four-panel figure, drawn but not saved: panels "1. Original Shape",
/// "2. Rough Coverage", "3. Finish Coverage", "4. Rest Area" over `bounds`
/// (minx, miny, maxx, maxy), the title and the figure legend.
std::unique_ptr<plot::Figure> _machining_figure(const Geometry& original_union, const Geometry& rough_machinable,
                                                const Geometry& finish_coverage, const Geometry& rest_areas,
                                                double rough_tool_dia, double finish_tool_dia,
                                                const std::array<double, 4>& bounds);

/// The overlay figure, drawn but not saved.
std::unique_ptr<plot::Figure> _overlay_figure(const Geometry& original_union, const Geometry& rough_machinable,
                                              const Geometry& rest_areas, double rough_tool_dia,
                                              double finish_tool_dia, double minx, double miny, double maxx,
                                              double maxy);

/// The overlay picture's path for a four-panel picture's path: the file name's
/// suffix (from its last dot, when that dot is neither its first nor its last
/// character) replaced by "_overlay.png", or "_overlay.png" appended when it has
/// none. Folder names are left alone, and the overlay never lands on the
/// four-panel picture itself.
std::string overlay_path_for(const std::string& output_path);

}  // namespace ormavex
