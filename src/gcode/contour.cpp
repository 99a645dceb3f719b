/*
 * Builds a rectangular cut as one text fragment, repeated in depth layers. Corner coordinates
 * become text once, and the approach, side and retract strings made from them are reused, so only
 * the plunge depth differs between layers.
 */
#include "gcode/contour.h"

#include "gcode/coordinate_text.h"
#include "gcode/depth_layers.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace ormavex {

using gcode_detail::fixed_text;

std::string generate_rectangle_contour(double min_x, double min_y, double max_x, double max_y, double tool_diameter,
                                       double depth_per_pass, double total_depth, int feed_rate, int plunge_rate,
                                       double safe_z, int coordinate_precision) {
    // This return comes before the step check, so a bad depth_per_pass goes unreported here. A NaN
    // depth passes on and throws in depth_layer_count.
    if (total_depth <= 0) return "";
    // A step that is not a positive number would cut no layer, or never finish.
    if (depth_per_pass != 0.0 && !(depth_per_pass > 0.0 && std::isfinite(depth_per_pass)))
        throw ValueError("depth_per_pass must be a positive number, got " + float_repr(depth_per_pass));
    const int p = coordinate_precision;
    const double expand_radius = tool_diameter / 2.0;
    const auto [rect_min_x, rect_min_y, rect_max_x, rect_max_y] =
        gcode_detail::centre_rect_around(min_x, min_y, max_x, max_y, tool_diameter);
    // A zero step raises ZeroDivisionError here. Depth 5 in steps of 2 gives ceil(2.5) = 3 layers.
    const long long layers = gcode_detail::depth_layer_count(total_depth, depth_per_pass);
    gcode_detail::check_decimals(p);

    const std::string x0 = fixed_text(rect_min_x, p);
    const std::string y0 = fixed_text(rect_min_y, p);
    const std::string x1 = fixed_text(rect_max_x, p);
    const std::string y1 = fixed_text(rect_max_y, p);

    std::string out;
    out += "; === Edge Contour Start ===\n";
    out += "; Tool: " + format_fixed(tool_diameter, 2) + "mm, Expand: " + format_fixed(expand_radius, 3) + "mm\n";
    out += "; Rect: X[" + x0 + " ~ " + x1 + "] Y[" + y0 + " ~ " + y1 + "]\n";
    out += "; Layers: " + std::to_string(layers) + ", Total Depth: " + format_fixed(total_depth, 2) + "mm\n";
    const std::string corner = "G0 X" + x0 + " Y" + y0 + "\n";
    const std::string plunge = "G1 F" + std::to_string(plunge_rate) + " Z";
    // The four sides from the corner, counter-clockwise; a side that the written
    // digits make of no length (a rectangle thinner than the last digit) is left
    // out, and the feed word goes with the first side written.
    std::string sides;
    {
        const std::pair<const std::string*, const std::string*> ring[] = {{&x0, &y0}, {&x1, &y0}, {&x1, &y1},
                                                                          {&x0, &y1}, {&x0, &y0}};
        bool feed_written = false;
        for (std::size_t k = 1; k < std::size(ring); ++k) {
            // Text is compared, not doubles: at three decimals 1.0001 and 1.0004 both read 1.000,
            // so that side would not move.
            if (*ring[k].first == *ring[k - 1].first && *ring[k].second == *ring[k - 1].second) continue;
            sides += "G1 X" + *ring[k].first + " Y" + *ring[k].second;
            // Each plunge changes the modal feed, so the sides must set theirs again in every
            // layer.
            if (!feed_written) sides += " F" + std::to_string(feed_rate);
            feed_written = true;
            sides += "\n";
        }
    }
    const std::string retract = "G0 Z" + fixed_text(safe_z, p) + "\n";
    for (long long layer = 1; layer <= layers; ++layer) {
        // The last layer is capped: for depth 5 and step 2 the layers reach 2, 4 and 5, not 6.
        const double current_depth = gcode_detail::layer_depth(layer, depth_per_pass, total_depth);
        // The corner move names no Z: the first layer travels at whatever height the preceding
        // program left, later ones at safe_z.
        out += corner;
        out += plunge + fixed_text(-current_depth, p) + "\n";
        out += sides;
        out += retract;
    }
    // No line feed follows, so whoever appends more code must add one.
    out += "; === Edge Contour End ===";
    return out;
}

}  // namespace ormavex
