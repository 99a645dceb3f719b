#pragma once
// Image operations on height grids and masks: grey dilation with a footprint
// and a structure (mirrored border), the exact Euclidean distance transform,
// bilinear sampling with edge clamping, connected components and thinning.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/grid.h"

namespace ormavex {

/// Grey dilation: cell (i, j) becomes the largest, over the footprint cells
/// (a, b), of grid(fold(i + cy - a), fold(j + cx - b)) + structure(a, b), with
/// (cy, cx) the middle cell of the odd-sized footprint. Positions beyond an edge
/// read the grid mirrored across that edge with the edge cell repeated (-1 reads
/// 0, n reads n - 1, period 2n). Sums are formed in double and stored as float.
/// ValueError when footprint and structure differ in shape or a side is even;
/// an empty grid gives an empty grid; an empty footprint gives -infinity cells.
HeightGrid grey_dilation(const HeightGrid& grid, const MaskGrid& footprint, const Grid<float>& structure);

/// Mirror index of `p` into 0 .. n - 1 (edge cell repeated, period 2n); n >= 1.
std::ptrdiff_t fold_index(std::ptrdiff_t p, std::ptrdiff_t n);

/// Exact Euclidean distance from every set cell to the nearest clear cell (0 on
/// clear cells), rows `row_spacing` and columns `col_spacing` apart (in cells by
/// default). With `beyond_edge_clear` the cells beyond the grid count as clear;
/// otherwise only the grid's own clear cells do, and a grid without any gives
/// +infinity everywhere.
Grid<double> distance_transform_edt(const MaskGrid& mask, bool beyond_edge_clear = false, double row_spacing = 1.0,
                                    double col_spacing = 1.0);

/// The grid value at fractional row `row` and column `col`, bilinear between the
/// four surrounding cells in double; positions beyond the grid are clamped onto
/// its edge. ValueError for an empty grid.
double bilinear_sample(const HeightGrid& grid, double row, double col);

/// Labels of the connected set cells, 1, 2, ... in the order their first cell
/// appears in row-major order, 0 on clear cells.
struct ComponentLabels {
    Grid<std::int32_t> labels;
    /// Number of components (the largest label).
    std::int32_t count = 0;
};

/// Connected components of the set cells; `connectivity` 4 (edge neighbours) or
/// 8 (edge and corner neighbours), ValueError otherwise.
ComponentLabels connected_components(const MaskGrid& mask, int connectivity = 8);

/// Zhang-Suen thinning of the set cells to one-cell-wide lines; cells beyond the
/// grid are background. Result cells are 0 or 1.
MaskGrid skeletonize(const MaskGrid& mask);

/// The same operations on the plain pixel rasters of the medial axis.
namespace raster {

/// A binary raster: row-major bytes, non-zero set.
struct BinaryGrid {
    int rows = 0;
    int cols = 0;
    std::vector<unsigned char> cells;
    unsigned char at(int r, int c) const { return cells[static_cast<std::size_t>(r) * cols + c]; }
};

/// Exact Euclidean distance (in pixels) from every set pixel to the nearest
/// clear pixel, pixels beyond the grid counting as clear; row-major.
std::vector<double> distance_transform(const BinaryGrid& grid);

/// Zhang-Suen thinning of the set pixels to one-pixel-wide lines (pixels beyond
/// the grid are background).
BinaryGrid zhang_suen_thinning(const BinaryGrid& grid);

}  // namespace raster

}  // namespace ormavex
