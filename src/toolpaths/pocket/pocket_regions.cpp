#include "toolpaths/pocket/pocket_regions.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "geometry/box_groups.h"
#include "geometry/strip_offset.h"
#include "platform/child_call.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/number_text.h"

namespace ormavex::pocket {

using ClipperLib::cInt;
using ClipperLib::Clipper;
using ClipperLib::ClipperOffset;
using ClipperLib::IntPoint;

namespace {

constexpr double SQUARE_SCALE = CLIPPER_SCALE * CLIPPER_SCALE;
/// Rest fragments and contour rings below this area (mm²) are not worth a pass.
constexpr double MIN_FRAGMENT_AREA = 0.0001;
/// Grow-and-shrink distance of the topology repair, mm.
constexpr double REPAIR_DISTANCE = 0.0001;
/// Lists of at least this many points are offset group by group.
constexpr std::size_t GROUPED_OFFSET_MIN_POINTS = 20000;
/// Groups of at least this many points are offset strip by strip, in strips of
/// about STRIP_OFFSET_POINTS points each.
constexpr std::size_t STRIP_OFFSET_MIN_POINTS = 20000;
constexpr std::size_t STRIP_OFFSET_POINTS = 5000;
constexpr std::size_t STRIP_OFFSET_MAX_STRIPS = 32;
/// Fewest points of a list whose sweep is estimated before it is offset.
constexpr std::size_t SWEEP_TEST_MIN_POINTS = 2000;
/// A list whose edges span more scanbeams than this on average (long slivers
/// side by side, as the faces of a path of long strokes crossing each other)
/// costs the engine's sweep far more than its size: it is offset in strips
/// narrow enough that the edges span about SWEEP_STRIP_PAIRS scanbeams each.
constexpr std::size_t SWEEP_COSTLY_PAIRS = 1000;
constexpr std::size_t SWEEP_STRIP_PAIRS = 8;
/// Fewest points a strip of such a list holds, and most strips.
constexpr std::size_t SWEEP_STRIP_MIN_POINTS = 32;
constexpr std::size_t SWEEP_MAX_STRIPS = 4096;
/// Fewest points of a region whose inset is first tested for being empty.
constexpr std::size_t INSET_TEST_MIN_POINTS = 5000;
/// How much farther than the test's reach (mm) a point found clear of the
/// edges must lie, beyond the union's rounding and the circle's tolerance.
constexpr double WITNESS_MARGIN = 0.001;
/// Least distance (mm) between groups offset apart, beyond twice the growth.
constexpr double GROUP_CLEARANCE = 0.001;
/// Regions of at least this many points are filled part by part.
constexpr std::size_t SEPARATE_FILL_MIN_POINTS = 20000;

Logger& pocket_log() {
    static Logger& log = get_logger("toolpaths.pocket");
    return log;
}

/// Millimetres to one Clipper coordinate, truncated toward zero.
cInt to_clipper_unit(double mm) {
    const double scaled = mm * CLIPPER_SCALE;
    if (std::isnan(scaled)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(scaled)) throw ValueError("cannot convert float infinity to integer");
    if (std::fabs(scaled) > static_cast<double>(ClipperLib::hiRange))
        throw ValueError("Coordinate outside allowed range");
    return static_cast<cInt>(scaled);
}

void add_or_throw(Clipper& clipper, const ClipperPaths& paths, ClipperLib::PolyType type) {
    if (!clipper.AddPaths(paths, type, true)) throw RuntimeError("All paths are invalid for clipping");
}

ClipperPaths execute_or_throw(Clipper& clipper, ClipperLib::ClipType type) {
    ClipperPaths solution;
    if (!clipper.Execute(type, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
        throw RuntimeError("Execution of clipper did not succeed!");
    return solution;
}

std::size_t point_count(const ClipperPaths& paths) {
    std::size_t points = 0;
    for (const ClipperPath& path : paths) points += path.size();
    return points;
}

/// The number of strips a list whose sweep is costly is offset in (see
/// SWEEP_COSTLY_PAIRS); 0 for any other list.
std::size_t sweep_strip_count(const ClipperPaths& paths) {
    const std::size_t points = point_count(paths);
    if (points < SWEEP_TEST_MIN_POINTS) return 0;
    const std::size_t pairs = sweep_pairs(paths);
    if (pairs <= SWEEP_COSTLY_PAIRS * points) return 0;
    // Narrower strips hold fewer edges each and fewer scanbeams: a strip's
    // pairs fall with the square of the count.
    const std::size_t wanted = pairs / (SWEEP_STRIP_PAIRS * points) + 1;
    return std::min({wanted, points / SWEEP_STRIP_MIN_POINTS, SWEEP_MAX_STRIPS});
}

/// Points (of all inputs together) from which one call of the engine runs
/// where an interrupt need not wait for it. Lower than for other library
/// calls: an offset of a few thousand points in many small rings (a strip of
/// a region with thousands of holes) can take the engine half a second.
constexpr std::size_t ENGINE_CALL_MIN_POINTS = 2000;

/// `call(inputs...)`, one call of the engine. With large inputs it runs on a
/// thread of its own on copies of them, so that an interrupt ends the run
/// without waiting for it; the result is the same either way. `call` must not
/// log: the caller reports what it returns.
template <class Call, class... Inputs>
auto engine_call(Call call, const Inputs&... inputs) {
    if ((std::size_t{0} + ... + point_count(inputs)) < ENGINE_CALL_MIN_POINTS) return call(inputs...);
    return call_interruptible(
        [call, copies = std::make_tuple(inputs...)] { return std::apply(call, copies); });
}

/// `type` of `subject` and `clip` (none when empty) under the non-zero rule.
/// Raises RuntimeError where the engine refuses.
ClipperPaths clip_nonzero(ClipperLib::ClipType type, const ClipperPaths& subject, const ClipperPaths& clip) {
    return engine_call(
        [type](const ClipperPaths& s, const ClipperPaths& c) {
            Clipper clipper;
            add_or_throw(clipper, s, ClipperLib::ptSubject);
            if (!c.empty()) add_or_throw(clipper, c, ClipperLib::ptClip);
            return execute_or_throw(clipper, type);
        },
        subject, clip);
}

ClipperPaths union_nonzero(const ClipperPaths& paths) { return clip_nonzero(ClipperLib::ctUnion, paths, {}); }

PathBounds bounds_of(const ClipperPath& path) {
    cInt min_x = path.front().X, max_x = path.front().X;
    cInt min_y = path.front().Y, max_y = path.front().Y;
    for (const auto& p : path) {
        min_x = std::min(min_x, p.X);
        max_x = std::max(max_x, p.X);
        min_y = std::min(min_y, p.Y);
        max_y = std::max(max_y, p.Y);
    }
    return {static_cast<double>(min_x) / CLIPPER_SCALE, static_cast<double>(min_y) / CLIPPER_SCALE,
            static_cast<double>(max_x) / CLIPPER_SCALE, static_cast<double>(max_y) / CLIPPER_SCALE};
}

}  // namespace

// ---------------------------------------------------------------- conversion

ClipperPath coords_to_clipper_path(const Ring& coords, double min_segment_length) {
    if (coords.empty()) return {};
    std::size_t count = coords.size();
    if (count > 1 && coords.front() == coords.back()) --count;

    CoordList kept;
    kept.reserve(count);
    kept.push_back(coords.front());
    for (std::size_t i = 1; i < count; ++i) {
        const double dx = coords[i].x - kept.back().x;
        const double dy = coords[i].y - kept.back().y;
        if (std::sqrt(dx * dx + dy * dy) > min_segment_length) kept.push_back(coords[i]);
    }
    if (kept.size() < 3) return {};

    ClipperPath path;
    path.reserve(kept.size());
    for (const auto& p : kept) path.emplace_back(to_clipper_unit(p.x), to_clipper_unit(p.y));
    return path;
}

Ring clipper_path_to_coords(const ClipperPath& path, bool close) {
    Ring coords;
    if (path.empty()) return coords;
    coords.reserve(path.size() + 1);
    for (const auto& p : path)
        coords.push_back({static_cast<double>(p.X) / CLIPPER_SCALE, static_cast<double>(p.Y) / CLIPPER_SCALE});
    if (close && !(coords.front() == coords.back())) coords.push_back(coords.front());
    return coords;
}

double absolute_path_area(const ClipperPath& path) { return std::fabs(ClipperLib::Area(path)); }

double path_area_mm2(const ClipperPath& path) { return absolute_path_area(path) / SQUARE_SCALE; }

std::size_t largest_path_index(const ClipperPaths& paths) {
    std::size_t best = 0;
    double best_area = -1.0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const double area = absolute_path_area(paths[i]);
        if (area > best_area) {
            best_area = area;
            best = i;
        }
    }
    return best;
}

double compute_paths_area(const ClipperPaths& paths) {
    double total = 0.0;
    for (const auto& path : paths) {
        if (path.size() >= 3) total += absolute_path_area(path);
    }
    return total / SQUARE_SCALE;
}

namespace detail {

namespace {
/// The region is read with the non-zero rule and offset by an engine that takes
/// every ring turning like the one with the lowest vertex for an outline and
/// every ring turning the other way for a hole. Geometry values carry no such
/// meaning: a path's shapes may come from an overlay each turning its own way.
/// So every exterior is made to turn like the first one met (`exterior_ccw`,
/// set by it) and every hole the other way; a ring turned round keeps its
/// start point, and a ring already turning its way is taken as it is.
void append_polygon_paths(const Geometry& polygon, double min_segment_length, std::optional<bool>& exterior_ccw,
                          ClipperPaths& out) {
    CoordList exterior = polygon.exterior();
    if (exterior.size() < 4) return;
    const bool ccw = polygon.exterior_ring().is_ccw();
    if (!exterior_ccw) exterior_ccw = ccw;
    if (ccw != *exterior_ccw) std::reverse(exterior.begin(), exterior.end());
    out.push_back(coords_to_clipper_path(exterior, min_segment_length));
    const int holes = polygon.num_interiors();
    for (int i = 0; i < holes; ++i) {
        const Geometry ring = polygon.interior_ring(i);
        CoordList hole = ring.coords();
        if (hole.size() < 4) continue;
        if (ring.is_ccw() == *exterior_ccw) std::reverse(hole.begin(), hole.end());
        out.push_back(coords_to_clipper_path(hole, min_segment_length));
    }
}

void append_geometry_paths(const Geometry& geom, double min_segment_length, std::optional<bool>& exterior_ccw,
                           ClipperPaths& out) {
    if (geom.is_null() || geom.is_empty()) return;
    switch (geom.type()) {
        case GeometryType::Polygon:
            append_polygon_paths(geom, min_segment_length, exterior_ccw, out);
            break;
        case GeometryType::MultiPolygon:
            for (const auto& member : geom.parts()) {
                if (!member.is_empty()) append_polygon_paths(member, min_segment_length, exterior_ccw, out);
            }
            break;
        case GeometryType::GeometryCollection:
            for (const auto& member : geom.parts()) append_geometry_paths(member, min_segment_length, exterior_ccw, out);
            break;
        default:
            break;
    }
}
}  // namespace

ClipperPaths geometry_paths(const Geometry& geom, double min_segment_length) {
    ClipperPaths paths;
    std::optional<bool> exterior_ccw;
    append_geometry_paths(geom, min_segment_length, exterior_ccw, paths);
    return paths;
}

}  // namespace detail

ClipperPaths geometry_to_clipper_paths(const Geometry& geom) {
    return detail::geometry_paths(geom, MIN_SEGMENT_LENGTH);
}

// ---------------------------------------------------------------- region operations

std::vector<std::vector<std::size_t>> separate_path_groups(const ClipperPaths& paths, double gap) {
    // Boxes in engine units, which a double holds exactly.
    std::vector<Bounds> boxes(paths.size());
    std::vector<bool> present(paths.size(), false);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (paths[k].empty()) continue;
        cInt min_x = paths[k].front().X, min_y = paths[k].front().Y, max_x = min_x, max_y = min_y;
        for (const IntPoint& q : paths[k]) {
            min_x = std::min(min_x, q.X), max_x = std::max(max_x, q.X);
            min_y = std::min(min_y, q.Y), max_y = std::max(max_y, q.Y);
        }
        boxes[k] = {static_cast<double>(min_x), static_cast<double>(min_y), static_cast<double>(max_x),
                    static_cast<double>(max_y)};
        present[k] = true;
    }
    const cInt margin = static_cast<cInt>(std::ceil(gap * CLIPPER_SCALE));
    return group_near_boxes(boxes, static_cast<double>(margin), &present);
}

namespace {

/// `work` applied to the paths of each group (in input order), the groups on
/// all cores; the results in group order.
template <class Result, class Work>
std::vector<Result> on_each_group(const ClipperPaths& paths, const std::vector<std::vector<std::size_t>>& groups,
                                  const Work& work) {
    std::vector<Result> results(groups.size());
    parallel_pieces(groups.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) {
            ClipperPaths members;
            members.reserve(groups[g].size());
            for (const std::size_t k : groups[g]) members.push_back(paths[k]);
            results[g] = work(members);
        }
    });
    return results;
}

}  // namespace

