#include "file_io/stl_slicer.h"

#include "platform/mesh/mesh_open_edges.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <nlohmann/json.hpp>

#include "platform/text_file.h"
#include "geometry/mesh_silhouette.h"
#include "platform/interrupt.h"
#include "geometry/section_graph.h"
#include "utils/json_writer.h"
#include "platform/progress_bar.h"
#include "platform/staging_folder.h"
#include "utils/errors.h"

namespace ormavex {

namespace fs = std::filesystem;

namespace {

/// The area below which what a height above adds is not carried down (mm²).
constexpr double PRESERVATION_AREA_THRESHOLD = 0.0001;
/// More slicing heights than this are refused rather than exhausting memory.
constexpr double MAX_SLICING_HEIGHTS = 10'000'000.0;

std::string fixed2(double v) { return format_fixed(v, 2); }
std::string fixed4(double v) { return format_fixed(v, 4); }
std::string fixed6(double v) { return format_fixed(v, 6); }

/// Closeness of `a` to `b` within an absolute and a relative tolerance: |a - b| <= 1e-8 + 1e-5 |b|.
bool is_close(double a, double b) { return std::fabs(a - b) <= 1e-08 + 1e-05 * std::fabs(b); }

bool present(const Geometry& g) { return !g.is_null() && !g.is_empty(); }

Geometry empty_polygon() { return Geometry::empty(GeometryType::Polygon); }

/// Decimal text of `value` zero-filled to `width` characters after any sign.
std::string zero_filled(long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    const int sign = value < 0 ? 1 : 0;
    if (static_cast<int>(digits.size()) + sign < width) digits.insert(0, width - sign - digits.size(), '0');
    return (value < 0 ? "-" : "") + digits;
}

/// Whether the progress of position i of n is reported (about twenty times).
bool report_step(std::size_t i, std::size_t n) {
    const std::size_t step = std::max<std::size_t>(1, n / 20);
    return i % step == 0 || i + 1 == n;
}

void make_folders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) raise_os_error(ec.value(), folder);
}

nlohmann::ordered_json ring_json(const CoordList& ring) {
    nlohmann::ordered_json positions = nlohmann::ordered_json::array();
    for (const Coord& c : ring) positions.push_back(nlohmann::ordered_json::array({c.x, c.y}));
    return positions;
}

nlohmann::ordered_json polygon_coordinates(const Geometry& polygon) {
    nlohmann::ordered_json rings = nlohmann::ordered_json::array();
    if (polygon.is_empty()) return rings;
    rings.push_back(ring_json(polygon.exterior()));
    for (const CoordList& hole : polygon.interiors()) rings.push_back(ring_json(hole));
    return rings;
}

/// Number arithmetic that keeps the integer type while both sides are integers.
Number add(const Number& a, const Number& b) {
    return a.is_int && b.is_int ? Number::integer(a.i + b.i) : Number::real(a.value() + b.value());
}
Number times(std::int64_t k, const Number& a) {
    return a.is_int ? Number::integer(k * a.i) : Number::real(static_cast<double>(k) * a.f);
}

}  // namespace

/// Height above a base platform's top at which its layer's section is taken,
/// mm: above the flat top, below any slope worth keeping.
constexpr double PLATFORM_SECTION_OFFSET = 0.001;

/// How close above the model's lowest point a layer's cutting height may lie
/// and still be the bottom pass, mm: far below a pass any machine would cut,
/// far above the rounding of single-precision model coordinates.
constexpr double BOTTOM_LAYER_TOLERANCE = 0.001;

std::optional<std::string> open_mesh_warning(const TriangleMesh& mesh) {
    const OpenEdges open = find_open_edges(mesh);
    if (open.count == 0) return std::nullopt;
    const MeshBounds& b = open.box;
    return "WARNING: The mesh is not closed: " + std::to_string(open.count) +
           " open edges (edges of a single triangle) within X " + fixed2(b.min.x) + ".." + fixed2(b.max.x) + ", Y " +
           fixed2(b.min.y) + ".." + fixed2(b.max.y) + ", Z " + fixed2(b.min.z) + ".." + fixed2(b.max.z) +
           " mm. Its layers are sections of the mesh and may cut into the model near the holes.";
}

std::vector<double> slicing_heights(double start_height, double end_height, double layer_height) {
    const double range = end_height - start_height;
    const double quotient = range / layer_height;
    if (layer_height == 0.0 || !std::isfinite(quotient))
        throw ValueError("layer height must be a non-zero number that gives a finite number of heights");
    const double count = std::trunc(quotient) + 1.0;
    if (count < 0.0) throw ValueError("the slicing range runs opposite to the layer height");
    if (count > MAX_SLICING_HEIGHTS) throw ValueError("too many slicing heights: " + format_fixed(count, 0));
    const auto n = static_cast<std::size_t>(count);
    std::vector<double> heights;
    heights.reserve(n);
    if (n == 0) return heights;
    if (n == 1) return {start_height};
    const double step = range / static_cast<double>(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) heights.push_back(start_height + static_cast<double>(i) * step);
    heights.push_back(end_height);
    return heights;
}

