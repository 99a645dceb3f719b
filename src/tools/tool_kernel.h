#pragma once
// The tool-shape kernel of a cutter: heights of the cutting surface above the tip,
// sampled on the caller's grid steps and centred on the tool axis.
#include <cstddef>
#include <vector>

#include "platform/raster/grid.h"

namespace ormavex {

/// Row-major grid of 32-bit floats with an odd number of rows (along Y) and columns
/// (along X); the centre cell lies on the tool axis. A finite cell holds the height
/// in mm of the cutting surface above the tip at that offset, +infinity marks an
/// offset outside the tool.
struct ToolKernel {
    int rows = 0;
    int cols = 0;
    std::vector<float> values{};

    ToolKernel() = default;
    ToolKernel(int rows_, int cols_, float fill)
        : rows(rows_), cols(cols_), values(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), fill) {}

    float& at(int row, int col) { return values[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col)]; }
    float at(int row, int col) const { return values[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col)]; }
    /// Half sizes: the centre cell is at (centre_row(), centre_col()).
    int centre_row() const { return rows / 2; }
    int centre_col() const { return cols / 2; }
};

/// Half size of a kernel along one axis: ceil(radius / step), checked so that a
/// zero step, a NaN, an infinite or a negative size never reaches the allocation.
/// ZeroDivisionError for a zero step, ValueError for the rest.
int kernel_half_size(double radius, double step);

/// A (2 * half_rows + 1) x (2 * half_cols + 1) kernel filled with `fill`; a
/// ValueError instead of an allocation of more than 2**31 cells.
ToolKernel allocate_kernel(int half_rows, int half_cols, float fill);

/// The tool-shape lift of a height grid: the grey dilation whose footprint is the
/// kernel's finite cells and whose structure is the kernel negated, so each cell
/// holds the lowest tip height at which the tool centred there stays on or above
/// the grid.
HeightGrid tool_shape_dilation(const HeightGrid& grid, const ToolKernel& kernel);

}  // namespace ormavex
