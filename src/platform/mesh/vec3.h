#pragma once
// A point or direction in space, on its own: meshes hold it, and the
// arithmetic on it (vec3_math.h) is included only where it is done.

namespace ormavex {

/// A point or direction in space, mm.
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Vec3&) const = default;
};

}  // namespace ormavex
