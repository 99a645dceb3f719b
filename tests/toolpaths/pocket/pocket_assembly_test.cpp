/*
 * Checks how _build_3d_paths turns flat rings into one list of 3D points, with a separator entry
 * between runs. Each test hands its rings and usually its depths straight to that method, so no
 * pocket region is needed. The expected lists fix the visiting order, the tool tags, the
 * simplification and the empty cases. Where only the order matters, split_runs cuts the list back
 * into runs and the first x of each run identifies its ring.
 */
#include <gtest/gtest.h>

#include "pocket_test_support.h"

namespace ormavex {
namespace {

using pocket::Rings;
using pocket_test::rect_ring;

PocketToolpath plain_toolpath() { return PocketToolpath(Geometry(), PocketParams(6.0, 2.0)); }

TEST(PocketAssembly, ClosedRingOnTwoLayersGivesElevenEntries) {
    auto tp = plain_toolpath();
    const Rings rings{rect_ring(0, 0, 10, 10)};
    // Five points per layer on two layers plus one separator between them: 5 + 1 + 5 = 11 entries.
    const PathPoints untagged = tp._build_3d_paths(rings, 2, std::nullopt, std::vector<double>{-1.0, -2.0});
    const PathPoints expected = {
        {0, 0, -1}, {10, 0, -1}, {10, 10, -1}, {0, 10, -1}, {0, 0, -1}, PATH_SEPARATOR,
        {0, 0, -2}, {10, 0, -2}, {10, 10, -2}, {0, 10, -2}, {0, 0, -2},
    };
    EXPECT_EQ(untagged, expected);

    const PathPoints tagged = tp._build_3d_paths(rings, 2, 0, std::vector<double>{-1.0, -2.0});
    ASSERT_EQ(tagged.size(), 11u);
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        EXPECT_EQ(tagged[i].tool, 0) << i;
        // Index 5 follows the five points of the first layer; the separator there must carry the
        // tool tag as well.
        EXPECT_EQ(tagged[i].separator, i == 5) << i;
        if (!tagged[i].separator) {
            EXPECT_EQ(tagged[i].x, expected[i].x);
            EXPECT_EQ(tagged[i].z, expected[i].z);
        }
    }
}

TEST(PocketAssembly, RingsAreOrderedByNearestStartFromTheOrigin) {
    auto tp = plain_toolpath();
    auto ring_at = [](double x) { return CoordList{{x, 0}, {x, 3}, {x + 2, 3}, {x + 2, 0}, {x, 0}}; };
    // Two depths are cut although the count argument is 1. The search restarts from the origin on
    // each layer: going on from the last ring at x = 10 would give 10, 5, 1 on the second.
    const PathPoints out = tp._build_3d_paths({ring_at(10), ring_at(1), ring_at(5)}, 1, std::nullopt,
                                              std::vector<double>{-1.0, -2.0});
    std::vector<double> starts;
    for (const auto& run : split_runs(out)) starts.push_back(run.front().x);
    EXPECT_EQ(starts, (std::vector<double>{1, 5, 10, 1, 5, 10}));
}

TEST(PocketAssembly, EqualDistancesKeepTheOrderOfTheRemainingRings) {
    auto tp = plain_toolpath();
    const CoordList up{{0, 5}, {3, 5}, {3, 8}};
    const CoordList right{{5, 0}, {5, 3}, {8, 3}};
    // Both runs start 5 mm from the origin, so the tie goes to the one listed first.
    const PathPoints out = tp._build_3d_paths({right, up}, 1, std::nullopt, std::vector<double>{-1.0});
    const auto runs = split_runs(out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].front().x, 5.0);
}

TEST(PocketAssembly, OpenRunIsLeftAtItsOwnEnd) {
    auto tp = plain_toolpath();
    const CoordList run{{0, 0}, {20, 0}};
    const CoordList near_origin{{1, 0}, {1, 2}, {3, 2}};
    const CoordList near_end{{19, 0}, {19, 2}, {17, 2}};
    // After the open run the position is (20, 0), not its start: near_end is 1 mm away and
    // near_origin 19 mm, hence 0, 19, 1.
    const PathPoints out = tp._build_3d_paths({run, near_origin, near_end}, 1, std::nullopt, std::vector<double>{-1.0});
    std::vector<double> starts;
    for (const auto& r : split_runs(out)) starts.push_back(r.front().x);
    EXPECT_EQ(starts, (std::vector<double>{0, 19, 1}));
}

TEST(PocketAssembly, DegenerateInputsGiveEmptyLists) {
    auto tp = plain_toolpath();
    EXPECT_TRUE(tp._build_3d_paths({}, 3).empty());
    EXPECT_TRUE(tp._build_3d_paths({CoordList{{1, 1}}, CoordList{}}, 3).empty());
    // An explicit empty depth list yields nothing; it does not fall back to the toolpath's own
    // layers.
    EXPECT_TRUE(tp._build_3d_paths({rect_ring(0, 0, 5, 5)}, 3, std::nullopt, std::vector<double>{}).empty());
}

TEST(PocketAssembly, LayerCountArgumentAndInputZDoNotChangeTheResult) {
    auto tp = plain_toolpath();  // layers -1, -2
    const Rings rings{rect_ring(0, 0, 10, 10)};
    const PathPoints a = tp._build_3d_paths(rings, 0);
    EXPECT_EQ(a, tp._build_3d_paths(rings, 99));
    ASSERT_EQ(split_runs(a).size(), 2u);
    EXPECT_EQ(a.front().z, -1.0);
    EXPECT_EQ(a.back().z, -2.0);
    EXPECT_FALSE(a.front().separator);
    EXPECT_FALSE(a.back().separator);
}

TEST(PocketAssembly, ThinPointsOfARingAreDroppedByTheSimplification) {
    auto tp = plain_toolpath();
    // Midpoints 0.25 mm apart along straight sides vanish; the corners stay.
    CoordList ring;
    // Steps of 0.25 are exact in binary, so the corner lands on exactly 10. Of the 43 points put
    // in, four remain.
    for (int i = 0; i <= 40; ++i) ring.push_back({i * 0.25, 0.0});
    ring.push_back({10, 10});
    ring.push_back({0, 0});
    const PathPoints out = tp._build_3d_paths({ring}, 1, std::nullopt, std::vector<double>{-1.0});
    EXPECT_EQ(out, (PathPoints{{0, 0, -1}, {10, 0, -1}, {10, 10, -1}, {0, 0, -1}}));
}

}  // namespace
}  // namespace ormavex
