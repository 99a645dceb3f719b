/*
 * Works out where holding tabs lie along a contour and writes the points of a layer that rises
 * over them. Positions are distances from the contour's first point, and a tab is a pair of them.
 * In interval mode, stretches near open ends and sharp corners are blocked, the rest is joined
 * into one flat length, tabs are spaced evenly on it, and their centres are mapped back to the
 * contour. Otherwise tabs sit at given fractions of the length or are spread by count. The layer
 * writer then lifts the cutter to the tab top inside the resulting ranges.
 */
#include "toolpaths/outline/outline_tabs.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "geometry/tabs.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

// Pieces no longer than this count as empty, and gaps no wider than this are closed, so rounding
// leaves no slivers between ranges.
constexpr double INTERVAL_TOLERANCE = 1e-6;
constexpr double CLOSED_CONTOUR_GAP = 0.0001;

// Takes a double so that a count can be tested before it is converted to an integer. The negated
// comparison also refuses NaN, which a plain "greater than" test would let through.
void check_tab_count(double count) {
    if (!(count <= static_cast<double>(MAX_TABS_PER_CONTOUR))) {
        throw ValueError("Too many tabs on one contour: " + format_fixed(count, 0) + " (at most " +
                         std::to_string(MAX_TABS_PER_CONTOUR) + "); increase the tab interval or width");
    }
}

}  // namespace

// Finds the insertion point by binary search and measures only the neighbours on either side of
// it, so `sorted` must be in ascending order. An empty list gives the whole length, as if no
// boundary were near.
double nearest_boundary_sorted(double value, const std::vector<double>& sorted, double total_length, bool wrap) {
    if (sorted.empty()) return total_length;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), value);
    const std::size_t idx = static_cast<std::size_t>(it - sorted.begin());
    double best = 0.0;
    bool have = false;
    auto consider = [&](std::size_t i) {
        const double d = std::fabs(value - sorted[i]);
        const double dist = wrap ? std::min(d, total_length - d) : d;
        if (!have || dist < best) {
            best = dist;
            have = true;
        }
    };
    if (idx < sorted.size()) consider(idx);
    if (idx > 0) consider(idx - 1);
    // Round a loop the nearest boundary may lie across the start point, and then it is the first
    // or the last entry. With length 100, value 98 and boundaries 5 and 40, the left neighbour
    // gives 42, but the first entry gives 100 - 93 = 7.
    if (wrap) {
        consider(0);
        consider(sorted.size() - 1);
    }
    return best;
}

// ---- contour measurement ----------------------------------------------------

bool OutlineTabPlanning::_is_closed_contour(const Contour& contour) {
    // Two points are a line even when they coincide; a closed contour needs at least three
    // entries, the repeated start point included.
    if (contour.size() < 3) return false;
    return point_distance(contour.front(), contour.back()) <= CLOSED_CONTOUR_GAP;
}

// Drops the repeated end point of a closed contour, so each corner appears once: a square given as
// five points becomes four. The flag keeps the fact that the last point joins the first.
std::pair<CoordList, bool> OutlineTabPlanning::_normalize_contour_points(const Contour& contour) {
    if (contour.empty()) return {{}, false};
    const bool is_closed = _is_closed_contour(contour);
    CoordList points(contour.begin(), is_closed ? contour.end() - 1 : contour.end());
    return {std::move(points), is_closed};
}

// Index i means the same vertex in `points` and `point_dists`, but a closed contour has one more
// distance, for the return to its start. A square of side 10 has four points and the distances 0,
// 10, 20, 30 and 40, the last being the total length.
OutlineTabPlanning::ContourMetrics OutlineTabPlanning::_build_contour_metrics(const Contour& contour) {
    ContourMetrics metrics;
    auto [points, is_closed] = _normalize_contour_points(contour);
    metrics.is_closed = is_closed;
    if (points.size() < 2) {
        metrics.work_contour = points;
        metrics.points = std::move(points);
        metrics.point_dists = {0.0};
        metrics.total_length = 0.0;
        return metrics;
    }
    metrics.work_contour = points;
    if (is_closed) metrics.work_contour.push_back(points.front());
    // Moved only now, because the lines above still read `points`.
    metrics.points = std::move(points);
    metrics.point_dists.reserve(metrics.work_contour.size());
    metrics.point_dists.push_back(0.0);
    for (std::size_t i = 1; i < metrics.work_contour.size(); ++i) {
        metrics.point_dists.push_back(metrics.point_dists.back() +
                                      point_distance(metrics.work_contour[i - 1], metrics.work_contour[i]));
    }
    metrics.total_length = metrics.point_dists.back();
    return metrics;
}

