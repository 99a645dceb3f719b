#pragma once
// G-code comment handling helpers: the one gate every G-code text passes before it
// is written, with or without its ";" comments.
#include <string>
#include <string_view>

namespace ormavex {

/// The start of the metadata line that carries a program's XY extremes.
inline constexpr std::string_view BOUNDS_PREFIX = "; Bounds:";

/// Return G-code ready to write to disk: the text itself when comments are on,
/// else strip_gcode_comments of it. Takes the text by value so that a caller who
/// moves it in pays no copy.
std::string format_gcode_for_output(std::string gcode, bool include_comments = true);

/// Remove semicolon comments while preserving required G-code metadata: drops
/// every ";" comment, blank and comment-only lines, and moves the last "; Bounds:"
/// line to the end; lines joined by "\n", none after the last.
std::string strip_gcode_comments(std::string_view gcode);

}  // namespace ormavex
