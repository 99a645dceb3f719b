/*
 * Places tabs along a path as ranges of distance from its first point, and cuts paths or builds
 * areas at those ranges. A definition read from JSON attributes gives evenly spaced ranges, while
 * a second way of placing them takes a list of chosen centres. Ranges, vertex distances and break
 * distances share one scale, so the results of one function can be passed to the next, as the
 * cumulative distances are to the break and lookup functions. No state is kept between calls.
 */
#include "geometry/tabs.h"

#include <algorithm>

#include <charconv>
#include <string>
#include <string_view>

#include "platform/json_reader.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

// NaN compares false with everything, so a test such as `value <= 0` would let it through; callers
// run this check before their sign tests.
void require_finite(double value, const char* what) {
    if (!std::isfinite(value)) throw ValueError(std::string("tab ") + what + " must be finite, got " + float_repr(value));
}

}  // namespace

std::optional<TabDefinition> parse_tabs_from_attrs(const nlohmann::ordered_json* attrs) {
    if (!attrs) return std::nullopt;
    return parse_tabs_from_attrs(*attrs);
}

// Reads the first entry of the "tabs" array and ignores later ones. Absent, null, zero or negative
// values mean no tabs, whereas a NaN or infinite number throws.
std::optional<TabDefinition> parse_tabs_from_attrs(const nlohmann::ordered_json& attrs) {
    if (!attrs.is_object() || attrs.empty()) return std::nullopt;
    auto tabs = attrs.find("tabs");
    if (tabs == attrs.end() || !tabs->is_array() || tabs->empty()) return std::nullopt;
    const auto& first = (*tabs)[0];
    if (!first.is_object()) return std::nullopt;
    auto interval = first.find("interval");
    auto length = first.find("length");
    if (interval == first.end() || interval->is_null() || length == first.end() || length->is_null()) {
        return std::nullopt;
    }
    const double interval_mm = json_to_float(*interval);
    const double length_mm = json_to_float(*length);
    require_finite(interval_mm, "interval");
    require_finite(length_mm, "length");
    if (interval_mm <= 0 || length_mm <= 0) return std::nullopt;
    return TabDefinition{interval_mm, length_mm};
}

// Centres lie at whole multiples of the interval, strictly before the path's end. A path of 100
// with interval 30 and length 10 gives 25 to 35, 55 to 65 and 85 to 95. Ranges overlap, unmerged,
// when the length exceeds the interval.
std::vector<TabRange> calculate_tab_ranges(double path_length, const TabDefinition& tab_def) {
    require_finite(tab_def.interval, "interval");
    require_finite(tab_def.length, "length");
    std::vector<TabRange> ranges;
    if (path_length <= 0 || tab_def.interval <= 0 || tab_def.length <= 0) return ranges;
    // Checked before the loop, this bounds both the list and the running time; it also rules out a
    // step so small that adding it would no longer change `center`.
    if (path_length / tab_def.interval > MAX_TABS_PER_PATH) {
        throw ValueError("tab interval " + float_repr(tab_def.interval) + " on a path of " + float_repr(path_length) +
                         " mm would need more than 1000000 tabs");
    }
    const double half_len = tab_def.length / 2.0;
    for (double center = tab_def.interval; center < path_length; center += tab_def.interval) {
        const double start = std::max(0.0, center - half_len);
        const double end = std::min(path_length, center + half_len);
        if (end - start > 0.01) ranges.emplace_back(start, end);
    }
    return ranges;
}

// Both ends count as inside. The scan doesn't rely on order, so ranges wrapped round a closed
// path's start work too.
bool is_distance_in_tab(double cumulative_distance, const std::vector<TabRange>& tab_ranges) {
    for (const auto& [start, end] : tab_ranges) {
        if (start <= cumulative_distance && cumulative_distance <= end) return true;
    }
    return false;
}

// The threshold is in radians, measured as the change of direction: 0 is straight on, and (0,0),
// (10,0), (10,10) turns by about 1.571 at the middle point. A closed path should not repeat its
// first point at the end, since the zero-length segment would hide the corner there.
std::vector<std::size_t> sharp_turn_vertices(const CoordList& points, bool closed, double min_segment,
                                             double threshold) {
    std::vector<std::size_t> sharp;
    const std::size_t n = points.size();
    const std::size_t first_vertex = closed ? 0 : 1;
    const std::size_t end_vertex = closed ? n : n - 1;
    for (std::size_t i = first_vertex; i < end_vertex; ++i) {
        const Coord& prev = points[i == 0 ? n - 1 : i - 1];
        const Coord& cur = points[i];
        const Coord& nxt = points[(i + 1) % n];
        const double in_len = point_distance(prev, cur);
        const double out_len = point_distance(cur, nxt);
        if (in_len <= min_segment || out_len <= min_segment) continue;
        const double in_x = (cur.x - prev.x) / in_len;
        const double in_y = (cur.y - prev.y) / in_len;
        const double out_x = (nxt.x - cur.x) / out_len;
        const double out_y = (nxt.y - cur.y) / out_len;
        // Rounding can push the dot product just past 1 or -1, where acos gives NaN and a full
        // reversal would go unreported.
        const double dot = std::max(-1.0, std::min(1.0, in_x * out_x + in_y * out_y));
        if (std::acos(dot) >= threshold) sharp.push_back(i);
    }
    return sharp;
}

// Needs at least one range; on a tie the earliest wins.
double longest_range_middle(const std::vector<TabRange>& ranges) {
    std::size_t longest = 0;
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        const auto& [start, end] = ranges[k];
        if (end - start > ranges[longest].second - ranges[longest].first) longest = k;
    }
    return (ranges[longest].first + ranges[longest].second) / 2.0;
}

