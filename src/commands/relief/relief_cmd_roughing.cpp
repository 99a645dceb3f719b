// The layered roughing program of the relief command: every layer file of the
// slices folder read back and cleared with one contour-parallel pocket pass at the
// layer's depth, shallowest layer first, and the regions the pocket sets aside
// recorded in the roughing-region file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/relief/relief_cmd.h"
#include "platform/cli.h"
#include "platform/interrupt.h"
#include "file_io/stl_slicer.h"
#include "file_io/svg_reader_v5.h"
#include "platform/text_file.h"
#include "geometry/transform.h"
#include "platform/json_reader.h"
#include "platform/parallel.h"
#include "utils/json_writer.h"
#include "utils/unicode_text.h"
#include "toolpaths/pocket/pocket.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

/// The file-name depth of a layer file name, when the name carries one.
std::optional<double> file_name_depth(const std::string& file_name) {
    static const std::regex pattern(R"(_(-?\d+\.?\d*)mm\.svg$)");
    std::smatch match;
    if (!std::regex_search(file_name, match, pattern)) return std::nullopt;
    return std::stod(match[1].str());
}

/// The layer files of a folder ("slice_*.svg" directly in it), in name order.
std::vector<fs::path> list_layer_files(const std::string& slices_dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(slices_dir, ec);
    if (ec) return files;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 10 && name.rfind("slice_", 0) == 0 && name.compare(name.size() - 4, 4, ".svg") == 0 &&
            !entry.is_directory(ec))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// The cut type of an entity as its <desc> JSON gives it ("pocket" when absent);
/// a value that is not a text fails like a text operation on it would.
std::string entity_cut_type(const SVGEntityV5& entity) {
    if (!entity.attributes.is_object() || !entity.attributes.contains("cutType")) return "pocket";
    const auto& value = entity.attributes["cutType"];
    if (value.is_string()) return value.get<std::string>();
    const char* type_name = value.is_null()              ? "NoneType"
                            : value.is_boolean()         ? "bool"
                            : value.is_number_integer()  ? "int"
                            : value.is_number_float()    ? "float"
                            : value.is_array()           ? "list"
                                                         : "dict";
    throw TypeError(std::string("'") + type_name + "' object has no attribute 'lower'");
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

/// Raises the decoding error of the first byte that is not valid UTF-8.
void require_utf8(const std::string& bytes, const std::string& path) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t len = 1;
        const char32_t cp = decode_utf8(bytes, pos, len);
        if (cp == 0xFFFD && len == 1) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(bytes[pos]));
            throw ValueError("'utf-8' codec can't decode byte " + std::string(buf) + " in position " +
                             std::to_string(pos) + " of " + path + ": invalid start byte");
        }
        pos += len;
    }
}

/// Appends the deferred-island layers to the folder's roughing-region file, or
/// starts a fresh payload when the file is missing, unreadable or not JSON.
void append_deferred_layers(const std::string& slices_dir, double rough_tool, std::vector<OrderedJson> entries) {
    const std::string path = (fs::path(slices_dir) / ROUGHING_GAP_OWNERSHIP_FILE).string();
    OrderedJson payload;
    bool fresh = true;
    std::string bytes;
    bool readable = true;
    try {
        bytes = read_file_bytes(path);
    } catch (const Error&) {
        readable = false;
    }
    if (readable) {
        require_utf8(bytes, path);
        try {
            payload = parse_json_text(bytes).value;
            fresh = false;
        } catch (const JsonDecodeError&) {
        }
    }
    if (fresh) {
        payload = OrderedJson::object();
        payload["version"] = 1;
        payload["roughingToolDiameter"] = rough_tool;
        payload["layers"] = OrderedJson::array();
    }
    if (!payload.is_object()) throw TypeError("The roughing-region file " + path + " does not hold a JSON object");
    if (!payload.contains("layers")) payload["layers"] = OrderedJson::array();
    auto& layers = payload["layers"];
    if (!layers.is_array()) throw TypeError("The 'layers' member of " + path + " is not a list");
    for (auto& entry : entries) layers.push_back(std::move(entry));
    write_text_file(path, json_dumps_compact_ascii(payload));
}