nlohmann::ordered_json geometry_to_geojson(const Geometry& region) {
    nlohmann::ordered_json object;
    if (region.type() == GeometryType::Polygon) {
        object["type"] = "Polygon";
        object["coordinates"] = polygon_coordinates(region);
    } else if (region.type() == GeometryType::MultiPolygon) {
        object["type"] = "MultiPolygon";
        nlohmann::ordered_json members = nlohmann::ordered_json::array();
        for (const Geometry& part : region.parts()) members.push_back(polygon_coordinates(part));
        object["coordinates"] = std::move(members);
    } else {
        throw ValueError(std::string("a region must be a Polygon or a MultiPolygon, not ") + region.type_name());
    }
    return object;
}

// ---- the slicer ----------------------------------------------------------------------

STLSlicer::STLSlicer(ProgressCallback* progress_callback) : progress_callback_(progress_callback) {
    if (!progress_callback_) {
        own_progress_ = std::make_unique<ProgressCallback>();
        progress_callback_ = own_progress_.get();
    }
}

int STLSlicer::slice(const std::string& stl_path, const std::string& output_folder, const SliceOptions& options) {
    ProgressCallback& progress = *progress_callback_;
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!fs::exists(stl_path, ec)) throw FileNotFoundError("STL文件未找到: " + stl_path);
    make_folders(output_folder);

    progress.log("加载STL: " + stl_path);
    progress.update(2, "加载STL模型");
    return slice_loaded(TriangleMesh::load_stl(stl_path), output_folder, options, started);
}

int STLSlicer::slice(const TriangleMesh& loaded, const std::string& stl_path, const std::string& output_folder,
                     const SliceOptions& options) {
    ProgressCallback& progress = *progress_callback_;
    const auto started = std::chrono::steady_clock::now();
    make_folders(output_folder);
    progress.log("加载STL: " + stl_path);
    progress.update(2, "加载STL模型");
    return slice_loaded(loaded, output_folder, options, started);
}

int STLSlicer::slice_loaded(const TriangleMesh& loaded, const std::string& output_folder, const SliceOptions& options,
                            std::chrono::steady_clock::time_point started) {
    ProgressCallback& progress = *progress_callback_;
    MeshBounds bounds = loaded.bounds();
    progress.log("原始模型Z范围: " + fixed2(bounds.min.z) + "mm - " + fixed2(bounds.max.z) + "mm");
    // The loaded mesh is used as it is unless it has to be moved in z.
    std::optional<TriangleMesh> moved;
    if (options.start_z != 0.0) {
        const double z_offset = options.start_z - bounds.min.z;
        moved = loaded.translated({0.0, 0.0, z_offset});
        bounds = moved->bounds();
        progress.log("模型已垂直移动: " + fixed2(z_offset) + "mm\n移动后Z范围: " + fixed2(bounds.min.z) + "mm - " +
                     fixed2(bounds.max.z) + "mm");
    }
    const TriangleMesh& mesh = moved ? *moved : loaded;
    if (options.on_mesh_loaded) options.on_mesh_loaded(mesh);
    const double stl_x_min = bounds.min.x, stl_y_min = bounds.min.y;
    const double stl_x_max = bounds.max.x, stl_y_max = bounds.max.y;
    progress.log("STL原始XY边界: X=[" + fixed4(stl_x_min) + ", " + fixed4(stl_x_max) + "], Y=[" + fixed4(stl_y_min) +
                 ", " + fixed4(stl_y_max) + "]");

    const double start_height = options.start_height.value_or(bounds.min.z);
    const double end_height = options.end_height.value_or(bounds.max.z);
    const std::vector<double> z_levels = slicing_heights(start_height, end_height, options.layer_height);
    progress.log("切片范围: " + fixed2(start_height) + "mm - " + fixed2(end_height) +
                 "mm, 总层数: " + std::to_string(z_levels.size()));

    std::string debug_folder;
    if (options.debug_mode) {
        debug_folder = (fs::path(output_folder) / "debug").string();
        make_folders(debug_folder);
    }

    progress.update(8, "准备切片");
    const std::vector<LayerPlan> plans =
        _plan_layers_from_mesh(mesh, z_levels, options.layer_height, options.depth_offset);
    progress.update(70, "生成SVG文件");

    LayerFileOptions layer_options;
    layer_options.start_index = options.start_index;
    layer_options.depth_offset = options.depth_offset;
    if (options.work_area_bounds)
        layer_options.work_area_bounds = std::vector<double>(options.work_area_bounds->begin(),
                                                             options.work_area_bounds->end());
    layer_options.roughing_tool_diameter = options.roughing_tool_diameter;
    layer_options.roughing_stock_to_leave = options.roughing_stock_to_leave;
    // The set is made aside and put in the folder at once when it is whole: a run
    // that fails or is interrupted leaves the earlier run's layers as they were.
    StagingFolder staging(output_folder, "slice");
    const std::size_t files = _write_layer_files(z_levels, plans, stl_x_min, stl_y_min, stl_x_max, stl_y_max, staging.path(),
                       options.pocket_color, options.svg_margin, layer_options);
    staging.publish_all_into(output_folder);

    progress.update(100, "切片完成");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.log("切片完成! 耗时: " + fixed2(elapsed) + "秒, 输出路径: " +
                 options.shown_output_folder.value_or(output_folder));
    if (options.debug_mode) progress.log("调试文件保存在: " + debug_folder);
    return static_cast<int>(files);
}

