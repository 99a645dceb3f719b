// From an entity's generator output to labelled path segments: open-line
// detection, the cutting of point lists into runs, and the classification of
// the run's passes by their labels.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <iostream>
#include <map>
#include <set>

#include "commands/toolpath/toolpath.h"
#include "optimize/simplify.h"
#include "utils/number_text.h"

namespace ormavex {

// Only LineString and MultiLineString can be open here; polygons, collections and a bare
// LinearRing return false.
bool is_open_line_geometry(const Geometry& geometry) {
    const GeometryType type = geometry.type();
    if (type != GeometryType::LineString && type != GeometryType::MultiLineString) return false;
    bool closed = false;
    try {
        if (geometry.is_closed()) {
            closed = true;
        } else if (type == GeometryType::LineString) {
            // Second test for a single line: three or more coordinates with the first equal to the
            // last also count as closed. A MultiLineString has no such fallback, since its members
            // hold the coordinates.
            const CoordList coords = geometry.coords();
            closed = coords.size() >= 3 && coords.front() == coords.back();
        }
    } catch (const std::exception&) {
        // When the geometry engine throws, the line counts as open.
        closed = false;
    }
    return !closed;
}

std::string point_text(const Point3& p) {
    std::string text = p.separator ? "(None, None, None"
                                   : "(" + float_repr(p.x) + ", " + float_repr(p.y) + ", " + float_repr(p.z);
    if (p.is_tagged()) text += ", " + std::to_string(p.tool);
    return text + ")";
}

namespace {

/// The kind of a point-list element as the diagnostic line names it.
const char* element_kind(const Point3& p) {
    if (p.separator) return p.is_tagged() ? "TOOL_MARKER" : "PATH_SEPARATOR";
    return p.is_tagged() ? "Point4" : "Point3";
}

}  // namespace

// Turns one run into a labelled segment, or nullopt when no point is left after dropping
// separators or after simplifying. Only x, y and z are copied, so a point's tool tag does not
// reach the segment; the tool arrives through tool_idx instead.
std::optional<PathSegment> process_raw_segment(const PathPoints& points, std::optional<int> tool_idx,
                                               const RunCuttingSettings& s) {
    if (points.empty()) return std::nullopt;
    PathPoints clean;
    clean.reserve(points.size());
    for (const Point3& p : points)
        if (!p.separator) clean.emplace_back(p.x, p.y, p.z);
    if (clean.empty()) return std::nullopt;
    if (s.simplify) {
        clean = simplify_path(clean, s.simplify_epsilon);
        if (clean.empty()) return std::nullopt;
    }

    // Without tool switching the label is the entity's own cut type. With it, a pocket's label
    // follows the tool: index 1 gives finish_contour, while a missing index or one such as 3 keeps
    // the cut type's name. Other cut types become rough whatever the tool.
    std::string label = cut_type_to_cli(s.entity_cut_type);
    if (s.enable_tool_switching) {
        if (s.entity_cut_type == CutType::POCKET) {
            if (tool_idx) {
                if (*tool_idx == 0) label = "rough";
                else if (*tool_idx == 1) label = "finish_contour";
                else if (*tool_idx == 2) label = "finish_rest";
            }
        } else {
            label = "rough";
        }
    }

    double depth = 0.0;
    // Tells a run lying at z 0, whose depth is 0, from a run with no usable z, which takes the
    // entity's depth. NaN heights are skipped: z values of -1, NaN and -3 give depth 3.
    bool any_z = false;
    for (const Point3& p : clean) {
        if (std::isnan(p.z)) continue;
        depth = any_z ? std::max(depth, std::fabs(p.z)) : std::fabs(p.z);
        any_z = true;
    }
    if (!any_z) depth = s.entity_depth;

    PathSegment segment;
    segment.points = std::move(clean);
    segment.depth = depth;
    segment.cut_type = std::move(label);
    return segment;
}

// Appends to all_segments and leaves what is already there. An empty path returns before printing,
// so it has no diagnostic lines at all.
void cut_path_into_segments(const PathPoints& path, const RunCuttingSettings& settings, int entity_number,
                            std::vector<PathSegment>& all_segments, std::ostream& out) {
    if (path.empty()) return;
    out << "      First point: " << point_text(path.front()) << ", type: " << element_kind(path.front()) << '\n';
    if (path.size() > 1) {
        // The search covers the first 20 elements only; a path whose first separator is at index
        // 25 prints no separator line.
        const std::size_t look = std::min<std::size_t>(path.size(), 20);
        for (std::size_t k = 0; k < look; ++k) {
            if (path[k].separator) {
                out << "      First separator at index " << k << ": " << point_text(path[k]) << '\n';
                break;
            }
        }
    }

    PathPoints current;
    std::optional<int> current_tool;
    std::size_t separator_count = 0;
    std::size_t segment_count = 0;
    // Ends the run in hand. Adjacent separators find it empty and add nothing, and a run that
    // process_raw_segment rejects is cleared without being counted.
    auto close_run = [&]() {
        if (current.empty()) return;
        if (auto segment = process_raw_segment(current, current_tool, settings)) {
            all_segments.push_back(std::move(*segment));
            ++segment_count;
        }
        current.clear();
    };
    for (const Point3& p : path) {
        if (p.separator) {
            ++separator_count;
            // The run must close before the tool changes, because its points belong to the tool
            // before the marker. Marker 0, a, b, marker 1, c gives a-b with tool 0 and c with tool
            // 1. An untagged separator splits the run but keeps the tool.
            close_run();
            if (p.is_tagged()) current_tool = p.tool;
        } else {
            // A point's own tag sets the tool only while none is known; after that, only tagged
            // separators change it.
            if (p.is_tagged() && !current_tool) current_tool = p.tool;
            current.push_back(p);
        }
    }
    // No separator need follow the last run, so it is closed here.
    close_run();
    out << "      Entity " << entity_number << ": " << path.size() << " points, " << separator_count
              << " separators, " << segment_count << " segments\n";
}

namespace {

/// Appends the areas enclosed by `geometry`: the outer rings of its polygons,
/// their holes filled, and with `closed_lines` the areas inside its closed lines.
void collect_enclosed(const Geometry& geometry, bool closed_lines, std::vector<Geometry>& out) {
    if (geometry.is_null() || geometry.is_empty()) return;
    switch (geometry.type()) {
        case GeometryType::Polygon:
            // Rebuilding from the exterior ring alone is what fills the holes.
            out.push_back(Geometry::polygon(geometry.exterior()));
            break;
        case GeometryType::LineString:
        case GeometryType::LinearRing: {
            if (!closed_lines) break;
            const CoordList ring = geometry.coords();
            // The smallest closed ring is a triangle, which takes four coordinates as the first is
            // repeated at the end.
            if (ring.size() < 4 || !(ring.front() == ring.back())) break;
            // An invalid area is repaired and collected with closed_lines off, so only the
            // polygons of the repair count and any leftover lines are ignored.
            Geometry area = Geometry::polygon(ring);
            // A line that crosses itself encloses the lobes between its crossings.
            if (area.is_valid()) out.push_back(std::move(area));
            else collect_enclosed(area.make_valid(), false, out);
            break;
        }
        case GeometryType::MultiLineString:
            // Each member line is judged alone: lines that close a shape only by joining end to
            // end enclose nothing here.
            if (!closed_lines) break;
            [[fallthrough]];
        case GeometryType::MultiPolygon:
        case GeometryType::GeometryCollection:
            for (const Geometry& member : geometry.parts()) collect_enclosed(member, closed_lines, out);
            break;
        default:
            break;
    }
}

}  // namespace

std::vector<Geometry> parts_cut_free(const Geometry& geometry) {
    std::vector<Geometry> parts;
    collect_enclosed(geometry, false, parts);
    return parts;
}

std::vector<Geometry> areas_inside_closed_lines(const Geometry& geometry) {
    std::vector<Geometry> areas;
    collect_enclosed(geometry, true, areas);
    return areas;
}

// Each area is prepared once, as many traces are tested against it, and its box is stored for the
// cheap test that goes first.
AreaIndex::AreaIndex(const std::vector<Geometry>& areas) {
    areas_.reserve(areas.size());
    for (const Geometry& area : areas) areas_.push_back({PreparedGeometry(area), area.bounds()});
}

// Projects the segment onto the plane, dropping z. A lone point becomes a Point because a line
// needs two, and no points give an empty geometry that callers must check before asking for its
// bounds.
Geometry segment_trace(const PathSegment& segment) {
    CoordList line;
    line.reserve(segment.points.size());
    for (const Point3& p : segment.points)
        if (!p.separator) line.push_back({p.x, p.y});
    if (line.empty()) return Geometry::empty(GeometryType::Point);
    return line.size() == 1 ? Geometry::point(line.front().x, line.front().y) : Geometry::line_string(line);
}

bool AreaIndex::reached_by(const PathSegment& segment) const { return reached_by(segment_trace(segment)); }

bool AreaIndex::reached_by(const Geometry& trace) const {
    if (trace.is_empty()) return false;
    return reached_by(trace, trace.bounds());
}

// The boxes are compared first to spare the costlier exact test. Touching an area's edge already
// counts as reaching it.
bool AreaIndex::reached_by(const Geometry& trace, const Bounds& box) const {
    for (const Area& area : areas_)
        if (box.meets(area.box) && area.prepared.intersects(trace)) return true;
    return false;
}

// Only ever sets is_inner; a flag that was set earlier stays set.
void mark_work_inside_parts(std::vector<PathSegment>& segments, const std::vector<Geometry>& parts) {
    if (parts.empty()) return;
    const AreaIndex index(parts);
    for (PathSegment& segment : segments)
        if (index.reached_by(segment)) segment.is_inner = true;
}

namespace {

/// Depths closer than this are one depth.
constexpr double SAME_DEPTH = 1e-6;

/// The traces of segments in the plane and their boxes, made once for the
/// tests against the parts of many cuts.
class SegmentTraces {
public:
    explicit SegmentTraces(const std::vector<const PathSegment*>& segments) : segments_(segments) {
        traces_.reserve(segments.size());
        boxes_.reserve(segments.size());
        for (const PathSegment* s : segments) {
            traces_.push_back(segment_trace(*s));
            // An empty trace gets a placeholder box to keep the indices aligned; reaches_into
            // rejects such traces before the box is read.
            boxes_.push_back(traces_.back().is_empty() ? Bounds{} : traces_.back().bounds());
        }
    }
    std::size_t size() const { return segments_.size(); }
    const PathSegment& segment(std::size_t k) const { return *segments_[k]; }
    /// True when segment `k` comes from another entity than `cut` and reaches into its parts.
    bool reaches_into(std::size_t k, const FreeingProfile& cut, const AreaIndex& parts) const {
        // A segment without a group_id equals no entity, so it counts as work foreign to every
        // cut.
        if (segments_[k]->group_id == cut.entity || traces_[k].is_empty()) return false;
        return parts.reached_by(traces_[k], boxes_[k]);
    }

private:
    // Held by reference: the caller's pointer list, and the segments it points to, must outlive
    // this object and stay where they are.
    const std::vector<const PathSegment*>& segments_;
    std::vector<Geometry> traces_;
    std::vector<Bounds> boxes_;
};

std::vector<const PathSegment*> pointers_to(const std::vector<PathSegment>& segments) {
    std::vector<const PathSegment*> out;
    out.reserve(segments.size());
    for (const PathSegment& s : segments) out.push_back(&s);
    return out;
}

}  // namespace

// Keeps, in input order, the cuts that have parts and go through. A cut marked cut_out passes
// without a depth test; another passes only if it has segments of its own and no foreign segment
// inside its parts runs deeper than its deepest one.
std::vector<FreeingProfile> cuts_that_free(std::vector<FreeingProfile> cuts, const std::vector<PathSegment>& segments) {
    std::vector<FreeingProfile> freeing;
    if (cuts.empty()) return freeing;
    const std::vector<const PathSegment*> all = pointers_to(segments);
    // Built on the first cut that needs the depth test, then shared by the later ones.
    std::optional<SegmentTraces> traces;
    for (FreeingProfile& cut : cuts) {
        if (cut.parts.empty()) continue;
        if (!cut.cut_out) {
            std::optional<double> own_depth;
            for (const PathSegment& s : segments)
                if (s.group_id == cut.entity) own_depth = std::max(own_depth.value_or(s.depth), s.depth);
            // Carved lines make segments of no entity: they cut nothing through.
            if (!own_depth) continue;
            if (!traces) traces.emplace(all);
            const AreaIndex parts(cut.parts);
            bool deeper_inside = false;
            // With an own depth of 6, foreign work at 8 inside the parts drops the cut, while
            // 6.0000005 still counts as the same depth. The depth is compared first because it
            // costs less than the geometry test.
            for (std::size_t k = 0; k < traces->size() && !deeper_inside; ++k)
                deeper_inside = traces->segment(k).depth > *own_depth + SAME_DEPTH && traces->reaches_into(k, cut, parts);
            if (deeper_inside) continue;
        }
        freeing.push_back(std::move(cut));
    }
    return freeing;
}

// Reorders so that a cut's segments follow the foreign segments reaching into its parts, and
// otherwise disturbs the input order little. Returns true only when the order really changed.
bool cut_parts_free_last(std::vector<PathSegment>& segments, const std::vector<FreeingProfile>& cuts) {
    if (cuts.empty() || segments.size() < 2) return false;
    const std::vector<const PathSegment*> all = pointers_to(segments);
    const SegmentTraces traces(all);
    // precedes[k]: the cuts that segment k must come before; waiting[c]: how
    // many such segments of cut c are still to be placed.
    std::vector<std::vector<std::size_t>> precedes(segments.size());
    std::vector<std::size_t> waiting(cuts.size(), 0);
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        if (cuts[c].parts.empty()) continue;
        const AreaIndex parts(cuts[c].parts);
        for (std::size_t k = 0; k < segments.size(); ++k)
            if (traces.reaches_into(k, cuts[c], parts)) {
                precedes[k].push_back(c);
                ++waiting[c];
            }
    }
    if (std::all_of(waiting.begin(), waiting.end(), [](std::size_t n) { return n == 0; })) return false;
    std::map<int, std::size_t> cut_by_entity;
    for (std::size_t c = 0; c < cuts.size(); ++c) cut_by_entity.emplace(cuts[c].entity, c);
    auto cut_of = [&](std::size_t k) -> std::optional<std::size_t> {
        if (!segments[k].group_id) return std::nullopt;
        const auto found = cut_by_entity.find(*segments[k].group_id);
        if (found == cut_by_entity.end()) return std::nullopt;
        return found->second;
    };
    std::vector<std::size_t> order;
    order.reserve(segments.size());
    // held[c] keeps, in input order, the segments of cut c met while waiting[c] is above zero.
    std::vector<std::vector<std::size_t>> held(cuts.size());
    std::vector<bool> placed(segments.size(), false);
    // Placing a segment may bring a cut's count to zero, which releases its held segments, and
    // these may in turn release other cuts; hence the recursion. If segment 0 belongs to a cut
    // whose part segment 1 reaches into, 0 is held, 1 is placed, then 0 follows: the order is 1,
    // 0.
    std::function<void(std::size_t)> place = [&](std::size_t k) {
        order.push_back(k);
        placed[k] = true;
        for (std::size_t c : precedes[k])
            if (--waiting[c] == 0) {
                const std::vector<std::size_t> free_now = std::move(held[c]);
                held[c].clear();
                for (std::size_t j : free_now) place(j);
            }
    };
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const std::optional<std::size_t> c = cut_of(k);
        if (c && waiting[*c] > 0) held[*c].push_back(k);
        else place(k);
    }
    // Cuts that wait for one another: in their own order, at the end.
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (!placed[k]) order.push_back(k);
    bool moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != i;
    if (!moved) return false;
    std::vector<PathSegment> reordered;
    reordered.reserve(segments.size());
    // Each index stands in order exactly once, so every segment can be moved out. The traces point
    // into the old list and must not be used from here on.
    for (std::size_t k : order) reordered.push_back(std::move(segments[k]));
    segments = std::move(reordered);
    return true;
}

