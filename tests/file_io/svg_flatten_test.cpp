// Curve flattening: exact point counts, tolerance and edge cases.
#include "file_io/svg_reader_v5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace ormavex;
using svg::Point;
using svg::Segment;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double SCALE = 25.4 / 96.0;

Segment arc(const char* d) {
    svg::Path p = svg::Path::parse(d);
    EXPECT_EQ(p.segments.size(), 2u) << d;
    return p.segments.at(1);
}

/// Largest distance of the true curve `f(t)`, t in [0, 1], from the polyline
/// start + points, sampled finely between the points' parameters `ts`.
template <class F>
double max_deviation(F&& f, const std::vector<Point>& pts, const std::vector<double>& ts, double scale) {
    double worst = 0.0;
    Point prev = {f(0.0).x * scale, f(0.0).y * scale};
    double t_prev = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        Point a = prev, b = pts[i];
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        for (int k = 1; k < 64; ++k) {
            double t = t_prev + (ts[i] - t_prev) * k / 64.0;
            Point c = f(t);
            c = {c.x * scale, c.y * scale};
            double u = len2 > 0 ? std::clamp(((c.x - a.x) * dx + (c.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
            worst = std::max(worst, std::hypot(c.x - (a.x + u * dx), c.y - (a.y + u * dy)));
        }
        prev = b;
        t_prev = ts[i];
    }
    return worst;
}

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
    double u = 1 - t;
    return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

}  // namespace

TEST(CubicFlattening, DegenerateAndStraightCurvesGiveOnePoint) {
    struct Case {
        const char* what;
        Point p0, c1, c2, p3;
    };
    const Case cases[] = {
        {"four coincident points", {3, 4}, {3, 4}, {3, 4}, {3, 4}},
        {"controls on the chord", {0, 0}, {2, 0}, {7, 0}, {10, 0}},
        {"controls beyond the end on the chord's line", {0, 0}, {5, 0}, {20, 0}, {10, 0}},
        {"controls before the start on the line", {0, 0}, {-5, -5}, {3, 3}, {10, 10}},
    };
    for (const auto& c : cases) {
        auto pts = _adaptive_flatten_cubic_bezier(c.p0, c.c1, c.c2, c.p3, 0.005, 2.0);
        ASSERT_EQ(pts.size(), 1u) << c.what;
        EXPECT_EQ(pts[0], (Point{c.p3.x * 2.0, c.p3.y * 2.0})) << c.what;
    }
}

TEST(CubicFlattening, ClosedLoopIsMeasuredFromItsStart) {
    // Start and end coincide: the control points' distances from the start decide.
    auto loop = _adaptive_flatten_cubic_bezier({0, 0}, {10, 10}, {-10, 10}, {0, 0}, 0.005);
    EXPECT_GT(loop.size(), 8u);
    EXPECT_EQ(loop.back(), (Point{0, 0}));
    // Controls within the tolerance of the start: one point.
    auto tiny = _adaptive_flatten_cubic_bezier({0, 0}, {0.004, 0}, {0, 0.003}, {0, 0}, 0.005);
    EXPECT_EQ(tiny.size(), 1u);
}

TEST(CubicFlattening, DepthLimitBoundsThePointCount) {
    Point p0{0, 0}, c1{0, 10}, c2{10, 10}, p3{10, 0};
    struct Case {
        double flatness;
        int max_depth;
        std::size_t count;
    };
    const Case cases[] = {
        {0.0, MAX_SUBDIVISION_DEPTH, 2048},  // never flat enough: halved down to depth 11
        {0.0, 0, 2},                         // depth 0 measured, both halves at depth 1 emitted unmeasured
        {0.0, 3, 16},
        {100.0, MAX_SUBDIVISION_DEPTH, 1},   // flat enough at once
    };
    for (const auto& c : cases) {
        auto pts = _adaptive_flatten_cubic_bezier(p0, c1, c2, p3, c.flatness, 1.0, c.max_depth);
        EXPECT_EQ(pts.size(), c.count) << c.flatness << " " << c.max_depth;
        EXPECT_EQ(pts.back(), p3);
    }
}

TEST(CubicFlattening, ToleranceIsConvertedToInputUnitsAndComparedInclusively) {
    // At the reader's scale the tolerance is 0.005 / (25.4 / 96) = 0.01889763779527559 px.
    const double flatness_px = 0.005 / SCALE;
    EXPECT_DOUBLE_EQ(flatness_px, 0.01889763779527559);
    // Controls at exactly that distance from the chord: accepted (less or equal).
    auto at = _adaptive_flatten_cubic_bezier({0, 0}, {3, flatness_px}, {6, flatness_px}, {9, 0}, 0.005, SCALE);
    EXPECT_EQ(at.size(), 1u);
    auto over = _adaptive_flatten_cubic_bezier({0, 0}, {3, 0.0189}, {6, 0.0189}, {9, 0}, 0.005, SCALE);
    EXPECT_GT(over.size(), 1u);
    EXPECT_NEAR(over.back().x, 9 * SCALE, 1e-15);
}

TEST(CubicFlattening, ZeroOrNegativeScaleKeepsTheToleranceUnconverted) {
    // Scale 0: flatness_px = flatness; every output coordinate is multiplied by 0.
    auto zero = _adaptive_flatten_cubic_bezier({0, 0}, {3, 0.004}, {6, 0.004}, {9, 0}, 0.005, 0.0);
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0], (Point{0, 0}));
    auto neg = _adaptive_flatten_cubic_bezier({0, 0}, {3, 0.004}, {6, 0.004}, {9, 0}, 0.005, -2.0);
    ASSERT_EQ(neg.size(), 1u);
    EXPECT_EQ(neg[0], (Point{-18, 0}));
    auto neg_curved = _adaptive_flatten_cubic_bezier({0, 0}, {3, 0.006}, {6, 0.006}, {9, 0}, 0.005, -2.0);
    EXPECT_GT(neg_curved.size(), 1u);
}

