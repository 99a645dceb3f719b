/*
 * Turns a closed shape into a flat-tool clearing path and V-bit rings, and drawn lines into
 * V-grooves. Both rest on one relation: at depth d the cone reaches tip/2 + d·tan(half angle)
 * sideways, so insetting the outline by that amount puts the cone's edge on the drawn line. The
 * constructor validates once and the path methods then only read the members. The V-bit's rings
 * come first, followed by floor passes where the flat tool is too wide; the same floor passes can
 * be handed to the check for floor left standing.
 */
#include "toolpaths/carving/vector_v_carving.h"

#include <cmath>
#include <string>
#include <utility>

#include "toolpaths/pocket/pocket.h"
#include "tools/angle.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace vector_v_carving {

std::vector<double> depth_passes(double first, double step, double target) {
    std::vector<double> depths;
    double depth = first;
    // The tolerance absorbs rounding in the running sum. Ten steps of 0.1 add up to slightly less
    // than 1, and without it a target of 1 would get two passes at practically the same depth.
    while (depth < target - EPSILON) {
        // The cap also ends the loop when the sum stops growing, as with a zero step or one too
        // small to change the value it is added to.
        if (depths.size() >= MAX_DEPTH_PASSES) {
            throw ValueError("Too many depth passes (more than " + std::to_string(MAX_DEPTH_PASSES) +
                             "): the depth step " + float_repr(step) + "mm is too small for depth " +
                             float_repr(target) + "mm");
        }
        depths.push_back(depth);
        depth += step;
    }
    // The exact target is stored instead of the running sum, so the last pass is neither short nor
    // too deep. A first depth at or beyond the target leaves this single pass.
    depths.push_back(target);
    return depths;
}

// Takes a positive depth and stores it as negative z. The run should hold at least one point,
// since the separator is written before the points are looked at.
void append_run(PathPoints& result, const CoordList& run, double depth) {
    if (!result.empty()) result.push_back(PATH_SEPARATOR);
    for (const Coord& c : run) result.emplace_back(c.x, c.y, -depth);
}

}  // namespace vector_v_carving

using vector_v_carving::append_run;
using vector_v_carving::EPSILON;

namespace {

double half_angle_tan(double angle_degrees) { return std::tan(radians(angle_degrees / 2.0)); }

void append_rings(const Geometry& geometry, std::vector<CoordList>& out) {
    if (geometry.is_null() || geometry.is_empty()) return;
    switch (geometry.type()) {
        case GeometryType::Polygon: {
            out.push_back(geometry.exterior());
            for (CoordList& hole : geometry.interiors()) out.push_back(std::move(hole));
            break;
        }
        case GeometryType::MultiPolygon:
        case GeometryType::GeometryCollection:
            for (const Geometry& part : geometry.parts()) append_rings(part, out);
            break;
        // Lines and points enclose no area, so they have no rings to give.
        default:
            break;
    }
}

/// The polygons of a repaired value (make-valid may add lines or points where
/// the outline collapses), as one polygonal value.
Geometry polygonal_parts(const Geometry& geometry) {
    if (geometry.type() == GeometryType::Polygon || geometry.type() == GeometryType::MultiPolygon) return geometry;
    std::vector<Geometry> polygons;
    for (const Geometry& part : geometry.parts()) {
        if (part.type() == GeometryType::Polygon) {
            polygons.push_back(part);
        } else if (part.type() == GeometryType::MultiPolygon) {
            for (Geometry& p : part.parts()) polygons.push_back(std::move(p));
        }
    }
    return Geometry::multi_polygon(std::move(polygons));
}

}  // namespace

void validate_v_bit_depth(double angle, double tip_diameter, double max_diameter, double target_depth) {
    // Written as "not within range" so that a NaN fails the check it reaches.
    if (!(angle > 0 && angle < 180)) throw ValueError("V-bit included angle must be between 0 and 180 degrees");
    if (!(tip_diameter > 0 && tip_diameter <= max_diameter))
        throw ValueError("V-bit tip diameter must be positive and not exceed its nominal diameter");
    if (!(target_depth > 0)) throw ValueError("V-carve target depth must be greater than zero");
    // Computed after the angle check, which keeps the tangent finite and positive for the division
    // below.
    const double tan_half = half_angle_tan(angle);
    // Cone width at the stock top: a 60 degree bit with a 0.1 mm tip at depth 2 needs 0.1 + 4 ·
    // 0.577 = 2.409 mm. The depth limit in the message is this formula solved for depth; a 3.175
    // mm bit reaches about 2.663 mm.
    const double required_width = tip_diameter + 2.0 * target_depth * tan_half;
    if (!(required_width <= max_diameter + EPSILON)) {
        const double max_depth = (max_diameter - tip_diameter) / (2.0 * tan_half);
        throw ValueError("V-bit cannot reach depth " + format_fixed(target_depth, 3) + "mm: requires " +
                         format_fixed(required_width, 3) + "mm cutting width, but nominal diameter is " +
                         format_fixed(max_diameter, 3) + "mm (maximum safe depth " + format_fixed(max_depth, 3) +
                         "mm)");
    }
}

