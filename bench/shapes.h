#pragma once
// Large test shapes shared by the benchmarks.
#include <cmath>
#include <numbers>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// A closed star-like ring of radius about 100 mm with `points` vertices, a
/// sharp spike to 120 mm every `sharp_every` points.
inline CoordList star_ring(int points, int sharp_every) {
    CoordList ring;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * std::numbers::pi * i / points;
        const double r = (i % sharp_every == 0) ? 120.0 : 100.0;
        ring.push_back({r * std::cos(a), r * std::sin(a)});
    }
    ring.push_back(ring.front());
    return ring;
}

}  // namespace ormavex