// Returns the entities of profiles whose parts are reached by another entity's finishing work,
// then adds further profiles through the rough segments.
std::set<int> profiles_around_work(const std::vector<FreeingProfile>& profiles,
                                   const std::vector<const PathSegment*>& work,
                                   const std::vector<const PathSegment*>& rough) {
    std::set<int> around;
    if (work.empty() || profiles.empty()) return around;
    const SegmentTraces finishing(work);
    for (const FreeingProfile& profile : profiles) {
        // Held profiles are passed over in this first test only; the growth below does not look at
        // the flag.
        if (profile.held || profile.parts.empty()) continue;
        const AreaIndex index(profile.parts);
        for (std::size_t k = 0; k < finishing.size(); ++k)
            if (finishing.reaches_into(k, profile, index)) {
                around.insert(profile.entity);
                break;
            }
    }
    if (around.empty() || rough.empty()) return around;
    // A profile cut last must not be cut in a part whose own profile went
    // before it: that part's profile is cut last too.
    const SegmentTraces first_tool(rough);
    // Repeats until a pass adds nothing, which must happen as the set only grows. If profile 3 is
    // in the set and its rough segments reach into the parts of 2, then 2 joins; if those of 2
    // reach into 1, then 1 joins as well, whatever the order of the list.
    for (bool grew = true; grew;) {
        grew = false;
        for (const FreeingProfile& profile : profiles) {
            if (around.count(profile.entity) || profile.parts.empty()) continue;
            const AreaIndex index(profile.parts);
            for (std::size_t k = 0; k < first_tool.size(); ++k) {
                const std::optional<int> from = first_tool.segment(k).group_id;
                if (from && around.count(*from) && first_tool.reaches_into(k, profile, index)) {
                    around.insert(profile.entity);
                    grew = true;
                    break;
                }
            }
        }
    }
    return around;
}

