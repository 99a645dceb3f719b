#pragma once
// 激光填充刀路（往复扫描）: a laser fill as a toolpath on the common base, rows
// parallel to X whose direction alternates, rendered by the milling generator.
#include <memory>
#include <string>

#include "toolpaths/base.h"

namespace ormavex {

/// Zig-zag laser fill of a polygon or multi-polygon at the surface (z = 0).
class LaserFillToolpath : public BaseToolpath {
public:
    /// `line_spacing`: mm between rows; `angle`: kept for callers, the rows always
    /// run along X. Nothing is checked here.
    explicit LaserFillToolpath(Geometry geometry, double line_spacing = 0.1, double angle = 0.0,
                               std::shared_ptr<GCodeSettings> settings = nullptr);

    double line_spacing;
    double angle;

    /// Rows from the bottom of the bounds up while at most the top, `line_spacing`
    /// apart: even rows scanned towards +X, odd rows towards -X, the pieces of each
    /// row appended as the intersection gives them, all in one run without
    /// separators. Empty for an empty geometry. Raises ValueError for a spacing
    /// that is not greater than 0 or too fine for the shape, and for geometry with
    /// a third coordinate.
    PathPoints generate_path() override;
    std::string toolpath_name() const override { return "LaserFillToolpath"; }
};

}  // namespace ormavex
