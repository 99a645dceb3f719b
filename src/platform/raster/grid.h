#pragma once
// Dense two-dimensional grids of height values and masks: row-major storage,
// row i along y and column j along x, as the raster engines index them
// ([row, column] = [y index, x index]).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "utils/errors.h"

namespace ormavex {

/// A row-major grid of `rows` x `cols` values of type T. A value type: copies
/// are deep, moves are cheap.
template <typename T>
class Grid {
public:
    using value_type = T;

    Grid() = default;
    /// A grid of the given shape with every cell `fill`.
    Grid(std::size_t rows, std::size_t cols, T fill = T{}) : rows_(rows), cols_(cols), cells_(rows * cols, fill) {}
    /// A grid over the given row-major values; ValueError when their count is not
    /// rows * cols.
    Grid(std::size_t rows, std::size_t cols, std::vector<T> values)
        : rows_(rows), cols_(cols), cells_(std::move(values)) {
        if (cells_.size() != rows_ * cols_) {
            throw ValueError("grid values do not match the shape");
        }
    }

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    /// Number of cells.
    std::size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }
    /// Bytes held by the cells (the array size a memory snapshot reports).
    std::size_t nbytes() const { return cells_.size() * sizeof(T); }

    T& operator()(std::size_t row, std::size_t col) { return cells_[row * cols_ + col]; }
    const T& operator()(std::size_t row, std::size_t col) const { return cells_[row * cols_ + col]; }
    /// Bounds-checked access; IndexError outside the grid.
    T& at(std::size_t row, std::size_t col) {
        check(row, col);
        return cells_[row * cols_ + col];
    }
    const T& at(std::size_t row, std::size_t col) const {
        check(row, col);
        return cells_[row * cols_ + col];
    }

    T* data() { return cells_.data(); }
    const T* data() const { return cells_.data(); }
    T* row_data(std::size_t row) { return cells_.data() + row * cols_; }
    const T* row_data(std::size_t row) const { return cells_.data() + row * cols_; }
    /// The cells, row after row.
    std::vector<T>& values() { return cells_; }
    const std::vector<T>& values() const { return cells_; }

    auto begin() { return cells_.begin(); }
    auto end() { return cells_.end(); }
    auto begin() const { return cells_.begin(); }
    auto end() const { return cells_.end(); }

    void fill(T value) { std::fill(cells_.begin(), cells_.end(), value); }
    /// True when `other` has the same number of rows and columns.
    template <typename U>
    bool same_shape(const Grid<U>& other) const {
        return rows_ == other.rows() && cols_ == other.cols();
    }

    bool operator==(const Grid&) const = default;

private:
    void check(std::size_t row, std::size_t col) const {
        if (row >= rows_ || col >= cols_) {
            throw IndexError("grid index out of range");
        }
    }

    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<T> cells_;
};

/// Heights in mm, 32-bit as the height fields store them.
using HeightGrid = Grid<float>;
/// A boolean grid, one byte a cell: 0 false, anything else true.
using MaskGrid = Grid<std::uint8_t>;

/// Number of set cells of a mask.
inline std::size_t count_set(const MaskGrid& mask) {
    return static_cast<std::size_t>(std::count_if(mask.begin(), mask.end(), [](std::uint8_t v) { return v != 0; }));
}

}  // namespace ormavex
