#pragma once
// SVG drawing reader: turns each drawing element of an SVG file into an
// SVGEntityV5 record whose geometry is in millimetres with the Y axis up, and
// whose machining parameters come from the JSON text in the nearest <desc>.
//
// The reader honours an optional offset header line at the top of the file,
// converts pixels to millimetres at 96 pixels per inch, and adds a fixed Y offset
// of 0.54 mm with the header offset, which aligns its output with the host
// application.
#include "geometry/geos_geometry.h"
#include "platform/svg/svg_document.h"
#include "platform/json_reader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex {

using Json = nlohmann::ordered_json;

/// Pixels per inch of the drawing's user units.
inline constexpr double DEFAULT_DPI = 96.0;
/// Default flattening tolerance of curves and arcs, millimetres.
inline constexpr double FLATNESS = 0.005;
/// Default depth limit of the curve flatteners.
inline constexpr int MAX_SUBDIVISION_DEPTH = 10;
/// Spacing (millimetres) below which consecutive points are dropped.
inline constexpr double MIN_SEGMENT_LENGTH = 0.01;
/// Most points one path may flatten to; a path beyond it is refused ("Path error").
inline constexpr std::size_t MAX_PATH_POINTS = 4'000'000;
/// Most points a whole drawing may flatten to; a drawing beyond it is refused.
inline constexpr std::size_t MAX_DRAWING_POINTS = 20'000'000;
/// Largest image file that an image reference may name.
inline constexpr std::uintmax_t MAX_IMAGE_BYTES = 256ull * 1024 * 1024;

/// One drawing element as read: geometry in millimetres and its parameters.
struct SVGEntityV5 {
    /// Polygon, multi-polygon, line string, multi-line string or collection.
    Geometry geometry;
    /// The `cutType` JSON value unchanged; null when absent.
    Json cut_type = nullptr;
    double target_depth = 0.0;
    double start_depth = 0.0;
    std::int64_t z_index = 0;
    std::int64_t cut_order = 0;
    bool is_image = false;
    /// For an image: the referenced file or the temporary file of embedded data.
    std::optional<std::string> image_path;
    /// The subpaths as drawn lines (null when not made).
    Geometry centerline_geometry;
    /// Every key of the element's JSON description (always an object).
    Json attributes = Json::object();
    /// Why a description meant as parameters (it opens with "{" or "[") could
    /// not be read as JSON and was passed over; empty when none was.
    std::string description_error;
    /// The drawing element's own `id` attribute; empty when it has none.
    std::string element_id;
    /// For an image: its `preserveAspectRatio` attribute as written, when given.
    std::optional<std::string> preserve_aspect_ratio;

    /// The cut type when it is a JSON text.
    std::optional<std::string> cut_type_text() const {
        if (cut_type.is_string()) return cut_type.get<std::string>();
        return std::nullopt;
    }
};
using SVGEntity = SVGEntityV5;

// ---- parameter values ----

// Floats come through json_to_float (platform/json_reader.h).
/// A JSON parameter value as an integer: numbers truncated toward zero, booleans
/// and whole-number text; ValueError for other text, TypeError for null, lists
/// and maps.
std::int64_t json_to_int(const Json& v);

// ---- curve flattening (points after the segment's start, times `scale`) ----

/// Adaptive halving of a cubic Bézier until within `flatness` (mm) of its chord.
std::vector<svg::Point> _adaptive_flatten_cubic_bezier(svg::Point start, svg::Point control1, svg::Point control2,
                                                       svg::Point end, double flatness, double scale = 1.0,
                                                       int max_depth = MAX_SUBDIVISION_DEPTH);
/// A quadratic Bézier, flattened as its exact cubic.
std::vector<svg::Point> _adaptive_flatten_quadratic_bezier(svg::Point start, svg::Point control, svg::Point end,
                                                           double flatness, double scale = 1.0,
                                                           int max_depth = MAX_SUBDIVISION_DEPTH);
/// An elliptical arc sampled evenly in its parametric angle; the sample count
/// keeps the sagitta at the tightest curvature within `flatness`.
std::vector<svg::Point> _adaptive_flatten_arc(const svg::Segment& segment, double flatness, double scale = 1.0,
                                              int max_depth = MAX_SUBDIVISION_DEPTH);

// ---- sizes ----

/// An SVG length text in millimetres (mm, in, cm, pt, px; anything else is read
/// as pixels). Throws ValueError when the text before a known unit is no number.
double parse_dimension(const std::optional<std::string>& dimension_str, bool has_viewbox = false);

// ---- cleaning ----

double point_distance_2d(svg::Point p1, svg::Point p2);
/// Drops points within `min_distance` of the last kept one and closes the run
/// into a ring when at least 3 points remain.
std::vector<svg::Point> _clean_coords(const std::vector<svg::Point>& coords,
                                      double min_distance = MIN_SEGMENT_LENGTH);
/// Repairs invalid polygons and removes parts below 0.001 mm² / 0.1 mm; null
/// when nothing remains.
Geometry _clean_geometry(const Geometry& geom);

