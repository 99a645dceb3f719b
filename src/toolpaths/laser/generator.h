#pragma once
// The laser job: an SVG drawing to one laser G-code program. Each element is
// hatched (fill), traced along its outlines, or engraved as a raster image, at
// its own power and feed, with optional tabs left unburnt; the program uses the
// laser dialect (power as an S word on every cutting move) and ends with a
// bounds comment.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io/svg_reader_v5.h"
#include "geometry/geos_geometry.h"
#include "geometry/tabs.h"
#include "toolpaths/laser/fill.h"
#include "toolpaths/outline/outline_tabs.h"

namespace ormavex {

/// A stretch (start, end) of distance along a path, mm from its first point.
using PathInterval = std::pair<double, double>;

/// The measures of one traced path as the tab placement sees it: the points
/// without a closed loop's closing point, the closed flag, the points measured
/// (closed again by the first point), their distances from the first point and
/// the total length.
using LoopMetrics = OutlineTabPlanning::ContourMetrics;

/// The laser G-code generator: one `generate` call is one complete job.
class LaserGCodeGenerator {
public:
    /// Smallest change of direction (degrees) that makes a vertex a sharp corner.
    static constexpr double TRACE_CORNER_ANGLE_DEGREES = 30.0;
    /// A vertex with a segment this short (mm) beside it is not tested as a corner.
    static constexpr double TRACE_MIN_SEGMENT_LENGTH = 1e-06;
    /// Most passes one element may ask for; more would only build a program
    /// without end (an element's moves are repeated once per pass).
    static constexpr std::int64_t MAX_PASSES = 100'000;
    /// Most tabs one path of an element may ask for (its length over the tab
    /// interval); a finer tab interval is refused before the element's moves are
    /// built. The limit keeps the tab placement of one path well under a second.
    static constexpr double MAX_TABS_PER_PATH = 10'000.0;

    /// `config`: a JSON object of named settings (s_max, power_percent, feed_rate,
    /// interval, passes, fill_angle, include_comments, process_type); a missing
    /// key or a null value takes the built-in default. Kept unchanged.
    explicit LaserGCodeGenerator(nlohmann::ordered_json config = nlohmann::ordered_json::object());

    nlohmann::ordered_json config;

    /// Reads the SVG at `input_path`, builds the program and writes it to
    /// `output_path` in one piece (through a temporary file). An element that
    /// lacks a required parameter prints "[ERROR] SVG_DESC_ILLEGAL: ..." and
    /// throws ExitRequest{22} before anything is written; any other error leaves
    /// the output untouched.
    void generate(const std::string& input_path, const std::string& output_path) const;
    /// The same for a drawing already read; the reader that read `entities`
    /// must still live (embedded images are its temporary files).
    void generate(const std::vector<SVGEntityV5>& entities, const std::string& output_path) const;

    /// The program lines for the drawing elements, footer and bounds line
    /// included, before comment handling. Stops like `generate`.
    std::vector<std::string> build_program_lines(const std::vector<SVGEntityV5>& entities) const;

    // ---- element parameters ----------------------------------------------------------

    /// "fill" when the lower-cased text contains "fill", else "trace"; an empty or
    /// false value is "trace"; any other non-text value raises TypeError.
    static std::string _parse_cut_type(const nlohmann::ordered_json& cut_type_str);
    /// `default_value` for null or blank text, else `value` as a double.
    static double _safe_float(const nlohmann::ordered_json& value, const nlohmann::ordered_json& default_value);

    // ---- bounds comment --------------------------------------------------------------

    /// Appends "; Bounds: minx miny maxx maxy" (".6f") over the X and Y words of
    /// every line that begins with "G0" or "G1"; nothing when either axis has none.
    static void _append_bounds(std::vector<std::string>& gcode_lines);

    // ---- fill tabs -------------------------------------------------------------------

    /// Cuts the hatch segments where they cross the tab zones along the outline of
    /// the geometry's largest polygon; the segments unchanged when no zone applies.
    static std::vector<FillSegment> _apply_tabs_to_fill_segments(const Geometry& geom,
                                                                 std::vector<FillSegment> segments,
                                                                 const TabDefinition& tab_def);

    // ---- loop metrics and intervals --------------------------------------------------

    static bool _is_closed_loop(const CoordList& loop);
    /// The points without a closed loop's closing point, and the closed flag.
    static std::pair<CoordList, bool> _normalize_loop_points(const CoordList& loop);
    static LoopMetrics _build_loop_metrics(const CoordList& loop);
    /// The stretch `radius` to either side of `center`: clipped on an open path,
    /// continued past the first point on a closed loop (up to three pieces).
    static std::vector<PathInterval> _wrap_interval(double center, double radius, double total_length, bool is_closed);
    /// Ascending, disjoint; pieces of 1e-06 or less dropped, gaps of 1e-06 or less joined.
    static std::vector<PathInterval> _merge_intervals(const std::vector<PathInterval>& intervals);
    /// The stretches between merged blocked intervals, each longer than 1e-06.
    static std::vector<PathInterval> _invert_intervals(const std::vector<PathInterval>& blocked, double total_length);
    /// Maps positions along the safe intervals laid end to end onto the path;
    /// removes each mapped position from the front of `flat_positions`.
    static std::vector<double> _map_flat_positions_to_path(std::deque<double>& flat_positions,
                                                           const std::vector<PathInterval>& safe_intervals);

    // ---- tab phase -------------------------------------------------------------------

    static double _distance_to_nearest_boundary(double value, const std::vector<double>& boundaries,
                                                double total_length, bool wrap);
    static double _choose_closed_phase(double safe_total, std::int64_t count, const std::vector<double>& boundaries);
    static double _choose_open_phase(double safe_total, std::int64_t count, const std::vector<double>& boundaries);

    // ---- trace tabs ------------------------------------------------------------------

    /// The tab ranges of one traced path: clear of sharp corners and open ends,
    /// spaced by the tab interval, never overlapping; ascending and disjoint.
    static std::vector<TabRange> _calculate_trace_tab_ranges(const CoordList& loop, const TabDefinition& tab_def);
    /// Appends the cutting moves of one traced path with tabs: pieces inside a tab
    /// at S0, the others at `s_val`, all at `feed`.
    static void _write_trace_with_tabs(const CoordList& loop, const TabDefinition& tab_def, std::int64_t s_val,
                                       std::int64_t feed, std::vector<std::string>& gcode_lines);
};

}  // namespace ormavex
