#include "gcode/depth_layers.h"

#include "utils/errors.h"

#include <cmath>

namespace ormavex::gcode_detail {

namespace {
// More layers than this cannot be held as text; the count comes from a step far
// too small for any cutter.
constexpr double MAX_LAYERS = 100000000.0;
}  // namespace

long long depth_layer_count(double total_depth, double depth_per_pass) {
    if (depth_per_pass == 0.0) throw ZeroDivisionError("float division by zero");
    const double layers = std::ceil(total_depth / depth_per_pass);
    if (std::isnan(layers)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(layers)) throw ValueError("cannot convert float infinity to integer");
    if (layers > MAX_LAYERS)
        throw ValueError("depth_per_pass is too small for total_depth: more than 100000000 layers");
    return static_cast<long long>(layers);
}

}  // namespace ormavex::gcode_detail
