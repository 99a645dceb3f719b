#include "toolpaths/base.h"

#include <string>
#include <utility>

namespace ormavex {

BaseToolpath::BaseToolpath(Geometry geometry_, std::shared_ptr<GCodeSettings> settings_)
    : geometry(std::move(geometry_)),
      settings(settings_ ? std::move(settings_) : std::make_shared<GCodeSettings>()),
      generator(settings) {}

namespace {

/// Renders the toolpath's program into its writer and returns the writer's text.
const std::string& render_program(BaseToolpath& toolpath) {
    // A fresh writer for every rendering: no lines and no modal feed from an
    // earlier program.
    toolpath.generator = GCodeGenerator(toolpath.settings);
    const PathPoints points = toolpath.generate_path();
    toolpath.generator.add_header(toolpath.toolpath_name());
    toolpath.generator.add_path(points, true);
    toolpath.generator.add_footer();
    return toolpath.generator.to_string();
}

}  // namespace

std::string BaseToolpath::generate_gcode() { return render_program(*this); }

void BaseToolpath::save_gcode(const std::string& filename) {
    // The writer saves its own text: a large program is not copied once more.
    render_program(*this);
    generator.save(filename);
}

}  // namespace ormavex
