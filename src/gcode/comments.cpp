/*
 * Filters program text one line at a time: code is kept up to its first semicolon, while the
 * latest bounds line is held back until the loop ends.
 */
#include "gcode/comments.h"

#include "utils/unicode_text.h"

#include <optional>

namespace ormavex {


std::string format_gcode_for_output(std::string gcode, bool include_comments) {
    if (include_comments) return gcode;
    return strip_gcode_comments(gcode);
}

std::string strip_gcode_comments(std::string_view gcode) {
    std::string out;
    out.reserve(gcode.size());
    bool first = true;
    std::optional<std::string_view> bounds_line;
    const auto keep = [&](std::string_view line) {
        if (!first) out.push_back('\n');
        first = false;
        out.append(line);
    };
    for_each_unicode_line(gcode, [&](std::string_view line) {
        if (lstrip_unicode(line).substr(0, BOUNDS_PREFIX.size()) == BOUNDS_PREFIX) {
            // This view points into gcode, so it stays valid after the loop; a later bounds line
            // replaces it.
            bounds_line = rstrip_unicode(line);
            return;
        }
        const std::size_t semicolon = line.find(';');
        // Without a semicolon, npos makes substr keep the whole line.
        const std::string_view code = rstrip_unicode(line.substr(0, semicolon));
        if (!code.empty()) keep(code);
    });
    if (bounds_line) keep(*bounds_line);
    return out;
}

}  // namespace ormavex