namespace detail {

// The engine steps a round join in equal angles and ends it with one last step
// of up to one and a half of them, whose chord sags 2.25 times as far as the
// others: asked for this, every chord of a join stays within ARC_TOLERANCE.
constexpr double OFFSET_ARC_TOLERANCE = ARC_TOLERANCE / 2.25;

namespace {

/// The offset of the whole list in one pass of the engine.
ClipperPaths offset_in_one_pass(const ClipperPaths& paths, double distance, const Logger* failure_log) {
    struct Offset {
        ClipperPaths paths;
        /// Why the engine failed, for the log.
        std::optional<std::string> failure;
    };
    Offset offset = engine_call(
        [distance](const ClipperPaths& input) {
            Offset out;
            ClipperOffset offsetter;
            offsetter.ArcTolerance = OFFSET_ARC_TOLERANCE * CLIPPER_SCALE;
            try {
                offsetter.AddPaths(input, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
            } catch (const std::exception& e) {
                out.failure = std::string("Failed to add paths to Clipper: ") + e.what();
                return out;
            }
            try {
                offsetter.Execute(out.paths, distance * CLIPPER_SCALE);
            } catch (const std::exception& e) {
                out.paths.clear();
                out.failure = std::string("Clipper offset failed: ") + e.what();
            }
            return out;
        },
        paths);
    if (offset.failure) {
        if (failure_log) failure_log->debug(*offset.failure);
        return {};
    }
    ClipperPaths result = std::move(offset.paths);
    if (result.empty()) return {};
    try {
        return union_nonzero(result);
    } catch (const std::exception&) {
        return result;
    }
}

/// The offset of one group: strip by strip when it is large (the engine's cost
/// grows faster than its size) or when its sweep is costly, else in one pass.
ClipperPaths offset_group(const ClipperPaths& paths, double distance, const Logger* failure_log) {
    const std::size_t points = point_count(paths);
    const auto one_pass = [&](const ClipperPaths& part) { return offset_in_one_pass(part, distance, failure_log); };
    std::size_t strips = points < STRIP_OFFSET_MIN_POINTS ? 0 : std::min(points / STRIP_OFFSET_POINTS, STRIP_OFFSET_MAX_STRIPS);
    strips = std::max(strips, sweep_strip_count(paths));
    if (strips < 2) return one_pass(paths);
    return offset_by_strips(paths, distance * CLIPPER_SCALE, strips, one_pass);
}

/// True when every path of the list runs the same way round: under the
/// engine's offset (which turns the list round when its lowest path runs
/// backwards) every one is an outline, none a hole.
bool outlines_only(const ClipperPaths& paths) {
    bool forward = false, backward = false;
    for (const ClipperPath& path : paths) {
        if (path.size() < 3) continue;
        (ClipperLib::Orientation(path) ? forward : backward) = true;
    }
    return !(forward && backward);
}

}  // namespace

ClipperPaths inset_parts(const ClipperPaths& paths, double buffer) {
    if (!(buffer > 0.0) || sweep_strip_count(paths) == 0 || !outlines_only(paths))
        return offset_paths(paths, -buffer, nullptr);
    // The parts do not overlap, and an inset stays inside its part: the insets
    // of separate parts never meet, and each is made alone.
    std::vector<ClipperPaths> insets(paths.size());
    parallel_pieces(paths.size(), 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            if (paths[k].size() >= 3) insets[k] = offset_in_one_pass(ClipperPaths{paths[k]}, -buffer, nullptr);
    });
    ClipperPaths result;
    for (ClipperPaths& inset : insets)
        for (ClipperPath& path : inset) result.push_back(std::move(path));
    return result;
}

namespace {

/// Recent offsets of large lists, for a job that asks for the same offset of
/// the same region more than once (slices of one depth step share their
/// region, and the checks before a pocket inset the region the pocket then
/// insets again). An offset is a function of the list and the distance alone,
/// so a kept result is the one a new pass would give; a request for an offset
/// still being made waits for it. Only offsets whose failures nobody logs are
/// kept, so that every failure is still reported where it happens.
class OffsetMemo {
public:
    template <class Compute>
    ClipperPaths offset(const ClipperPaths& paths, double distance, const Compute& compute) {
        const std::uint64_t key = fingerprint(paths, distance);
        std::shared_ptr<Entry> entry;
        bool mine = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& kept : entries_)
                if (kept->key == key && kept->distance == distance && kept->paths == paths) entry = kept;
            if (!entry) {
                entry = std::make_shared<Entry>();
                entry->key = key;
                entry->distance = distance;
                entry->paths = paths;
                entry->points = point_count(paths);
                entry->result = entry->promise.get_future().share();
                entries_.push_back(entry);
                kept_points_ += entry->points;
                // The oldest go first; the newest stays even when it alone
                // is over the budget, until the next one comes.
                while (entries_.size() > 1 && (entries_.size() > MEMO_ENTRIES || kept_points_ > MEMO_POINTS)) {
                    kept_points_ -= entries_.front()->points;
                    entries_.erase(entries_.begin());
                }
                mine = true;
            }
        }
        if (!mine) return entry->result.get();
        try {
            auto [result, sound] = compute();
            // A failed offset (the engine failed, memory ran short) is handed
            // to whoever waits for it but not kept for later requests.
            if (!sound) forget(entry);
            entry->promise.set_value(std::move(result));
        } catch (...) {
            // An interrupt or a lack of memory: the offset is not kept. It
            // leaves the list before its failure is set, so that no request
            // made after the failure finds it.
            forget(entry);
            entry->promise.set_exception(std::current_exception());
        }
        return entry->result.get();
    }

