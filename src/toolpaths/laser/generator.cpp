#include "toolpaths/laser/generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "gcode/comments.h"
#include "geometry/self_crossing.h"
#include "platform/interrupt.h"
#include "platform/text_file.h"
#include "utils/unicode_text.h"
#include "toolpaths/laser/raster.h"
#include "toolpaths/laser/trace.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

using Json = nlohmann::ordered_json;

namespace {

/// Built-in fallbacks of the settings record.
constexpr std::int64_t DEFAULT_S_MAX = 1000;
constexpr std::int64_t DEFAULT_POWER_PERCENT = 100;
constexpr std::int64_t DEFAULT_FEED_RATE = 1000;
constexpr double DEFAULT_INTERVAL = 0.1;
constexpr std::int64_t DEFAULT_PASSES = 1;
constexpr double DEFAULT_FILL_ANGLE = 0.0;

/// A setting's value, or `fallback` when the key is missing or holds null.
Json setting(const Json& config, const char* key, Json fallback) {
    if (config.is_object()) {
        auto it = config.find(key);
        if (it != config.end() && !it->is_null()) return *it;
    }
    return fallback;
}

/// An element parameter, or `fallback` when the key is missing.
const Json& param_or(const Json& attrs, const char* key, const Json& fallback) {
    auto it = attrs.find(key);
    return it != attrs.end() ? *it : fallback;
}

/// Truth of a value as the drawing means it: null, false, zero and empty are false.
bool is_set(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return !v.empty();
}

/// The text a value takes in comment lines: text as it is, whole numbers plainly,
/// floats in their shortest form, None / True / False, containers as JSON.
std::string value_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    if (v.is_boolean()) return bool_repr(v.get<bool>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return float_repr(v.get<double>());
    return v.dump();
}

/// A number of a setting or parameter as a double (int * float arithmetic).
double number_value(const Json& v) {
    if (!v.is_number()) throw TypeError("unsupported operand type for '*': '" + value_text(v) + "' is not a number");
    return v.get<double>();
}

/// The whole part of a double, toward zero.
std::int64_t truncate_to_int(double value) {
    if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(value)) throw ValueError("cannot convert float infinity to integer");
    const double t = std::trunc(value);
    if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18)
        throw ValueError("integer out of range: " + float_repr(value));
    return static_cast<std::int64_t>(t);
}

[[noreturn]] void stop_on_missing_parameter(const std::string& message) {
    std::cout << message << std::endl;
    throw ExitRequest{22};
}

/// The parameters of one element, checked and converted.
struct ElementParams {
    std::string cut_type_raw;
    std::string process_type;
    std::int64_t feed = 0;
    double power_percent = 0.0;
    double interval = 0.0;
    std::int64_t passes = 0;
    double fill_angle = 0.0;
    std::int64_t s_val = 0;
};

/// The job-wide fallbacks read from the settings record.
struct JobDefaults {
    Json s_max;
    Json power_percent;
    Json feed_rate;
    Json interval;
    Json passes;
    Json fill_angle;
};

/// The cut type as the element states it: its `cut_type` when set, else the
/// parameter `cutType` when set, else empty text.
Json cut_type_raw_of(const SVGEntityV5& entity, const Json& attrs) {
    if (is_set(entity.cut_type)) return entity.cut_type;
    auto it = attrs.find("cutType");
    if (it != attrs.end() && is_set(*it)) return *it;
    return "";
}

