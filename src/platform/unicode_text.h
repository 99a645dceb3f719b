#pragma once
// Unicode-aware whitespace stripping and line splitting on UTF-8 text, with
// the whitespace and line-break sets of the system's original language.
#include <string>
#include <vector>

namespace ormavex {

/// True for the code points that count as white space (ASCII blanks and
/// controls \t \n \v \f \r \x1c-\x1f, U+0085, U+00A0, U+1680, U+2000-U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t cp);

/// `text` without white space at both ends.
std::string strip_whitespace(const std::string& text);

/// Splits at every line boundary (\n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e,
/// U+0085, U+2028, U+2029); the boundaries are dropped, and a final boundary
/// makes no empty last line.
std::vector<std::string> split_lines(const std::string& text);

/// Number of code points in the first `byte_offset` bytes of a UTF-8 text.
std::size_t code_point_offset(const std::string& text, std::size_t byte_offset);

}  // namespace ormavex