    /// Lets every kept offset go.
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        kept_points_ = 0;
    }

private:
    static constexpr std::size_t MEMO_ENTRIES = 8;
    /// Most points of the kept lists together (about 32 MB of them), so that
    /// a worker does not hold on to the offsets of a huge drawing between jobs.
    static constexpr std::size_t MEMO_POINTS = 2000000;

    struct Entry {
        std::uint64_t key = 0;
        double distance = 0.0;
        std::size_t points = 0;
        ClipperPaths paths;
        std::promise<ClipperPaths> promise;
        std::shared_future<ClipperPaths> result;
    };

    static std::uint64_t fingerprint(const ClipperPaths& paths, double distance) {
        std::uint64_t h = 1469598103934665603ULL;
        const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
        mix(std::bit_cast<std::uint64_t>(distance));
        mix(paths.size());
        for (const ClipperPath& path : paths) {
            mix(path.size());
            for (const IntPoint& p : path) {
                mix(static_cast<std::uint64_t>(p.X));
                mix(static_cast<std::uint64_t>(p.Y));
            }
        }
        return h;
    }

    /// Takes the entry off the list (no request made from now on finds it).
    void forget(const std::shared_ptr<Entry>& entry) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto at = std::find(entries_.begin(), entries_.end(), entry);
        if (at != entries_.end()) {
            kept_points_ -= entry->points;
            entries_.erase(at);
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::size_t kept_points_ = 0;
};

OffsetMemo& offset_memo() {
    static OffsetMemo memo;
    // Kept offsets serve the run that made them; a worker's next job starts
    // without them.
    static const bool released_with_the_run = [] {
        at_run_end([] { offset_memo().clear(); });
        return true;
    }();
    (void)released_with_the_run;
    return memo;
}

ClipperPaths offset_paths_afresh(const ClipperPaths& paths, double distance, const Logger* failure_log);

}  // namespace

ClipperPaths offset_paths(const ClipperPaths& paths, double distance, const Logger* failure_log) {
    if (!failure_log && point_count(paths) >= GROUPED_OFFSET_MIN_POINTS)
        return offset_memo().offset(paths, distance, [&] {
            // The engine's failures are noted, not printed: a failed offset is not kept.
            std::atomic<bool> failed{false};
            Logger failures("offset");
            failures.add_handler([&failed](const std::string&, LogLevel, const std::string&) { failed = true; });
            ClipperPaths result = offset_paths_afresh(paths, distance, &failures);
            return std::make_pair(std::move(result), !failed);
        });
    return offset_paths_afresh(paths, distance, failure_log);
}

