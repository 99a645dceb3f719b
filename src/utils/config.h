#pragma once
// A plain record of machining defaults. Nothing in the system reads it: the
// settings come from the command line, the SVG parameters and the environment.
#include <string>

#include <nlohmann/json.hpp>

namespace ormavex {

/// Machining defaults (the same numbers as the G-code settings record).
struct Config {
    int default_feed_rate = 800;        ///< mm/min
    int default_plunge_rate = 100;      ///< mm/min
    int default_spindle_speed = 12000;  ///< RPM
    double default_safe_z = 5.0;        ///< mm
    int coordinate_precision = 3;       ///< decimal places
    bool optimize_rapid_moves = true;
    bool remove_redundant_moves = true;
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();  ///< free-form extras, one map per record

    /// A record with every default; the file is neither opened nor read.
    static Config load_from_file(const std::string& config_file);
    /// Writes nothing and changes nothing.
    void save_to_file(const std::string& config_file) const;

    bool operator==(const Config& other) const = default;
};

}  // namespace ormavex
