#pragma once
// Reads one JSON text (a worker request line) and describes a fault the way
// the host expects: "Expecting value: line 1 column 1 (char 0)".
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace ormavex {

/// A JSON text that could not be read; the message is the fault description.
class JsonDecodeError : public ValueError {
public:
    using ValueError::ValueError;
    const char* kind() const noexcept override { return "JSONDecodeError"; }
};

/// A parsed JSON text, with the source text of the numbers that stand directly
/// in a top-level object (an integer id keeps every digit, whatever its size).
struct ParsedJson {
    nlohmann::ordered_json value;
    std::map<std::string, std::string> top_level_number_text;
};

/// Parses exactly one JSON text (white space around it allowed). Accepts NaN,
/// Infinity and -Infinity; a later duplicate key replaces the earlier value.
/// Faults raise JsonDecodeError: "Expecting value", "Extra data", "Expecting
/// property name enclosed in double quotes", "Expecting ':' delimiter",
/// "Expecting ',' delimiter", "Unterminated string starting at", "Invalid
/// control character at", "Invalid \\escape: 'x'", "Invalid \\uXXXX escape",
/// "Invalid UTF-8 byte", "Nesting too deep" (more than 1000 arrays and objects
/// inside each other), each followed by ": line L column C (char N)"
/// (line and column from 1, character offset from 0, in code points).
ParsedJson parse_json_text(const std::string& text);

/// The type of a JSON value as the messages name it: "NoneType", "bool", "str",
/// "list", "dict", "int" or "float".
std::string json_type_name(const nlohmann::ordered_json& value);

/// A JSON value as a float: a number, true / false as 1 / 0, or a text that
/// holds a number (parse_float_text). Other text is a ValueError "could not
/// convert string to float: '<text>'", other values a TypeError "float()
/// argument must be a string or a real number, not '<type>'".
double json_to_float(const nlohmann::ordered_json& value);

}  // namespace ormavex