namespace {

ClipperPaths offset_paths_afresh(const ClipperPaths& paths, double distance, const Logger* failure_log) {
    if (paths.empty()) return {};
    // The engine's joining of output rings is quadratic in the size of what it
    // joins, and a shrink joins every ring of the list into the frame it puts
    // around them: a large region of many separate groups takes minutes in one
    // pass. Groups farther apart than twice a growth never meet, and a shrink
    // never joins anything, so such a region is offset group by group, on all
    // cores, and the groups' results follow each other in the order of their
    // first paths. They differ from the one-pass result only where the engine
    // rounds a crossing point (by a unit or two) and in the order of the
    // paths; lists below the size limit take the single pass. A large group
    // (one region with many holes) is offset strip by strip, which differs
    // from the single pass in the same way.
    if (point_count(paths) >= GROUPED_OFFSET_MIN_POINTS) {
        const std::vector<std::vector<std::size_t>> groups =
            separate_path_groups(paths, std::max(0.0, 2.0 * distance) + GROUP_CLEARANCE);
        if (groups.size() > 1) {
            std::vector<ClipperPaths> parts = on_each_group<ClipperPaths>(paths, groups, [&](const ClipperPaths& members) {
                return offset_group(members, distance, failure_log);
            });
            ClipperPaths result;
            for (ClipperPaths& part : parts)
                for (ClipperPath& path : part) result.push_back(std::move(path));
            return result;
        }
        return offset_group(paths, distance, failure_log);
    }
    return offset_group(paths, distance, failure_log);
}

}  // namespace

ClipperPaths clean_paths(const ClipperPaths& paths, double distance_mm) {
    if (paths.empty()) return {};
    try {
        ClipperPaths cleaned;
        ClipperLib::CleanPolygons(paths, cleaned, distance_mm * CLIPPER_SCALE);
        return cleaned;
    } catch (const std::exception&) {
        return paths;
    }
}

}  // namespace detail

ClipperPaths clipper_offset(const ClipperPaths& paths, double distance) {
    return detail::offset_paths(paths, distance, nullptr);
}

ClipperPaths clipper_clean(const ClipperPaths& paths) { return detail::clean_paths(paths, CLEAN_DISTANCE); }

ClipperPaths clipper_simplify(const ClipperPaths& paths) { return clipper_clean(paths); }

ClipperPaths clipper_difference(const ClipperPaths& subject, const ClipperPaths& clip) {
    if (subject.empty()) return {};
    if (clip.empty()) return subject;
    try {
        return clip_nonzero(ClipperLib::ctDifference, subject, clip);
    } catch (const std::exception&) {
        return subject;
    }
}

ClipperPaths clipper_intersection(const ClipperPaths& subject, const ClipperPaths& clip) {
    if (subject.empty() || clip.empty()) return {};
    try {
        return clip_nonzero(ClipperLib::ctIntersection, subject, clip);
    } catch (const std::exception& e) {
        pocket_log().error(std::string("Clipper intersection failed: ") + e.what());
        return {};
    }
}

ClipperPaths clipper_repair_topology(const ClipperPaths& paths) {
    if (paths.empty()) return paths;
    ClipperPaths grown = clipper_offset(paths, REPAIR_DISTANCE);
    if (grown.empty()) return paths;
    ClipperPaths shrunk = clipper_offset(grown, -REPAIR_DISTANCE);
    if (shrunk.empty()) return paths;
    return shrunk;
}

bool repaired_inset_surely_empty(const ClipperPaths& paths, double distance) {
    if (!(distance > 0.0)) return false;
    // The repair's growth puts every point within its distance (and a unit of
    // rounding) of the paths, its arcs lying inside the true circles, and its
    // shrink only takes away: the repaired region lies within `growth` of the
    // paths, and only paths within twice that of each other can end up in one
    // part. The inset's arcs sag inside their circles by up to the arc
    // tolerance and its points are rounded, so a point it keeps is at least
    // `reach` from the boundary; a part holding such a point holds the disk.
    const double growth = REPAIR_DISTANCE + 2.0 / CLIPPER_SCALE;
    const double reach = distance - (2.0 * ARC_TOLERANCE + 10.0 / CLIPPER_SCALE);
    if (!(reach > 0.0)) return false;
    for (const std::vector<std::size_t>& group : separate_path_groups(paths, 2.0 * growth + GROUP_CLEARANCE)) {
        cInt min_x = paths[group.front()].front().X, max_x = min_x;
        cInt min_y = paths[group.front()].front().Y, max_y = min_y;
        // Each path grown by `growth` adds at most a band of twice that width
        // along its edges and a disk at each vertex (holes are counted as if
        // they added area too).
        double area = 0.0;
        for (const std::size_t k : group) {
            const ClipperPath& path = paths[k];
            double perimeter = 0.0;
            for (std::size_t i = 0; i < path.size(); ++i) {
                const IntPoint& a = path[i];
                const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
                min_x = std::min(min_x, a.X), max_x = std::max(max_x, a.X);
                min_y = std::min(min_y, a.Y), max_y = std::max(max_y, a.Y);
                perimeter += std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
            }
            area += path_area_mm2(path) + 2.0 * growth * perimeter / CLIPPER_SCALE +
                    static_cast<double>(path.size()) * std::numbers::pi * growth * growth;
        }
        const double half_side =
            static_cast<double>(std::min(max_x - min_x, max_y - min_y)) / 2.0 / CLIPPER_SCALE + growth;
        const double area_radius = std::sqrt(area / std::numbers::pi);
        if (std::min(half_side, area_radius) >= reach) return false;
    }
    return true;
}

namespace {

/// Paths of fewer points are tested edge by edge.
constexpr std::size_t BANDED_PATH_MIN_POINTS = 64;
/// About this many edges per band of a long path.
constexpr std::size_t EDGES_PER_BAND = 4;
/// Most entries per point that a path's band index may hold.
constexpr std::size_t MAX_FILED_PER_POINT = 8;

/// One edge a -> b of a closed path against the point p, for the crossing
/// count of a ray from p towards +x: -1 when p lies on the edge, 1 when the
/// ray crosses it, 0 otherwise. An edge whose height range does not hold p's
/// height gives 0, so the edges of a path may be counted in any order.
int edge_crossing(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& p) {
    if (b.Y == p.Y && (b.X == p.X || (a.Y == p.Y && ((b.X > p.X) == (a.X < p.X))))) return -1;
    if ((a.Y < p.Y) == (b.Y < p.Y)) return 0;
    if (a.X >= p.X && b.X > p.X) return 1;
    if (a.X < p.X && b.X <= p.X) return 0;
    const double d = static_cast<double>(a.X - p.X) * static_cast<double>(b.Y - p.Y) -
                     static_cast<double>(b.X - p.X) * static_cast<double>(a.Y - p.Y);
    if (d == 0.0) return -1;
    return (d > 0.0) == (b.Y > a.Y) ? 1 : 0;
}

}  // namespace

