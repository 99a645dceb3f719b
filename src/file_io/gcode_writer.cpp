#include "file_io/gcode_writer.h"

#include "platform/text_file.h"
#include "utils/errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ormavex {

namespace fs = std::filesystem;

void GCodeWriter::write(const std::string& gcode, const std::string& output_file) {
    fs::path parent = fs::path(output_file).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) raise_os_error(ec.value(), parent.string());
    }
    write_text_file(output_file, gcode);
}

void GCodeWriter::append(const std::string& gcode, const std::string& output_file) {
    // The old content and the new text are written together, through the same
    // temporary-file replacement, so a failed append loses nothing.
    std::string text;
    std::error_code ec;
    if (fs::exists(output_file, ec)) text = read_file_bytes(output_file);
    text += gcode;
    write_text_file(output_file, text);
}

}  // namespace ormavex
