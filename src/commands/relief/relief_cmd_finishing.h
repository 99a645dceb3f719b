#pragma once
// The relief command's finishing program: a ball-nose or V-bit raster over the
// model's height field, shifted by the job's offsets and rendered as G-code. It
// takes plain values only, so it runs unchanged in the background worker process
// or in the command's own process.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/relief/relief_cmd_options.h"
#include "gcode/generator.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/relief/relief_step_down.h"
#include "toolpaths/relief/relief_stock.h"

namespace ormavex {

/// The arguments of one finishing job, by value; the roughing run it follows
/// (none by default) is what the rest-stock operations read.
struct FinishingJobArgs : RoughingStockSource {
    /// Path of the STL model.
    std::string stl_file;
    /// The model as loaded from `stl_file` already, when the caller holds it:
    /// it is not read again.
    std::shared_ptr<const TriangleMesh> mesh;
    /// The finishing cutter and raster, the options' own record.
    ReliefFinishingOptions finishing;
    GCodeSettings gcode_settings;
    /// Added to every point, mm.
    double offset_x = 0.0;
    double offset_y = 0.0;
    double offset_z = 0.0;
    /// (min x, min y, max x, max y) of the height-field grid; none: the model's bounds.
    std::optional<std::array<double, 4>> work_area_bounds;
    /// Limit the raster to the model's projection (the rectangle relief mode).
    bool limit_to_model_projection = false;
    double projection_closing_radius = 0.0;
    /// The area roughing clears, in model coordinates, and the height of the stock
    /// around it above the model's top: finishing keeps its cutter inside.
    std::optional<std::array<double, 4>> stock_boundary;
    double stock_above_model_top = 0.0;
    /// The roughing the finish follows, when the job roughs: the finish then steps
    /// down through the stock its program leaves, a layer at a time.
    std::optional<RoughingLayers> roughing_layers;
};

/// The roughing program text, handed over once roughing has made it (the call
/// may wait for it); none when there is none to follow.
using RoughingProgramSource = std::function<std::optional<std::string>()>;

/// The finishing job of a relief run, the same for both ways of running it: the
/// finishing options, the run's settings, minus the depth difference as the Z
/// offset, and in the rectangle relief mode its envelope, the projection limit
/// and the ball nose's closing radius.
FinishingJobArgs finishing_job_for(const ReliefOptions& options, const GCodeSettings& gcode_settings,
                                   double depth_difference,
                                   const std::optional<RectangleReliefArea>& rectangle_relief);

/// The finishing program text (generator lines joined by "\n", ending with the
/// bounds line). Prints the tool line and the point count, takes four memory
/// snapshots and relays the toolpath's progress on standard output. Raises the
/// V-bit dimension errors (ClickException); every other error passes through.
/// With `roughing_layers` set and a roughing program from `roughing_program`,
/// the step-down passes come first in the program.
std::string generate_finishing_gcode(const FinishingJobArgs& args,
                                     const RoughingProgramSource& roughing_program = {});

}  // namespace ormavex
