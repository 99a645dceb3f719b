// Decisions the relief command takes from its options: the V-bit dimension rule,
// the sequential-finishing switch, the rectangle relief checks and work area, and
// the parsed option record.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/relief/relief_cmd.h"
#include "platform/mesh/mesh.h"
#include "../../support/std_capture.h"
#include "utils/errors.h"

using namespace ormavex;

// Each row is resolved with a 30 degree V angle, and the source string names the rule that decided
// the widest diameter. Without an explicit tip, the tip is 0.1 and the tool size is the widest
// diameter, except when the tool itself is 0.1; that row derives the width from the cutting depth.
// An explicit tip may equal the nominal diameter, as the 0.5 and 0.5 row shows.
TEST(VBitDimensions, RulesByToolSizeAndExplicitTip) {
    struct Case {
        double finish_tool;
        std::optional<double> tip;
        double z_range;
        double tip_expected, max_expected;
        std::string source;
    };
    // The cone's width at full depth: the tip plus twice the depth times the tangent of half the
    // 30 degree angle, so 0.1 + 2 * 10 * 0.26795 = 5.459. Halving the angle matters, because the
    // function receives the full 30.
    const double legacy_max = 0.1 + 2.0 * 10.0 * std::tan(15.0 * (M_PI / 180.0));
    const Case cases[] = {
        {3.175, std::nullopt, 10.0, 0.1, 3.175, "nominal tool diameter"},
        {1.0, std::nullopt, 10.0, 0.1, 1.0, "nominal tool diameter"},
        {0.1, std::nullopt, 10.0, 0.1, legacy_max, "legacy tip-diameter compatibility"},
        {0.5, 0.2, 10.0, 0.2, 0.5, "explicit tip + nominal diameter"},
        {0.5, 0.5, 10.0, 0.5, 0.5, "explicit tip + nominal diameter"},
    };
    for (const auto& c : cases) {
        const auto d = _resolve_v_bit_dimensions(c.finish_tool, c.tip, c.z_range, 30.0);
        // The tip must come back exactly as given or defaulted, while the widest diameter may be
        // computed and so gets a tolerance of a few units in the last place.
        EXPECT_EQ(d.tip_diameter, c.tip_expected) << c.finish_tool;
        EXPECT_DOUBLE_EQ(d.max_diameter, c.max_expected) << c.finish_tool;
        EXPECT_EQ(d.source, c.source) << c.finish_tool;
    }
    EXPECT_NEAR(legacy_max, 5.459, 1e-3);
}

