#pragma once
#include <numbers>

namespace ormavex {

/// Degrees to radians as degrees x (pi / 180), the factor rounded once, so that
/// tangents of the usual angles land on the same doubles as the original (tan of
/// 45 degrees is 0.9999999999999999).
inline double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }

}  // namespace ormavex
