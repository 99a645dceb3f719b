/*
 * Cleans finished G-code by plain text rules, without interpreting coordinates or machine state.
 * For a file, the text is read, checked as UTF-8, given uniform line ends and stripped of repeated
 * lines and, on request, of comments; writing comes last.
 */
#include "gcode/optimizer.h"

#include "gcode/comments.h"
#include "platform/text_file.h"
#include "utils/unicode_text.h"
#include "utils/errors.h"

#include <optional>

namespace ormavex {

std::string GCodeOptimizer::remove_redundant_moves(std::string_view gcode) {
    std::string out;
    out.reserve(gcode.size());
    std::optional<std::string_view> previous;
    bool first = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = gcode.find('\n', start);
        const std::string_view line = gcode.substr(start, end == std::string_view::npos ? gcode.size() - start : end - start);
        const std::string_view stripped = strip_unicode(line);
        bool keep = true;
        if (!stripped.empty() && stripped.front() != ';') {
            // Raw lines are compared, so two moves that differ only by a trailing blank both stay;
            // the stripped form serves just to recognise blank and comment lines.
            keep = !previous || *previous != line;
            previous = line;
        }
        if (keep) {
            if (!first) out.push_back('\n');
            first = false;
            out.append(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string GCodeOptimizer::remove_comments(std::string_view gcode) { return strip_gcode_comments(gcode); }

std::string GCodeOptimizer::optimize_rapid_moves(std::string gcode) { return gcode; }

void GCodeOptimizer::optimize_file(const std::string& input_file, const std::string& output_file,
                                   bool remove_comments) {
    const std::string data = read_file_bytes(input_file);
    require_utf8(data);
    // Line ends are converted first because the split knows only "\n". Repeats go before comments,
    // so two lines that differ only in their comment both stay.
    std::string text = remove_redundant_moves(universal_newlines(data));
    if (remove_comments) text = GCodeOptimizer::remove_comments(text);
    write_text_file(output_file, text);
}

}  // namespace ormavex
