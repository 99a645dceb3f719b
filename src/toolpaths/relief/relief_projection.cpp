/*
 * Turns a mesh into its XY silhouette, samples silhouettes on a grid and scans a height map into
 * finishing paths. The outline is a union of the projected triangles; it is grown and sampled into
 * a mask by counting edge crossings along each row. A separate step widens a surface mask by a
 * margin and marks the flat band around the model's foot. The path generator then walks parallel
 * lines at a given angle and keeps the runs where the machining mask is set. Grids are indexed by
 * row (y) first and column (x) second, and results pass between the steps as arguments and return
 * values.
 */
#include "toolpaths/relief/relief_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "platform/raster/grid_ops.h"
#include "platform/interrupt.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// Integer units per millimetre of the silhouette union (nanometres).
constexpr double OUTLINE_SCALE = 1000000.0;

/// Points nearer than this (mm) to an outline edge, or rows this near to an
/// outline vertex, are decided by the geometry engine's exact test.
constexpr double BOUNDARY_SLACK = 1e-7;

// Rounds to the nearest unit, so 1.2345678 mm becomes 1234568. Vertices that round to the same
// pair become one point in the outline, which is what lets their edges cancel.
ClipperLib::cInt to_outline_unit(double mm) { return static_cast<ClipperLib::cInt>(std::llround(mm * OUTLINE_SCALE)); }

// Clipper's paths close themselves without repeating a point, while the rings built here must
// repeat their first one: a triangle gives four coordinates. An empty path stays empty.
CoordList ring_to_coords(const ClipperLib::Path& path) {
    CoordList coords;
    coords.reserve(path.size() + 1);
    for (const auto& p : path) {
        coords.push_back({static_cast<double>(p.X) / OUTLINE_SCALE, static_cast<double>(p.Y) / OUTLINE_SCALE});
    }
    if (!coords.empty()) coords.push_back(coords.front());
    return coords;
}

/// Polygons of an outer node of a union tree: the node with its holes, then the
/// islands inside those holes, recursively.
void collect_polygons(const ClipperLib::PolyNode& outer, std::vector<Geometry>& out) {
    std::vector<CoordList> holes;
    for (const ClipperLib::PolyNode* hole : outer.Childs) {
        // Fewer than three points cannot enclose an area, so such a contour is left out, as a hole
        // here and as an outer ring below.
        if (hole->Contour.size() >= 3) holes.push_back(ring_to_coords(hole->Contour));
    }
    if (outer.Contour.size() >= 3) out.push_back(Geometry::polygon(ring_to_coords(outer.Contour), holes));
    // Levels of the tree alternate between outer rings and holes, so a hole's children are solid
    // again. Each island becomes a polygon of its own, since a polygon cannot hold another one
    // inside its hole.
    for (const ClipperLib::PolyNode* hole : outer.Childs) {
        for (const ClipperLib::PolyNode* island : hole->Childs) collect_polygons(*island, out);
    }
}

/// One edge of a polygon ring.
struct Edge {
    double x0, y0, x1, y1;
};

/// Collects the ring edges of a polygonal value; false when it holds a part that
/// is not a polygon.
bool collect_edges(const Geometry& geometry, std::vector<Edge>& edges) {
    for (const Geometry& part : geometry.parts()) {
        const GeometryType type = part.type();
        if (type == GeometryType::MultiPolygon || type == GeometryType::GeometryCollection) {
            // On a false return the list may already hold some edges; the caller must then not use
            // it.
            if (!collect_edges(part, edges)) return false;
            continue;
        }
        if (type != GeometryType::Polygon) return false;
        if (part.is_empty()) continue;
        // Holes and outer ring go into one list without a mark. Crossing counts need none: a point
        // inside a hole has crossed both the outer ring and the hole, an even number.
        std::vector<CoordList> rings = part.interiors();
        rings.push_back(part.exterior());
        for (const CoordList& ring : rings) {
            // Rings repeat their first point at the end, so consecutive pairs include the closing
            // edge.
            for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
                edges.push_back({ring[i].x, ring[i].y, ring[i + 1].x, ring[i + 1].y});
            }
        }
    }
    return true;
}

