#include "toolpaths/pocket/pocket_regions_internal.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex::pocket {

using namespace region_internal;

namespace {

/// Regions of at least this many points are filled part by part.
constexpr std::size_t SEPARATE_FILL_MIN_POINTS = 20000;

/// Arguments of one fill that stay the same through its chain of levels.
struct FillTool {
    double tool_diameter;
    double step_over;
    double radius;
    double target_step_buffer;
    double residual_check_threshold;
    double min_island_area;
    double min_area;
    /// Each level made strip by strip (inset_fill_level_by_strips).
    bool levels_by_strips;
};

/// The form of a level that the next level is inset from. The repair leaves
/// clusters of points a fraction of its own distance apart at every corner it
/// rounds; inset again, each cluster fans out into overlapping loops that the
/// engine's union has to untangle, and a sheet with islands took tens of
/// seconds. Points closer than FILL_CHAIN_MERGE_DISTANCE (10 nm) are merged
/// before the next inset; the level's own rings are emitted as repaired.
ClipperPaths next_level_input(const ClipperPaths& level) {
    ClipperPaths merged = detail::clean_paths(level, FILL_CHAIN_MERGE_DISTANCE);
    std::erase_if(merged, [](const ClipperPath& path) { return path.size() < 3; });
    return merged;
}

void warn_depth_limit() {
    pocket_log().warning("Recursive fill stopped at the depth limit of " + std::to_string(MAX_FILL_DEPTH) +
                         " levels; part of the region may be left uncut");
}

/// The narrow parts of `paths` that the tool centre reaches but the grown level
/// (`standard`) does not cover, larger than the minimum island area.
ClipperPaths find_missed_islands(const ClipperPaths& paths, const ClipperPaths& standard, double buffer, int depth,
                                 const FillTool& tool) {
    ClipperPaths residual;
    try {
        ClipperPaths safe = detail::inset_parts(paths, tool.radius);
        if (safe.empty()) return residual;
        safe = clipper_clean(safe);
        if (safe.empty()) return residual;
        const double restore_distance = (buffer - tool.radius) * 1.05;
        ClipperPaths covered;
        if (!standard.empty()) covered = clipper_offset(standard, restore_distance);
        ClipperPaths islands = covered.empty() ? safe : clipper_difference(safe, covered);
        Logger& log = pocket_log();
        for (auto& path : islands) {
            if (path.size() < 3) continue;
            const double area = path_area_mm2(path);
            if (area > tool.min_island_area) {
                log.debug("  [Diff Fix] Found island at depth " + std::to_string(depth) + ", area=" +
                          format_fixed(area, 2) + " mm²");
                residual.push_back(std::move(path));
            }
        }
    } catch (const std::exception& e) {
        pocket_log().error(std::string("Geometry error in diff fix: ") + e.what());
    }
    return residual;
}

Rings fill_region(const ClipperPaths& paths, double buffer, int depth, bool skip_isolated, const FillTool& tool);

/// The rings one level contributes after its deeper levels: its own boundaries,
/// then every island's ring followed by the island's fill.
Rings level_rings(const ClipperPaths& standard, const ClipperPaths& residual, int depth, const FillTool& tool) {
    Rings rings;
    for (const auto& path : standard) {
        if (path.size() < 3 || path_area_mm2(path) < tool.min_area) continue;
        rings.push_back(clipper_path_to_coords(path, true));
    }
    for (const auto& island : residual) {
        rings.push_back(clipper_path_to_coords(island, true));
        Rings fill = fill_region(ClipperPaths{island}, tool.radius, depth + 1, false, tool);
        for (auto& r : fill) rings.push_back(std::move(r));
    }
    return rings;
}

/// The rings of each level of one region's chain, outermost level first,
/// walked iteratively (a large sheet needs hundreds of levels); islands
/// recurse, each into a chain of its own. Reaching the depth limit is warned
/// of at once, or reported through `limit_reached` when given.
std::vector<Rings> fill_levels(const ClipperPaths& paths, double buffer, int depth, bool skip_isolated,
                               const FillTool& tool, bool* limit_reached) {
    std::vector<Rings> per_level;  // rings of each level, outermost first
    ClipperPaths current = paths;
    double current_buffer = buffer;
    int level_depth = depth;
    bool skip = skip_isolated;
    while (true) {
        if (level_depth > MAX_FILL_DEPTH) {
            if (limit_reached) *limit_reached = true;
            else warn_depth_limit();
            break;
        }
        if (current.empty()) break;

        ClipperPaths standard;
        if (skip && level_depth == 0) {
            RegionPartition parts =
                partition_first_fill_level(current, current_buffer, tool.radius, tool.target_step_buffer);
            if (!parts.skipped.empty())
                pocket_log().info("Rectangle Relief: skipped " + std::to_string(parts.skipped.size()) +
                                  " isolated roughing island(s)");
            standard = std::move(parts.retained);
        } else {
            standard = tool.levels_by_strips ? inset_fill_level_by_strips(current, current_buffer)
                                             : inset_fill_level(current, current_buffer);
        }

        ClipperPaths residual;
        if (current_buffer > tool.residual_check_threshold)
            residual = find_missed_islands(current, standard, current_buffer, level_depth, tool);

        const bool go_deeper = !standard.empty() && compute_paths_area(standard) >= tool.min_area;
        per_level.push_back(level_rings(standard, residual, level_depth, tool));
        if (!go_deeper) break;
        current = next_level_input(standard);
        current_buffer = tool.target_step_buffer;
        ++level_depth;
        skip = false;
    }
    return per_level;
}

/// The chain of levels of one region, innermost level first. A large region
/// of parts lying apart is filled part by part, on all cores: insets never
/// join separate parts, so each level is the same set of rings, the parts'
/// rings following each other in the order of their first paths. Only the
/// engine's rounding of crossing points may differ by a unit or two.
Rings fill_region(const ClipperPaths& paths, double buffer, int depth, bool skip_isolated, const FillTool& tool) {
    std::vector<Rings> per_level;
    std::vector<std::vector<std::size_t>> groups;
    if (point_count(paths) >= SEPARATE_FILL_MIN_POINTS && !skip_isolated) {
        // Parts closer than the repair's growth, or than the restored cover of
        // the island search reaches beyond a level, stay together.
        const double reach = std::max(0.0, 1.05 * (buffer - tool.radius) - buffer) +
                             std::max(0.0, 1.05 * (tool.target_step_buffer - tool.radius) - tool.target_step_buffer);
        groups = separate_path_groups(paths, 2.0 * (reach + REPAIR_DISTANCE) + GROUP_CLEARANCE);
    }
    if (groups.size() > 1) {
        struct Chain {
            std::vector<Rings> levels;
            bool limit_reached = false;
        };
        std::vector<Chain> parts = on_each_group<Chain>(paths, groups, [&](const ClipperPaths& members) {
            Chain chain;
            chain.levels = fill_levels(members, buffer, depth, false, tool, &chain.limit_reached);
            return chain;
        });
        if (std::any_of(parts.begin(), parts.end(), [](const Chain& c) { return c.limit_reached; })) warn_depth_limit();
        for (Chain& chain : parts) {
            std::vector<Rings>& part = chain.levels;
            if (part.size() > per_level.size()) per_level.resize(part.size());
            for (std::size_t level = 0; level < part.size(); ++level)
                for (Ring& ring : part[level]) per_level[level].push_back(std::move(ring));
        }
    } else {
        per_level = fill_levels(paths, buffer, depth, skip_isolated, tool, nullptr);
    }

    Rings result;
    for (auto it = per_level.rbegin(); it != per_level.rend(); ++it) {
        for (auto& r : *it) result.push_back(std::move(r));
    }
    return result;
}

void require_positive(double value, const char* name) {
    if (!(std::isfinite(value) && value > 0.0))
        throw ValueError(std::string(name) + " must be a positive number, got " + float_repr(value));
}

}  // namespace