VectorVCarvingToolpath::VectorVCarvingToolpath(const Geometry& geometry_, const VectorVCarveParams& params_,
                                               std::shared_ptr<GCodeSettings> settings_)
    : geometry(geometry_.is_null() ? Geometry() : geometry_.buffer_zero()),
      params(params_),
      settings(settings_ ? std::move(settings_) : std::make_shared<GCodeSettings>()) {
    // The bit repeats values from the parameters, and the checks run only here. Changing the bit
    // or the geometry later would bypass them and let the bit disagree with the parameters.
    v_bit.angle = Number::real(params.v_bit_angle);
    v_bit.tip_diameter = params.tip_diameter;
    v_bit.max_diameter = params.v_bit_max_diameter;
    _validate();
}

void VectorVCarvingToolpath::_validate() const {
    if (geometry.is_null() || geometry.is_empty()) throw ValueError("V-carve geometry is empty");
    if (!(params.flat_tool_diameter > 0) || !(params.v_bit_max_diameter > 0))
        throw ValueError("Tool diameters must be greater than zero");
    if (!(params.target_depth > 0) || !(params.depth_per_pass > 0) || !(params.v_bit_stepover > 0))
        throw ValueError("V-carve depth, depth-per-pass and V-bit stepover must be greater than zero");
    validate_v_bit_depth(params.v_bit_angle, params.tip_diameter, params.v_bit_max_diameter, params.target_depth);
}

std::vector<double> VectorVCarvingToolpath::_depths() const {
    const double t = v_bit.get_half_angle_tan();
    // Going deeper by some amount moves the ring inward by that amount times the tangent, so
    // dividing the radial limit by it gives the largest depth step. At 60 degrees a stepover of
    // 0.2 allows about 0.346 mm; with a depth per pass of 1 and a target of 1 the passes are
    // 0.346, 0.693 and 1.
    const double radial_depth_increment = params.v_bit_stepover / t;
    const double depth_increment = std::min(params.depth_per_pass, radial_depth_increment);
    return vector_v_carving::depth_passes(depth_increment, depth_increment, params.target_depth);
}

std::vector<CoordList> VectorVCarvingToolpath::_rings(const Geometry& geometry) {
    std::vector<CoordList> rings;
    append_rings(geometry, rings);
    return rings;
}

PathPoints VectorVCarvingToolpath::generate_finishing_path() const { return generate_finishing_path(_floor_passes()); }

// Taking the floor passes as an argument lets a caller compute them once and use them both here
// and in floor_left_standing().
PathPoints VectorVCarvingToolpath::generate_finishing_path(const PathPoints& floor) const {
    PathPoints result;
    const double tan_half = v_bit.get_half_angle_tan();
    for (double d : _depths()) {
        const double centre_offset = params.tip_diameter / 2.0 + d * tan_half;
        // Each ring is offset from the original shape, not from the ring before it. Where the
        // shape is too narrow for a depth the inset is empty there, so narrow parts simply drop
        // out of the deeper passes.
        const Geometry inset = geometry.buffer(-centre_offset);
        for (const CoordList& ring : _rings(inset)) append_run(result, ring, d);
    }
    if (!floor.empty()) {
        // The floor list already separates its own runs, so only the join between the two lists
        // needs a separator.
        if (!result.empty()) result.push_back(PATH_SEPARATOR);
        result.insert(result.end(), floor.begin(), floor.end());
    }
    return result;
}

PathPoints VectorVCarvingToolpath::generate_roughing_path() const {
    // The same inset as in _flat_floor(), taken at the final depth for all layers, so the upper
    // layers also stay inside the envelope of the deepest V-bit ring.
    const double v_wall_radius = v_bit.calculate_width_at_depth(params.target_depth) / 2.0;
    Geometry clearing_geometry = geometry.buffer(-v_wall_radius);
    if (clearing_geometry.is_empty()) return {};
    PocketParams pocket_params(params.flat_tool_diameter, params.target_depth);
    pocket_params.depth_per_pass = params.depth_per_pass;
    pocket_params.stepover_ratio = params.stepover_ratio;
    pocket_params.strategy = PocketStrategy::OFFSET_SPIRAL;
    PocketToolpath pocket(std::move(clearing_geometry), pocket_params, settings);
    return pocket.generate_path();
}

