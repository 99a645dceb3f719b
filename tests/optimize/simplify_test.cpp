#include "optimize/simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <pthread.h>

#include "utils/errors.h"

using namespace ormavex;

namespace {
Point3 P(double x, double y, double z) { return Point3(x, y, z); }
}  // namespace

TEST(DouglasPeucker, KeepsAPointOnlyStrictlyBeyondEpsilon) {
    struct Case { double mid_y; std::size_t kept; };
    const Case cases[] = {{0.003, 3}, {0.002, 2}, {0.001, 2}};
    for (const auto& c : cases) {
        PathPoints run{P(0, 0, 0), P(1, c.mid_y, 0), P(2, 0, 0)};
        PathPoints out = douglas_peucker(run, 0.002);
        ASSERT_EQ(out.size(), c.kept) << c.mid_y;
        EXPECT_EQ(out.front(), run.front());
        EXPECT_EQ(out.back(), run.back());
    }
}

TEST(DouglasPeucker, DistanceIsMeasuredToTheSegment) {
    Point3 a = P(0, 0, 0), b = P(2, 0, 0);
    EXPECT_NEAR(_point_to_line_distance_3d(P(3, 1, 0), a, b), 1.414213562, 1e-9);
    EXPECT_NEAR(_point_to_line_distance_3d(P(-1, 1, 0), a, b), 1.414213562, 1e-9);
    EXPECT_NEAR(_point_to_line_distance_3d(P(5, 5, 5), P(1, 1, 1), P(1, 1, 1)), 6.928203230, 1e-9);
    EXPECT_EQ(_point_to_line_distance_3d(P(1, 3, 4), a, b), 5.0);
}

TEST(DouglasPeucker, ClosedRunsSplitAtThePointFarthestFromTheCentroid) {
    PathPoints square{P(0, 0, 0), P(10, 0, 0), P(10, 10, 0), P(0, 10, 0), P(0, 0, 0)};
    EXPECT_EQ(douglas_peucker(square, 0.002), square);
    EXPECT_EQ(simplify_path(square), square);
    // With a huge epsilon only the split of the closed run survives: the centroid is
    // (4, 4, 0) because the repeated corner counts twice, so (10, 10) is farthest.
    EXPECT_EQ(douglas_peucker(square, 100.0), (PathPoints{P(0, 0, 0), P(10, 10, 0), P(0, 0, 0)}));

    PathPoints kite{P(0, 0, 0), P(4, 1, 0), P(4, -1, 0), P(0, 0, 0)};
    EXPECT_EQ(douglas_peucker(kite, 100.0), (PathPoints{P(0, 0, 0), P(4, 1, 0), P(0, 0, 0)}));
}

TEST(DouglasPeucker, CoincidentPointsCollapseToOne) {
    PathPoints same(4, P(1, 1, 1));
    EXPECT_EQ(douglas_peucker(same, 0.002), (PathPoints{P(1, 1, 1)}));
    EXPECT_EQ(simplify_path(same), (PathPoints{P(1, 1, 1)}));
}

TEST(DouglasPeucker, TinyClosedRingKeepsItsSplitPoint) {
    PathPoints ring{P(0, 0, 0), P(0.001, 0, 0), P(0.001, 0.001, 0), P(0, 0.001, 0), P(0, 0, 0)};
    EXPECT_EQ(douglas_peucker(ring, 0.002), (PathPoints{P(0, 0, 0), P(0.001, 0.001, 0), P(0, 0, 0)}));
    EXPECT_EQ(simplify_path(ring), (PathPoints{P(0, 0, 0)}));
}

TEST(DouglasPeucker, ReturnToAnEarlierPointIsClosedAtItsOwnLevel) {
    // The left half (0,0)->(5,0)->(0,0) has coinciding ends: it is split at (5, 0)
    // whatever the epsilon; the whole run is open.
    PathPoints run{P(0, 0, 0), P(5, 0, 0), P(0, 0, 0), P(0, 1, 0), P(0, 20, 0)};
    EXPECT_EQ(douglas_peucker(run, 1000.0), (PathPoints{P(0, 0, 0), P(0, 20, 0)}));
    EXPECT_EQ(douglas_peucker(run, 1.0),
              (PathPoints{P(0, 0, 0), P(5, 0, 0), P(0, 0, 0), P(0, 20, 0)}));
}

