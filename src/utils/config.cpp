#include "utils/config.h"

namespace ormavex {

Config Config::load_from_file(const std::string& config_file) {
    (void)config_file;  // configuration files are not supported: defaults only
    return Config{};
}

void Config::save_to_file(const std::string& config_file) const {
    (void)config_file;  // configuration files are not supported: nothing is written
}

}  // namespace ormavex
