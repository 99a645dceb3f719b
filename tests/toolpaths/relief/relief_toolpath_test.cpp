// The relief finishing toolpath: construction, the progress throttle, the
// strategy enumeration, the sampling-resolution rules and the generation road.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../support/std_capture.h"
#include "relief_test_support.h"
#include "utils/errors.h"

using namespace ormavex;
using namespace ormavex::relief_test;

namespace {

/// A 10 x 6 x 2 mm block with a 1 mm step on top (x 0..5 at 2, x 5..10 at 1).
TriangleMesh stepped_block() {
    std::vector<mesh_test::Triangle> tris;
    // The block is two boxes side by side, 12 triangles each, so the mesh has 24 faces. The memory
    // and projection tests below count on that 24 to tell whether a base was joined in.
    mesh_test::add_box(tris, {0, 0, 0}, {5, 6, 2});
    mesh_test::add_box(tris, {5, 0, 0}, {10, 6, 1});
    return TriangleMesh::from_triangles(tris);
}

// The result of one run: the returned points and the text that reached standard output meanwhile.
struct Generated {
    PathPoints points;
    std::string out;
};

// Runs one generation with standard output captured, since the relay prints its JSON lines there.
// The text is copied out while the capture is still alive. Tests that expect an exception call
// generate_path() themselves under their own capture, because nothing is returned from here when
// it throws.
Generated generate(ReliefToolpath& path) {
    StdCapture cap;
    Generated g;
    g.points = path.generate_path();
    g.out = cap.out.str();
    return g;
}

}  // namespace

// Members are compared by position, so the order of RELIEF_STRATEGIES is fixed here along with
// both text forms.
TEST(ReliefStrategyEnum, MembersValuesAndTextForms) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"parallel_x", "ReliefStrategy.PARALLEL_X"},
        {"parallel_y", "ReliefStrategy.PARALLEL_Y"},
        {"raster_angle", "ReliefStrategy.RASTER_ANGLE"},
        {"contour", "ReliefStrategy.CONTOUR"},
    };
    // A fatal check, because the loop indexes both lists with the same counter and would read past
    // the shorter one.
    ASSERT_EQ(RELIEF_STRATEGIES.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(relief_strategy_value(RELIEF_STRATEGIES[i]), expected[i].first);
        EXPECT_EQ(relief_strategy_text(RELIEF_STRATEGIES[i]), expected[i].second);
    }
    // A number that belongs to no member still gets a text, with the bare number in parentheses,
    // instead of failing.
    EXPECT_EQ(relief_strategy_text(static_cast<ReliefStrategy>(7)), "ReliefStrategy(7)");
}