// ---- interval arithmetic ----------------------------------------------------

OutlineTabPlanning::Intervals OutlineTabPlanning::_wrap_interval(double center, double radius, double total_length,
                                                                 bool is_closed) {
    // An open contour cuts the range off at its ends, while a closed one carries the overhang to
    // the other side of the start. On a loop of length 40, centre 2 and radius 5 give 37 to 40 and
    // then 0 to 7. The pieces are not in ascending order, so they need merging before they are
    // inverted.
    if (total_length <= 0 || radius <= 0) return {};
    double start = center - radius;
    double end = center + radius;
    if (!is_closed) {
        start = std::max(0.0, start);
        end = std::min(total_length, end);
        if (end - start > INTERVAL_TOLERANCE) return {{start, end}};
        return {};
    }
    Intervals pieces;
    if (start < 0.0) {
        pieces.emplace_back(total_length + start, total_length);
        start = 0.0;
    }
    if (end > total_length) {
        pieces.emplace_back(0.0, end - total_length);
        end = total_length;
    }
    if (end - start > INTERVAL_TOLERANCE) pieces.emplace_back(start, end);
    return pieces;
}

// Sorting by start lets one pass compare each range with the last merged one. The result is
// ascending and disjoint, which the inversion relies on.
OutlineTabPlanning::Intervals OutlineTabPlanning::_merge_intervals(const Intervals& intervals) {
    if (intervals.empty()) return {};
    Intervals sorted = intervals;
    std::stable_sort(sorted.begin(), sorted.end());
    Intervals merged;
    for (const auto& [start, end] : sorted) {
        if (end - start <= INTERVAL_TOLERANCE) continue;
        if (merged.empty() || start > merged.back().second + INTERVAL_TOLERANCE) {
            merged.emplace_back(start, end);
        } else {
            // The larger end is kept because a range may lie wholly inside the one before it: 0 to
            // 10 followed by 2 to 5 must stay 0 to 10.
            merged.back().second = std::max(merged.back().second, end);
        }
    }
    return merged;
}

// Walks the blocked ranges in ascending order and collects the gaps between them. Blocked 0 to 5
// and 20 to 25 on a length of 40 leave 5 to 20 and 25 to 40.
OutlineTabPlanning::Intervals OutlineTabPlanning::_invert_intervals(const Intervals& blocked, double total_length) {
    if (total_length <= 0) return {};
    if (blocked.empty()) return {{0.0, total_length}};
    Intervals safe;
    double cursor = 0.0;
    for (const auto& [start, end] : blocked) {
        if (start > cursor + INTERVAL_TOLERANCE) safe.emplace_back(cursor, start);
        cursor = std::max(cursor, end);
    }
    if (cursor < total_length - INTERVAL_TOLERANCE) safe.emplace_back(cursor, total_length);
    return safe;
}

// Measures against each boundary in turn, so unlike the binary search it needs no sorted list.
double OutlineTabPlanning::_distance_to_nearest_boundary(double value, const std::vector<double>& boundaries,
                                                         double total_length, bool wrap) {
    if (boundaries.empty()) return total_length;
    double best = 0.0;
    bool have = false;
    for (double b : boundaries) {
        const double d = std::fabs(value - b);
        const double dist = wrap ? std::min(d, total_length - d) : d;
        if (!have || dist < best) {
            best = dist;
            have = true;
        }
    }
    return best;
}

