// Path segments: lines, Béziers and elliptical arcs in centre form, their
// points, lengths and affine images.
#include "platform/svg/svg_document.h"

#include "platform/svg/svg_syntax.h"

#include <algorithm>
#include <cmath>

namespace ormavex::svg {

using syntax::deg2rad;
using syntax::PI;

namespace {

/// Semi-axis lengths of the ellipse that a 2×2 matrix makes of the unit circle.
void singular_values(const double m[4], double& s1, double& s2) {
    // Closed form for the singular values of a 2×2 matrix. For the diagonal matrix (3, 2), Q is
    // 2.5 and R is 0.5, giving 3 and 2. `s1` is the larger one whichever column it came from, so
    // (2, 3) gives 3 and 2 as well.
    double E = (m[0] + m[3]) / 2, F = (m[0] - m[3]) / 2;
    double G = (m[2] + m[1]) / 2, H = (m[2] - m[1]) / 2;
    double Q = std::hypot(E, H), R = std::hypot(F, G);
    s1 = Q + R;
    // Q² - R² equals the determinant, so Q is below R for a mirroring matrix; the absolute value
    // keeps the length positive.
    s2 = std::fabs(Q - R);
}

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr double GL_X[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                            0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
// Paired with the nodes by index. The weights sum to 2, the width of [-1, 1], which is why
// integrate() scales each sum by half the piece's width.
constexpr double GL_W[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                            0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

// Integrates `f` from `a` to `b` by applying the 8-point rule to `pieces` equal parts, at 8
// evaluations each. `pieces` must be at least 1. With `b` below `a` the step is negative and so is
// the sign of the result, which length() relies on for arcs of negative sweep.
template <class F>
double integrate(F&& f, double a, double b, int pieces) {
    double total = 0.0;
    double h = (b - a) / pieces;
    for (int i = 0; i < pieces; ++i) {
        double lo = a + h * i, hi = lo + h;
        double mid = (lo + hi) / 2, half = (hi - lo) / 2;
        double s = 0.0;
        for (int k = 0; k < 8; ++k) s += GL_W[k] * f(mid + half * GL_X[k]);
        total += s * half;
    }
    return total;
}

}  // namespace

// ---------------------------------------------------------------- Segments

const char* segment_kind_name(SegmentKind kind) {
    switch (kind) {
        case SegmentKind::Move: return "Move";
        case SegmentKind::Line: return "Line";
        case SegmentKind::CubicBezier: return "CubicBezier";
        case SegmentKind::QuadraticBezier: return "QuadraticBezier";
        case SegmentKind::Arc: return "Arc";
        case SegmentKind::Close: return "Close";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "Unknown";
}

Segment Segment::move(Point to) {
    Segment s;
    s.kind = SegmentKind::Move;
    s.start = to;
    s.end = to;
    return s;
}

Segment Segment::line(Point from, Point to) {
    Segment s;
    s.kind = SegmentKind::Line;
    s.start = from;
    s.end = to;
    return s;
}

Segment Segment::cubic(Point from, Point c1, Point c2, Point to) {
    Segment s;
    s.kind = SegmentKind::CubicBezier;
    s.start = from;
    s.control1 = c1;
    s.control2 = c2;
    s.end = to;
    return s;
}

Segment Segment::quadratic(Point from, Point c, Point to) {
    Segment s;
    s.kind = SegmentKind::QuadraticBezier;
    s.start = from;
    s.control = c;
    s.end = to;
    return s;
}

Segment Segment::close(Point from, Point to) {
    Segment s;
    s.kind = SegmentKind::Close;
    s.start = from;
    s.end = to;
    return s;
}

Segment Segment::arc_centre(Point centre, const double axes[4], double theta, double delta) {
    Segment s;
    s.kind = SegmentKind::Arc;
    s.centre = centre;
    std::copy(axes, axes + 4, s.axes);
    s.theta = theta;
    s.delta = delta;
    // Sorts the radii, so `rx` is the larger here even if the second column of `axes` is the
    // longer one. The end points below are evaluated from the fields set above, so those must come
    // first.
    singular_values(s.axes, s.rx, s.ry);
    s.start = s.arc_point(0.0);
    s.end = s.arc_point(1.0);
    return s;
}

std::optional<Segment> Segment::arc_endpoints(Point from, double rx, double ry, double rotation_deg,
                                              bool large_arc, bool sweep, Point to) {
    // Equal end points fix no unique ellipse. The comparison is exact, so points that differ only
    // slightly still go through the full conversion.
    if (from == to) return std::nullopt;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // Both radii are divisors below, so zero, infinite and NaN values have to leave here.
    if (rx == 0.0 || ry == 0.0 || !std::isfinite(rx) || !std::isfinite(ry)) return line(from, to);
    double phi = deg2rad(std::fmod(rotation_deg, 360.0));
    double cs = std::cos(phi), sn = std::sin(phi);
    double dx2 = (from.x - to.x) / 2, dy2 = (from.y - to.y) / 2;
    // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin:
    // `from` lies at (x1p, y1p) and `to` at its negative.
    double x1p = cs * dx2 + sn * dy2;
    double y1p = -sn * dx2 + cs * dy2;
    // Above 1, the ellipse is too small to reach both points. From (0, 0) to (10, 0) with radii 3,
    // lambda is 25/9, so the radii grow by 5/3 to 5 and the arc becomes a half circle about (5,
    // 0).
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1.0) {
        double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    double rx2 = rx * rx, ry2 = ry * ry;
    double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
    double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // After the radii are scaled up, `num` should be 0 but may round to just below it; the clamp
    // keeps the square root from giving NaN.
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    // Two ellipses pass through both points, and this sign picks the centre. From (0, 0) to (6, 0)
    // with radii 5, `coef` is 4/3: large 0 with sweep 1 gives centre (3, 4), while equal flags
    // give (3, -4).
    if (large_arc == sweep) coef = -coef;
    double cxp = coef * rx * y1p / ry;
    double cyp = -coef * ry * x1p / rx;
    Point centre{cs * cxp - sn * cyp + (from.x + to.x) / 2, sn * cxp + cs * cyp + (from.y + to.y) / 2};
    double t1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    double t2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    // The difference of the two angles may run the wrong way round, so a full turn is added or
    // taken to match `sweep`. In the example above with both flags set, it is about -1.287 and
    // becomes 4.996, the long way round.
    double dt = std::fmod(t2 - t1, 2 * PI);
    if (sweep && dt < 0) dt += 2 * PI;
    if (!sweep && dt > 0) dt -= 2 * PI;
    // Catches a rotation that is not finite and overflow from huge values, so that no arc with a
    // NaN centre or sweep is returned.
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(dt)) return line(from, to);
    Segment s;
    s.kind = SegmentKind::Arc;
    s.centre = centre;
    // Rotation times the radii: the first column is the `rx` semi-axis and the second the `ry`
    // one. The radii are stored unsorted, unlike in arc_centre().
    s.axes[0] = cs * rx;
    s.axes[1] = -sn * ry;
    s.axes[2] = sn * rx;
    s.axes[3] = cs * ry;
    s.theta = t1;
    s.delta = dt;
    s.rx = rx;
    s.ry = ry;
    // The given points are stored rather than recomputed from the angles, so rounding opens no gap
    // to the neighbouring segments.
    s.start = from;
    s.end = to;
    return s;
}

Point Segment::arc_point(double t) const {
    // `t` is not clamped; values outside 0 to 1 continue around the same ellipse.
    double th = theta + t * delta;
    double cs = std::cos(th), sn = std::sin(th);
    return {centre.x + axes[0] * cs + axes[1] * sn, centre.y + axes[2] * cs + axes[3] * sn};
}

std::vector<Point> Segment::npoint(const std::vector<double>& ts) const {
    std::vector<Point> out;
    out.reserve(ts.size());
    for (double t : ts) {
        // The ends are the segment's own end points, so rings close exactly.
        if (t == 0.0) out.push_back(start);
        else if (t == 1.0) out.push_back(end);
        else out.push_back(arc_point(t));
    }
    return out;
}

double Segment::length() const {
    auto dist = [](Point p, Point q) { return std::hypot(q.x - p.x, q.y - p.y); };
    switch (kind) {
        case SegmentKind::Move: return 0.0;
        case SegmentKind::Line:
        case SegmentKind::Close: return dist(start, end);
        case SegmentKind::Arc: {
            double ad = std::fabs(delta);
            // A circle (orthogonal axes of equal length) has an exact length.
            double r1 = std::hypot(axes[0], axes[2]), r2 = std::hypot(axes[1], axes[3]);
            // Exact comparisons: a circle whose axes have picked up rounding errors goes on to the
            // integration, which gives nearly the same length.
            bool orthogonal = axes[0] * axes[1] + axes[2] * axes[3] == 0.0;
            if (orthogonal && r1 == r2) return r1 * ad;
            // A zero or non-finite sweep must stop here, before the piece count is cast to int.
            if (!(ad > 0) || !std::isfinite(ad)) return 0.0;
            // One piece for each started π/16 of sweep, so a quarter turn takes 8 pieces.
            int pieces = std::max(1, static_cast<int>(std::ceil(ad / (PI / 16))));
            auto speed = [&](double th) {
                double cs = std::cos(th), sn = std::sin(th);
                return std::hypot(-axes[0] * sn + axes[1] * cs, -axes[2] * sn + axes[3] * cs);
            };
            // For a negative sweep the upper limit lies below `theta` and the integral comes out
            // negative; the last factor turns it positive again.
            return integrate(speed, theta, theta + ad * (delta < 0 ? -1 : 1), pieces) * (delta < 0 ? -1 : 1);
        }
        case SegmentKind::CubicBezier: {
            // Speed along the curve, the size of its derivative by `t`; its integral over 0 to 1
            // is the length.
            auto speed = [&](double t) {
                double u = 1 - t;
                double dx = 3 * u * u * (control1.x - start.x) + 6 * u * t * (control2.x - control1.x) +
                            3 * t * t * (end.x - control2.x);
                double dy = 3 * u * u * (control1.y - start.y) + 6 * u * t * (control2.y - control1.y) +
                            3 * t * t * (end.y - control2.y);
                return std::hypot(dx, dy);
            };
            return integrate(speed, 0.0, 1.0, 16);
        }
        case SegmentKind::QuadraticBezier: {
            auto speed = [&](double t) {
                double dx = 2 * (1 - t) * (control.x - start.x) + 2 * t * (end.x - control.x);
                double dy = 2 * (1 - t) * (control.y - start.y) + 2 * t * (end.y - control.y);
                return std::hypot(dx, dy);
            };
            return integrate(speed, 0.0, 1.0, 16);
        }
    }
    return 0.0;
}

Segment Segment::transformed(const Matrix& m) const {
    Segment s = *this;
    s.start = m.apply(start);
    s.end = m.apply(end);
    // An affine map of a Bézier is the Bézier of its mapped control points. Kinds without these
    // points have them mapped too, but do not use the result.
    s.control1 = m.apply(control1);
    s.control2 = m.apply(control2);
    s.control = m.apply(control);
    if (kind == SegmentKind::Arc) {
        s.centre = m.apply(centre);
        // Only the linear part of `m` acts on the axes, as the translation is already in the
        // centre. `theta` and `delta` stay as they are, even under a mirror, because the mapped
        // axes carry the change of direction.
        s.axes[0] = m.a * axes[0] + m.c * axes[2];
        s.axes[1] = m.a * axes[1] + m.c * axes[3];
        s.axes[2] = m.b * axes[0] + m.d * axes[2];
        s.axes[3] = m.b * axes[1] + m.d * axes[3];
        // True for uniform scaling with rotation, with or without a mirror. Both radii then grow
        // by the same factor and keep their order: scaling by 2 has determinant 4, so 3 becomes 6.
        // Other maps can change the ellipse's shape, and there the radii are derived anew, larger
        // first.
        bool similarity = (m.a == m.d && m.b == -m.c) || (m.a == -m.d && m.b == m.c);
        if (similarity) {
            double k = std::sqrt(std::fabs(m.determinant()));
            s.rx = rx * k;
            s.ry = ry * k;
        } else {
            singular_values(s.axes, s.rx, s.ry);
        }
    }
    return s;
}

}  // namespace ormavex::svg