ElementParams element_params(const SVGEntityV5& entity, const Json& attrs, const std::string& ent_id,
                             const JobDefaults& defaults) {
    if (!entity.is_image) {
        for (const char* key : {"cutType", "feedRate", "laserPower"}) {
            if (attrs.contains(key)) continue;
            // A parameter is missing because the description could not be read:
            // that is what the author has to mend.
            if (!entity.description_error.empty())
                stop_on_missing_parameter("[ERROR] SVG_DESC_ILLEGAL: Entity " + ent_id +
                                          " has a <desc> that is not valid JSON (" + entity.description_error + ").");
            stop_on_missing_parameter("[ERROR] SVG_DESC_ILLEGAL: Entity " + ent_id + " missed required parameter '" +
                                      key + "'.");
        }
        if (LaserGCodeGenerator::_parse_cut_type(cut_type_raw_of(entity, attrs)) == "fill") {
            auto it = attrs.find("interval");
            if (it == attrs.end() || it->is_null())
                stop_on_missing_parameter("[ERROR] SVG_DESC_ILLEGAL: Entity " + ent_id +
                                          " missed required parameter 'interval' for Fill mode.");
        }
    }
    ElementParams p;
    const Json raw = cut_type_raw_of(entity, attrs);
    p.process_type = LaserGCodeGenerator::_parse_cut_type(raw);
    p.cut_type_raw = value_text(raw);
    p.feed = json_to_int(param_or(attrs, "feedRate", defaults.feed_rate));
    p.power_percent = json_to_float(param_or(attrs, "laserPower", defaults.power_percent));
    p.interval = json_to_float(param_or(attrs, "interval", defaults.interval));
    p.passes = json_to_int(param_or(attrs, "passes", defaults.passes));
    if (p.passes > LaserGCodeGenerator::MAX_PASSES)
        throw ValueError("Entity " + ent_id + " asks for " + std::to_string(p.passes) + " passes, more than " +
                         std::to_string(LaserGCodeGenerator::MAX_PASSES));
    p.fill_angle = LaserGCodeGenerator::_safe_float(param_or(attrs, "fillAngle", defaults.fill_angle),
                                                    defaults.fill_angle);
    p.s_val = truncate_to_int(number_value(defaults.s_max) * (p.power_percent / 100.0));
    return p;
}

std::string xy_text(const Coord& p) { return "X" + format_fixed(p.x, 3) + " Y" + format_fixed(p.y, 3); }

std::string rapid_line(const Coord& p) { return "G0 " + xy_text(p); }

std::string cut_line(const Coord& p, std::int64_t s, std::int64_t feed) {
    return "G1 " + xy_text(p) + " S" + std::to_string(s) + " F" + std::to_string(feed);
}

/// The rest of an X or Y word as a whole decimal number: sign, digits with an
/// optional point, optional exponent; nothing else.
std::optional<double> word_number(std::string_view rest) {
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
    if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '.'))
        return std::nullopt;
    double value = 0.0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return negative ? -value : value;
}

/// Where the picture of an image element lies: its placed corners, top-left
/// first, as the reader made them; none when the outline holds no four corners.
std::optional<PicturePlacement> picture_placement(const Geometry& outline) {
    if (outline.is_null() || outline.is_empty() || outline.type() != GeometryType::Polygon) return std::nullopt;
    const CoordList corners = outline.exterior();
    if (corners.size() < 4) return std::nullopt;
    return PicturePlacement::from_corners(corners[0].x, corners[0].y, corners[1].x, corners[1].y, corners[3].x,
                                          corners[3].y);
}

/// Warns when a picture is stretched to a box of another shape than its own
/// while the drawing asks a viewer to keep its shape (any preserveAspectRatio
/// but "none", the default included).
void warn_about_stretch(const SVGEntityV5& entity, const PicturePlacement& placement, const std::string& ent_id) {
    if (entity.preserve_aspect_ratio) {
        const std::string par = strip_whitespace(*entity.preserve_aspect_ratio);
        if (par.rfind("none", 0) == 0) return;
    }
    const auto size = picture_size(*entity.image_path);
    if (!size || size->first == 0 || size->second == 0) return;
    const double w = size->first, h = size->second;
    const double box_w = std::hypot(placement.ux, placement.uy), box_h = std::hypot(placement.vx, placement.vy);
    // Shown unstretched, the picture fits the box at the smaller scale; the
    // stretch shows when the other side then differs by half a pixel or more.
    const double scale = std::min(box_w / w, box_h / h);
    if (!(scale > 0.0) || (box_w / scale - w < 0.5 && box_h / scale - h < 0.5)) return;
    std::string name = ent_id;
    if (!entity.element_id.empty()) name += " (<image> \"" + entity.element_id + "\")";
    std::cout << "WARNING: Image element " << name << ": its box of " << format_fixed(box_w, 2) << " x "
              << format_fixed(box_h, 2) << " mm is not shaped as its picture of " << size->first << " x "
              << size->second << " pixels: the picture is burnt stretched to the box, where a viewer shows it "
              << "unstretched (preserveAspectRatio=\"none\" stretches it there too)" << std::endl;
}

