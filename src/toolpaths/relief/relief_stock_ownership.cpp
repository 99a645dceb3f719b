// Gap ownership of roughing rest stock: from the model's outline, from its
// per-level cross-sections, and from the roughing-region file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/text_file.h"
#include "platform/raster/grid_ops.h"
#include "platform/json_reader.h"
#include "utils/unicode_text.h"
#include "toolpaths/relief/relief_stock.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

using Json = nlohmann::ordered_json;

// False for an absent, zero, negative or NaN diameter. Callers test this before they dereference
// the optional.
bool has_positive_diameter(const RoughingStockFields& fields) {
    return fields.roughing_tool_diameter && *fields.roughing_tool_diameter > 0.0;
}

// One distance in millimetres for all three ownership masks, used as a buffer on geometries and as
// a limit on grid distances.
double finish_reach(const RoughingStockFields& fields) { return fields.projection_margin + fields.projection_bottom_band; }

// The result refers into `object`, so the parsed document must outlive it.
const Json& require_key(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw KeyError(std::string("'") + key + "'");
    return *it;
}

// The check matters because the JSON library also iterates over an object's values, which would
// let an object pass for a list. The same reference comes back, so the call can stand directly in
// a range-for.
const Json& require_list(const Json& value) {
    if (!value.is_array()) throw TypeError("'" + json_type_name(value) + "' object is not iterable");
    return value;
}

Coord geojson_position(const Json& position) {
    const Json& pair = require_list(position);
    // Values after the second are ignored: [1, 2, 9] becomes the point (1, 2).
    if (pair.size() < 2) throw ValueError("a coordinate needs an x and a y");
    const Coord c{json_to_float(pair[0]), json_to_float(pair[1])};
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) throw ValueError("coordinates must be finite numbers");
    return c;
}

CoordList geojson_positions(const Json& positions) {
    CoordList coords;
    for (const Json& position : require_list(positions)) coords.push_back(geojson_position(position));
    return coords;
}

/// A polygon ring: at least four positions once closed.
CoordList geojson_ring(const Json& positions) {
    CoordList ring = geojson_positions(positions);
    // An open ring is closed by repeating its first position, so three distinct corners A, B, C
    // become four positions and pass, while A, B, A stays at three and is refused. The empty test
    // protects front() and back(); an empty ring then fails the size check.
    if (!ring.empty() && !(ring.front() == ring.back())) ring.push_back(ring.front());
    if (ring.size() < 4) throw ValueError("A linearring requires at least 4 coordinates.");
    return ring;
}

Geometry geojson_polygon(const Json& rings) {
    const Json& list = require_list(rings);
    // The first ring is the outer boundary and the others are holes; no rings at all is an empty
    // polygon, not an error.
    if (list.empty()) return Geometry::empty(GeometryType::Polygon);
    std::vector<CoordList> holes;
    for (std::size_t i = 1; i < list.size(); ++i) holes.push_back(geojson_ring(list[i]));
    return Geometry::polygon(geojson_ring(list[0]), holes);
}

