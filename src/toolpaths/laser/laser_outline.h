#pragma once
// 激光轮廓刀路: the outer boundary of a polygon traced a number of times at the
// surface, as a toolpath on the common base.
#include <cstdint>
#include <memory>
#include <string>

#include "toolpaths/base.h"

namespace ormavex {

/// Repeated laser cut along a polygon's exterior ring (holes are not traced).
class LaserOutlineToolpath : public BaseToolpath {
public:
    explicit LaserOutlineToolpath(Geometry geometry, std::int64_t num_passes = 1,
                                  std::shared_ptr<GCodeSettings> settings = nullptr);

    /// Passes around the outline; 0 or less gives no point.
    std::int64_t num_passes;

    /// The exterior ring's stored points (closing point included) at z = 0,
    /// `num_passes` times in one run without separators. Raises TypeError for a
    /// geometry that is not a polygon and ValueError for points with a third
    /// coordinate.
    PathPoints generate_path() override;
    std::string toolpath_name() const override { return "LaserOutlineToolpath"; }
};

}  // namespace ormavex