std::vector<RoughingLayer> STLSlicer::compute_roughing_layers(const std::string& stl_path, double layer_height,
                                                              double margin) {
    // The XY allowance is accepted for callers that pass it; the work area and
    // the pockets follow the mesh's exact bounds.
    (void)margin;
    const TriangleMesh mesh = TriangleMesh::load_stl(stl_path);
    const MeshBounds bounds = mesh.bounds();
    const double min_z = bounds.min.z, max_z = bounds.max.z;
    const double stl_x_min = bounds.min.x, stl_y_min = bounds.min.y;
    const double stl_x_max = bounds.max.x, stl_y_max = bounds.max.y;
    const Geometry work_area = Geometry::box(stl_x_min, stl_y_min, stl_x_max, stl_y_max);

    const double span = (max_z - min_z) / layer_height;
    if (layer_height == 0.0 || !std::isfinite(span)) throw ValueError("layer height must be a non-zero number");
    const double count = std::ceil(span);
    if (count > MAX_SLICING_HEIGHTS) throw ValueError("too many slicing heights: " + format_fixed(count, 0));
    std::vector<double> z_levels;
    for (double k = 0; k < count; ++k) z_levels.push_back(max_z + k * -layer_height);

    PrecomputedSlices slices = _precompute_slices(mesh, z_levels, stl_x_min, stl_y_min, stl_x_max, stl_y_max);
    // The preservation rules carry kept material from the last entry toward the
    // first; hand them the levels bottom first, as the slicing run does, so that
    // material kept at a level is also kept below it.
    std::vector<Geometry> ascending(slices.all_polygons.rbegin(), slices.all_polygons.rend());
    std::vector<Geometry> preserved = _apply_preservation_rules(ascending, static_cast<int>(ascending.size()));
    std::reverse(preserved.begin(), preserved.end());

    std::vector<RoughingLayer> layers;
    for (std::size_t k = 0; k < z_levels.size(); ++k) {
        const Geometry& final_preserved = preserved[k];
        Geometry pocket = present(final_preserved) ? work_area.difference(final_preserved) : work_area;
        if (!present(pocket)) continue;
        layers.push_back({z_levels[k], std::move(pocket), {stl_x_min, stl_y_min, stl_x_max, stl_y_max}});
    }
    return layers;
}

