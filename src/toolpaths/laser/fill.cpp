#include "toolpaths/laser/fill.h"

#include <algorithm>
#include <cmath>

#include "utils/errors.h"
#include "platform/cli.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// The line pieces of one scan line's intersection: a line, the lines of a
/// multi-line, nothing for points or mixed collections.
std::vector<CoordList> scan_line_parts(const Geometry& hit) {
    std::vector<CoordList> parts;
    if (hit.is_empty()) return parts;
    if (hit.type() == GeometryType::LineString) {
        parts.push_back(hit.coords());
    } else if (hit.type() == GeometryType::MultiLineString) {
        for (const auto& line : hit.parts()) parts.push_back(line.coords());
    }
    return parts;
}

void check_scan_spacing(double interval, double miny, double maxy) {
    if (!(interval > 0.0))
        throw ValueError("Fill interval must be greater than 0, got " + float_repr(interval));
    if ((maxy - miny) / interval > MAX_FILL_SCAN_LINES || miny + interval == miny || maxy + interval == maxy)
        throw ValueError("Fill interval " + float_repr(interval) + " is too fine for a shape " +
                         float_repr(maxy - miny) + " mm across");
}

}  // namespace

std::vector<FillSegment> generate_laser_fill_paths(const Geometry& geometry, double interval, double angle_deg) {
    std::vector<FillSegment> result;
    if (geometry.is_null() || geometry.is_empty()) return result;
    // A non-finite angle would turn every coordinate into NaN and the hatch
    // would come out empty without a word.
    if (!std::isfinite(angle_deg)) throw ValueError("Fill angle must be a finite number, got " + float_repr(angle_deg));

    const Coord center = geometry.centroid().point_coord();
    const Geometry mapped_geom = angle_deg != 0.0 ? geometry.rotate(-angle_deg, center) : geometry;
    const Bounds b = mapped_geom.bounds();
    check_scan_spacing(interval, b.miny, b.maxy);

    double current_y = b.miny;
    long line_index = 0;
    std::vector<FillSegment> line_moves;
    while (current_y <= b.maxy + 1e-09) {
        cli::check_interrupt();
        const Geometry scan_line = Geometry::line_string({{b.minx - 1.0, current_y}, {b.maxx + 1.0, current_y}});
        std::vector<CoordList> parts = scan_line_parts(mapped_geom.intersection(scan_line));
        if (!parts.empty()) {
            auto left_x = [](const CoordList& part) {
                return part.empty() ? 0.0 : std::min(part.front().x, part.back().x);
            };
            std::stable_sort(parts.begin(), parts.end(),
                             [&](const CoordList& a, const CoordList& c) { return left_x(a) < left_x(c); });
            line_moves.clear();
            for (const auto& part : parts) {
                if (part.size() < 2) continue;
                Coord start = part.front();
                Coord end = part.back();
                if (start.x > end.x) std::swap(start, end);
                line_moves.emplace_back(start, end);
            }
            if (line_index % 2 == 1) {
                std::reverse(line_moves.begin(), line_moves.end());
                for (auto& [start, end] : line_moves) std::swap(start, end);
            }
            result.insert(result.end(), line_moves.begin(), line_moves.end());
        }
        current_y += interval;
        ++line_index;
    }

    if (angle_deg == 0.0 || result.empty()) return result;

    // Every segment goes back to the drawing's frame in one rotation.
    std::vector<Geometry> lines;
    lines.reserve(result.size());
    for (const auto& [start, end] : result) lines.push_back(Geometry::line_string({start, end}));
    const Geometry rotated = Geometry::multi_line_string(std::move(lines)).rotate(angle_deg, center);
    std::vector<FillSegment> segments;
    segments.reserve(result.size());
    for (const auto& line : rotated.parts()) {
        const CoordList coords = line.coords();
        segments.emplace_back(coords.front(), coords.back());
    }
    return segments;
}

}  // namespace ormavex
