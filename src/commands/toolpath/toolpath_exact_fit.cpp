// Shapes as wide as the cutter: a slot or a hole drawn to the cutter's own size
// leaves the cutter no room beside its centre line, so the pocket and profile
// generators, which offset the outline by the radius, find nothing to cut. Such a
// shape is cut along its centre line instead, or by a plunge when it is round.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <cmath>
#include <optional>
#include <span>

#include "commands/toolpath/toolpath_run.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// A centre this close to the generator's own cuts is cut already.
constexpr double COVERED = 0.02;

/// Passes farther than this from the box of the centres cannot cover them
/// (COVERED and a wide margin).
constexpr double NEAR_CENTRES = COVERED + 0.01;

/// Ridges of the centre locus smaller than this across are cut by a plunge.
constexpr double PLUNGE_SPAN = 0.05;

/// A cutter that may take a shape, and the tool index its passes carry (none
/// when the run has one tool).
struct FitCutter {
    double diameter;
    std::optional<int> tool;
};

/// The cutters that may take an uncut shape of the entity, first choice first.
std::vector<FitCutter> fit_cutters(const ToolpathOptions& o, const EntityJob& e) {
    if (!o.enable_tool_switching) return {{o.tool_diameter, std::nullopt}};
    const double rough = tool_or_default(o.rough_tool, o.tool_diameter);
    // Profiles are cut by the rough tool; pockets by the finishing tool as well,
    // where it is a flat one.
    if (e.cut_type != CutType::POCKET) return {{rough, 0}};
    std::vector<FitCutter> cutters{{rough, 0}};
    if (o.finish_tool_type == "flat") cutters.push_back({tool_or_default(o.finish_tool, o.tool_diameter), 1});
    return cutters;
}

/// Where the centre of a cutter of `diameter` may stand in `polygon` with its
/// edge at most EXACT_FIT_SLACK into the walls, as plunge points and thin areas to run
/// round; nothing when the polygon is narrower than that, or more than 5 % wider
/// than the cutter (the generators take such shapes). `wider` is set to whether
/// the polygon was found more than 5 % wider than the cutter.
std::vector<Geometry> exact_fit_centres(const Geometry& polygon, double diameter, bool& wider) {
    const double radius = diameter / 2.0;
    std::vector<Geometry> centres;
    wider = clearly_wider_than(polygon, diameter * 1.05) || !polygon.buffer(-radius * 1.05).is_empty();
    if (wider) return centres;
    const Geometry locus = polygon.buffer(-(radius - EXACT_FIT_SLACK));
    if (locus.is_empty()) return centres;
    for (const Geometry& part : locus.type() == GeometryType::Polygon ? std::vector<Geometry>{locus} : locus.parts()) {
        if (part.is_empty()) continue;
        const Bounds b = part.bounds();
        if (std::hypot(b.width(), b.height()) > PLUNGE_SPAN) {
            centres.push_back(part);
            continue;
        }
        Geometry centre = part.centroid();
        if (!part.contains(centre)) centre = part.point_on_surface();
        centres.push_back(std::move(centre));
    }
    return centres;
}

/// A hash of the plan positions of a segment's points, in order.
std::uint64_t trace_hash(const PathSegment& segment) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const Point3& p : segment.points) {
        if (p.separator) continue;
        h = (h ^ std::bit_cast<std::uint64_t>(p.x)) * 1099511628211ULL;
        h = (h ^ std::bit_cast<std::uint64_t>(p.y)) * 1099511628211ULL;
    }
    return h;
}

/// True when the two segments pass through the same plan positions in the same
/// order: their traces are the same line.
bool same_trace(const PathSegment& a, const PathSegment& b) {
    auto i = a.points.begin(), j = b.points.begin();
    while (true) {
        while (i != a.points.end() && i->separator) ++i;
        while (j != b.points.end() && j->separator) ++j;
        if (i == a.points.end() || j == b.points.end()) return i == a.points.end() && j == b.points.end();
        if (i->x != j->x || i->y != j->y) return false;
        ++i, ++j;
    }
}

}  // namespace