/// Leaves out every cutting move that ends where the tool stands, as written
/// (the X and Y words read back as the position's): a hatch line or a path
/// step shorter than the last digit. A feed or power word of a line left out is
/// carried to the next cutting move that does not write its own.
void drop_repeated_cuts(std::vector<std::string>& lines) {
    std::optional<double> at_x, at_y;
    std::optional<std::string> pending_s, pending_f;
    auto word_of = [](const std::string& line, char letter) -> std::optional<std::string> {
        for (std::size_t k = line.find(' '); k != std::string::npos; k = line.find(' ', k + 1))
            if (k + 1 < line.size() && line[k + 1] == letter) {
                const std::size_t end = line.find(' ', k + 1);
                return line.substr(k + 2, (end == std::string::npos ? line.size() : end) - k - 2);
            }
        return std::nullopt;
    };
    std::size_t kept = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string& line = lines[k];
        const bool rapid = line.rfind("G0 ", 0) == 0, cut = line.rfind("G1 ", 0) == 0;
        if (rapid || cut) {
            const auto x = word_of(line, 'X'), y = word_of(line, 'Y');
            const auto nx = x ? word_number(*x) : std::nullopt, ny = y ? word_number(*y) : std::nullopt;
            const bool repeats = (x || y) && (!x || (nx && at_x && *nx == *at_x)) && (!y || (ny && at_y && *ny == *at_y));
            if (cut && repeats) {
                if (auto s_word = word_of(line, 'S')) pending_s = std::move(s_word);
                if (auto f_word = word_of(line, 'F')) pending_f = std::move(f_word);
                continue;
            }
            if (x) at_x = nx;
            if (y) at_y = ny;
            if (cut) {
                const std::size_t comment = std::min(line.find(" ;"), line.size());
                std::string carried;
                if (pending_s && !word_of(line, 'S')) carried += " S" + *pending_s;
                if (pending_f && !word_of(line, 'F')) carried += " F" + *pending_f;
                line.insert(comment, carried);
                pending_s.reset();
                pending_f.reset();
            }
        }
        if (kept != k) lines[kept] = std::move(line);
        ++kept;
    }
    lines.resize(kept);
}

void write_image_element(const SVGEntityV5& entity, const ElementParams& p, const std::string& ent_id,
                         std::vector<std::string>& lines) {
    lines.push_back("; Entity: " + ent_id + " (Image)");
    lines.push_back("; Power: " + float_repr(p.power_percent) + "%, S: " + std::to_string(p.s_val) +
                    ", Feed: " + std::to_string(p.feed));
    lines.push_back("M3 S0");
    try {
        if (!entity.image_path) throw ValueError("the image element names no image file");
        const Bounds b = entity.geometry.bounds();
        const std::optional<PicturePlacement> placement = picture_placement(entity.geometry);
        if (placement) warn_about_stretch(entity, *placement, ent_id);
        // A picture turned, skewed or mirrored is burnt as a viewer shows it;
        // one standing upright fills its box.
        auto raster = placement && !placement->upright() && placement->spans_area()
                          ? generate_placed_raster_gcode(*entity.image_path, *placement,
                                                         static_cast<double>(p.s_val), static_cast<double>(p.feed))
                          : generate_raster_gcode(*entity.image_path, b.minx, b.miny, b.maxx - b.minx,
                                                  b.maxy - b.miny, static_cast<double>(p.s_val),
                                                  static_cast<double>(p.feed));
        lines.insert(lines.end(), std::make_move_iterator(raster.begin()), std::make_move_iterator(raster.end()));
    } catch (const RasterTooLarge& e) {
        // A picture over the budget is refused whole: the job stops rather
        // than leave the picture out of the program.
        throw ValueError("Image element " + ent_id + ": " + e.what());
    } catch (const std::bad_alloc&) {
        throw RuntimeError("not enough memory to engrave image element " + ent_id);
    } catch (const std::exception& e) {
        lines.push_back(std::string("; Error processing image: ") + e.what());
        std::cout << "Image processing error: " << e.what() << std::endl;
    }
    lines.push_back("M5");
}

