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
#include "commands/relief/relief_cmd_options.h"
#include "platform/cli.h"

namespace ormavex {

struct MeshBounds;

/// The `relief` command object, declared with its arguments, options and help.
cli::CommandPtr make_relief_command();

/// Runs one relief job: slices/, roughing.nc and finishing.nc in the output
/// folder, every stage reported on standard output.
void run_relief(const ReliefOptions& options);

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

}  // namespace ormavex
