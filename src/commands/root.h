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

/// Runs `command` in standalone mode and returns the exit status: the
/// parser's own outcomes (0, 1, 2), the status of an exit request of the body,
/// and 1 with the error's trace on standard error for any other error.
int run_standalone(const cli::Command& command, const std::vector<std::string>& args, const std::string& prog_name);

/// Runs the root command on the process arguments (run_standalone).
int run_root(const std::vector<std::string>& args, const std::string& prog_name);

}  // namespace ormavex