// Pins what a caller gets without passing options. Changing a default in the options shows up here
// first.
TEST(ReliefToolpathConstruction, MeshAndToolAloneGiveTheDefaults) {
    // The three rates all differ, so two of them swapped on their way into the settings would fail
    // the comparison.
    BallNoseMill tool = ball(6.0);
    tool.feed_rate = 1500;
    tool.plunge_rate = 300;
    tool.spindle_speed = 18000;
    ReliefToolpath path(mesh_test::box_mesh({0, 0, 0}, {1, 1, 1}), tool);
    EXPECT_EQ(path.strategy, ReliefStrategy::PARALLEL_X);
    // The first three values come from the tool. The rest are what the settings hold when the
    // options say nothing: a safe height of 5.0 and comments switched on, among them.
    EXPECT_EQ(*path.settings, (GCodeSettings{1500, 300, 18000, 5.0, 3, true}));
    EXPECT_TRUE(path.geometry.is_null());
    EXPECT_EQ(path.toolpath_name(), "ReliefToolpath");
    // A relay exists even when the caller gives none. Only its two callbacks are empty, so the
    // reporting code has a relay to call in either case.
    ASSERT_NE(path.progress_callback, nullptr);
    EXPECT_FALSE(path.progress_callback->on_progress);
    EXPECT_FALSE(path.progress_callback->on_log);
    ASSERT_NE(path.memory_profiler, nullptr);
    EXPECT_TRUE(path.memory_profiler->enabled);
    // The profiler holds a plain pointer to the toolpath's own relay, so the relay has to live as
    // long as the profiler uses it.
    EXPECT_EQ(path.memory_profiler->progress_callback, path.progress_callback.get());
    EXPECT_EQ(path.candidate_batch_size, 200000);
    // Number keeps whether it was given as an integer or a real, and the default angle is a real
    // zero. The kind matters because the angle is printed in a log line.
    EXPECT_FALSE(path.raster_angle.is_int);
    EXPECT_EQ(path.raster_angle.value(), 0.0);
    EXPECT_EQ(path.base_thickness, 0.0);
    EXPECT_FALSE(path.sampling_resolution);
    EXPECT_FALSE(path.work_area_bounds);
    EXPECT_FALSE(path.limit_to_model_projection);
    EXPECT_EQ(path.projection_margin, 0.0);
    EXPECT_EQ(path.projection_bottom_band, 0.0);
    EXPECT_EQ(path.projection_closing_radius, 0.0);
    EXPECT_FALSE(path.roughing_gcode_path);
    EXPECT_FALSE(path.roughing_gap_ownership_path);
    EXPECT_FALSE(path.roughing_tool_diameter);
    EXPECT_FALSE(path.roughing_work_area_bounds);
    EXPECT_EQ(path.roughing_offset_x, 0.0);
    EXPECT_EQ(path.roughing_offset_y, 0.0);
    // The bounds and the height reference are empty after construction. Generation fills them in,
    // so they must not be dereferenced before generate_path() has run.
    EXPECT_FALSE(path.min_point);
    EXPECT_FALSE(path.max_point);
    EXPECT_FALSE(path.z_offset);
    // Starting at -1, below the lowest percentage, lets the first report of 0 count as a rise and
    // get through.
    EXPECT_EQ(path._last_progress, -1);
}

// Every option set here differs from its default, so a value that was not carried over would show.
TEST(ReliefToolpathConstruction, SettingsComeFromTheToolAndTheOptions) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.safe_z = 12.5;
    options.include_comments = false;
    options.progress_callback = rec.relay;
    options.memory_profile = false;
    options.raster_angle = Number::integer(30);
    ReliefToolpath path(mesh_test::box_mesh({0, 0, 0}, {1, 1, 1}), v_bit(60), options);
    // A V-bit's own rates (600, 200).
    EXPECT_EQ(*path.settings, (GCodeSettings{600, 200, 12000, 12.5, 3, false}));
    EXPECT_EQ(path.progress_callback, rec.relay);
    EXPECT_FALSE(path.memory_profiler->enabled);
    EXPECT_TRUE(path.raster_angle.is_int);
    // The profiler writes through the relay it was given.
    path.memory_profiler->enabled = true;
    // The switch is read at each snapshot, so turning the profiler on after construction takes
    // effect. The capture keeps the relay's printed line out of the test output.
    StdCapture quiet;
    path.memory_profiler->snapshot("probe");
    ASSERT_EQ(rec.logs.size(), 1u);
    // rfind with position 0 tests for a prefix. Only the fixed start is compared, as the memory
    // figures after it change from run to run.
    EXPECT_EQ(rec.logs[0].rfind("[MEMORY] phase=probe | rss=", 0), 0u) << rec.logs[0];
}

TEST(ReliefToolpathConstruction, CandidateBatchSizeIsAWholeNumberOfAtLeastOne) {
    struct Case {
        double option;
        std::int64_t stored;
    };
    // The fraction is dropped first and the result then raised to at least 1: 2.7 becomes 2, while
    // 0.5 becomes 0 and then 1. 1e30 does not fit in 64 bits and stops at the largest value, since
    // converting it directly would be undefined behaviour.
    const Case cases[] = {{0, 1}, {-5, 1}, {2.7, 2}, {0.5, 1}, {200000, 200000}, {1e30, std::numeric_limits<std::int64_t>::max()}};
    for (const auto& c : cases) {
        ReliefToolpathOptions options;
        options.candidate_batch_size = c.option;
        ReliefToolpath path(mesh_test::box_mesh({0, 0, 0}, {1, 1, 1}), ball(3), options);
        EXPECT_EQ(path.candidate_batch_size, c.stored) << c.option;
    }
    ReliefToolpathOptions options;
    // Not-a-number has no sensible whole value and compares false with any limit, so the
    // constructor refuses it with an exception instead of clamping it.
    options.candidate_batch_size = std::nan("");
    EXPECT_THROW(ReliefToolpath(mesh_test::box_mesh({0, 0, 0}, {1, 1, 1}), ball(3), options), ValueError);
}