/// The area a fill hatches. Lines drawn open fill the region they enclose when
/// closed, as a drawing program shows such a path filled; areas stay as they are.
Geometry fill_area(const Geometry& geom) {
    const GeometryType type = geom.type();
    if (type != GeometryType::LineString && type != GeometryType::MultiLineString &&
        type != GeometryType::GeometryCollection)
        return geom;
    std::vector<Geometry> areas;
    std::vector<Geometry> pending{geom};
    while (!pending.empty()) {
        Geometry g = std::move(pending.back());
        pending.pop_back();
        const GeometryType t = g.type();
        if (t == GeometryType::MultiLineString || t == GeometryType::GeometryCollection) {
            for (Geometry& part : g.parts()) pending.push_back(std::move(part));
        } else if (t == GeometryType::LineString) {
            CoordList ring = g.coords();
            if (ring.size() < 3) continue;
            if (!(ring.front() == ring.back())) ring.push_back(ring.front());
            if (ring.size() < 4) continue;
            Geometry area = Geometry::polygon(ring);
            if (!area.is_valid()) area = repair_polygon(area);
            if (!area.is_empty() && area.area() > 0.0) areas.push_back(std::move(area));
        } else if (t == GeometryType::Polygon || t == GeometryType::MultiPolygon) {
            areas.push_back(std::move(g));
        }
    }
    if (areas.empty()) return geom;
    return Geometry::union_all(areas);
}

/// The hatch lines of one fill pass (every pass draws the same ones).
std::vector<FillSegment> fill_segments(const Geometry& drawn, const ElementParams& p,
                                       const std::optional<TabDefinition>& tab_def) {
    const Geometry geom = fill_area(drawn);
    std::vector<FillSegment> segments = generate_laser_fill_paths(geom, p.interval, p.fill_angle);
    if (tab_def) segments = LaserGCodeGenerator::_apply_tabs_to_fill_segments(geom, std::move(segments), *tab_def);
    return segments;
}

void write_fill_pass(const std::vector<FillSegment>& segments, const ElementParams& p,
                     std::vector<std::string>& lines) {
    for (const auto& [p_start, p_end] : segments) {
        lines.push_back(rapid_line(p_start));
        lines.push_back(cut_line(p_end, p.s_val, p.feed));
    }
}

void write_trace_pass(const std::vector<CoordList>& paths, const ElementParams& p,
                      const std::optional<TabDefinition>& tab_def, std::vector<std::string>& lines) {
    for (const CoordList& loop : paths) {
        if (loop.empty()) continue;
        lines.push_back(rapid_line(loop.front()));
        if (tab_def) {
            LaserGCodeGenerator::_write_trace_with_tabs(loop, *tab_def, p.s_val, p.feed, lines);
        } else {
            for (std::size_t k = 1; k < loop.size(); ++k) lines.push_back(cut_line(loop[k], p.s_val, p.feed));
        }
    }
}

/// Refuses a tab interval that would put more than MAX_TABS_PER_PATH tabs on
/// one of the element's paths (the fill's tabs lie on one of them too).
void check_tab_count(const std::vector<CoordList>& paths, const TabDefinition& tab_def, const std::string& ent_id) {
    for (const CoordList& path : paths) {
        const double path_len = calculate_path_length(path);
        if (path_len / tab_def.interval > LaserGCodeGenerator::MAX_TABS_PER_PATH)
            throw ValueError("Entity " + ent_id + ": a tab interval of " + float_repr(tab_def.interval) +
                             " mm on a path " + float_repr(path_len) + " mm long gives more than " +
                             format_fixed(LaserGCodeGenerator::MAX_TABS_PER_PATH, 0) +
                             " tabs on one path; use a larger tab interval");
    }
}