// The sampled phase search shared by closed and open contours: `sample_count`
// candidate phases at the midpoints of equal cells of [0, spacing), each scored
// by its centre nearest to a boundary. On a loop the centres wrap and a tie
// within the tolerance goes to the candidate whose nearest centre lies farther
// from flat position 0; on a line a candidate whose last centre runs past the
// end is skipped and ties keep the earlier candidate.
static double sampled_phase_search(double safe_total, long long count, const std::vector<double>& boundaries,
                                   bool closed) {
    const double spacing = safe_total / static_cast<double>(count);
    if (boundaries.empty()) return spacing / 2.0;
    std::vector<double> sorted = boundaries;
    std::sort(sorted.begin(), sorted.end());
    // Up to six tabs share the floor of 720 candidates; beyond that the number grows with the
    // count, so ten tabs try 1200. The work grows with both the candidates and the centres
    // measured for each.
    const long long sample_count = std::max<long long>(720, count * 120);
    double best_phase = spacing / 2.0;
    // Distances are not negative, so starting below zero lets the first measured candidate replace
    // the default phase.
    double best_score = -1.0;
    double best_centering = -1.0;
    long long decisive = 0;
    for (long long idx = 0; idx < sample_count; ++idx) {
        const double phase = (static_cast<double>(idx) + 0.5) * spacing / static_cast<double>(sample_count);
        if (!closed && phase + static_cast<double>(count - 1) * spacing > safe_total + INTERVAL_TOLERANCE) continue;
        // The score and the centering are minima, so the order in which the
        // centres are measured does not change them. The centre that ruled out
        // the previous candidate is measured first: neighbouring candidates
        // differ little, and it usually rules this one out at once.
        double score = 0.0;
        double centering = 0.0;
        bool hopeless = false;
        for (long long k = 0; k < count; ++k) {
            // Visits the decisive centre first and then the others in order, each once: with five
            // centres and `decisive` 3 the order is 3, 0, 1, 2, 4.
            const long long i = k == 0 ? decisive : (k <= decisive ? k - 1 : k);
            double center = phase + static_cast<double>(i) * spacing;
            if (closed) center = floor_mod(center, safe_total);
            const double d = nearest_boundary_sorted(center, sorted, safe_total, closed);
            if (k == 0 || d < score) score = d;
            if (closed) {
                // Distance to flat position 0 by the shorter way round; the smallest over the
                // centres settles ties between phases.
                const double c = std::min(std::fabs(center), safe_total - std::fabs(center));
                if (k == 0 || c < centering) centering = c;
            }
            // The score only falls as more centres are measured. Once it can
            // neither beat the best nor tie with it, the candidate is decided:
            // both tests below are monotone in the score, so stopping here gives
            // the result of measuring every centre.
            if (!(score > best_score + INTERVAL_TOLERANCE) &&
                !(closed && std::fabs(score - best_score) <= INTERVAL_TOLERANCE) &&
                !(closed && score >= best_score)) {
                hopeless = true;
                decisive = i;
                break;
            }
        }
        if (hopeless) continue;
        const bool better = score > best_score + INTERVAL_TOLERANCE;
        const bool tie_won =
            closed && std::fabs(score - best_score) <= INTERVAL_TOLERANCE && centering > best_centering;
        if (better || tie_won) {
            best_phase = phase;
            best_score = score;
            best_centering = centering;
        }
    }
    return best_phase;
}

double OutlineTabPlanning::_choose_closed_phase(double safe_total, long long count,
                                                const std::vector<double>& boundaries) {
    return sampled_phase_search(safe_total, count, boundaries, true);
}

// Distances here do not wrap, so the caller has to pass the two ends of the line as boundaries if
// tabs are to keep away from them.
double OutlineTabPlanning::_choose_open_phase(double safe_total, long long count,
                                              const std::vector<double>& boundaries) {
    return sampled_phase_search(safe_total, count, boundaries, false);
}

// Undoes the joining of the safe ranges. `cursor` is the flat length used up by earlier ranges:
// with safe ranges 5 to 20 and 25 to 40, flat position 18 lies 3 into the second range and maps to
// 28. The positions must ascend, because `next` only moves forward.
std::vector<double> OutlineTabPlanning::_map_flat_positions_to_path(const std::vector<double>& flat_positions,
                                                                    const Intervals& safe_intervals) {
    std::vector<double> mapped;
    std::size_t next = 0;  // first pending flat position
    double cursor = 0.0;
    for (const auto& [start, end] : safe_intervals) {
        const double span = end - start;
        if (span <= INTERVAL_TOLERANCE) continue;
        const double next_cursor = cursor + span;
        while (next < flat_positions.size() && flat_positions[next] <= next_cursor + INTERVAL_TOLERANCE) {
            // A position let in by the tolerance may lie just past the range's end; the clamp puts
            // it back on the end.
            const double local = std::min(std::max(flat_positions[next] - cursor, 0.0), span);
            mapped.push_back(start + local);
            ++next;
        }
        cursor = next_cursor;
    }
    return mapped;
}

// ---- tab ranges -------------------------------------------------------------

