/*
 * Turns the parsed options into one ordered record, from which both the printed configuration line
 * and the generator's settings are made, so the two show the same values. A run checks the output
 * path, reads the drawing, prints the reader's notices, checks the output again with the drawing's
 * images as further inputs, and only then generates the program. The keys the record looks up must
 * stay in step with the option names declared on the command.
 */
#include "commands/laser_cmd.h"
#include "commands/file_command.h"

#include "commands/comment_options.h"
#include "commands/option_checks.h"

#include <iostream>

#include "file_io/svg_reader_v5.h"
#include "toolpaths/laser/generator.h"

namespace ormavex {

LaserConfig build_laser_config(const cli::Params& params) {
    LaserConfig config;
    // This order is the order of the printed line and of the JSON keys. An option left out without
    // a default stays none here instead of getting a number.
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
        out += cli::quoted_repr(config[k].first) + ": " + cli::value_repr(config[k].second);
    }
    return out + "}";
}

// The ordered JSON type keeps insertion order, where plain nlohmann::json would sort the keys.
// Each value type has its own case, so s_max 1000 is stored as an integer and fill_angle 0.0 as a
// float.
nlohmann::ordered_json laser_settings(const LaserConfig& config) {
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& [key, value] : config) {
        switch (value.type) {
            case cli::Value::Type::None: settings[key] = nullptr; break;
            case cli::Value::Type::Bool: settings[key] = value.b; break;
            case cli::Value::Type::Int: settings[key] = value.i; break;
            case cli::Value::Type::Float: settings[key] = value.f; break;
            case cli::Value::Type::Text: settings[key] = value.s; break;
        }
    }
    return settings;
}

namespace {

// std::endl flushes each line, so progress shows before a long step begins.
void say(const std::string& line) { std::cout << line << std::endl; }

void laser(const cli::Params& params) {
    const LaserConfig config = build_laser_config(params);
    const std::string& input_file = params.get_text("input_file");
    const std::string& output_file = params.get_text("output_file");
    // The first check needs nothing but the two paths, so a bad output path ends the run before
    // the drawing is read.
    check_output_targets({"OUTPUT_FILE", output_file, {output_file}}, {input_file});
    say("Generating Laser G-Code");
    say("Input: " + input_file);
    say("Config: " + format_laser_config(config));
    SVGReaderV5 reader;
    const std::vector<SVGEntityV5>& entities = reader.read(input_file);
    for (const SVGReadNotice& notice : reader.notices) say("WARNING: " + notice.text());
    // The image files the drawing reads are inputs of the run as much as the
    // drawing itself: the program must not replace one of them.
    std::vector<std::string> inputs = {input_file};
    for (const SVGEntityV5& entity : entities) {
        if (entity.is_image && entity.image_path) inputs.push_back(*entity.image_path);
    }
    check_output_targets({"OUTPUT_FILE", output_file, {output_file}}, inputs);
    LaserGCodeGenerator(laser_settings(config)).generate(entities, output_file);
    say("Output saved to: " + output_file);
}

}  // namespace

cli::CommandPtr make_laser_command() {
    using cli::ParamType;
    using cli::Value;
    auto cmd = make_file_command("laser", "Laser G-Code Generator", laser);
    // Options without a default reach the record as none, which keeps "not given" distinct from a
    // typed number. The comment flag has no default for the same reason: none leaves the choice to
    // the root command's flag.
    cmd->option({"--feed-rate"}, ParamType::integer(), "Feed rate (mm/min), overridden by SVG desc")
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
