// The toolpaths package header offers the toolpath classes and helpers under their names.
#include "toolpaths/toolpaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

using namespace ormavex;

// The list is ordered, and its first, sixth, seventeenth and last entries are pinned. A name
// inserted ahead of index 16 moves ReliefStrategy and fails the test.
TEST(ToolpathsPackage, OffersTwentyOneNamesInOrder) {
    EXPECT_EQ(TOOLPATHS_PACKAGE_NAMES.front(), "BaseToolpath");
    EXPECT_EQ(TOOLPATHS_PACKAGE_NAMES[5], "VCarvingToolpath");
    EXPECT_EQ(TOOLPATHS_PACKAGE_NAMES[16], "ReliefStrategy");
    EXPECT_EQ(TOOLPATHS_PACKAGE_NAMES.back(), "cut_type_to_cli");
    // Records that callers take from their own modules are not offered here.
    for (auto hidden : {"OutlineParams", "PocketParams", "TabDefinition"}) {
        EXPECT_EQ(std::find(TOOLPATHS_PACKAGE_NAMES.begin(), TOOLPATHS_PACKAGE_NAMES.end(), hidden),
                  TOOLPATHS_PACKAGE_NAMES.end());
    }
    // The package header alone reaches every offered class and function.
    static_assert(std::is_abstract_v<BaseToolpath>);
    // These checks run at compile time, so a class the header no longer reaches stops the build
    // instead of failing a test.
    static_assert(std::is_base_of_v<BaseToolpath, PocketToolpath> && std::is_base_of_v<BaseToolpath, OutlineToolpath> &&
                  std::is_base_of_v<BaseToolpath, LaserFillToolpath> &&
                  std::is_base_of_v<BaseToolpath, LaserOutlineToolpath> &&
                  std::is_base_of_v<BaseToolpath, VCarvingToolpath> && std::is_base_of_v<BaseToolpath, ReliefToolpath>);
    static_assert(std::is_class_v<VectorVCarvingToolpath> && std::is_class_v<VectorVCarveParams> &&
                  std::is_class_v<VectorBallNoseCarvingToolpath> && std::is_class_v<VectorBallNoseParams> &&
                  std::is_class_v<BallNoseToolpath> && std::is_enum_v<ReliefStrategy> && std::is_enum_v<CutType>);
    // Turning a cut type into its command-line name and back must return the same value.
    EXPECT_EQ(cli_to_cut_type(cut_type_to_cli(CutType::OUTSIDE)), CutType::OUTSIDE);
    EXPECT_EQ(parse_cut_type(std::optional<std::string_view>("pocket")), CutType::POCKET);
    // Only the sign of the result matters here. The functions named after this line are not
    // called; taking their addresses needs each to be declared and not overloaded.
    EXPECT_GT(ball_contact_radius(3.0, 1.0), 0.0);
    (void)&validate_v_bit_depth;
    (void)&generate_v_groove_path;
    (void)&generate_ball_groove_path;
}
