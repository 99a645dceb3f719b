#pragma once
// Helpers shared by the relief finishing rasters; not part of the toolpath's
// public face.

#include <cstddef>
#include <vector>

#include "gcode/path_points.h"
#include "platform/grid.h"

namespace ormavex {

class ReliefToolpath;
class ReliefLinkGuard;

/// For every cell of a scan line that lies between grid lines `line0` and
/// `line1` (rows of `heights` when `lines_are_rows`, else columns): whether the
/// tool-lifted grid within two nodes of it (cells c - 2 .. c + 2, lines
/// line0 - 2 .. line1 + 2) may hide what a ball of `radius` really meets: a
/// slope steeper than 0.7 between neighbouring nodes (a wall, or the step where
/// the ball meets one), or a bend as sharp as the ball's own (the lifted
/// heights follow a circle of its radius over an edge or a corner, which the
/// nodes may lie beside). Gently rolling surfaces are sampled closely enough.
std::vector<char> scan_line_may_hide_edge(const Grid<float>& heights, bool lines_are_rows, std::size_t line0,
                                          std::size_t line1, double cell_step, double line_step, double radius);

/// One scan run of a finishing raster checked against the model's true
/// triangles and reduced: raised where the cutter rests higher than the grid
/// said (`suspect`: one flag a point, read for a ball), reduced by the
/// toolpath's run optimisation, then split where a move would still cut into
/// the model. The run is left raised; the result is what the program cuts.
PathPoints checked_run(const ReliefToolpath& toolpath, const ReliefLinkGuard& guard, PathPoints& run,
                       const std::vector<char>& suspect);

/// The model top from which every finishing z is measured; TypeError before the
/// mesh bounds are loaded.
double relief_model_top(const ReliefToolpath& toolpath);

/// ValueError unless the row spacing is a finite non-zero number: no scan lines
/// can be laid out 0 apart.
void require_row_spacing(double stepover);

}  // namespace ormavex