// Positions of the seams when the ranges are laid end to end without gaps: 5 to 8, 10 to 14 and 20
// to 21 give 3 and 7. The final end is left out.
std::vector<double> joined_range_ends(const std::vector<TabRange>& ranges) {
    std::vector<double> ends;
    double cursor = 0.0;
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
        cursor += ranges[k].second - ranges[k].first;
        ends.push_back(cursor);
    }
    return ends;
}

// On a closed path a tab crossing the start is split in two: with total 100 and half length 5,
// centre 2 gives 97 to 100 and then 0 to 7, so the list need not be sorted. The tab must be no
// longer than the path. On an open path it is clipped instead.
std::vector<TabRange> centred_tab_ranges(const std::vector<double>& centres, double half_length, double total,
                                         bool closed) {
    std::vector<TabRange> ranges;
    for (const double centre : centres) {
        const double start = centre - half_length;
        const double end = centre + half_length;
        if (closed) {
            if (start < 0.0) {
                ranges.emplace_back(total + start, total);
                ranges.emplace_back(0.0, end);
            } else if (end > total) {
                ranges.emplace_back(start, total);
                ranges.emplace_back(0.0, end - total);
            } else {
                ranges.emplace_back(start, end);
            }
        } else {
            const double s = std::max(0.0, start);
            const double e = std::min(total, end);
            if (e - s > 1e-6) ranges.emplace_back(s, e);
        }
    }
    return ranges;
}

std::vector<double> cumulative_distances(const CoordList& path) {
    std::vector<double> dists;
    dists.reserve(path.size());
    dists.push_back(0.0);
    for (std::size_t i = 1; i < path.size(); ++i) dists.push_back(dists.back() + point_distance(path[i - 1], path[i]));
    return dists;
}

// Each distance is compared with the last one kept, so of a close group the smallest survives.
std::vector<double> tab_break_distances(const std::vector<double>& point_dists, const std::vector<TabRange>& tab_ranges,
                                        double total, BreakMerge merge) {
    std::vector<double> keys = point_dists;
    for (const auto& [start, end] : tab_ranges) {
        keys.push_back(std::max(0.0, std::min(start, total)));
        keys.push_back(std::max(0.0, std::min(end, total)));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<double> merged;
    merged.reserve(keys.size());
    // The two forms round differently, so a gap right at the limit can be kept by one and merged
    // by the other.
    auto apart = [&](double d) {
        return merge == BreakMerge::DifferenceOverGap ? d - merged.back() > TAB_BREAK_MERGE_DISTANCE
                                                      : d > merged.back() + TAB_BREAK_MERGE_DISTANCE;
    };
    for (const double d : keys)
        if (merged.empty() || apart(d)) merged.push_back(d);
    return merged;
}

Coord point_at_distance(const CoordList& path, const std::vector<double>& point_dists, double total, double d) {
    if (d <= 0.0) return path.front();
    if (d >= total) return path.back();
    // Finds the segment whose end is the first vertex at or beyond `d`: with distances 0, 10, 15
    // and `d` 12, `i` is 1 and `t` is 0.4.
    const auto it = std::lower_bound(point_dists.begin(), point_dists.end(), d);
    if (it == point_dists.begin()) return path.front();
    if (it == point_dists.end()) return path.back();
    const std::size_t i = static_cast<std::size_t>(it - point_dists.begin()) - 1;
    const double span = point_dists[i + 1] - point_dists[i];
    if (span < 1e-6) return path[i];
    const double t = (d - point_dists[i]) / span;
    return {path[i].x + t * (path[i + 1].x - path[i].x), path[i].y + t * (path[i + 1].y - path[i].y)};
}

Geometry line_substring(const Geometry& line, double start, double end) {
    const Geometry start_point = line.interpolate(start);
    const Geometry end_point = line.interpolate(end);
    if (start == end) return start_point;
    CoordList stretch{start_point.point_coord()};
    const CoordList coords = line.coords();
    double walked = 0.0;
    for (std::size_t i = 0; i + 1 < coords.size(); ++i) {
        // Strict bounds leave out vertices lying exactly on a cut, which the interpolated end
        // points already supply.
        if (start < walked && walked < end) {
            stretch.push_back(coords[i]);
        } else if (walked >= end) {
            break;
        }
        walked += point_distance(coords[i], coords[i + 1]);
    }
    stretch.push_back(end_point.point_coord());
    return Geometry::line_string(stretch);
}

std::vector<Geometry> generate_tab_exclusion_zones(const CoordList& boundary_coords, const TabDefinition& tab_def,
                                                   double buffer_width) {
    std::vector<Geometry> zones;
    const auto ranges = calculate_tab_ranges(calculate_path_length(boundary_coords), tab_def);
    if (ranges.empty() || boundary_coords.size() < 2) return zones;
    const Geometry line = Geometry::line_string(boundary_coords);
    BufferStyle style;
    // Flat caps stop each zone at its range's ends; round ones would lengthen it by the buffer
    // width both ways.
    style.cap = CapStyle::Flat;
    style.join = JoinStyle::Round;
    for (const auto& [start, end] : ranges) {
        try {
            const Geometry stretch = line_substring(line, start, end);
            if (stretch.is_empty()) continue;
            Geometry zone = stretch.buffer(buffer_width, style);
            if (!zone.is_empty()) zones.push_back(std::move(zone));
        } catch (const Error&) {
            // A range whose zone cannot be built leaves no zone.
        }
    }
    return zones;
}

}  // namespace ormavex
