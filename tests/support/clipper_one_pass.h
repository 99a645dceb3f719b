#pragma once
// The clipping engine's offset of a whole list in one pass, as the region
// offsets make it (round joins, then a non-zero union): the reference the
// tests hold the offsets made piece by piece against.
#include <polyclipping/clipper.hpp>

namespace ormavex::clipper_test {

/// `paths` offset by `distance` engine units in one pass, round joins stepped
/// within `arc_tolerance` units, united under the non-zero rule.
inline ClipperLib::Paths one_pass_offset(const ClipperLib::Paths& paths, double distance, double arc_tolerance) {
    ClipperLib::ClipperOffset offsetter;
    offsetter.ArcTolerance = arc_tolerance;
    offsetter.AddPaths(paths, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths raw;
    offsetter.Execute(raw, distance);
    ClipperLib::Clipper clipper;
    clipper.AddPaths(raw, ClipperLib::ptSubject, true);
    ClipperLib::Paths united;
    clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return united;
}

}  // namespace ormavex::clipper_test
