/*
 * Checks that a laser command line becomes the right configuration record, and that printed values
 * follow their type. One helper parses the arguments through a small command group and takes the
 * record as text from a probe body that stands in for the laser command's own. The group's body
 * puts the root comment flag into the context object, and a table of cases fixes which flag wins
 * when the root and the command disagree.
 */
#include "commands/laser_cmd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "commands/root.h"

using namespace ormavex;

namespace {

/// Runs the laser command's declaration under the root with a probe body that
/// prints the configuration record it would hand to the generator.
std::string config_line(const std::vector<std::string>& root_flags, const std::vector<std::string>& laser_args) {
    // A copy of the declared command, so its real options are parsed while only the body is
    // swapped.
    auto probe = std::make_shared<cli::Command>(*make_laser_command());
    std::string printed;
    probe->set_body([&](cli::Context&, const cli::Params& p) { printed = format_laser_config(build_laser_config(p)); });
    auto group = std::make_shared<cli::Command>("cli", "", nullptr);
    // A fresh group with the root's flag pair and the probe in place of laser.
    group->flag_pair("--include-comments", "--no-comments", "Include comments in generated G-code", true);
    group->set_body([](cli::Context& ctx, const cli::Params& p) {
        ctx.set_obj(std::make_shared<cli::ContextObject>(cli::ContextObject::object()));
        (*ctx.obj())["include_comments"] = p.get_bool("include_comments");
    });
    group->add_command(probe);
    std::vector<std::string> args = root_flags;
    args.push_back("laser");
    args.push_back(std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt");
    args.push_back("out.nc");
    args.insert(args.end(), laser_args.begin(), laser_args.end());
    // This check does not stop the test: if parsing fails before the probe runs, an empty string
    // is returned and the caller's comparison fails as well.
    EXPECT_EQ(group->main(args, "ormavex", false), 0);
    return printed;
}

}  // namespace

TEST(LaserConfig, RecordOfTheTwoPathsAlone) {
    EXPECT_EQ(config_line({}, {}),
              "{'feed_rate': None, 'power_percent': None, 's_max': 1000, 'process_type': None, 'interval': None, "
              "'passes': 1, 'fill_angle': 0.0, 'include_comments': True}");
}

TEST(LaserConfig, OptionValuesKeepTheirTypes) {
    EXPECT_EQ(config_line({}, {"--feed-rate", "800", "--power-percent", "50", "--interval", "0.2", "--fill-angle", "45",
                               "--process-type", "fill", "--s-max", "255", "--passes", "3"}),
              "{'feed_rate': 800, 'power_percent': 50.0, 's_max': 255, 'process_type': 'fill', 'interval': 0.2, "
              "'passes': 3, 'fill_angle': 45.0, 'include_comments': True}");
}

// The command's own flag wins over the root's; without it the root's value holds, and with neither
// the result is True.
TEST(LaserConfig, CommentFlagAgainstTheRootFlag) {
    struct Case {
        std::vector<std::string> root, own;
        const char* tail;
    };
    const Case cases[] = {
        {{"--include-comments"}, {"--no-comments"}, "'include_comments': False}"},
        {{"--no-comments"}, {}, "'include_comments': False}"},
        {{}, {}, "'include_comments': True}"},
        {{"--no-comments"}, {"--include-comments"}, "'include_comments': True}"},
    };
    for (const auto& c : cases) {
        const std::string line = config_line(c.root, c.own);
        // Stops the test here because a line shorter than the tail would make the unsigned
        // subtraction below wrap round.
        ASSERT_GE(line.size(), std::string(c.tail).size());
        EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail);
    }
}

TEST(LaserConfig, ValueReprFollowsTheValueType) {
    EXPECT_EQ(cli::value_repr(cli::Value::none()), "None");
    EXPECT_EQ(cli::value_repr(cli::Value::integer(-7)), "-7");
    EXPECT_EQ(cli::value_repr(cli::Value::real(1e-05)), "1e-05");
    EXPECT_EQ(cli::value_repr(cli::Value::real(1e16)), "1e+16");
    EXPECT_EQ(cli::value_repr(cli::Value::text("trace")), "'trace'");
    EXPECT_EQ(cli::value_repr(cli::Value::boolean(false)), "False");
}
