#pragma once
// The finish command: an STL relief model to a ball-nose 3D finishing program.
#include "platform/cli.h"

namespace ormavex {

/// The `finish` command object, declared with its arguments, options and help.
cli::CommandPtr make_finish_command();

}  // namespace ormavex
