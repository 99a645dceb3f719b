#pragma once
// The key of a cell of a sparse square grid filed in a hash map.

namespace ormavex {

/// One key for the cell in column `i`, row `j`. Different cells may share a
/// key, so whoever files points under it checks the points themselves.
inline long long grid_cell_key(long long i, long long j) { return i * 73856093LL ^ j * 19349663LL; }

}  // namespace ormavex