/// "  [ 50%] Processing: name".
std::string progress_prefix(std::size_t index, std::size_t count) {
    const std::size_t progress = (index + 1) * 100 / count;
    std::string text = std::to_string(progress);
    if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
    return "  [" + text + "%] Processing: ";
}

/// What roughing one layer needs beside its file.
struct LayerJob {
    double rough_tool = 0.0;
    double depth_per_pass = 0.0;
    double stepover_ratio = 0.0;
    std::shared_ptr<GCodeSettings> settings;
    double offset_x = 0.0;
    double offset_y = 0.0;
    bool skip_isolated_narrow_regions = false;
    double ownership_offset_x = 0.0;
    double ownership_offset_y = 0.0;
};

/// One pocket entity of a layer, roughed: its path moved to the layer's depth
/// and the job's offsets, and the region it set aside.
struct LayerPocket {
    double z_value = 0.0;
    /// The "deferredIsland" entry of the roughing-region file, when the pocket set a region aside.
    std::optional<OrderedJson> deferred;
    PathPoints path;
    long long points = 0;
};

/// The pockets of one layer file, in entity order.
struct RoughedLayer {
    std::vector<LayerPocket> pockets;
};

/// Reads one layer file and roughs each of its pocket entities, printing the
/// reader's lines on `out`. Pockets finished before a failure stay in `layer`.
void rough_layer(const fs::path& file, const LayerJob& job, RoughedLayer& layer, std::ostream& out) {
    const std::string name = file.filename().string();
    const double fallback_depth = file_name_depth(name).value_or(0.0);
    SVGReader reader;
    reader.console = &out;
    const auto& entities = reader.read(file.string());
    if (entities.empty()) {
        out << "    Skipped (empty)" << std::endl;
        return;
    }
    for (const auto& entity : entities) {
        const double layer_depth = entity.target_depth != 0.0 ? entity.target_depth : fallback_depth;
        const std::string cut_type = ascii_lower(entity_cut_type(entity));
        if (cut_type.find("pocket") == std::string::npos && cut_type.find("mill") == std::string::npos) continue;
        LayerPocket pocket;
        pocket.z_value = -std::fabs(layer_depth);

        PocketParams params(job.rough_tool, job.depth_per_pass);
        params.depth_per_pass = job.depth_per_pass;
        params.stepover_ratio = job.stepover_ratio;
        params.strategy = PocketStrategy::OFFSET_SPIRAL;
        params.milling_direction = MillingDirection::CLIMB;
        params.skip_isolated_narrow_regions = job.skip_isolated_narrow_regions;
        // A layer's pocket runs right up to the model, with no stock left
        // in between: a simplified ring must not cut a chord across a
        // rounded corner into it, in either relief mode.
        params.constrain_paths_to_safe_region = true;
        // A layer spans the whole relief: its levels are made strip by strip,
        // so that a relief twice as wide costs twice, not more.
        params.levels_by_strips = true;
        PocketToolpath toolpath(entity.geometry, params, job.settings);

        if (job.skip_isolated_narrow_regions) {
            const auto deferred = toolpath.get_deferred_isolated_regions();
            if (deferred && !deferred->is_null() && !deferred->is_empty()) {
                OrderedJson entry = OrderedJson::object();
                entry["kind"] = "deferredIsland";
                entry["targetDepth"] = pocket.z_value;
                entry["geometry"] = geometry_to_geojson(
                    transform::translate(*deferred, job.ownership_offset_x, job.ownership_offset_y));
                pocket.deferred = std::move(entry);
            }
        }
        // The region set aside is recorded even when the path fails after it.
        layer.pockets.push_back(std::move(pocket));
        LayerPocket& done = layer.pockets.back();

        PathPoints path = toolpath.generate_path();
        for (auto& p : path) {
            if (p.separator) {
                p = PATH_SEPARATOR;
            } else {
                p = Point3(p.x + job.offset_x, p.y + job.offset_y, done.z_value);
                ++done.points;
            }
        }
        done.path = std::move(path);
    }
}

}  // namespace

