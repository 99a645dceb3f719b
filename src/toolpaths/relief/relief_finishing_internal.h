#pragma once
// Helpers shared by the relief finishing rasters; not part of the toolpath's
// public face.

#include <cstddef>

#include "platform/grid.h"

namespace ormavex {

class ReliefToolpath;

/// Whether the tool-lifted height grid around the nodes of rows row0..row1 and
/// columns col0..col1 (two nodes further on every side) may hide what a ball of
/// `radius` really meets: a slope steeper than 0.7 between neighbouring nodes
/// (a wall, or the step where the ball meets one), or a bend as sharp as the
/// ball's own (the lifted heights follow a circle of its radius over an edge or
/// a corner, which the nodes may lie beside). Gently rolling surfaces are
/// sampled closely enough by the grid.
bool grid_may_hide_edge(const Grid<float>& heights, std::size_t row0, std::size_t row1, std::size_t col0,
                        std::size_t col1, double step_x, double step_y, double radius);

/// The model top from which every finishing z is measured; TypeError before the
/// mesh bounds are loaded.
double relief_model_top(const ReliefToolpath& toolpath);

/// ValueError unless the row spacing is a finite non-zero number: no scan lines
/// can be laid out 0 apart.
void require_row_spacing(double stepover);

}  // namespace ormavex
