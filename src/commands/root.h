#pragma once
// The root command group `cli`: the global comment flag, the version and the
// seven sub-commands.
#include <string>
#include <vector>

#include "platform/cli.h"

namespace ormavex {

/// The version text shown by --version and sent in the worker's ready event.
inline constexpr const char* ORMAVEX_VERSION = "1.0.0";

/// The seven sub-command objects in registration order (slice, toolpath,
/// finish, vcarve, relief, laser, serve), built once per process; the root
/// command and the worker's job table share them.
const std::vector<cli::CommandPtr>& registered_commands();

/// Builds the root command with every sub-command registered.
cli::CommandPtr make_root_command();

/// Runs the root command on the process arguments in standalone mode and
/// returns the exit status (errors of no known kind print their trace).
int run_root(const std::vector<std::string>& args, const std::string& prog_name);

}  // namespace ormavex
