#pragma once
// The finishing moves checked against the model's true triangles rather than
// the sampled height grid. A ball-nose pass is raised wherever the ball,
// dropped onto the vertices, edges and facets, rests higher than the grid
// said, and gets points added along moves that would cut into a steep wall
// between two of its points. The cutting moves that join two finishing runs
// (from the end of one scan line to the start of the next): a link the cutter
// can take straight stays as it is, any other one climbs over what lies under
// its way and comes down at its end.
#include <atomic>
#include <cstdint>
#include <vector>

#include "gcode/path_points.h"
#include "platform/mesh.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/relief/relief_mesh_buckets.h"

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

    /// The lowest tip height (mesh z) at which the ball, centred above (x, y),
    /// touches none of the model's vertices, edges and facets, or `floor_z`
    /// when that is higher. A V-bit guard returns `floor_z`.
    double ball_rest_height(double x, double y, double floor_z) const;

    /// One scan segment of a ball-nose raster kept out of the model: each point
    /// marked in `suspect` (one flag a point: where the sampled grid may have
    /// missed an edge or a steep wall) raised to where the ball rests on the
    /// true triangles, when that is higher than the grid put it by more than
    /// 0.0005 mm; then points added along each steep move whose ball would pass
    /// closer to the model than its radius, halving the move until it clears
    /// or is 0.004 mm long in plan. A V-bit guard leaves the segment as it is.
    /// Several threads may keep their own segments out at once.
    void keep_ball_out(PathPoints& segment, const std::vector<char>& suspect) const;

    /// Points raised and points added by `keep_ball_out` so far.
    std::size_t raised_points() const { return raised_; }
    std::size_t added_points() const { return added_; }

private:
    /// Distance from the point to the mesh, looking no further than `reach`
    /// sideways (`reach` when nothing is closer).
    double distance_to_mesh(const Vec3& p, double reach) const;
    /// Least distance from the segment to the mesh, stopping early once it is
    /// below `enough`; `reach` when nothing is within reach.
    double segment_clearance(const Vec3& a, const Vec3& b, double reach, double enough) const;
    /// Highest material within `reach` (in XY) of the segment a-b, -infinity when none.
    double highest_near(double ax, double ay, double bx, double by, double reach) const;
    /// The move from a to b (program z) split where its ball comes too close to
    /// the model; the points to insert between them, in order.
    void split_move(const Point3& a, const Point3& b, int depth, PathPoints& out) const;

    const TriangleMesh& mesh_;
    bool ball_ = true;
    double radius_ = 0.0;  ///< the cutter's reach from its axis
    double z_offset_ = 0.0;
    MeshBuckets buckets_;
    // Counted by queries that may run on several threads at once.
    mutable std::atomic<std::size_t> lifted_ = 0;
    mutable std::atomic<std::size_t> raised_ = 0;
    mutable std::atomic<std::size_t> added_ = 0;
};

}  // namespace ormavex
