/*
 * Checks how group_near_boxes sorts box indices into groups, where a gap up to and including the
 * limit links two boxes and links carry on through chains. The expected lists hold ascending
 * indices, with groups ordered by their first one.
 */
#include "geometry/box_groups.h"

#include <gtest/gtest.h>

namespace ormavex {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;

TEST(GroupNearBoxes, BoxesWithinTheGapJoinThroughAChain) {
    // 0 and 2 lie 1 apart, 2 and 1 lie 0.5 apart, 3 far from all.
    const std::vector<Bounds> boxes{{0, 0, 1, 1}, {4.5, 0, 5.5, 1}, {2.0, 0, 4.0, 1}, {20, 20, 21, 21}};
    EXPECT_EQ(group_near_boxes(boxes, 1.0), (Groups{{0, 1, 2}, {3}}));
    EXPECT_EQ(group_near_boxes(boxes, 0.6), (Groups{{0}, {1, 2}, {3}}));
    EXPECT_EQ(group_near_boxes(boxes, 0.4), (Groups{{0}, {1}, {2}, {3}}));
}

TEST(GroupNearBoxes, BoxesSideBySideButApartInHeightStaySeparate) {
    const std::vector<Bounds> boxes{{0, 0, 10, 1}, {0, 3, 10, 4}, {0, 1.5, 10, 2.5}};
    EXPECT_EQ(group_near_boxes(boxes, 0.4), (Groups{{0}, {1}, {2}}));
    // Both gaps, 1 to 1.5 and 2.5 to 3, equal the limit, so box 2 links the others.
    EXPECT_EQ(group_near_boxes(boxes, 0.5), (Groups{{0, 1, 2}}));
}

TEST(GroupNearBoxes, AbsentBoxesBelongToNoGroup) {
    const std::vector<Bounds> boxes{{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1}};
    const std::vector<bool> present{true, false, true};
    // Without box 1 as a bridge, boxes 0 and 2 lie 1 apart.
    EXPECT_EQ(group_near_boxes(boxes, 0.0, &present), (Groups{{0}, {2}}));
    EXPECT_EQ(group_near_boxes(boxes, 0.0), (Groups{{0, 1, 2}}));
    EXPECT_TRUE(group_near_boxes({}, 1.0).empty());
}

}  // namespace
}  // namespace ormavex