TEST(DouglasPeucker, ShortRunsComeBackUnchanged) {
    for (const PathPoints& run : {PathPoints{}, PathPoints{P(1, 2, 3)}, PathPoints{P(1, 2, 3), P(1, 2, 3)},
                                  PathPoints{P(0, 0, 0), P(4, 5, 6)}}) {
        EXPECT_EQ(douglas_peucker(run, 0.002), run);
        EXPECT_EQ(simplify_path(run), run);
    }
}

TEST(DouglasPeucker, NegativeOrNaNEpsilonIsAValueError) {
    PathPoints run{P(0, 0, 0), P(1, 1, 0), P(2, 0, 0)};
    EXPECT_THROW(douglas_peucker(run, -0.001), ValueError);
    EXPECT_THROW(simplify_path(run, -1.0), ValueError);
    EXPECT_THROW(simplify_path(run, std::numeric_limits<double>::quiet_NaN()), ValueError);
    EXPECT_THROW(simplify_path(PathPoints{}, -1.0), ValueError);
    EXPECT_EQ(douglas_peucker(run, 0.0).size(), 3u);
}

namespace {
struct SmallStackJob {
    PathPoints run;
    PathPoints out;
};
void* simplify_on_small_stack(void* arg) {
    auto* job = static_cast<SmallStackJob*>(arg);
    job->out = douglas_peucker(job->run, 1e-9);
    return nullptr;
}
}  // namespace

TEST(DouglasPeucker, DeepSplittingRunsOnASmallStack) {
    // A zigzag of growing amplitude: the point before the end is always farthest
    // from the chord, so every split peels off one point and the splitting is as
    // deep as the run is long. Run it on a 128 KiB stack, far too small for that
    // depth of calls.
    SmallStackJob job;
    const int n = 6000;
    for (int i = 0; i < n; ++i) job.run.push_back(P(i, (i % 2 ? -1.0 : 1.0) * i, 0));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, simplify_on_small_stack, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.out, job.run);
}

TEST(DouglasPeucker, SmallerEpsilonKeepsASuperset) {
    PathPoints run;
    for (int i = 0; i < 400; ++i) run.push_back(P(i * 0.05, std::sin(i * 0.3) * 0.02 * (i % 5), -0.01 * (i % 3)));
    PathPoints coarse = douglas_peucker(run, 0.01), fine = douglas_peucker(run, 0.001);
    EXPECT_LT(coarse.size(), fine.size());
    std::size_t j = 0;
    for (const auto& p : coarse) {
        while (j < fine.size() && !(fine[j] == p)) ++j;
        ASSERT_LT(j, fine.size());
    }
}

namespace {

/// Largest distance from an input point to the simplified polyline.
double largest_departure(const PathPoints& input, const PathPoints& result) {
    double worst = 0;
    for (const Point3& p : input) {
        double d = std::numeric_limits<double>::infinity();
        if (result.size() == 1) d = _point_to_line_distance_3d(p, result[0], result[0]);
        for (std::size_t i = 1; i < result.size(); ++i)
            d = std::min(d, _point_to_line_distance_3d(p, result[i - 1], result[i]));
        worst = std::max(worst, d);
    }
    return worst;
}

}  // namespace

