#pragma once
// What the relief command decides from its options alone: the parsed option
// record, the work area of the rectangle relief mode, the V-bit dimension rule
// and the sequential-finishing switch. The finishing step reads these without
// reaching back into the command that runs it.
#include <array>
#include <optional>
#include <string>

#include "platform/cli.h"

namespace ormavex {

struct MeshBounds;

/// The finishing cutter and raster of a `relief` invocation, as the option parser
/// gives them. The finishing job carries this record whole to the raster, where
/// each value is read: a new finishing option is a field here, its parsing and
/// its reader.
struct ReliefFinishingOptions {
    /// Ball-nose diameter, or the V-bit size read by _resolve_v_bit_dimensions, mm.
    double finish_tool = 3.175;
    /// Ball nose: ratio of `finish_tool`; V-bit: distance in mm.
    double finish_stepover = 0.15;
    /// "parallel_y", "raster_angle" or (any other text) "parallel_x".
    std::string finish_strategy = "parallel_x";
    /// "v_bit" selects the V-bit; any other text the ball nose.
    std::string finish_tool_type = "ball_nose";
    double v_bit_angle = 30.0;
    std::optional<double> v_bit_tip_diameter;
    /// Height-field step, mm; none (or a value not above 0): relief_sampling_resolution chooses it.
    std::optional<double> finish_resolution;
    /// Angle of the raster_angle passes, degrees.
    double finish_angle = 45.0;
};

/// The 36 values of one `relief` invocation, as the option parser gives them;
/// the finishing ones in their own record.
struct ReliefOptions : ReliefFinishingOptions {
    std::string stl_file;
    std::string output_dir;
    double layer_height = 1.0;
    double rough_tool = 3.175;
    double depth_per_pass = 1.0;
    double rough_stepover = 0.4;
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
