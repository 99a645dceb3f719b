/*
 * Works out how much of a pocket a roughing cutter clears and what it leaves as rest material. The
 * cleared area comes either from the region alone, shrunk and regrown by nearly the cutter radius,
 * or from real roughing paths, each widened by the radius and then united. Both feed one shared
 * tail that subtracts the coverage from the region, repairs the difference and drops tiny
 * fragments. Empty coverage skips that tail and returns the region as it came, neither repaired
 * nor filtered.
 */
#include "toolpaths/pocket/pocket_regions_internal.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex::pocket {

using ClipperLib::Clipper;
using ClipperLib::ClipperOffset;
using namespace region_internal;

namespace {

/// Rest fragments and contour rings below this area (mm²) are not worth a pass.
constexpr double MIN_FRAGMENT_AREA = 0.0001;

}  // namespace

// ---------------------------------------------------------------- rings, coverage, rest

Rings extract_contour_rings(const ClipperPaths& paths) {
    Rings rings;
    for (const auto& path : clipper_clean(paths)) {
        // Cleaning keeps one entry per input path and empties those that collapse, so such entries
        // must be passed over here.
        if (path.size() < 3) continue;
        if (path_area_mm2(path) < MIN_FRAGMENT_AREA) continue;
        // The repeated first point is what marks a ring as closed; sweep_path_of recognises closed
        // rings by it.
        rings.push_back(clipper_path_to_coords(path, true));
    }
    return rings;
}

ClipperPaths compute_rough_coverage(const ClipperPaths& paths, double rough_radius, double epsilon) {
    Logger& log = pocket_log();
    // The small reduction keeps passages just as wide as the cutter: with radius 3 and epsilon
    // 0.01, a 6 mm slot shrunk by 2.99 mm still leaves a 0.02 mm strip, whereas 3 mm would leave
    // nothing.
    const double effective_radius = rough_radius - epsilon;
    log.debug("   [粗刀覆盖] 粗刀半径=" + format_fixed(rough_radius, 3) + "mm, epsilon=" + format_fixed(epsilon, 3) +
              "mm, 有效半径=" + format_fixed(effective_radius, 3) + "mm");
    ClipperPaths eroded = clipper_offset(paths, -effective_radius);
    // An engine failure in clipper_offset also arrives as an empty list, so this does not prove
    // that the cutter cannot fit; compute_rest_area then treats the whole region as rest.
    if (eroded.empty()) {
        log.debug("   [粗刀覆盖] 向内缩" + format_fixed(effective_radius, 3) + "mm后为空");
        return {};
    }
    // Round joins cannot refill sharp convex corners, and this is what shows up as rest there: a
    // square corner at 2.99 mm keeps about (1 - π/4) × 2.99² = 1.92 mm² uncovered.
    ClipperPaths coverage = clipper_offset(eroded, effective_radius);
    if (coverage.empty()) {
        log.debug("   [粗刀覆盖] 向外扩" + format_fixed(effective_radius, 3) + "mm后为空");
        return {};
    }
    coverage = clipper_repair_topology(coverage);
    log.debug("   [粗刀覆盖] 最终覆盖面积=" + format_fixed(compute_paths_area(coverage), 2) + "mm²");
    return coverage;
}

namespace {

/// The shared tail of both rest-area operations: subtract the coverage, repair,
/// and keep the fragments above the minimum area. `prefix` names the variant in
/// the log lines; the actual-coverage variant logs less.
ClipperPaths rest_from_coverage(const ClipperPaths& paths, const ClipperPaths& coverage, const std::string& prefix,
                                bool log_repair_and_drops) {
    Logger& log = pocket_log();
    // If the engine fails, the difference is the unchanged region, so the result errs towards too
    // much rest, not too little.
    ClipperPaths rest = clipper_difference(paths, coverage);
    if (rest.empty()) {
        log.debug(prefix + "差集后无残料");
        return {};
    }
    // The logged figure adds holes instead of subtracting them: a 10 × 10 square with a 4 × 4 hole
    // reads 116 mm², not 84.
    log.debug(prefix + "差集后残料面积: " + format_fixed(compute_paths_area(rest), 2) + " mm² (" +
              std::to_string(rest.size()) + " 个多边形)");
    rest = clipper_repair_topology(rest);
    if (rest.empty()) {
        if (log_repair_and_drops) log.debug(prefix + "拓扑修复后无残料");
        return {};
    }
    if (log_repair_and_drops)
        log.debug(prefix + "拓扑修复后面积: " + format_fixed(compute_paths_area(rest), 2) + " mm²");

    ClipperPaths kept;
    std::size_t number = 0;
    for (const auto& path : rest) {
        // Counted before the size test, so the numbers in the log are positions in the repaired
        // list and may have gaps.
        ++number;
        if (path.size() < 3) continue;
        const double area = path_area_mm2(path);
        // The test is made path by path, holes included, and an area of exactly the minimum is
        // dropped, while extract_contour_rings keeps it.
        if (area > MIN_FRAGMENT_AREA) {
            kept.push_back(path);
            log.debug(prefix + "残料片段 " + std::to_string(number) + ": " + format_fixed(area, 3) + " mm² - 保留");
        } else if (log_repair_and_drops) {
            log.debug(prefix + "残料片段 " + std::to_string(number) + ": " + format_fixed(area, 3) +
                      " mm² - 过滤（< 0.0001 mm²）");
        }
    }
    log.debug(prefix + "最终保留 " + std::to_string(kept.size()) + "/" + std::to_string(rest.size()) + " 个残料片段");
    return kept;
}

}  // namespace

