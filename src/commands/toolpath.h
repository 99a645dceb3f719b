#pragma once
// The toolpath command: one SVG drawing to milling G-code.
#include "platform/cli.h"

namespace ormavex {

/// The `toolpath` command object, declared with its arguments, options and help.
cli::CommandPtr make_toolpath_command();

}  // namespace ormavex
