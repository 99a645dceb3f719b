#include "toolpaths/pocket/pocket_regions_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/strip_offset.h"
#include "platform/child_call.h"
#include "platform/parallel.h"

namespace ormavex::pocket {

using ClipperLib::cInt;
using ClipperLib::Clipper;
using ClipperLib::IntPoint;
using namespace region_internal;

namespace {

/// Most strips of inset_fill_level_by_strips.
constexpr std::size_t LEVEL_MAX_STRIPS = 64;
/// Fewest points of a region whose inset is first tested for being empty.
constexpr std::size_t INSET_TEST_MIN_POINTS = 5000;
/// How much farther than the test's reach (mm) a point found clear of the
/// edges must lie, beyond the union's rounding and the circle's tolerance.
constexpr double WITNESS_MARGIN = 0.001;

/// The distance from p to the segment a-b, in Clipper units.
double distance_to_segment(double px, double py, const IntPoint& a, const IntPoint& b) {
    const double ax = static_cast<double>(a.X), ay = static_cast<double>(a.Y);
    const double dx = static_cast<double>(b.X) - ax, dy = static_cast<double>(b.Y) - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/// True when p lies `clearance` or more from every edge of the paths.
bool clear_of_every_edge(const ClipperPaths& paths, double px, double py, double clearance) {
    for (const ClipperPath& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
            // Edges whose box lies farther away than the clearance are passed over.
            if (px + clearance < static_cast<double>(std::min(a.X, b.X)) ||
                px - clearance > static_cast<double>(std::max(a.X, b.X)) ||
                py + clearance < static_cast<double>(std::min(a.Y, b.Y)) ||
                py - clearance > static_cast<double>(std::max(a.Y, b.Y)))
                continue;
            if (distance_to_segment(px, py, a, b) < clearance) return false;
        }
    }
    return true;
}

/// The sum of the paths' winding numbers about p, for a point that lies on no edge.
int winding_number(const ClipperPaths& paths, double px, double py) {
    int winding = 0;
    for (const ClipperPath& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
            const double ay = static_cast<double>(a.Y), by = static_cast<double>(b.Y);
            if ((ay <= py) == (by <= py)) continue;
            const double ax = static_cast<double>(a.X), bx = static_cast<double>(b.X);
            const double side = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
            if (by > ay && side > 0.0) ++winding;
            if (by < ay && side < 0.0) --winding;
        }
    }
    return winding;
}

}  // namespace

bool region_holds_clear_point(const ClipperPaths& paths, double clearance) {
    if (!(clearance > 0.0)) return false;
    const double units = clearance * CLIPPER_SCALE;
    // The points tried: beside the middles of edges spread evenly over the
    // paths, a little more than the clearance away on either side.
    constexpr std::size_t TRIED_EDGES = 32;
    const std::size_t edges = point_count(paths);
    if (edges == 0) return false;
    const std::size_t stride = std::max<std::size_t>(1, edges / TRIED_EDGES);
    const double away = units * (1.0 + 1e-6) + 2.0;
    std::size_t index = 0;
    for (const ClipperPath& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i, ++index) {
            if (index % stride != stride / 2 || path.size() < 3) continue;
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
            const double dx = static_cast<double>(b.X - a.X), dy = static_cast<double>(b.Y - a.Y);
            const double length = std::hypot(dx, dy);
            if (!(length > 0.0)) continue;
            const double mx = (static_cast<double>(a.X) + static_cast<double>(b.X)) / 2.0;
            const double my = (static_cast<double>(a.Y) + static_cast<double>(b.Y)) / 2.0;
            for (const double side : {1.0, -1.0}) {
                const double px = mx - side * dy / length * away, py = my + side * dx / length * away;
                if (clear_of_every_edge(paths, px, py, units) && winding_number(paths, px, py) != 0) return true;
            }
        }
    }
    return false;
}