// A report is cut to a whole percentage, limited to 0..100, and passed on only if it is above the
// last one passed. 100 is the exception and passes each time it is reported.
TEST(ReliefProgressThrottle, PassesOnlyRisingWholePercentagesAnd100) {
    struct Case {
        std::vector<double> reports;
        std::vector<int> relayed;
    };
    // In the first case the 5 after 10 and the 40 after 45 are dropped, but both 100s arrive. In
    // the last, -0.5 and 0.9 both come to 0, so 0 is relayed once, and 1.2 then gives 1.
    const Case cases[] = {
        {{0, 1, 3, 5, 10, 5, 45, 40, 47, 95, 100, 100}, {0, 1, 3, 5, 10, 45, 47, 95, 100, 100}},
        {{-3}, {0}},
        {{250}, {100}},
        {{47.9}, {47}},
        {{-0.5, 0.9, 1.2}, {0, 1}},
    };
    for (const auto& c : cases) {
        // Each case needs a new toolpath, because the throttle remembers the last percentage in
        // the object and would carry it into the next case.
        Recorder rec;
        auto path = make_toolpath(rec, ball(3));
        StdCapture cap;
        for (double r : c.reports) path->_report_progress(r);
        // The number and the message travel through separate callbacks, so both are checked: a
        // dropped report must leave neither behind.
        EXPECT_EQ(rec.progress, c.relayed);
        EXPECT_EQ(rec.reported(), c.relayed);
    }
    // The relay prints the value it was given, with its message.
    Recorder rec;
    auto path = make_toolpath(rec, ball(3));
    StdCapture cap;
    path->_report_progress(47.8);
    EXPECT_EQ(cap.out.str(), "{\"progress\": 47, \"log\": \"浮雕加工进度: 47%\"}\n");
    EXPECT_EQ(path->_last_progress, 47);
}

TEST(ReliefSamplingResolution, AutomaticRuleByTool) {
    struct Case {
        ReliefTool tool;
        double resolution;
    };
    // A ball samples at 0.05 x its diameter, held within 0.05..0.2: 3.175 gives 0.15875, 6.0 would
    // give 0.3 and is cut to 0.2, 0.8 would give 0.04 and is raised to 0.05. A V-bit samples at
    // half its tip diameter within 0.025..0.1, so a 0.5 tip gives 0.1 and not 0.25. A tip of 0 has
    // its own value, 0.05.
    const Case cases[] = {
        {ball(3.175), 0.15875}, {ball(6.0), 0.2},       {ball(2.0), 0.1},         {ball(0.8), 0.05},
        {v_bit(90, 0.0), 0.05}, {v_bit(90, 0.04), 0.025}, {v_bit(90, 0.12), 0.06}, {v_bit(60, 0.5), 0.1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ReliefToolpath::automatic_sampling_resolution(c.tool), c.resolution);
    }
}

