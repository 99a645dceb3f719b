#include "toolpaths/pocket/pocket_regions_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/box_groups.h"
#include "geometry/strip_offset.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"

namespace ormavex::pocket {

using ClipperLib::cInt;
using ClipperLib::Clipper;
using ClipperLib::ClipperOffset;
using ClipperLib::IntPoint;
using namespace region_internal;

namespace {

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

}  // namespace

namespace region_internal {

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

}  // namespace region_internal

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

namespace detail {

namespace {

/// The engine's offset of the whole list in one pass, as the engine leaves it:
/// its own union of the offset rings (by the rule of the offset's sign).
ClipperPaths engine_offset(const ClipperPaths& paths, double distance, const Logger* failure_log) {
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
    return std::move(offset.paths);
}

/// The offset of the whole list in one pass of the engine, united again under
/// the non-zero rule.
ClipperPaths offset_in_one_pass(const ClipperPaths& paths, double distance, const Logger* failure_log) {
    ClipperPaths result = engine_offset(paths, distance, failure_log);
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

ClipperPaths inset_area(const ClipperPaths& paths, double buffer) {
    // The engine's offset is a union of its rings already; uniting it again
    // only moves the rings' start points and order, which a point test does
    // not see. Large or costly lists take the grouped or stripped offsets.
    if (point_count(paths) >= GROUPED_OFFSET_MIN_POINTS || sweep_strip_count(paths) != 0)
        return inset_parts(paths, buffer);
    return engine_offset(paths, -buffer, nullptr);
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

}  // namespace ormavex::pocket
