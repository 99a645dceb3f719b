#include "commands/laser_cmd.h"

#include "commands/comment_options.h"

namespace ormavex {

LaserConfig build_laser_config(const cli::Params& params) {
    LaserConfig config;
    for (const char* key : {"feed_rate", "power_percent", "s_max", "process_type", "interval", "passes", "fill_angle"})
        config.emplace_back(key, params.get(key));
    config.emplace_back("include_comments", cli::Value::boolean(get_effective_include_comments(
                                                params.get_optional_bool("include_comments"))));
    return config;
}

std::string format_laser_config(const LaserConfig& config) {
    std::string out = "{";
    for (std::size_t k = 0; k < config.size(); ++k) {
        if (k) out += ", ";
        out += cli::py_str_repr(config[k].first) + ": " + cli::value_repr(config[k].second);
    }
    return out + "}";
}

namespace {

void laser(const cli::Params& params) {
    // The record is complete; the laser G-code generator it feeds is not part
    // of this build yet, so nothing is printed or written.
    const LaserConfig config = build_laser_config(params);
    (void)config;
    throw ClickException("The laser command is not available in this build yet");
}

}  // namespace

cli::CommandPtr make_laser_command() {
    using cli::ParamType;
    using cli::Value;
    auto cmd = std::make_shared<cli::Command>("laser", "Laser G-Code Generator",
                                              [](cli::Context&, const cli::Params& p) { laser(p); });
    cmd->argument("input_file", ParamType::path(true))
        .argument("output_file", ParamType::path(false))
        .option({"--feed-rate"}, ParamType::integer(), "Feed rate (mm/min), overridden by SVG desc")
        .option({"--power-percent"}, ParamType::real(), "Laser Power % (0-100), overridden by SVG desc")
        .option({"--s-max"}, ParamType::integer(), "Maximum Spindle Speed (S-Value for 100%)", Value::integer(1000))
        .option({"--process-type"}, ParamType::choice({"trace", "fill"}), "Process type, overridden by SVG desc")
        .option({"--interval"}, ParamType::real(), "Fill interval (mm), overridden by SVG desc")
        .option({"--passes"}, ParamType::integer(), "Number of passes, overridden by SVG desc", Value::integer(1))
        .option({"--fill-angle"}, ParamType::real(), "Fill angle in degrees (0=X, 90=Y, 45, 135)", Value::real(0.0))
        .flag_pair("--include-comments", "--no-comments", "Include comments in output G-code", std::nullopt);
    return cmd;
}

}  // namespace ormavex
