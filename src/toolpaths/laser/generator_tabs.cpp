// Tabs of the laser job: gaps in fill hatching along an outline, and tab ranges
// on traced paths, placed clear of sharp corners and open ends, with the moves
// that cross them at zero power.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

#include "toolpaths/laser/generator.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

constexpr double INTERVAL_EPS = 1e-06;

/// The ring that receives fill tabs: a polygon's exterior, or the exterior of
/// the largest part (first of equal areas) of a multi-part value.
CoordList fill_tab_boundary(const Geometry& geom) {
    if (geom.type() == GeometryType::Polygon) return geom.exterior();
    if (geom.num_geometries() < 1 || geom.type() == GeometryType::Point || geom.type() == GeometryType::LineString ||
        geom.type() == GeometryType::LinearRing)
        return {};
    const std::vector<Geometry> parts = geom.parts();
    std::size_t largest = 0;
    for (std::size_t k = 1; k < parts.size(); ++k)
        if (parts[k].area() > parts[largest].area()) largest = k;
    // A largest part without an exterior (lines, points) settles no boundary.
    if (parts[largest].type() != GeometryType::Polygon) return {};
    return parts[largest].exterior();
}

}  // namespace

std::vector<FillSegment> LaserGCodeGenerator::_apply_tabs_to_fill_segments(const Geometry& geom,
                                                                           std::vector<FillSegment> segments,
                                                                           const TabDefinition& tab_def) {
    const CoordList boundary_coords = fill_tab_boundary(geom);
    if (boundary_coords.size() < 3) return segments;
    const std::vector<Geometry> tab_zones = generate_tab_exclusion_zones(boundary_coords, tab_def, 1.0);
    if (tab_zones.empty()) return segments;
    const Geometry exclusion = Geometry::union_all(tab_zones);
    if (exclusion.is_empty()) return segments;

    std::vector<FillSegment> clipped_segments;
    for (const auto& [p_start, p_end] : segments) {
        Geometry remaining;
        try {
            remaining = Geometry::line_string({p_start, p_end}).difference(exclusion);
        } catch (const Error&) {
            clipped_segments.emplace_back(p_start, p_end);
            continue;
        }
        if (remaining.is_empty()) continue;
        if (remaining.type() == GeometryType::LineString) {
            const CoordList c = remaining.coords();
            if (c.size() >= 2) clipped_segments.emplace_back(c.front(), c.back());
        } else if (remaining.type() == GeometryType::MultiLineString) {
            for (const auto& sub_line : remaining.parts()) {
                const CoordList c = sub_line.coords();
                if (c.size() >= 2) clipped_segments.emplace_back(c.front(), c.back());
            }
        }
    }
    return clipped_segments;
}

// ---- loop metrics and intervals ------------------------------------------------------
// The profile toolpath measures its contours and does its interval arithmetic by
// the same rules; the laser job uses those operations.

bool LaserGCodeGenerator::_is_closed_loop(const CoordList& loop) { return OutlineTabPlanning::_is_closed_contour(loop); }

std::pair<CoordList, bool> LaserGCodeGenerator::_normalize_loop_points(const CoordList& loop) {
    return OutlineTabPlanning::_normalize_contour_points(loop);
}

LoopMetrics LaserGCodeGenerator::_build_loop_metrics(const CoordList& loop) {
    return OutlineTabPlanning::_build_contour_metrics(loop);
}

std::vector<PathInterval> LaserGCodeGenerator::_wrap_interval(double center, double radius, double total_length,
                                                              bool is_closed) {
    return OutlineTabPlanning::_wrap_interval(center, radius, total_length, is_closed);
}

std::vector<PathInterval> LaserGCodeGenerator::_merge_intervals(const std::vector<PathInterval>& intervals) {
    return OutlineTabPlanning::_merge_intervals(intervals);
}

std::vector<PathInterval> LaserGCodeGenerator::_invert_intervals(const std::vector<PathInterval>& blocked,
                                                                 double total_length) {
    return OutlineTabPlanning::_invert_intervals(blocked, total_length);
}

std::vector<double> LaserGCodeGenerator::_map_flat_positions_to_path(std::deque<double>& flat_positions,
                                                                     const std::vector<PathInterval>& safe_intervals) {
    std::vector<double> mapped = OutlineTabPlanning::_map_flat_positions_to_path(
        std::vector<double>(flat_positions.begin(), flat_positions.end()), safe_intervals);
    flat_positions.erase(flat_positions.begin(), flat_positions.begin() + static_cast<std::ptrdiff_t>(mapped.size()));
    return mapped;
}

