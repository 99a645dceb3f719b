/*
 * Rotation, scaling and both mirrors first turn their origin into one fixed point measured on the
 * untransformed input, then hand the coordinate work to the geometry's own methods; translation
 * needs no origin.
 */
#include "geometry/transform.h"

#include <string>

#include "utils/errors.h"

namespace ormavex::transform {

// The match is exact and case-sensitive, so "Center" throws.
Origin::Origin(std::string_view name) {
    if (name == "center") {
        kind_ = Kind::Center;
    } else if (name == "centroid") {
        kind_ = Kind::Centroid;
    } else {
        throw ValueError("'origin' keyword not in ('center', 'centroid') or a coordinate pair: '" +
                         std::string(name) + "'");
    }
}

Coord Origin::resolve(const Geometry& geometry) const {
    switch (kind_) {
        case Kind::Center: {
            const Bounds b = geometry.bounds();
            return {(b.maxx + b.minx) / 2.0, (b.maxy + b.miny) / 2.0};
        }
        case Kind::Centroid:
            return geometry.centroid().point_coord();
        // An explicit point ignores the geometry and falls out to the stored coordinates.
        case Kind::Point:
            break;
    }
    return point_;
}

Geometry translate(const Geometry& geometry, double x_offset, double y_offset) {
    return geometry.translate(x_offset, y_offset);
}

Geometry rotate(const Geometry& geometry, double angle, const Origin& origin) {
    // Empty input returns before the origin is resolved, as it has no extent to centre on.
    if (geometry.is_empty()) return geometry;
    return geometry.rotate(angle, origin.resolve(geometry));
}

Geometry scale(const Geometry& geometry, double x_factor, std::optional<double> y_factor, const Origin& origin) {
    if (geometry.is_empty()) return geometry;
    return geometry.scale(x_factor, y_factor.value_or(x_factor), origin.resolve(geometry));
}

// With y from 2 to 6 the centre is 4, so y = 6 maps to 4 - (6 - 4) = 2 and the bounds stay put.
Geometry mirror_x(const Geometry& geometry) { return scale(geometry, 1.0, -1.0, "center"); }

Geometry mirror_y(const Geometry& geometry) { return scale(geometry, -1.0, 1.0, "center"); }

}  // namespace ormavex::transform