PrecomputedSlices STLSlicer::_precompute_slices(const TriangleMesh& mesh, const std::vector<double>& z_levels,
                                                double stl_x_min, double stl_y_min, double stl_x_max,
                                                double stl_y_max, bool conservative_section_sampling,
                                                double conservative_sampling_offset) {
    ProgressCallback& progress = *progress_callback_;
    PrecomputedSlices result;
    const MeshBounds bounds = mesh.bounds();
    const double model_min_z = bounds.min.z, model_max_z = bounds.max.z;
    progress.log("预计算切片...");

    auto cut = [&](double h) { return _process_section_to_polygons(mesh_section(mesh, {0.0, 0.0, 1.0}, {0.0, 0.0, h}), mesh); };

    const std::size_t n = z_levels.size();
    ConsoleProgressBar bar("切片进度", n);
    for (std::size_t i = 0; i < n; ++i) {
        check_interrupt();
        const double z = z_levels[i];
        if (n > 1 && report_step(i, n)) {
            const int percent = static_cast<int>(10 + static_cast<double>(i) / static_cast<double>(n - 1) * 35);
            progress.update(percent, "切片进度: " + std::to_string(i) + "/" + std::to_string(n));
        }
        double section_z = z;
        Geometry precomputed;
        bool have_precomputed = false;

        if (model_max_z > model_min_z) {
            const double eps = std::max(1e-07, (model_max_z - model_min_z) * 1e-06);
            // Cuts a little below and, when that fills the model's box, a little
            // above the level: a level at the top face of a base platform is
            // sampled above it. Returns true when such a base is found.
            auto probe = [&](double d, Geometry& lower_polygon) {
                const double lower_z = std::max(model_min_z + eps, z - d);
                const double upper_z = std::min(model_max_z - eps, z + d);
                lower_polygon = cut(lower_z);
                const double bbox_area = std::max(0.0, (stl_x_max - stl_x_min) * (stl_y_max - stl_y_min));
                const bool lower_fills_base =
                    bbox_area > 0 && present(lower_polygon) && lower_polygon.area() >= 0.995 * bbox_area;
                if (!lower_fills_base || !(upper_z > z + eps)) return false;
                Geometry upper_polygon = cut(upper_z);
                double upper_area = present(upper_polygon) ? upper_polygon.area() : 0.0;
                const double lower_area = lower_polygon.area();
                if (!(upper_area < 0.98 * lower_area)) return false;
                // The layer is cut down to the platform's top, so its section is
                // taken just above that top: higher up, a sloping foot of the
                // model is narrower than at the cut and the cutter would take it.
                // A platform that is not quite flat keeps the higher sample.
                double sampled_z = upper_z;
                const double tight_z = std::min(model_max_z - eps, z + std::max(eps, PLATFORM_SECTION_OFFSET));
                if (tight_z < upper_z) {
                    Geometry tight_polygon = cut(tight_z);
                    const double tight_area = present(tight_polygon) ? tight_polygon.area() : 0.0;
                    if (tight_area < 0.98 * lower_area) {
                        sampled_z = tight_z;
                        upper_polygon = std::move(tight_polygon);
                        upper_area = tight_area;
                    }
                }
                const double upper_z_used = sampled_z;
                section_z = upper_z_used;
                precomputed = std::move(upper_polygon);
                have_precomputed = !precomputed.is_null();
                progress.log("Relief base platform detected at Z=" + fixed6(z) + "; sampling above at Z=" +
                             fixed6(upper_z_used) + " (area " + format_fixed(lower_area, 3) + " -> " +
                             format_fixed(upper_area, 3) + "mm2)");
                return true;
            };
            if (conservative_section_sampling) {
                if (z <= model_min_z + eps) {
                    section_z = std::min(model_min_z + eps, model_max_z);
                } else if (z >= model_max_z - eps) {
                    // the top level, or above the model: cut at the level itself
                } else {
                    const double inward_offset = std::max(eps, conservative_sampling_offset);
                    section_z = std::max(model_min_z + eps, z - inward_offset);
                    Geometry lower_polygon;
                    if (!probe(inward_offset, lower_polygon)) {
                        precomputed = std::move(lower_polygon);
                        have_precomputed = !precomputed.is_null();
                    }
                }
            } else {
                if (is_close(z, model_min_z)) section_z = std::min(model_min_z + eps, model_max_z);
                if (z > model_min_z + eps && z < model_max_z - eps) {
                    Geometry dropped;
                    probe(std::max(eps, conservative_sampling_offset), dropped);
                }
            }
        }
        if (!is_close(section_z, z))
            progress.log("切片几何采样: Z=" + fixed6(z) + " -> " + fixed6(section_z) + " (输出目标深度不变)");

        Geometry polygon = have_precomputed ? std::move(precomputed) : cut(section_z);
        if (present(polygon)) {
            SliceBoundsRecord record;
            record.height = z;
            record.empty = false;
            record.bounds = polygon.bounds();
            record.polygon = polygon;
            int holes = 0;
            if (polygon.type() == GeometryType::Polygon) {
                holes = polygon.num_interiors();
            } else if (polygon.type() == GeometryType::MultiPolygon) {
                for (const Geometry& part : polygon.parts()) holes += part.num_interiors();
            }
            if (holes > 0)
                progress.log("层 " + std::to_string(i) + " (Z=" + fixed2(z) + "mm) 检测到 " + std::to_string(holes) +
                             " 个孔洞");
            result.slice_bounds.push_back(std::move(record));
            result.all_polygons.push_back(std::move(polygon));
        } else {
            SliceBoundsRecord record;
            record.height = z;
            result.slice_bounds.push_back(std::move(record));
            result.all_polygons.emplace_back();
        }
        bar.advance();
    }
    return result;
}

Geometry STLSlicer::_process_section_to_polygons(const std::optional<SectionPath>& section, const TriangleMesh& mesh) {
    (void)mesh;
    if (!section || section->entities.empty()) return {};
    try {
        PlanarSection path_2d(*section);
        prepare_enclosure(path_2d);
        std::vector<Geometry> polygons;
        auto to_model = [&](const CoordList& ring) {
            CoordList mapped;
            mapped.reserve(ring.size());
            for (const Coord& c : ring) mapped.push_back(path_2d.to_model_xy(c));
            return mapped;
        };
        for (const Geometry& full : path_2d.polygons_full()) {
            if (!(full.area() > 0)) continue;
            // A repaired full polygon may have come apart into several.
            for (const Geometry& polygon : full.parts()) {
                if (polygon.type() != GeometryType::Polygon || polygon.is_empty()) continue;
                std::vector<CoordList> holes;
                for (const CoordList& hole : polygon.interiors()) holes.push_back(to_model(hole));
                polygons.push_back(Geometry::polygon(to_model(polygon.exterior()), holes));
            }
        }
        if (polygons.empty()) return {};
        return Geometry::union_all(polygons);
    } catch (const std::exception& e) {
        progress_callback_->log(std::string("切片处理失败: ") + e.what());
        return {};
    }
}