TEST(CubicFlattening, FollowsTheCurveWithinTheTolerance) {
    Point p0{0, 0}, c1{0, 100}, c2{100, 100}, p3{100, 0};
    auto pts = _adaptive_flatten_cubic_bezier(p0, c1, c2, p3, 0.005, SCALE);
    ASSERT_GT(pts.size(), 10u);
    ASSERT_LT(pts.size(), 2048u);
    // Parameters of the emitted points: each is the end of a dyadic piece, so
    // recover t by nearest match on a fine grid.
    std::vector<double> ts;
    for (auto p : pts) {
        double best = 0, best_d = 1e300;
        for (int k = 0; k <= 4096; ++k) {
            Point c = cubic_at(p0, c1, c2, p3, k / 4096.0);
            double d = std::hypot(c.x * SCALE - p.x, c.y * SCALE - p.y);
            if (d < best_d) { best_d = d; best = k / 4096.0; }
        }
        EXPECT_LT(best_d, 1e-9);
        ts.push_back(best);
    }
    double dev = max_deviation([&](double t) { return cubic_at(p0, c1, c2, p3, t); }, pts, ts, SCALE);
    EXPECT_LE(dev, 0.005 + 1e-12);
}

TEST(QuadraticFlattening, IsTheCubicWithTwoThirdsControls) {
    Point s{1, 2}, c{7, 9}, e{12, -3};
    const double k = 0.6666666666666666;
    auto quad = _adaptive_flatten_quadratic_bezier(s, c, e, 0.005, SCALE);
    auto cubic = _adaptive_flatten_cubic_bezier(s, {s.x + k * (c.x - s.x), s.y + k * (c.y - s.y)},
                                                {e.x + k * (c.x - e.x), e.y + k * (c.y - e.y)}, e, 0.005, SCALE);
    EXPECT_GT(quad.size(), 1u);
    EXPECT_EQ(quad, cubic);
    EXPECT_EQ(_adaptive_flatten_quadratic_bezier(s, c, e, 0.0, 1.0, 2).size(), 8u);
}

TEST(ArcFlattening, SagittaRulePointCounts) {
    struct Case {
        const char* what;
        const char* d;
        double flatness;
        std::size_t count;
    };
    const Case cases[] = {
        // radius 10: chord 2·√(2·10·0.005 − 0.005²) = 0.6323764701504951; 15.708 / 0.6324 → 25
        {"quarter circle r 10", "M10 0 A10 10 0 0 1 0 10", 0.005, 25},
        // radius 0.1: 3 needed, at least 8
        {"quarter circle r 0.1", "M0.1 0 A0.1 0.1 0 0 1 0 0.1", 0.005, 8},
        // radius 0.004 below the tolerance: chord 2·r = 0.008
        {"quarter circle r 0.004", "M0.004 0 A0.004 0.004 0 0 1 0 0.004", 0.005, 8},
        // half circle r 10: 31.416 / 0.6324 → 50
        {"half circle r 10", "M10 0 A10 10 0 0 1 -10 0", 0.005, 50},
        // flatness 0 uses 1e-9 and is capped at 2^16 samples
        {"half circle r 10, flatness 0", "M10 0 A10 10 0 0 1 -10 0", 0.0, 65536},
        // ellipse 20 × 10: the tightest radius of curvature, min(400/10, 100/20) = 5,
        // chord 0.4471018, quarter perimeter 24.2211 → 55
        {"quarter ellipse 20 x 10", "M20 0 A20 10 0 0 1 0 10", 0.005, 55},
    };
    for (const auto& c : cases) {
        Segment s = arc(c.d);
        auto pts = _adaptive_flatten_arc(s, c.flatness, 1.0);
        EXPECT_EQ(pts.size(), c.count) << c.what;
        EXPECT_EQ(pts.back(), s.end) << c.what;
    }
}