PointLocator::PointLocator(const ClipperPaths& paths) : paths_(paths) {
    boxes_.reserve(paths.size());
    for (const ClipperPath& path : paths) {
        Box b{std::numeric_limits<ClipperLib::cInt>::max(), std::numeric_limits<ClipperLib::cInt>::max(),
              std::numeric_limits<ClipperLib::cInt>::min(), std::numeric_limits<ClipperLib::cInt>::min()};
        for (const auto& q : path) {
            b.min_x = std::min(b.min_x, q.X), b.max_x = std::max(b.max_x, q.X);
            b.min_y = std::min(b.min_y, q.Y), b.max_y = std::max(b.max_y, q.Y);
        }
        boxes_.push_back(b);
        if (path.empty()) continue;
        if (path.size() >= BANDED_PATH_MIN_POINTS) {
            if (bands_.size() < paths.size()) bands_.resize(paths.size());
            EdgeBands& e = bands_[boxes_.size() - 1];
            const std::size_t n = path.size();
            e.min_y = b.min_y;
            const auto band = [&](ClipperLib::cInt y) { return static_cast<std::size_t>((y - e.min_y) / e.height); };
            // Edges that span many bands are filed in each: with many long
            // edges the bands are made fewer, so the index stays a few times
            // the size of the path.
            for (std::size_t count = std::max<std::size_t>(1, n / EDGES_PER_BAND);; count /= 4) {
                e.height = (b.max_y - b.min_y) / static_cast<ClipperLib::cInt>(count) + 1;
                std::size_t filed = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const ClipperLib::cInt y0 = path[i].Y, y1 = path[(i + 1) % n].Y;
                    filed += band(std::max(y0, y1)) - band(std::min(y0, y1)) + 1;
                }
                if (filed <= MAX_FILED_PER_POINT * n || count < 4) break;
            }
            const std::size_t bands = band(b.max_y) + 1;
            e.starts.assign(bands + 1, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const ClipperLib::cInt y0 = path[i].Y, y1 = path[(i + 1) % n].Y;
                for (std::size_t s = band(std::min(y0, y1)), last = band(std::max(y0, y1)); s <= last; ++s)
                    ++e.starts[s + 1];
            }
            for (std::size_t s = 0; s < bands; ++s) e.starts[s + 1] += e.starts[s];
            e.edges.resize(e.starts[bands]);
            std::vector<std::uint32_t> fill(e.starts.begin(), e.starts.end() - 1);
            for (std::size_t i = 0; i < n; ++i) {
                const ClipperLib::cInt y0 = path[i].Y, y1 = path[(i + 1) % n].Y;
                for (std::size_t s = band(std::min(y0, y1)), last = band(std::max(y0, y1)); s <= last; ++s)
                    e.edges[fill[s]++] = static_cast<std::uint32_t>(i);
            }
        }
        if (all_.min_x > all_.max_x) {
            all_ = b;
        } else {
            all_.min_x = std::min(all_.min_x, b.min_x), all_.max_x = std::max(all_.max_x, b.max_x);
            all_.min_y = std::min(all_.min_y, b.min_y), all_.max_y = std::max(all_.max_y, b.max_y);
        }
    }
    if (all_.min_x > all_.max_x) return;
    const std::size_t side =
        std::clamp<std::size_t>(static_cast<std::size_t>(2.0 * std::sqrt(static_cast<double>(paths.size()))), 1, 256);
    columns_ = rows_ = side;
    cell_width_ = std::max(1.0, (static_cast<double>(all_.max_x) - static_cast<double>(all_.min_x) + 1.0) / columns_);
    cell_height_ = std::max(1.0, (static_cast<double>(all_.max_y) - static_cast<double>(all_.min_y) + 1.0) / rows_);
    cells_.assign(columns_ * rows_, {});
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (paths[k].empty()) continue;
        const Box& b = boxes_[k];
        const std::size_t c0 = cell_of(b.min_x, all_.min_x, cell_width_), c1 = cell_of(b.max_x, all_.min_x, cell_width_);
        const std::size_t r0 = cell_of(b.min_y, all_.min_y, cell_height_), r1 = cell_of(b.max_y, all_.min_y, cell_height_);
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c) cells_[r * columns_ + c].push_back(static_cast<std::uint32_t>(k));
    }
}

std::size_t PointLocator::cell_of(ClipperLib::cInt v, ClipperLib::cInt origin, double size) const {
    const double cell = std::floor((static_cast<double>(v) - static_cast<double>(origin)) / size);
    return static_cast<std::size_t>(std::clamp(cell, 0.0, static_cast<double>(columns_ - 1)));
}

bool PointLocator::inside(const ClipperLib::IntPoint& p) const {
    if (cells_.empty() || p.X < all_.min_x || p.X > all_.max_x || p.Y < all_.min_y || p.Y > all_.max_y) return false;
    // Inside an odd number of paths and on none: the order of the tests does
    // not matter.
    bool in = false;
    const auto& cell = cells_[cell_of(p.Y, all_.min_y, cell_height_) * columns_ + cell_of(p.X, all_.min_x, cell_width_)];
    for (const std::uint32_t k : cell) {
        const Box& b = boxes_[k];
        if (p.X < b.min_x || p.X > b.max_x || p.Y < b.min_y || p.Y > b.max_y) continue;
        const int w = where(k, p);
        if (w == -1) return false;
        if (w == 1) in = !in;
    }
    return in;
}

int PointLocator::where(std::size_t k, const ClipperLib::IntPoint& p) const {
    const ClipperPath& path = paths_[k];
    if (k >= bands_.size() || bands_[k].starts.empty()) return ClipperLib::PointInPolygon(p, path);
    const EdgeBands& e = bands_[k];
    if (p.Y < e.min_y) return 0;
    const std::size_t s = static_cast<std::size_t>((p.Y - e.min_y) / e.height);
    if (s + 1 >= e.starts.size()) return 0;
    const std::size_t n = path.size();
    int in = 0;
    for (std::uint32_t i = e.starts[s]; i < e.starts[s + 1]; ++i) {
        const std::uint32_t a = e.edges[i];
        const int c = edge_crossing(path[a], path[a + 1 == n ? 0 : a + 1], p);
        if (c == -1) return -1;
        in ^= c;
    }
    return in;
}

// ---------------------------------------------------------------- partition