std::vector<Geometry> STLSlicer::_apply_preservation_rules(const std::vector<Geometry>& all_polygons,
                                                           int total_layers) {
    ProgressCallback& progress = *progress_callback_;
    progress.log("应用条件保留区域传递规则...");
    if (total_layers > static_cast<int>(all_polygons.size()))
        throw IndexError("more layers than sections: " + std::to_string(total_layers) + " > " +
                         std::to_string(all_polygons.size()));
    std::vector<Geometry> preserved_areas;
    const auto n = static_cast<std::size_t>(std::max(0, total_layers));
    preserved_areas.reserve(n);
    ConsoleProgressBar bar("计算保留区域", n);
    for (std::size_t done = 0; done < n; ++done) {
        check_interrupt();
        const std::size_t i = n - 1 - done;
        if (n > 1 && report_step(done, n)) {
            const int percent = static_cast<int>(50 + (static_cast<double>(done) / static_cast<double>(n - 1)) * 20);
            progress.update(percent, "保留区域: " + std::to_string(n - i) + "/" + std::to_string(n));
        }
        const Geometry& current_polygon = all_polygons[i];
        Geometry current_preserved = present(current_polygon) ? current_polygon : empty_polygon();
        Geometry final_preserved;
        if (preserved_areas.empty()) {
            final_preserved = std::move(current_preserved);
        } else {
            const Geometry& prev_preserved = preserved_areas.back();
            const Geometry difference = prev_preserved.difference(current_preserved);
            if (difference.is_empty() || difference.area() < PRESERVATION_AREA_THRESHOLD)
                final_preserved = std::move(current_preserved);
            else
                final_preserved = current_preserved.unite(prev_preserved);
        }
        preserved_areas.push_back(std::move(final_preserved));
        bar.advance();
    }
    std::reverse(preserved_areas.begin(), preserved_areas.end());
    return preserved_areas;
}

Geometry STLSlicer::_close_roughing_keepouts(const Geometry& preserved_area,
                                             std::optional<double> roughing_tool_diameter, double stock_to_leave) {
    if (!present(preserved_area)) return preserved_area;
    if (!roughing_tool_diameter || !(*roughing_tool_diameter > 0)) return preserved_area;
    if (stock_to_leave < 0) throw ValueError("roughing stock to leave must be non-negative");
    const double radius = *roughing_tool_diameter / 2.0;
    BufferStyle round;
    round.join = JoinStyle::Round;
    Geometry closed = preserved_area.buffer(radius, round).buffer(-radius, round);
    if (closed.is_empty()) closed = preserved_area;
    if (stock_to_leave > 0) closed = closed.buffer(stock_to_leave, round);
    return closed.buffer_zero();
}

namespace {

/// The area to keep at the depth where level i is cut. The depths count down
/// from the top data level `top`, one layer height below the top for it, so
/// level i is cut at the height z_max - (top - i + 1) * layer_height: one
/// layer below its own height when the top level holds data (a flat top), at
/// its own height when the level at the model's very top is empty (an apex).
/// Where the cut lies below the level, the model is as wide there as the
/// section of the highest level at or below the cut (on a slope or a step
/// wider than at level i), so that level's preserved area is joined in.
Geometry keepout_at_cut_depth(const std::vector<Geometry>& preserved_areas, const std::vector<double>& z_levels,
                              std::size_t i, std::size_t top, double layer_height) {
    const Geometry& own = preserved_areas[i];
    if (i > top || z_levels.empty()) return own;
    const double cut = z_levels.back() - static_cast<double>(top - i + 1) * layer_height;
    std::size_t j = 0;
    for (std::size_t k = i + 1; k-- > 0;) {
        if (z_levels[k] <= cut + 1e-6) {
            j = k;
            break;
        }
    }
    if (j == i) return own;
    const Geometry& below = preserved_areas[j];
    if (!present(below)) return own;
    if (!present(own)) return below;
    return own.unite(below).buffer_zero();
}

}  // namespace

