#pragma once
// The working values of one toolpath run and the output stages that read them;
// shared by the command's own source files only.
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/toolpath/toolpath.h"
#include "file_io/svg_reader_v5.h"
#include "gcode/generator.h"
#include "platform/parallel.h"
#include "toolpaths/outline/outline.h"
#include "toolpaths/pocket/pocket.h"
#include "utils/coverage_map.h"
#include <nlohmann/json_fwd.hpp>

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
    /// The areas that the run's outside profiles cut free.
    std::vector<Geometry> parts_cut_free;
    /// The cuts that can leave material loose (outside profiles, closed lines
    /// cut on their line, inside profiles); after the entity loop, only those
    /// that free it.
    std::vector<FreeingProfile> freeing_profiles;
};

/// One drawing entity as the generator branches see it.
struct EntityJob {
    int number = 0;  ///< position in the entity list plus one
    const Geometry* geometry = nullptr;
    const Geometry* centerline = nullptr;  ///< null or empty when the reader kept none
    double start_depth = 0.0;
    const nlohmann::ordered_json* attributes = nullptr;
    double depth = 0.0;
    CutType cut_type = CutType::POCKET;
    /// Set for the depth slices of the pocket boolean, whose shapes too narrow
    /// for the cutter are named once each, by their own box, before the slices
    /// are cut (a shape runs through every slice of its depth).
    bool narrow_shapes_named_apart = false;
    /// How many of the entity's polygons are too narrow, when named apart.
    std::size_t narrow_shapes = 0;
};

// The parameters of one entity (toolpath_params.cpp).

/// Gives the option's depth, when given, to every element drawn without a
/// depth; the first of the two depth rules, beside `resolve_entity_depth`,
/// the second.
void fill_undrawn_depths(std::vector<SVGEntity>& entities, const std::optional<double>& depth_option);

/// True when the entity's parameters ask for tabs, which hold its part in the stock.
bool held_by_tabs(const EntityJob& entity);

/// The cut type an entity's cutType asks for; a value that is no text is a
/// TypeError that names the entity and the value.
CutType entity_cut_type(const nlohmann::ordered_json& value, CutType default_type, int number);

/// Fills the job of entity `i` (its number, geometry, depth and cut type); the
/// cut type the drawing asked for when an open line forces a pocket or a
/// profile onto the path. Throws for an entity without geometry.
std::optional<CutType> make_entity_job(const SVGEntity& entity, std::size_t i, const ToolpathOptions& options,
                                       CutType default_cut_type, EntityJob& job);

/// The G-code settings of the run from the options and the effective comment flag.
std::shared_ptr<GCodeSettings> gcode_settings_for(const ToolpathOptions& options, bool include_comments);

// The WARNING lines (toolpath_warnings.cpp).

/// Prints a warning line about an element that yields less than drawn:
/// "      WARNING: Entity N (where it lies): reason", on `out`.
void warn_about_entity(const EntityJob& entity, const std::string& reason, std::ostream& out = std::cout);

/// Names each entity whose <desc> is not valid JSON, whose parameters are not used.
void warn_about_descriptions(const std::vector<SVGEntity>& entities);

/// Names each entity that is cut otherwise than its element reads: a cutType
/// word that names no cut type (cut as the default), and an image (cut as its
/// placed rectangle). Prints on standard output; changes nothing.
void warn_about_cut_types(const std::vector<SVGEntity>& entities, CutType default_type);

/// Names the pocket elements no depth slice holds: those that the pockets in
/// `covered` (ascending positions) stand for, covered wholly by pockets above
/// them, and open lines, which the slices drop.
void warn_about_sliced_away(const std::vector<SVGEntity>& entities, const std::vector<std::size_t>& covered);

/// True when a drawn element has lines and no area.
bool holds_lines_only(const Geometry& geometry);

/// The smallest cutter that cuts a pocket or an inside profile: the room such a
/// shape needs.
double narrowest_cutter(const ToolpathOptions& options, CutType cut_type);

/// True when a polygon holds no room for the cutter, not even as its exact fit.
bool too_narrow_for(const Geometry& polygon, double cutter);

/// Warns when a pocket or profile entity yields less than its drawing: shapes
/// narrower than the cutter, or open lines drawn in one path with closed shapes,
/// which only a cut on the line follows. Prints on `out`; changes nothing.
void warn_about_losses(const ToolpathRun& run, const EntityJob& entity, std::size_t segments_made, std::ostream& out);

