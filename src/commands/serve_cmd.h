#pragma once
// The `serve` command: a persistent JSON-lines worker for the host
// application. Requests arrive one per line on standard input; events leave
// one per line on the worker's private copy of standard output.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cli.h"

namespace ormavex {

/// Protocol version sent as "protocol" in the ready event.
inline constexpr int WORKER_PROTOCOL_VERSION = 1;

/// The `serve` command object.
cli::CommandPtr make_serve_command();

}  // namespace ormavex
