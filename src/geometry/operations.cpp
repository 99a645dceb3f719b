#include "geometry/operations.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "geometry/box_groups.h"
#include "geometry/notch_fill.h"
#include "platform/parallel.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

/// A millimetre coordinate as integer thousandths, truncated toward zero; no
/// value when it has no integer form within Clipper's range.
std::optional<ClipperLib::cInt> to_clipper(double mm) {
    const double scaled = std::trunc(mm * OFFSET_SCALE);
    if (!std::isfinite(scaled) || std::fabs(scaled) > static_cast<double>(ClipperLib::hiRange)) {
        return std::nullopt;
    }
    return static_cast<ClipperLib::cInt>(scaled);
}

/// A ring without its closing point as a Clipper path; no value when a
/// coordinate cannot be converted.
std::optional<ClipperLib::Path> ring_to_path(const CoordList& ring) {
    ClipperLib::Path path;
    if (ring.empty()) return path;
    path.reserve(ring.size() - 1);
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        auto x = to_clipper(ring[i].x);
        auto y = to_clipper(ring[i].y);
        if (!x || !y) return std::nullopt;
        path.emplace_back(*x, *y);
    }
    return path;
}

/// Orients a path counter-clockwise (`ccw`) or clockwise.
void orient(ClipperLib::Path& path, bool ccw) {
    if (ClipperLib::Orientation(path) != ccw) ClipperLib::ReversePath(path);
}

/// How far bridging the notches of a dense ring may move its offset outward (mm).
constexpr double DENSE_RING_DEVIATION = 0.0005;

/// Adds one oriented ring. A dense ring first has its narrow notches on the
/// side the offset moves away from bridged (the kept material's side stays
/// whole), which moves the offset by at most DENSE_RING_DEVIATION and spares
/// the offsetter the loops of thousands of crossing edges.
void add_ring(ClipperLib::ClipperOffset& offsetter, ClipperLib::Path& path, double distance) {
    if (path.size() >= DENSE_RING_VERTICES && distance != 0.0) {
        const double chord = notch_chord_limit(distance * OFFSET_SCALE, DENSE_RING_DEVIATION * OFFSET_SCALE);
        path = fill_narrow_notches(path, distance > 0, chord);
    }
    offsetter.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
}

/// Adds the rings of one polygon, the exterior counter-clockwise and the holes
/// clockwise, so that the offsetter tells outer contours from holes; false when
/// its exterior cannot be added (the offset then has no value). Holes that
/// cannot be converted are errors.
bool add_polygon(ClipperLib::ClipperOffset& offsetter, const Geometry& polygon, double distance) {
    if (polygon.has_z()) return false;
    std::optional<ClipperLib::Path> exterior;
    try {
        exterior = ring_to_path(polygon.exterior());
    } catch (const Error&) {
        return false;
    }
    if (!exterior) return false;
    orient(*exterior, true);
    add_ring(offsetter, *exterior, distance);
    for (const auto& hole : polygon.interiors()) {
        auto path = ring_to_path(hole);
        if (!path) throw ValueError("hole coordinate cannot be converted to an integer");
        orient(*path, false);
        add_ring(offsetter, *path, distance);
    }
    return true;
}

}  // namespace

