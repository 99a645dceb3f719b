/*
 * Replaces the pockets among a drawing's elements with flat depth slices. Elements are split into
 * pocket shapes and the rest, the shapes go through the geometry boolean, and each slice returns
 * as a new element ahead of the untouched others. Index lists tie the shapes back to their
 * elements, so that wholly covered pockets can be reported by position.
 */
#include "commands/toolpath/toolpath_slices.h"

#include <string>

#include "geometry/pocket_boolean.h"

namespace ormavex {

bool is_pocket_entity(const SVGEntity& e) {
    const bool pocket_type =
        e.cut_type.is_null() || (e.cut_type.is_string() && e.cut_type.get<std::string>() == "pocket");
    return pocket_type && !e.geometry.is_null() && !e.geometry.is_empty();
}

std::vector<SVGEntity> slice_pocket_entities(const std::vector<SVGEntity>& entities, double depth_per_pass,
                                             std::vector<std::size_t>* covered) {
    std::vector<PocketShape> shapes;
    // Maps a shape's index to its element's: for pocket, line, pocket it holds 0, 2, so covered
    // shape 1 is reported as element 2.
    std::vector<std::size_t> position_of_shape;
    std::vector<const SVGEntity*> others;
    for (std::size_t k = 0; k < entities.size(); ++k) {
        const SVGEntity& e = entities[k];
        if (!is_pocket_entity(e)) {
            others.push_back(&e);
            continue;
        }
        shapes.push_back({e.geometry, e.target_depth, e.cut_order});
        position_of_shape.push_back(k);
    }
    if (shapes.empty()) return entities;

    std::vector<std::size_t> covered_shapes;
    std::vector<PocketSlice> slices =
        GeometryBooleanProcessor::slice_pockets(shapes, depth_per_pass, covered ? &covered_shapes : nullptr);
    // Shapes keep the elements' order, so the positions stay ascending.
    if (covered)
        for (const std::size_t s : covered_shapes) covered->push_back(position_of_shape[s]);

    std::vector<SVGEntity> result;
    result.reserve(slices.size() + others.size());
    for (PocketSlice& s : slices) {
        // A slice may join several pockets, so it starts as a fresh element and carries over no
        // source attributes, such as an id.
        SVGEntity slice;
        slice.geometry = std::move(s.geometry);
        slice.cut_type = "pocket";
        slice.target_depth = s.target_depth;
        slice.start_depth = s.start_depth;
        slice.z_index = 0;
        slice.cut_order = 0;
        slice.is_image = false;
        slice.attributes = Json::object();
        slice.attributes["is_z_slice"] = true;
        slice.attributes["layer"] = s.layer;
        result.push_back(std::move(slice));
    }
    for (const SVGEntity* o : others) result.push_back(*o);
    return result;
}

}  // namespace ormavex
