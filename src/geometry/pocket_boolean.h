#pragma once
// Stacked pocket shapes into flat depth slices: the pockets with the higher cut
// order lie on top and hide what they cover; the visible regions are then cut
// into horizontal slices of one depth per pass, each slice the union of every
// region that reaches below its top.
#include "file_io/svg_reader_v5.h"

#include <vector>

namespace ormavex {

/// Most slices one call may make; deeper pockets or finer passes are refused.
inline constexpr long long MAX_POCKET_SLICES = 10000;

/// Splits stacked pocket entities into depth slices.
class GeometryBooleanProcessor {
public:
    /// True for an entity the processor slices: cut type "pocket" or none, and
    /// a geometry that is present and not empty.
    static bool is_pocket_entity(const SVGEntityV5& entity);

    /// The slice entities (shallowest first, attributes "is_z_slice" and "layer"),
    /// then every entity that is not a pocket, in input order. A list without
    /// pockets comes back as it was. Throws ZeroDivisionError for a zero depth per
    /// pass and ValueError when more than MAX_POCKET_SLICES slices would result.
    /// When `covered` is given it receives the positions in `entities` of the
    /// pockets that pockets above them cover wholly, which no slice holds.
    static std::vector<SVGEntityV5> process_pockets(const std::vector<SVGEntityV5>& entities, double depth_per_pass,
                                                    std::vector<std::size_t>* covered = nullptr);
};

}  // namespace ormavex
