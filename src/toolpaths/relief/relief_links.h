#pragma once
// The finishing moves checked against the model's true triangles rather than
// the sampled height grid. A pass is raised wherever the cutter (a ball, or a
// V-bit's cone and tip flat), dropped onto the vertices, edges and facets,
// rests higher than the grid said, and gets points added along moves that
// would cut into the model between two of its points. The cutting moves that join two finishing runs
// (from the end of one scan line to the start of the next): a link the cutter
// can take straight stays as it is, any other one climbs over what lies under
// its way and comes down at its end.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "gcode/path_points.h"
#include "platform/mesh/mesh.h"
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

    /// The lowest tip height (mesh z) at which the cutter, its axis through
    /// (x, y), touches none of the model's vertices, edges and facets, or
    /// `floor_z` when that is higher: the ball as a sphere, the V-bit as its
    /// cone and tip flat out to its reach.
    double rest_height(double x, double y, double floor_z) const;

    /// One scan segment of a finishing raster kept out of the model: points
    /// raised to where the cutter rests on the true triangles, when that is
    /// higher than the grid put them by more than 0.0005 mm: for a ball the
    /// points marked in `suspect` (one flag a point: where the sampled grid may
    /// have missed an edge or a steep wall), for a V-bit every point, whose
    /// pointed tip the grid misses on any peak or ridge that falls between its
    /// nodes. False when no point was looked at (a ball's segment without a
    /// suspect point), whose moves need no splitting either. Several threads
    /// may raise their own segments at once.
    bool raise_onto_model(PathPoints& segment, const std::vector<char>& suspect) const;

    /// Points added along the moves of a raised segment that would cut into
    /// the model between their ends, halving each move until it clears or is
    /// 0.004 mm long in plan: for a ball each steep move whose centre line
    /// passes closer to the model than the radius, for a V-bit each move whose
    /// cone, swept along it, meets a triangle more than 0.005 mm deep.
    void split_moves(PathPoints& segment) const;

    /// `raise_onto_model`, then `split_moves` where a point was looked at.
    void keep_out(PathPoints& segment, const std::vector<char>& suspect) const {
        if (raise_onto_model(segment, suspect)) split_moves(segment);
    }

    /// Points raised and points added so far.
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
    /// The move from a to b (program z) split where its cutter comes too close
    /// to the model; the points to insert between them, in order.
    void split_move(const Point3& a, const Point3& b, int depth, PathPoints& out) const;
    /// Whether the V-bit's cone, swept from tip a to tip b (mesh z), meets
    /// material more than `tolerance` deep.
    bool cone_move_cuts(const Vec3& a, const Vec3& b, double tolerance) const;
    /// Height of the cutter's surface above its tip at distance d from its axis
    /// (d within reach).
    double rise(double d) const;
    /// The tip height at which the cutter, its axis through (x, y), rests on
    /// triangle t; -infinity when t is out of reach.
    double rest_on_triangle(double x, double y, const std::array<Vec3, 3>& t) const;
    /// Whether a triangle whose box is `b` can hold the cutter, its axis
    /// through (x, y), higher than `best`.
    bool may_hold_higher(const MeshBuckets::Box& b, double x, double y, double best) const;

    const TriangleMesh& mesh_;
    bool ball_ = true;
    double radius_ = 0.0;  ///< the cutter's reach from its axis
    double tip_radius_ = 0.0;  ///< a V-bit's flat tip
    double flank_ = 1.0;       ///< a V-bit's tan(half angle): radius gained per mm of height
    double z_offset_ = 0.0;
    MeshBuckets buckets_;
    // Counted by queries that may run on several threads at once.
    mutable std::atomic<std::size_t> lifted_ = 0;
    mutable std::atomic<std::size_t> raised_ = 0;
    mutable std::atomic<std::size_t> added_ = 0;
};

}  // namespace ormavex