// A tip wider than the nominal diameter, a zero tip and a negative tip are each refused with a
// ClickException. Equality is not part of this table because it is allowed.
TEST(VBitDimensions, ImpossibleTipsAreCommandErrors) {
    struct Case {
        double finish_tool;
        double tip;
        std::string message;
    };
    const Case cases[] = {
        {0.1, 0.2, "V-bit nominal diameter must be greater than or equal to its tip diameter"},
        {3.0, 0.0, "V-bit tip diameter must be greater than zero"},
        {3.0, -0.1, "V-bit tip diameter must be greater than zero"},
    };
    for (const auto& c : cases) {
        try {
            _resolve_v_bit_dimensions(c.finish_tool, c.tip, 5.0, 30.0);
            // Reached only when the call returns normally. FAIL leaves the test body at once, so
            // later rows do not run after such a miss.
            FAIL() << c.tip;
        } catch (const ClickException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(SequentialFinishingSwitch, OnlyTheFourWordsAfterStripAndLowerCase) {
    // Surrounding whitespace is dropped before the comparison, including the UTF-8 ideographic
    // space in the last word. Its escape ends cleanly because the letter o is not a hex digit; a
    // word starting with a to f would be swallowed by the escape.
    for (const std::string on : {"1", "yes", "true", "on", " Yes ", "ON", "\tTrue\n", "\xe3\x80\x80on"})
        EXPECT_TRUE(sequential_finishing_requested(on)) << on;
    // Near misses stay off: "y" is no accepted abbreviation, and "1 1" shows that inner whitespace
    // is not removed.
    for (const std::string off : {"", "0", "no", "false", "off", "y", "1 1", "enable"})
        EXPECT_FALSE(sequential_finishing_requested(off)) << off;
}

namespace {

// The model's bottom sits at Z 0, so the height argument is also the model's depth in the printed
// report.
MeshBounds model_bounds(double min_x, double min_y, double max_x, double max_y, double height = 5.0) {
    return MeshBounds{{min_x, min_y, 0.0}, {max_x, max_y, height}};
}

// A valid starting point: with the 10 to 50 by 10 to 40 model used below, it passes the checks, so
// an error in a test comes from the change that test makes.
ReliefOptions rectangle_options() {
    ReliefOptions o;
    o.cut_style = "rectangle_relief";
    o.material_width = 100.0;
    o.material_height = 80.0;
    return o;
}

// Returns the command error's text, or "no error" when the call succeeds, so a row that wrongly
// passes shows up as a plain string mismatch. It also requires that nothing was printed before the
// error was raised.
std::string rectangle_error(const ReliefOptions& o, const MeshBounds& b) {
    StdCapture cap;
    try {
        compute_rectangle_relief_area(o, b);
    } catch (const ClickException& e) {
        EXPECT_EQ(cap.out.str(), "");
        return e.what();
    }
    return "no error";
}

}  // namespace

// Rows with two faults fix the order of the checks: missing dimensions win over negative padding,
// padding wins over a zero width, and a bad dimension wins over the frame type. The bounds rows
// then check the coordinates in the message: an X offset of 50.5 moves 10 to 50 onto 60.5 to
// 100.5, beyond the 100 mm width, while Y starts at 10 - 2 - 8 = 0, which is still allowed.
TEST(RectangleRelief, ChecksInOrderWithTheirMessages) {
    const MeshBounds b = model_bounds(10, 10, 50, 40);
    struct Case {
        std::function<void(ReliefOptions&)> change;
        std::string message;
    };
    const Case cases[] = {
        {[](ReliefOptions& o) { o.material_width.reset(); o.material_height.reset(); o.padding_left = -1; },
         "Rectangle Relief requires --material-width, --material-height"},
        {[](ReliefOptions& o) { o.material_height.reset(); }, "Rectangle Relief requires --material-height"},
        {[](ReliefOptions& o) { o.material_width.reset(); }, "Rectangle Relief requires --material-width"},
        {[](ReliefOptions& o) { o.padding_left = -0.5; }, "Rectangle Relief padding values must be non-negative"},
        {[](ReliefOptions& o) { o.padding_back = -1e-12; o.material_width = 0.0; },
         "Rectangle Relief padding values must be non-negative"},
        {[](ReliefOptions& o) { o.material_width = 0.0; }, "Material dimensions must be greater than zero"},
        {[](ReliefOptions& o) { o.material_height = -3.0; o.frame_type = "cutout"; },
         "Material dimensions must be greater than zero"},
        {[](ReliefOptions& o) { o.frame_type = "cutout"; }, "Rectangle Relief cannot be combined with --frame-type"},
        {[](ReliefOptions& o) { o.frame_type = "cutout_with_tabs"; },
         "Rectangle Relief cannot be combined with --frame-type"},
        {[](ReliefOptions& o) { o.padding_left = 10.001; },
         "Rectangle Relief bounds including padding must remain inside the material XY bounds "
         "(machine X=[-0.001, 50.000], Y=[10.000, 40.000])"},
        {[](ReliefOptions& o) { o.offset_x = 50.5; o.offset_y = -2.0; o.padding_front = 8.0; },
         "Rectangle Relief bounds including padding must remain inside the material XY bounds "
         "(machine X=[60.500, 100.500], Y=[0.000, 38.000])"},
        {[](ReliefOptions& o) { o.material_height = 39.99; },
         "Rectangle Relief bounds including padding must remain inside the material XY bounds "
         "(machine X=[10.000, 50.000], Y=[10.000, 40.000])"},
        {[](ReliefOptions& o) { o.finish_tool_type = "v_bit"; o.v_bit_tip_diameter = 0.0; },
         "V-bit tip diameter must be greater than zero"},
    };
    for (const auto& c : cases) {
        // Fresh options for each row keep one row's change from reaching the next.
        ReliefOptions o = rectangle_options();
        c.change(o);
        EXPECT_EQ(rectangle_error(o, b), c.message);
    }
}

// The limits are inclusive: 10 - 10 gives 0 on both axes, 50 + 50 gives the full width of 100, and
// 40 + 40 the full height of 80.
TEST(RectangleRelief, WorkAreaTouchingTheMaterialEdgesPasses) {
    ReliefOptions o = rectangle_options();
    o.padding_left = 10.0;
    o.padding_front = 10.0;
    o.padding_right = 50.0;
    o.padding_back = 40.0;
    StdCapture cap;
    const auto area = compute_rectangle_relief_area(o, model_bounds(10, 10, 50, 40));
    // The array order is min X, min Y, max X, max Y; the later tests index into it by position.
    EXPECT_EQ(area.work_area_bounds, (std::array<double, 4>{0.0, 0.0, 100.0, 80.0}));
}

TEST(RectangleRelief, BallNoseEnvelopeAndReport) {
    ReliefOptions o = rectangle_options();
    o.padding_left = 2.0;
    o.padding_right = 3.0;
    o.padding_front = 1.0;
    o.padding_back = 4.0;
    StdCapture cap;
    const auto area = compute_rectangle_relief_area(o, model_bounds(10, 10, 50, 40, 6.5));
    EXPECT_EQ(area.work_area_bounds, (std::array<double, 4>{8.0, 9.0, 53.0, 44.0}));
    // Tool radius, plus a bottom band of 15% of the diameter, plus the sampling step of 6% of the
    // diameter divided by the square root of two: 1.5875 + 0.47625 + 0.1347 = 2.1985. The envelope
    // grows by this on each side, so X starts at 8 - 2.1985, printed as 5.80.
    const double margin = 3.175 / 2.0 + 3.175 * 0.15 + 3.175 * 0.06 / std::sqrt(2.0);
    EXPECT_NEAR(margin, 2.1985, 1e-4);
    EXPECT_EQ(area.finishing_work_area_bounds,
              (std::array<double, 4>{8.0 - margin, 9.0 - margin, 53.0 + margin, 44.0 + margin}));
    EXPECT_EQ(area.roughing_stock_to_leave, 3.175 / 2.0);
    // The report is compared as a whole, so wording, line order and decimals all count. The stock
    // of 1.5875 prints as 1.587 because 3.175 is stored slightly below its decimal value.
    EXPECT_EQ(cap.out.str(),
              "  Rectangle Relief: X=[8.00, 53.00], Y=[9.00, 44.00], STL Depth=6.50mm\n"
              "  Rectangle Relief finishing envelope: X=[5.80, 55.20], Y=[6.80, 46.20]\n"
              "  Rectangle Relief finishing domain: STL projection + tool radius + 0.476mm bottom band\n"
              "  Rectangle Relief roughing stock to leave: 1.587mm\n");
}

// A resolution of 0.0 counts as unset and falls back to 6% of the diameter for the ball nose, and
// an unset one gives 0.1 for the V-bit. The V-bit has no bottom band, and switching finishing off
// brings the stock to zero without changing the ball nose's radius or band.
TEST(RectangleRelief, SamplingStockAndVBitReach) {
    struct Case {
        std::string tool_type;
        std::optional<double> resolution;
        bool finishing;
        double radius, band, sampling, stock;
        std::string band_line, stock_line;
    };
    const Case cases[] = {
        {"ball_nose", 0.5, true, 3.175 / 2.0, 3.175 * 0.15, 0.5, 3.175 / 2.0, "0.476mm bottom band", "1.587mm"},
        {"ball_nose", 0.0, false, 3.175 / 2.0, 3.175 * 0.15, 3.175 * 0.06, 0.0, "0.476mm bottom band", "0.000mm"},
        {"v_bit", std::nullopt, true, 3.175 / 2.0, 0.0, 0.1, 3.175 / 2.0, "0.000mm bottom band", "1.587mm"},
        {"v_bit", 0.25, true, 3.175 / 2.0, 0.0, 0.25, 3.175 / 2.0, "0.000mm bottom band", "1.587mm"},
    };
    for (const auto& c : cases) {
        ReliefOptions o = rectangle_options();
        o.finish_tool_type = c.tool_type;
        o.finish_resolution = c.resolution;
        o.enable_finishing = c.finishing;
        StdCapture cap;
        const auto area = compute_rectangle_relief_area(o, model_bounds(10, 10, 50, 40));
        const double margin = c.radius + c.band + c.sampling / std::sqrt(2.0);
        // One lower and one upper edge are enough to show the margin being subtracted and added.
        // For the first row it is 1.5875 + 0.47625 + 0.3536 = 2.4173, so min X becomes 7.5827.
        EXPECT_DOUBLE_EQ(area.finishing_work_area_bounds[0], 10.0 - margin) << c.tool_type;
        EXPECT_DOUBLE_EQ(area.finishing_work_area_bounds[3], 40.0 + margin) << c.tool_type;
        EXPECT_EQ(area.roughing_stock_to_leave, c.stock);
        EXPECT_NE(cap.out.str().find(c.band_line), std::string::npos) << cap.out.str();
        EXPECT_NE(cap.out.str().find("stock to leave: " + c.stock_line), std::string::npos) << cap.out.str();
    }
}

TEST(ReliefOptionRecord, DefaultsAndAliasesFromTheCommandLine) {
    auto command = make_relief_command();
    std::optional<ReliefOptions> seen;
    // Replaces the command's work with a capture of the parsed record, so the real option parser
    // runs but no relief job does.
    command->set_body([&](cli::Context&, const cli::Params& p) { seen = relief_options_from(p); });
    command->main({"/", "out", "--padding-top", "2", "--padding-bottom", "3", "--safe-z", "5", "--no-comments"},
                  "relief", false);
    ASSERT_TRUE(seen);
    // The top and bottom spellings are aliases: top fills the back padding and bottom the front.
    EXPECT_EQ(seen->padding_back, 2.0);
    EXPECT_EQ(seen->padding_front, 3.0);
    EXPECT_EQ(seen->safe_z, 5.0);
    EXPECT_EQ(seen->include_comments, std::optional<bool>(false));
    EXPECT_EQ(seen->plunge_rate, 300);
    EXPECT_EQ(seen->feed_rate, 800);
    EXPECT_EQ(seen->board_height, 0.0);
    EXPECT_FALSE(seen->v_bit_tip_diameter);
    EXPECT_FALSE(seen->finish_resolution);
    EXPECT_FALSE(seen->cut_style);
    EXPECT_EQ(seen->finish_strategy, "parallel_x");
    EXPECT_EQ(seen->finish_angle, 45.0);
    EXPECT_TRUE(seen->parallel_finishing);

    // Cleared before each run so that the following ASSERT_TRUE proves this run reached the body,
    // not an earlier one.
    seen.reset();
    command->main({"/", "out", "--padding-back", "4", "--sequential-finishing", "--include-comments"}, "relief", false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->padding_back, 4.0);
    EXPECT_FALSE(seen->parallel_finishing);
    EXPECT_EQ(seen->include_comments, std::optional<bool>(true));

    seen.reset();
    command->main({"/", "out"}, "relief", false);
    ASSERT_TRUE(seen);
    // Tests that the optional holds no value. With neither flag given the choice stays open, which
    // differs from the explicit false of the first run.
    EXPECT_FALSE(seen->include_comments);
}