/// A GeoJSON geometry object (RFC 7946) as a planar geometry. Malformed objects
/// are value or type errors.
Geometry geometry_from_geojson(const Json& object) {
    if (!object.is_object()) throw TypeError("a GeoJSON geometry must be an object, not '" + json_type_name(object) + "'");
    const Json& type_value = require_key(object, "type");
    if (!type_value.is_string()) throw ValueError("Unknown geometry type: " + type_value.dump());
    std::string type;
    // Type names are matched without regard to case. The cast to unsigned char is needed because
    // std::tolower is undefined for negative char values.
    for (const char c : type_value.get<std::string>()) type.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Handled before "coordinates" is looked up, because a collection carries "geometries" instead
    // and the lookup would throw. Members are read recursively, so collections may nest.
    if (type == "geometrycollection") {
        std::vector<Geometry> parts;
        for (const Json& part : require_list(require_key(object, "geometries"))) parts.push_back(geometry_from_geojson(part));
        return Geometry::collection(std::move(parts));
    }
    const Json& coordinates = require_key(object, "coordinates");
    if (type == "point") {
        // An empty coordinate array would fail the two-value check in geojson_position, so it is
        // turned into an empty point first.
        if (coordinates.is_array() && coordinates.empty()) return Geometry::empty(GeometryType::Point);
        const Coord c = geojson_position(coordinates);
        return Geometry::point(c.x, c.y);
    }
    if (type == "linestring") {
        const CoordList coords = geojson_positions(coordinates);
        return coords.empty() ? Geometry::empty(GeometryType::LineString) : Geometry::line_string(coords);
    }
    if (type == "polygon") return geojson_polygon(coordinates);
    std::vector<Geometry> parts;
    if (type == "multipoint") {
        for (const Json& position : require_list(coordinates)) {
            const Coord c = geojson_position(position);
            parts.push_back(Geometry::point(c.x, c.y));
        }
        return Geometry::multi_point(std::move(parts));
    }
    if (type == "multilinestring") {
        for (const Json& line : require_list(coordinates)) parts.push_back(Geometry::line_string(geojson_positions(line)));
        return Geometry::multi_line_string(std::move(parts));
    }
    if (type == "multipolygon") {
        for (const Json& polygon : require_list(coordinates)) {
            Geometry part = geojson_polygon(polygon);
            // Empty members are dropped, so a multipolygon may be built from fewer parts than the
            // list has.
            if (!part.is_empty()) parts.push_back(std::move(part));
        }
        return Geometry::multi_polygon(std::move(parts));
    }
    throw ValueError("Unknown geometry type: '" + type + "'");
}

/// The text of a file that must be UTF-8; a ValueError names the first bad byte.
std::string read_utf8_text(const std::string& path) {
    std::string text = read_file_bytes(path);
    require_utf8(text);
    return text;
}

/// The work-area edge band of the roughing-region file: 1.1 grid steps around the
/// four bounding lines, or the outermost rows and columns without bounds.
MaskGrid boundary_zone(const Json& payload, const SampleGrid& grid) {
    MaskGrid zone(grid.y_count, grid.x_count, 0);
    const auto it = payload.find("workAreaBounds");
    // Bounds that are missing, not a list or not four long fall back to the grid's own border
    // without an error; four entries that json_to_float refuses do raise one.
    if (it != payload.end() && it->is_array() && it->size() == 4) {
        const double b0 = json_to_float((*it)[0]), b1 = json_to_float((*it)[1]), b2 = json_to_float((*it)[2]), b3 = json_to_float((*it)[3]);
        // A little over one step, so the neighbours of a node lying on a bounding line count too:
        // with step 0.5 the reach is 0.55, and a line at x = 0 marks the columns at -0.5, 0 and
        // 0.5.
        const double reach_x = grid.step_x * 1.1, reach_y = grid.step_y * 1.1;
        for (std::size_t r = 0; r < grid.y_count; ++r) {
            const double y = grid.y_at(r);
            // The bounding lines are treated as endless, so a near row is marked over its full
            // width, even past the corners of the work area.
            const bool row_near = std::abs(y - b1) <= reach_y || std::abs(y - b3) <= reach_y;
            for (std::size_t c = 0; c < grid.x_count; ++c) {
                const double x = grid.x_at(c);
                zone(r, c) = row_near || std::abs(x - b0) <= reach_x || std::abs(x - b2) <= reach_x ? 1 : 0;
            }
        }
        return zone;
    }
    for (std::size_t r = 0; r < grid.y_count; ++r) {
        for (std::size_t c = 0; c < grid.x_count; ++c) {
            zone(r, c) = r == 0 || c == 0 || r + 1 == grid.y_count || c + 1 == grid.x_count ? 1 : 0;
        }
    }
    return zone;
}

