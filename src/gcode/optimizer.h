#pragma once
// G代码优化器: a small post-processor for finished G-code texts and files.
#include <string>
#include <string_view>

namespace ormavex {

/// G代码优化器: drops program lines that repeat the program line before them,
/// removes comments through the comment gate, and applies both to a file.
class GCodeOptimizer {
public:
    /// 移除冗余移动: drops every program line equal, character for character, to the
    /// last program line kept; blank and comment lines stay and do not break a
    /// repeat. Splits at "\n" only.
    static std::string remove_redundant_moves(std::string_view gcode);
    /// 移除注释: strip_gcode_comments of the text.
    static std::string remove_comments(std::string_view gcode);
    /// 优化快速移动: returns the text unchanged.
    static std::string optimize_rapid_moves(std::string gcode);
    /// 优化G代码文件: reads `input_file` as UTF-8 text (line ends "\r\n" and "\r"
    /// read as "\n", a byte-order mark kept), removes repeated program lines, then
    /// comments when asked, and writes the result to `output_file` through a
    /// temporary file renamed over it. Raises FileNotFoundError / OSError for files
    /// that cannot be read or written and ValueError for text that is not UTF-8;
    /// the output file is untouched on any failure.
    static void optimize_file(const std::string& input_file, const std::string& output_file,
                              bool remove_comments = false);
};

}  // namespace ormavex