void cut_exact_fits(const ToolpathRun& run, const EntityJob& e, const RunCuttingSettings& cutting,
                    std::size_t first_new, std::vector<PathSegment>& segments, std::ostream& out) {
    if (e.cut_type != CutType::POCKET && e.cut_type != CutType::INSIDE) return;
    std::vector<Geometry> polygons, lines;
    split_drawn_parts(*e.geometry, polygons, lines);
    if (polygons.empty() || !lines.empty()) return;
    const ToolpathOptions& o = run.options;
    const std::size_t generated = segments.size();
    for (const Geometry& polygon : polygons) {
        std::optional<Geometry> cut;
        // A shape more than 5 % wider than one cutter is so for every cutter no
        // larger: only the cutters it may fit are tried.
        std::optional<double> wider_than;
        for (const FitCutter& cutter : fit_cutters(o, e)) {
            if (wider_than && cutter.diameter <= *wider_than) continue;
            bool wider = false;
            std::vector<Geometry> centres = exact_fit_centres(polygon, cutter.diameter, wider);
            if (wider) wider_than = std::max(wider_than.value_or(cutter.diameter), cutter.diameter);
            if (centres.empty()) continue;
            if (!cut) {
                // What the generator cut of the shape around the centres, widened by
                // what a cut may leave of the wall. Only whether each centre lies in it
                // is asked, so passes whose widened trace cannot reach the centres' box
                // are left out: the part of the widened traces that covers the centres
                // is the same without them, and two tools leave many passes in a shape.
                const AreaIndex shape({polygon});
                Bounds near = centres.front().bounds();
                for (const Geometry& c : centres) {
                    const Bounds b = c.bounds();
                    near = {std::min(near.minx, b.minx), std::min(near.miny, b.miny), std::max(near.maxx, b.maxx),
                            std::max(near.maxy, b.maxy)};
                }
                near = {near.minx - NEAR_CENTRES, near.miny - NEAR_CENTRES, near.maxx + NEAR_CENTRES,
                        near.maxy + NEAR_CENTRES};
                // A pass whose box meets that box may still run farther from
                // every centre than its widening reaches (the rings that go
                // round the whole shape, most of all): it is left out too.
                const PreparedGeometry centre_index(Geometry::collection(centres));
                // Every depth layer repeats the passes of the one above: a pass
                // whose trace an earlier one already drew adds nothing.
                std::vector<Geometry> traces;
                std::unordered_map<std::uint64_t, std::vector<std::size_t>> drawn;
                for (std::size_t k = first_new; k < generated; ++k) {
                    std::vector<std::size_t>& same_hash = drawn[trace_hash(segments[k])];
                    if (std::any_of(same_hash.begin(), same_hash.end(),
                                    [&](std::size_t j) { return same_trace(segments[j], segments[k]); }))
                        continue;
                    same_hash.push_back(k);
                    if (!shape.reached_by(segments[k])) continue;
                    Geometry trace = segment_trace(segments[k]);
                    if (trace.bounds().meets(near) && centre_index.distance(trace) <= NEAR_CENTRES)
                        traces.push_back(std::move(trace));
                }
                cut = traces.empty() ? Geometry::empty(GeometryType::Polygon)
                                     : Geometry::collection(std::move(traces)).buffer(COVERED);
            }
            if (!cut->is_empty())
                std::erase_if(centres, [&](const Geometry& c) { return c.difference(*cut).is_empty(); });
            if (centres.empty()) break;
            OutlineParams params(cutter.diameter, e.depth, e.start_depth, o.depth_per_pass, OffsetType::ON,
                                 o.climb_milling ? OutlineMillingDirection::CLIMB
                                                 : OutlineMillingDirection::CONVENTIONAL,
                                 TabConfig{}, start_depth_mode(*e.attributes));
            OutlineToolpath toolpath(Geometry::collection(centres), params, run.gcode_settings);
            const PathPoints path = toolpath.generate_path();
            std::size_t made = 0;
            for (const std::span<const Point3> pass : run_views(path))
                if (auto segment = process_raw_segment(PathPoints(pass.begin(), pass.end()), cutter.tool, cutting)) {
                    segment->group_id = e.number;
                    segments.push_back(std::move(*segment));
                    ++made;
                }
            const bool plunged = std::all_of(centres.begin(), centres.end(),
                                             [](const Geometry& c) { return c.type() == GeometryType::Point; });
            out << "      Entity " << e.number << ": a shape as wide as the " << float_repr(cutter.diameter)
                << " mm cutter is cut " << (plunged ? "by a plunge at its centre" : "along its centre line") << ", "
                << made << " segments\n";
            break;
        }
    }
}

}  // namespace ormavex
