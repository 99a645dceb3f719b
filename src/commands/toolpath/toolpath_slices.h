#pragma once
// The drawing's stacked pockets as flat depth slices, for the toolpath
// command's --intersection-mode: the drawing's elements go to the geometry
// boolean as plain pocket shapes, and its slices come back as elements.
#include <cstddef>
#include <vector>

#include "file_io/svg_reader_v5.h"

namespace ormavex {

/// True for an element the slicing takes: cut type "pocket" or none, and a
/// geometry that is present and not empty.
bool is_pocket_entity(const SVGEntity& entity);

/// The slice elements (shallowest first, cut type "pocket", attributes
/// "is_z_slice" and "layer"), then every element that is not a pocket, in
/// input order. A list without pockets comes back as it was. Throws as
/// GeometryBooleanProcessor::slice_pockets does. When `covered` is given it
/// receives, in ascending order, the positions in `entities` of the pockets
/// that pockets above them cover wholly, which no slice holds.
std::vector<SVGEntity> slice_pocket_entities(const std::vector<SVGEntity>& entities, double depth_per_pass,
                                             std::vector<std::size_t>* covered = nullptr);

}  // namespace ormavex
