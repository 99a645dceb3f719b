#include "toolpaths/base.h"

#include <string>
#include <utility>

namespace ormavex {

BaseToolpath::BaseToolpath(Geometry geometry_, std::shared_ptr<GCodeSettings> settings_)
    : geometry(std::move(geometry_)),
      settings(settings_ ? std::move(settings_) : std::make_shared<GCodeSettings>()),
      generator(settings) {}

namespace {

/// Renders the toolpath's program into its writer.
void render_program(BaseToolpath& toolpath) {
    // A fresh writer for every rendering: no lines and no modal feed from an
    // earlier program.
    toolpath.generator = GCodeGenerator(toolpath.settings);
    const PathPoints points = toolpath.generate_path();
    toolpath.generator.add_header(toolpath.toolpath_name());
    toolpath.generator.add_path(points, true);
    toolpath.generator.add_footer();
}

}  // namespace

std::string BaseToolpath::generate_gcode() {
    render_program(*this);
    return generator.to_string();
}

void BaseToolpath::save_gcode(const std::string& filename) {
    // The writer saves its own text: a large program is not joined or copied.
    render_program(*this);
    generator.save(filename);
}

}  // namespace ormavex
