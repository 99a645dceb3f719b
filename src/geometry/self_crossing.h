#pragma once
// Polygons whose rings cross themselves: how often they cross, and the area
// they enclose, found without GEOS's zero-width buffer when that would have to
// node hundreds of thousands of crossings (a ring drawn round the same circle
// many times costs it gigabytes).
#include <cstddef>

#include "geometry/geos_geometry.h"
#include "utils/errors.h"

namespace ormavex {

/// Most crossings between the edges of a polygon's rings that GEOS's
/// zero-width buffer is left to resolve (a few megabytes and a fraction of a
/// second); more go through Clipper's union.
inline constexpr std::size_t GEOS_REPAIR_MAX_CROSSINGS = 20'000;

/// Most crossings a polygon's rings may have at all: beyond, even the union's
/// sweep would hold a node per crossing, and the shape is refused.
inline constexpr std::size_t MAX_RING_CROSSINGS = 4'000'000;

/// A polygon refused for the number of its rings' crossings.
class ShapeTooComplex : public ValueError {
public:
    using ValueError::ValueError;
};

/// Number of points where two edges of the polygon's (or multi-polygon's)
/// rings meet, edges that follow each other along a ring aside; counting stops
/// once it passes `limit`, and a shape whose edges take more than a few tens
/// of millions of pairwise tests (some 200 million) counts as `limit` + 1 too.
std::size_t count_ring_crossings(const Geometry& polygonal, std::size_t limit);

/// The area an invalid polygon or multi-polygon encloses, as its zero-width
/// buffer gives it: the points each ring winds round in its own sense (the
/// sense GEOS finds for it), less the holes. Up to GEOS_REPAIR_MAX_CROSSINGS
/// crossings this is GEOS's buffer itself; above, Clipper's union of the rings
/// with the same winding rule, on a grid of a millionth of a millimetre.
/// ShapeTooComplex above MAX_RING_CROSSINGS crossings.
Geometry repair_polygon(const Geometry& polygonal);

}  // namespace ormavex
