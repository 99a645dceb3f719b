// The drawing's elements through the 2.5D pocket slicing of the toolpath command.
#include "commands/toolpath/toolpath_slices.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ormavex;

namespace {

SVGEntity element(const char* wkt, Json cut_type, double depth, long long cut_order = 0) {
    SVGEntity e;
    e.geometry = Geometry::from_wkt(wkt);
    e.cut_type = std::move(cut_type);
    e.target_depth = depth;
    e.cut_order = cut_order;
    e.z_index = 7;
    e.attributes = Json{{"src", 1}};
    return e;
}

const char* SQUARE_A = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";
const char* SQUARE_B = "POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))";
const char* FAR = "POLYGON ((100 0, 110 0, 110 10, 100 10, 100 0))";

}  // namespace

TEST(ToolpathSlices, SlicesComeFirstAsPocketElementsThenTheOthersUnchanged) {
    auto outline = element(FAR, "outside", 2);
    auto capital = element(SQUARE_B, "Pocket", 2);
    auto empty = element("POLYGON EMPTY", "pocket", 2);
    auto pocket = element(SQUARE_A, nullptr, 2);
    auto out = slice_pocket_entities({outline, pocket, capital, empty}, 1.0);
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(out[k].cut_type, "pocket");
        EXPECT_EQ(out[k].start_depth, static_cast<double>(k));
        EXPECT_EQ(out[k].target_depth, static_cast<double>(k + 1));
        EXPECT_NEAR(out[k].geometry.area(), 100.0, 1e-9);
        EXPECT_EQ(out[k].z_index, 0);
        EXPECT_EQ(out[k].cut_order, 0);
        EXPECT_FALSE(out[k].is_image);
        EXPECT_FALSE(out[k].image_path.has_value());
        EXPECT_TRUE(out[k].centerline_geometry.is_null());
        EXPECT_EQ(out[k].attributes.dump(), "{\"is_z_slice\":true,\"layer\":" + std::to_string(k) + "}");
    }
    // Only "pocket" (or no cut type) with an outline is sliced; the rest keep their order and values.
    EXPECT_EQ(out[2].cut_type, "outside");
    EXPECT_EQ(out[2].attributes.dump(), R"({"src":1})");
    EXPECT_EQ(out[2].z_index, 7);
    EXPECT_EQ(out[3].cut_type, "Pocket");
    EXPECT_TRUE(out[4].geometry.is_empty());
}

TEST(ToolpathSlices, ListsWithoutPocketsComeBackAsTheyWere) {
    EXPECT_TRUE(slice_pocket_entities({}, 1.0).empty());
    auto o = element(FAR, "outside", 2);
    // No pocket: even a zero depth per pass is not looked at.
    auto out = slice_pocket_entities({o}, 0.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cut_type, "outside");
    EXPECT_EQ(out[0].z_index, 7);
    // Only a zero-depth pocket and another element: only the other element remains.
    auto zero = slice_pocket_entities({element(SQUARE_A, "pocket", 0), o}, 1.0);
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].cut_type, "outside");
}

TEST(ToolpathSlices, CoveredPocketsAreNamedByTheirPlaceInTheDrawing) {
    // Elements 1 and 3 lie wholly under element 4, which has the highest cut
    // order; element 0 is no pocket and element 2 shows beside the others.
    const char* INNER = "POLYGON ((2 2, 8 2, 8 8, 2 8, 2 2))";
    std::vector<SVGEntity> in = {element(FAR, "outside", 2), element(INNER, "pocket", 3, 1),
                                 element(SQUARE_B, "pocket", 1, 0), element(INNER, nullptr, 5, 2),
                                 element(SQUARE_A, "pocket", 1, 3)};
    std::vector<std::size_t> covered;
    auto out = slice_pocket_entities(in, 1.0, &covered);
    EXPECT_EQ(covered, (std::vector<std::size_t>{1, 3}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0].geometry.area(), 150.0, 1e-9);
    EXPECT_EQ(out[1].cut_type, "outside");
}
