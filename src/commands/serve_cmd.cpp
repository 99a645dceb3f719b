#include "commands/serve_cmd.h"

namespace ormavex {

cli::CommandPtr make_serve_command() {
    return std::make_shared<cli::Command>("serve", "Run as a persistent JSON-lines worker.",
                                          [](cli::Context&, const cli::Params&) {
                                              throw ClickException("The worker is not available in this build yet");
                                          });
}

}  // namespace ormavex
