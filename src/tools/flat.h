#pragma once
// Flat end mill: a cutter with a flat, square tip.
#include <string>

#include "tools/end_mill_data.h"

namespace ormavex {

/// Flat end mill with its stepover as a fraction of the diameter.
struct FlatEndMill : EndMillData {
    FlatEndMill() = default;
    explicit FlatEndMill(double diameter_) : diameter(diameter_) {}

    /// Cutting diameter, mm.
    double diameter = 0.0;
    /// Distance between passes as a fraction of the diameter.
    double stepover_ratio = 0.4;

    bool operator==(const FlatEndMill&) const = default;

    /// diameter x stepover_ratio; ValueError when the diameter is not a positive number.
    double get_stepover() const;
    /// diameter / 2.
    double get_radius() const;
    /// "平底刀 Ø6.0mm".
    std::string str() const;
};

}  // namespace ormavex
