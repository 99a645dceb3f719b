// Stacked pockets into depth slices.
#include "geometry/pocket_boolean.h"

#include "platform/parallel.h"
#include "utils/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ormavex;

namespace {

PocketShape shape(const char* wkt, double depth, long long cut_order = 0) {
    return {Geometry::from_wkt(wkt), depth, cut_order};
}

const char* SQUARE_A = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";
const char* SQUARE_B = "POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))";
const char* FAR = "POLYGON ((100 0, 110 0, 110 10, 100 10, 100 0))";

struct Slice {
    double start, target;
    double area;
};

void expect_slices(const std::vector<PocketSlice>& got, const std::vector<Slice>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        const auto& s = got[k];
        EXPECT_EQ(s.start_depth, want[k].start) << what << " slice " << k;
        EXPECT_EQ(s.target_depth, want[k].target) << what << " slice " << k;
        EXPECT_NEAR(s.geometry.area(), want[k].area, 1e-9) << what << " slice " << k;
        EXPECT_EQ(s.layer, static_cast<long long>(k)) << what << " slice " << k;
    }
}

}  // namespace

TEST(PocketBoolean, SlicesByDepthPerPass) {
    struct Case {
        const char* what;
        std::vector<PocketShape> in;
        double per_pass;
        std::vector<Slice> slices;
    };
    const std::vector<Case> cases = {
        {"depth 3 in passes of 1", {shape(SQUARE_A, 3)}, 1.0, {{0, 1, 100}, {1, 2, 100}, {2, 3, 100}}},
        {"depth 2.5 ends at 2.5", {shape(SQUARE_A, 2.5)}, 1.0, {{0, 1, 100}, {1, 2, 100}, {2, 2.5, 100}}},
        {"negative depths slice as positive", {shape(SQUARE_A, -3)}, 1.0,
         {{0, 1, 100}, {1, 2, 100}, {2, 3, 100}}},
        {"depth 2 beside depth 4",
         {shape(SQUARE_A, 2), shape(FAR, 4)}, 1.0,
         {{0, 1, 200}, {1, 2, 200}, {2, 3, 100}, {3, 4, 100}}},
        {"depth 2.00005 takes no part in the slice from 2", {shape(SQUARE_A, 2.00005)}, 1.0,
         {{0, 1, 100}, {1, 2, 100}}},
        {"A (3, order 2) over B (5, order 1)",
         {shape(SQUARE_B, 5, 1), shape(SQUARE_A, 3, 2)}, 2.0,
         // A's floor at 3 splits the slice from 2 to 4: A stops at its floor.
         {{0, 2, 150}, {2, 3, 150}, {3, 4, 50}, {4, 5, 50}}},
        {"floors at 2 and 5 inside passes of 1.5",
         {shape(SQUARE_A, 2), shape(FAR, 5)}, 1.5,
         {{0, 1.5, 200}, {1.5, 2, 200}, {2, 3, 100}, {3, 4.5, 100}, {4.5, 5, 100}}},
        {"all depths 0: one slice tried, none made", {shape(SQUARE_A, 0)}, 1.0, {}},
        {"negative depth per pass: no slices", {shape(SQUARE_A, 3)}, -1.0, {}},
    };
    for (const auto& c : cases) {
        auto out = GeometryBooleanProcessor::slice_pockets(c.in, c.per_pass);
        expect_slices(out, c.slices, c.what);
    }
}

