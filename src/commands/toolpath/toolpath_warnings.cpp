// The WARNING lines of a toolpath run: elements cut otherwise than drawn, or not wholly.
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "commands/toolpath/toolpath_run.h"
#include "commands/toolpath/toolpath_slices.h"
#include "utils/number_text.h"

namespace ormavex {

void warn_about_entity(const EntityJob& e, const std::string& reason, std::ostream& out) {
    std::string where;
    if (e.attributes && e.attributes->is_object()) {
        auto id = e.attributes->find("id");
        if (id != e.attributes->end() && id->is_string()) where = "\"" + id->get<std::string>() + "\", ";
    }
    if (e.geometry && !e.geometry->is_null() && !e.geometry->is_empty()) {
        const Bounds b = e.geometry->bounds();
        where += "x " + format_fixed(b.minx, 1) + " to " + format_fixed(b.maxx, 1) + ", y " + format_fixed(b.miny, 1) +
                 " to " + format_fixed(b.maxy, 1) + " mm";
    }
    out << "      WARNING: Entity " << e.number << " (" << where << "): " << reason << '\n';
}

bool clearly_wider_than(const Geometry& polygon, double cutter) {
    // The buffer's arcs lie within 0.2 % of the distance of the exact ones.
    const double reach = cutter / 2.0 * 1.01 + 1e-6;
    // A point farther than the reach from every edge of the shape holds a disc
    // of that radius inside the shape, and so inside its box.
    const Bounds box = polygon.bounds();
    if (!(box.width() > 2.0 * reach && box.height() > 2.0 * reach)) return false;
    const Geometry edges = polygon.boundary();
    const auto roomy = [&](const Geometry& point) {
        return !point.is_empty() && polygon.contains(point) && edges.distance(point) > reach;
    };
    for (const Geometry& point : {polygon.centroid(), polygon.point_on_surface()})
        if (roomy(point)) return true;
    // A large region perforated by many small islands often has both points
    // close to an island, and the inset that would decide instead is about as
    // costly as the whole pocket. The centre of the largest inscribed circle,
    // sought only as finely as the cutter's size needs, is checked like the
    // others; where the engine cannot find it, the caller's inset decides.
    try {
        if (roomy(polygon.maximum_inscribed_centre(reach / 4.0))) return true;
    } catch (const std::exception&) {
    }
    return false;
}

/// The polygons and the lines of a drawn element, member by member.
void split_drawn_parts(const Geometry& g, std::vector<Geometry>& polygons, std::vector<Geometry>& lines) {
    if (g.is_null() || g.is_empty()) return;
    switch (g.type()) {
        case GeometryType::Polygon: polygons.push_back(g); break;
        case GeometryType::LineString:
        case GeometryType::LinearRing: lines.push_back(g); break;
        case GeometryType::MultiPolygon:
        case GeometryType::MultiLineString:
        case GeometryType::GeometryCollection:
            for (const Geometry& part : g.parts()) split_drawn_parts(part, polygons, lines);
            break;
        default: break;
    }
}

/// True when a drawn element has lines and no area.
bool holds_lines_only(const Geometry& g) {
    std::vector<Geometry> polygons, lines;
    split_drawn_parts(g, polygons, lines);
    return polygons.empty() && !lines.empty();
}

/// Names each entity that is cut otherwise than its element reads: a cutType
/// word that names no cut type (cut as the default), and an image (cut as its
/// placed rectangle). Prints on standard output; changes nothing.
void warn_about_cut_types(const std::vector<SVGEntity>& entities, CutType default_type) {
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const SVGEntity& entity = entities[i];
        EntityJob job;
        job.number = static_cast<int>(i + 1);
        job.geometry = &entity.geometry;
        job.attributes = &entity.attributes;
        CutType cut_type = default_type;
        if (const auto text = entity.cut_type_text(); text && !text->empty()) {
            if (const auto known = recognised_cut_type(*text)) {
                cut_type = *known;
            } else {
                warn_about_entity(job, "cutType \"" + *text + "\" names no cut type: it falls back to " +
                                           cut_type_to_cli(default_type) + ", the default cut type");
            }
        }
        if (entity.is_image)
            warn_about_entity(job, "is an image: its placed rectangle is cut as " + cut_type_to_cli(cut_type) +
                                       ", not the picture");
    }
}

/// The smallest cutter that cuts a pocket or an inside profile: the room such a
/// shape needs.
double narrowest_cutter(const ToolpathOptions& o, CutType cut_type) {
    double cutter = o.tool_diameter;
    if (o.enable_tool_switching) {
        cutter = tool_or_default(o.rough_tool, o.tool_diameter);
        if (cut_type == CutType::POCKET) cutter = std::min(cutter, tool_or_default(o.finish_tool, o.tool_diameter));
    }
    return cutter;
}

/// True when a polygon holds no room for the cutter, not even as its exact fit.
bool too_narrow_for(const Geometry& polygon, double cutter) {
    return !clearly_wider_than(polygon, cutter) && polygon.buffer(-(cutter / 2.0 - EXACT_FIT_SLACK)).is_empty();
}