/// Distance (mm) along a line of points `step` apart to the nearest true point
/// of the line, which holds at least one.
void line_distance_to_nearest(const std::vector<std::uint8_t>& line, double step, std::vector<double>& out) {
    // One sweep forward measures to the last true point behind, one sweep backward takes the
    // smaller of that and the next one ahead. For 0 1 0 0 1 with step 0.5 the first gives inf, 0,
    // 0.5, 1, 0 and the second leaves 0.5, 0, 0.5, 0.5, 0. The caller sizes out to the line's
    // length.
    const std::size_t n = line.size();
    const std::size_t none = n;
    std::size_t last = none;
    for (std::size_t k = 0; k < n; ++k) {
        if (line[k]) last = k;
        out[k] = last == none ? std::numeric_limits<double>::infinity() : static_cast<double>(k - last) * step;
    }
    last = none;
    for (std::size_t k = n; k-- > 0;) {
        if (line[k]) last = k;
        if (last != none) out[k] = std::min(out[k], static_cast<double>(last - k) * step);
    }
}

}  // namespace

Grid<double> distance_to_nearest(const MaskGrid& targets, double step_x, double step_y) {
    MaskGrid others(targets.rows(), targets.cols(), 0);
    // The transform measures to the nearest zero, so targets are flipped to 0 and the other points
    // to 1. The spacings go in the grid's order, rows (y) before columns (x).
    for (std::size_t i = 0; i < targets.size(); ++i) others.data()[i] = targets.data()[i] ? 0 : 1;
    return distance_transform_edt(others, false, step_y, step_x);
}

