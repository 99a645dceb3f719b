/*
 * Wraps a plain function in a command object, with a handler that drops the context and passes on
 * only the parameters.
 */
#include "commands/file_command.h"

#include <memory>
#include <utility>

namespace ormavex {

cli::CommandPtr make_file_command(std::string name, std::string help, void (*body)(const cli::Params&),
                                  const std::string& output_name, cli::ParamType output_type) {
    auto cmd = std::make_shared<cli::Command>(std::move(name), std::move(help),
                                              [body](cli::Context&, const cli::Params& p) { body(p); });
    // Handlers look the values up by these names, so a changed output_name must match the body.
    cmd->argument("input_file", cli::ParamType::path(true)).argument(output_name, std::move(output_type));
    return cmd;
}

}  // namespace ormavex
