#pragma once
#include <numbers>

namespace ormavex {

/// Degrees to radians as degrees x (pi / 180), the factor rounded once. The
/// printed tool figures depend on this exact rounding (tan of 45 degrees is
/// 0.9999999999999999, not 1).
inline double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }

}  // namespace ormavex
