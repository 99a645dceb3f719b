// One entity's job: its cut type, its depth, and its pocket and profile parameters.
#include <cmath>
#include <exception>
#include <iostream>

#include "commands/toolpath/toolpath_run.h"
#include "geometry/tabs.h"
#include "utils/number_text.h"

namespace ormavex {

// An entity's depth is decided by two rules, and both are needed:
// - at reading, once the holes are merged, the option's depth goes to every
//   element drawn without one. The 2.5D pocket boolean slices the pockets by
//   the depths they carry, so an element with no drawn depth must carry the
//   option's to take its place among the others' depths. It waits for the hole merging, which takes a hole
//   drawn without depth into the shape around it whatever that shape's depth.
//   Where nothing is sliced it decides nothing the second rule would not.
// - at resolution, entity by entity, a non-zero --depth overrides the depth
//   the entity carries, drawn or sliced, and an entity still without one is
//   cut one pass deep. The first rule only fills, and only for the slicing.

void fill_undrawn_depths(std::vector<SVGEntity>& entities, const std::optional<double>& depth_option) {
    if (depth_option)
        for (auto& e : entities)
            if (e.target_depth == 0.0) e.target_depth = *depth_option;
}

double resolve_entity_depth(const std::optional<double>& depth_option, double target_depth, double depth_per_pass) {
    double depth = (depth_option && *depth_option != 0.0) ? std::fabs(*depth_option) : std::fabs(target_depth);
    if (depth == 0.0) depth = depth_per_pass;
    return depth;
}

bool json_truthy(const nlohmann::ordered_json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string start_depth_mode(const nlohmann::ordered_json& attributes) {
    if (attributes.is_object()) {
        auto it = attributes.find("is_z_slice");
        if (it != attributes.end() && json_truthy(*it)) return "legacy";
    }
    return "inclusive";
}

PocketParams pocket_params_for(const ToolpathOptions& o, const EntityJob& e) {
    PocketStrategy strategy = PocketStrategy::OFFSET_SPIRAL;
    try {
        strategy = parse_pocket_strategy(o.pocket_strategy);
    } catch (const ValueError&) {
        strategy = PocketStrategy::OFFSET_SPIRAL;
    }
    PocketParams params(o.tool_diameter, e.depth);
    params.start_depth = e.start_depth;
    params.depth_per_pass = o.depth_per_pass;
    params.stepover_ratio = o.stepover;
    params.strategy = strategy;
    params.raster_angle = o.raster_angle;
    params.start_depth_mode = start_depth_mode(*e.attributes);
    params.milling_direction = o.climb_milling ? pocket::MillingDirection::CLIMB : pocket::MillingDirection::CONVENTIONAL;
    params.enable_tool_switching = o.enable_tool_switching;
    params.rough_tool_diameter = o.rough_tool;
    params.finish_tool_diameter = o.finish_tool;
    params.finish_tool_type = o.finish_tool_type;
    if (o.finish_tool_type == "ball_nose" && o.ball_stepover && o.finish_tool && *o.finish_tool != 0.0)
        params.finish_stepover_ratio = *o.ball_stepover / *o.finish_tool;
    return params;
}

OutlineParams outline_params_for(const ToolpathOptions& o, const EntityJob& e) {
    OffsetType offset_type = OffsetType::ON;
    if (e.cut_type == CutType::INSIDE) offset_type = OffsetType::INSIDE;
    else if (e.cut_type == CutType::OUTSIDE) offset_type = OffsetType::OUTSIDE;

    TabConfig tab_config;
    std::optional<TabDefinition> tab_def;
    if (e.attributes->is_object() && !e.attributes->empty()) tab_def = parse_tabs_from_attrs(*e.attributes);
    if (tab_def) {
        const double height = calculate_smart_tab_height(e.depth, o.tool_diameter);
        tab_config.enabled = true;
        tab_config.use_interval = true;
        tab_config.interval = tab_def->interval;
        tab_config.width = tab_def->length;
        tab_config.height = height;
        std::cout << "      Entity " << e.number << ": Tabs enabled (interval=" << float_repr(tab_def->interval)
                  << "mm, length=" << float_repr(tab_def->length) << "mm, height=" << format_fixed(height, 3)
                  << "mm)\n";
    }
    // With tool switching every profile run goes to the rough program, which is
    // cut with the rough tool: the offset must be that tool's radius, or a
    // larger rough cutter would eat into the part by the difference.
    const double cutter = o.enable_tool_switching ? tool_or_default(o.rough_tool, o.tool_diameter) : o.tool_diameter;
    return OutlineParams(cutter, e.depth, e.start_depth, o.depth_per_pass, offset_type,
                         o.climb_milling ? OutlineMillingDirection::CLIMB : OutlineMillingDirection::CONVENTIONAL,
                         tab_config, start_depth_mode(*e.attributes));
}

bool held_by_tabs(const EntityJob& e) {
    if (!e.attributes->is_object() || e.attributes->empty()) return false;
    try {
        return parse_tabs_from_attrs(*e.attributes).has_value();
    } catch (const std::exception&) {
        // Unreadable tabs fail the entity in its branch; it cuts nothing free.
        return true;
    }
}

/// The cut type an entity's cutType asks for; a value that is no text is a
/// TypeError that names the entity and the value.
CutType entity_cut_type(const nlohmann::ordered_json& value, CutType default_type, int number) {
    try {
        return parse_cut_type(value, default_type);
    } catch (const TypeError& e) {
        throw TypeError("Entity " + std::to_string(number) + ": cutType " + value.dump() + " is not a text (" +
                        e.what() + ")");
    }
}

std::optional<CutType> make_entity_job(const SVGEntity& entity, std::size_t i, const ToolpathOptions& o,
                                       CutType default_cut_type, EntityJob& job) {
    static const nlohmann::ordered_json no_attributes = nlohmann::ordered_json::object();
    job.number = static_cast<int>(i + 1);
    job.geometry = &entity.geometry;
    job.centerline = &entity.centerline_geometry;
    job.start_depth = entity.start_depth;
    job.attributes = entity.attributes.is_object() ? &entity.attributes : &no_attributes;
    job.depth = resolve_entity_depth(o.depth, entity.target_depth, o.depth_per_pass);
    job.cut_type = json_truthy(entity.cut_type) ? entity_cut_type(entity.cut_type, default_cut_type, job.number)
                                                : default_cut_type;
    if (entity.geometry.is_null()) throw ValueError("Entity " + std::to_string(job.number) + " has no geometry");
    if ((job.cut_type == CutType::POCKET || job.cut_type == CutType::INSIDE || job.cut_type == CutType::OUTSIDE) &&
        is_open_line_geometry(entity.geometry)) {
        const CutType asked = job.cut_type;
        job.cut_type = CutType::ON_PATH;
        return asked;
    }
    return std::nullopt;
}

std::shared_ptr<GCodeSettings> gcode_settings_for(const ToolpathOptions& o, bool include_comments) {
    auto settings = std::make_shared<GCodeSettings>();
    settings->feed_rate = static_cast<int>(o.feed_rate);
    settings->plunge_rate = static_cast<int>(o.plunge_rate);
    settings->spindle_speed = static_cast<int>(o.spindle_speed);
    settings->safe_z = o.safe_z;
    settings->coordinate_precision = static_cast<int>(o.precision);
    settings->include_comments = include_comments;
    return settings;
}

}  // namespace ormavex
