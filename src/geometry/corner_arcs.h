#pragma once
// Cutter-centre arcs round sharp corners of kept material, redrawn with fewer
// points on lines tangent to the arc: the cutter keeps its full distance from
// the corner and clears the same material next to it, with a handful of moves
// where an offset engine writes one every few degrees.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "geometry/geos_geometry.h"
#include "geometry/grid_cell.h"

namespace ormavex {

/// The corners of kept material that a path may go round, found by position.
class CornerIndex {
public:
    /// `cell`: the side of the lookup cells, about the radius that is searched.
    CornerIndex(const CoordList& corners, double cell);
    /// A corner whose distance from `p` lies within `match` of `radius`, if any.
    const Coord* at_distance(Coord p, double radius, double match) const;

private:
    /// The corners of a crowded cell that lie in one small square, by their
    /// place in the cell's list, with their bounding box.
    struct Cluster {
        double min_x, min_y, max_x, max_y;
        std::vector<std::uint32_t> members;
    };
    /// The corners whose cells share one key, in the order they were given;
    /// a crowded cell of one square is also split into clusters.
    struct Cell {
        std::vector<Coord> corners;
        long long i = 0, j = 0;
        bool one_square = true;
        std::vector<Cluster> clusters;
    };
    const Coord* first_in_cell(const Cell& cell, Coord p, double radius, double match) const;

    double cell_;
    std::unordered_map<long long, Cell> cells_;
    long long key(long long i, long long j) const { return grid_cell_key(i, j); }
};

/// Replaces each stretch of at least three points of `path` that runs round one
/// corner at `radius` (each point within `match` of it) by the stretch's two
/// ends and points on the lines tangent to that circle, each chord turning at
/// most 30 degrees. The new stretch never comes nearer the corner than `radius`
/// and strays from the arc by at most 3.6 % of the radius. A stretch is kept as
/// it was when the new points would not be fewer or when `allowed` refuses one
/// of them.
CoordList circumscribe_corner_arcs(const CoordList& path, const CornerIndex& corners, double radius, double match,
                                   const std::function<bool(Coord)>& allowed);

/// Thins a cutter-centre path that runs along a wall on its right: a stretch
/// of points goes when a chord, or two lines tangent to the path at the
/// stretch's ends, replace it while every point it held stays within `away` of
/// the new path and within `toward` where the new path passes it on the wall's
/// side. A tangent corner is used only where `allowed` accepts it. The first and
/// last points stay; kept points are taken unchanged.
CoordList thin_along_wall(const CoordList& path, double toward, double away,
                          const std::function<bool(Coord)>& allowed);

}  // namespace ormavex