TEST(ReliefSamplingResolution, GivenProjectionOrAutomaticByTool) {
    struct Case {
        ReliefTool tool;
        std::optional<double> given;
        bool projection;
        double resolution;
        bool automatic;
    };
    const Case cases[] = {
        {ball(3.175), std::nullopt, false, 0.15875, true},
        // A ball nose limited to the projection samples at 0.06 x its diameter, unclamped.
        {ball(3.175), std::nullopt, true, 0.1905, false},
        {ball(6.0), std::nullopt, true, 0.36, false},
        {ball(0.8), std::nullopt, true, 0.048, false},
        // A given resolution above 0 wins, in either mode and for either tool.
        {ball(3.0), 0.25, false, 0.25, false},
        {ball(3.0), 0.25, true, 0.25, false},
        {v_bit(90, 0.1), 0.5, true, 0.5, false},
        // A given value not above 0 falls back to the automatic rule, even when limited.
        {ball(3.175), 0.0, true, 0.15875, true},
        {ball(3.175), -1.0, false, 0.15875, true},
        // A V-bit keeps its automatic rule when limited to the projection.
        {v_bit(90, 0.4), std::nullopt, true, 0.1, true},
        {v_bit(90, 0.04), std::nullopt, true, 0.025, true},
        {v_bit(90, 0.0), std::nullopt, false, 0.05, true},
    };
    // Each case is asked twice, once of the free function and once of a toolpath built from the
    // same options. This shows that the constructor carries the given resolution and the
    // projection switch through to the same rule.
    for (const auto& c : cases) {
        const ReliefSampling chosen = relief_sampling_resolution(c.tool, c.given, c.projection);
        EXPECT_DOUBLE_EQ(chosen.resolution, c.resolution) << c.resolution;
        EXPECT_EQ(chosen.automatic, c.automatic) << c.resolution;

        ReliefToolpathOptions options;
        options.sampling_resolution = c.given;
        options.limit_to_model_projection = c.projection;
        options.memory_profile = false;
        const ReliefToolpath path(stepped_block(), c.tool, options);
        EXPECT_DOUBLE_EQ(path.sampling().resolution, c.resolution) << c.resolution;
    }
}

TEST(ReliefSamplingResolution, ProjectionEnvelopeAllowance) {
    struct Case {
        bool v_bit;
        double finish_tool;
        std::optional<double> given;
        double allowance;
    };
    // A given value above 0 is taken as it is. Otherwise a ball gets 0.06 x its diameter (3.0
    // gives 0.18) and a V-bit a flat 0.1. Note the difference from relief_sampling_resolution:
    // there a given 0 sends a ball to its automatic rule, which for 3.0 would be 0.15, while here
    // it still means 0.06 x the diameter.
    const Case cases[] = {
        {false, 3.175, std::nullopt, 0.1905}, {false, 3.0, 0.0, 0.18},    {false, 3.0, 0.25, 0.25},
        {true, 6.0, std::nullopt, 0.1},       {true, 6.0, -1.0, 0.1},     {true, 6.0, 0.03, 0.03},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(relief_projection_sampling_allowance(c.v_bit, c.finish_tool, c.given), c.allowance)
            << c.finish_tool << (c.v_bit ? " v-bit" : " ball");
}

TEST(ReliefGeneration, ResolutionLogLineByToolAndOption) {
    struct Case {
        ReliefTool tool;
        std::optional<double> sampling;
        std::string line;
    };
    const Case cases[] = {
        {ball(3.175), std::nullopt, "使用球头刀自动采样分辨率: 0.1588mm"},
        {ball(3.175), 0.0, "使用球头刀自动采样分辨率: 0.1588mm"},
        {ball(3.175), -1.0, "使用球头刀自动采样分辨率: 0.1588mm"},
        {ball(3.0), 0.25, "使用指定采样分辨率: 0.2500mm"},
        // An explicit resolution is not clamped, whatever the tool.
        {v_bit(90, 0.1), 0.5, "使用指定采样分辨率: 0.5000mm"},
        {v_bit(90, 0.4), std::nullopt, "使用 V刀自动采样分辨率: 0.1000mm"},
    };
    for (const auto& c : cases) {
        Recorder rec;
        ReliefToolpathOptions options;
        options.sampling_resolution = c.sampling;
        options.progress_callback = rec.relay;
        options.memory_profile = false;
        ReliefToolpath path(stepped_block(), c.tool, options);
        generate(path);
        // The row spacing line starts with the same word and is logged first, so the resolution
        // line is the second of the two. Any new log line with this beginning would break the
        // count.
        const auto lines = rec.logs_starting("使用");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.line);
    }
}

