#include "toolpaths/base.h"

#include <utility>

#include "gcode/comments.h"
#include "platform/text_file.h"

namespace ormavex {

BaseToolpath::BaseToolpath(Geometry geometry_, std::shared_ptr<GCodeSettings> settings_)
    : geometry(std::move(geometry_)),
      settings(settings_ ? std::move(settings_) : std::make_shared<GCodeSettings>()),
      generator(settings) {}

std::string BaseToolpath::generate_gcode() {
    // A fresh writer for every rendering: no lines and no modal feed from an
    // earlier program.
    generator = GCodeGenerator(settings);
    const PathPoints points = generate_path();
    generator.add_header(toolpath_name());
    generator.add_path(points, true);
    generator.add_footer();
    return generator.to_string();
}

void BaseToolpath::save_gcode(const std::string& filename) {
    std::string text = format_gcode_for_output(generate_gcode(), settings->include_comments);
    write_text_file(filename, text);
}

}  // namespace ormavex