void STLSlicer::_generate_svg_files(const std::vector<double>& z_levels, const std::vector<Geometry>& all_polygons,
                                    const std::vector<Geometry>& preserved_areas, double stl_x_min,
                                    double stl_y_min, double stl_x_max, double stl_y_max,
                                    const std::string& output_folder, double layer_height,
                                    const std::string& pocket_color, double svg_margin, bool debug_mode,
                                    const LayerFileOptions& options) {
    (void)debug_mode;
    std::optional<std::size_t> top;
    for (std::size_t i = all_polygons.size(); i-- > 0;) {
        if (present(all_polygons[i])) {
            top = i;
            break;
        }
    }
    std::vector<LayerPlan> plans;
    if (top) {
        plans.resize(z_levels.size());
        for (std::size_t i = 0; i < z_levels.size(); ++i) {
            if (i > *top) {
                if (i < preserved_areas.size()) plans[i].keep_out = preserved_areas[i];
                continue;
            }
            plans[i].depth = options.depth_offset - (static_cast<double>(*top - i + 1) * layer_height);
            if (i >= all_polygons.size() || i >= preserved_areas.size()) continue;
            plans[i].pocket = present(all_polygons[i]);
            // The keep-out at the height where the level is cut, so that the
            // cutter never opens material between that height and the level's own.
            plans[i].keep_out = keepout_at_cut_depth(preserved_areas, z_levels, i, *top, layer_height);
        }
        if (all_polygons.size() < z_levels.size() || preserved_areas.size() < z_levels.size()) {
            // The levels without an entry end the writing where they come.
            for (std::size_t i = std::min(all_polygons.size(), preserved_areas.size()); i < plans.size(); ++i)
                plans[i].missing = true;
        }
    }
    _write_layer_files(z_levels, plans, stl_x_min, stl_y_min, stl_x_max, stl_y_max, output_folder, pocket_color,
                       svg_margin, options);
}

std::vector<STLSlicer::LayerPlan> STLSlicer::_plan_layers_from_mesh(const TriangleMesh& mesh,
                                                                     const std::vector<double>& z_levels,
                                                                     double layer_height, double depth_offset) {
    ProgressCallback& progress = *progress_callback_;
    const MeshBounds bounds = mesh.bounds();
    const double model_min_z = bounds.min.z, model_max_z = bounds.max.z;
    const std::size_t n = z_levels.size();
    std::vector<LayerPlan> plans;
    // The top data level: the highest level at which the model has material.
    std::optional<std::size_t> top;
    for (std::size_t i = n; i-- > 0;) {
        if (mesh_has_material_at(mesh, z_levels[i])) {
            top = i;
            break;
        }
    }
    // A model without height (a flat sheet of triangles) holds no layer to cut:
    // its one level would pocket the whole area at the stock top.
    if (!top || model_max_z - model_min_z <= BOTTOM_LAYER_TOLERANCE) return plans;
    plans.resize(n);

    // Depths count down one layer height per level from one layer below the
    // top data level (so a level is cut one layer below its own height under a
    // flat top, and at its own height under an apex). No layer goes below the
    // model's lowest point: deeper levels are cut there, and only the first of
    // them is kept, the others would cut the same pocket again.
    std::vector<double> cut_heights;
    for (std::size_t i = 0; i <= *top; ++i) {
        const double down = static_cast<double>(*top - i + 1) * layer_height;
        LayerPlan& plan = plans[i];
        plan.depth = depth_offset - down;
        plan.cut_height = model_max_z - down;
        // A bottom meant to lie a whole number of layers down sits a hair above
        // or below that depth in an STL's single-precision coordinates: a level
        // cut that close above it is the bottom pass itself, not one more.
        if (plan.cut_height < model_min_z + BOTTOM_LAYER_TOLERANCE) {
            plan.cut_height = model_min_z;
            plan.depth = depth_offset - (model_max_z - model_min_z);
        }
    }
    for (std::size_t i = 0; i <= *top; ++i) {
        plans[i].pocket = i == *top || plans[i].cut_height != plans[i + 1].cut_height;
        if (plans[i].pocket) cut_heights.push_back(plans[i].cut_height);
    }

    // The keep-out of each layer is everything of the model above the height it
    // is cut at, seen from above: no overhang between two levels is lost, and
    // a model that is only its top surface is kept as if it stood on a base.
    progress.log("预计算切片...");
    ConsoleProgressBar bar("切片进度", cut_heights.size());
    const std::vector<Geometry> keep_outs =
        mesh_silhouettes_above(mesh, cut_heights, [&](std::size_t done, std::size_t count) {
            check_interrupt();
            bar.advance();
            if (count > 1 && report_step(done - 1, count)) {
                const int percent =
                    static_cast<int>(10 + static_cast<double>(done - 1) / static_cast<double>(count - 1) * 35);
                progress.update(percent, "切片进度: " + std::to_string(done - 1) + "/" + std::to_string(count));
            }
        });
    std::size_t next = 0;
    for (std::size_t i = 0; i <= *top; ++i) {
        if (plans[i].pocket) plans[i].keep_out = keep_outs[next++];
    }
    progress.update(45, "应用保留区域规则");
    return plans;
}

