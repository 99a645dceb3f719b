#pragma once
// Helpers that the SVG reader's own source files share (the reader's interface
// is svg_reader_v5.h); nothing outside file_io/svg_* includes this.
#include "geometry/geos_geometry.h"
#include "platform/svg/svg_document.h"
#include "utils/unicode_text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex {

struct SVGEntityV5;
struct SVGElementName;

namespace svg_reading {

using Json = nlohmann::ordered_json;

// ---- text ----

/// Removes Unicode white space at both ends of a UTF-8 text.
inline std::string strip_text(std::string_view s) { return strip_whitespace(std::string(s)); }
/// The text in single quotes, as messages quote a value.
inline std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// ---- geometry ----

inline Coord to_coord(svg::Point p) { return {p.x, p.y}; }

// ---- descriptions (svg_descriptions.cpp) ----

/// A later <desc> element merged into the record made last.
void merge_description(SVGEntityV5& entity, const svg::Element& desc_element);
/// The JSON object of a description element with at least one key: what a
/// merge would apply. None for prose, other JSON values and empty objects.
std::optional<Json> description_object(const svg::Element& desc_element);

// ---- embedded images (svg_embedded_images.cpp) ----

/// Standard base64 with characters outside the alphabet skipped; an incomplete
/// final group is an error.
std::string base64_decode(std::string_view data);
/// Writes bytes to a new file "svg_embedded_<unique>.png" in the temporary
/// folder and returns its full path.
std::string write_embedded_image(const std::string& bytes);
/// The image file an <image> element names, or none: its embedded data
/// written to a temporary file (whose path is added to `temporary_paths`), or
/// its reference resolved against `base_dir`. A reference to something other
/// than a regular file of bounded size is refused with a line on `console`.
std::optional<std::string> image_file(const svg::Element& element, const std::string& base_dir,
                                      std::vector<std::string>& temporary_paths, std::ostream& console);

// ---- remarks (svg_read_notices.cpp) ----

/// True for the elements a drawing draws: paths, basic shapes, images and
/// text (a text's inner spans belong to it and are not counted apart).
bool drawn_element(const svg::Element& element);
/// An element's name for a remark, its box in millimetres (Y down) as drawn.
SVGElementName name_of(const svg::Element& element, double scale);
/// Why a drawn element carrying parameters made no record.
std::string left_out_reason(const svg::Element& element);

}  // namespace svg_reading
}  // namespace ormavex
