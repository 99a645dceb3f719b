#pragma once
// The relief height field: the mesh bounds and the base slab joined under the
// model, the Z-buffer rasteriser that turns the upward-facing triangles of a
// mesh into a 32-bit height grid (in batches of bounded size), the one-pass
// crack repair, the surface statistics and the tool-shape lift of the grid.
//
// The operations of the relief finishing toolpath (`_load_mesh_bounds`,
// `_add_base_to_mesh`, `_create_height_map`, `_fill_gaps`,
// `_candidate_batch_ranges`, `_lengths_to_ranges`) forward to the functions
// below, handing over the fields they read in a `HeightFieldRequest`.
//
// Grids are [row, column] = [y index, x index]: row i, column j is the grid
// node x = x_start + j * step_x, y = y_start + i * step_y (no half-cell offset).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/raster/grid.h"
#include "platform/mesh/mesh.h"
#include "tools/tool_kernel.h"
#include "utils/memory_profile.h"
#include "utils/progress.h"

namespace ormavex {

/// The height-field record, fields in the order the rasters unpack them.
struct HeightMapData {
    /// Final tool-tip heights in the mesh's own z, mm.
    HeightGrid height_map;
    /// x of column 0 and y of row 0, mm.
    double x_start = 0.0;
    double y_start = 0.0;
    /// Number of columns and of rows (at least 2 each).
    std::size_t x_count = 0;
    std::size_t y_count = 0;
    /// Column and row spacing, mm.
    double step_x = 0.0;
    double step_y = 0.0;
    /// Cells whose repaired, uncompensated height is at least the model top less 0.05.
    MaskGrid is_top_point;
    /// The machining domain in the projection-limited mode; none otherwise.
    std::optional<MaskGrid> machining_mask;
};

/// The mesh bounds of a relief model and the height of its top.
struct ReliefMeshBounds {
    Vec3 min_point;
    Vec3 max_point;
    /// z of `max_point` as loaded, before any base: every finishing z is measured from it.
    double z_offset = 0.0;
};

/// The bounds of `mesh` and its top; logs "模型尺寸: X=..mm, Y=..mm, Z=..mm".
/// ValueError for a mesh without triangles.
ReliefMeshBounds load_mesh_bounds(const TriangleMesh& mesh, ProgressCallback& progress_callback);

/// A boolean union of two meshes; none when the engine yields no mesh. Errors
/// it raises are absorbed by `mesh_with_base`.
using MeshUnion = std::function<std::optional<TriangleMesh>(const TriangleMesh& mesh, const TriangleMesh& other)>;

/// The boolean union of two closed, outward-facing triangle meshes (CGAL's
/// corefinement); a mesh and a flat box (no volume) give the mesh itself, open
/// or closed; two closed meshes whose boxes at most touch give both side by
/// side (their concatenation). None
/// when either is open, non-manifold, inside out or has degenerate faces, or the
/// union fails; a self-intersection where they cross raises.
std::optional<TriangleMesh> mesh_boolean_union(const TriangleMesh& mesh, const TriangleMesh& other);

/// The closed box x0..x1, y0..y1, z0..z1 as 8 vertices and 12 outward-facing
/// triangles (a box of no height still has all 12).
TriangleMesh closed_box_mesh(const Vec3& low, const Vec3& high);

/// The two meshes' vertex and face tables one after the other, the second's
/// indices shifted by the first's vertex count; nothing merged or removed.
TriangleMesh concatenate_meshes(const TriangleMesh& first, const TriangleMesh& second);

/// Joins a box of `base_thickness` under the bounding box of `mesh` (same x and
/// y, from the lowest z less the thickness up to the lowest z): by `mesh_union`,
/// by concatenation when the union yields nothing or an empty mesh, and by a
/// manual merge (duplicate faces and unused vertices removed) when either
/// raises. The model is only read, so a mesh shared with other readers stays as
/// it is. On success the result is the joined mesh and `min_point`, `max_point`
/// its bounds; when the manual merge fails too, it logs the failure and returns
/// none with the two left as they stood.
///
/// `merged_vertex_count`, for a model whose vertex table keeps equal corners
/// apart, is the number of its vertices with them merged: the vertex count
/// logged for the joined mesh counts the model's part by it.
std::optional<TriangleMesh> mesh_with_base(const TriangleMesh& mesh, double base_thickness, Vec3& min_point,
                                           Vec3& max_point, ProgressCallback& progress_callback,
                                           const MeshUnion& mesh_union = mesh_boolean_union,
                                           std::optional<std::size_t> merged_vertex_count = std::nullopt);

/// The tool's compensation kernel at (step_x, step_y, max_depth).
using CompensationKernelFn = std::function<ToolKernel(double step_x, double step_y, double max_depth)>;
/// The projection domain's silhouette mask of the grid (x_start, y_start, x_count, y_count, step_x, step_y).
using FullProjectionMaskFn = std::function<MaskGrid(double x_start, double y_start, std::size_t x_count,
                                                    std::size_t y_count, double step_x, double step_y)>;
/// The projection domain's (machining_mask, bottom_band_mask) of a silhouette mask.
using ProjectionMachiningMaskFn =
    std::function<std::pair<MaskGrid, MaskGrid>(const MaskGrid& surface_mask, double step_x, double step_y)>;

/// Height of a cutter's cutting surface above its tip at a radial distance from
/// its axis, mm; +infinity beyond the cutter.
using ToolProfileFn = std::function<double(double radial_distance)>;

/// The stock that roughing left standing: everything outside `rect` (min x,
/// min y, max x, max y) up to `top`, in the mesh's coordinates.
struct StockBoundary {
    std::array<double, 4> rect{};
    double top = 0.0;
};

/// The lowest tool-tip height at (x, y) that keeps the cutter out of the stock
/// outside the boundary from anywhere within `slack` of (x, y): `top` within
/// `slack` of the rectangle's sides or outside it, `top` less the profile at the
/// distance to the nearest side less `slack` further in, -infinity where the
/// cutter cannot reach the stock. With `slack` the diagonal of a grid cell, the
/// moves between grid points, which blend their heights, stay out too.
double stock_wall_height(const StockBoundary& boundary, const ToolProfileFn& profile, double x, double y,
                         double slack);

/// What the height-field build reads of its relief finishing toolpath.
struct HeightFieldRequest {
    /// The mesh in its current state (with the base, when one was joined).
    const TriangleMesh* mesh = nullptr;
    /// Its bounds as the toolpath holds them.
    Vec3 min_point;
    Vec3 max_point;
    double base_thickness = 0.0;
    /// The machining area (x0, y0, x1, y1) in place of the mesh's XY bounds.
    std::optional<std::array<double, 4>> work_area_bounds;
    bool limit_to_model_projection = false;
    /// Largest number of cell-triangle tests of one batch (at least 1).
    std::int64_t candidate_batch_size = 200000;
    /// The tool's kernel operation; empty for a tool that offers none (no lift).
    CompensationKernelFn compensation_kernel;
    ProgressCallback* progress_callback = nullptr;
    MemoryProfiler* memory_profiler = nullptr;
    /// The toolpath's `_report_progress`.
    std::function<void(int)> report_progress;
    /// Stock left standing around the machined area: the finished heights rise so
    /// that the cutter stays out of it, and the machining mask (in the
    /// projection-limited mode) keeps the tool centre inside the rectangle.
    std::optional<StockBoundary> stock_boundary;
    /// The cutter's profile, read with a stock boundary.
    ToolProfileFn tool_profile;
    /// The projection domain, called only in the projection-limited mode.
    FullProjectionMaskFn create_full_projection_mask;
    ProjectionMachiningMaskFn create_projection_machining_mask;
};

/// Builds the height field at the wished steps: grid set-up, Z-buffer scan of
/// the upward-facing triangles in batches, gap repair, projection domain (in
/// that mode), surface statistics, tool-shape lift and bottom band. Reports 10,
/// 20, 35 and 40; logs and takes memory snapshots on the way.
HeightMapData create_height_map(const HeightFieldRequest& request, double target_step_x, double target_step_y);

/// One pass of crack repair: every cell at most `base_z` + 0.0001 takes the
/// highest of its four direct neighbours (read from the input, beyond the edge
/// counting as base) that lies above that level; logs "已修复 N 个微小缝隙点"
/// when N > 0. Returns a new grid.
HeightGrid fill_gaps(const HeightGrid& height_map, double base_z, ProgressCallback& progress_callback);

/// Contiguous triangle ranges [start, end) without splitting a triangle: a
/// triangle opens a new batch when the open one holds a triangle and adding its
/// count would exceed `candidate_limit`.
std::vector<std::pair<std::size_t, std::size_t>> candidate_batch_ranges(std::span<const std::int32_t> areas,
                                                                         std::int64_t candidate_limit);

/// For each length n in order, the offsets 0 .. n - 1, one run after the other.
/// ValueError for a negative length; a length of 0 adds nothing.
std::vector<std::int64_t> lengths_to_ranges(const std::vector<std::int32_t>& lengths);

}  // namespace ormavex