RegionPartition partition_regions_connected_to_outer_boundary(const ClipperPaths& candidate_paths,
                                                              const ClipperPaths& outer_safe_paths,
                                                              double tolerance, double minimum_island_span) {
    RegionPartition out;
    if (candidate_paths.empty() || outer_safe_paths.empty()) {
        out.skipped = candidate_paths;
        return out;
    }
    std::vector<PathBounds> outer_bounds;
    for (const auto& path : outer_safe_paths) {
        if (path.size() >= 3) outer_bounds.push_back(bounds_of(path));
    }
    for (const auto& candidate : candidate_paths) {
        if (candidate.size() < 3) continue;
        const PathBounds b = bounds_of(candidate);
        bool touches_outer_boundary = false;
        for (const auto& o : outer_bounds) {
            if (b.min_x <= o.min_x + tolerance || b.min_y <= o.min_y + tolerance ||
                b.max_x >= o.max_x - tolerance || b.max_y >= o.max_y - tolerance) {
                touches_outer_boundary = true;
                break;
            }
        }
        const bool is_broad_island = std::min(b.max_x - b.min_x, b.max_y - b.min_y) >= minimum_island_span;
        (touches_outer_boundary || is_broad_island ? out.retained : out.skipped).push_back(candidate);
    }
    return out;
}

ClipperPaths filter_regions_connected_to_outer_boundary(const ClipperPaths& candidate_paths,
                                                        const ClipperPaths& outer_safe_paths, double tolerance,
                                                        double minimum_island_span) {
    return partition_regions_connected_to_outer_boundary(candidate_paths, outer_safe_paths, tolerance,
                                                         minimum_island_span)
        .retained;
}

// ---------------------------------------------------------------- rings, coverage, rest

Rings extract_contour_rings(const ClipperPaths& paths) {
    Rings rings;
    for (const auto& path : clipper_clean(paths)) {
        if (path.size() < 3) continue;
        if (path_area_mm2(path) < MIN_FRAGMENT_AREA) continue;
        rings.push_back(clipper_path_to_coords(path, true));
    }
    return rings;
}

ClipperPaths compute_rough_coverage(const ClipperPaths& paths, double rough_radius, double epsilon) {
    Logger& log = pocket_log();
    const double effective_radius = rough_radius - epsilon;
    log.debug("   [粗刀覆盖] 粗刀半径=" + format_fixed(rough_radius, 3) + "mm, epsilon=" + format_fixed(epsilon, 3) +
              "mm, 有效半径=" + format_fixed(effective_radius, 3) + "mm");
    ClipperPaths eroded = clipper_offset(paths, -effective_radius);
    if (eroded.empty()) {
        log.debug("   [粗刀覆盖] 向内缩" + format_fixed(effective_radius, 3) + "mm后为空");
        return {};
    }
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
    ClipperPaths rest = clipper_difference(paths, coverage);
    if (rest.empty()) {
        log.debug(prefix + "差集后无残料");
        return {};
    }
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
        ++number;
        if (path.size() < 3) continue;
        const double area = path_area_mm2(path);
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
    ClipperPath path;
    bool closed = false;
};

/// Thins and scales one run of usable (x, y) points; nullopt when too short.
std::optional<SweepPath> sweep_path_of(CoordList points) {
    if (points.size() < 2) return std::nullopt;
    const bool closed = points.size() >= 3 && std::hypot(points.front().x - points.back().x,
                                                         points.front().y - points.back().y) <= MIN_SEGMENT_LENGTH;
    if (closed) points.pop_back();
    CoordList kept;
    kept.reserve(points.size());
    kept.push_back(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (std::hypot(points[i].x - kept.back().x, points[i].y - kept.back().y) > MIN_SEGMENT_LENGTH)
            kept.push_back(points[i]);
    }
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
            ClipperOffset offsetter;
            offsetter.ArcTolerance = ARC_TOLERANCE * CLIPPER_SCALE;
            offsetter.AddPath(sweep.path, ClipperLib::jtRound,
                              sweep.closed ? ClipperLib::etClosedPolygon : ClipperLib::etOpenRound);
            ClipperPaths swept;
            offsetter.Execute(swept, (hole ? -rough_radius : rough_radius) * CLIPPER_SCALE);
            for (auto& p : swept) {
                if (hole) {
                    if (ClipperLib::Orientation(p)) ClipperLib::ReversePath(p);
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
            if (!clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftPositive, ClipperLib::pftPositive))
                throw RuntimeError("Execution of clipper did not succeed!");
            coverage = std::move(united);
            if (coverage.empty()) {
                log.debug("[实际覆盖] 路径buffer后为空");
                return {};
            }
        } else if (coverage.size() > 1) {
            coverage = union_nonzero(coverage);
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw RuntimeError(e.what());
    }
    ClipperPaths repaired = clipper_repair_topology(coverage);
    const double area = repaired.empty() ? 0.0 : compute_paths_area(repaired);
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
            if (!p.is_separator()) points.push_back({p.x, p.y});
        }
        if (auto sweep = sweep_path_of(std::move(points))) sweeps.push_back(std::move(*sweep));
    }
    return sweep_coverage(sweeps, rough_rings.size(), rough_radius);
}

// ---------------------------------------------------------------- recursive fill