OutlineTabPlanning::Intervals OutlineTabPlanning::_calculate_interval_tab_segments(const Contour& contour,
                                                                                   const TabDefinition& tab_def) const {
    // Tab centres are chosen only from the stretches left after blocking. Spacing is therefore
    // even along the joined safe length, and on the contour itself two neighbouring tabs lie
    // further apart when a blocked corner comes between them.
    const double interval = tab_def.interval;
    const double length = tab_def.length;
    const ContourMetrics m = _build_contour_metrics(contour);
    if (m.points.size() < 2 || m.total_length <= INTERVAL_TOLERANCE) return {};
    if (!std::isfinite(length)) throw ValueError("Tab length must be a finite number");

    const double half_len = length / 2.0;
    const double corner_margin = std::max(1.0, length * 0.25);
    // The clearance applies to the centre, so it holds half the tab plus the margin. A tab of
    // length 10 keeps its centre 7.5 from a corner and its edge 2.5; a tab of length 3 uses the
    // minimum margin of 1 and keeps its centre 2.5 away.
    const double center_clearance = half_len + corner_margin;

    Intervals blocked;
    auto block = [&](double center) {
        for (const auto& piece : _wrap_interval(center, center_clearance, m.total_length, m.is_closed)) {
            blocked.push_back(piece);
        }
    };
    // An open contour has no neighbour beyond its ends, so they are blocked like corners and a tab
    // is not cut short there.
    if (!m.is_closed) {
        block(0.0);
        block(m.total_length);
    }
    const double threshold = tab_corner_angle_degrees() * (std::numbers::pi / 180.0);
    const double min_segment = tab_min_segment_length();
    for (const std::size_t i : sharp_turn_vertices(m.points, m.is_closed, min_segment, threshold))
        block(m.point_dists[i]);

    const Intervals merged_blocked = _merge_intervals(blocked);
    const Intervals safe_intervals = _invert_intervals(merged_blocked, m.total_length);
    double safe_total = 0.0;
    for (const auto& [start, end] : safe_intervals) safe_total += end - start;
    // The blocked stretches can cover the whole contour, as on a small shape with sharp corners;
    // it then gets no tabs.
    if (safe_total <= INTERVAL_TOLERANCE) return {};

    // Rounding up keeps the flat spacing at or below the interval: 100 of safe length at interval
    // 30 gives four tabs, 25 apart. With tabs of length 30 only three fit, and the lower number
    // wins.
    double wanted = std::max(1.0, std::ceil(safe_total / interval));
    const double fitting = std::max(1.0, std::floor(safe_total / std::max(length, 1e-6)));
    wanted = std::min(wanted, fitting);
    check_tab_count(wanted);
    const long long tab_count = static_cast<long long>(wanted);

    std::vector<double> centers;
    // A single tab has no spacing to keep, so the phase search is passed over.
    if (tab_count == 1) {
        centers.push_back(longest_range_middle(safe_intervals));
    } else {
        const double spacing = safe_total / static_cast<double>(tab_count);
        std::vector<double> boundaries = joined_range_ends(safe_intervals);
        std::vector<double> flat_positions;
        flat_positions.reserve(static_cast<std::size_t>(tab_count));
        if (m.is_closed) {
            const double phase = _choose_closed_phase(safe_total, tab_count, boundaries);
            for (long long i = 0; i < tab_count; ++i) {
                flat_positions.push_back(floor_mod(phase + static_cast<double>(i) * spacing, safe_total));
            }
            // The mapping takes its positions in one forward walk, so they have to be in ascending
            // order after the modulo.
            std::sort(flat_positions.begin(), flat_positions.end());
        } else {
            // On a line both flat ends count as boundaries, so the phase search also weighs how
            // near the first and last tabs come to them.
            boundaries.push_back(0.0);
            boundaries.push_back(safe_total);
            const double phase = _choose_open_phase(safe_total, tab_count, boundaries);
            for (long long i = 0; i < tab_count; ++i) {
                flat_positions.push_back(phase + static_cast<double>(i) * spacing);
            }
        }
        centers = _map_flat_positions_to_path(flat_positions, safe_intervals);
    }

    // Tabs that touch or overlap become one range.
    return _merge_intervals(centred_tab_ranges(centers, half_len, m.total_length, m.is_closed));
}