Geometry mesh_projection_outline(const TriangleMesh& mesh) {
    // Every projected triangle is turned counter-clockwise, so the number of
    // triangles covering a point is the winding number of their edges, and the
    // union is where that number is not zero. Edges shared by two triangles run
    // both ways and cancel: only the outline's own edges are left to the clipper,
    // which would be slow on the many coincident edges of the whole soup.
    const auto& vertices = mesh.vertices();
    // One id per distinct projected point, so that edges also cancel across
    // vertical faces (the top and foot of a step project onto each other).
    std::vector<ClipperLib::IntPoint> projected(vertices.size());
    std::vector<std::uint32_t> order(vertices.size());
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        projected[v] = ClipperLib::IntPoint(to_outline_unit(vertices[v].x), to_outline_unit(vertices[v].y));
        order[v] = static_cast<std::uint32_t>(v);
    }
    // Compares whole units exactly, so equal points end up next to each other after the sort and a
    // strict step between neighbours marks a new point.
    const auto xy_less = [&](std::uint32_t a, std::uint32_t b) {
        return projected[a].X != projected[b].X ? projected[a].X < projected[b].X : projected[a].Y < projected[b].Y;
    };
    std::sort(order.begin(), order.end(), xy_less);
    std::vector<std::uint32_t> point_of(vertices.size());
    std::vector<ClipperLib::IntPoint> points;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Only the first of a group of equal points is stored; the others take the id of the last
        // stored point. Sorted points P, P, Q get the ids 0, 0, 1.
        if (k == 0 || xy_less(order[k - 1], order[k])) points.push_back(projected[order[k]]);
        point_of[order[k]] = static_cast<std::uint32_t>(points.size() - 1);
    }

    // Directed edges as (lower id, higher id) keys with +1 when they run upwards, -1 otherwise.
    std::vector<std::pair<std::uint64_t, int>> edges;
    edges.reserve(mesh.faces().size() * 3);
    // Both senses of an edge share one key, so they can be summed: 3 to 7 is stored as (3, 7) with
    // +1, and 7 to 3 as (3, 7) with -1. The two ids always differ, because triangles without area
    // are dropped before this is called.
    const auto add_edge = [&](std::uint32_t a, std::uint32_t b) {
        if (a < b) {
            edges.emplace_back((static_cast<std::uint64_t>(a) << 32) | b, 1);
        } else {
            edges.emplace_back((static_cast<std::uint64_t>(b) << 32) | a, -1);
        }
    };
    for (const auto& face : mesh.faces()) {
        std::uint32_t id[3] = {point_of[face[0]], point_of[face[1]], point_of[face[2]]};
        // The area is computed on whole units, so its zero test and its sign are exact. It needs
        // 128 bits: two sides of 4 m are 4e9 units each, and their product of 1.6e19 is beyond a
        // 64-bit integer.
        const ClipperLib::IntPoint &p0 = points[id[0]], &p1 = points[id[1]], &p2 = points[id[2]];
        // A triangle standing vertical to the plane (or degenerate) projects to no area.
        const __int128 doubled_area = static_cast<__int128>(p1.X - p0.X) * (p2.Y - p0.Y) -
                                      static_cast<__int128>(p2.X - p0.X) * (p1.Y - p0.Y);
        if (doubled_area == 0) continue;
        // Swapping two corners reverses the sense. Without it an upper and a lower face would
        // count +1 and -1 and wipe each other out of the union.
        if (doubled_area < 0) std::swap(id[1], id[2]);
        add_edge(id[0], id[1]);
        add_edge(id[1], id[2]);
        add_edge(id[2], id[0]);
    }
    std::sort(edges.begin(), edges.end());

    // The remaining edges enter and leave every point equally often: walk them into rings.
    std::vector<std::vector<std::uint32_t>> outgoing(points.size());
    // Sorting has put equal keys side by side, and each group is reduced to its net count. A sum
    // of 0 leaves nothing; a sum of +2 leaves two edges from low to high, which keeps the winding
    // number right where layers overlap.
    for (std::size_t k = 0; k < edges.size();) {
        const std::uint64_t key = edges[k].first;
        long long count = 0;
        for (; k < edges.size() && edges[k].first == key; ++k) count += edges[k].second;
        const auto low = static_cast<std::uint32_t>(key >> 32), high = static_cast<std::uint32_t>(key & 0xffffffffu);
        for (long long n = 0; n < count; ++n) outgoing[low].push_back(high);
        for (long long n = 0; n < -count; ++n) outgoing[high].push_back(low);
    }
    ClipperLib::Paths rings;
    for (std::uint32_t start = 0; start < outgoing.size(); ++start) {
        // Each edge is taken off as it is walked, so it ends up in one ring only. As every point
        // is left as often as it is entered, a walk can close only at its start. A ring may pass
        // through another point twice, which the union below accepts.
        while (!outgoing[start].empty()) {
            ClipperLib::Path ring;
            std::uint32_t at = start;
            do {
                ring.push_back(points[at]);
                const std::uint32_t next = outgoing[at].back();
                outgoing[at].pop_back();
                at = next;
            } while (at != start && !outgoing[at].empty());
            if (ring.size() >= 3) rings.push_back(std::move(ring));
        }
    }
    // Reached when the mesh has no faces or all of them stand vertical, so that nothing covers any
    // area.
    if (rings.empty()) return Geometry::empty(GeometryType::Polygon);

    ClipperLib::Clipper clipper;
    // Asks Clipper to split rings that touch themselves at a vertex, which would not make valid
    // polygons.
    clipper.StrictlySimple(true);
    clipper.AddPaths(rings, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    // The non-zero rule counts a point under two layers (winding number 2) as covered; an even-odd
    // rule would make a hole there. No clip paths are added, so the second fill rule has nothing
    // to act on.
    if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) {
        throw RuntimeError("projection outline union failed");
    }
    std::vector<Geometry> polygons;
    for (const ClipperLib::PolyNode* outer : tree.Childs) collect_polygons(*outer, polygons);
    if (polygons.empty()) return Geometry::empty(GeometryType::Polygon);
    Geometry outline = polygons.size() == 1 ? std::move(polygons.front()) : Geometry::multi_polygon(std::move(polygons));
    // A buffer of zero width rebuilds rings that still touch or cross after the change back to
    // millimetres.
    if (!outline.is_valid()) outline = outline.buffer_zero();
    return outline;
}

