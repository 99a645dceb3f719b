#pragma once
// Dense rings made lighter for a round-joined offset: narrow notches on the
// side the offset moves away from are bridged by short chords. Offsetting the
// bridged ring by r instead of the ring itself moves the result outward by at
// most sqrt(r^2 + c^2/4) - r for chords of length c, and never inward.
#include <polyclipping/clipper.hpp>

namespace ormavex {

/// Rings of at least this many vertices are bridged before they are offset;
/// below it the offsetter's own cost stays small even on zigzag outlines.
inline constexpr std::size_t DENSE_RING_VERTICES = 20000;

/// Longest chord (in the ring's units) that moves an offset by `distance` out
/// by at most `deviation`.
double notch_chord_limit(double distance, double deviation);

/// The closed integer ring `ring` with stretches that turn toward its right
/// (`fill_right` true: notches into material kept on the left) or toward its
/// left replaced by chords no longer than `max_chord`; consecutive repeated
/// points go. Every chord has all the points it replaces on the bridged side
/// and meets no other edge of the ring nor another chord, so the bridged ring
/// crosses itself only where the ring itself does.
ClipperLib::Path fill_narrow_notches(const ClipperLib::Path& ring, bool fill_right, double max_chord);

}  // namespace ormavex
