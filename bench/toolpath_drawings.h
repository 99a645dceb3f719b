#pragma once
// Large drawings for the toolpath benchmarks, as SVG text in millimetres: rows
// of real glyphs (each glyph one path, as text converted to paths), overlapping
// pockets of several depths, a tessellation of touching hexagons and one path
// of a great many vertices.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>

#include "text_outlines.h"

namespace ormavex::bench {

inline std::string svg_header(double width, double height) {
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
      << "mm\" height=\"" << height << "mm\" viewBox=\"0 0 " << width << ' ' << height << "\">\n";
    return s.str();
}

inline std::string path_element(const std::string& d, const std::string& desc) {
    std::string e = "  <path d=\"" + d + "\"";
    if (desc.empty()) return e + "/>\n";
    return e + ">\n    <desc>" + desc + "</desc>\n  </path>\n";
}

/// `count` glyphs of running text, each its own path (or all of them one path,
/// as a drawing program's "combine" leaves them, when `combined`), `size` mm
/// font size, `per_line` glyphs a line. Blanks are not counted.
inline std::string glyph_drawing(int count, double size, int per_line, const std::string& desc, bool combined = false) {
    const std::string text = "Sphinx of black quartz judge my vow 0123456789 BOPQRS abdegopq &@%";
    const double advance = size * 0.62;
    const double line_height = size * 1.3;
    const int lines = (count + per_line - 1) / per_line;
    std::string svg = svg_header(per_line * advance + 2 * size, lines * line_height + 2 * size);
    std::string all;
    int made = 0;
    for (std::size_t k = 0; made < count; ++k) {
        const char c = text[k % text.size()];
        if (c == ' ') continue;
        const double x = size + (made % per_line) * advance;
        const double y = size * 1.5 + (made / per_line) * line_height;
        const std::string d = text_outline_path({std::string(1, c)}, size, x, y);
        if (combined)
            all += d;
        else
            svg += path_element(d, desc);
        ++made;
    }
    if (combined) svg += path_element(all, desc);
    return svg + "</svg>\n";
}

inline std::string circle_path(double cx, double cy, double r) {
    std::ostringstream d;
    d << "M " << cx + r << ' ' << cy << " A " << r << ' ' << r << " 0 1 0 " << cx - r << ' ' << cy << " A " << r << ' '
      << r << " 0 1 0 " << cx + r << ' ' << cy << " Z";
    return d.str();
}

inline std::string rect_path(double x0, double y0, double x1, double y1) {
    std::ostringstream d;
    d << "M " << x0 << ' ' << y0 << " L " << x1 << ' ' << y0 << " L " << x1 << ' ' << y1 << " L " << x0 << ' ' << y1
      << " Z";
    return d.str();
}

/// `count` pockets in a grid, each overlapping its neighbours: rounded plates
/// and discs at three depths, every fourth plate with a ring-shaped counter.
inline std::string overlapping_pockets(int count, int per_row) {
    const double pitch = 10.0;
    const int rows = (count + per_row - 1) / per_row;
    std::string svg = svg_header(per_row * pitch + 20, rows * pitch + 20);
    const char* depths[] = {"1.0", "2.0", "3.0"};
    for (int k = 0; k < count; ++k) {
        const double x = 10 + (k % per_row) * pitch;
        const double y = 10 + (k / per_row) * pitch;
        const std::string desc = std::string("{\"cutType\": \"pocket\", \"targetDepth\": ") + depths[(k * 7 / 3) % 3] + "}";
        std::string d;
        if (k % 2 == 0) {
            d = rect_path(x - 1, y - 1, x + 8.5, y + 7);
            if (k % 4 == 0) d += ' ' + rect_path(x + 2, y + 1.5, x + 5.5, y + 4.5);
        } else {
            d = circle_path(x + 4, y + 3.5, 5.2);
        }
        svg += path_element(d, desc);
    }
    return svg + "</svg>\n";
}

/// `count` regular hexagons of `side` mm tiling the plane, every one a pocket
/// touching its neighbours edge to edge.
inline std::string hexagon_tessellation(int count, int per_row, double side) {
    const double w = std::sqrt(3.0) * side;
    const int rows = (count + per_row - 1) / per_row;
    std::string svg = svg_header(per_row * w + w + 20, rows * 1.5 * side + 2 * side + 20);
    const std::string desc = "{\"cutType\": \"pocket\", \"targetDepth\": 2.0}";
    for (int k = 0; k < count; ++k) {
        const int row = k / per_row;
        const double cx = 10 + w / 2 + (k % per_row) * w + (row % 2) * w / 2;
        const double cy = 10 + side + row * 1.5 * side;
        std::ostringstream d;
        d.precision(17);
        for (int i = 0; i < 6; ++i) {
            const double a = std::numbers::pi / 6 + i * std::numbers::pi / 3;
            d << (i ? " L " : "M ") << cx + side * std::cos(a) << ' ' << cy + side * std::sin(a);
        }
        d << " Z";
        svg += path_element(d.str(), desc);
    }
    return svg + "</svg>\n";
}

/// A rotated ellipse as four cubic curves (the drawing program's way), so the
/// reader flattens it into many short edges.
inline std::string ellipse_curves(double cx, double cy, double rx, double ry, double angle) {
    const double k = 0.5522847498;  // control distance of a quarter circle
    const double c = std::cos(angle), s = std::sin(angle);
    auto at = [&](double u, double v) {
        std::ostringstream p;
        p.precision(10);
        p << cx + u * c - v * s << ' ' << cy + u * s + v * c;
        return p.str();
    };
    return "M " + at(rx, 0) + " C " + at(rx, k * ry) + ' ' + at(k * rx, ry) + ' ' + at(0, ry) + " C " +
           at(-k * rx, ry) + ' ' + at(-rx, k * ry) + ' ' + at(-rx, 0) + " C " + at(-rx, -k * ry) + ' ' +
           at(-k * rx, -ry) + ' ' + at(0, -ry) + " C " + at(k * rx, -ry) + ' ' + at(rx, -k * ry) + ' ' + at(rx, 0) +
           " Z";
}

/// Tiled clones as a drawing program leaves them: one group of 34 curved
/// pockets (two rings of overlapping petals round the tile's centre, beads on
/// its edges and small dots between the petals), placed by <use> elements
/// over `cols` × `rows` tiles of `tile` mm, every other column mirrored. The
/// petals reach into the neighbouring tiles, so all pockets unite into one
/// region with hundreds of holes; the dots lie in those holes or on petals.
inline std::string tiled_motif(int cols, int rows, double tile, const std::string& desc) {
    const double h = tile / 2;
    std::ostringstream s;
    s.precision(10);
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\""
      << cols * tile + 2 * tile << "mm\" height=\"" << rows * tile + 2 * tile << "mm\" viewBox=\"0 0 "
      << cols * tile + 2 * tile << ' ' << rows * tile + 2 * tile << "\">\n<defs><g id=\"motif\">\n";
    auto shape = [&](const std::string& d) {
        s << "  <path d=\"" << d << "\"><desc>" << desc << "</desc></path>\n";
    };
    for (int i = 0; i < 10; ++i) {  // outer petals, crossing the tile's edge
        const double a = 2 * std::numbers::pi * i / 10;
        shape(ellipse_curves(h + 0.36 * tile * std::cos(a), h + 0.36 * tile * std::sin(a), 0.2 * tile, 0.09 * tile, a + 0.4));
    }
    for (int i = 0; i < 8; ++i) {  // inner petals
        const double a = 2 * std::numbers::pi * (i + 0.5) / 8;
        shape(ellipse_curves(h + 0.16 * tile * std::cos(a), h + 0.16 * tile * std::sin(a), 0.12 * tile, 0.06 * tile, a));
    }
    for (int i = 0; i < 8; ++i) {  // beads on the tile's edges and corners
        const double a = 2 * std::numbers::pi * i / 8;
        const double r = (i % 2 ? 0.7 : 0.5) * tile;
        shape(ellipse_curves(h + r * std::cos(a), h + r * std::sin(a), 0.08 * tile, 0.08 * tile, 0.0));
    }
    for (int i = 0; i < 8; ++i) {  // dots between the petals
        const double a = 2 * std::numbers::pi * (i + 0.25) / 8;
        shape(ellipse_curves(h + 0.27 * tile * std::cos(a), h + 0.27 * tile * std::sin(a), 0.02 * tile, 0.015 * tile, a));
    }
    s << "</g></defs>\n";
    for (int col = 0; col < cols; ++col) {
        for (int row = 0; row < rows; ++row) {
            const double x = tile + col * tile, y = tile + row * tile;
            if (col % 2) s << "<use xlink:href=\"#motif\" transform=\"matrix(-1 0 0 1 " << x + tile << ' ' << y << ")\"/>\n";
            else s << "<use xlink:href=\"#motif\" transform=\"translate(" << x << ' ' << y << ")\"/>\n";
        }
    }
    s << "</svg>\n";
    return s.str();
}

/// One closed path of `vertices` vertices: a disc of radius 300 mm whose edge
/// ripples by `ripple` mm (0.05 by default: a zigzag every ~9 vertices), or a
/// smooth circle for no ripple, whose five-decimal points still step by a
/// micrometre on the offsetter's grid like a traced outline's pixels.
inline std::string many_vertex_path(int vertices, const std::string& desc, double ripple = 0.05) {
    std::string d;
    d.reserve(static_cast<std::size_t>(vertices) * 24);
    char buf[64];
    for (int i = 0; i < vertices; ++i) {
        const double a = 2 * std::numbers::pi * i / vertices;
        const double r = 300.0 + ripple * std::sin(i * 0.7);
        const int n = std::snprintf(buf, sizeof buf, "%s%.5f %.5f ", i ? "L" : "M", 310 + r * std::cos(a), 310 + r * std::sin(a));
        d.append(buf, static_cast<std::size_t>(n));
    }
    d += "Z";
    return svg_header(620, 620) + path_element(d, desc) + "</svg>\n";
}

/// 2^`levels` pockets of 30 × 30 user units stacked by nested <use>: each level
/// places two copies of the level below, the second shifted by 0.5, 1, 2 …
/// units, alternately in x and y, so every pocket overlaps most of the others.
/// A drawing of under 2 KB.
inline std::string nested_use_stack(int levels, const std::string& desc) {
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200mm\" "
         "height=\"200mm\" viewBox=\"0 0 200 200\">\n<defs><rect id=\"g0\" x=\"10\" y=\"10\" width=\"30\" "
         "height=\"30\"><desc>"
      << desc << "</desc></rect>\n";
    for (int k = 1; k <= levels; ++k) {
        const double step = std::ldexp(0.5, (k - 1) / 2);
        s << "<g id=\"g" << k << "\"><use xlink:href=\"#g" << k - 1 << "\"/><use xlink:href=\"#g" << k - 1
          << "\" transform=\"translate(" << (k % 2 ? step : 0.0) << ',' << (k % 2 ? 0.0 : step) << ")\"/></g>\n";
    }
    s << "</defs>\n<use xlink:href=\"#g" << levels << "\"/>\n</svg>\n";
    return s.str();
}

/// One closed path of `points` points that crosses itself at every tooth: a
/// zigzag out between y 60 and 140, and back between y 50 and 150 half a tooth
/// further on. `framed` adds a ring around it in the same path: the pocket then
/// has room for the cutter, and its work goes on past the repair (offsets of
/// the region, some of them side by side).
inline std::string self_crossing_zigzag(int points, const std::string& desc, bool framed = false) {
    const int half = points / 2;
    std::string d = "M";
    char buf[64];
    for (int i = 0; i < 2 * half; ++i) {
        const bool back = i >= half;
        const int k = back ? i - half : i;
        const double x = back ? 190.0 - k * 180.0 / half - 90.0 / half : 10.0 + k * 180.0 / half;
        const double y = back ? (k % 2 ? 150.0 : 50.0) : (k % 2 ? 140.0 : 60.0);
        const int n = std::snprintf(buf, sizeof buf, "%s%.2f,%g", i ? " " : "", x, y);
        d.append(buf, static_cast<std::size_t>(n));
    }
    return svg_header(200, 200) + path_element(d + (framed ? "Z M2,2 L198,2 L198,198 L2,198 Z" : "Z"), desc) +
           "</svg>\n";
}

/// `plates` plates side by side holding `holes` round holes of 8 mm between
/// them, each plate one path (its outline, then its holes in rows of 20), cut
/// as pockets.
inline std::string holed_plates(int plates, int holes, const std::string& desc) {
    const int per_plate = holes / plates;
    const int rows = (per_plate + 19) / 20;
    const double pitch = 12.0, width = 20 * pitch, height = rows * pitch;
    std::string svg = svg_header(plates * (width + 10) + 10, height + 20);
    for (int p = 0; p < plates; ++p) {
        const double x0 = 10 + p * (width + 10);
        std::string d = rect_path(x0, 10, x0 + width, 10 + height);
        for (int k = 0; k < per_plate; ++k)
            d += ' ' + circle_path(x0 + pitch / 2 + (k % 20) * pitch, 10 + pitch / 2 + (k / 20) * pitch, 4.0);
        svg += path_element(d, desc);
    }
    return svg + "</svg>\n";
}

/// The path data of `points` points of long strokes crossing each other, as a
/// hatching drawn in one stroke of the pen: up 50 mm and 1 mm to the right,
/// down again and 0.5 mm back, so every stroke crosses its neighbours and the
/// path's faces are thousands of slivers as tall as the band.
inline std::string crossing_strokes_path(int points) {
    std::string d = "M";
    char buf[64];
    for (int k = 0; k < points; ++k) {
        const double x = k % 2 ? 11.0 + 0.25 * (k - 1) : 10.0 + 0.25 * k;
        const int n = std::snprintf(buf, sizeof buf, "%s%.3f,%.3f", k ? " " : "", x, k % 2 ? 60.0 : 10.0);
        d.append(buf, static_cast<std::size_t>(n));
    }
    return d;
}

/// The strokes of crossing_strokes_path as one closed path element.
inline std::string crossing_strokes(int points, const std::string& desc) {
    return svg_header(0.25 * points + 30.0, 80) + path_element(crossing_strokes_path(points) + "Z", desc) + "</svg>\n";
}

}  // namespace ormavex::bench
