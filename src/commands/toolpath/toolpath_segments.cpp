// From an entity's generator output to labelled path segments: the entity's
// depth, open-line detection, the cutting of point lists into runs, and the
// classification of the run's passes by their labels.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include "commands/toolpath/toolpath.h"
#include "optimize/simplify.h"
#include "utils/number_text.h"

namespace ormavex {

double resolve_entity_depth(const std::optional<double>& depth_option, double target_depth, double depth_per_pass) {
    double depth = (depth_option && *depth_option != 0.0) ? std::fabs(*depth_option) : std::fabs(target_depth);
    if (depth == 0.0) depth = depth_per_pass;
    return depth;
}

bool is_open_line_geometry(const Geometry& geometry) {
    const GeometryType type = geometry.type();
    if (type != GeometryType::LineString && type != GeometryType::MultiLineString) return false;
    bool closed = false;
    try {
        if (geometry.is_closed()) {
            closed = true;
        } else if (type == GeometryType::LineString) {
            const CoordList coords = geometry.coords();
            closed = coords.size() >= 3 && coords.front() == coords.back();
        }
    } catch (const std::exception&) {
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

void cut_path_into_segments(const PathPoints& path, const RunCuttingSettings& settings, int entity_number,
                            std::vector<PathSegment>& all_segments, std::ostream& out) {
    if (path.empty()) return;
    out << "      First point: " << point_text(path.front()) << ", type: " << element_kind(path.front()) << '\n';
    if (path.size() > 1) {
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
            close_run();
            if (p.is_tagged()) current_tool = p.tool;
        } else {
            if (p.is_tagged() && !current_tool) current_tool = p.tool;
            current.push_back(p);
        }
    }
    close_run();
    out << "      Entity " << entity_number << ": " << path.size() << " points, " << separator_count
              << " separators, " << segment_count << " segments\n";
}

std::vector<Geometry> parts_cut_free(const Geometry& geometry) {
    std::vector<Geometry> parts;
    if (geometry.is_null() || geometry.is_empty()) return parts;
    switch (geometry.type()) {
        case GeometryType::Polygon:
            parts.push_back(Geometry::polygon(geometry.exterior()));
            break;
        case GeometryType::MultiPolygon:
        case GeometryType::GeometryCollection:
            for (const Geometry& member : geometry.parts())
                for (Geometry& part : parts_cut_free(member)) parts.push_back(std::move(part));
            break;
        default:
            break;
    }
    return parts;
}

AreaIndex::AreaIndex(const std::vector<Geometry>& areas) {
    areas_.reserve(areas.size());
    for (const Geometry& area : areas) areas_.push_back({PreparedGeometry(area), area.bounds()});
}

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
    const Bounds box = trace.bounds();
    for (const Area& area : areas_)
        if (box.meets(area.box) && area.prepared.intersects(trace)) return true;
    return false;
}

void mark_work_inside_parts(std::vector<PathSegment>& segments, const std::vector<Geometry>& parts) {
    if (parts.empty()) return;
    const AreaIndex index(parts);
    for (PathSegment& segment : segments)
        if (index.reached_by(segment)) segment.is_inner = true;
}

std::set<int> profiles_around_work(const std::vector<FreeingProfile>& profiles,
                                   const std::vector<const PathSegment*>& work) {
    std::set<int> around;
    if (work.empty() || profiles.empty()) return around;
    std::vector<Geometry> traces;
    traces.reserve(work.size());
    for (const PathSegment* s : work) traces.push_back(segment_trace(*s));
    for (const FreeingProfile& profile : profiles) {
        if (profile.parts.empty()) continue;
        const AreaIndex index(profile.parts);
        if (std::any_of(traces.begin(), traces.end(), [&](const Geometry& t) { return index.reached_by(t); }))
            around.insert(profile.entity);
    }
    return around;
}

const std::vector<std::string>& known_switch_types() {
    static const std::vector<std::string> types = {"rough", "flat_floor_finish", "ball_semifinish", "finish_contour",
                                                   "finish_rest"};
    return types;
}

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