RegionPartition partition_first_fill_level(const ClipperPaths& region, double buffer, double radius,
                                           double minimum_island_span) {
    const ClipperPaths level = inset_fill_level(region, buffer);
    if (level.empty()) return {};
    const ClipperPaths outer_safe = clipper_offset(ClipperPaths{region[largest_path_index(region)]}, -radius);
    return partition_regions_connected_to_outer_boundary(level, outer_safe, 0.002, minimum_island_span);
}

Rings buffer_and_collect_geometries_clipper(const ClipperPaths& paths, double buffer, double tool_diameter,
                                            double step_over, int depth, std::optional<double> next_step,
                                            bool skip_isolated_narrow_regions, bool levels_by_strips) {
    (void)next_step;  // kept for callers that pass it; the levels use the fixed step
    require_positive(tool_diameter, "tool_diameter");
    require_positive(step_over, "step_over");
    FillTool tool;
    tool.tool_diameter = tool_diameter;
    tool.step_over = step_over;
    tool.radius = tool_diameter / 2.0;
    tool.target_step_buffer = tool_diameter * step_over;
    // Insets are made on the integer grid: a step below one unit never shrinks
    // the region, and the levels would repeat it up to the depth limit.
    if (tool.target_step_buffer * CLIPPER_SCALE < 1.0)
        throw ValueError("step over " + float_repr(tool.target_step_buffer) + " mm (tool " +
                         float_repr(tool_diameter) + " mm) is finer than the clipping resolution of " +
                         float_repr(1.0 / CLIPPER_SCALE) + " mm");
    tool.residual_check_threshold = tool.radius * 1.05;
    tool.min_island_area = tool_diameter * tool_diameter * 0.05;
    tool.min_area = std::max(0.0001, std::pow(tool_diameter * 0.01, 2));
    tool.levels_by_strips = levels_by_strips;
    return fill_region(paths, buffer, depth, skip_isolated_narrow_regions, tool);
}

}  // namespace ormavex::pocket