namespace {

/// Arguments of one fill that stay the same through its chain of levels.
struct FillTool {
    double tool_diameter;
    double step_over;
    double radius;
    double target_step_buffer;
    double residual_check_threshold;
    double min_island_area;
    double min_area;
};

/// The form of a level that the next level is inset from. The repair leaves
/// clusters of points a fraction of its own distance apart at every corner it
/// rounds; inset again, each cluster fans out into overlapping loops that the
/// engine's union has to untangle, and a sheet with islands took tens of
/// seconds. Points closer than FILL_CHAIN_MERGE_DISTANCE (10 nm) are merged
/// before the next inset; the level's own rings are emitted as repaired.
ClipperPaths next_level_input(const ClipperPaths& level) {
    ClipperPaths merged = detail::clean_paths(level, FILL_CHAIN_MERGE_DISTANCE);
    std::erase_if(merged, [](const ClipperPath& path) { return path.size() < 3; });
    return merged;
}

void warn_depth_limit() {
    pocket_log().warning("Recursive fill stopped at the depth limit of " + std::to_string(MAX_FILL_DEPTH) +
                         " levels; part of the region may be left uncut");
}

/// The narrow parts of `paths` that the tool centre reaches but the grown level
/// (`standard`) does not cover, larger than the minimum island area.
ClipperPaths find_missed_islands(const ClipperPaths& paths, const ClipperPaths& standard, double buffer, int depth,
                                 const FillTool& tool) {
    ClipperPaths residual;
    try {
        ClipperPaths safe = detail::inset_parts(paths, tool.radius);
        if (safe.empty()) return residual;
        safe = clipper_clean(safe);
        if (safe.empty()) return residual;
        const double restore_distance = (buffer - tool.radius) * 1.05;
        ClipperPaths covered;
        if (!standard.empty()) covered = clipper_offset(standard, restore_distance);
        ClipperPaths islands = covered.empty() ? safe : clipper_difference(safe, covered);
        Logger& log = pocket_log();
        for (auto& path : islands) {
            if (path.size() < 3) continue;
            const double area = path_area_mm2(path);
            if (area > tool.min_island_area) {
                log.debug("  [Diff Fix] Found island at depth " + std::to_string(depth) + ", area=" +
                          format_fixed(area, 2) + " mm²");
                residual.push_back(std::move(path));
            }
        }
    } catch (const std::exception& e) {
        pocket_log().error(std::string("Geometry error in diff fix: ") + e.what());
    }
    return residual;
}

Rings fill_region(const ClipperPaths& paths, double buffer, int depth, bool skip_isolated, const FillTool& tool);

/// The rings one level contributes after its deeper levels: its own boundaries,
/// then every island's ring followed by the island's fill.
Rings level_rings(const ClipperPaths& standard, const ClipperPaths& residual, int depth, const FillTool& tool) {
    Rings rings;
    for (const auto& path : standard) {
        if (path.size() < 3 || path_area_mm2(path) < tool.min_area) continue;
        rings.push_back(clipper_path_to_coords(path, true));
    }
    for (const auto& island : residual) {
        rings.push_back(clipper_path_to_coords(island, true));
        Rings fill = fill_region(ClipperPaths{island}, tool.radius, depth + 1, false, tool);
        for (auto& r : fill) rings.push_back(std::move(r));
    }
    return rings;
}

/// The rings of each level of one region's chain, outermost level first,
/// walked iteratively (a large sheet needs hundreds of levels); islands
/// recurse, each into a chain of its own. Reaching the depth limit is warned
/// of at once, or reported through `limit_reached` when given.
std::vector<Rings> fill_levels(const ClipperPaths& paths, double buffer, int depth, bool skip_isolated,
                               const FillTool& tool, bool* limit_reached) {
    std::vector<Rings> per_level;  // rings of each level, outermost first
    ClipperPaths current = paths;
    double current_buffer = buffer;
    int level_depth = depth;
    bool skip = skip_isolated;
    while (true) {
        if (level_depth > MAX_FILL_DEPTH) {
            if (limit_reached) *limit_reached = true;
            else warn_depth_limit();
            break;
        }
        if (current.empty()) break;

        ClipperPaths standard;
        if (skip && level_depth == 0) {
            RegionPartition parts =
                partition_first_fill_level(current, current_buffer, tool.radius, tool.target_step_buffer);
            if (!parts.skipped.empty())
                pocket_log().info("Rectangle Relief: skipped " + std::to_string(parts.skipped.size()) +
                                  " isolated roughing island(s)");
            standard = std::move(parts.retained);
        } else {
            standard = inset_fill_level(current, current_buffer);
        }

        ClipperPaths residual;
        if (current_buffer > tool.residual_check_threshold)
            residual = find_missed_islands(current, standard, current_buffer, level_depth, tool);

        const bool go_deeper = !standard.empty() && compute_paths_area(standard) >= tool.min_area;
        per_level.push_back(level_rings(standard, residual, level_depth, tool));
        if (!go_deeper) break;
        current = next_level_input(standard);
        current_buffer = tool.target_step_buffer;
        ++level_depth;
        skip = false;
    }
    return per_level;
}

/// The chain of levels of one region, innermost level first. A large region
/// of parts lying apart is filled part by part, on all cores: insets never
/// join separate parts, so each level is the same set of rings, the parts'
/// rings following each other in the order of their first paths. Only the
/// engine's rounding of crossing points may differ by a unit or two.
Rings fill_region(const ClipperPaths& paths, double buffer, int depth, bool skip_isolated, const FillTool& tool) {
    std::vector<Rings> per_level;
    std::vector<std::vector<std::size_t>> groups;
    if (point_count(paths) >= SEPARATE_FILL_MIN_POINTS && !skip_isolated) {
        // Parts closer than the repair's growth, or than the restored cover of
        // the island search reaches beyond a level, stay together.
        const double reach = std::max(0.0, 1.05 * (buffer - tool.radius) - buffer) +
                             std::max(0.0, 1.05 * (tool.target_step_buffer - tool.radius) - tool.target_step_buffer);
        groups = separate_path_groups(paths, 2.0 * (reach + REPAIR_DISTANCE) + GROUP_CLEARANCE);
    }
    if (groups.size() > 1) {
        struct Chain {
            std::vector<Rings> levels;
            bool limit_reached = false;
        };
        std::vector<Chain> parts = on_each_group<Chain>(paths, groups, [&](const ClipperPaths& members) {
            Chain chain;
            chain.levels = fill_levels(members, buffer, depth, false, tool, &chain.limit_reached);
            return chain;
        });
        if (std::any_of(parts.begin(), parts.end(), [](const Chain& c) { return c.limit_reached; })) warn_depth_limit();
        for (Chain& chain : parts) {
            std::vector<Rings>& part = chain.levels;
            if (part.size() > per_level.size()) per_level.resize(part.size());
            for (std::size_t level = 0; level < part.size(); ++level)
                for (Ring& ring : part[level]) per_level[level].push_back(std::move(ring));
        }
    } else {
        per_level = fill_levels(paths, buffer, depth, skip_isolated, tool, nullptr);
    }

    Rings result;
    for (auto it = per_level.rbegin(); it != per_level.rend(); ++it) {
        for (auto& r : *it) result.push_back(std::move(r));
    }
    return result;
}

void require_positive(double value, const char* name) {
    if (!(std::isfinite(value) && value > 0.0))
        throw ValueError(std::string(name) + " must be a positive number, got " + float_repr(value));
}

}  // namespace

namespace {

/// The distance from p to the segment a-b, in Clipper units.
double distance_to_segment(double px, double py, const IntPoint& a, const IntPoint& b) {
    const double ax = static_cast<double>(a.X), ay = static_cast<double>(a.Y);
    const double dx = static_cast<double>(b.X) - ax, dy = static_cast<double>(b.Y) - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/// True when p lies `clearance` or more from every edge of the paths.
bool clear_of_every_edge(const ClipperPaths& paths, double px, double py, double clearance) {
    for (const ClipperPath& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
            // Edges whose box lies farther away than the clearance are passed over.
            if (px + clearance < static_cast<double>(std::min(a.X, b.X)) ||
                px - clearance > static_cast<double>(std::max(a.X, b.X)) ||
                py + clearance < static_cast<double>(std::min(a.Y, b.Y)) ||
                py - clearance > static_cast<double>(std::max(a.Y, b.Y)))
                continue;
            if (distance_to_segment(px, py, a, b) < clearance) return false;
        }
    }
    return true;
}

/// The sum of the paths' winding numbers about p, for a point that lies on no edge.
int winding_number(const ClipperPaths& paths, double px, double py) {
    int winding = 0;
    for (const ClipperPath& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
            const double ay = static_cast<double>(a.Y), by = static_cast<double>(b.Y);
            if ((ay <= py) == (by <= py)) continue;
            const double ax = static_cast<double>(a.X), bx = static_cast<double>(b.X);
            const double side = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
            if (by > ay && side > 0.0) ++winding;
            if (by < ay && side < 0.0) --winding;
        }
    }
    return winding;
}

}  // namespace

