#pragma once
// The slice command: an STL model to one pocket SVG file per depth layer.
#include "platform/cli.h"

namespace ormavex {

/// The `slice` command object, declared with its arguments, options and help.
cli::CommandPtr make_slice_command();

}  // namespace ormavex