/// A pocket element as drawn, before the pocket boolean slices it by depth.
struct DrawnPocket {
    int number = 0;
    Geometry geometry;
    nlohmann::ordered_json attributes;
};

/// Names each shape of the depth slices among the first `built` jobs that is
/// too narrow for the cutter, once, by its own box and the drawn element it
/// lies in; marks the slice jobs so that their own check does not name the
/// shapes again.
void name_narrow_slice_shapes(const ToolpathOptions& options, const std::vector<DrawnPocket>& drawn,
                              std::vector<EntityJob>& jobs, std::size_t built);

/// Truth of a JSON value as the drawing's parameters mean it (null, false, 0,
/// "" and empty containers are false).
bool json_truthy(const nlohmann::ordered_json& value);

/// "legacy" for the depth slices of the pocket boolean (a true "is_z_slice":
/// their top was cut with the slice above), "inclusive" for every other entity.
std::string start_depth_mode(const nlohmann::ordered_json& attributes);

/// The pocket parameters of one entity from the options.
PocketParams pocket_params_for(const ToolpathOptions& options, const EntityJob& entity);

/// The profile parameters of one entity from the options, with interval tabs when
/// the entity's parameters ask for them (the tab line is printed then).
OutlineParams outline_params_for(const ToolpathOptions& options, const EntityJob& entity);

/// Runs the carving branch that the options and the entity choose (single V-bit
/// groove, vector V-carve, ball-nose groove, V-groove): appends its segments,
/// prints its line and sets `has_vector_profile_carve`. False when the entity is
/// no carving entity (it is a pocket or a profile).
bool run_carving_branch(ToolpathRun& run, const EntityJob& entity);

/// How far a cut along the centre line of a shape as wide as the cutter may reach
/// into its walls: half the width by which a shape may miss the cutter and still
/// count as its exact fit (and a hair for the rounding of the drawing's numbers).
constexpr double EXACT_FIT_SLACK = 0.005 + 1e-7;

/// True when a point of `polygon` lies clearly more than half `cutter` inside
/// it, so that its inward buffer cannot be empty: the test spares that buffer,
/// which takes minutes on an outline of tens of thousands of vertices.
bool clearly_wider_than(const Geometry& polygon, double cutter);

/// The polygons and the lines of a drawn element, member by member.
void split_drawn_parts(const Geometry& geometry, std::vector<Geometry>& polygons, std::vector<Geometry>& lines);

/// Cuts the shapes of a pocket or inside-profile entity that no segment from
/// `first_new` on reaches into and that are as wide as a cutter of the run
/// (within 0.01 mm): along their centre line, or by a plunge where the centre is
/// one point, in the entity's depth layers. Appends the segments, labelled as
/// `cutting` says for the tool that cuts them, and says so in a line on `out`.
void cut_exact_fits(const ToolpathRun& run, const EntityJob& entity, const RunCuttingSettings& cutting,
                    std::size_t first_new, std::vector<PathSegment>& segments, std::ostream& out);

/// Wall-clock seconds.
double wall_clock_seconds();

/// The rough file and the finish file of a two-tool run, with the closing lines.
void write_two_tool_output(ToolpathRun& run, const PassFlags& flags);

/// The single G-code file of a one-tool run, with the closing lines.
void write_single_tool_output(ToolpathRun& run);

/// The coverage image beside the output, drawn from the ordered segments before
/// the programs are written and encoded while they are.
struct CoverageImageStep {
    double rough_tool = 0.0;
    double finish_tool = 0.0;
    std::string path;
    CoverageMapSize size;
    /// The encoded picture; not valid when there was nothing to draw or the
    /// drawing failed.
    Beside<std::string> encoded;
    /// What failed before the encoder started, if anything.
    std::exception_ptr failure;
    /// The failure came before the step's heading line is due.
    bool failed_before_heading = false;
};

/// Draws the coverage image of the run's segments and starts encoding it.
/// Failures are kept for finish_coverage_image_step; an interrupt is raised.
CoverageImageStep start_coverage_image_step(const ToolpathRun& run);

/// Prints the step's lines and writes the image; a failure is only a warning.
void finish_coverage_image_step(CoverageImageStep& step);

}  // namespace ormavex