TEST(ReliefGeneration, MilestonesStepoverAndBaseOnTheWayToTheXRaster) {
    Recorder rec;
    ReliefToolpathOptions options;
    // The base goes below the model, whose bottom is at 0, so 2.0 puts the new bottom at -2.
    options.base_thickness = 2.0;
    options.sampling_resolution = 0.5;
    auto path = make_toolpath_over(stepped_block(), rec, ball(2.0), ReliefStrategy::PARALLEL_X, options);
    const Generated g = generate(*path);
    const std::vector<int> got = rec.reported();
    // Fatal, because the next check builds a range from the first ten entries. The eleventh stands
    // for the raster's own progress after 47.
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 10), (std::vector<int>{0, 1, 3, 5, 10, 20, 35, 40, 45, 47}));
    // Generation stops at 95 and does not report 100 itself.
    EXPECT_EQ(got.back(), 95);
    EXPECT_EQ(rec.logs_starting("使用行距 (Stepover): "), std::vector<std::string>{"使用行距 (Stepover): 0.800mm"});
    EXPECT_EQ(rec.logs_starting("生成X轴平行线G代码").size(), 1u);
    // The model's top stays the reference after the base went under it.
    EXPECT_EQ(*path->z_offset, 2.0);
    EXPECT_EQ(path->min_point->z, -2.0);
    // Rows 0.8 apart over y 0..6, serpentine, z relative to the top: 0 on the
    // high half, -1 on the low half (well away from the step).
    ASSERT_FALSE(g.points.empty());
    // The band from x 3 to 7 is left out on purpose. A ball of radius 1 can still rest on the edge
    // of the step at x = 5 while its centre is as far out as x = 6, so heights there lie between
    // the two levels.
    for (const auto& p : g.points) {
        // Without the projection limit the raster is one unbroken run, so no separators are
        // expected and each point has real coordinates.
        ASSERT_FALSE(p.is_separator());
        if (p.x < 3.0) {
            EXPECT_NEAR(p.z, 0.0, 1e-6);
        } else if (p.x > 7.0) {
            EXPECT_NEAR(p.z, -1.0, 1e-6);
        }
    }
    EXPECT_EQ(g.points.front().x, 0.0);
    EXPECT_EQ(g.points.front().y, 0.0);
}

TEST(ReliefGeneration, ContourFailsAfterTheHeightFieldIsBuilt) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.sampling_resolution = 0.5;
    auto path = make_toolpath(rec, ball(2.0), ReliefStrategy::CONTOUR, options);
    StdCapture quiet;
    // The exception is caught by hand because its text is checked too. FAIL() covers the case
    // where a path comes back without an exception.
    try {
        path->generate_path();
        FAIL() << "contour generated a path";
    } catch (const NotImplementedError& e) {
        EXPECT_EQ(std::string(e.what()), "策略 ReliefStrategy.CONTOUR 尚未实现");
    }
    // The strategy is looked at only after 45, so the whole height field has been computed by the
    // time the failure shows. The next milestone, 47, belongs to the rasters.
    EXPECT_EQ(rec.reported(), (std::vector<int>{0, 1, 3, 5, 10, 20, 35, 40, 45}));
}

TEST(ReliefGeneration, AngledStrategyRunsTheAngledRasterWithTheToolpathsAngle) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.sampling_resolution = 0.5;
    // An integer angle prints as 30 in the log line checked below, without decimals.
    options.raster_angle = Number::integer(30);
    auto path = make_toolpath_over(stepped_block(), rec, ball(2.0), ReliefStrategy::RASTER_ANGLE, options);
    const Generated g = generate(*path);
    EXPECT_EQ(rec.logs_starting("生成斜向(").size(), 1u);
    EXPECT_EQ(rec.logs_starting("生成斜向(")[0], "生成斜向(30度)平行线路径（原生旋转光线投射边界无损方案）...");
    // The angled raster's own 10..40 come after 45 and are dropped.
    const std::vector<int> got = rec.reported();
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 9), (std::vector<int>{0, 1, 3, 5, 10, 20, 35, 40, 45}));
    // Nothing at or below 45 may follow, so the tenth report has to come from the part of the
    // angled raster that has climbed past it.
    EXPECT_GT(got[9], 45);
    EXPECT_EQ(got.back(), 95);
    for (const auto& p : g.points) ASSERT_FALSE(p.is_separator());
}

