#pragma once
// The STL slicer: cuts a triangle mesh with horizontal planes at evenly spaced
// heights, carries the material that must stay at each height down to the
// heights below it, and writes one pocket-layer SVG per height (plus, for a
// roughing tool, the roughing-region JSON beside them).
#include <array>
#include <chrono>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "geometry/geos_geometry.h"
#include "platform/mesh/mesh.h"
#include "platform/svg/svg_writer.h"
#include "utils/number_text.h"
#include "utils/progress.h"

namespace ormavex {

/// File name of the roughing-region JSON written beside the layer files.
inline constexpr const char* ROUGHING_GAP_OWNERSHIP_FILE = "rectangle_roughing_gap_ownership.json";

/// Work-area or model bounds: minimum x, minimum y, maximum x, maximum y (mm).
using XYBounds = std::array<double, 4>;

/// The parameters of one slicing run after the STL path and the output folder,
/// with their defaults; give the ones you need by designated initialiser.
struct SliceOptions {
    /// Nominal distance between slicing heights (mm).
    double layer_height = 0.1;
    /// Lowest slicing height; none: the mesh's lowest z after the move.
    std::optional<double> start_height = std::nullopt;
    /// Highest slicing height; none: the mesh's highest z after the move.
    std::optional<double> end_height = std::nullopt;
    /// When not 0, the mesh is moved along z so that its lowest point lies here.
    double start_z = 0.0;
    /// Fill colour of the pocket path.
    std::string pocket_color = "lightgray";
    /// Margin around the layer canvas (mm).
    double svg_margin = 0.0;
    /// Makes the folder `debug` inside the output folder.
    bool debug_mode = false;
    /// File index of the lowest layer.
    int start_index = 0;
    /// Added to every computed layer depth (mm).
    double depth_offset = 0.0;
    /// Work area replacing the model's XY bounds as the layer rectangle.
    std::optional<XYBounds> work_area_bounds = std::nullopt;
    /// Coarse roughing tool; above 0 closes the keep-outs and writes the JSON.
    std::optional<double> roughing_tool_diameter = std::nullopt;
    /// Material left around the closed keep-outs (mm), never negative.
    double roughing_stock_to_leave = 0.0;
    /// Samples inside levels a little below themselves.
    bool conservative_section_sampling = false;
    /// The folder the closing log line names, when the caller passes a staging
    /// folder of its own as the output folder; none: the output folder.
    std::optional<std::string> shown_output_folder = std::nullopt;
    /// Called with the mesh once it is loaded (and moved), before any layer is
    /// worked out: where a caller checks the model before the work.
    std::function<void(const TriangleMesh&)> on_mesh_loaded = nullptr;
};

/// The WARNING line for a mesh that is not closed (the number of its open edges
/// and their box): its plane sections, and so its layers, may cut into the
/// model near the holes. None for a closed mesh.
std::optional<std::string> open_mesh_warning(const TriangleMesh& mesh);

/// The options of the layer-file stage that `slice` passes by name.
struct LayerFileOptions {
    int start_index = 0;
    double depth_offset = 0.0;
    /// None, or the work area; any length other than four is a ValueError.
    std::optional<std::vector<double>> work_area_bounds = std::nullopt;
    std::optional<double> roughing_tool_diameter = std::nullopt;
    double roughing_stock_to_leave = 0.0;
};

/// The bounds record of one slicing height.
struct SliceBoundsRecord {
    /// The level height (never the sampling height).
    double height = 0.0;
    /// True for a height without a section; `bounds` and `polygon` are then unset.
    bool empty = true;
    Bounds bounds;
    Geometry polygon;
};

/// One roughing layer computed in memory: height, area to pocket, work-area bounds.
struct RoughingLayer {
    double z = 0.0;
    Geometry polygon;
    /// Usually four values; the preview reads the first record's.
    std::vector<double> bounds;
};

/// What section sampling returns: per level the region (a null Geometry where the
/// level has none) and the bounds record.
struct PrecomputedSlices {
    std::vector<Geometry> all_polygons;
    std::vector<SliceBoundsRecord> slice_bounds;
};

/// The slicing heights of a run: trunc((end - start) / layer_height) + 1 values
/// from `start` to `end`, both ends included, evenly spaced. ValueError for a
/// layer height of 0 or a count that is not a finite non-negative number.
std::vector<double> slicing_heights(double start_height, double end_height, double layer_height);

/// A planar region as a GeoJSON geometry object ("Polygon" or "MultiPolygon").
nlohmann::ordered_json geometry_to_geojson(const Geometry& region);





/// Cuts STL meshes into pocket layers; reports through its progress relay.
class STLSlicer {
public:
    /// Keeps the given relay (not owned: it must outlive the slicer), or makes a
    /// relay without callbacks when none is given.
    explicit STLSlicer(ProgressCallback* progress_callback = nullptr);

    ProgressCallback& progress_callback() const { return *progress_callback_; }

