#pragma once
// Helpers that the region sources of the pocket share (their callers include
// pocket_regions.h); nothing outside toolpaths/pocket/pocket_region*,
// pocket_rest_area, pocket_point_locator and pocket_inset_emptiness includes this.
#include "toolpaths/pocket/pocket_regions.h"

#include <cstddef>
#include <tuple>
#include <vector>

#include "platform/parallel.h"
#include "utils/logger.h"

namespace ormavex::pocket {

namespace detail {

// The engine steps a round join in equal angles and ends it with one last step
// of up to one and a half of them, whose chord sags 2.25 times as far as the
// others: asked for this, every chord of a join stays within ARC_TOLERANCE.
inline constexpr double OFFSET_ARC_TOLERANCE = ARC_TOLERANCE / 2.25;

}  // namespace detail

namespace region_internal {

/// Grow-and-shrink distance of the topology repair, mm.
inline constexpr double REPAIR_DISTANCE = 0.0001;
/// Least distance (mm) between groups offset apart, beyond twice the growth.
inline constexpr double GROUP_CLEARANCE = 0.001;

// ---- the engine (pocket_region_engine.cpp) ----

Logger& pocket_log();

void add_or_throw(ClipperLib::Clipper& clipper, const ClipperPaths& paths, ClipperLib::PolyType type);

std::size_t point_count(const ClipperPaths& paths);

/// `type` of `subject` and `clip` (none when empty) under the non-zero rule.
/// Raises RuntimeError where the engine refuses.
ClipperPaths clip_nonzero(ClipperLib::ClipType type, const ClipperPaths& subject, const ClipperPaths& clip);

ClipperPaths union_nonzero(const ClipperPaths& paths);

/// Points (of all inputs together) from which one call of the engine runs
/// where an interrupt need not wait for it. Lower than for other library
/// calls: an offset of a few thousand points in many small rings (a strip of
/// a region with thousands of holes) can take the engine half a second.
inline constexpr std::size_t ENGINE_CALL_MIN_POINTS = 2000;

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

// ---- offsets (pocket_region_offsets.cpp) ----

/// The number of strips a list whose sweep is costly is offset in; 0 for any
/// other list.
std::size_t sweep_strip_count(const ClipperPaths& paths);

// ---- conversion (pocket_region_conversion.cpp) ----

/// Millimetres to one Clipper coordinate, truncated toward zero.
ClipperLib::cInt to_clipper_unit(double mm);

}  // namespace region_internal

}  // namespace ormavex::pocket