ClipperPaths compute_rest_area(const ClipperPaths& paths, double rough_radius, double /*finish_radius*/,
                               double epsilon) {
    Logger& log = pocket_log();
    const std::string prefix = "   [残料计算] ";
    log.debug(prefix + "原始区域面积: " + format_fixed(compute_paths_area(paths), 2) + " mm²");
    ClipperPaths coverage = compute_rough_coverage(paths, rough_radius, epsilon);
    if (coverage.empty()) {
        log.debug(prefix + "粗刀无法进入，整个区域都是残料");
        return paths;
    }
    log.debug(prefix + "粗刀覆盖面积: " + format_fixed(compute_paths_area(coverage), 2) + " mm²");
    return rest_from_coverage(paths, coverage, prefix, true);
}

ClipperPaths compute_rest_area_from_actual(const ClipperPaths& original_paths, const Rings& rough_rings,
                                           double rough_radius, double /*finish_radius*/) {
    Logger& log = pocket_log();
    const std::string prefix = "   [残料计算-实际] ";
    log.debug(prefix + "原始区域面积: " + format_fixed(compute_paths_area(original_paths), 2) + " mm²");
    ClipperPaths coverage = compute_actual_rough_coverage(rough_rings, rough_radius);
    if (coverage.empty()) {
        log.debug(prefix + "粗加工无实际覆盖，整个区域都是残料");
        return original_paths;
    }
    log.debug(prefix + "粗加工实际覆盖面积: " + format_fixed(compute_paths_area(coverage), 2) + " mm²");
    return rest_from_coverage(original_paths, coverage, prefix, false);
}

namespace {

/// One roughing path ready to sweep.
struct SweepPath {
    // In Clipper units, thinned and without the repeated closing point.
    ClipperPath path;
    // Selects a filled sweep rather than a band, and whether the turning direction is looked at.
    bool closed = false;
};

/// Thins and scales one run of usable (x, y) points; nullopt when too short.
std::optional<SweepPath> sweep_path_of(CoordList points) {
    // Taken by value because the closing point is removed from the list below.
    if (points.size() < 2) return std::nullopt;
    const bool closed = points.size() >= 3 && std::hypot(points.front().x - points.back().x,
                                                         points.front().y - points.back().y) <= MIN_SEGMENT_LENGTH;
    if (closed) points.pop_back();
    CoordList kept;
    kept.reserve(points.size());
    kept.push_back(points.front());
    // Distance is measured from the last kept point, not the previous input point, so dense runs
    // do not vanish: at x = 0, 0.003, 0.006 the middle point goes and the third stays.
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (std::hypot(points[i].x - kept.back().x, points[i].y - kept.back().y) > MIN_SEGMENT_LENGTH)
            kept.push_back(points[i]);
    }
    // A closed run needs three distinct corners after thinning, so A, B, A yields no sweep.
    if (kept.size() < (closed ? 3u : 2u)) return std::nullopt;
    SweepPath sweep;
    sweep.closed = closed;
    sweep.path.reserve(kept.size());
    for (const auto& p : kept) sweep.path.emplace_back(to_clipper_unit(p.x), to_clipper_unit(p.y));
    return sweep;
}

