#pragma once
// Flat end mill: a cutter with a flat, square tip.
#include <string>

namespace ormavex {

/// Flat end mill with its stepover as a fraction of the diameter.
struct FlatEndMill {
    /// Cutting diameter, mm.
    double diameter = 0.0;
    /// Descriptive only.
    int flute_count = 2;
    double flute_length = 20.0;
    double total_length = 50.0;
    double shank_diameter = 3.175;
    /// Cutting feed, mm/min.
    int feed_rate = 800;
    /// Plunge feed, mm/min.
    int plunge_rate = 100;
    /// RPM.
    int spindle_speed = 12000;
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
