#pragma once
// The cutting moves that join two finishing runs (from the end of one scan line
// to the start of the next) checked against the model's true triangles: a link
// the cutter can take straight stays as it is, any other one climbs over what
// lies under its way and comes down at its end.
#include <cstdint>
#include <vector>

#include "gcode/path_points.h"
#include "platform/mesh.h"
#include "toolpaths/relief/relief.h"

namespace ormavex {

/// Keeps the links of a finishing raster out of the model.
class ReliefLinkGuard {
public:
    /// A guard over `mesh` (kept by reference: it must outlive the guard) for
    /// `tool`; path z values are the mesh's z less `z_offset`.
    ReliefLinkGuard(const TriangleMesh& mesh, const ReliefTool& tool, double z_offset);

    /// The points to insert between `from` and `to` so that the cutter moving
    /// from one to the other reaches no deeper into the model than it does at
    /// the two ends (by more than 0.002 mm); empty when the straight move does.
    /// Otherwise the cutter rises above `from` to the highest material within
    /// its reach along the way (piece by piece), moves across and comes down
    /// above `to`.
    PathPoints link(const Point3& from, const Point3& to) const;

    /// Links changed so far.
    std::size_t lifted_links() const { return lifted_; }

private:
    /// Calls `visit(triangle index)` once for every triangle whose XY box meets
    /// the box (x0, y0)..(x1, y1).
    template <typename F>
    void for_each_near(double x0, double y0, double x1, double y1, F&& visit) const;
    /// Distance from the point to the mesh, looking no further than `reach`
    /// sideways (`reach` when nothing is closer).
    double distance_to_mesh(const Vec3& p, double reach) const;
    /// Least distance from the segment to the mesh, stopping early once it is
    /// below `enough`; `reach` when nothing is within reach.
    double segment_clearance(const Vec3& a, const Vec3& b, double reach, double enough) const;
    /// Highest material within `reach` (in XY) of the segment a-b, -infinity when none.
    double highest_near(double ax, double ay, double bx, double by, double reach) const;

    const TriangleMesh& mesh_;
    bool ball_ = true;
    double radius_ = 0.0;  ///< the cutter's reach from its axis
    double z_offset_ = 0.0;
    // Triangles bucketed by their XY boxes on a square grid (compressed rows).
    double x0_ = 0.0, y0_ = 0.0, cell_ = 1.0;
    int nx_ = 1, ny_ = 1;
    std::vector<std::uint32_t> cell_start_;
    std::vector<std::uint32_t> cell_items_;
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t stamp_ = 0;
    mutable std::size_t lifted_ = 0;
};

}  // namespace ormavex