double _extract_depth_for_sort(const std::string& svg_path) {
    const auto depth = file_name_depth(fs::path(svg_path).filename().string());
    return depth ? *depth : -std::numeric_limits<double>::infinity();
}

RoughingProgram generate_roughing_gcode(const std::string& slices_dir, double rough_tool, double depth_per_pass,
                                        double stepover_ratio, const GCodeSettings& gcode_settings, double offset_x,
                                        double offset_y, bool skip_isolated_narrow_regions,
                                        double ownership_offset_x, double ownership_offset_y) {
    std::vector<fs::path> files = list_layer_files(slices_dir);
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return _extract_depth_for_sort(a.string()) > _extract_depth_for_sort(b.string());
    });
    if (files.empty()) throw ClickException("No slice SVG files found in " + slices_dir);
    std::cout << "  Found " << files.size() << " SVG files" << std::endl;

    auto settings = std::make_shared<GCodeSettings>(gcode_settings);
    GCodeGenerator gen(settings);
    gen.add_header("Roughing - STL Relief");
    gen.add_comment("Tool: " + float_repr(rough_tool) + "mm Flat End Mill");
    gen.add_comment("Stepover: " + std::to_string(static_cast<long long>(round_half_even(stepover_ratio * 100))) +
                    "%");

    const LayerJob job{.rough_tool = rough_tool,
                       .depth_per_pass = depth_per_pass,
                       .stepover_ratio = stepover_ratio,
                       .settings = settings,
                       .offset_x = offset_x,
                       .offset_y = offset_y,
                       .skip_isolated_narrow_regions = skip_isolated_narrow_regions,
                       .ownership_offset_x = ownership_offset_x,
                       .ownership_offset_y = ownership_offset_y};

    // Each layer depends only on its own file, so all of them are read and
    // pocketed at once; the loop below then takes them in order and prints,
    // appends and fails exactly as doing them one by one would.
    std::vector<AheadItem<RoughedLayer>> ahead = compute_ahead<RoughedLayer>(
        files.size(), 1, [](std::size_t) { return true; },
        [&](std::size_t i, RoughedLayer& layer, std::ostream& out) { rough_layer(files[i], job, layer, out); });

    long long total_points = 0;
    long long valid_files = 0;
    double max_cutting_depth = 0.0;
    std::vector<OrderedJson> deferred_layers;
    std::vector<std::string> failed_layers;

    for (std::size_t i = 0; i < files.size(); ++i) {
        check_interrupt();
        const std::string name = files[i].filename().string();
        std::cout << progress_prefix(i, files.size()) << name << std::endl;
        try {
            AheadItem<RoughedLayer>& item = ahead[i];
            RoughedLayer computed_now;
            RoughedLayer* layer = &item.value;
            if (item.done) {
                std::cout << item.printed << std::flush;
            } else {
                layer = &computed_now;
                rough_layer(files[i], job, computed_now, std::cout);
            }
            // What a layer made before it failed stays in the program.
            for (LayerPocket& pocket : layer->pockets) {
                if (pocket.deferred) deferred_layers.push_back(std::move(*pocket.deferred));
                if (pocket.path.empty()) continue;
                max_cutting_depth = std::max(max_cutting_depth, std::fabs(pocket.z_value));
                gen.add_comment("Layer " + name + " Z=" + format_fixed(pocket.z_value, 2));
                gen.add_path(pocket.path, true);
                total_points += pocket.points;
                ++valid_files;
            }
            if (item.done && item.error) std::rethrow_exception(item.error);
        } catch (const std::exception& e) {
            std::cout << "    Error: " << e.what() << std::endl;
            failed_layers.push_back(name + ": " + e.what());
            std::cerr << cli::format_trace(cli::describe_current_exception(), "") << std::flush;
        }
    }

    if (skip_isolated_narrow_regions && !deferred_layers.empty())
        append_deferred_layers(slices_dir, rough_tool, std::move(deferred_layers));

    std::cout << "  Processed " << valid_files << "/" << files.size() << " valid files, " << total_points
              << " points" << std::endl;
    gen.add_footer();
    return {gen.to_string(), max_cutting_depth, std::move(failed_layers)};
}

}  // namespace ormavex
