#pragma once
// The laser command: an SVG drawing to laser G-code.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/cli.h"

namespace ormavex {

/// The laser configuration record: the eight keys in their fixed order
/// (feed_rate, power_percent, s_max, process_type, interval, passes,
/// fill_angle, include_comments), each holding the parser's value or none.
using LaserConfig = std::vector<std::pair<std::string, cli::Value>>;

/// Builds the record from the command's parameters; the comment flag is
/// resolved against the root command's flag here.
LaserConfig build_laser_config(const cli::Params& params);

/// "{'feed_rate': None, 's_max': 1000, ..., 'include_comments': True}".
std::string format_laser_config(const LaserConfig& config);

/// The record as the generator's settings: a JSON object with the same keys in
/// the same order, none as null, numbers keeping their integer or float type.
nlohmann::ordered_json laser_settings(const LaserConfig& config);

/// The `laser` command object, declared with its arguments, options and help.
cli::CommandPtr make_laser_command();

}  // namespace ormavex