bool region_holds_clear_point(const ClipperPaths& paths, double clearance) {
    if (!(clearance > 0.0)) return false;
    const double units = clearance * CLIPPER_SCALE;
    // The points tried: beside the middles of edges spread evenly over the
    // paths, a little more than the clearance away on either side.
    constexpr std::size_t TRIED_EDGES = 32;
    const std::size_t edges = point_count(paths);
    if (edges == 0) return false;
    const std::size_t stride = std::max<std::size_t>(1, edges / TRIED_EDGES);
    const double away = units * (1.0 + 1e-6) + 2.0;
    std::size_t index = 0;
    for (const ClipperPath& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i, ++index) {
            if (index % stride != stride / 2 || path.size() < 3) continue;
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
            const double dx = static_cast<double>(b.X - a.X), dy = static_cast<double>(b.Y - a.Y);
            const double length = std::hypot(dx, dy);
            if (!(length > 0.0)) continue;
            const double mx = (static_cast<double>(a.X) + static_cast<double>(b.X)) / 2.0;
            const double my = (static_cast<double>(a.Y) + static_cast<double>(b.Y)) / 2.0;
            for (const double side : {1.0, -1.0}) {
                const double px = mx - side * dy / length * away, py = my + side * dx / length * away;
                if (clear_of_every_edge(paths, px, py, units) && winding_number(paths, px, py) != 0) return true;
            }
        }
    }
    return false;
}

namespace {

/// True when no point of the region (the paths filled by the non-zero rule)
/// lies as far as `buffer` inside it, beyond what the engine's rounding and
/// arcs could add: its inset is then empty. Only large regions are tested,
/// where the engine's offset of a region narrower than the cutter everywhere
/// (the teeth of a path that crosses itself thousands of times) takes seconds
/// to find nothing, with no way to stop it. False whenever in doubt.
bool inset_surely_empty_here(const ClipperPaths& paths, double buffer) {
    const double reach = buffer - (2.0 * detail::OFFSET_ARC_TOLERANCE + 4.0 / CLIPPER_SCALE);
    // A point of the region clear of every edge by more than `reach` lies in a
    // part of the union that holds its disk: that part's inscribed circle is
    // at least as large, beyond the union's rounding of crossings by a unit,
    // and the inset is not empty. Found beside a few edges, it spares the
    // union and the circle search, whose cost grows faster than the region.
    if (region_holds_clear_point(paths, reach + WITNESS_MARGIN)) return false;
    try {
        const auto tree = engine_call(
            [](const ClipperPaths& input) {
                Clipper clipper;
                clipper.AddPaths(input, ClipperLib::ptSubject, true);
                auto united = std::make_shared<ClipperLib::PolyTree>();
                if (!clipper.Execute(ClipperLib::ctUnion, *united, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
                    united.reset();
                return united;
            },
            paths);
        if (!tree) return false;
        std::vector<const ClipperLib::PolyNode*> outers(tree->Childs.begin(), tree->Childs.end());
        if (outers.empty()) return false;
        while (!outers.empty()) {
            const ClipperLib::PolyNode* outer = outers.back();
            outers.pop_back();
            for (const ClipperLib::PolyNode* hole : outer->Childs)
                outers.insert(outers.end(), hole->Childs.begin(), hole->Childs.end());
            // A circle inside the part fits its box and holds no more than its area.
            cInt min_x = outer->Contour.front().X, max_x = min_x, min_y = outer->Contour.front().Y, max_y = min_y;
            for (const IntPoint& q : outer->Contour) {
                min_x = std::min(min_x, q.X), max_x = std::max(max_x, q.X);
                min_y = std::min(min_y, q.Y), max_y = std::max(max_y, q.Y);
            }
            const double half_side = static_cast<double>(std::min(max_x - min_x, max_y - min_y)) / 2.0 / CLIPPER_SCALE;
            const double area_radius = std::sqrt(path_area_mm2(outer->Contour) / std::numbers::pi);
            if (std::min(half_side, area_radius) < reach) continue;
            std::vector<CoordList> holes;
            for (const ClipperLib::PolyNode* hole : outer->Childs) holes.push_back(clipper_path_to_coords(hole->Contour, true));
            const Geometry part = Geometry::polygon(clipper_path_to_coords(outer->Contour, true), holes);
            const double tolerance = buffer / 100.0;
            if (part.maximum_inscribed_radius(tolerance) + tolerance >= reach) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool inset_surely_empty(const ClipperPaths& paths, double buffer) {
    const std::size_t points = point_count(paths);
    if (points < INSET_TEST_MIN_POINTS || !(buffer > 0.0)) return false;
    // A list whose sweep is costly is offset in narrow strips, cheaper than
    // the union this test needs.
    if (sweep_strip_count(paths) > 0) return false;
    // The engine's union of a large region lasts a second or more and cannot
    // be stopped: in a process that lives on after its runs, the test is made
    // in a child process, which an interrupt ends.
    if (points >= LONG_CALL_MIN_POINTS && long_calls_in_child_processes()) {
        if (auto reply = call_in_child_process([&] { return std::string(inset_surely_empty_here(paths, buffer) ? "1" : "0"); }))
            return reply->error_kind.empty() && reply->bytes == "1";
    }
    return inset_surely_empty_here(paths, buffer);
}

}  // namespace

ClipperPaths inset_fill_level(const ClipperPaths& paths, double buffer) {
    if (inset_surely_empty(paths, buffer)) return {};
    ClipperPaths level = detail::inset_parts(paths, buffer);
    if (!level.empty()) level = clipper_repair_topology(clipper_clean(level));
    return level;
}

RegionPartition partition_first_fill_level(const ClipperPaths& region, double buffer, double radius,
                                           double minimum_island_span) {
    const ClipperPaths level = inset_fill_level(region, buffer);
    if (level.empty()) return {};
    const ClipperPaths outer_safe = clipper_offset(ClipperPaths{region[largest_path_index(region)]}, -radius);
    return partition_regions_connected_to_outer_boundary(level, outer_safe, 0.002, minimum_island_span);
}

Rings buffer_and_collect_geometries_clipper(const ClipperPaths& paths, double buffer, double tool_diameter,
                                            double step_over, int depth, std::optional<double> next_step,
                                            bool skip_isolated_narrow_regions) {
    (void)next_step;  // kept for callers that pass it; the levels use the fixed step
    require_positive(tool_diameter, "tool_diameter");
    require_positive(step_over, "step_over");
    FillTool tool;
    tool.tool_diameter = tool_diameter;
    tool.step_over = step_over;
    tool.radius = tool_diameter / 2.0;
    tool.target_step_buffer = tool_diameter * step_over;
    // Insets are made on the integer grid: a step below one unit never shrinks
    // the region, and the levels would repeat it up to the depth limit.
    if (tool.target_step_buffer * CLIPPER_SCALE < 1.0)
        throw ValueError("step over " + float_repr(tool.target_step_buffer) + " mm (tool " +
                         float_repr(tool_diameter) + " mm) is finer than the clipping resolution of " +
                         float_repr(1.0 / CLIPPER_SCALE) + " mm");
    tool.residual_check_threshold = tool.radius * 1.05;
    tool.min_island_area = tool_diameter * tool_diameter * 0.05;
    tool.min_area = std::max(0.0001, std::pow(tool_diameter * 0.01, 2));
    return fill_region(paths, buffer, depth, skip_isolated_narrow_regions, tool);
}

}  // namespace ormavex::pocket