void write_vector_element(const SVGEntityV5& entity, const Json& attrs, const ElementParams& p,
                          const std::string& ent_id, std::vector<std::string>& lines) {
    const Geometry& geom = entity.geometry;
    lines.push_back("; Entity: " + ent_id);
    lines.push_back("; CutType: " + p.cut_type_raw + " -> " + p.process_type + ", Power: " +
                    float_repr(p.power_percent) + "%, S: " + std::to_string(p.s_val) +
                    ", Feed: " + std::to_string(p.feed) + ", Interval: " + float_repr(p.interval) +
                    ", Passes: " + std::to_string(p.passes) + ", Angle: " + float_repr(p.fill_angle));
    const std::optional<TabDefinition> tab_def = parse_tabs_from_attrs(attrs);
    // The element's paths, taken once for the tab check and every trace pass.
    std::vector<CoordList> paths;
    if (tab_def || p.process_type != "fill") paths = generate_laser_trace_paths(geom);
    if (tab_def) check_tab_count(paths, *tab_def, ent_id);
    if (tab_def)
        lines.push_back("; Tabs: interval=" + float_repr(tab_def->interval) + "mm, length=" +
                        float_repr(tab_def->length) + "mm");
    lines.push_back("M3 S0");
    std::vector<FillSegment> fill;  // built at the first pass, drawn by every pass
    for (std::int64_t pass_idx = 0; pass_idx < p.passes; ++pass_idx) {
        check_interrupt();
        if (p.passes > 1)
            lines.push_back("; Pass " + std::to_string(pass_idx + 1) + "/" + std::to_string(p.passes));
        if (p.process_type == "fill") {
            if (pass_idx == 0) {
                // What the hatching refuses (an interval of 0, a region that
                // crosses itself too often) is the element's fault: named.
                try {
                    fill = fill_segments(geom, p, tab_def);
                } catch (const ShapeTooComplex& e) {
                    throw ValueError("Entity " + ent_id + ": the area to fill is refused: " + e.what());
                } catch (const ValueError& e) {
                    throw ValueError("Entity " + ent_id + ": " + e.what());
                }
            }
            write_fill_pass(fill, p, lines);
        } else {
            write_trace_pass(paths, p, tab_def, lines);
        }
    }
    lines.push_back("M5");
}

/// Refuses the job before any work when its pictures have more pixels
/// together than one picture may have: a picture used many times counts each
/// time. The element that first brings the sum over the budget is named; a
/// picture over it on its own is named as the engraving names it. Pictures
/// that cannot be read count nothing here (engraving them says why).
void check_job_pixel_budget(const std::vector<SVGEntityV5>& entities) {
    const Json no_params = Json::object();
    std::map<std::string, std::optional<RasterSize>> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const SVGEntityV5& entity = entities[i];
        if (!entity.is_image || !entity.image_path) continue;
        check_interrupt();
        auto [known, fresh] = sizes.try_emplace(*entity.image_path);
        if (fresh) known->second = raster_image_size(*entity.image_path);
        if (!known->second) continue;
        const RasterSize& size = *known->second;
        total += size.pixels();
        if (total <= MAX_RASTER_PIXELS) continue;
        const Json& attrs = entity.attributes.is_object() ? entity.attributes : no_params;
        const auto id = attrs.find("id");
        const std::string ent_id = id != attrs.end() ? value_text(*id) : "image_" + std::to_string(i);
        const std::string image = "image '" + *entity.image_path + "'";
        const std::string budget = std::to_string(MAX_RASTER_PIXELS);
        const std::string dimensions = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (size.pixels() > MAX_RASTER_PIXELS)
            throw ValueError("Image element " + ent_id + ": " + image + " is " + dimensions + " pixels, more than the " +
                             budget + " pixels a raster engraving may have");
        throw ValueError("Image element " + ent_id + ": " + image + " (" + dimensions + " pixels) brings the job's " +
                         "pictures to " + std::to_string(total) + " pixels, more than the " + budget +
                         " pixels the raster engravings of one job may have together");
    }
}

}  // namespace

LaserGCodeGenerator::LaserGCodeGenerator(Json config_) : config(std::move(config_)) {}

std::string LaserGCodeGenerator::_parse_cut_type(const Json& cut_type_str) {
    if (!is_set(cut_type_str)) return "trace";
    if (!cut_type_str.is_string())
        throw TypeError("cut type must be a text, not " + value_text(cut_type_str));
    std::string lower = cut_type_str.get<std::string>();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("fill") != std::string::npos ? "fill" : "trace";
}

double LaserGCodeGenerator::_safe_float(const Json& value, const Json& default_value) {
    if (value.is_null()) return json_to_float(default_value);
    if (value.is_string()) {
        if (strip_whitespace(value.get<std::string>()).empty()) return json_to_float(default_value);
    }
    return json_to_float(value);
}