// Decides most points by whether an odd number of edges lies to their left on the row, and leaves
// to the slower exact test those so close to an edge or vertex that rounding could turn the
// answer.
MaskGrid grid_points_intersecting(const Geometry& area, const SampleGrid& grid) {
    MaskGrid mask(grid.y_count, grid.x_count, 0);
    if (area.is_null() || area.is_empty() || mask.empty()) return mask;

    const PreparedGeometry prepared(area);
    // Intersection includes the boundary, so a grid point lying exactly on the outline is set.
    const auto exact = [&](std::size_t row, std::size_t col) {
        return prepared.intersects(Geometry::point(grid.x_at(col), grid.y_at(row))) ? 1 : 0;
    };

    std::vector<Edge> edges;
    if (!collect_edges(area, edges)) {
        // Not a plain polygonal area: test every point.
        for (std::size_t r = 0; r < grid.y_count; ++r) {
            for (std::size_t c = 0; c < grid.x_count; ++c) mask(r, c) = exact(r, c);
        }
        return mask;
    }

    const Bounds b = area.bounds();
    if (!std::isfinite(b.minx) || !std::isfinite(b.miny) || !std::isfinite(b.maxx) || !std::isfinite(b.maxy)) {
        throw ValueError("geometry coordinates must be finite numbers");
    }
    // The box is widened by the slack so that points on the outline's extreme edges still reach
    // the exact test instead of being dropped by rounding.
    const double lo_x = b.minx - BOUNDARY_SLACK, hi_x = b.maxx + BOUNDARY_SLACK;
    const double lo_y = b.miny - BOUNDARY_SLACK, hi_y = b.maxy + BOUNDARY_SLACK;

    // Edges by the rows they may cross, and the rows that pass near a vertex.
    // Row index below y, held within -1 .. y_count so that far coordinates stay in range.
    const auto row_floor = [&](double y) {
        // Clamping comes before the cast, as a huge row number would not fit a long long. With
        // rows from 0 at a step of 0.5, y = 1.2 gives row 2.
        const double row = std::floor((y - grid.y_start) / grid.step_y);
        return static_cast<long long>(std::clamp(row, -1.0, static_cast<double>(grid.y_count)));
    };
    const long long last_row = static_cast<long long>(grid.y_count) - 1;
    std::vector<std::vector<std::uint32_t>> row_edges(grid.y_count);
    std::vector<std::uint8_t> near_vertex(grid.y_count, 0);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const Edge& edge = edges[e];
        const double ymin = std::min(edge.y0, edge.y1), ymax = std::max(edge.y0, edge.y1);
        // Takes in a row to spare at each end. With rows 0.5 apart from 0, an edge from y 1.2 to
        // 2.6 is listed for rows 2 to 6 though it crosses only 3 to 5; the crossing test drops the
        // others.
        const long long first = std::max(0LL, row_floor(ymin - BOUNDARY_SLACK));
        const long long last = std::min(last_row, row_floor(ymax + BOUNDARY_SLACK) + 1);
        for (long long r = first; r <= last; ++r) row_edges[static_cast<std::size_t>(r)].push_back(static_cast<std::uint32_t>(e));
        for (const double vy : {edge.y0, edge.y1}) {
            const long long lo = std::max(0LL, row_floor(vy - BOUNDARY_SLACK));
            const long long hi = std::min(last_row, row_floor(vy + BOUNDARY_SLACK) + 1);
            for (long long r = lo; r <= hi; ++r) {
                if (std::abs(grid.y_at(static_cast<std::size_t>(r)) - vy) <= BOUNDARY_SLACK) {
                    near_vertex[static_cast<std::size_t>(r)] = 1;
                }
            }
        }
    }

    std::vector<double> crossings;
    for (std::size_t r = 0; r < grid.y_count; ++r) {
        check_interrupt();
        const double y = grid.y_at(r);
        if (y < lo_y || y > hi_y) continue;
        std::uint8_t* row = mask.row_data(r);
        // At a vertex the crossing count is unreliable, since rounding can make a row meet both of
        // its edges or neither. The whole row goes to the exact test, apart from points outside
        // the box, which stay 0.
        if (near_vertex[r]) {
            for (std::size_t c = 0; c < grid.x_count; ++c) {
                const double x = grid.x_at(c);
                if (x >= lo_x && x <= hi_x) row[c] = exact(r, c);
            }
            continue;
        }
        // No vertex lies on this row: every edge either crosses it once or misses it.
        crossings.clear();
        for (const std::uint32_t e : row_edges[r]) {
            const Edge& edge = edges[e];
            // An edge counts when one end is at or below the row and the other above it. This also
            // drops horizontal edges, so the division below never has a zero divisor.
            if ((edge.y0 <= y) == (edge.y1 <= y)) continue;
            // Where the edge meets the row: from (0, 1) to (4, 3), y = 2 gives 0 + 1 * 4 / 2 = 2.
            crossings.push_back(edge.x0 + (y - edge.y0) * (edge.x1 - edge.x0) / (edge.y1 - edge.y0));
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t c = 0; c < grid.x_count; ++c) {
            const double x = grid.x_at(c);
            if (x < lo_x || x > hi_x) continue;
            // The crossings are sorted, so only the neighbours on either side of x can be the
            // nearest, and the position found is the number of crossings to its left.
            const auto above = std::lower_bound(crossings.begin(), crossings.end(), x);
            const bool near_edge = (above != crossings.end() && *above - x <= BOUNDARY_SLACK) ||
                                   (above != crossings.begin() && x - *(above - 1) <= BOUNDARY_SLACK);
            if (near_edge) {
                row[c] = exact(r, c);
            } else {
                // With crossings at 2 and 5, x = 3 has one to its left and is inside; x = 6 has
                // two and is outside.
                row[c] = ((above - crossings.begin()) % 2 == 1) ? 1 : 0;
            }
        }
    }
    return mask;
}