// ---- tab phase -----------------------------------------------------------------------

double LaserGCodeGenerator::_distance_to_nearest_boundary(double value, const std::vector<double>& boundaries,
                                                          double total_length, bool wrap) {
    return OutlineTabPlanning::_distance_to_nearest_boundary(value, boundaries, total_length, wrap);
}

namespace {

/// The sampled phase search: `sample_count` candidates at the middles of equal
/// steps of one spacing, tried in order; a candidate wins when its centres lie
/// farther from the boundaries by more than 1e-06, or, around a loop, as far
/// within 1e-06 with its nearest centre farther from flat position 0.
///
/// A candidate's score is the least distance between any of its centres and any
/// boundary, each distance computed as `c - b` of the centre `c` (the phase plus
/// i spacings, reduced around a loop) and the boundary `b`. Measuring every
/// centre would cost count x log(boundaries) per candidate, and the candidates
/// grow with the count. Instead the boundaries are sorted by their offset within
/// one spacing: a centre cannot come nearer to a boundary than the boundary's
/// offset lies from the phase (around the circle of one spacing). The
/// boundaries are visited in order of that offset distance from the phase, and
/// each is measured against the few centres beside it, computed exactly as the
/// full measurement computes them; the visit stops when no remaining boundary
/// can come nearer than the least distance found, with a margin far wider than
/// the rounding of these sums. The pair that decides the full measurement is
/// always measured, so the score is the same double.
class PhaseSearch {
public:
    PhaseSearch(double safe_total, std::int64_t count, const std::vector<double>& boundaries, bool closed)
        : safe_total_(safe_total),
          count_(count),
          spacing_(safe_total / static_cast<double>(count)),
          closed_(closed),
          margin_(1e-9 * (std::fabs(safe_total) + 1.0)) {
        offsets_.reserve(boundaries.size());
        for (const double b : boundaries) {
            double r = std::fmod(b, spacing_);
            if (r < 0.0) r += spacing_;
            offsets_.push_back({r, b});
        }
        std::sort(offsets_.begin(), offsets_.end());
    }

    double spacing() const { return spacing_; }

    /// The least distance of the centres from the boundaries for `phase`.
    double score(double phase) const {
        double best = std::numeric_limits<double>::infinity();
        const std::size_t n = offsets_.size();
        const auto pos = static_cast<std::size_t>(
            std::lower_bound(offsets_.begin(), offsets_.end(), Offset{phase, -std::numeric_limits<double>::infinity()}) -
            offsets_.begin());
        // Upwards from the phase, then downwards; each walk goes round once at most.
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t k = (pos + t) % n;
            const double gap = offsets_[k].offset - phase + (pos + t >= n ? spacing_ : 0.0);
            if (gap > best + margin_) break;
            best = std::min(best, nearest_to(offsets_[k].boundary, phase));
        }
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t k = (pos + n - 1 - t) % n;
            const double gap = phase - offsets_[k].offset + (t >= pos ? spacing_ : 0.0);
            if (gap > best + margin_) break;
            best = std::min(best, nearest_to(offsets_[k].boundary, phase));
        }
        return best;
    }

    /// Around a loop: the least distance of the centres from flat position 0.
    /// The centres ascend with i, and only the last may wrap past the end, so
    /// the extremes lie among the first two and the last two.
    double centering(double phase) const {
        double best = std::numeric_limits<double>::infinity();
        for (const std::int64_t i : {std::int64_t{0}, std::int64_t{1}, count_ - 2, count_ - 1}) {
            if (i < 0 || i >= count_) continue;
            const double c = center(i, phase);
            best = std::min(best, std::min(std::fabs(c), safe_total_ - std::fabs(c)));
        }
        return best;
    }