TEST(ArcFlattening, SamplesAreEvenInTheParametricAngle) {
    Segment s = arc("M10 0 A10 10 0 0 1 0 10");
    auto pts = _adaptive_flatten_arc(s, 0.005, 1.0);
    ASSERT_EQ(pts.size(), 25u);
    for (std::size_t k = 1; k < 25; ++k) {
        double a = (PI / 2) * static_cast<double>(k) / 25.0;
        EXPECT_NEAR(pts[k - 1].x, 10 * std::cos(a), 1e-9);
        EXPECT_NEAR(pts[k - 1].y, 10 * std::sin(a), 1e-9);
    }
    EXPECT_EQ(pts.back(), (Point{0, 10}));
    // The scale multiplies the output and enters the count through the length in mm:
    // radius 20 mm, chord 2·√(2·20·0.005 − 0.005²) = 0.89441, 31.416 / 0.89441 → 36.
    auto scaled = _adaptive_flatten_arc(s, 0.005, 2.0);
    ASSERT_EQ(scaled.size(), 36u);
    EXPECT_EQ(scaled.back(), (Point{0, 20}));
}

TEST(ArcFlattening, EllipseStaysWithinTheToleranceEverywhere) {
    for (const char* d : {"M20 0 A20 10 0 0 1 0 10", "M0 0 A40 2 30 0 1 60 20", "M0 0 A3 30 0 1 0 5 5"}) {
        Segment s = arc(d);
        auto pts = _adaptive_flatten_arc(s, 0.005, 1.0);
        std::vector<double> ts;
        for (std::size_t k = 1; k <= pts.size(); ++k) ts.push_back(static_cast<double>(k) / pts.size());
        double dev = max_deviation([&](double t) { return s.arc_point(t); }, pts, ts, 1.0);
        EXPECT_LE(dev, 0.005 * 1.0001) << d;
    }
}

TEST(ArcFlattening, DegenerateRadiiUseLengthOverPi) {
    // A half circle of radius 10/π is 10 mm long.
    Segment s = *Segment::arc_endpoints({0, 0}, 10 / PI, 10 / PI, 0, false, true, {20 / PI, 0});
    ASSERT_NEAR(s.length(), 10.0, 1e-12);
    s.rx = 0;
    s.ry = 0;
    EXPECT_EQ(_adaptive_flatten_arc(s, 0.005, 1.0).size(), 29u);  // radius 10/π = 3.183098861837907
    s.ry = 5;
    EXPECT_EQ(_adaptive_flatten_arc(s, 0.005, 1.0).size(), 23u);  // radius 5
}

TEST(ArcFlattening, ZeroLengthStillAsksForEightPoints) {
    double axes[4] = {2, 0, 0, 2};
    Segment s = Segment::arc_centre({1, 1}, axes, 0.3, 0.0);
    EXPECT_EQ(s.length(), 0.0);
    EXPECT_EQ(_adaptive_flatten_arc(s, 0.005, 1.0).size(), 8u);
}

TEST(ArcFlattening, FallsBackToTheEndPoint) {
    // Not an arc: only its end, scaled.
    Segment line = Segment::line({0, 0}, {4, 6});
    auto pts = _adaptive_flatten_arc(line, 0.005, 0.5);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0], (Point{2, 3}));
    // A length that is not finite.
    Segment s = arc("M10 0 A10 10 0 0 1 0 10");
    s.axes[0] = INFINITY;
    EXPECT_FALSE(std::isfinite(s.length()));
    auto inf = _adaptive_flatten_arc(s, 0.005, 2.0);
    ASSERT_EQ(inf.size(), 1u);
    EXPECT_EQ(inf[0], (Point{0, 20}));
    // A radius that is not a number.
    Segment n = arc("M10 0 A10 10 0 0 1 0 10");
    n.rx = NAN;
    EXPECT_EQ(_adaptive_flatten_arc(n, 0.005, 1.0).size(), 1u);
}

TEST(ArcFlattening, DepthLimitCapsTheSamples) {
    Segment s = arc("M10 0 A10 10 0 0 1 -10 0");
    EXPECT_EQ(_adaptive_flatten_arc(s, 0.0, 1.0, 2).size(), 256u);  // 1 << (2 + 6)
    EXPECT_EQ(_adaptive_flatten_arc(s, 0.0, 1.0, 0).size(), 64u);
}