FullProjection create_full_projection_mask(const TriangleMesh& mesh, const SampleGrid& grid,
                                           double projection_closing_radius, ProgressCallback& progress) {
    Geometry outline = mesh_projection_outline(mesh);
    // Happens for a mesh without any face that covers area in plan, such as one made of vertical
    // walls only.
    if (outline.is_null() || outline.is_empty()) throw ValueError("STL complete XY projection is empty");

    // Half a cell's diagonal is the farthest a place inside the grid can lie from its nearest
    // node: about 0.071 mm for steps of 0.1 mm. Growing the outline by this much lets parts
    // thinner than a step still catch nodes.
    const double half_diagonal = 0.5 * std::sqrt(grid.step_x * grid.step_x + grid.step_y * grid.step_y);
    Geometry sampled_outline = outline.buffer(half_diagonal);
    if (projection_closing_radius > 0.0) {
        // Growing and then shrinking by the same radius fills gaps narrower than twice the radius,
        // so 0.5 mm closes those under 1 mm. The gaps are those left after the growth above.
        sampled_outline = sampled_outline.buffer(projection_closing_radius).buffer(-projection_closing_radius);
    }
    MaskGrid mask = grid_points_intersecting(sampled_outline, grid);
    progress.log("STL完整XY投影: " + std::to_string(count_set(mask)) + " 个网格点, 轮廓面积 " +
                 format_fixed(outline.area(), 3) + "mm2");
    // The mask comes from the grown outline, while the outline handed back, like the area logged,
    // is the one before growing.
    return {std::move(mask), std::move(outline)};
}

ProjectionDomain create_projection_machining_mask(const MaskGrid& surface_mask, double step_x, double step_y,
                                                  double projection_margin, double projection_bottom_band,
                                                  BottomBandMeasure measure, ProgressCallback& progress) {
    // The distances below need at least one surface point to measure to.
    if (count_set(surface_mask) == 0) throw ValueError("STL projection contains no upward-facing surface samples");
    const std::size_t rows = surface_mask.rows(), cols = surface_mask.cols();
    // Without a margin the domain is the surface itself and there is no band, whatever band width
    // was asked for.
    if (projection_margin <= 0.0) return {surface_mask, MaskGrid(rows, cols, 0)};

    const Grid<double> distance_to_surface = distance_to_nearest(surface_mask, step_x, step_y);
    const double machining_distance = projection_margin + projection_bottom_band;
    // With a margin of 3 mm and a band of 1 mm, the machining mask reaches 4 mm from the surface,
    // this start is 2 mm, and the reach test further down moves the band's beginning out to 3 mm.
    const double flat_bottom_start = std::max(0.0, projection_margin - projection_bottom_band);

    MaskGrid machining_mask(rows, cols, 0);
    for (std::size_t i = 0; i < machining_mask.size(); ++i) {
        // The small allowance keeps points exactly at the limit, whose computed distance may come
        // out a few bits too large.
        machining_mask.data()[i] = distance_to_surface.data()[i] <= machining_distance + 1e-09 ? 1 : 0;
    }

    // The directional distance: along each column or row that holds silhouette
    // points, or the planar distance itself.
    const double inf = std::numeric_limits<double>::infinity();
    // Lines without a silhouette point are never written and stay infinite, which later keeps them
    // out of the band.
    Grid<double> directional(rows, cols, inf);
    if (measure == BottomBandMeasure::IN_PLANE) {
        directional = distance_to_surface;
    } else {
        const bool along_columns = measure == BottomBandMeasure::ALONG_COLUMNS;
        const std::size_t lines = along_columns ? cols : rows;
        const std::size_t length = along_columns ? rows : cols;
        // Walking along a column goes from row to row, so its spacing is the y step; along a row
        // it is the x step.
        const double step = along_columns ? step_y : step_x;
        std::vector<std::uint8_t> line(length);
        std::vector<double> line_distance(length);
        for (std::size_t l = 0; l < lines; ++l) {
            bool any = false;
            for (std::size_t k = 0; k < length; ++k) {
                line[k] = along_columns ? surface_mask(k, l) : surface_mask(l, k);
                any = any || line[k] != 0;
            }
            // The distance sweep needs at least one true point in the line.
            if (!any) continue;
            line_distance_to_nearest(line, step, line_distance);
            for (std::size_t k = 0; k < length; ++k) {
                (along_columns ? directional(k, l) : directional(l, k)) = line_distance[k];
            }
        }
    }

    // The band's points are set to the base height, under the ball's centre
    // at the ball's lowest. Within the ball's reach of the silhouette that would
    // cut into the model's side, so the band keeps out of that reach: there
    // the tool-shape lift decides the height.
    MaskGrid bottom_band_mask(rows, cols, 0);
    for (std::size_t i = 0; i < bottom_band_mask.size(); ++i) {
        const double d = directional.data()[i];
        // The distance along a line is never shorter than the planar one, so for a band of
        // ordinary width this test sets the band's inner edge, and the directional distance serves
        // to rule out lines that miss the silhouette. The planar limit of the machining mask sets
        // its outer edge.
        const bool beyond_reach = distance_to_surface.data()[i] >= projection_margin - 1e-09;
        bottom_band_mask.data()[i] =
            machining_mask.data()[i] && std::isfinite(d) && d > flat_bottom_start + 1e-09 && beyond_reach ? 1 : 0;
    }
    progress.log("投影加工域: 接触区外扩 " + format_fixed(projection_margin, 3) + "mm, 底面带 " +
                 format_fixed(projection_bottom_band, 3) + "mm, 有效网格点 " + std::to_string(count_set(machining_mask)));
    return {std::move(machining_mask), std::move(bottom_band_mask)};
}

