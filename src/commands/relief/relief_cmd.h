#pragma once
// The relief command: an STL model to a complete relief job (roughing layers, edge contour, frame and finishing).
//
// The command measures the model and the board, writes the pocket-clearing layers
// of the board material above the model, slices the model into pocket layers,
// roughs every layer with the pocket toolpath into roughing.nc (with the edge
// contour and the frame cut-out) and writes the ball-nose or V-bit finishing
// program finishing.nc, computed in one background worker process or in-process.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gcode/generator.h"
#include "platform/cli.h"

namespace ormavex {

struct MeshBounds;

/// The `relief` command object, declared with its arguments, options and help.
cli::CommandPtr make_relief_command();

/// The 36 values of one `relief` invocation, as the option parser gives them.
struct ReliefOptions {
    std::string stl_file;
    std::string output_dir;
    double layer_height = 1.0;
    double rough_tool = 3.175;
    double depth_per_pass = 1.0;
    double rough_stepover = 0.4;
    double finish_tool = 3.175;
    double finish_stepover = 0.15;
    std::string finish_strategy = "parallel_x";
    std::string finish_tool_type = "ball_nose";
    double v_bit_angle = 30.0;
    std::optional<double> v_bit_tip_diameter;
    std::optional<double> finish_resolution;
    double finish_angle = 45.0;
    int feed_rate = 800;
    int plunge_rate = 300;
    int spindle_speed = 12000;
    double safe_z = 5.0;
    double board_height = 0.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
    double offset_z = 0.0;
    std::optional<std::string> cut_style;
    std::optional<double> material_width;
    std::optional<double> material_height;
    double padding_back = 0.0;
    double padding_front = 0.0;
    double padding_left = 0.0;
    double padding_right = 0.0;
    std::string frame_type = "frameless";
    bool enable_roughing = true;
    bool enable_finishing = true;
    bool parallel_finishing = true;
    bool enable_edge_contour = true;
    int precision = 3;
    std::optional<bool> include_comments;
};

/// The options of a parsed invocation.
ReliefOptions relief_options_from(const cli::Params& params);

/// Runs one relief job: slices/, roughing.nc and finishing.nc in the output
/// folder, every stage reported on standard output.
void run_relief(const ReliefOptions& options);

// ---------------------------------------------------------------- rectangle relief

/// The work area of the rectangle relief mode and what it hands on.
struct RectangleReliefArea {
    /// The model's XY extent widened by the paddings, model coordinates.
    std::array<double, 4> work_area_bounds{};
    /// The work area widened by the finishing tool's reach, bottom band and grid guard.
    std::array<double, 4> finishing_work_area_bounds{};
    /// Stock the slicer keeps around the model for the finishing tool, mm.
    double roughing_stock_to_leave = 0.0;
};

/// Checks the rectangle relief options (the first failing check raises its
/// ClickException), computes the work area and prints its four report lines.
RectangleReliefArea compute_rectangle_relief_area(const ReliefOptions& options, const MeshBounds& stl_bounds);

// ---------------------------------------------------------------- layer files

/// The text of one pocket-clearing layer file: a rectangle of `stl_size_x` by
/// `stl_size_y` mm whose <desc> JSON carries the depths, the z index text of
/// `file_index` and the cut type "Mill Pocket". Seven lines, no final line feed.
std::string generate_pocket_svg_content(double stl_size_x, double stl_size_y, double start_depth,
                                        double target_depth, long long file_index);

/// Writes `pocket_layers` pocket-clearing layer files into the existing folder
/// `slices_dir`, stepping down by `depth_per_pass` and holding every layer past
/// `depth_difference` at it; prints one line per file. Raises the file system's
/// error for a folder or file that cannot be written.
void generate_pocket_clearing_svgs(const std::string& slices_dir, double stl_size_x, double stl_size_y,
                                   double depth_difference, double depth_per_pass, long long pocket_layers);

/// The area the layers of a job outside the rectangle relief mode cover, model
/// coordinates: the model's bounds grown on every side by 1.1 times the roughing
/// tool's diameter, or by `finish_reach` when that is more, so the roughing
/// cutter fits between the model and the area's edge everywhere and clears all
/// the finishing cutter reaches.
std::array<double, 4> roughing_work_area(const MeshBounds& stl_bounds, double rough_tool, double finish_reach);

// ---------------------------------------------------------------- roughing

/// The depth in a layer file's name ("slice_0003_-2.50mm.svg" gives -2.5), or
/// negative infinity when the name carries none. Only the file name counts.
double _extract_depth_for_sort(const std::string& svg_path);

/// The roughing program and the deepest cutting depth it reaches (mm, >= 0).
struct RoughingProgram {
    std::string gcode;
    double max_cutting_depth = 0.0;
    /// "file name: message" of every layer file whose roughing failed, in order.
    std::vector<std::string> failed_layers;
};

/// Roughs every "slice_*.svg" layer file of `slices_dir`, shallowest first, with
/// one contour-parallel pocket pass per pocket entity at the layer's depth, and
/// returns the whole program; the layers are read and pocketed on all cores
/// and taken in that order. A file that fails is reported ("    Error: ..."),
/// skipped and listed in `failed_layers`. With `skip_isolated_narrow_regions`
/// the regions the pocket toolpath sets aside are appended as "deferredIsland"
/// layers to the folder's rectangle_roughing_gap_ownership.json. ClickException when the folder holds
/// no layer file.
RoughingProgram generate_roughing_gcode(const std::string& slices_dir, double rough_tool, double depth_per_pass,
                                        double stepover_ratio, const GCodeSettings& gcode_settings,
                                        double offset_x = 0.0, double offset_y = 0.0,
                                        bool skip_isolated_narrow_regions = false, double ownership_offset_x = 0.0,
                                        double ownership_offset_y = 0.0);

/// Inserts `new_code` on its own lines before the last "\nM5" of `base_gcode`
/// (followed by one empty line), or appends it after a line feed when there is
/// none; `base_gcode` unchanged for an empty block.
std::string append_to_gcode(const std::string& base_gcode, const std::string& new_code);

// ---------------------------------------------------------------- finishing

/// A V-bit's flat tip and largest cutting diameter, and the rule that gave them.
struct VBitDimensions {
    double tip_diameter = 0.0;
    double max_diameter = 0.0;
    std::string source;
};

/// Reads the finishing tool size of a V-bit: an explicit tip with the size as the
/// nominal diameter; a size below 1 mm as the tip (legacy callers), the maximum
/// being the cone's width at the model's height; else the nominal diameter with a
/// 0.1 mm tip. ClickException for a tip <= 0 or a maximum below the tip.
VBitDimensions _resolve_v_bit_dimensions(double finish_tool, std::optional<double> explicit_tip_diameter,
                                         double model_z_range, double v_bit_angle);

/// True when the TOOLPATH_SEQUENTIAL_FINISHING text asks for in-process finishing:
/// "1", "yes", "true" or "on" after stripping white space and lower-casing.
bool sequential_finishing_requested(const std::string& env_value);

}  // namespace ormavex