TEST(PocketBoolean, HigherCutOrderHidesWhatItCovers) {
    // B is drawn first but A has the higher cut order: A is whole, B loses the overlap.
    auto a = shape(SQUARE_A, 3, 2), b = shape(SQUARE_B, 5, 1);
    auto out = GeometryBooleanProcessor::slice_pockets({b, a}, 2.0);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[2].geometry.equals(Geometry::from_wkt("POLYGON ((10 0, 15 0, 15 10, 10 10, 10 0))")));
    // Equal cut orders: the first in the input is on top and keeps the overlap.
    auto b0 = shape(SQUARE_B, 5, 0), a0 = shape(SQUARE_A, 3, 0);
    auto eq = GeometryBooleanProcessor::slice_pockets({a0, b0}, 2.0);
    EXPECT_TRUE(eq[2].geometry.equals(Geometry::from_wkt("POLYGON ((10 0, 15 0, 15 10, 10 10, 10 0))")));
    auto eq2 = GeometryBooleanProcessor::slice_pockets({b0, a0}, 2.0);
    ASSERT_EQ(eq2.size(), 4u);
    EXPECT_TRUE(eq2[2].geometry.equals(Geometry::from_wkt(SQUARE_B)));
}

TEST(PocketBoolean, CoveredPocketCountsForNothing) {
    auto top = shape(SQUARE_A, 1, 5);
    auto hidden = shape("POLYGON ((2 2, 8 2, 8 8, 2 8, 2 2))", 9, 1);
    auto out = GeometryBooleanProcessor::slice_pockets({hidden, top}, 1.0);
    ASSERT_EQ(out.size(), 1u);  // the hidden pocket's depth 9 does not count
    EXPECT_EQ(out[0].target_depth, 1.0);
}

TEST(PocketBoolean, EmptyListsAndEmptyOutlinesMakeNoSlice) {
    EXPECT_TRUE(GeometryBooleanProcessor::slice_pockets({}, 1.0).empty());
    // An empty outline is no pocket: it is neither sliced nor reported as covered.
    std::vector<std::size_t> covered;
    auto out = GeometryBooleanProcessor::slice_pockets({shape("POLYGON EMPTY", 2), shape(FAR, 2)}, 1.0, &covered);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0].geometry.area(), 100.0, 1e-9);
    EXPECT_TRUE(covered.empty());
}

TEST(PocketBoolean, BowTieIsRepairedBeforeTheOverlay) {
    auto bow = shape("POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))", 1);
    auto out = GeometryBooleanProcessor::slice_pockets({bow}, 1.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].geometry.is_valid());
    EXPECT_GT(out[0].geometry.area(), 0.0);
}

TEST(PocketBoolean, BadDepthPerPass) {
    auto p = shape(SQUARE_A, 3);
    EXPECT_THROW(GeometryBooleanProcessor::slice_pockets({p}, 0.0), ZeroDivisionError);
    EXPECT_THROW(GeometryBooleanProcessor::slice_pockets({p}, NAN), ValueError);
    // 3 mm in passes of 0.0001 mm would be 30000 slices.
    try {
        GeometryBooleanProcessor::slice_pockets({p}, 0.0001);
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "Pocket depth 3.0 mm at 0.0001 mm per pass needs more than 10000 slices");
    }
    EXPECT_EQ(GeometryBooleanProcessor::slice_pockets({p}, 0.0003).size(), 10000u);
}