namespace {

/// Whether a grid node next to the fractional grid position (row, column) is
/// flagged; positions beyond the grid look at its edge nodes.
char suspect_around(const MaskGrid& nodes, double row, double column) {
    // The grid must hold at least one row and one column, as the subtraction is unsigned.
    const double last_row = static_cast<double>(nodes.rows() - 1), last_col = static_cast<double>(nodes.cols() - 1);
    const double r = std::clamp(row, 0.0, last_row), c = std::clamp(column, 0.0, last_col);
    const auto r0 = static_cast<std::size_t>(std::floor(r)), c0 = static_cast<std::size_t>(std::floor(c));
    // Position (2.3, 5.8) looks at rows 2 and 3 and columns 5 and 6. At the last row or column
    // both indices are the same node.
    const std::size_t r1 = std::min(r0 + 1, nodes.rows() - 1), c1 = std::min(c0 + 1, nodes.cols() - 1);
    return nodes(r0, c0) || nodes(r0, c1) || nodes(r1, c0) || nodes(r1, c1) ? 1 : 0;
}

}  // namespace

// Lays parallel lines across the whole grid, samples each one evenly and cuts it into runs of
// active points. Each run passes through a hook, which may change or empty it, before it joins the
// path. Runs on one line are parted by separators; whether neighbouring lines are parted too
// depends on the hooks.
PathPoints generate_projection_limited_angle_paths(const HeightMapData& height_map_data, double angle_deg,
                                                   const ProjectionRasterHooks& hooks) {
    if (!height_map_data.machining_mask) throw ValueError("the projection-limited raster needs a machining mask");
    const MaskGrid& machining_mask = *height_map_data.machining_mask;
    const MaskGrid& is_top_point = height_map_data.is_top_point;
    // The scan checks its indices against x_count and y_count alone, so a grid of another shape
    // would be read outside its data.
    require_grid_shape(height_map_data.height_map, height_map_data.y_count, height_map_data.x_count, "height_map");
    require_grid_shape(is_top_point, height_map_data.y_count, height_map_data.x_count, "is_top_point");
    require_grid_shape(machining_mask, height_map_data.y_count, height_map_data.x_count, "machining_mask");
    const SampleGrid g{height_map_data.x_start, height_map_data.y_start, height_map_data.x_count,
                       height_map_data.y_count, height_map_data.step_x,  height_map_data.step_y};
    const double sample_step = std::min(g.step_x, g.step_y);
    const double stepover = hooks.stepover;
    const double a = angle_deg * M_PI / 180.0;
    // (dx, dy) runs along the lines and (nx, ny) across them. At 0 degrees lines run along x and
    // are stacked in y; at 90 degrees they run along y and are stacked toward negative x.
    const double dx = std::cos(a), dy = std::sin(a);
    const double nx = -std::sin(a), ny = std::cos(a);
    const double x_end = g.x_start + static_cast<double>(g.x_count - 1) * g.step_x;
    const double y_end = g.y_start + static_cast<double>(g.y_count - 1) * g.step_y;
    const double corners[4][2] = {{g.x_start, g.y_start}, {x_end, g.y_start}, {x_end, y_end}, {g.x_start, y_end}};
    double n_min = std::numeric_limits<double>::infinity(), n_max = -n_min;
    double d_min = n_min, d_max = -n_min;
    // The corners give the extent along and across the lines. A 10 by 10 grid at the origin
    // scanned at 45 degrees spans 0 to 14.14 along them and -7.07 to 7.07 across.
    for (const auto& c : corners) {
        const double n = c[0] * nx + c[1] * ny;
        const double d = c[0] * dx + c[1] * dy;
        n_min = std::min(n_min, n), n_max = std::max(n_max, n);
        d_min = std::min(d_min, d), d_max = std::max(d_max, d);
    }

    // Line offsets n_min + i * stepover below n_max + 1e-09.
    // A spacing of zero would ask for endless lines or samples; a negative line
    // spacing gives no line at all.
    if (stepover == 0.0 || sample_step == 0.0) throw ZeroDivisionError("float division by zero");
    // Negating the comparison also catches a NaN sample step, which a test for zero or below would
    // let through.
    if (std::isnan(stepover) || !(sample_step > 0.0)) throw ValueError("raster spacings must be positive numbers");
    // The allowance gives the far edge its own line when the spacing divides the extent evenly: 10
    // mm at 2.5 mm gives 5 lines, at 0 to 10, instead of 4.
    const double line_span = std::ceil((n_max + 1e-09 - n_min) / stepover);
    const std::size_t total_lines = line_span > 0.0 ? static_cast<std::size_t>(line_span) : 0;
    // Rounding up keeps the spacing at or below sample_step: 14 mm at 0.3 mm gives 48 points,
    // 0.298 mm apart. At least two points keep the division for delta from dividing by zero.
    const std::size_t point_count =
        std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil((d_max - d_min) / sample_step)) + 1);
    std::vector<double> direction_values(point_count);
    const double span = d_max - d_min;
    const double delta = span / static_cast<double>(point_count - 1);
    for (std::size_t k = 0; k < point_count; ++k) direction_values[k] = d_min + static_cast<double>(k) * delta;
    // The computed last value can miss the end by rounding, so it is set outright.
    direction_values.back() = d_max;

    // Reports about every twentieth part of the lines, so every 10th of 200; at least 1, as it is
    // used as a divisor.
    const std::size_t report_every = std::max<std::size_t>(1, static_cast<std::size_t>(0.05 * static_cast<double>(total_lines)));
    PathPoints all_paths;
    int direction_sign = 1;
    bool previous_line_had_active_points = false;

    std::vector<double> xs(point_count), ys(point_count), cs(point_count), rs(point_count);
    std::vector<std::int32_t> ci(point_count), ri(point_count);
    std::vector<std::uint8_t> active(point_count);
    std::vector<float> heights(point_count);

    for (std::size_t line_index = 0; line_index < total_lines; ++line_index) {
        check_interrupt();
        const double o = n_min + static_cast<double>(line_index) * stepover;
        // Parts this line from the one before. Without limit_to_model_projection no separator is
        // put here, and the end of one line leads straight to the start of the next.
        if (hooks.limit_to_model_projection && previous_line_had_active_points && !all_paths.empty() &&
            !all_paths.back().separator) {
            all_paths.push_back(PATH_SEPARATOR);
        }
        bool any_active = false;
        bool all_top = true;
        for (std::size_t k = 0; k < point_count; ++k) {
            // On a backward line the same positions are read from the far end, so the cutter goes
            // to and fro instead of returning to one side.
            const double v = direction_sign > 0 ? direction_values[k] : direction_values[point_count - 1 - k];
            xs[k] = v * dx + o * nx;
            ys[k] = v * dy + o * ny;
            cs[k] = (xs[k] - g.x_start) / g.step_x;
            rs[k] = (ys[k] - g.y_start) / g.step_y;
            // The masks are read at the nearest node, while the height further down is
            // interpolated at the unrounded position. A point less than half a cell outside the
            // grid, such as column -0.4, still counts as its edge node.
            ci[k] = static_cast<std::int32_t>(std::nearbyint(cs[k]));
            ri[k] = static_cast<std::int32_t>(std::nearbyint(rs[k]));
            const bool in_grid = ci[k] >= 0 && static_cast<std::size_t>(ci[k]) < g.x_count && ri[k] >= 0 &&
                                 static_cast<std::size_t>(ri[k]) < g.y_count;
            // The range test must come first, as it guards the mask's indices. The result is
            // stored as exactly 0 or 1, which the search for 1 in close_run relies on.
            active[k] = in_grid && machining_mask(static_cast<std::size_t>(ri[k]), static_cast<std::size_t>(ci[k]));
            if (active[k]) {
                any_active = true;
                if (!is_top_point(static_cast<std::size_t>(ri[k]), static_cast<std::size_t>(ci[k]))) all_top = false;
            }
        }
        if (!any_active) {
            // A line with no active point breaks the path in either mode, so the lines on both
            // sides of a gap are not joined across it. The path returned may therefore end with a
            // separator.
            if (previous_line_had_active_points) all_paths.push_back(PATH_SEPARATOR);
            previous_line_had_active_points = false;
            // The direction turns on skipped lines as well, so it depends on the line's index
            // alone: even lines run forward and odd ones backward.
            direction_sign = -direction_sign;
            continue;
        }
        previous_line_had_active_points = true;
        // A line whose active points are all top points gives no path. It still counts as a line
        // with active points, so by itself it puts no break between its neighbours.
        if (all_top) {
            direction_sign = -direction_sign;
            continue;
        }
        for (std::size_t k = 0; k < point_count; ++k) {
            // Heights are held in single precision before the offset is taken off in double, so
            // they carry its rounding: floats near 50 lie about 0.000004 apart.
            heights[k] = static_cast<float>(bilinear_sample(height_map_data.height_map, rs[k], cs[k]));
        }

        PathPoints current_segment;
        std::vector<char> flags;
        // Passes the finished run to check_run when it is set, and otherwise to
        // apply_optimizations, which gets no flags. The flags hold one entry for each point of
        // current_segment, so they are cleared here to start the next run level with its points.
        const auto checked = [&] {
            PathPoints run = hooks.check_run ? hooks.check_run(current_segment, flags)
                                             : hooks.apply_optimizations(current_segment);
            flags.clear();
            return run;
        };
        // Ends a run at a gap in the line, with next the first sample not yet looked at. For
        // active samples 1 1 0 1 the run closes at index 2, the search from 3 finds another and a
        // separator follows; for 1 1 0 0 there is none. A run the hook leaves empty adds neither
        // points nor a separator.
        const auto close_run = [&](std::size_t next) {
            PathPoints optimized = checked();
            if (!optimized.empty()) {
                all_paths.insert(all_paths.end(), optimized.begin(), optimized.end());
                const bool later_active = std::find(active.begin() + static_cast<std::ptrdiff_t>(next), active.end(), 1) != active.end();
                if (later_active) all_paths.push_back(PATH_SEPARATOR);
            }
            current_segment.clear();
        };
        for (std::size_t k = 0; k < point_count; ++k) {
            if (active[k]) {
                current_segment.emplace_back(xs[k], ys[k], static_cast<double>(heights[k]) - hooks.z_offset);
                // Without suspect nodes each point is flagged 0, so that the flags still match the
                // points in number.
                flags.push_back(hooks.suspect_nodes ? suspect_around(*hooks.suspect_nodes, rs[k], cs[k]) : 0);
            } else if (!current_segment.empty()) {
                close_run(k + 1);
            }
        }
        // A run that reaches the line's end has no gap to close it. It gets no separator here,
        // since the break between lines is decided when the next line starts.
        if (!current_segment.empty()) {
            PathPoints optimized = checked();
            all_paths.insert(all_paths.end(), optimized.begin(), optimized.end());
        }
        direction_sign = -direction_sign;

        const std::size_t done = line_index + 1;
        if (done % report_every == 0 || done >= total_lines) {
            const int line_progress = 47 + static_cast<int>(static_cast<double>(done) / static_cast<double>(total_lines) * 48.0);
            hooks.report_progress(line_progress);
        }
    }
    if (hooks.progress) {
        // The number logged is the length of the list, separators included.
        hooks.progress->log("投影限界斜向(" + float_repr(angle_deg) + "度)路径生成完成: " + std::to_string(all_paths.size()) +
                            " 个点");
    }
    return all_paths;
}

}  // namespace ormavex
