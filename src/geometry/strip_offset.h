#pragma once
// Offset of one large region strip by strip.
//
// The clipping engine's offset of a single polygon with thousands of holes
// costs far more than linear time: every edge meets every sweep line that
// crosses it, so doubling the region's width more than doubles the work. A
// point of an offset depends only on the region within the offset distance
// around it, so the region can be cut into vertical strips, each strip offset
// on its own with a margin wider than that distance, trimmed back to its own
// width and the trimmed pieces united again. The result matches the one-pass
// offset up to the engine's rounding of points (a unit or two) and the order
// and start points of its rings.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <polyclipping/clipper.hpp>

namespace ormavex {

/// Offsets one list of closed paths (non-zero rule).
using PathsOffset = std::function<ClipperLib::Paths(const ClipperLib::Paths&)>;

/// The work of one sweep of the clipping engine over `paths`, estimated as
/// the number of pairs of an edge and a scanbeam (the band between two
/// neighbouring distinct y of the vertices) that the edge crosses: the sweep
/// visits every edge once in every scanbeam it spans. Short edges give about
/// one pair each; thousands of long slivers side by side give thousands.
std::size_t sweep_pairs(const ClipperLib::Paths& paths);

/// Offsets `paths` by `distance` (Clipper units, grown when positive, shrunk
/// when negative) through `offset_piece`, which must offset by that same
/// distance with round joins and return a non-zero union, applied to about
/// `strip_count` vertical strips of the region (cut at quantiles of the points'
/// x so that they hold similar numbers of points), on all cores. The strips
/// are united with the non-zero rule. Fewer than two strips, or a failure of
/// the clipping engine while cutting or uniting, gives `offset_piece(paths)`.
/// The result does not depend on the number of threads.
ClipperLib::Paths offset_by_strips(const ClipperLib::Paths& paths, double distance, std::size_t strip_count,
                                   const PathsOffset& offset_piece);

/// Applies `local_operation` to `paths` strip by strip and joins the strips
/// only where they meet. The operation must be local: each point of its result
/// (a non-zero union, as the engine writes it) depends only on the region
/// within `reach` (Clipper units) of it. The region is cut into about
/// `strip_count` vertical strips (at quantiles of the points' x), each strip
/// with a margin wider than `reach` goes through the operation on its own, on
/// all cores, and the result is trimmed back to the strip. A trimmed ring that
/// keeps clear of the strip's edges is a whole ring of the result and is kept
/// as it is; only the rings at the seams are united with the non-zero rule,
/// so no sweep of the engine runs over the whole width. The united rings come
/// first, then the kept rings strip by strip, each strip's in the order the
/// engine wrote them: the result does not depend on the number of threads.
/// It holds the same region as `local_operation(paths)` up to the engine's
/// rounding of points (a unit or two), with rings in another order and
/// starting elsewhere. Fewer than two strips, or a failure of the engine while
/// cutting or uniting, gives `local_operation(paths)`.
ClipperLib::Paths apply_by_strips_joined_at_seams(const ClipperLib::Paths& paths, double reach,
                                                  double seam_tolerance, std::size_t strip_count,
                                                  const PathsOffset& local_operation);

/// A list of paths (or none: a union that was not made) as bytes and back, for
/// a call made in a child process; RuntimeError for bytes cut short.
std::string encode_union(const std::optional<ClipperLib::Paths>& united);
std::optional<ClipperLib::Paths> decode_union(const std::string& bytes);

}  // namespace ormavex
