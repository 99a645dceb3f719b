// The basic shapes of a drawing as paths: rectangles with rounded corners,
// ellipses as exact quarter arcs, polylines and polygons.
#include "platform/svg/svg_document.h"

#include "platform/svg/svg_syntax.h"

namespace ormavex::svg {

using syntax::PI;

// The outline starts after the top left corner and runs along the top, right, bottom and left
// sides in turn. The radii are used as given, so the caller keeps rx within w / 2 and ry within h
// / 2.
Path Path::rectangle(double x, double y, double w, double h, double rx, double ry) {
    Path p;
    // Written as negations so that a NaN size, like a zero or negative one, gives a path without
    // segments.
    if (!(w > 0) || !(h > 0)) return p;
    auto& s = p.segments;
    if (rx == 0 || ry == 0) {
        Point a{x, y}, b{x + w, y}, c{x + w, y + h}, d{x, y + h};
        s = {Segment::move(a), Segment::line(a, b), Segment::line(b, c), Segment::line(c, d),
             Segment::close(d, a)};
        return p;
    }
    Point cur{x + rx, y};
    s.push_back(Segment::move(cur));
    auto line_to = [&](Point to) {
        // A side used up by its corners is left out: with x = 0, w = 10 and rx = 5 the top would
        // run from 5 to 5.
        if (!(to == cur)) s.push_back(Segment::line(cur, to));
        cur = to;
    };
    auto arc_to = [&](Point to) {
        if (auto a = Segment::arc_endpoints(cur, rx, ry, 0, false, true, to)) s.push_back(*a);
        cur = to;
    };
    line_to({x + w - rx, y});
    arc_to({x + w, y + ry});
    line_to({x + w, y + h - ry});
    arc_to({x + w - rx, y + h});
    line_to({x + rx, y + h});
    arc_to({x, y + h - ry});
    line_to({x, y + ry});
    arc_to({x + rx, y});
    s.push_back(Segment::close(cur, {x + rx, y}));
    return p;
}

Path Path::ellipse(double cx, double cy, double rx, double ry) {
    Path p;
    if (!(rx > 0) || !(ry > 0)) return p;
    // The first point is repeated at the end so that pts[i + 1] exists for the last quarter.
    Point pts[5] = {{cx + rx, cy}, {cx, cy + ry}, {cx - rx, cy}, {cx, cy - ry}, {cx + rx, cy}};
    auto& s = p.segments;
    s.push_back(Segment::move(pts[0]));
    for (int i = 0; i < 4; ++i) {
        // Quarter arcs in centre form, so each one is exact.
        double axes[4] = {rx, 0, 0, ry};
        Segment a = Segment::arc_centre({cx, cy}, axes, i * PI / 2, PI / 2);
        // Taking the ends from the table makes neighbouring arcs meet exactly, whatever rounding
        // the angles bring.
        a.start = pts[i];
        a.end = pts[i + 1];
        a.rx = rx;
        a.ry = ry;
        s.push_back(a);
    }
    s.push_back(Segment::close(pts[4], pts[0]));
    return p;
}

Path Path::polyline(const std::vector<double>& coords, bool closed) {
    Path p;
    if (coords.size() < 2) return p;
    Point first{coords[0], coords[1]}, cur = first;
    p.segments.push_back(Segment::move(first));
    // An odd last number is ignored: five coordinates give two points.
    for (std::size_t i = 2; i + 1 < coords.size(); i += 2) {
        Point q{coords[i], coords[i + 1]};
        p.segments.push_back(Segment::line(cur, q));
        cur = q;
    }
    if (closed) p.segments.push_back(Segment::close(cur, first));
    return p;
}

}  // namespace ormavex::svg
