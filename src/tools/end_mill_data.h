#pragma once
// What the catalogue entry of an end mill says besides its cutting shape.

namespace ormavex {

/// The catalogue data flat and ball-nose end mills share: carried for the
/// caller (the feeds and speed go into the program) and compared.
struct EndMillData {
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

    bool operator==(const EndMillData&) const = default;
};

}  // namespace ormavex
