#pragma once
// The relief command: an STL model to a complete relief job (roughing layers, edge contour, frame and finishing).
#include "platform/cli.h"

namespace ormavex {

/// The `relief` command object, declared with its arguments, options and help.
cli::CommandPtr make_relief_command();

}  // namespace ormavex