TEST(SimplifyPath, LevelPointsGoOnlyWhereThePathStaysWithinEpsilon) {
    // A zigzag 0.01 mm high: every point is needed at 0.002 mm, none at 0.02 mm.
    PathPoints zigzag{P(0, 0, -1), P(0.2, 0.01, -1), P(0.4, 0, -1), P(0.6, 0.01, -1), P(0.8, 0, -1), P(1.0, 0.01, -1)};
    EXPECT_EQ(simplify_path(zigzag), zigzag);
    EXPECT_EQ(simplify_path(zigzag, 0.02), (PathPoints{P(0, 0, -1), P(1.0, 0.01, -1)}));
    // Straight level points closer than 0.5 mm are merged; a corner is not.
    PathPoints corner{P(0, 0, -1), P(0.1, 0, -1), P(0.2, 0, -1), P(0.3, 0, -1), P(0.3, 0.1, -1), P(0.3, 0.2, -1)};
    EXPECT_EQ(simplify_path(corner), (PathPoints{P(0, 0, -1), P(0.3, 0, -1), P(0.3, 0.2, -1)}));
}

TEST(SimplifyPath, ArcsOfACutterCentreKeepTheirShapeAtEveryRadius) {
    // Quarter arcs of 16 chords, as offsets of a sharp corner come out: the
    // simplified run never strays more than epsilon from the arc's points and
    // keeps points less than 0.5 mm apart where the radius needs them.
    for (double radius : {0.2, 0.25, 0.5, 1.0, 3.0}) {
        SCOPED_TRACE(radius);
        PathPoints arc{P(-5, -radius, -1)};
        for (int i = 0; i <= 16; ++i) {
            double a = -M_PI / 2 + i * M_PI / 32;
            arc.push_back(P(radius * std::cos(a), radius * std::sin(a), -1));
        }
        arc.push_back(P(radius, 5, -1));
        for (double eps : {0.002, 0.01, 0.1}) {
            PathPoints out = simplify_path(arc, eps);
            EXPECT_LE(largest_departure(arc, out), eps + 1e-12) << eps;
            if (eps == 0.1) {
                EXPECT_LT(out.size(), arc.size());
            }
        }
    }
}

TEST(SimplifyPath, HeightStepsStay) {
    PathPoints run{P(0, 0, 0), P(0.1, 0, -0.5), P(0.2, 0, -0.5), P(0.3, 0.05, -0.5), P(0.4, 0, -0.5)};
    // The 0.05 mm bump is kept at 0.002 and merged at 0.1.
    EXPECT_EQ(simplify_path(run), run);
    EXPECT_EQ(simplify_path(run, 0.1), (PathPoints{P(0, 0, 0), P(0.1, 0, -0.5), P(0.4, 0, -0.5)}));
}

TEST(SimplifyPath, ShortStepsGoOnlyWithinEpsilon) {
    // A 0.005 mm drop at the start is more than epsilon off the chord: it stays.
    PathPoints run{P(0, 0, 0), P(0, 0, -0.005), P(5, 0, -0.005)};
    EXPECT_EQ(simplify_path(run), run);
    EXPECT_EQ(simplify_path(run, 0.01), (PathPoints{P(0, 0, 0), P(5, 0, -0.005)}));
    // A short step in line with the next one goes.
    PathPoints inline_step{P(0, 0, 0), P(0.001, 0, 0), P(0.003, 0.0005, 0), P(5, 0, 0)};
    EXPECT_EQ(simplify_path(inline_step, 0.002), (PathPoints{P(0, 0, 0), P(5, 0, 0)}));

    // A run that never leaves epsilon and the minimum step around its start is its start.
    PathPoints collapse{P(0, 0, 0), P(0, 0, -0.001), P(0.001, 0, -0.001)};
    EXPECT_EQ(simplify_path(collapse), (PathPoints{P(0, 0, 0)}));
    PathPoints wider{P(0, 0, 0), P(0, 0, -0.004), P(0.003, 0, -0.002)};
    EXPECT_EQ(simplify_path(wider), wider);
    EXPECT_EQ(simplify_path(wider, 0.005), (PathPoints{P(0, 0, 0)}));
}

TEST(SimplifyPath, SimplificationRatio) {
    EXPECT_EQ(calculate_simplification_ratio(PathPoints(100), PathPoints(25)), 0.75);
    EXPECT_EQ(calculate_simplification_ratio(PathPoints{}, PathPoints(3)), 0.0);
    EXPECT_EQ(calculate_simplification_ratio(PathPoints(4), PathPoints(6)), -0.5);
}