// The profiler is on by default, so the first run leaves the option alone and the second turns it
// off with everything else the same.
TEST(ReliefGeneration, MemoryPhasesInOrderAndSilentWhenOff) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.sampling_resolution = 0.5;
    options.progress_callback = rec.relay;
    ReliefToolpath path(stepped_block(), ball(2.0), options);
    const Generated g = generate(path);
    const auto memory = rec.logs_starting("[MEMORY] phase=relief.");
    ASSERT_EQ(memory.size(), 5u);
    const char* phases[] = {"relief.generate_path.start", "relief.mesh_bounds_loaded", "relief.base_ready",
                            "relief.height_map_ready", "relief.paths_ready"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(memory[i].rfind(std::string("[MEMORY] phase=") + phases[i] + " | rss=", 0), 0u) << memory[i];
    }
    EXPECT_NE(memory[0].find(" | arrays=vertices:"), std::string::npos) << memory[0];
    EXPECT_NE(memory[0].find(" | faces=24 | vertices="), std::string::npos) << memory[0];
    // The last snapshot is taken when the path is complete, so its count has to match the points
    // returned, separators included.
    EXPECT_NE(memory[4].find(" | path_points=" + std::to_string(g.points.size())), std::string::npos) << memory[4];

    // A new recorder, as the first one still holds the memory lines of the earlier run.
    Recorder quiet_rec;
    options.progress_callback = quiet_rec.relay;
    options.memory_profile = false;
    ReliefToolpath quiet(stepped_block(), ball(2.0), options);
    const Generated q = generate(quiet);
    EXPECT_TRUE(quiet_rec.logs_starting("[MEMORY]").empty());
    EXPECT_EQ(q.out.find("[MEMORY]"), std::string::npos);
    // Proves that the run did print to the captured stream, so the missing memory lines mean
    // silence and not an empty capture.
    EXPECT_NE(q.out.find("{\"progress\": 95"), std::string::npos);
}

// A toolpath keeps its state between runs. The throttle still stands at 95, so the second run's
// milestones from 0 to 95 are no rise and are dropped. The mesh already has its base, and another
// goes under it: the bottom moves from 0 to -1 and then to -2, while the top stays at 1. A caller
// who wants a fresh result needs a new toolpath.
TEST(ReliefGeneration, ASecondGenerationAddsAnotherBaseAndReportsNothing) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.sampling_resolution = 0.5;
    options.base_thickness = 1.0;
    auto path = make_toolpath(rec, ball(2.0), ReliefStrategy::PARALLEL_Y, options);
    generate(*path);
    const std::size_t reports = rec.progress.size();
    EXPECT_EQ(path->min_point->z, -1.0);
    generate(*path);
    EXPECT_EQ(rec.progress.size(), reports);
    EXPECT_EQ(path->min_point->z, -2.0);
    EXPECT_EQ(*path->z_offset, 1.0);
}

TEST(ReliefGeneration, ASharedModelIsReadButNotChangedByTheBase) {
    // The caller keeps the model it hands over; the base is joined into a new
    // mesh, and the path is the one a toolpath owning its own copy makes.
    const auto model = std::make_shared<const TriangleMesh>(stepped_block());
    ReliefToolpathOptions options;
    options.sampling_resolution = 0.5;
    options.base_thickness = 1.0;
    options.memory_profile = false;
    // Both rasters are run, because each must cut the mesh that has the base and not the caller's
    // model.
    for (ReliefStrategy strategy : {ReliefStrategy::PARALLEL_X, ReliefStrategy::RASTER_ANGLE}) {
        SCOPED_TRACE(relief_strategy_text(strategy));
        options.strategy = strategy;
        options.raster_angle = Number::real(30.0);
        ReliefToolpath shared(model, ball(2.0), options);
        ReliefToolpath owned(stepped_block(), ball(2.0), options);
        const Generated from_shared = generate(shared);
        const Generated from_owned = generate(owned);
        // The model is compared with a newly built block, so a change made in place would be found
        // even if both toolpaths made the same one.
        EXPECT_EQ(model->faces(), stepped_block().faces());
        EXPECT_EQ(model->vertices(), stepped_block().vertices());
        // This compares pointers: after the run the toolpath refers to a different mesh object,
        // and the caller's pointer still leads to the original.
        EXPECT_NE(shared.mesh, model);
        EXPECT_GT(shared.mesh->faces().size(), model->faces().size());
        EXPECT_EQ(shared.mesh->faces(), owned.mesh->faces());
        // Exact equality, with no tolerance: who owns the model must not alter a single coordinate
        // or the order of the points.
        EXPECT_EQ(from_shared.points, from_owned.points);
        EXPECT_GT(from_shared.points.size(), 0u);
    }
}

