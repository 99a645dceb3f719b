#include "toolpaths/laser/fill.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "utils/errors.h"
#include "platform/interrupt.h"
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

/// The pieces of one scan line inside the shape, as the geometry engine's
/// intersection of the shape with the line gives them, in ascending order of
/// their left ends; each piece runs towards larger x.
std::vector<FillSegment> intersected_scan_line(const Geometry& shape, const Bounds& b, double y) {
    const Geometry scan_line = Geometry::line_string({{b.minx - 1.0, y}, {b.maxx + 1.0, y}});
    std::vector<CoordList> parts = scan_line_parts(shape.intersection(scan_line));
    auto left_x = [](const CoordList& part) { return part.empty() ? 0.0 : std::min(part.front().x, part.back().x); };
    std::stable_sort(parts.begin(), parts.end(),
                     [&](const CoordList& a, const CoordList& c) { return left_x(a) < left_x(c); });
    std::vector<FillSegment> pieces;
    for (const auto& part : parts) {
        if (part.size() < 2) continue;
        Coord start = part.front();
        Coord end = part.back();
        if (start.x > end.x) std::swap(start, end);
        pieces.emplace_back(start, end);
    }
    return pieces;
}

/// The scan lines of a valid polygonal shape in one upward sweep over its edges
/// sorted by their lower end. A scan line that passes through no vertex crosses
/// each edge that spans it at one point; sorted by x, the crossings pair up into
/// the pieces inside the shape, the same pieces the intersection with the line
/// gives. A scan line through a vertex (touching points, edges along the line,
/// pieces that meet at a vertex) and one whose crossings do not pair up cleanly
/// is left to the intersection.
class ScanSweep {
public:
    /// False when the shape is not a valid polygon or multi-polygon.
    static bool applies_to(const Geometry& shape) {
        const GeometryType t = shape.type();
        return (t == GeometryType::Polygon || t == GeometryType::MultiPolygon) && shape.is_valid();
    }

    explicit ScanSweep(const Geometry& shape) {
        for (const Geometry& polygon : shape.parts()) {
            add_ring(polygon.exterior());
            for (const CoordList& hole : polygon.interiors()) add_ring(hole);
        }
        std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& c) { return a.low.y < c.low.y; });
        std::sort(vertex_ys_.begin(), vertex_ys_.end());
    }

    /// The pieces of the scan line at `y`, or no value when the line is left to
    /// the intersection. The lines must come in ascending order of `y`.
    std::optional<std::vector<FillSegment>> pieces(double y) {
        while (next_ < edges_.size() && edges_[next_].low.y < y) active_.push_back(edges_[next_++]);
        std::erase_if(active_, [y](const Edge& e) { return e.high.y < y; });
        if (std::binary_search(vertex_ys_.begin(), vertex_ys_.end(), y)) return std::nullopt;
        crossings_.clear();
        for (const Edge& e : active_) {
            // low.y < y < high.y: the crossing lies strictly inside the edge.
            const double x = e.low.x + (y - e.low.y) * (e.high.x - e.low.x) / (e.high.y - e.low.y);
            crossings_.push_back(std::clamp(x, std::min(e.low.x, e.high.x), std::max(e.low.x, e.high.x)));
        }
        std::sort(crossings_.begin(), crossings_.end());
        if (crossings_.size() % 2 != 0) return std::nullopt;
        for (std::size_t k = 1; k < crossings_.size(); ++k)
            if (crossings_[k] == crossings_[k - 1]) return std::nullopt;
        std::vector<FillSegment> result;
        result.reserve(crossings_.size() / 2);
        for (std::size_t k = 0; k < crossings_.size(); k += 2)
            result.emplace_back(Coord{crossings_[k], y}, Coord{crossings_[k + 1], y});
        return result;
    }

private:
    /// A ring edge that is not horizontal, its ends ordered by y.
    struct Edge {
        Coord low;
        Coord high;
    };

    void add_ring(const CoordList& ring) {
        for (std::size_t k = 0; k < ring.size(); ++k) {
            vertex_ys_.push_back(ring[k].y);
            if (k == 0 || ring[k - 1].y == ring[k].y) continue;
            if (ring[k - 1].y < ring[k].y) edges_.push_back({ring[k - 1], ring[k]});
            else edges_.push_back({ring[k], ring[k - 1]});
        }
    }

    std::vector<Edge> edges_;
    std::vector<double> vertex_ys_;
    std::size_t next_ = 0;
    std::vector<Edge> active_;
    std::vector<double> crossings_;
};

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

    std::optional<ScanSweep> sweep;
    if (ScanSweep::applies_to(mapped_geom)) sweep.emplace(mapped_geom);
    double current_y = b.miny;
    long line_index = 0;
    while (current_y <= b.maxy + 1e-09) {
        check_interrupt();
        std::optional<std::vector<FillSegment>> line_moves;
        if (sweep) line_moves = sweep->pieces(current_y);
        if (!line_moves) line_moves = intersected_scan_line(mapped_geom, b, current_y);
        if (line_index % 2 == 1) {
            std::reverse(line_moves->begin(), line_moves->end());
            for (auto& [start, end] : *line_moves) std::swap(start, end);
        }
        result.insert(result.end(), line_moves->begin(), line_moves->end());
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