// These names must match the labels set in process_raw_segment and tested in classify_passes; a
// label missing here makes has_other true.
const std::vector<std::string>& known_switch_types() {
    static const std::vector<std::string> types = {"rough", "flat_floor_finish", "ball_semifinish", "finish_contour",
                                                   "finish_rest"};
    return types;
}

// Flags are independent, so one mixed list can set several; an empty list leaves them all false.
PassFlags classify_passes(const std::vector<PathSegment>& segments) {
    auto any_labelled = [&](const char* label) {
        return std::any_of(segments.begin(), segments.end(), [&](const PathSegment& s) { return s.cut_type == label; });
    };
    PassFlags f;
    f.has_rough = any_labelled("rough");
    f.has_flat_floor_finish = any_labelled("flat_floor_finish");
    f.has_ball_semifinish = any_labelled("ball_semifinish");
    f.has_finish_contour = any_labelled("finish_contour");
    f.has_finish_rest = any_labelled("finish_rest");
    f.has_primary = f.has_rough || f.has_flat_floor_finish;
    f.has_finish = f.has_ball_semifinish || f.has_finish_contour || f.has_finish_rest;
    const auto& known = known_switch_types();
    f.has_other = std::any_of(segments.begin(), segments.end(), [&](const PathSegment& s) {
        return std::find(known.begin(), known.end(), s.cut_type) == known.end();
    });
    return f;
}

}  // namespace ormavex