Geometry VectorVCarvingToolpath::_flat_floor() const {
    const double v_wall_radius = v_bit.calculate_width_at_depth(params.target_depth) / 2.0;
    return geometry.buffer(-v_wall_radius);
}

Geometry VectorVCarvingToolpath::_floor_beyond_flat_tool(const Geometry& floor) const {
    if (floor.is_empty()) return floor;
    const double flat_radius = params.flat_tool_diameter / 2.0;
    // Shrinking by the tool radius gives the places the tool's centre can stand; growing back
    // gives the area it sweeps. Sharp corners and necks narrower than the tool do not come back: a
    // floor 2 mm wide vanishes under a 3 mm tool, so all of it counts as unreached.
    const Geometry flat_reach = floor.buffer(-flat_radius).buffer(flat_radius);
    // The deepest ring runs along the edge of this floor, so the tip has already cut a band half
    // its width inside that edge.
    return floor.buffer(-params.tip_diameter / 2.0).difference(flat_reach);
}

namespace {

/// The tip's flat bands of neighbouring floor passes overlap by a tenth of its width.
constexpr double FLOOR_PASS_OVERLAP = 0.9;
/// Floor narrower than this (mm²) is not worth a pass.
constexpr double FLOOR_AREA_EPSILON = 1e-4;

// Keeps only the line pieces of an intersection. Where a ring merely touches the region the result
// can be a point, which gives no cut.
void append_lines(const Geometry& g, std::vector<CoordList>& out) {
    if (g.is_null() || g.is_empty()) return;
    switch (g.type()) {
        case GeometryType::LineString:
        case GeometryType::LinearRing: out.push_back(g.coords()); break;
        case GeometryType::MultiLineString:
        case GeometryType::GeometryCollection:
            for (const Geometry& part : g.parts()) append_lines(part, out);
            break;
        default: break;
    }
}

}  // namespace

PathPoints VectorVCarvingToolpath::_floor_passes() const {
    const Geometry floor = _flat_floor();
    return _floor_passes(floor, _floor_beyond_flat_tool(floor));
}

PathPoints VectorVCarvingToolpath::_floor_passes(const Geometry& floor, const Geometry& rest) const {
    PathPoints result;
    // Slivers left by the buffer and difference operations are ignored, so they do not produce
    // tiny cuts.
    if (rest.is_empty() || rest.area() <= FLOOR_AREA_EPSILON) return result;
    // Every point of the floor is a safe centre for the V-bit at the target
    // depth: its cone there is no wider than the deepest ring's. Rings of the
    // floor inset step by step, kept where the flat tool did not reach, clear
    // the ridge between the V-walls down to a flat floor.
    const double step = params.tip_diameter * FLOOR_PASS_OVERLAP;
    // The region is grown by one step so that a ring running just outside it, whose tip still
    // reaches in, is kept.
    const Geometry where = rest.buffer(step);
    const double flat_radius = params.flat_tool_diameter / 2.0;
    // Starts at 1 because the deepest finishing ring already follows the floor's edge. Floor at
    // least a flat radius from the edge is within the flat tool's reach, so rings stop there plus
    // one step. With a 3.175 mm flat tool and a 0.1 mm tip the step is 0.09 and the limit 1.6775,
    // so at most 18 rings.
    for (int k = 1; k * step <= flat_radius + step; ++k) {
        const Geometry inset = floor.buffer(-k * step);
        if (inset.is_empty()) break;
        std::vector<CoordList> pieces;
        // The ring is intersected as a line, not as an area, which gives the stretches of the path
        // inside the region. One ring may therefore break into several open pieces.
        for (const CoordList& ring : _rings(inset)) append_lines(Geometry::line_string(ring).intersection(where), pieces);
        for (const CoordList& piece : pieces)
            if (piece.size() >= 2) append_run(result, piece, params.target_depth);
    }
    return result;
}

Geometry VectorVCarvingToolpath::floor_left_standing() const { return floor_left_standing(_floor_passes()); }

Geometry VectorVCarvingToolpath::floor_left_standing(const PathPoints& passes) const {
    // Starts from the floor that the flat tool and the deepest ring leave, so only the floor
    // passes remain to be subtracted.
    const Geometry rest = _floor_beyond_flat_tool(_flat_floor());
    if (rest.is_empty()) return rest;
    std::vector<Geometry> lines;
    CoordList run;
    auto flush = [&]() {
        // A single point cannot form a line, so such a run is dropped and counts as clearing
        // nothing.
        if (run.size() >= 2) lines.push_back(Geometry::line_string(run));
        run.clear();
    };
    for (const Point3& p : passes) {
        if (p.separator) flush();
        else run.push_back({p.x, p.y});
    }
    // The last run has no separator after it, so it must be closed here or its cut would be
    // reported as standing floor.
    flush();
    if (lines.empty()) return rest;
    // The tip's flat band, a hair narrower to allow for the buffer's chords.
    return rest.difference(Geometry::multi_line_string(std::move(lines)).buffer(params.tip_diameter / 2.0 * 0.99));
}

