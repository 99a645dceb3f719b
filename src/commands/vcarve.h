#pragma once
// The vcarve placeholder command (V-carving by the medial-axis method): it
// accepts a V-carving job's settings, prints the main ones and a notice.
#include "platform/cli.h"

namespace ormavex {

/// The `vcarve` command object.
cli::CommandPtr make_vcarve_command();

}  // namespace ormavex
