// The relief finish in the projection-limited mode: the machining domain of the
// height field and the angled raster kept to it come from the projection
// domain module.
#include "toolpaths/relief.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

[[noreturn]] void projection_domain_missing() {
    throw NotImplementedError("Projection-limited relief machining is not available in this build yet");
}

}  // namespace

void ReliefToolpath::_attach_projection_domain(HeightFieldRequest& request) {
    request.create_full_projection_mask = [](double, double, std::size_t, std::size_t, double, double) -> MaskGrid {
        projection_domain_missing();
    };
    request.create_projection_machining_mask = [](const MaskGrid&, double, double) -> std::pair<MaskGrid, MaskGrid> {
        projection_domain_missing();
    };
}

PathPoints ReliefToolpath::_generate_projection_limited_angle_paths(const HeightMapData& height_map_data,
                                                                    Number angle_deg) {
    (void)height_map_data;
    (void)angle_deg;
    projection_domain_missing();
}

}  // namespace ormavex