namespace {

/// Offsets of parts whose contours meet through the one offsetter at the most
/// this many vertices; larger shapes go by groups of parts.
constexpr std::size_t GROUPED_OFFSET_MIN_VERTICES = 20000;
/// Added to the reach of two growing offsets when parts are grouped (mm).
constexpr double GROUP_CLEARANCE = 0.01;

/// The contours of the parts' offset in one pass of the offsetter, each as a
/// solid polygon; no value when a part's exterior cannot be added.
std::optional<std::vector<Geometry>> offset_in_one_pass(const std::vector<const Geometry*>& parts, double distance) {
    // The parts of a multi-polygon go through one offsetter, so the offsets of
    // neighbouring parts merge instead of crossing each other. Every exterior
    // runs counter-clockwise and every hole clockwise: the offsetter tells holes
    // by their direction, and a hole drawn the same way round as its exterior
    // would be grown or shrunk as a second shape instead of as a hole.
    auto offsetter = std::make_shared<ClipperLib::ClipperOffset>();
    std::size_t vertices = 0;
    for (const Geometry* part : parts) {
        if (!add_polygon(*offsetter, *part, distance)) return std::nullopt;
        vertices += static_cast<std::size_t>(part->num_points());
    }
    // The offsetter holds its own copy of the rings: a large offset runs on a
    // thread of its own, so that an interrupt ends the run without waiting.
    const double delta = distance * OFFSET_SCALE;
    const auto execute = [offsetter, delta] {
        ClipperLib::Paths solution;
        offsetter->Execute(solution, delta);
        return solution;
    };
    ClipperLib::Paths solution;
    try {
        solution = vertices < LONG_CALL_MIN_POINTS ? execute() : call_interruptible(execute);
    } catch (const ClipperLib::clipperException& e) {
        throw RuntimeError(e.what());
    }

    std::vector<Geometry> polygons;
    for (const auto& path : solution) {
        if (path.size() < 3) continue;
        CoordList ring;
        ring.reserve(path.size() + 1);
        for (const auto& p : path) {
            ring.push_back({static_cast<double>(p.X) / OFFSET_SCALE, static_cast<double>(p.Y) / OFFSET_SCALE});
        }
        polygons.push_back(Geometry::polygon(ring));
    }
    return polygons;
}

/// The offset of many parts, group by group on all cores: parts whose boxes
/// stay farther apart than two offsets never meet, and the engine's sweep
/// over one row of many parts costs far more than over each part alone. The
/// groups' contours follow each other in the order of their first parts.
std::optional<std::vector<Geometry>> offset_in_groups(const std::vector<Geometry>& parts, double distance) {
    std::vector<Bounds> boxes;
    boxes.reserve(parts.size());
    for (const Geometry& part : parts) boxes.push_back(part.bounds());
    const auto groups = group_near_boxes(boxes, 2.0 * std::max(distance, 0.0) + GROUP_CLEARANCE);
    std::vector<std::optional<std::vector<Geometry>>> results(groups.size());
    parallel_pieces(groups.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) {
            std::vector<const Geometry*> members;
            for (const std::size_t k : groups[g]) members.push_back(&parts[k]);
            results[g] = offset_in_one_pass(members, distance);
        }
    });
    std::vector<Geometry> polygons;
    for (auto& result : results) {
        if (!result) return std::nullopt;
        for (Geometry& polygon : *result) polygons.push_back(std::move(polygon));
    }
    return polygons;
}

}  // namespace

std::optional<Geometry> offset_polygon(const Geometry& polygon, double distance) {
    if (polygon.is_null()) return std::nullopt;
    std::vector<Geometry> parts;
    switch (polygon.type()) {
        case GeometryType::Polygon:
            if (polygon.is_empty()) return std::nullopt;
            parts.push_back(polygon);
            break;
        case GeometryType::MultiPolygon:
            for (auto& part : polygon.parts()) {
                if (!part.is_empty()) parts.push_back(std::move(part));
            }
            if (parts.empty()) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }

    std::optional<std::vector<Geometry>> polygons;
    if (parts.size() > 1 && static_cast<std::size_t>(polygon.num_points()) >= GROUPED_OFFSET_MIN_VERTICES) {
        polygons = offset_in_groups(parts, distance);
    } else {
        std::vector<const Geometry*> all;
        for (const Geometry& part : parts) all.push_back(&part);
        polygons = offset_in_one_pass(all, distance);
    }
    if (!polygons || polygons->empty()) return std::nullopt;
    if (polygons->size() == 1) return std::move(polygons->front());
    return Geometry::multi_polygon(std::move(*polygons));
}

std::optional<Geometry> offset_polygon(const std::optional<Geometry>& polygon, double distance) {
    if (!polygon) return std::nullopt;
    return offset_polygon(*polygon, distance);
}

Geometry buffer_polygon(const Geometry& polygon, double distance) { return polygon.buffer(distance); }

std::optional<Geometry> difference_polygons(const Geometry& poly1, const Geometry& poly2) {
    Geometry result = poly1.difference(poly2);
    if (result.is_empty()) return std::nullopt;
    return result;
}

Geometry union_polygons(const std::vector<Geometry>& polygons) { return Geometry::union_all(polygons); }

}  // namespace ormavex