namespace {

/// True when no point of the region (the paths filled by the non-zero rule)
/// lies as far as `buffer` inside it, beyond what the engine's rounding and
/// arcs could add: its inset is then empty. Only large regions are tested,
/// where the engine's offset of a region narrower than the cutter everywhere
/// (the teeth of a path that crosses itself thousands of times) takes seconds
/// to find nothing, with no way to stop it. False whenever in doubt.
bool inset_surely_empty_here(const ClipperPaths& paths, double buffer) {
    const double reach = buffer - (2.0 * detail::OFFSET_ARC_TOLERANCE + 4.0 / CLIPPER_SCALE);
    // A point of the region clear of every edge by more than `reach` lies in a
    // part of the union that holds its disk: that part's inscribed circle is
    // at least as large, beyond the union's rounding of crossings by a unit,
    // and the inset is not empty. Found beside a few edges, it spares the
    // union and the circle search, whose cost grows faster than the region.
    if (region_holds_clear_point(paths, reach + WITNESS_MARGIN)) return false;
    try {
        const auto tree = engine_call(
            [](const ClipperPaths& input) {
                Clipper clipper;
                clipper.AddPaths(input, ClipperLib::ptSubject, true);
                auto united = std::make_shared<ClipperLib::PolyTree>();
                if (!clipper.Execute(ClipperLib::ctUnion, *united, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
                    united.reset();
                return united;
            },
            paths);
        if (!tree) return false;
        std::vector<const ClipperLib::PolyNode*> outers(tree->Childs.begin(), tree->Childs.end());
        if (outers.empty()) return false;
        while (!outers.empty()) {
            const ClipperLib::PolyNode* outer = outers.back();
            outers.pop_back();
            for (const ClipperLib::PolyNode* hole : outer->Childs)
                outers.insert(outers.end(), hole->Childs.begin(), hole->Childs.end());
            // A circle inside the part fits its box and holds no more than its area.
            cInt min_x = outer->Contour.front().X, max_x = min_x, min_y = outer->Contour.front().Y, max_y = min_y;
            for (const IntPoint& q : outer->Contour) {
                min_x = std::min(min_x, q.X), max_x = std::max(max_x, q.X);
                min_y = std::min(min_y, q.Y), max_y = std::max(max_y, q.Y);
            }
            const double half_side = static_cast<double>(std::min(max_x - min_x, max_y - min_y)) / 2.0 / CLIPPER_SCALE;
            const double area_radius = std::sqrt(path_area_mm2(outer->Contour) / std::numbers::pi);
            if (std::min(half_side, area_radius) < reach) continue;
            std::vector<CoordList> holes;
            for (const ClipperLib::PolyNode* hole : outer->Childs) holes.push_back(clipper_path_to_coords(hole->Contour, true));
            const Geometry part = Geometry::polygon(clipper_path_to_coords(outer->Contour, true), holes);
            const double tolerance = buffer / 100.0;
            if (part.maximum_inscribed_radius(tolerance) + tolerance >= reach) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool inset_surely_empty(const ClipperPaths& paths, double buffer) {
    const std::size_t points = point_count(paths);
    if (points < INSET_TEST_MIN_POINTS || !(buffer > 0.0)) return false;
    // A list whose sweep is costly is offset in narrow strips, cheaper than
    // the union this test needs.
    if (sweep_strip_count(paths) > 0) return false;
    // The engine's union of a large region lasts a second or more and cannot
    // be stopped: in a process that lives on after its runs, the test is made
    // in a child process, which an interrupt ends.
    if (points >= LONG_CALL_MIN_POINTS && long_calls_in_child_processes()) {
        if (auto reply = call_in_child_process([&] { return std::string(inset_surely_empty_here(paths, buffer) ? "1" : "0"); }))
            return reply->error_kind.empty() && reply->bytes == "1";
    }
    return inset_surely_empty_here(paths, buffer);
}

}  // namespace

ClipperPaths inset_fill_level(const ClipperPaths& paths, double buffer) {
    // Most chains end in a level too narrow for the step: told from the boxes
    // and areas of its parts, it spares the engine an offset that finds nothing.
    if (buffer > 0.0 && repaired_inset_surely_empty(paths, buffer)) return {};
    if (inset_surely_empty(paths, buffer)) return {};
    ClipperPaths level = detail::inset_parts(paths, buffer);
    if (!level.empty()) level = clipper_repair_topology(clipper_clean(level));
    return level;
}

ClipperPaths inset_fill_level_by_strips(const ClipperPaths& paths, double buffer) {
    const std::size_t strips = std::min(point_count(paths) / LEVEL_STRIP_POINTS, LEVEL_MAX_STRIPS);
    if (strips < 2 || !(buffer > 0.0)) return inset_fill_level(paths, buffer);
    // A point of the level depends on the region within the inset of it, the
    // repair's growth and shrink, and the cleaning's distance.
    const double reach = (buffer + 2.0 * REPAIR_DISTANCE + CLEAN_DISTANCE) * CLIPPER_SCALE;
    // The cleaning drops points up to its distance from their neighbours,
    // starting where each strip's ring starts, so the two strips' points where
    // a ring crosses a seam may lie a few times that distance apart; joined,
    // they leave a step of at most 0.005 mm.
    const double seam_tolerance = 5.0 * CLEAN_DISTANCE * CLIPPER_SCALE;
    return apply_by_strips_joined_at_seams(paths, reach, seam_tolerance, strips,
                                           [buffer](const ClipperPaths& strip) { return inset_fill_level(strip, buffer); });
}

}  // namespace ormavex::pocket
