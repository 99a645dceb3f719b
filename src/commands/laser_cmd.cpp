#include "commands/laser_cmd.h"

#include "commands/comment_options.h"

namespace ormavex {

namespace {

void laser(const cli::Params& params) {
    (void)params;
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
