#pragma once
// The start every engine command shares: a command object that reads an
// existing input file and writes to its second argument.
#include <string>

#include "platform/cli.h"

namespace ormavex {

/// A command `name` whose arguments are `input_file` (a path that must exist)
/// and then `output_name` of `output_type`; `body` runs with the parsed
/// parameters. The caller adds the command's options.
cli::CommandPtr make_file_command(std::string name, std::string help, void (*body)(const cli::Params&),
                                  const std::string& output_name = "output_file",
                                  cli::ParamType output_type = cli::ParamType::path(false));

}  // namespace ormavex
