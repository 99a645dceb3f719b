#pragma once
// Planar transforms of one geometry value: translate, rotate, scale and the two
// mirrors, about the bounding-box centre, the centroid or a given point.
#include <optional>
#include <string_view>

#include "geometry/geos_geometry.h"

namespace ormavex::transform {

/// Where a rotation or scaling is centred.
class Origin {
public:
    /// "center" (the bounding-box centre) or "centroid"; any other text is a ValueError.
    Origin(std::string_view name);  // NOLINT(google-explicit-constructor): reads like the keyword
    Origin(const char* name) : Origin(std::string_view(name)) {}  // NOLINT(google-explicit-constructor)
    /// An explicit point.
    Origin(Coord point) : kind_(Kind::Point), point_(point) {}  // NOLINT(google-explicit-constructor)
    Origin(double x, double y) : kind_(Kind::Point), point_{x, y} {}

    /// The origin's point for `geometry` (found before anything moves).
    Coord resolve(const Geometry& geometry) const;

private:
    enum class Kind {
        Center,    ///< halfway between the minimum and maximum x and y
        Centroid,  ///< the geometry's centroid
        Point,     ///< a given point
    };
    Kind kind_ = Kind::Center;
    Coord point_{};
};

/// Every coordinate moved by (x_offset, y_offset).
Geometry translate(const Geometry& geometry, double x_offset, double y_offset);

/// Turned by `angle` degrees (counter-clockwise for positive angles) about `origin`.
Geometry rotate(const Geometry& geometry, double angle, const Origin& origin = "center");

/// Distances from `origin` multiplied by `x_factor` along x and `y_factor` along
/// y (`x_factor` for both when `y_factor` has no value).
Geometry scale(const Geometry& geometry, double x_factor, std::optional<double> y_factor = std::nullopt,
               const Origin& origin = "center");

/// Reflected across the horizontal line through the bounding-box centre.
Geometry mirror_x(const Geometry& geometry);

/// Reflected across the vertical line through the bounding-box centre.
Geometry mirror_y(const Geometry& geometry);

}  // namespace ormavex::transform
