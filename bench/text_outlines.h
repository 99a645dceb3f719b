#pragma once
// Real text converted to outlines: lines of DejaVu Sans glyphs as SVG path data
// (moves, lines, cubic curves, closes), as a drawing program writes text turned
// into paths. Used by the benchmarks and to make the test fixtures.
#include <cairo.h>

#include <sstream>
#include <string>
#include <vector>

namespace ormavex::bench {

/// The outlines of `lines` of text, `size` mm high, the first baseline at
/// (x, y) and each next one `size` * 1.3 lower, as the data of one SVG path.
inline std::string text_outline_path(const std::vector<std::string>& lines, double size, double x, double y) {
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        cairo_move_to(cr, x, y + static_cast<double>(i) * size * 1.3);
        cairo_text_path(cr, lines[i].c_str());
    }
    cairo_path_t* path = cairo_copy_path(cr);
    std::ostringstream d;
    d.precision(6);
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* p = &path->data[i];
        switch (p->header.type) {
            case CAIRO_PATH_MOVE_TO: d << "M" << p[1].point.x << ' ' << p[1].point.y << ' '; break;
            case CAIRO_PATH_LINE_TO: d << "L" << p[1].point.x << ' ' << p[1].point.y << ' '; break;
            case CAIRO_PATH_CURVE_TO:
                d << "C" << p[1].point.x << ' ' << p[1].point.y << ' ' << p[2].point.x << ' ' << p[2].point.y << ' '
                  << p[3].point.x << ' ' << p[3].point.y << ' ';
                break;
            case CAIRO_PATH_CLOSE_PATH: d << "Z "; break;
        }
    }
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return d.str();
}

}  // namespace ormavex::bench