void LaserGCodeGenerator::_append_bounds(std::vector<std::string>& gcode_lines) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    bool found_x = false;
    bool found_y = false;
    auto take = [](double v, double& lo, double& hi, bool& found) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        found = true;
    };
    for (const std::string& line : gcode_lines) {
        if (line.rfind("G0", 0) != 0 && line.rfind("G1", 0) != 0) continue;
        std::size_t pos = 0;
        while (pos < line.size()) {
            const std::size_t start = line.find_first_not_of(" \t\r\n\v\f", pos);
            if (start == std::string::npos) break;
            std::size_t end = line.find_first_of(" \t\r\n\v\f", start);
            if (end == std::string::npos) end = line.size();
            const std::string_view word(line.data() + start, end - start);
            pos = end;
            if (word.front() != 'X' && word.front() != 'Y') continue;
            const auto value = word_number(word.substr(1));
            if (!value) continue;
            if (word.front() == 'X') take(*value, min_x, max_x, found_x);
            else take(*value, min_y, max_y, found_y);
        }
    }
    if (found_x && found_y)
        gcode_lines.push_back("; Bounds: " + format_fixed(min_x, 6) + " " + format_fixed(min_y, 6) + " " +
                              format_fixed(max_x, 6) + " " + format_fixed(max_y, 6));
}

std::vector<std::string> LaserGCodeGenerator::build_program_lines(const std::vector<SVGEntityV5>& entities) const {
    const Json s_max = setting(config, "s_max", DEFAULT_S_MAX);
    const JobDefaults defaults{s_max,
                               setting(config, "power_percent", DEFAULT_POWER_PERCENT),
                               setting(config, "feed_rate", DEFAULT_FEED_RATE),
                               setting(config, "interval", DEFAULT_INTERVAL),
                               setting(config, "passes", DEFAULT_PASSES),
                               setting(config, "fill_angle", DEFAULT_FILL_ANGLE)};

    check_job_pixel_budget(entities);
    std::vector<std::string> lines = {
        "; Generated by Ormavex CNC Toolkit - Laser Mode",
        "; Default S-Max: " + value_text(s_max),
        "G21 ; mm mode",
        "G90 ; Absolute positioning",
        "G94 ; Feed per minute",
    };
    const Json no_params = Json::object();
    for (std::size_t i = 0; i < entities.size(); ++i) {
        check_interrupt();
        const SVGEntityV5& entity = entities[i];
        const Json& attrs = entity.attributes.is_object() ? entity.attributes : no_params;
        const auto id = attrs.find("id");
        const std::string index = std::to_string(i);
        const ElementParams p =
            element_params(entity, attrs, id != attrs.end() ? value_text(*id) : "entity_" + index, defaults);
        if (entity.is_image) {
            write_image_element(entity, p, id != attrs.end() ? value_text(*id) : "image_" + index, lines);
            continue;
        }
        if (entity.geometry.is_null() || entity.geometry.is_empty()) continue;
        write_vector_element(entity, attrs, p, id != attrs.end() ? value_text(*id) : "entity_" + index, lines);
    }
    lines.push_back("M5 ; Laser OFF");
    lines.push_back("G0 X0 Y0");
    // Controllers that read the file as a program want its end marked.
    lines.push_back("M30 ; program end");
    drop_repeated_cuts(lines);
    _append_bounds(lines);
    return lines;
}

void LaserGCodeGenerator::generate(const std::string& input_path, const std::string& output_path) const {
    SVGReaderV5 reader;
    const std::vector<SVGEntityV5>& entities = reader.read(input_path);
    for (const SVGReadNotice& notice : reader.notices) std::cout << "WARNING: " << notice.text() << std::endl;
    generate(entities, output_path);
}

void LaserGCodeGenerator::generate(const std::vector<SVGEntityV5>& entities, const std::string& output_path) const {
    const std::vector<std::string> lines = build_program_lines(entities);

    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k) text += '\n';
        text += lines[k];
    }
    const bool include_comments = is_set(setting(config, "include_comments", true));
    write_text_file(output_path, format_gcode_for_output(std::move(text), include_comments));
}

}  // namespace ormavex