private:
    struct Offset {
        double offset;    ///< the boundary's position within one spacing
        double boundary;  ///< the boundary's flat position
        bool operator<(const Offset& o) const { return offset < o.offset || (offset == o.offset && boundary < o.boundary); }
    };

    double center(std::int64_t i, double phase) const {
        const double c = phase + static_cast<double>(i) * spacing_;
        // Within the loop the remainder is the value itself.
        if (!closed_ || (c >= 0.0 && c < safe_total_)) return c;
        return floor_mod(c, safe_total_);
    }

    double distance(double c, double b) const {
        const double d = std::fabs(c - b);
        return closed_ ? std::min(d, safe_total_ - d) : d;
    }

    /// The least distance from `b` to the centres beside it: the two that
    /// enclose it (one more on either side where rounding might shift them),
    /// and, for a boundary near the
    /// ends of a loop, the first and last centres, which lie beside it across
    /// the loop's first point. Farther from the ends the way round the loop is
    /// longer than two spacings, and a centre beside the boundary is nearer.
    double nearest_to(double b, double phase) const {
        const double steps = (b - phase) / spacing_;
        const double k = std::floor(steps);
        double best = std::numeric_limits<double>::infinity();
        auto measure = [&](double i) {
            const auto j = static_cast<std::int64_t>(std::clamp(i, 0.0, static_cast<double>(count_ - 1)));
            best = std::min(best, distance(center(j, phase), b));
        };
        measure(k);
        measure(k + 1.0);
        // Where the quotient lies a rounding away from a whole number, the
        // enclosing pair may be one step off.
        if (steps - k < 1e-6 || k + 1.0 - steps < 1e-6) {
            measure(k - 1.0);
            measure(k + 2.0);
        }
        if (closed_ && (b < 2.5 * spacing_ || safe_total_ - b < 2.5 * spacing_)) {
            for (const double i : {0.0, 1.0, static_cast<double>(count_ - 2), static_cast<double>(count_ - 1)})
                measure(i);
        }
        return best;
    }

    double safe_total_;
    std::int64_t count_;
    double spacing_;
    bool closed_;
    double margin_;
    std::vector<Offset> offsets_;
};

double sampled_phase(double safe_total, std::int64_t count, const std::vector<double>& boundaries, bool closed) {
    const PhaseSearch search(safe_total, count, boundaries, closed);
    const double spacing = search.spacing();
    if (boundaries.empty()) return spacing / 2.0;
    const std::int64_t sample_count = std::max<std::int64_t>(720, count * 120);
    double best_phase = spacing / 2.0;
    double best_score = -1.0;
    double best_centering = -1.0;
    for (std::int64_t idx = 0; idx < sample_count; ++idx) {
        const double phase = (static_cast<double>(idx) + 0.5) * spacing / static_cast<double>(sample_count);
        const double score = search.score(phase);
        const bool better = score > best_score + INTERVAL_EPS;
        if (!better && !(closed && std::fabs(score - best_score) <= INTERVAL_EPS)) continue;
        const double centering = closed ? search.centering(phase) : -1.0;
        const bool tie_won = closed && std::fabs(score - best_score) <= INTERVAL_EPS && centering > best_centering;
        if (better || tie_won) {
            best_phase = phase;
            best_score = score;
            best_centering = centering;
        }
    }
    return best_phase;
}

}  // namespace

double LaserGCodeGenerator::_choose_closed_phase(double safe_total, std::int64_t count,
                                                 const std::vector<double>& boundaries) {
    return sampled_phase(safe_total, count, boundaries, true);
}

double LaserGCodeGenerator::_choose_open_phase(double safe_total, std::int64_t count,
                                               const std::vector<double>& boundaries) {
    return sampled_phase(safe_total, count, boundaries, false);
}

// ---- trace tabs ----------------------------------------------------------------------

