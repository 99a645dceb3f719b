/*
 * Runs boolean operations on path lists through the clipping engine and turns its false returns
 * into RuntimeError. Each operation loads a fresh Clipper with the subject, then any clip paths,
 * before executing it.
 */
#include "toolpaths/pocket/pocket_regions_internal.h"

#include <cstddef>

#include "utils/errors.h"

namespace ormavex::pocket {

using ClipperLib::Clipper;
using namespace region_internal;

namespace {

ClipperPaths execute_or_throw(Clipper& clipper, ClipperLib::ClipType type) {
    ClipperPaths solution;
    if (!clipper.Execute(type, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
        throw RuntimeError("Execution of clipper did not succeed!");
    return solution;
}

}  // namespace

namespace region_internal {

Logger& pocket_log() {
    static Logger& log = get_logger("toolpaths.pocket");
    return log;
}

// AddPaths returns false when it accepts no path at all, so an empty list throws, while degenerate
// paths beside a valid one are dropped silently.
void add_or_throw(Clipper& clipper, const ClipperPaths& paths, ClipperLib::PolyType type) {
    if (!clipper.AddPaths(paths, type, true)) throw RuntimeError("All paths are invalid for clipping");
}

std::size_t point_count(const ClipperPaths& paths) {
    std::size_t points = 0;
    for (const ClipperPath& path : paths) points += path.size();
    return points;
}

/// `type` of `subject` and `clip` (none when empty) under the non-zero rule.
/// Raises RuntimeError where the engine refuses.
ClipperPaths clip_nonzero(ClipperLib::ClipType type, const ClipperPaths& subject, const ClipperPaths& clip) {
    return engine_call(
        [type](const ClipperPaths& s, const ClipperPaths& c) {
            Clipper clipper;
            add_or_throw(clipper, s, ClipperLib::ptSubject);
            // Skipped when empty because add_or_throw would throw; a union needs the subject
            // alone.
            if (!c.empty()) add_or_throw(clipper, c, ClipperLib::ptClip);
            return execute_or_throw(clipper, type);
        },
        subject, clip);
}

// An outline winding +1 and a reversed hole winding -1 sum to 0 inside the hole, so it stays open.
ClipperPaths union_nonzero(const ClipperPaths& paths) { return clip_nonzero(ClipperLib::ctUnion, paths, {}); }

}  // namespace region_internal

}  // namespace ormavex::pocket
