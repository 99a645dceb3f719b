// Two flat tools: recursive rough rings, one finish contour, the rest material
// the rough rings leave and the sharp inside corners.
#include <algorithm>
#include <cmath>
#include <exception>

#include "toolpaths/pocket/pocket.h"
#include "utils/logger.h"
#include "utils/number_text.h"

namespace ormavex {

using pocket::ClipperPaths;
using pocket::Rings;

namespace {

Logger& logger() { return get_logger("toolpaths.pocket"); }


void append(PathPoints& target, const PathPoints& more) { target.insert(target.end(), more.begin(), more.end()); }

}  // namespace

pocket::Rings PocketToolpath::_two_tool_rest_rings(const ClipperPaths& rest_machinable, double finish_diameter,
                                                  double finish_step_over_ratio) {
    if (rest_machinable.empty()) {
        logger().info("   无标准残料区域");
    } else {
        const double rest_machinable_area = pocket::compute_paths_area(rest_machinable);
        if (!(rest_machinable_area > 0.001)) {
            logger().info("   残料区域太窄，精刀中心无法进入");
        } else {
            logger().info("   残料可加工面积(中心域): " + format_fixed(rest_machinable_area, 2) + " mm²");
            const double first_buffer = 0.0;
            logger().debug("   [残料填充] 第一次偏移=" + format_fixed(first_buffer, 3) + "mm (边缘直切), 步距=" +
                           format_fixed(finish_diameter * finish_step_over_ratio, 3) + "mm");
            // Each outer boundary is filled with its own holes, so no ring or
            // link crosses an island of the rest area.
            std::vector<Rings> combined_rest_rings;
            for (const pocket::RegionWithHoles& region : pocket::group_outer_boundaries_with_holes(rest_machinable)) {
                Rings optimized = fill_and_link_rest_region(region, finish_diameter, finish_step_over_ratio);
                if (!optimized.empty()) combined_rest_rings.push_back(std::move(optimized));
            }
            if (combined_rest_rings.empty()) {
                logger().info("   残料区域偏移后无有效路径");
            } else {
                Rings final_rest_rings;
                for (Rings& group : _sort_path_groups(std::move(combined_rest_rings))) {
                    final_rest_rings.insert(final_rest_rings.end(), std::make_move_iterator(group.begin()),
                                            std::make_move_iterator(group.end()));
                }
                logger().info("   残料填充段数（优化后）: " + std::to_string(final_rest_rings.size()));
                return final_rest_rings;
            }
        }
    }

    return {};
}

pocket::Rings PocketToolpath::_two_tool_corner_rings(const ClipperPaths& real_rest_material,
                                                    const ClipperPaths& rest_machinable, double finish_radius,
                                                    double finish_diameter) {
    const double real_rest_area = pocket::compute_paths_area(real_rest_material);
    logger().debug("   [尖角检测] 真正残料材料面积: " + format_fixed(real_rest_area, 2) + " mm²");
    // A position that the corner inset keeps has the finishing tool's disk
    // inside the rest material, so it lies in the tool's centre zone as well
    // (up to the engine's arcs and rounding, a few micrometres), and so in the
    // rest area, whose cover by the tool radius takes the disk away again.
    // Where there is a rest area the search can therefore find no more than
    // slivers of that rounding. Without a listening log (which wants the
    // corner area) neither the cover nor the difference is made: on a sheet
    // of letters they cost a tenth of the whole two-tool job.
    if (!rest_machinable.empty() && !logger().enabled_for(LogLevel::INFO)) return {};
    // What the rest fill can sweep serves only to find the material it
    // leaves, which is kept only where the finishing tool fits into it.
    // The rest area holds pairs of points 0.0001 mm apart at every corner
    // that the drawing's repair rounded, and runs of points along its
    // curves; grown by the tool's radius, every point of a hollow stretch
    // fans out into an arc that overlaps its neighbours', which the union
    // has to untangle. The area is cleaned at CLEAN_DISTANCE (0.001 mm)
    // before the growth and the grown area used as its union leaves it:
    // the cover moves by no more than that, far below a part that the
    // finishing tool fits into, and a corner ring, when one is found, is
    // still an inset of the rest material itself.
    const ClipperPaths rest_coverage =
        rest_machinable.empty()
            ? ClipperPaths{}
            : pocket::clipper_offset(pocket::clipper_clean(rest_machinable), finish_radius);
    ClipperPaths corner_material = rest_coverage.empty()
                                       ? real_rest_material
                                       : pocket::clipper_difference(real_rest_material, rest_coverage);
    // Every spot the finish tool fits in is rest area, whose cover was just
    // taken away, so the inset below finds a tool position only where the
    // engine's rounding left a corner part about as wide as the tool. When
    // no part is nearly that wide, the repair and the inset are skipped:
    // they would find nothing, and their area figures only feed the log.
    if (!corner_material.empty() && !logger().enabled_for(LogLevel::INFO) &&
        pocket::repaired_inset_surely_empty(corner_material, finish_radius)) {
        corner_material.clear();
    }
    if (!corner_material.empty()) {
        corner_material = pocket::clipper_repair_topology(corner_material);
        const double corner_area = pocket::compute_paths_area(corner_material);
        const double min_corner_area = std::max(0.001, std::pow(finish_diameter * 0.05, 2));
        if (!(corner_area > min_corner_area)) {
            logger().debug("   尖角区域太小 (" + format_fixed(corner_area, 4) + " mm² < " +
                           format_fixed(min_corner_area, 4) + " mm²)，跳过");
        } else {
            logger().info("   检测到尖角区域: " + format_fixed(corner_area, 3) + " mm²，生成轮廓走边路径");
            ClipperPaths corner_center_path = pocket::clipper_offset(corner_material, -finish_radius);
            if (corner_center_path.empty()) {
                logger().debug("   尖角区域太窄，精刀无法进入");
            } else {
                corner_center_path = pocket::clipper_repair_topology(corner_center_path);
                const Rings corner_rings = pocket::extract_contour_rings(corner_center_path);
                if (corner_rings.empty()) {
                    logger().debug("   尖角区域内缩后无有效轮廓");
                } else {
                    logger().info("   尖角轮廓段数: " + std::to_string(corner_rings.size()));
                    return _optimize_path_order(corner_rings);
                }
            }
        }
    }
    return {};
}

PathPoints PocketToolpath::_generate_two_tool_path() {
    PathPoints result;
    const std::vector<double> z_vals = _get_layer_z_values();
    const int num_layers = z_vals.empty() ? 1 : static_cast<int>(z_vals.size());
    const auto [rough_diameter, finish_diameter, rough_radius, finish_radius, rough_step_over_ratio,
                finish_step_over_ratio] = _two_tool_setup();

    logger().info("=== 双刀路径生成 ===");
    logger().info("粗刀: " + format_fixed(rough_diameter, 3) + "mm, 精刀: " + format_fixed(finish_diameter, 3) + "mm");
    if (clipper_paths.empty()) return result;
    if (params.finish_tool_type == "ball_nose") {
        return _generate_ball_nose_two_tool_path(z_vals, rough_diameter, finish_diameter, rough_step_over_ratio,
                                                 finish_step_over_ratio);
    }

    // Stage 1: roughing.
    logger().info("1. 粗加工路径（递归填充）...");
    const double original_area = pocket::compute_paths_area(clipper_paths);
    logger().info("   原始区域总面积: " + format_fixed(original_area, 2) + " mm²");
    const Rings rough_rings = pocket::buffer_and_collect_geometries_clipper(clipper_paths, rough_radius,
                                                                            rough_diameter, rough_step_over_ratio);
    if (!rough_rings.empty()) {
        logger().info("   粗加工环数: " + std::to_string(rough_rings.size()));
        append(result, _build_3d_paths(rough_rings, num_layers, 0, std::nullopt, rough_radius));
    } else {
        logger().info("   粗刀无法进入");
    }

    // Stage 2: one finish contour along every wall.
    logger().info("2. 精加工轮廓（只走一圈）...");
    // The regions of the finishing stages are each the result of one union of
    // the engine (an offset, a difference, an intersection), free of crossings
    // already; they are used as they are. A repair (growing and shrinking by
    // 0.0001 mm) would only close gaps narrower than 0.0002 mm, split every
    // corner it rounds in two, and cost more than the operation itself. The
    // rest fill repairs each of its levels in any case.
    const ClipperPaths finish_safe_zone = pocket::clipper_offset(clipper_paths, -finish_radius);
    if (finish_safe_zone.empty()) {
        logger().info("   精刀无法进入");
    } else {
        const Rings contour_rings = pocket::extract_contour_rings(finish_safe_zone);
        if (contour_rings.empty()) {
            logger().info("   无有效轮廓");
        } else {
            logger().info("   精加工轮廓环数: " + std::to_string(contour_rings.size()));
            if (!result.empty()) result.push_back(tool_marker(1));
            append(result, _build_3d_paths(contour_rings, num_layers, 1, std::nullopt, finish_radius));
        }
    }

    // Stage 3: rest material within reach of the finish tool's centre.
    logger().info("3. 残料清理路径...");
    const ClipperPaths rough_air = pocket::compute_actual_rough_coverage(rough_rings, rough_radius);
    const ClipperPaths real_rest_material =
        rough_air.empty() ? clipper_paths : pocket::clipper_difference(clipper_paths, rough_air);
    ClipperPaths rest_machinable;
    if (!real_rest_material.empty() && !finish_safe_zone.empty()) {
        rest_machinable = pocket::clipper_intersection(real_rest_material, finish_safe_zone);
    }
    const Rings rest_rings = _two_tool_rest_rings(rest_machinable, finish_diameter, finish_step_over_ratio);
    if (!rest_rings.empty()) {
        if (!result.empty()) result.push_back(tool_marker(2));
        append(result, _build_3d_paths(rest_rings, num_layers, 2, std::nullopt, finish_radius));
    }

    // Stage 4: sharp corners that neither the rough rings nor the rest fill reach.
    if (!real_rest_material.empty()) {
        const Rings corner_rings =
            _two_tool_corner_rings(real_rest_material, rest_machinable, finish_radius, finish_diameter);
        // Corner rings get their own marker: a corner run never continues a
        // rest run.
        if (!corner_rings.empty()) {
            if (!result.empty()) result.push_back(tool_marker(2));
            append(result, _build_3d_paths(corner_rings, num_layers, 2, std::nullopt, finish_radius));
        }
    }

    try {
        _generate_machining_visualization(rough_radius, finish_radius, rough_diameter, finish_diameter);
    } catch (const std::exception& e) {
        logger().warning(std::string("可视化生成失败: ") + e.what());
    }
    return result;
}

void PocketToolpath::_generate_machining_visualization(double /*rough_radius*/, double /*finish_radius*/,
                                                       double /*rough_diameter*/, double /*finish_diameter*/) const {
    // The toolpath has no place to write pictures; the hook reports the region only.
    if (geometry.is_null() || geometry.is_empty()) {
        logger().info("跳过可视化：几何体为空");
        return;
    }
    const double geom_area = geometry.area();
    if (geom_area < 1.0) {
        logger().info("跳过可视化：几何体面积太小 (" + format_fixed(geom_area, 2) + " mm²)");
        return;
    }
    logger().info("生成加工区域可视化图... (几何体面积: " + format_fixed(geom_area, 2) + " mm²)");
}

}  // namespace ormavex
