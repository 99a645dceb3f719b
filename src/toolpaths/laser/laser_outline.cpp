/*
 * Turns a polygon's exterior ring into a flat point run, repeated once per pass, after refusing
 * geometry it cannot trace.
 */
#include "toolpaths/laser/laser_outline.h"

#include "utils/errors.h"

namespace ormavex {

LaserOutlineToolpath::LaserOutlineToolpath(Geometry geometry_, std::int64_t num_passes_,
                                           std::shared_ptr<GCodeSettings> settings_)
    : BaseToolpath(std::move(geometry_), std::move(settings_)), num_passes(num_passes_) {}

PathPoints LaserOutlineToolpath::generate_path() {
    // Null is tested first, so the type is only asked of real geometry.
    if (geometry.is_null() || geometry.type() != GeometryType::Polygon)
        throw TypeError(std::string("LaserOutlineToolpath traces a Polygon, not ") +
                        (geometry.is_null() ? "nothing" : geometry.type_name()));
    if (geometry.has_z()) throw ValueError("too many values to unpack (expected 2)");
    const CoordList ring = geometry.exterior();
    PathPoints points;
    // The guard keeps a negative count from becoming a huge size in the cast. A square's closed
    // ring stores 5 points, so 3 passes reserve 15.
    if (num_passes > 0) points.reserve(ring.size() * static_cast<std::size_t>(num_passes));
    for (std::int64_t pass = 0; pass < num_passes; ++pass)
        for (const Coord& c : ring) points.emplace_back(c.x, c.y, 0.0);
    return points;
}

}  // namespace ormavex