/// A roughing-region file whose top level is not an object: not one of the
/// faults that the reader turns into a log line.
class TopLevelNotObject : public TypeError {
public:
    using TypeError::TypeError;
};

/// The owned points of the roughing-region file; the guarded errors pass out.
MaskGrid read_gap_ownership(const std::string& path, const RoughingStockFields& fields, double top_z,
                            const SampleGrid& grid, const HeightGrid& stock_height, const MaskGrid& rest_mask,
                            const MaskGrid& base_machining_mask) {
    const Json payload = parse_json_text(read_utf8_text(path)).value;
    if (!payload.is_object()) throw TopLevelNotObject("'" + json_type_name(payload) + "' object has no attribute 'get'");
    const auto version = payload.find("version");
    // JSON true counts as version 1, as do 1 and 1.0; the string "1" does not.
    const bool version_one = version != payload.end() && (version->is_boolean() ? version->get<bool>()
                                                          : version->is_number() && version->get<double>() == 1.0);
    if (!version_one) {
        throw ValueError("unsupported ownership version");
    }
    const double reach = finish_reach(fields);
    // Depends on the file and the grid alone, so one zone serves all layers.
    const MaskGrid zone = boundary_zone(payload, grid);
    MaskGrid ownership(rest_mask.rows(), rest_mask.cols(), 0);

    const auto layers = payload.find("layers");
    // No layers is a valid file that hands nothing over, unlike a layers value of another type,
    // which raises.
    if (layers == payload.end() || layers->is_null()) return ownership;
    const std::size_t cells = rest_mask.size();
    // Shared by all layers to save allocations; the first loop over the cells rewrites every
    // entry, so nothing carries over from the layer before.
    MaskGrid extension_cells(rest_mask.rows(), rest_mask.cols(), 0);
    for (const Json& layer : require_list(*layers)) {
        if (!layer.is_object()) throw TypeError("a layer must be an object, not '" + json_type_name(layer) + "'");
        const Geometry geometry = geometry_from_geojson(require_key(layer, "geometry"));
        // Skipped before targetDepth is read, so a layer with an empty geometry may lack it.
        if (geometry.is_empty()) continue;
        // The depth is added to the top, so cut depths are negative: top_z 10 and targetDepth -3
        // give a level of 7.
        const double stock_level = top_z + json_to_float(require_key(layer, "targetDepth"));

        bool any_level_cell = false, any_extension = false;
        for (std::size_t i = 0; i < cells; ++i) {
            // Stock heights are stored as floats and the level is a double, so the two are matched
            // within 0.0001, not for equality.
            const bool level_cell = rest_mask.data()[i] && std::abs(static_cast<double>(stock_height.data()[i]) - stock_level) <= 0.0001;
            any_level_cell = any_level_cell || level_cell;
            extension_cells.data()[i] = level_cell && !base_machining_mask.data()[i] ? 1 : 0;
            any_extension = any_extension || extension_cells.data()[i];
        }
        // Without stock at this level the layer can own nothing, which saves the buffer and the
        // rasterizing.
        if (!any_level_cell) continue;

        const MaskGrid layer_mask = grid_points_intersecting(geometry.buffer(reach), grid);
        const auto kind = layer.find("kind");
        const bool pocket_rule = kind != layer.end() && kind->is_string() && kind->get<std::string>() == "roughingPocket";
        if (pocket_rule && any_extension) {
            // Enclosed-component rule: a connected region of extension points that
            // reaches the layer's area and not the work-area edge is taken whole.
            const ComponentLabels labels = connected_components(extension_cells, 8);
            // Label 0 marks cells outside any component and is skipped below, so the tables need
            // count + 1 entries.
            std::vector<std::uint8_t> touches_edge(static_cast<std::size_t>(labels.count) + 1, 0);
            std::vector<std::uint8_t> in_pocket(touches_edge.size(), 0);
            for (std::size_t i = 0; i < cells; ++i) {
                const auto label = labels.labels.data()[i];
                if (label == 0) continue;
                // The flags gather over the whole component, which is why ownership needs a second
                // pass. A region of 50 cells with one in the layer's area and none in the edge
                // zone is owned whole; a single cell in the edge zone rejects all 50.
                touches_edge[label] |= zone.data()[i];
                in_pocket[label] |= layer_mask.data()[i];
            }
            for (std::size_t i = 0; i < cells; ++i) {
                const auto label = labels.labels.data()[i];
                if (label != 0 && in_pocket[label] && !touches_edge[label]) ownership.data()[i] = 1;
            }
        } else {
            // The direct rule judges each cell alone: it must be an extension cell and lie in the
            // layer's area. Cells already given by earlier layers stay owned.
            for (std::size_t i = 0; i < cells; ++i) {
                if (extension_cells.data()[i] && layer_mask.data()[i]) ownership.data()[i] = 1;
            }
        }
    }
    return ownership;
}

}  // namespace

