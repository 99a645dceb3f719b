#pragma once
// The laser command: an SVG drawing to laser G-code.
#include "platform/cli.h"

namespace ormavex {

/// The `laser` command object, declared with its arguments, options and help.
cli::CommandPtr make_laser_command();

}  // namespace ormavex