TEST(PocketBoolean, ManyOverlappingDiscsSliceAsEachShowsUnderAllDrawnBefore) {
    // 400 discs of 64 sides in a band two discs high, each overlapping about
    // ten others, at depths 1 to 7 mm: the united outline of the discs drawn
    // before the last ones holds several thousand points. Each slice must hold
    // exactly what shows of every disc deeper than its top under all discs
    // drawn before it.
    std::vector<PocketShape> pockets;
    std::vector<Geometry> discs;
    for (int i = 0; i < 400; ++i) {
        PocketShape e;
        e.geometry = Geometry::point((i / 2) * 1.5, (i % 2) * 2.0 + 0.01 * (i % 5)).buffer(3.0);
        e.target_depth = 1.0 + (i * 3) % 7;
        discs.push_back(e.geometry);
        pockets.push_back(std::move(e));
    }
    // One disc wholly under the first: never seen, reported as covered.
    PocketShape hidden;
    hidden.geometry = Geometry::point(0.5, 0.0).buffer(1.0);
    hidden.target_depth = 9.0;
    pockets.push_back(hidden);

    std::vector<std::size_t> covered;
    const auto slices = GeometryBooleanProcessor::slice_pockets(pockets, 1.0, &covered);
    EXPECT_EQ(covered, std::vector<std::size_t>{400});
    std::vector<Geometry> shown{discs[0]};
    Geometry drawn_before = discs[0];
    for (std::size_t i = 1; i < discs.size(); ++i) {
        shown.push_back(discs[i].difference(drawn_before));
        drawn_before = drawn_before.unite(discs[i]);
    }
    ASSERT_EQ(slices.size(), 7u);
    for (std::size_t k = 0; k < slices.size(); ++k) {
        std::vector<Geometry> deeper;
        for (std::size_t i = 0; i < discs.size(); ++i)
            if (pockets[i].target_depth > static_cast<double>(k) + 0.0001) deeper.push_back(shown[i]);
        const Geometry expected = Geometry::union_all(deeper);
        EXPECT_NEAR(slices[k].geometry.sym_difference(expected).area(), 0.0, 1e-6 * expected.area()) << "slice " << k;
        EXPECT_DOUBLE_EQ(slices[k].start_depth, static_cast<double>(k));
    }
}

namespace {

/// The slices of `pockets` (all of one cut order, depths in whole mm, one mm a
/// pass) from their definition, without the pieces the processor keeps: what
/// shows of a pocket is what no pocket drawn before it covers (one running
/// union of all of them), and each step is the union of what shows of the
/// pockets deeper than its top.
std::vector<Geometry> slices_from_definition(const std::vector<PocketShape>& pockets, double max_depth) {
    std::vector<std::optional<Geometry>> shown(pockets.size());
    Geometry drawn_before;
    for (std::size_t i = 0; i < pockets.size(); ++i) {
        const Geometry& pocket = pockets[i].geometry;
        Geometry s = i == 0 ? pocket : pocket.difference(drawn_before);
        if (!s.is_empty()) shown[i] = std::move(s);
        drawn_before = i == 0 ? pocket : drawn_before.unite(pocket);
    }
    std::vector<Geometry> slices;
    for (double top = 0.0; top < max_depth; top += 1.0) {
        std::vector<Geometry> deeper;
        for (std::size_t i = 0; i < pockets.size(); ++i)
            if (shown[i] && pockets[i].target_depth > top + 0.0001) deeper.push_back(*shown[i]);
        slices.push_back(Geometry::union_all(std::move(deeper)));
    }
    return slices;
}

}  // namespace

namespace {

/// Three kinds of neighbourhood, interleaved in drawing order so that the
/// unions run side by side and wait for each other: long bands of overlapping
/// discs whose united outline outgrows a piece, far-apart clusters of squares
/// that never meet, and a stack of rings drawn over one spot, each reaching
/// the others. Depths 1 to 4 mm, or all `one_depth` when it is given.
std::vector<PocketShape> crowded_pockets(std::optional<double> one_depth = std::nullopt) {
    std::vector<PocketShape> pockets;
    for (int i = 0; i < 900; ++i) {
        PocketShape p;
        switch (i % 3) {
        case 0:  // a band of discs, two rows, 1.5 apart
            p.geometry = Geometry::point((i / 6) * 1.5, ((i / 3) % 2) * 2.0 + 0.01 * (i % 7)).buffer(3.0);
            break;
        case 1: {  // small squares in 30 clusters far below the bands
            const double cx = (i % 30) * 40.0, cy = -100.0 - (i % 4) * 1.7;
            const double s = 1.0 + 0.1 * (i % 5);
            p.geometry = Geometry::box(cx + (i % 11) * 0.3, cy, cx + (i % 11) * 0.3 + s, cy + s);
            break;
        }
        default:  // rings over one spot, growing and shifting
            p.geometry = Geometry::point(-50.0 + 0.05 * (i % 13), 50.0).buffer(2.0 + 0.02 * (i % 40))
                             .difference(Geometry::point(-50.0, 50.0).buffer(1.0 + 0.01 * (i % 17)));
            break;
        }
        p.target_depth = one_depth ? *one_depth : 1.0 + (i * 5) % 4;
        pockets.push_back(std::move(p));
    }
    return pockets;
}

}  // namespace