ClipperPaths sweep_coverage(const std::vector<SweepPath>& sweeps, std::size_t ring_count, double rough_radius) {
    Logger& log = pocket_log();
    if (sweeps.empty()) {
        log.debug("[实际覆盖] 转换后无有效路径");
        return {};
    }
    ClipperPaths coverage;
    bool subtracts = false;
    try {
        for (const auto& sweep : sweeps) {
            // A clockwise ring is a hole of its level: the ring around an island.
            // The cutter along it clears up to one radius inside it, never the
            // island itself nor a counter inside the island that only another
            // tool can enter. Its interior shrunk by the radius is swept with a
            // negative winding so that it cancels the level's outer ring there.
            const bool hole = sweep.closed && !ClipperLib::Orientation(sweep.path);
            // Each path gets its own offsetter. Clipper takes a lone closed ring as an outer
            // boundary whichever way it turns, so the sign of the distance alone decides between
            // growing and shrinking; offset together, the rings would influence each other's
            // direction.
            ClipperOffset offsetter;
            offsetter.ArcTolerance = ARC_TOLERANCE * CLIPPER_SCALE;
            offsetter.AddPath(sweep.path, ClipperLib::jtRound,
                              sweep.closed ? ClipperLib::etClosedPolygon : ClipperLib::etOpenRound);
            ClipperPaths swept;
            offsetter.Execute(swept, (hole ? -rough_radius : rough_radius) * CLIPPER_SCALE);
            for (auto& p : swept) {
                if (hole) {
                    if (ClipperLib::Orientation(p)) ClipperLib::ReversePath(p);
                    // Set only when a shrunk hole survives; a ring too narrow for the radius
                    // shrinks to nothing and cancels nothing.
                    subtracts = true;
                }
                coverage.push_back(std::move(p));
            }
        }
        if (coverage.empty()) {
            log.debug("[实际覆盖] 路径buffer后为空");
            return {};
        }
        if (subtracts) {
            // holes count -1, so only what some ring's level really covers stays
            Clipper clipper;
            add_or_throw(clipper, coverage, ClipperLib::ptSubject);
            ClipperPaths united;
            // The positive rule is essential, since non-zero would also fill areas wound -1. With
            // two nested levels around an island, the island counts 1 + 1 - 1 - 1 = 0 and stays
            // uncovered, while the band cleared only by the inner hole ring counts 1 + 1 - 1 = 1
            // and is covered.
            if (!clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftPositive, ClipperLib::pftPositive))
                throw RuntimeError("Execution of clipper did not succeed!");
            coverage = std::move(united);
            if (coverage.empty()) {
                log.debug("[实际覆盖] 路径buffer后为空");
                return {};
            }
        } else if (coverage.size() > 1) {
            // Without holes, overlapping sweeps merely add up, so the non-zero rule is enough; a
            // single path needs no union.
            coverage = union_nonzero(coverage);
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        // Unlike the region offsets, which fall back to an empty list, a failure here reaches the
        // caller as an exception carrying the engine's text.
        throw RuntimeError(e.what());
    }
    ClipperPaths repaired = clipper_repair_topology(coverage);
    const double area = repaired.empty() ? 0.0 : compute_paths_area(repaired);
    // The count is that of the input paths, including those too short to have been swept.
    log.debug("[实际覆盖] 粗加工实际覆盖面积: " + format_fixed(area, 2) + " mm²（" + std::to_string(ring_count) +
              "条路径）");
    return repaired;
}

}  // namespace

ClipperPaths compute_actual_rough_coverage(const Rings& rough_rings, double rough_radius) {
    if (rough_rings.empty()) {
        pocket_log().debug("[实际覆盖] 粗加工路径为空");
        return {};
    }
    std::vector<SweepPath> sweeps;
    for (const auto& ring : rough_rings) {
        if (auto sweep = sweep_path_of(ring)) sweeps.push_back(std::move(*sweep));
    }
    return sweep_coverage(sweeps, rough_rings.size(), rough_radius);
}

ClipperPaths compute_actual_rough_coverage(const std::vector<PathPoints>& rough_rings, double rough_radius) {
    if (rough_rings.empty()) {
        pocket_log().debug("[实际覆盖] 粗加工路径为空");
        return {};
    }
    std::vector<SweepPath> sweeps;
    for (const auto& run : rough_rings) {
        CoordList points;
        points.reserve(run.size());
        for (const auto& p : run) {
            // Dropping a separator joins its neighbours by a straight stretch that counts as
            // swept, and closedness is judged from the first and last points of the whole run.
            if (!p.is_separator()) points.push_back({p.x, p.y});
        }
        if (auto sweep = sweep_path_of(std::move(points))) sweeps.push_back(std::move(*sweep));
    }
    return sweep_coverage(sweeps, rough_rings.size(), rough_radius);
}

}  // namespace ormavex::pocket
