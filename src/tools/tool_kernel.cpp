/*
 * Sizes and allocates the kernels that the cutters fill, and applies a finished kernel to a height
 * grid. A cutter calls kernel_half_size for each axis and passes both results to allocate_kernel.
 * The size checks come before the memory is requested, and tool_shape_dilation translates the
 * kernel's infinity marks into a footprint mask.
 */
#include "tools/tool_kernel.h"

#include <cmath>
#include <limits>
#include <string>

#include "platform/raster/grid_ops.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

int kernel_half_size(double radius, double step) {
    if (step == 0.0) throw ZeroDivisionError("float division by zero");
    // Rounding up keeps the rim inside the kernel: radius 3 at step 0.4 is 7.5, so 8 cells each
    // way and 17 across.
    double q = std::ceil(radius / step);
    if (std::isnan(q)) throw ValueError("cannot size a tool kernel from radius " + float_repr(radius) +
                                        " and step " + float_repr(step));
    if (q < 0.0) throw ValueError("negative dimensions are not allowed");
    // 2**30 cells each way is already far beyond any memory; an infinite quotient
    // lands here too.
    if (q > 1073741823.0) throw ValueError("tool kernel too large: radius " + float_repr(radius) + " at step " +
                                           float_repr(step));
    return static_cast<int>(q);
}

ToolKernel allocate_kernel(int half_rows, int half_cols, float fill) {
    // Computed in double because the product of two int sizes could overflow before the
    // comparison.
    double cells = (2.0 * half_rows + 1.0) * (2.0 * half_cols + 1.0);
    if (cells > 2147483648.0) throw ValueError("tool kernel too large: " + std::to_string(2 * static_cast<long long>(half_rows) + 1) + " x " +
                                               std::to_string(2 * static_cast<long long>(half_cols) + 1) + " cells");
    return ToolKernel(2 * half_rows + 1, 2 * half_cols + 1, fill);
}

HeightGrid tool_shape_dilation(const HeightGrid& grid, const ToolKernel& kernel) {
    const auto rows = static_cast<std::size_t>(kernel.rows);
    const auto cols = static_cast<std::size_t>(kernel.cols);
    MaskGrid footprint(rows, cols);
    Grid<float> structure(rows, cols);
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < kernel.values.size(); ++k) {
        footprint.values()[k] = kernel.values[k] != inf ? 1 : 0;
        // Dilation takes the largest sum of grid and structure, so negating gives grid minus tool
        // height: a neighbour at 5 under a tool height of 2 needs the tip at 3.
        structure.values()[k] = -kernel.values[k];
    }
    return grey_dilation(grid, footprint, structure);
}

}  // namespace ormavex