TEST(PocketBoolean, PocketsUnitedOnAllCoresGiveTheSlicesOfTakingThemOneByOne) {
    const std::vector<PocketShape> pockets = crowded_pockets();
    std::vector<PocketSlice> expected;
    {
        const ScopedSequential one_by_one;
        expected = GeometryBooleanProcessor::slice_pockets(pockets, 1.0);
    }
    // Taken one by one, they are the slices of the definition.
    const std::vector<Geometry> defined = slices_from_definition(pockets, 4.0);
    ASSERT_EQ(expected.size(), defined.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_GT(expected[k].geometry.num_points(), 1000) << "slice " << k;
        EXPECT_NEAR(expected[k].geometry.sym_difference(defined[k]).area(), 0.0, 1e-9 * defined[k].area())
            << "slice " << k;
    }

    for (int run = 0; run < 3; ++run) {
        const auto slices = GeometryBooleanProcessor::slice_pockets(pockets, 1.0);
        ASSERT_EQ(slices.size(), expected.size());
        for (std::size_t k = 0; k < slices.size(); ++k) {
            EXPECT_TRUE(slices[k].geometry.equals_exact(expected[k].geometry, 0.0)) << "run " << run << " slice " << k;
            EXPECT_EQ(slices[k].start_depth, expected[k].start_depth);
            EXPECT_EQ(slices[k].target_depth, expected[k].target_depth);
        }
    }
}

TEST(PocketBoolean, PocketsOfOneDepthSliceToTheUnionOfAllOfThem) {
    // Every slice holds what shows of every pocket: the region that shows of
    // them one under another, without the hairline cracks that uniting the
    // shown parts leaves where they meet (the discs' band has dozens).
    std::vector<PocketShape> pockets = crowded_pockets(2.5);
    pockets.push_back({Geometry::point(0.2, 0.0).buffer(1.0), 2.5, 0});  // under the first disc
    const std::vector<Geometry> shown_united = slices_from_definition(pockets, 2.5);
    std::vector<std::size_t> covered;
    const auto slices = GeometryBooleanProcessor::slice_pockets(pockets, 1.0, &covered);
    ASSERT_FALSE(covered.empty());
    EXPECT_EQ(covered.back(), 900u);
    ASSERT_EQ(slices.size(), 3u);
    for (std::size_t k = 0; k < slices.size(); ++k) {
        SCOPED_TRACE(k);
        const Geometry& got = slices[k].geometry;
        const Geometry& shown = shown_united[k];
        EXPECT_TRUE(got.is_valid());
        EXPECT_NEAR(got.sym_difference(shown).area(), 0.0, 1e-9 * shown.area());
        // Its outline runs along the outline of what shows (within 1e-8 mm)...
        EXPECT_EQ(got.boundary().difference(shown.boundary().buffer(1e-8)).length(), 0.0);
        // ... and only the rings' holes and the gaps in the band are holes in it.
        std::size_t cracks = 0, holes = 0;
        for (int p = 0; p < got.num_geometries(); ++p) {
            const Geometry part = got.geometry_n(p);
            for (int h = 0; h < part.num_interiors(); ++h)
                ++(Geometry::polygon(part.interior_ring(h).coords()).area() < 0.01 ? cracks : holes);
        }
        EXPECT_EQ(cracks, 0u);
        EXPECT_GT(holes, 0u);
        EXPECT_DOUBLE_EQ(slices[k].start_depth, static_cast<double>(k));
        EXPECT_DOUBLE_EQ(slices[k].target_depth, std::min(2.5, k + 1.0));
    }
}
