#pragma once
// JSON text as the worker's events and the progress lines print it: members
// separated by ", ", keys by ": ", non-ASCII characters written as they are,
// floats in their shortest round-trip form ("2.0", "1e-05").
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ormavex {

/// The JSON string literal of `text` (quotes included): \" \\ \n \r \t \b \f,
/// other control characters as \u00XX, everything else unchanged.
std::string json_quote(const std::string& text);

/// One-line JSON text of `value` with ", " and ": " separators; object members
/// in their stored order.
std::string json_dumps(const nlohmann::ordered_json& value);

/// Compact text without any blank ("," between members and elements, ":" after
/// keys), every character outside printable ASCII escaped as
/// \uXXXX (surrogate pairs beyond U+FFFF), as files that must stay ASCII hold it.
std::string json_dumps_compact_ascii(const nlohmann::ordered_json& value);

}  // namespace ormavex