    /// The slicing run: loads `stl_path`, builds the heights, samples the
    /// sections, applies the preservation rules and writes the layer files into
    /// `output_folder` (made with its parents). Returns the number of layer
    /// files: one per height, but for a height below the model's bottom that
    /// would only repeat the depth of the bottom layer.
    /// FileNotFoundError "STL文件未找到: <path>" when nothing exists at the path.
    int slice(const std::string& stl_path, const std::string& output_folder, const SliceOptions& options = {});
    /// The same run on a mesh the caller has loaded from `stl_path` already (the
    /// path is only reported).
    int slice(const TriangleMesh& mesh, const std::string& stl_path, const std::string& output_folder,
              const SliceOptions& options = {});

    /// In-memory pocket regions of every level, top first, one record per level
    /// whose pocket is not empty.
    std::vector<RoughingLayer> compute_roughing_layers(const std::string& stl_path, double layer_height = 1.0,
                                                       double margin = 0.0);

    /// Section sampling: the region and bounds record of every height.
    PrecomputedSlices _precompute_slices(const TriangleMesh& mesh, const std::vector<double>& z_levels,
                                         double stl_x_min, double stl_y_min, double stl_x_max, double stl_y_max,
                                         bool conservative_section_sampling = false,
                                         double conservative_sampling_offset = 0.0);

    /// Draws the layer records into one preview SVG; prints any error as one line
    /// on standard output instead of raising it.
    void export_layers_to_single_svg(const std::vector<RoughingLayer>& layers, const std::string& output_path,
                                     Number width, Number height, Number margin = Number::integer(10));

    /// One unfilled outline per ring of `poly` into `group` (holes stroked red).
    static void _add_polygon_to_svg_group(SvgWriterDocument& dwg, SvgElement& group, const Geometry& poly,
                                          double offset_x, double offset_y, const std::string& color,
                                          double stroke_width, const std::optional<std::string>& desc_str);

    /// One section to the planar region of its level (null when there is none);
    /// failures are logged and give null.
    Geometry _process_section_to_polygons(const std::optional<SectionPath>& section, const TriangleMesh& mesh);

    /// The area that must stay at each height, carried from the top entry down.
    std::vector<Geometry> _apply_preservation_rules(const std::vector<Geometry>& all_polygons, int total_layers);

    /// Morphological closing of a keep-out for a coarse roughing tool, plus stock.
    static Geometry _close_roughing_keepouts(const Geometry& preserved_area,
                                             std::optional<double> roughing_tool_diameter,
                                             double stock_to_leave = 0.0);

    /// Writes one layer SVG per level (and the roughing-region JSON).
    void _generate_svg_files(const std::vector<double>& z_levels, const std::vector<Geometry>& all_polygons,
                             const std::vector<Geometry>& preserved_areas, double stl_x_min, double stl_y_min,
                             double stl_x_max, double stl_y_max, const std::string& output_folder,
                             double layer_height, const std::string& pocket_color, double svg_margin,
                             bool debug_mode, const LayerFileOptions& options = {});

    /// Appends the path data of a polygon or of every member of a multi-polygon.
    static void _draw_polygon_to_path(const Geometry& polygon, SvgElement& path, double x_min, double y_min,
                                      double svg_margin, double svg_height);
    /// Appends the path data of one polygon: exterior ring, then each hole.
    static void _draw_single_polygon(const Geometry& poly, SvgElement& path, double x_min, double y_min,
                                     double svg_margin, double svg_height);

private:
    /// The run from the loaded mesh on (moved in z when asked).
    int slice_loaded(const TriangleMesh& loaded, const std::string& output_folder, const SliceOptions& options,
                     std::chrono::steady_clock::time_point started);

    /// What one level's layer file holds.
    struct LayerPlan {
        /// Depth of the layer below the stock top (negative), 0 above the model.
        double depth = 0.0;
        /// Model height at which the layer is cut (mesh levels only).
        double cut_height = 0.0;
        /// Whether the level gets a pocket (the work area less the keep-out).
        bool pocket = false;
        /// The material to keep where the level is cut; null where none is known.
        Geometry keep_out;
        /// The caller gave no section or keep-out for the level.
        bool missing = false;
    };

    /// The layers of a slicing run straight from the mesh: depths from the top
    /// level with material, never below the model's lowest point, and keep-outs
    /// that cover everything of the model above each layer's cutting height.
    /// Empty when no level has material.
    std::vector<LayerPlan> _plan_layers_from_mesh(const TriangleMesh& mesh, const std::vector<double>& z_levels,
                                                  double layer_height, double depth_offset);

    /// Writes the layer files of the planned levels (and the roughing-region JSON),
    /// one per depth, numbered from the start index up; returns how many.
    std::size_t _write_layer_files(const std::vector<double>& z_levels, const std::vector<LayerPlan>& plans,
                            double stl_x_min, double stl_y_min, double stl_x_max, double stl_y_max,
                            const std::string& output_folder, const std::string& pocket_color, double svg_margin,
                            const LayerFileOptions& options);

    std::unique_ptr<ProgressCallback> own_progress_;
    ProgressCallback* progress_callback_ = nullptr;
};

}  // namespace ormavex