/// Warns when a pocket or profile entity yields less than its drawing: shapes
/// narrower than the cutter, or open lines drawn in one path with closed shapes,
/// which only a cut on the line follows. Prints on `out`; changes nothing.
void warn_about_losses(const ToolpathRun& run, const EntityJob& e, std::size_t segments_made, std::ostream& out) {
    const ToolpathOptions& o = run.options;
    if (e.cut_type == CutType::ON_PATH) return;
    std::vector<Geometry> polygons, lines;
    split_drawn_parts(*e.geometry, polygons, lines);
    if (!polygons.empty() && !lines.empty()) {
        if (e.cut_type == CutType::POCKET)
            warn_about_entity(e, "its open lines are not cut: the path mixes them with closed shapes, and only a cut "
                                 "on the line follows open lines", out);
        else
            warn_about_entity(e, "no profile is cut: the path mixes closed shapes with open lines, and only a cut "
                                 "on the line follows open lines", out);
        return;
    }
    if (e.cut_type == CutType::OUTSIDE || polygons.empty()) {
        if (segments_made == 0) warn_about_entity(e, "yields no toolpath", out);
        return;
    }
    if (e.narrow_shapes_named_apart) {
        if (segments_made == 0 && e.narrow_shapes < polygons.size()) warn_about_entity(e, "yields no toolpath", out);
        return;
    }
    const double cutter = narrowest_cutter(o, e.cut_type);
    std::size_t too_narrow = 0;
    for (const Geometry& polygon : polygons)
        if (too_narrow_for(polygon, cutter)) ++too_narrow;
    const std::string cutter_text = "the " + float_repr(cutter) + " mm cutter";
    if (segments_made == 0) {
        warn_about_entity(e, too_narrow == polygons.size()
                                 ? "yields no toolpath: " +
                                       std::string(polygons.size() == 1 ? "the shape is" : "every shape is") +
                                       " narrower than " + cutter_text
                                 : "yields no toolpath", out);
    } else if (too_narrow > 0) {
        warn_about_entity(e, std::to_string(too_narrow) + " of its " + std::to_string(polygons.size()) +
                                 (too_narrow == 1 ? " shapes is" : " shapes are") + " narrower than " + cutter_text +
                                 " and not cut", out);
    }
}

/// Names each shape of the depth slices among the first `built` jobs that is
/// too narrow for the cutter, once, by its own box and the drawn element it
/// lies in: a shape runs through every slice down to its depth, and each slice
/// holds the whole sheet's pockets of that depth. A shape within one named
/// already (the same hole one slice deeper) is not named again. Marks the slice
/// jobs so that their own check does not name the shapes again.
void name_narrow_slice_shapes(const ToolpathOptions& o, const std::vector<DrawnPocket>& drawn,
                              std::vector<EntityJob>& jobs, std::size_t built) {
    std::vector<Geometry> named;
    for (std::size_t i = 0; i < built; ++i) {
        EntityJob& job = jobs[i];
        if (job.cut_type != CutType::POCKET || start_depth_mode(*job.attributes) != "legacy") continue;
        job.narrow_shapes_named_apart = true;
        std::vector<Geometry> polygons, lines;
        split_drawn_parts(*job.geometry, polygons, lines);
        const double cutter = narrowest_cutter(o, job.cut_type);
        for (Geometry& polygon : polygons) {
            if (!too_narrow_for(polygon, cutter)) continue;
            ++job.narrow_shapes;
            const Geometry inside = polygon.point_on_surface();
            if (std::any_of(named.begin(), named.end(), [&](const Geometry& g) { return g.covers(inside); })) continue;
            EntityJob shape = job;
            shape.geometry = &polygon;
            for (const DrawnPocket& pocket : drawn)
                if (pocket.geometry.covers(inside)) {
                    shape.number = pocket.number;
                    shape.attributes = &pocket.attributes;
                    break;
                }
            const double top = std::fabs(job.start_depth);
            warn_about_entity(shape, "the shape is narrower than the " + float_repr(cutter) + " mm cutter and not cut" +
                                         (top > 0.0 ? " below " + float_repr(top) + " mm" : ""));
            named.push_back(std::move(polygon));
        }
    }
}

void warn_about_descriptions(const std::vector<SVGEntity>& entities) {
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const SVGEntity& entity = entities[i];
        if (entity.description_error.empty()) continue;
        EntityJob job;
        job.number = static_cast<int>(i + 1);
        job.geometry = &entity.geometry;
        job.attributes = &entity.attributes;
        warn_about_entity(job, "its <desc> is not valid JSON and its parameters are not used (" +
                                   entity.description_error + ")");
    }
}

void warn_about_sliced_away(const std::vector<SVGEntity>& entities, const std::vector<std::size_t>& covered) {
    auto warn = [&](std::size_t k, const std::string& reason) {
        EntityJob dropped;
        dropped.number = static_cast<int>(k + 1);
        dropped.geometry = &entities[k].geometry;
        dropped.attributes = &entities[k].attributes;
        warn_about_entity(dropped, reason);
    };
    std::size_t next_covered = 0;
    for (std::size_t k = 0; k < entities.size(); ++k) {
        if (next_covered < covered.size() && covered[next_covered] == k) {
            ++next_covered;
            warn(k, "not cut to its depth of " + float_repr(std::fabs(entities[k].target_depth)) +
                        " mm: pockets drawn before it or with a higher cutOrder cover it wholly");
        } else if (is_pocket_entity(entities[k]) && holds_lines_only(entities[k].geometry)) {
            warn(k, std::string("open geometry (") + entities[k].geometry.type_name() +
                        ") is not cut: the 2.5D pocket slices hold areas only");
        }
    }
}

}  // namespace ormavex