MaskGrid create_roughing_gap_ownership_mask(const RoughingStockFields& fields, const Geometry& projection_outline,
                                            const SampleGrid& grid) {
    MaskGrid none(grid.y_count, grid.x_count, 0);
    if (projection_outline.is_null() || projection_outline.is_empty() || !has_positive_diameter(fields)) return none;
    const double rough_radius = *fields.roughing_tool_diameter / 2.0;
    // Growing and shrinking by the cutter radius fills what the cutter cannot enter. With a radius
    // of 3 the walls of a slot 4 mm wide grow 6 mm in total and meet, so away from its open ends
    // the slot stays filled.
    const Geometry closed = projection_outline.buffer(rough_radius).buffer(-rough_radius);
    const Geometry gap_area = closed.difference(projection_outline);
    if (gap_area.is_empty()) return none;
    // The buffer spreads in all directions, so the mask also covers points of the outline itself
    // next to a gap.
    return grid_points_intersecting(gap_area.buffer(finish_reach(fields)), grid);
}

MaskGrid create_layered_roughing_gap_ownership_mask(const RoughingStockFields& fields, const MaskGrid& projection_mask,
                                                    const HeightGrid& surface_height_map,
                                                    const HeightGrid& stock_height, const MaskGrid& rest_mask,
                                                    double step_x, double step_y) {
    // The loops below use one flat index for all four grids, so a different shape would pair
    // unrelated cells or read past the end.
    require_grid_shape(projection_mask, rest_mask.rows(), rest_mask.cols(), "projection_mask");
    require_grid_shape(surface_height_map, rest_mask.rows(), rest_mask.cols(), "surface_height_map");
    require_grid_shape(stock_height, rest_mask.rows(), rest_mask.cols(), "stock_height");
    MaskGrid ownership(rest_mask.rows(), rest_mask.cols(), 0);
    if (count_set(rest_mask) == 0 || !has_positive_diameter(fields)) return ownership;
    const double rough_radius = *fields.roughing_tool_diameter / 2.0;
    const double reach = finish_reach(fields);
    const std::size_t cells = rest_mask.size();

    std::set<double> levels;
    for (std::size_t i = 0; i < cells; ++i) {
        // Rounding merges float noise into one level: 3.2 stored as a float is about 3.20000005
        // and becomes 3.2 again. Each level costs a closing and a distance transform, so fewer
        // levels mean less work.
        if (rest_mask.data()[i]) levels.insert(round_half_even(static_cast<double>(stock_height.data()[i]) * 1e6) / 1e6);
    }
    MaskGrid layer_projection(rest_mask.rows(), rest_mask.cols(), 0);
    MaskGrid outside_gap(rest_mask.rows(), rest_mask.cols(), 0);
    for (const double level : levels) {
        bool any_level_cell = false;
        for (std::size_t i = 0; i < cells && !any_level_cell; ++i) {
            // Rounding shifts a height by at most 0.0000005, well within this tolerance.
            any_level_cell = rest_mask.data()[i] && std::abs(static_cast<double>(stock_height.data()[i]) - level) <= 1e-05;
        }
        if (!any_level_cell) continue;
        for (std::size_t i = 0; i < cells; ++i) {
            // The cross-section is where the model reaches the level or higher. The slack keeps a
            // surface lying at the level in it: for level 7, a height of 6.99995 is in and 6.99 is
            // out.
            layer_projection.data()[i] =
                projection_mask.data()[i] && static_cast<double>(surface_height_map.data()[i]) >= level - 0.0001 ? 1 : 0;
        }
        const MaskGrid closed_layer = close_binary_mask(layer_projection, rough_radius, step_x, step_y);
        bool any_gap = false;
        for (std::size_t i = 0; i < cells; ++i) {
            const bool gap = closed_layer.data()[i] && !layer_projection.data()[i];
            // Inverted on purpose: the transform measures the distance to the nearest zero cell,
            // so gap cells are the zeros and get distance 0 themselves.
            outside_gap.data()[i] = gap ? 0 : 1;
            any_gap = any_gap || gap;
        }
        // Without a gap there is no zero cell to measure to.
        if (!any_gap) continue;
        const Grid<double> gap_distance = distance_transform_edt(outside_gap, false, step_y, step_x);
        for (std::size_t i = 0; i < cells; ++i) {
            // Ownership builds up over the levels and is not tied to the current one: a rest point
            // near this gap is taken even if its own stock height differs.
            if (gap_distance.data()[i] <= reach + 1e-09) ownership.data()[i] = 1;
        }
    }
    // Limiting to the rest points once at the end is enough, since the levels only add cells and
    // never read the result.
    for (std::size_t i = 0; i < cells; ++i) ownership.data()[i] = ownership.data()[i] && rest_mask.data()[i] ? 1 : 0;
    return ownership;
}

