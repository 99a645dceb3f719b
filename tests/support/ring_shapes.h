#pragma once
// Polygon rings of simple shapes shared by the geometry tests and benchmarks.
#include <cmath>

#include "geometry/geos_geometry.h"

namespace ormavex::shape_test {

/// A polygon whose closed ring has `n` vertices on an ellipse round (cx, cy).
inline Geometry ellipse(double cx, double cy, double rx, double ry, int n) {
    CoordList ring;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        ring.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return Geometry::polygon(ring);
}

}  // namespace ormavex::shape_test