TEST(ReliefGeneration, ToolWithoutRowSpacingFailsWithoutAPath) {
    Recorder rec;
    BallNoseMill tool = ball(6.0);
    tool.scallop_height = 3.0;  // at the radius: row spacing 0
    ReliefToolpathOptions options;
    options.sampling_resolution = 0.5;
    auto path = make_toolpath(rec, tool, ReliefStrategy::PARALLEL_X, options);
    StdCapture quiet;
    EXPECT_THROW(path->generate_path(), ValueError);
    // A second toolpath is needed to try the other strategy. Both must refuse a zero spacing,
    // since rows that do not advance would never cross the model.
    auto angled = make_toolpath(rec, tool, ReliefStrategy::RASTER_ANGLE, options);
    EXPECT_THROW(angled->generate_path(), ValueError);
}

TEST(ReliefGeneration, ProjectionModeKeepsTheMeshAndKeepsToTheSilhouette) {
    for (ReliefStrategy strategy : {ReliefStrategy::PARALLEL_X, ReliefStrategy::RASTER_ANGLE}) {
        Recorder rec;
        ReliefToolpathOptions options;
        options.sampling_resolution = 0.5;
        options.limit_to_model_projection = true;
        // The work area reaches 2 mm past the block on each side, so a path that filled it instead
        // of the silhouette would fail the coordinate checks.
        options.work_area_bounds = ReliefBounds{-2, -2, 12, 8};
        options.progress_callback = rec.relay;
        options.raster_angle = Number::real(30.0);
        options.strategy = strategy;
        ReliefToolpath path(stepped_block(), ball(2.0), options);
        const Generated g = generate(path);
        EXPECT_EQ(rec.logs_starting("保留 STL 原始 XY 投影，未添加 BBox 底座").size(), 1u);
        EXPECT_TRUE(rec.logs_starting("添加底座到模型...").empty());
        EXPECT_EQ(path.mesh->faces().size(), 24u);
        // The memory profile stays on here so that the face count can also be read at the moment
        // the base would have been added, not just after the run.
        const auto base_ready = rec.logs_starting("[MEMORY] phase=relief.base_ready");
        ASSERT_EQ(base_ready.size(), 1u);
        EXPECT_NE(base_ready[0].find(" | faces=24"), std::string::npos) << base_ready[0];
        // Cutting stays on the model's silhouette inside the larger work area,
        // and the runs are broken between scan lines.
        std::size_t points = 0;
        for (const auto& p : g.points) {
            // Separators are breaks between runs and not positions, so they are skipped before any
            // coordinate is compared.
            if (p.is_separator()) continue;
            ++points;
            // The tolerance of 0.5 on each side is one sampling step, as the silhouette is
            // resolved on a grid of that spacing.
            EXPECT_GE(p.x, -0.5);
            EXPECT_LE(p.x, 10.5);
            EXPECT_GE(p.y, -0.5);
            EXPECT_LE(p.y, 6.5);
        }
        EXPECT_GT(points, 0u);
        // The entries that are not points are separators, so this asks for at least two of them. A
        // path broken just once would not pass.
        EXPECT_LT(points + 1, g.points.size()) << relief_strategy_text(strategy);
        if (strategy == ReliefStrategy::PARALLEL_X) {
            EXPECT_EQ(rec.logs_starting("Rectangle Relief X raster: separated ").size(), 1u);
        } else {
            EXPECT_EQ(rec.logs_starting("投影限界斜向(").size(), 1u);
        }
    }
}