MaskGrid load_roughing_gap_ownership_mask(const RoughingStockFields& fields, double top_z, const SampleGrid& grid,
                                          const HeightGrid& stock_height, const MaskGrid& rest_mask,
                                          const MaskGrid& base_machining_mask, ProgressCallback& progress) {
    // These checks stand before the try block, so a shape mismatch reaches the caller instead of
    // becoming a log line.
    require_grid_shape(rest_mask, grid.y_count, grid.x_count, "rest_mask");
    require_grid_shape(stock_height, grid.y_count, grid.x_count, "stock_height");
    require_grid_shape(base_machining_mask, grid.y_count, grid.x_count, "base_machining_mask");
    const std::optional<std::string>& path = fields.roughing_gap_ownership_path;
    struct stat info {};
    const bool is_file = path && !path->empty() && ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
    // An empty rest mask takes this path too, and the file is then not read, so a faulty file
    // raises nothing.
    if (!is_file || count_set(rest_mask) == 0) {
        progress.log("Rectangle Relief余料补扫: 未找到粗加工缝隙归属文件，不对投影加工域作推测性扩展");
        return MaskGrid(rest_mask.rows(), rest_mask.cols(), 0);
    }
    try {
        return read_gap_ownership(*path, fields, top_z, grid, stock_height, rest_mask, base_machining_mask);
    } catch (const TopLevelNotObject&) {
        // Handlers are tried in order, so this one must come before the general one, which would
        // turn the error into a log line. The bare throw passes on the original exception.
        throw;
    } catch (const Error& e) {
        // Unreadable text or JSON, a wrong version, a value of the wrong type, a
        // missing key or a geometry the engine refuses: no partial mask.
        progress.log(std::string("Rectangle Relief余料补扫: 粗加工缝隙归属文件无效: ") + e.what());
    }
    // Reached only after a logged error: cells marked before the throw were in a grid local to
    // read_gap_ownership and are gone.
    return MaskGrid(rest_mask.rows(), rest_mask.cols(), 0);
}

}  // namespace ormavex