PathPoints generate_v_groove_path(const Geometry& geometry, double target_depth, double depth_per_pass,
                                  double start_depth, double v_bit_angle, double tip_diameter) {
    if (geometry.is_null() || geometry.is_empty()) return {};
    if (!(target_depth > 0) || !(depth_per_pass > 0))
        throw ValueError("V-groove depth and depth-per-pass must be greater than zero");
    start_depth = std::fabs(start_depth);
    // Guarantees at least one pass below the start depth, and rejects NaN as well.
    if (!(start_depth < target_depth - EPSILON))
        throw ValueError("V-groove start depth must be less than target depth");
    if (!(v_bit_angle > 0 && v_bit_angle < 180))
        throw ValueError("V-bit included angle must be between 0 and 180 degrees");
    // Zero is allowed here, unlike in validate_v_bit_depth(): a pointed bit then has a contact
    // radius of depth times tangent alone.
    if (!(tip_diameter >= 0)) throw ValueError("V-bit tip diameter must not be negative");
    const double tan_half = half_angle_tan(v_bit_angle);

    const GeometryType kind = geometry.type();
    if (kind != GeometryType::LineString && kind != GeometryType::LinearRing && kind != GeometryType::MultiLineString)
        throw ValueError("On Path V-groove requires a LineString or MultiLineString centreline");
    // A single line is its own only part.
    std::vector<Geometry> lines = geometry.parts();

    // The runs of one line at one depth: the line itself when open, else every
    // ring of its inward mitre offset by the contact radius.
    auto layer_lines = [&](const Geometry& line, double depth) -> std::vector<CoordList> {
        CoordList coordinates = line.coords();
        // An empty member of a multi-line is an error here, whereas the ball groove skips it.
        if (coordinates.empty()) throw ValueError("On Path V-groove line has no coordinates");
        const double endpoint_gap =
            std::hypot(coordinates.front().x - coordinates.back().x, coordinates.front().y - coordinates.back().y);
        // Ends that meet within the tolerance count as closed, so tiny gaps in a drawing do not
        // switch a loop to being followed on its centreline.
        const bool is_closed = line.is_ring() || endpoint_gap <= EPSILON;
        if (!is_closed) return {std::move(coordinates)};

        // A polygon ring must end exactly where it starts, so a last point that was only close is
        // snapped to the first.
        coordinates.back() = coordinates.front();
        // A triangle is the smallest ring, three corners plus the repeated first one. A line going
        // out and straight back has only three points and fails here.
        if (coordinates.size() < 4)
            throw ValueError("Closed On Path line needs at least 4 coordinates to form a ring, got " +
                             std::to_string(coordinates.size()));
        Geometry outline = Geometry::polygon(coordinates);
        // A line that crosses itself makes an invalid polygon whose offset would
        // lose lobes or come out wrong; repair it keeping every lobe.
        if (!outline.is_valid()) outline = polygonal_parts(outline.make_valid());
        // With a 60 degree bit, a 0.1 mm tip and depth 1 this is 0.05 + 0.577 = 0.627 mm, and it
        // grows with each pass, so a closed line gets a different path at every depth.
        const double contact_radius = tip_diameter / 2.0 + depth * tan_half;
        BufferStyle mitre;
        // Mitre joins keep offset corners sharp where round joins would add arcs; the limit stops
        // very acute corners from growing long spikes.
        mitre.join = JoinStyle::Mitre;
        mitre.mitre_limit = 5.0;
        const Geometry inset = outline.buffer(-contact_radius, mitre);
        // Skipping the depth would leave the groove shallower than requested without notice. The
        // exception discards the shallower passes too, so no partial path is returned.
        if (inset.is_empty()) {
            throw ValueError("Closed On Path cannot reach depth " + format_fixed(depth, 3) +
                             "mm: the required inward V-bit offset is " + format_fixed(contact_radius, 3) + "mm");
        }
        return VectorVCarvingToolpath::_rings(inset);
    };

    PathPoints result;
    // The first pass lies one step below the start depth: start 1, step 1 and target 2.5 give
    // passes at 2 and 2.5.
    for (double d : vector_v_carving::depth_passes(start_depth + depth_per_pass, depth_per_pass, target_depth)) {
        for (const Geometry& line : lines) {
            for (const CoordList& run : layer_lines(line, d)) append_run(result, run, d);
        }
    }
    return result;
}

}  // namespace ormavex
