// Flat roughing tool coupled layer by layer with a ball-nose finishing tool.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "toolpaths/pocket/pocket.h"
#include "tools/ball_nose.h"
#include "utils/logger.h"
#include "utils/number_text.h"

namespace ormavex {

using pocket::ClipperPaths;
using pocket::Rings;

namespace {

Logger& logger() { return get_logger("toolpaths.pocket"); }

/// Keeps independently generated Z layers as retract-separated paths.
void append_layer_paths(PathPoints& target, const PathPoints& layer_paths, int tool_index) {
    // An empty layer adds neither points nor a separator, so the target never gets two separators
    // in a row or one at its end.
    if (layer_paths.empty()) return;
    // The separator goes in only once the target holds points, and it carries the index of the
    // tool that cuts on both sides of it.
    if (!target.empty()) target.push_back(tool_marker(tool_index));
    target.insert(target.end(), layer_paths.begin(), layer_paths.end());
}

}  // namespace

double PocketToolpath::_ball_contact_radius(double tool_radius_, double penetration_depth) {
    return ball_contact_radius(tool_radius_, penetration_depth);
}

// Works on magnitudes, so the sign of z and of the start depth does not matter: with a start depth
// of 2, z = -5 gives 3. A layer above the pocket's top gives 0 rather than a negative depth: z =
// -1 gives 0.
double PocketToolpath::_ball_layer_penetration(double z) const {
    const double local_surface_depth = std::max(0.0, std::fabs(params.start_depth));
    return std::max(0.0, std::fabs(z) - local_surface_depth);
}

// Each depth gets its own ball-centre zone, from which the roughing, contour and rest rings of
// that layer are all derived. The three kinds collect in separate lists over the whole loop and
// are joined only at the end. Diameters and ratios are used as passed in, so the caller settles
// fallbacks and clamping.
PathPoints PocketToolpath::_generate_ball_nose_two_tool_path(const std::vector<double>& z_vals, double rough_diameter,
                                                             double finish_diameter, double rough_step_over_ratio,
                                                             double finish_step_over_ratio,
                                                             PocketStrategy rough_strategy) {
    const double rough_radius = rough_diameter / 2.0;
    const double ball_radius = finish_diameter / 2.0;
    PathPoints rough_points;
    PathPoints contour_points;
    PathPoints rest_points;
    logger().info(std::string("1. 球刀包络逐层平刀预清 (") + pocket_strategy_value(rough_strategy) + ")...");

    for (double z : z_vals) {
        const std::vector<double> layer_z{z};
        const double penetration = _ball_layer_penetration(z);
        const double contact_radius = _ball_contact_radius(ball_radius, penetration);
        // The contact radius changes with depth, so the inset starts from the full pocket on each
        // layer, never from the previous layer's zone. At a radius of 0 the pocket itself is the
        // zone.
        ClipperPaths layer_center_zone =
            contact_radius > 0.0 ? pocket::clipper_offset(clipper_paths, -contact_radius) : clipper_paths;
        if (!layer_center_zone.empty()) layer_center_zone = pocket::clipper_repair_topology(layer_center_zone);
        // Covers both an inset that leaves nothing and a repair that does. The layer is then
        // dropped for all three lists, while the remaining depths are still tried.
        if (layer_center_zone.empty()) {
            logger().info("   Z" + format_fixed(z, 4) + ": 球面接触半径 " + format_fixed(contact_radius, 4) +
                          "mm 后无可加工区域");
            continue;
        }

        // T1 stays one flat radius inside the ball-centre contour.
        const Rings layer_rough_rings =
            rough_strategy == PocketStrategy::PARALLEL_LINES
                ? _generate_parallel_layer_roughing_rings(layer_center_zone, rough_diameter, rough_step_over_ratio)
                : pocket::buffer_and_collect_geometries_clipper(layer_center_zone, rough_radius, rough_diameter,
                                                                rough_step_over_ratio);
        if (!layer_rough_rings.empty()) {
            // The roughing rings keep the flat radius from the zone's edge, which itself lies one
            // contact radius from the wall. With a contact radius of 2 and a flat radius of 4, the
            // clearance passed on is 6; left unset, ring simplification would assume the plain
            // tool radius.
            append_layer_paths(rough_points, _build_3d_paths(layer_rough_rings, 1, 0, layer_z, contact_radius + rough_radius), 0);
        }
        const Rings layer_contours = pocket::extract_contour_rings(layer_center_zone);
        if (!layer_contours.empty()) {
            append_layer_paths(contour_points, _build_3d_paths(layer_contours, 1, 1, layer_z, contact_radius), 1);
        }

        // The cleared area is measured from the rings that were really generated, so places the
        // flat tool could not enter remain for the ball.
        const ClipperPaths rough_air = pocket::compute_actual_rough_coverage(layer_rough_rings, rough_radius);
        ClipperPaths layer_rest;
        if (!rough_air.empty()) {
            // Growing the cleared area by at least 0.01 mm keeps slivers thinner than that along
            // its edge from being filled as rest material.
            const ClipperPaths classified_rough_air =
                pocket::clipper_offset(rough_air, std::max(0.01, pocket::ARC_TOLERANCE * 2.0));
            layer_rest = pocket::clipper_difference(layer_center_zone,
                                                    classified_rough_air.empty() ? rough_air : classified_rough_air);
        } else {
            // With no roughing coverage, the whole zone is left to the rest fill.
            layer_rest = layer_center_zone;
        }
        if (!layer_rest.empty()) layer_rest = pocket::clipper_repair_topology(layer_rest);

        // Each rest region is filled with its own holes and linked inside them.
        const Rings layer_rest_rings = fill_and_link_rest_area(layer_rest, finish_diameter, finish_step_over_ratio);
        if (!layer_rest_rings.empty()) {
            append_layer_paths(rest_points, _build_3d_paths(layer_rest_rings, 1, 2, layer_z, contact_radius), 2);
        }
        logger().info("   Z" + format_fixed(z, 4) + ": 接触半径=" + format_fixed(contact_radius, 4) +
                      "mm, T1交接中心偏移=" + format_fixed(contact_radius + rough_radius, 4) + "mm");
    }

    PathPoints result;
    // Joining by tool rather than by depth keeps each index in one unbroken run, so the tool
    // changes at most twice however many layers there are.
    for (PathPoints* group : {&rough_points, &contour_points, &rest_points}) {
        if (group->empty()) continue;
        // The separator between groups takes the index of the group that follows: if there are no
        // contours, the one after roughing is tagged 2.
        if (!result.empty()) result.push_back(tool_marker(group->front().tool));
        result.insert(result.end(), group->begin(), group->end());
    }
    return result;
}

}  // namespace ormavex