std::size_t STLSlicer::_write_layer_files(const std::vector<double>& z_levels, const std::vector<LayerPlan>& plans,
                                   double stl_x_min, double stl_y_min, double stl_x_max, double stl_y_max,
                                   const std::string& output_folder, const std::string& pocket_color,
                                   double svg_margin, const LayerFileOptions& options) {
    ProgressCallback& progress = *progress_callback_;
    const std::vector<double> work_area_bounds =
        options.work_area_bounds.value_or(std::vector<double>{stl_x_min, stl_y_min, stl_x_max, stl_y_max});
    if (work_area_bounds.size() != 4)
        throw ValueError("work area bounds must hold four values, not " + std::to_string(work_area_bounds.size()));
    const double x_min = work_area_bounds[0], y_min = work_area_bounds[1];
    const double x_max = work_area_bounds[2], y_max = work_area_bounds[3];
    const double svg_width = (x_max - x_min) + 2 * svg_margin;
    const double svg_height = (y_max - y_min) + 2 * svg_margin;
    progress.log("SVG画布基于STL边界: X=[" + fixed4(x_min) + ", " + fixed4(x_max) + "], Y=[" + fixed4(y_min) + ", " +
                 fixed4(y_max) + "]\nSVG尺寸: " + float_repr(svg_width) + "mm x " + float_repr(svg_height) + "mm");
    if (plans.empty()) throw ValueError("未找到包含模型数据的层");

    const bool roughing = options.roughing_tool_diameter && *options.roughing_tool_diameter > 0;
    nlohmann::ordered_json roughing_gap_layers = nlohmann::ordered_json::array();
    auto ownership_layer = [&](const char* kind, double depth, double z, const Geometry& region) {
        nlohmann::ordered_json layer;
        layer["kind"] = kind;
        layer["targetDepth"] = depth;
        layer["sectionHeight"] = z;
        layer["geometry"] = geometry_to_geojson(region);
        roughing_gap_layers.push_back(std::move(layer));
    };
    const Geometry work_area =
        Geometry::polygon({{x_max, y_min}, {x_max, y_max}, {x_min, y_max}, {x_min, y_min}, {x_max, y_min}});
    const std::string size_w = float_repr(svg_width), size_h = float_repr(svg_height);

    const std::size_t n = z_levels.size();
    ConsoleProgressBar bar("SVG生成进度", n);
    // An interrupted run leaves no layer files of its own: a partial set would
    // read as a whole model cut short.
    std::vector<std::string> written;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            check_interrupt();
            const double z = z_levels[i];
            if (n > 1 && report_step(i, n)) {
                const int percent = static_cast<int>(70 + (static_cast<double>(i) / static_cast<double>(n - 1)) * 30);
                progress.update(percent, "生成SVG: " + std::to_string(i) + "/" + std::to_string(n));
            }
            if (i >= plans.size() || plans[i].missing)
                throw IndexError("no section or preserved area for level " + std::to_string(i));
            const LayerPlan& plan = plans[i];
            const double depth = plan.depth;
            // A level with nothing to cut whose depth, as the file name shows it,
            // is that of the level above (a level below the model's bottom, cut
            // at the bottom like the one above it) gets no file of its own: one
            // file per depth.
            if (!plan.pocket && !present(plan.keep_out) && i + 1 < n && i + 1 < plans.size() &&
                !plans[i + 1].missing && format_fixed(plans[i + 1].depth, 2) == format_fixed(depth, 2)) {
                bar.advance();
                continue;
            }
            const long long file_index =
                static_cast<long long>(options.start_index) + static_cast<long long>(written.size());
            const std::string filename = (fs::path(output_folder) / ("slice_" + zero_filled(file_index, 4) + "_" +
                                                                      format_fixed(depth, 2) + "mm.svg"))
                                             .string();
            SvgWriterDocument document(filename, size_w + "mm", size_h + "mm", "0 0 " + size_w + " " + size_h);
            const Geometry& raw_preserved = plan.keep_out;

            if (roughing) {
                const Geometry closed_without_allowance =
                    _close_roughing_keepouts(raw_preserved, options.roughing_tool_diameter, 0.0);
                const Geometry protected_gap = present(raw_preserved)
                                                   ? closed_without_allowance.difference(raw_preserved).buffer_zero()
                                                   : empty_polygon();
                if (!protected_gap.is_empty()) ownership_layer("protectedGap", depth, z, protected_gap);
            }
            const Geometry final_preserved =
                _close_roughing_keepouts(raw_preserved, options.roughing_tool_diameter, options.roughing_stock_to_leave);
            if (plan.pocket) {
                const Geometry pocket_polygon =
                    present(final_preserved) ? work_area.difference(final_preserved) : work_area;
                if (!pocket_polygon.is_empty()) {
                    if (roughing) ownership_layer("roughingPocket", depth, z, pocket_polygon);
                    SvgElement path = SvgWriterDocument::path(pocket_color, "none");
                    _draw_polygon_to_path(pocket_polygon, path, x_min, y_min, svg_margin, svg_height);
                    nlohmann::ordered_json description;
                    description["targetDepth"] = depth;
                    description["startDepth"] = depth;
                    description["zIndex"] = zero_filled(file_index, 2);
                    description["cutType"] = "Mill-Pocket";
                    path.add(SvgWriterDocument::desc(json_dumps(description)));
                    document.root().add(std::move(path));
                }
            }
            document.save();
            written.push_back(filename);
            bar.advance();
        }
    } catch (const KeyboardInterrupt&) {
        std::error_code ec;
        for (const std::string& file : written) fs::remove(file, ec);
        throw;
    }

    if (roughing) {
        nlohmann::ordered_json ownership;
        ownership["version"] = 1;
        ownership["roughingToolDiameter"] = *options.roughing_tool_diameter;
        ownership["workAreaBounds"] = nlohmann::ordered_json::array({x_min, y_min, x_max, y_max});
        ownership["layers"] = std::move(roughing_gap_layers);
        write_text_file((fs::path(output_folder) / ROUGHING_GAP_OWNERSHIP_FILE).string(),
                        json_dumps_compact_ascii(ownership));
    }
    return written.size();
}