std::vector<TabRange> LaserGCodeGenerator::_calculate_trace_tab_ranges(const CoordList& loop,
                                                                      const TabDefinition& tab_def) {
    const LoopMetrics m = _build_loop_metrics(loop);
    const CoordList& points = m.points;
    const double path_len = m.total_length;
    if (points.size() < 2 || path_len <= INTERVAL_EPS) return {};

    const double half_len = tab_def.length / 2.0;
    const double corner_margin = std::max(1.0, tab_def.length * 0.25);
    const double center_clearance = half_len + corner_margin;

    std::vector<PathInterval> blocked;
    auto block = [&](double center, bool closed) {
        for (const auto& piece : _wrap_interval(center, center_clearance, path_len, closed)) blocked.push_back(piece);
    };
    if (!m.is_closed) {
        block(0.0, false);
        block(path_len, false);
    }

    const double corner_angle_threshold = TRACE_CORNER_ANGLE_DEGREES * std::numbers::pi / 180.0;
    for (const std::size_t idx :
         sharp_turn_vertices(points, m.is_closed, TRACE_MIN_SEGMENT_LENGTH, corner_angle_threshold))
        block(m.point_dists[idx], m.is_closed);

    blocked = _merge_intervals(blocked);
    const std::vector<PathInterval> safe_intervals = _invert_intervals(blocked, path_len);
    double safe_total = 0.0;
    for (const auto& [start, end] : safe_intervals) safe_total += end - start;
    if (safe_total <= INTERVAL_EPS) return {};

    const double wanted = std::ceil(safe_total / tab_def.interval);
    if (!std::isfinite(wanted)) throw ValueError("tab interval " + float_repr(tab_def.interval) + " gives no tab count");
    const double fitting = floor_div(safe_total, std::max(tab_def.length, INTERVAL_EPS));
    const double tab_count_value = std::min(std::max(1.0, wanted), std::max(1.0, fitting));
    if (tab_count_value > MAX_TABS_PER_PATH)
        throw ValueError("tab interval " + float_repr(tab_def.interval) + " on a path of " + float_repr(path_len) +
                         " mm gives more than " + float_repr(MAX_TABS_PER_PATH) + " tabs");
    const auto tab_count = static_cast<std::int64_t>(tab_count_value);

    std::vector<double> centers;
    if (tab_count == 1) {
        centers.push_back(longest_range_middle(safe_intervals));
    } else {
        const double spacing = safe_total / static_cast<double>(tab_count);
        const std::vector<double> boundaries = joined_range_ends(safe_intervals);
        std::deque<double> flat_positions;
        if (m.is_closed) {
            const double phase = _choose_closed_phase(safe_total, tab_count, boundaries);
            std::vector<double> flat;
            for (std::int64_t i = 0; i < tab_count; ++i)
                flat.push_back(floor_mod(phase + static_cast<double>(i) * spacing, safe_total));
            std::sort(flat.begin(), flat.end());
            flat_positions.assign(flat.begin(), flat.end());
        } else {
            std::vector<double> with_ends = boundaries;
            with_ends.push_back(0.0);
            with_ends.push_back(safe_total);
            const double phase = _choose_open_phase(safe_total, tab_count, with_ends);
            for (std::int64_t i = 0; i < tab_count; ++i)
                flat_positions.push_back(phase + static_cast<double>(i) * spacing);
        }
        centers = _map_flat_positions_to_path(flat_positions, safe_intervals);
    }

    return _merge_intervals(centred_tab_ranges(centers, half_len, path_len, m.is_closed));
}

void LaserGCodeGenerator::_write_trace_with_tabs(const CoordList& loop, const TabDefinition& tab_def,
                                                 std::int64_t s_val, std::int64_t feed,
                                                 std::vector<std::string>& gcode_lines) {
    const double path_len = calculate_path_length(loop);
    const std::vector<TabRange> tab_ranges = _calculate_trace_tab_ranges(loop, tab_def);

    const std::vector<double> point_dists = cumulative_distances(loop);
    std::vector<double> merged_dists =
        tab_break_distances(point_dists, tab_ranges, path_len, BreakMerge::DifferenceOverGap);
    if (merged_dists.back() < path_len - INTERVAL_EPS) merged_dists.push_back(path_len);
    else merged_dists.back() = path_len;

    // The ranges ascend and are disjoint: only the last one starting at or
    // before `d` can hold it.
    auto is_in_tab = [&](double d) {
        const auto after = std::upper_bound(tab_ranges.begin(), tab_ranges.end(), d,
                                            [](double v, const TabRange& r) { return v < r.first; });
        return after != tab_ranges.begin() && d <= std::prev(after)->second;
    };
    const std::string feed_text = std::to_string(feed);
    const std::string s_text = std::to_string(s_val);
    for (std::size_t k = 0; k + 1 < merged_dists.size(); ++k) {
        const double mid = (merged_dists[k] + merged_dists[k + 1]) / 2.0;
        const Coord p = point_at_distance(loop, point_dists, path_len, merged_dists[k + 1]);
        gcode_lines.push_back("G1 X" + format_fixed(p.x, 3) + " Y" + format_fixed(p.y, 3) + " S" +
                              (is_in_tab(mid) ? std::string("0") : s_text) + " F" + feed_text);
    }
}

}  // namespace ormavex
