#pragma once
// What a triangle mesh covers seen from above, counting only its material
// above a given height: the area a flat cutter working at that height must
// keep out of.
#include <functional>
#include <vector>

#include "geometry/geos_geometry.h"
#include "platform/mesh/mesh.h"

namespace ormavex {

/// Called once per height as it is done, with the number done and the count.
using SilhouetteProgress = std::function<void(std::size_t done, std::size_t count)>;

/// For every height h of `heights` (any order, repeats allowed), the region of
/// the XY plane over which some part of the mesh lies strictly above h: the
/// union of the projections of the faces cut off at h. Faces seen edge-on add
/// nothing of their own. It does not matter whether the mesh is closed: an
/// open top surface gives the area where that surface stands above h.
/// An empty polygon where nothing lies above a height. The heights are worked
/// from the top down, each one adding only the faces between it and the one
/// above, so the cost grows with the mesh, not with the number of heights
/// times the mesh.
std::vector<Geometry> mesh_silhouettes_above(const TriangleMesh& mesh, const std::vector<double>& heights,
                                             const SilhouetteProgress& progress = {});

/// True when a face that is not seen edge-on reaches above `height`, or a level
/// face lies exactly at it: the mesh has material to show at that height.
bool mesh_has_material_at(const TriangleMesh& mesh, double height);

}  // namespace ormavex
