#pragma once
// Resolution of the G-code comment flag of a sub-command against the root
// command's flag.
#include <optional>

namespace ormavex {

/// The comment flag a G-code sub-command is to use: its own option when given
/// (`command_value` on or off); otherwise the "include_comments" entry of the
/// nearest context (walking from the current one up its parents) whose object
/// is a map holding that key; otherwise true. Raises nothing.
bool get_effective_include_comments(std::optional<bool> command_value = std::nullopt);

}  // namespace ormavex