// Interval mode goes first and needs an interval above zero; otherwise the listed positions are
// used, and the count matters only when that list is empty.
OutlineTabPlanning::Intervals OutlineTabPlanning::_calculate_tab_segments(const Contour& contour) const {
    const TabConfig& tabs = params.tab_config;
    if (contour.empty() || !tabs.enabled) return {};
    const double total = _calculate_contour_length(contour);
    if (tabs.use_interval && tabs.interval > 0) {
        return _calculate_interval_tab_segments(contour, TabDefinition{tabs.interval, tabs.width});
    }
    std::vector<double> positions = tabs.positions;
    if (positions.empty()) {
        check_tab_count(static_cast<double>(tabs.count));
        for (long long i = 0; i < tabs.count; ++i) {
            // The fractions begin at 0 and stop short of 1, which on a closed contour is the start
            // point again: a count of 4 gives 0, 0.25, 0.5 and 0.75.
            positions.push_back(static_cast<double>(i) / static_cast<double>(tabs.count));
        }
    }
    Intervals ranges;
    ranges.reserve(positions.size());
    for (double p : positions) {
        const double center = p * total;
        const double half = tabs.width / 2;
        // Ranges are clamped to the contour but neither sorted nor merged, so whoever reads them
        // must allow for overlaps and any order. On a length of 100, fraction 0.25 and width 3
        // give 23.5 to 26.5.
        ranges.emplace_back(std::max(0.0, center - half), std::min(total, center + half));
    }
    return ranges;
}

double OutlineTabPlanning::_calculate_contour_length(const Contour& contour) {
    return calculate_path_length(contour);
}

// Returns the index of the point that starts the segment holding the target; a target exactly on a
// vertex belongs to the segment ending there. A target past the end gives the last index, and an
// empty contour gives -1.
long long OutlineTabPlanning::_find_index_at_length(const Contour& contour, double target_length) {
    double running = 0.0;
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
        const double segment = point_distance(contour[i], contour[i + 1]);
        if (running + segment >= target_length) return static_cast<long long>(i);
        running += segment;
    }
    return static_cast<long long>(contour.size()) - 1;
}

PathPoints OutlineTabPlanning::_generate_layer_with_tabs(const Contour& contour, double depth,
                                                         const Intervals& tab_ranges, bool is_bottom_layer) const {
    PathPoints path;
    if (contour.empty()) return path;
    auto flat_layer = [&]() {
        path.reserve(contour.size());
        for (const Coord& p : contour) path.emplace_back(p.x, p.y, depth);
        return path;
    };
    if (!is_bottom_layer || tab_ranges.empty()) return flat_layer();
    const double total = _calculate_contour_length(contour);
    if (total < 0.000001) return flat_layer();

    // With depth 10 and height 1 the top is at -9; a height of 12 would reach 2 above the stock
    // and is held at 0.
    const double tab_top = std::min(0.0, -std::fabs(params.depth) + params.tab_config.height);

    const std::vector<double> point_dists = cumulative_distances(contour);
    const std::vector<double> merged =
        tab_break_distances(point_dists, tab_ranges, total, BreakMerge::BeyondShiftedPrevious);
    auto point_at = [&](double d) { return point_at_distance(contour, point_dists, total, d); };
    // The ranges may overlap or come in any order: each is tested.
    auto in_tab = [&](double d) { return is_distance_in_tab(d, tab_ranges); };

    double current_z = depth;
    // The height of the first piece is settled before the first point is written, so a contour
    // that starts inside a tab begins at the tab top rather than at full depth.
    if (merged.size() >= 2 && in_tab((merged[0] + merged[1]) / 2.0)) current_z = tab_top;
    path.reserve(merged.size() * 2);
    const Coord first = point_at(merged[0]);
    path.emplace_back(first.x, first.y, current_z);
    for (std::size_t k = 0; k + 1 < merged.size(); ++k) {
        const double d1 = merged[k];
        const double d2 = merged[k + 1];
        const double mid = (d1 + d2) / 2.0;
        // The middle of the piece is tested because its ends can lie exactly on a tab edge, where
        // the answer could go either way.
        const double seg_z = in_tab(mid) ? tab_top : depth;
        if (std::fabs(seg_z - current_z) > 0.0001) {
            const Coord at = point_at(d1);
            // Writes the same x and y again at the new height, which makes the side of the tab a
            // vertical move instead of a ramp along the next piece.
            path.emplace_back(at.x, at.y, seg_z);
            current_z = seg_z;
        }
        const Coord at = point_at(d2);
        path.emplace_back(at.x, at.y, current_z);
    }
    return path;
}

}  // namespace ormavex