// ---- path conversions (null result = no geometry) ----

/// The area a path encloses, rings merged into polygons with holes. A path
/// that cannot be converted prints its error on `out`.
Geometry _path_to_polygon(const svg::Path* path, double flatness = FLATNESS, double scale = 1.0,
                          std::ostream& out = std::cout);
/// The subpaths as drawn lines, without polygon repair; errors print on `out`.
Geometry _path_to_centerline_geometry(const svg::Path* path, double flatness = FLATNESS, double scale = 1.0,
                                      std::ostream& out = std::cout);

/// Reads an image file named by a drawing: only a regular file of at most
/// `max_bytes`. Throws FileNotFoundError or OSError with a clear message.
std::string read_image_reference(const std::string& path, std::uintmax_t max_bytes = MAX_IMAGE_BYTES);

/// How a remark of a read names a drawing element: its tag, its `id` and
/// where it lies (millimetres, Y up, as the records).
struct SVGElementName {
    std::string tag;
    std::string id;
    std::optional<Bounds> box;
};

/// The text that names an element in a remark: `<tag> "id" (x a to b, y c to d mm)`,
/// each part where known.
std::string element_name_text(const SVGElementName& name);

/// Something a read passed over that the drawing asked for: an element that
/// carries parameters but yields no record, or a description that was not
/// merged into the record before it.
struct SVGReadNotice {
    /// The element left out, or the element whose description was not merged.
    SVGElementName element;
    /// For a description not merged: the element of the record before it.
    std::optional<SVGElementName> record_element;
    /// Why the element is left out, as a clause that completes the sentence;
    /// empty when the remark is only about its description.
    std::string reason;

    /// One line: the elements named and the reason.
    std::string text() const;
};

/// The SVG reader.
class SVGReaderV5 {
public:
    explicit SVGReaderV5(double flatness = FLATNESS, bool preserve_centerlines = false);

    double flatness;
    bool preserve_centerlines;
    std::vector<SVGEntityV5> entities;
    /// (min x, min y, max x, max y) of all entities after a read.
    std::array<double, 4> bounds{0.0, 0.0, 0.0, 0.0};
    double scale_to_mm = 1.0;
    bool has_viewbox = false;
    double svg_width_mm = 0.0;
    double svg_height_mm = 0.0;
    /// Folder of the file being read; relative image references resolve here.
    std::string base_dir;
    /// Most points a read may produce before it is refused with a ValueError.
    std::size_t max_drawing_points = MAX_DRAWING_POINTS;
    /// What the latest read passed over, in document order; the commands that
    /// cut a drawing print each as a WARNING line.
    std::vector<SVGReadNotice> notices;
    /// Where the reader prints its lines: standard output, or a stream of the
    /// caller's that keeps a read's lines apart from those of reads beside it.
    std::ostream* console = &std::cout;

    /// Reads one SVG file into records (millimetres, Y up, header offset applied).
    std::vector<SVGEntityV5>& read(const std::string& svg_file);
    /// The same for a file already in memory; `base_dir` resolves image references.
    std::vector<SVGEntityV5>& read_buffer(std::string content, const std::string& base_dir);

    /// Markup bytes and the header offset in pixels.
    struct Prepared {
        std::string bytes;
        double off_x = 0.0;
        double off_y = 0.0;
    };
    Prepared _preprocess_file(const std::string& file_path);
    Prepared _preprocess_bytes(std::string content);
    void _parse_svg_metadata(std::string_view bytes);
    void _calculate_scale(const svg::SvgDocument& svg);
    std::optional<SVGEntityV5> _process_element(const svg::Element& element);

    /// The geometry of a path or basic shape element and its centre line (kept
    /// only when centre lines are preserved).
    struct ElementShapes {
        Geometry geometry;
        Geometry centerline;
    };
    /// The shapes of a path or basic shape element; conversion errors print on
    /// `out`. A path whose drawing cannot be read throws.
    ElementShapes _element_shapes(const svg::Element& element, std::ostream& out) const;
    Json _parse_metadata(const svg::Element& element) const;
    /// The same, and in `description_error` why the nearest description meant
    /// as parameters could not be read (left as it is when none failed).
    Json _parse_metadata(const svg::Element& element, std::string& description_error) const;
    void _calculate_bounds();

private:
    /// The temporary files of embedded images; the last copy of the reader
    /// removes them, so entities' image paths stay valid while a reader lives.
    struct TemporaryFiles {
        std::vector<std::string> paths;
        TemporaryFiles() = default;
        TemporaryFiles(const TemporaryFiles&) = delete;
        TemporaryFiles& operator=(const TemporaryFiles&) = delete;
        ~TemporaryFiles();
    };
    std::shared_ptr<TemporaryFiles> temporary_files_ = std::make_shared<TemporaryFiles>();

    std::vector<SVGEntityV5>& read_prepared(Prepared prepared);
    /// _process_element with the element's shapes already converted.
    std::optional<SVGEntityV5> _process_element(const svg::Element& element, ElementShapes* shapes);
};
using SVGReader = SVGReaderV5;

}  // namespace ormavex
