#pragma once
// Plain G-code file writer: writes a finished program text to a file, or appends
// it to one. The text is written exactly as given (UTF-8, no byte-order mark,
// nothing added), always whole: a failed write leaves the previous file intact.
#include <string>
#include <string_view>

namespace ormavex {

/// G-code writer (G代码写入器).
class GCodeWriter {
public:
    /// 写入G代码到文件: creates the missing folders, then replaces the file's content.
    static void write(const std::string& gcode, const std::string& output_file);
    /// 追加G代码到文件: adds the text behind the file's last byte (a missing file is
    /// created; a missing folder is an error).
    static void append(const std::string& gcode, const std::string& output_file);
};

}  // namespace ormavex