// ---- drawing ---------------------------------------------------------------------------

void STLSlicer::_draw_polygon_to_path(const Geometry& polygon, SvgElement& path, double x_min, double y_min,
                                      double svg_margin, double svg_height) {
    if (polygon.type() == GeometryType::MultiPolygon) {
        for (const Geometry& member : polygon.parts()) {
            _draw_single_polygon(member, path, x_min, y_min, svg_margin, svg_height);
        }
    } else if (polygon.type() == GeometryType::Polygon) {
        _draw_single_polygon(polygon, path, x_min, y_min, svg_margin, svg_height);
    }
}

void STLSlicer::_draw_single_polygon(const Geometry& poly, SvgElement& path, double x_min, double y_min,
                                     double svg_margin, double svg_height) {
    if (poly.is_empty()) throw IndexError("an empty polygon has no first vertex to draw");
    auto draw_ring = [&](const CoordList& ring) {
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const double x = (ring[k].x - x_min) + svg_margin;
            const double y = svg_height - ((ring[k].y - y_min) + svg_margin);
            path.push((k == 0 ? "M " : "L ") + float_repr(x) + "," + float_repr(y));
        }
        path.push("Z");
    };
    draw_ring(poly.exterior());
    for (const CoordList& hole : poly.interiors()) draw_ring(hole);
}

void STLSlicer::_add_polygon_to_svg_group(SvgWriterDocument& dwg, SvgElement& group, const Geometry& poly,
                                          double offset_x, double offset_y, const std::string& color,
                                          double stroke_width, const std::optional<std::string>& desc_str) {
    (void)dwg;
    auto outline = [&](const CoordList& ring, const std::string& stroke) {
        std::vector<std::pair<double, double>> points;
        points.reserve(ring.size());
        for (const Coord& c : ring) points.emplace_back(c.x - offset_x, offset_y - c.y);
        SvgElement element = SvgWriterDocument::polygon(points, "none", stroke, float_repr(stroke_width));
        if (desc_str && !desc_str->empty()) element.add(SvgWriterDocument::desc(*desc_str));
        group.add(std::move(element));
    };
    outline(poly.is_empty() ? CoordList{} : poly.exterior(), color);
    if (poly.is_empty()) return;
    for (const CoordList& hole : poly.interiors()) outline(hole, "red");
}

void STLSlicer::export_layers_to_single_svg(const std::vector<RoughingLayer>& layers, const std::string& output_path,
                                            Number width, Number height, Number margin) {
    try {
        const Number full_width = add(width, times(2, margin));
        const Number full_height = add(height, times(2, margin));
        const Number negative_margin = times(-1, margin);
        SvgWriterDocument document(output_path, full_width.repr() + "mm", full_height.repr() + "mm",
                                   negative_margin.repr() + " " + negative_margin.repr() + " " + full_width.repr() +
                                       " " + full_height.repr());
        if (layers.empty()) return;
        const std::vector<double>& first_bounds = layers.front().bounds;
        if (first_bounds.size() != 4)
            throw ValueError("layer bounds must hold four values, not " + std::to_string(first_bounds.size()));
        const double minx = first_bounds[0], maxy = first_bounds[3];
        SvgElement main_group = SvgWriterDocument::group();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const RoughingLayer& layer = layers[i];
            nlohmann::ordered_json description;
            description["targetDepth"] = layer.z;
            description["layerIndex"] = i;
            description["cutType"] = "SliceDebug";
            const std::string desc_str = json_dumps(description);
            if (layer.polygon.is_null()) continue;
            if (layer.polygon.type() == GeometryType::Polygon) {
                _add_polygon_to_svg_group(document, main_group, layer.polygon, minx, maxy, "blue", 0.5, desc_str);
            } else if (layer.polygon.type() == GeometryType::MultiPolygon) {
                for (const Geometry& part : layer.polygon.parts())
                    _add_polygon_to_svg_group(document, main_group, part, minx, maxy, "blue", 0.5, desc_str);
            }
        }
        document.root().add(std::move(main_group));
        document.save();
    } catch (const std::exception& e) {
        std::cout << "Error exporting SVG preview: " << e.what() << "\n";
        std::cout.flush();
    }
}

}  // namespace ormavex