TEST(ReliefToolpathOutline, StaticOperationsNeedNoToolpath) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    // Consecutive items are grouped while their sum stays within the limit, and each range leaves
    // out its end. With a limit of 4, the two 2s fit together exactly, 9 is too large but still
    // gets a range of its own, and 1 starts the next. No item is split or dropped.
    EXPECT_EQ(ReliefToolpath::_candidate_batch_ranges({3, 3, 3}, 5), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(ReliefToolpath::_candidate_batch_ranges({2, 2, 9, 1}, 4), (Ranges{{0, 2}, {2, 3}, {3, 4}}));

    // A 5 x 5 square of set cells with its centre left open, inside a border of empty cells.
    MaskGrid ring(7, 7, 0);
    for (std::size_t r = 1; r < 6; ++r) {
        for (std::size_t c = 1; c < 6; ++c) ring(r, c) = (r == 3 && c == 3) ? 0 : 1;
    }
    // Closing grows the set cells by the radius and then shrinks them again. At radius 1 and cell
    // size 1 the hole is covered by its neighbours while growing and stays filled afterwards.
    const MaskGrid closed = ReliefToolpath::_close_binary_mask(ring, 1.0, 1.0, 1.0);
    EXPECT_EQ(closed(3, 3), 1);

    HeightGrid stock(3, 5, 10.0f);
    // The cutter moves along row 1 from column 0 to 4 at height 2. Its size of 0.4 is less than
    // the distance of 1 to the next row, so row 1 is lowered over its full length and row 0 keeps
    // its 10.
    ReliefToolpath::_sweep_flat_cutter_segment(stock, 0, 1, 4, 1, 2.0, 0.4, 0, 0, 1, 1);
    for (std::size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(stock(1, c), 2.0f);
        EXPECT_EQ(stock(0, c), 10.0f);
    }
}

TEST(ReliefToolpathOutline, ProjectionAndStockOperationsReadTheToolpathsFields) {
    Recorder rec;
    ReliefToolpathOptions options;
    options.progress_callback = rec.relay;
    options.memory_profile = false;
    ReliefToolpath path(stepped_block(), ball(2.0), options);
    // The limit is read from the field at each call. With it off, segments may be joined freely
    // and the answer is yes even with nothing in the masks. With it on, the same empty input gives
    // no.
    EXPECT_TRUE(path._can_link_projection_scan_segments({}, {}, 0, 1.0, 0.5));
    path.limit_to_model_projection = true;
    EXPECT_FALSE(path._can_link_projection_scan_segments({}, {}, 0, 1.0, 0.5));

    StdCapture quiet;
    // 13 columns and 9 rows at 1 mm from (-1, -1) cover x -1..11 and y -1..7, a margin of one cell
    // around the block. The mask is indexed by row and then column.
    const MaskGrid silhouette = path._create_full_projection_mask(-1, -1, 13, 9, 1.0, 1.0);
    EXPECT_EQ(silhouette(1, 1), 1);   // (0, 0), a corner of the block
    EXPECT_EQ(silhouette(0, 0), 0);   // (-1, -1), beyond half a cell diagonal
    // Building the mask also leaves the outline it was made from in the toolpath, so the call
    // changes the object besides returning a grid.
    ASSERT_FALSE(path._projection_outline.is_null());
    EXPECT_EQ(rec.logs_starting("STL完整XY投影: ").size(), 1u);
    // No roughing cutter, no roughing program: nothing is owned or replayed.
    const MaskGrid owned = path._create_roughing_gap_ownership_mask(-1, -1, 13, 9, 1.0, 1.0);
    EXPECT_EQ(count_set(owned), 0u);
    // With no roughing program the result is empty, not a grid of heights, so callers have to test
    // it before use.
    EXPECT_FALSE(path._simulate_roughing_stock_height(-1, -1, 13, 9, 1.0, 1.0, 0.0));
}
