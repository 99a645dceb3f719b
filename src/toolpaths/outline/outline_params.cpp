/*
 * Turns a profile job's settings into the z of each depth layer, a proposed tab height and the
 * value texts of its two enumerations. The functions share no state. The layer schedule works on
 * magnitudes throughout and makes them negative only when it stores a z, so the signs of the given
 * depths make no difference.
 */
#include "toolpaths/outline/outline_params.h"

#include <algorithm>
#include <cmath>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

const char* offset_type_value(OffsetType offset_type) {
    switch (offset_type) {
        case OffsetType::ON: return "on";
        case OffsetType::INSIDE: return "inside";
        case OffsetType::OUTSIDE: return "outside";
    }
    return "outside";
}

const char* milling_direction_value(OutlineMillingDirection direction) {
    return direction == OutlineMillingDirection::CONVENTIONAL ? "conventional" : "climb";
}

double calculate_smart_tab_height(double total_depth, double tool_diameter) {
    const double d = std::fabs(total_depth);
    const double t = std::fabs(tool_diameter);
    if (d <= 0.000001) return 1.2;
    // For a depth of 15 and a tool of 3 the candidates are 1.8, 1.5 and 1.2, which gives 1.8; from
    // a depth of 25 on, the cap of 3.0 decides.
    return std::min(3.0, std::max({0.12 * d, 0.5 * t, 1.2}));
}

std::vector<double> outline_layer_depths(const OutlineParams& params) {
    if (!std::isfinite(params.depth)) throw ValueError("depth must be a finite number");
    if (!std::isfinite(params.start_depth)) throw ValueError("start_depth must be a finite number");
    if (!std::isfinite(params.depth_per_pass) || params.depth_per_pass == 0.0) {
        throw ValueError("depth_per_pass must be a non-zero finite number");
    }
    const double target_depth_abs = std::fabs(params.depth);
    double start_depth_abs = std::min(target_depth_abs, std::fabs(params.start_depth));
    const double depth_step = std::max(1e-09, std::fabs(params.depth_per_pass));
    // With a start of 2 and a step of 1, counting begins at 1, so the first layer lands on 2
    // instead of 3.
    if (params.start_depth_mode == "inclusive") start_depth_abs = std::max(0.0, start_depth_abs - depth_step);
    const double remaining_depth = std::max(0.0, target_depth_abs - start_depth_abs);

    double layers = 1.0;
    if (remaining_depth > 1e-06) layers = std::max(1.0, std::ceil(remaining_depth / depth_step));
    // Tested while still a double, because converting a value beyond the range of long long is
    // undefined.
    if (layers > static_cast<double>(MAX_OUTLINE_LAYERS)) {
        throw ValueError("depth_per_pass " + float_repr(params.depth_per_pass) + " is too small for depth " +
                         float_repr(params.depth) + ": more than " + std::to_string(MAX_OUTLINE_LAYERS) +
                         " layers");
    }
    const long long num_layers = static_cast<long long>(layers);

    std::vector<double> depths;
    depths.reserve(static_cast<std::size_t>(num_layers));
    for (long long layer = 0; layer < num_layers; ++layer) {
        // The cap shortens the last layer: depth 5, start 0 and step 2 give three layers at -2, -4
        // and -5.
        const double incremental_depth =
            std::min(static_cast<double>(layer + 1) * depth_step, remaining_depth);
        depths.push_back(remaining_depth <= 1e-06 ? -target_depth_abs : -(start_depth_abs + incremental_depth));
    }
    return depths;
}

}  // namespace ormavex
