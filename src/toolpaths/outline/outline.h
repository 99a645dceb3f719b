#pragma once
// The profile toolpath: cuts along a shape's lines, inside or outside them by
// the tool radius, in depth layers from the start depth to the final depth,
// leaving holding tabs on the lowest layers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/corner_arcs.h"
#include "geometry/geos_geometry.h"
#include "toolpaths/base.h"
#include "toolpaths/outline/outline_params.h"
#include "toolpaths/outline/outline_tabs.h"

namespace ormavex {

/// Profile toolpath of one drawing element.
class OutlineToolpath : public BaseToolpath, public OutlineTabPlanning {
public:
    /// `geometry`: a polygon, multi-polygon, line string, multi-line string or
    /// geometry collection in mm. A null `settings` becomes a new default record.
    OutlineToolpath(Geometry geometry, OutlineParams params, std::shared_ptr<GCodeSettings> settings = nullptr);

    /// Half the tool diameter, the offset of inside and outside profiles.
    double tool_radius;

    /// Every contour of the (offset) geometry through all its depth layers,
    /// shallowest first, one separator between contours and before every layer
    /// but the first of an open contour. Raises ValueError for a depth per pass
    /// that is zero or not finite, or a schedule of more than a million layers.
    PathPoints generate_path() override;
    std::string toolpath_name() const override { return "OutlineToolpath"; }

    /// The rings and lines of `geom` in order (a polygon's exterior, then its
    /// holes; collections member by member); empty for a null or empty value.
    std::vector<Geometry> _collect_all_geometries(const Geometry& geom) const;
    /// The geometry whose contours are cut: the geometry itself on the line, else
    /// its offset by the tool radius (inward for INSIDE, outward otherwise); no
    /// value when the offset leaves nothing or the geometry is not polygonal.
    std::optional<Geometry> _get_offset_geometry() const;
    /// What the corner rounding asks of the shape, made once for all its contours:
    /// its corners found by position, and the shape and its lines prepared for the
    /// tests of redrawn points when the first one is asked.
    struct ShapeCorners {
        CornerIndex index;
        std::optional<PreparedGeometry> shape, edges;
    };
    /// The corners of every ring and line of the geometry; empty when no contour is rounded.
    std::optional<ShapeCorners> _shape_corners() const;
    /// An offset contour with its arcs round sharp corners of the shape redrawn
    /// outward with fewer points, where the cutter still keeps its radius from the shape.
    CoordList _round_corners_outward(const CoordList& contour, std::optional<ShapeCorners>& corners) const;
    /// Whether the kept material lies inside a closed contour of the offset
    /// geometry (round an outside profile's shape, or an inside profile's island),
    /// told by the offset's contour directions.
    bool _encloses_kept_material(const CoordList& contour) const;
    /// Turns a closed offset contour to the milling direction: climb runs with
    /// the kept material on the right of the clockwise-turning cutter, conventional
    /// against it. Contours on the line keep their drawn order.
    void _orient_for_milling(CoordList& contour) const;
    /// The planar points of the contour with the most points, without depths.
    CoordList generate_outline_only() const;
    /// The points of one geometry's outer line: a polygon's exterior, a line's or
    /// point's coordinates; a multi-part value raises NotImplementedError.
    CoordList _extract_contour(const Geometry& geom) const;
};

/// Renders the profile of `polygon` as a complete milling program.
std::string generate_outline_gcode(Geometry polygon, OutlineParams params,
                                   std::shared_ptr<GCodeSettings> settings = nullptr);

}  // namespace ormavex
