#pragma once
// Helpers shared by the relief finishing rasters; not part of the toolpath's
// public face.

#include <cstddef>
#include <vector>

#include "gcode/path_points.h"
#include "platform/raster/grid.h"
#include "platform/mesh/mesh.h"

namespace ormavex {

class ReliefToolpath;
class ReliefLinkGuard;

/// For every cell of a scan line that lies between grid lines `line0` and
/// `line1` (rows of `heights` when `lines_are_rows`, else columns): whether the
/// tool-lifted grid within two nodes of it (cells c - 2 .. c + 2, lines
/// line0 - 2 .. line1 + 2) may hide what a ball of `radius` really meets: a
/// slope steeper than 0.7 between neighbouring nodes (a wall, or the step where
/// the ball meets one), or a bend as sharp as the ball's own (the lifted
/// heights follow a circle of its radius over an edge or a corner, which the
/// nodes may lie beside). Gently rolling surfaces are sampled closely enough.
std::vector<char> scan_line_may_hide_edge(const Grid<float>& heights, bool lines_are_rows, std::size_t line0,
                                          std::size_t line1, double cell_step, double line_step, double radius);

/// scan_line_may_hide_edge() for many scan lines of one grid: what each node
/// adds to the lines near it is worked out once.
class HiddenEdgeFlags {
public:
    /// The grid, which way its lines run and the tool, as for
    /// scan_line_may_hide_edge(); no lines are flagged yet.
    HiddenEdgeFlags(const Grid<float>& heights, bool lines_are_rows, double cell_step, double line_step,
                    double radius);
    /// Flags the nodes of every grid line whose flag in `wanted` (one a line)
    /// is set, on all cores.
    void flag_lines(const std::vector<char>& wanted);
    /// scan_line_may_hide_edge(heights, ..., line0, line1, ...): every grid
    /// line within two of them flagged.
    std::vector<char> scan_line(std::size_t line0, std::size_t line1) const;

private:
    friend std::vector<char> scan_line_may_hide_edge(const Grid<float>&, bool, std::size_t, std::size_t, double,
                                                     double, double);
    static constexpr double STEEP = 0.7;
    /// What a node holds, a bit each.
    static constexpr unsigned char STEEP_TO_NEXT = 1;  ///< steeper than 0.7 towards the next line
    static constexpr unsigned char BEND_ACROSS = 2;    ///< bent across the lines more sharply than the ball
    static constexpr unsigned char BEND_ALONG = 4;     ///< bent along its line more sharply than the ball
    static constexpr unsigned char BETWEEN = 8;        ///< steeper than 0.7 towards the next cell of its line
    /// The bits of the nodes of grid rows row0 .. row1 and columns col0 ..
    /// col1, a row of them `out_stride` apart in `out`.
    void flag_nodes(std::size_t row0, std::size_t row1, std::size_t col0, std::size_t col1, unsigned char* out,
                    std::size_t out_stride) const;
    /// The suspect cells of a scan line between `line0` and `line1` from the
    /// bits of its window's nodes: those of its first line from `flags` on,
    /// the next line `line_stride` on, the next cell `cell_stride` on.
    std::vector<char> combine(std::size_t line0, std::size_t line1, const unsigned char* flags,
                              std::size_t line_stride, std::size_t cell_stride) const;

    const Grid<float>& heights_;
    bool lines_are_rows_;
    std::size_t lines_, cells_;
    double bend_along_, bend_across_, steep_across_, steep_along_;
    Grid<unsigned char> flags_;
};

/// One scan run of a finishing raster checked against the model's true
/// triangles and reduced: raised where the cutter rests higher than the grid
/// said (`suspect`: one flag a point, read for a ball), reduced by the
/// toolpath's run optimisation, then split where a move would still cut into
/// the model. The run is left raised; the result is what the program cuts.
PathPoints checked_run(const ReliefToolpath& toolpath, const ReliefLinkGuard& guard, PathPoints& run,
                       const std::vector<char>& suspect);

/// Where a height grid's nodes lie: node (row i, column j) at
/// (x0, y0) + j * (col_x, col_y) + i * (row_x, row_y), the two steps at right
/// angles.
struct GridPlacement {
    double x0 = 0.0, y0 = 0.0;
    double col_x = 1.0, col_y = 0.0;
    double row_x = 0.0, row_y = 1.0;
};

/// The nodes of the tool-lifted grid `lifted` (mesh z; placed as `at`) near
/// material of `mesh` that it does not show: points of the mesh's edges, no
/// further apart than a grid step, over which none of the four nodes around
/// them holds a ball of `radius` (to within 0.005 mm), as happens with a wall
/// or a fin thinner than one grid step that no node fell on. Every node within
/// the ball's radius, a step and a cell diagonal of such a point is marked.
MaskGrid nodes_near_unseen_material(const TriangleMesh& mesh, const HeightGrid& lifted, const GridPlacement& at,
                                    double radius);

/// How nodes_near_unseen_material() works out its first look at many points
/// of the mesh: the answers are the same whichever it takes.
enum class PointLanes {
    ONE,        ///< one point at a time
    FOUR,       ///< four points at a time, in the registers every processor has
    FOUR_AVX2,  ///< four points at a time, one instruction a step (processors with AVX2 only)
};

/// The widest way this processor has.
PointLanes widest_point_lanes();

/// Which of `points` the first look of nodes_near_unseen_material() settles
/// as seen (clear of its cell's sides, with the cell's highest node at its
/// height less the tolerance or above), worked out as `lanes` says: for
/// pinning the ways against each other.
std::vector<char> points_settled_quickly(const HeightGrid& lifted, const GridPlacement& at, double radius,
                                         const std::vector<Vec3>& points, PointLanes lanes);

/// The model top from which every finishing z is measured; TypeError before the
/// mesh bounds are loaded.
double relief_model_top(const ReliefToolpath& toolpath);

/// ValueError unless the row spacing is a finite non-zero number: no scan lines
/// can be laid out 0 apart.
void require_row_spacing(double stepover);

}  // namespace ormavex
