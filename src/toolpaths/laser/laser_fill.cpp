/*
 * Fills a shape with horizontal scan rows by intersecting one full-width line per row with the
 * geometry. The bounds fix where rows start and end, the spacing checks guarantee that the row
 * loop finishes, and whatever line pieces the intersection yields go through append_planar into a
 * single point run at z = 0.
 */
#include "toolpaths/laser/laser_fill.h"

#include "toolpaths/laser/fill.h"
#include "platform/interrupt.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

LaserFillToolpath::LaserFillToolpath(Geometry geometry_, double line_spacing_, double angle_,
                                     std::shared_ptr<GCodeSettings> settings_)
    : BaseToolpath(std::move(geometry_), std::move(settings_)), line_spacing(line_spacing_), angle(angle_) {}

namespace {

void append_planar(const Geometry& line, PathPoints& points) {
    // Refuses the whole fill instead of silently dropping a third coordinate.
    if (line.has_z()) throw ValueError("too many values to unpack (expected 2)");
    for (const Coord& c : line.coords()) points.emplace_back(c.x, c.y, 0.0);
}

}  // namespace

PathPoints LaserFillToolpath::generate_path() {
    PathPoints points;
    if (geometry.is_null() || geometry.is_empty()) return points;
    const Bounds b = geometry.bounds();
    // Written as a negation so that a NaN spacing is refused too.
    if (!(line_spacing > 0.0))
        throw ValueError("Line spacing must be greater than 0, got " + float_repr(line_spacing));
    // The two equality tests catch a spacing so small beside the coordinates that adding it
    // changes nothing; y would then never pass the top and the loop would not end.
    if ((b.maxy - b.miny) / line_spacing > MAX_FILL_SCAN_LINES || b.miny + line_spacing == b.miny ||
        b.maxy + line_spacing == b.maxy)
        throw ValueError("Line spacing " + float_repr(line_spacing) + " is too fine for a shape " +
                         float_repr(b.maxy - b.miny) + " mm across");

    double y = b.miny;
    long row = 0;
    // Bounds from 0 to 1 with spacing 0.5 give rows at 0, 0.5 and 1, the middle one scanned
    // towards -X.
    while (y <= b.maxy) {
        check_interrupt();
        const bool forward = row % 2 == 0;
        const Geometry scan_line = Geometry::line_string(
            {{forward ? b.minx : b.maxx, y}, {forward ? b.maxx : b.minx, y}});
        const Geometry hit = geometry.intersection(scan_line);
        if (!hit.is_empty()) {
            // A row that only touches a corner yields a point, which adds nothing; the row is
            // still counted, so direction follows the row number.
            if (hit.type() == GeometryType::LineString) {
                append_planar(hit, points);
            } else if (hit.type() == GeometryType::MultiLineString) {
                for (const auto& line : hit.parts()) append_planar(line, points);
            }
        }
        y += line_spacing;
        ++row;
    }
    return points;
}

}  // namespace ormavex
