#pragma once
// The toolpath command: one SVG drawing to milling G-code.
//
// The run reads the drawing, prepares pocket geometry, runs one generator per
// drawing element, cuts the point lists into labelled path segments, orders them
// and writes one G-code file (one tool) or a rough and a finish file (two tools),
// then the coverage image beside them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "geometry/geos_geometry.h"
#include "optimize/path_order.h"
#include "platform/cli.h"
#include "toolpaths/cut_types.h"

namespace ormavex {

/// The `toolpath` command object, declared with its arguments, options and help.
cli::CommandPtr make_toolpath_command();

/// The 31 values of one `toolpath` invocation, typed. Options without a default
/// hold no value when not given.
struct ToolpathOptions {
    std::string input_file;
    std::string output_file;
    double tool_diameter = 0.0;
    std::string tool_type = "flat";
    std::string cut_type = "pocket";
    std::optional<double> depth;
    double depth_per_pass = 1.0;
    double stepover = 0.4;
    std::int64_t feed_rate = 800;
    std::int64_t plunge_rate = 100;
    std::int64_t spindle_speed = 12000;
    double safe_z = 5.0;
    std::string plunge_strategy = "plunge";
    double plunge_angle = 15.0;
    bool optimize = true;
    bool simplify = true;
    double simplify_epsilon = 0.002;
    bool climb_milling = true;
    bool enable_tool_switching = false;
    std::optional<double> rough_tool;
    std::optional<double> finish_tool;
    double tool_switching_epsilon = 0.05;
    std::string finish_tool_type = "flat";
    std::optional<double> v_bit_angle;
    std::optional<double> v_bit_stepover;
    std::optional<double> ball_stepover;
    std::string pocket_strategy = "offset_spiral";
    double raster_angle = 0.0;
    std::string intersection_mode = "off";
    /// Unset: the root command's comment flag decides.
    std::optional<bool> include_comments;
    std::int64_t precision = 3;
};

/// The typed values of parsed command-line parameters.
ToolpathOptions toolpath_options_from(const cli::Params& params);

/// The whole run of the command: prints its stages on standard output and writes
/// the G-code files and the coverage image. Rejected option combinations raise
/// UsageError; an unreadable or empty drawing and a run without toolpaths end
/// with a plain return after their "ERROR: " / "WARNING: " line.
void run_toolpath(const ToolpathOptions& options);

/// The banner and parameter lines printed before the option checks.
std::string format_parameter_echo(const ToolpathOptions& options);

/// The option checks that follow the echo: the first failing one raises UsageError
/// with its message. Besides the tool-type combinations it refuses tool diameters,
/// depth per pass, feed and plunge rates that are not positive and finite, a
/// negative precision, and output paths that name a folder or would replace the
/// input drawing.
void check_toolpath_options(const ToolpathOptions& options);

/// Coordinates of a drawing beyond this (mm, either sign) give no program that
/// a machine can run.
inline constexpr double MAX_COORDINATE_MM = 1000000.0;
/// Most rings a pocket fill may need across a pocket: half the pocket's
/// narrower extent over the fill step (the smallest tool in use times the
/// stepover). A 1 m wide pocket at a 0.1 mm step needs 5,000.
inline constexpr double MAX_FILL_RINGS = 100000.0;
/// Most tabs one profile may carry (its length over the tab interval).
inline constexpr double MAX_TABS_PER_PROFILE = 10000.0;

/// Refuses, before any work, a drawing whose values cannot give a sane
/// program: a coordinate beyond MAX_COORDINATE_MM, a pocket whose fill would
/// need more than MAX_FILL_RINGS rings, a profile with more than
/// MAX_TABS_PER_PROFILE tabs. Raises ValueError naming the entity (counted
/// from 1 in drawing order) and the limit.
struct EntityLimitsView {
    /// The entity's shape, its cut type (null for the command's) and its parameters.
    const Geometry* geometry;
    const nlohmann::ordered_json* cut_type;
    const nlohmann::ordered_json* attributes;
};
void check_drawing_limits(const std::vector<EntityLimitsView>& entities, const ToolpathOptions& options);

/// The diameter that stands for an optional tool: the option's value when given
/// and not zero, otherwise `tool_diameter`.
double tool_or_default(const std::optional<double>& tool, double tool_diameter);

// ---- output names ------------------------------------------------------------

/// The last component of a path text ("out/job.nc" gives "job.nc").
std::string path_file_name(const std::string& path);

/// A path beside `output_file` named by its stem, `tag` and its suffix: the suffix
/// is the name's part from its last dot when that dot is neither the first nor
/// the last character ("job.nc" + "_rough" gives "job_rough.nc", "job" gives
/// "job_rough", ".nc" gives ".nc_rough"). `new_suffix` replaces the suffix when given.
std::string sibling_output_path(const std::string& output_file, const std::string& tag,
                                const std::optional<std::string>& new_suffix = std::nullopt);

/// The rough and finish file paths of a two-tool run.
std::string rough_file_path(const std::string& output_file);
std::string finish_file_path(const std::string& output_file);
/// The coverage image path: the output's stem followed by "_coverage.png".
std::string coverage_image_path(const std::string& output_file);

// ---- hole merging ----------------------------------------------------------------

/// Cuts small shapes out of the large shapes that hold them. Shapes of area below
/// `hole_area_threshold` (mm²; lines have area 0) are potential holes, the others
/// main shapes; each potential hole, largest first, is cut out of the first main
/// shape (largest first) that holds it. `geometries` is changed in place (main
/// shapes receive their holes); the result lists the positions of the shapes that
/// stay in the job: the main shapes by descending area, then the unmerged holes
/// by descending area. Without any potential hole, or with at most one shape,
/// the result is the input order. `may_hold(hole, main)`, when given, must
/// also accept a pairing (positions in `geometries`) before a hole is cut; it
/// may be called from several threads at once and more than once for a
/// pairing, so it must only read. The work is spread over the cores with the
/// result of taking the holes one by one.
std::vector<std::size_t> merge_holes_into_main_geometries(
    std::vector<Geometry>& geometries, double hole_area_threshold = 100.0,
    const std::function<bool(std::size_t, std::size_t)>& may_hold = {});

// ---- entity depth and cut type -------------------------------------------------

/// The depth an entity is cut to: |--depth| when given and not zero, else
/// |target_depth|; a zero result falls back to `depth_per_pass`. The second of
/// the two depth rules; the first, `fill_undrawn_depths`, fills the elements
/// drawn without depth before the pocket boolean slices them.
double resolve_entity_depth(const std::optional<double>& depth_option, double target_depth, double depth_per_pass);

/// True when `geometry` is a line string or multi-line string that is not closed.
bool is_open_line_geometry(const Geometry& geometry);

// ---- point lists to path segments ------------------------------------------------

/// What labels and simplifies the runs of one entity.
struct RunCuttingSettings {
    bool enable_tool_switching = false;
    bool simplify = true;
    double simplify_epsilon = 0.002;
    CutType entity_cut_type = CutType::POCKET;
    /// The entity's depth, used when no point carries a z.
    double entity_depth = 0.0;
};

/// One run of a generator's point list as a segment: its points without tool tags,
/// simplified when asked, its depth the largest |z| and its pass label from the
/// cut type and the tool index. No value for a run without points.
std::optional<PathSegment> process_raw_segment(const PathPoints& points, std::optional<int> tool_idx,
                                               const RunCuttingSettings& settings);

/// Cuts one entity's point list into runs at its separators and appends a segment
/// per run to `all_segments`, printing the first-point, first-separator and
/// summary lines of entity `entity_number` on `out`. An empty list does nothing.
void cut_path_into_segments(const PathPoints& path, const RunCuttingSettings& settings, int entity_number,
                            std::vector<PathSegment>& all_segments, std::ostream& out = std::cout);

/// The areas that outside profiles cut free: the outer boundary of every
/// polygon of an outside-profile entity's geometry (its holes filled).
std::vector<Geometry> parts_cut_free(const Geometry& outside_profile_geometry);

/// The path of a segment in the plane: its points joined, a point for one point,
/// an empty geometry for none.
Geometry segment_trace(const PathSegment& segment);

/// Areas prepared for many tests of whether a segment's path reaches into one.
class AreaIndex {
public:
    explicit AreaIndex(const std::vector<Geometry>& areas);
    /// True when the segment's path (its points joined) meets one of the areas.
    bool reached_by(const PathSegment& segment) const;
    /// True when `trace` (a segment's trace) meets one of the areas.
    bool reached_by(const Geometry& trace) const;
    /// The same, with the trace's box already known.
    bool reached_by(const Geometry& trace, const Bounds& box) const;

private:
    struct Area {
        PreparedGeometry prepared;
        Bounds box;
    };
    std::vector<Area> areas_;
};

/// Marks as inner every segment that reaches into one of `parts` (the work on a
/// part, its holes and the contours of its windows), so that the ordering cuts
/// it before the profiles of the same depth that cut the part free.
void mark_work_inside_parts(std::vector<PathSegment>& segments, const std::vector<Geometry>& parts);

/// The areas that closed lines cut on their line enclose: every closed line
/// (or polygon ring) of `line_geometry` as an area, the outer rings of polygons
/// with their holes filled; open lines enclose nothing.
std::vector<Geometry> areas_inside_closed_lines(const Geometry& line_geometry);

/// A cut that can leave material loose once it goes through the stock: an
/// outside profile (its parts), a closed line cut on its line or an inside
/// profile (the areas they enclose). The entity number is the one its
/// segments carry in `group_id`.
struct FreeingProfile {
    int entity = 0;
    std::vector<Geometry> parts;
    /// Tabs hold the parts in the stock.
    bool held = false;
    /// An outside profile cuts its parts out whatever lies inside them. A line
    /// or an inside profile may be a groove or a step instead: where another
    /// entity cuts deeper inside it, it does not go through the stock.
    bool cut_out = true;
};

/// The cuts among `cuts` that free their parts: the outside profiles, and the
/// other cuts that made segments of their own and inside which no segment of
/// another entity goes deeper than they do.
std::vector<FreeingProfile> cuts_that_free(std::vector<FreeingProfile> cuts, const std::vector<PathSegment>& segments);

/// Moves the segments of every cut among `cuts` after the last segment of
/// another entity that reaches into the cut's parts, so that nothing is cut in
/// a part after it is free (a part inside a part is freed before the outer
/// one). All other segments keep their order; cuts that wait for each other
/// (overlapping parts) keep theirs. True when a segment moved.
bool cut_parts_free_last(std::vector<PathSegment>& segments, const std::vector<FreeingProfile>& cuts);

/// The entities among `profiles` that must be cut after `work` (the finishing
/// passes): those not held by tabs whose parts some segment of `work` reaches
/// into, and then every profile whose parts a segment of `rough` (the first
/// tool's passes) from one of those entities reaches into, held or not.
std::set<int> profiles_around_work(const std::vector<FreeingProfile>& profiles,
                                   const std::vector<const PathSegment*>& work,
                                   const std::vector<const PathSegment*>& rough = {});

/// The text of one point-list element: "(1.0, 2.0, -0.5)", "(None, None, None, 2)".
std::string point_text(const Point3& point);

// ---- pass classification ----------------------------------------------------------

/// The passes a run's segments hold, by their labels.
struct PassFlags {
    bool has_rough = false;
    bool has_flat_floor_finish = false;
    bool has_ball_semifinish = false;
    bool has_finish_contour = false;
    bool has_finish_rest = false;
    bool has_primary = false;
    bool has_finish = false;
    bool has_other = false;
};

/// The five pass labels that tool switching knows.
const std::vector<std::string>& known_switch_types();

PassFlags classify_passes(const std::vector<PathSegment>& segments);

}  // namespace ormavex
