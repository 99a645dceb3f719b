#pragma once
// The working values of one toolpath run and the output stages that read them;
// shared by the command's own source files only.
#include <memory>
#include <string>
#include <vector>

#include "commands/toolpath.h"
#include "gcode/generator.h"

namespace ormavex {

/// What one invocation builds up and hands from stage to stage.
struct ToolpathRun {
    explicit ToolpathRun(const ToolpathOptions& options_) : options(options_) {}
    const ToolpathOptions& options;
    /// Wall-clock seconds at the start of the run.
    double total_start = 0.0;
    /// The effective comment flag.
    bool include_comments = true;
    std::shared_ptr<GCodeSettings> gcode_settings;
    std::vector<PathSegment> all_segments;
    /// Set by every carving branch that completes; switches the ordering off.
    bool has_vector_profile_carve = false;
};

/// Wall-clock seconds.
double wall_clock_seconds();

/// The rough file and the finish file of a two-tool run, with the closing lines.
void write_two_tool_output(ToolpathRun& run, const PassFlags& flags);

/// The single G-code file of a one-tool run, with the closing lines.
void write_single_tool_output(ToolpathRun& run);

/// Whether this build draws coverage images.
bool coverage_image_available();

/// The coverage image beside the output; a failure is only a warning.
void write_coverage_image_step(const ToolpathRun& run);

}  // namespace ormavex
