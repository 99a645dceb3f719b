#pragma once
// Step-down passes ahead of the relief finish. Where roughing left more than one
// layer of stock above the finished surface (a gap narrower than the roughing
// cutter, a corner it cannot enter), the finishing cutter first follows the
// surface max(finish, stock - k * layer) for k = 1, 2, ... over the parts of the
// finishing runs where that surface lies above the finish, so that no pass
// takes more than one layer from what the passes before it left.
//
// The finishing cutter's lift over the stock is the same max-plus dilation as
// its lift over the model: a pass at max(finish, lifted stock - k * layer)
// follows the surface max(model, stock - k * layer).
#include <string_view>

#include "gcode/path_points.h"
#include "platform/raster/grid.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/relief/relief_projection.h"
#include "utils/progress.h"

namespace ormavex {

/// The roughing a finish follows, as the finishing side sees it.
struct RoughingLayers {
    /// Diameter of the flat-end roughing cutter, mm.
    double tool_diameter = 0.0;
    /// The most one roughing layer takes, mm; also the most a step-down pass takes.
    double layer = 1.0;
    /// Stock roughing leaves on purpose for the finish, mm.
    double stock_to_leave = 0.0;
    /// Top of the uncut stock in finishing z (0 at the model's top), mm.
    double stock_top = 0.0;
    /// Program position minus finishing position, mm (the job's offsets).
    double offset_x = 0.0;
    double offset_y = 0.0;
    double offset_z = 0.0;
};

/// The stock heights (finishing z) a flat-end roughing program leaves on `grid`,
/// the uncut stock standing at `stock_top` everywhere. Every G1 move sweeps the
/// cutter's disc at the higher of its two ends; a grid point counts as cut only
/// when the disc reaches a quarter of a cell diagonal past it.
HeightGrid replay_roughing_stock(std::string_view roughing_program, const RoughingLayers& roughing,
                                 const SampleGrid& grid);

/// The step-down runs to cut before `finish` (finishing points, model x and y,
/// z from the model's top), separated by PATH_SEPARATOR; empty where roughing left
/// no more than a layer (plus the stock it leaves on purpose) anywhere the finish
/// goes. The stock is replayed on a grid of `step` mm around the finish. Each run
/// of pass k covers the stretch of a finishing run where the pass lies above the
/// finish, with one finishing point on either side; the passes of one stretch
/// follow each other, shallowest first.
PathPoints step_down_passes(const PathPoints& finish, std::string_view roughing_program,
                            const RoughingLayers& roughing, const ReliefTool& tool, double step,
                            ProgressCallback& progress);

}  // namespace ormavex
