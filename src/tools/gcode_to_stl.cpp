/*
 * Turns the X, Y and Z words of a milling program into a list of positions, then cuts a height
 * grid along the straight segments between them and writes the grid as triangles. simulate_gcode
 * drives it all: read_positions parses the text, the grid is sized from the extent of the
 * positions, and a round mask is stamped along each segment. The grid only ever gets lower, so the
 * order of the cuts does not affect the surface. SimpleSTLWriter then serialises the triangles in
 * memory before the file is written.
 */
#include "tools/gcode_to_stl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string_view>

#include "platform/text_file.h"
#include "utils/unicode_text.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

// Shifting fixes the byte order whatever the host's own is: 258 is stored as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

/// Stores `v` as the nearest 32-bit float, little-endian; a finite value beyond
/// the float range is an error rather than an infinity.
void put_f32(std::string& out, double v) {
    float f = static_cast<float>(v);
    // Only a finite input that became infinite is refused; an input that is already infinite or
    // NaN is packed as it is.
    if (std::isinf(f) && !std::isinf(v)) throw ValueError("float too large to pack with f format");
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(out, bits);
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }

/// A plain decimal number: optional sign, digits with an optional point and
/// fraction (or a point and digits), optional exponent. Anything else is an error.
double parse_axis_value(std::string_view word) {
    // The first character is the axis letter, which the caller has already matched. A bare "X"
    // leaves no digits and fails below.
    std::string_view rest = word.substr(1);
    auto fail = [&]() -> double {
        throw ValueError("could not convert string to float: '" + std::string(rest) + "'");
    };
    std::size_t i = 0;
    const std::size_t n = rest.size();
    if (i < n && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && rest[i] >= '0' && rest[i] <= '9') ++i, ++int_digits;
    if (i < n && rest[i] == '.') {
        ++i;
        while (i < n && rest[i] >= '0' && rest[i] <= '9') ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return fail();
    // Only the capital letter is tested because read_positions has upper-cased the line.
    if (i < n && rest[i] == 'E') {
        ++i;
        if (i < n && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && rest[i] >= '0' && rest[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return fail();
    }
    // The number must fill the whole word, so "X10Y20" without a blank between the axes is an
    // error.
    if (i != n) return fail();
    // from_chars takes no leading '+'.
    std::string_view digits = rest[0] == '+' ? rest.substr(1) : rest;
    double value = 0.0;
    // The checks above have already limited the text to plain decimals, which keeps out the "inf"
    // and "nan" spellings that from_chars would accept.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like the usual float parser.
        bool negative = digits[0] == '-';
        std::size_t e = digits.find('E');
        bool big = e != std::string_view::npos && digits.find('-', e) == std::string_view::npos;
        if (!big) return negative ? -0.0 : 0.0;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

struct Position {
    double x, y, z;
};

/// One position per line that holds X, Y or Z, in file order.
std::vector<Position> read_positions(const std::string& text) {
    std::vector<Position> points;
    // The axes keep their last value from line to line and start at 0: "X10" followed by "Y5"
    // gives (10, 0, 0) and then (10, 5, 0).
    double x = 0.0, y = 0.0, z = 0.0;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        // Line ends of any convention: \n, \r\n or \r.
        std::size_t end = pos;
        while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
        std::string line = text.substr(pos, end - pos);
        if (end >= n)
            pos = n;
        else if (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;

        std::size_t a = 0, b = line.size();
        while (a < b && is_space(static_cast<unsigned char>(line[a]))) ++a;
        while (b > a && is_space(static_cast<unsigned char>(line[b - 1]))) --b;
        line = line.substr(a, b - a);
        // Upper-casing lets one set of comparisons serve both cases, including the exponent letter
        // in parse_axis_value.
        for (char& c : line)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (line.empty() || line[0] == '(' || line[0] == ';') continue;
        if (line.find_first_of("XYZ") == std::string::npos) continue;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
            std::size_t j = i;
            while (j < line.size() && !is_space(static_cast<unsigned char>(line[j]))) ++j;
            if (j > i) {
                std::string_view word(line.data() + i, j - i);
                // Words that start with another letter, G and F among them, are passed over, so
                // rapid and cutting moves are recorded alike.
                if (word[0] == 'X') x = parse_axis_value(word);
                else if (word[0] == 'Y') y = parse_axis_value(word);
                else if (word[0] == 'Z') z = parse_axis_value(word);
            }
            i = j;
        }
        points.push_back({x, y, z});
    }
    return points;
}

/// Cells of the grid along one axis: trunc(span / resolution) + 1.
std::size_t grid_nodes(double span, double resolution) {
    double q = std::trunc(span / resolution);
    // Written as a negated range so that a NaN quotient is refused as well. The bound also keeps
    // the cast below in range. A span of 16 at 0.5 gives 32 + 1 = 33 nodes.
    if (!(q >= 0.0 && q < 2147483647.0)) throw ValueError("simulation grid too large: " + float_repr(span) + " mm at " +
                                                       float_repr(resolution) + " mm");
    return static_cast<std::size_t>(q) + 1;
}

}  // namespace

std::string SimpleSTLWriter::to_bytes() const {
    // The count field in the file is 32 bits wide, so a larger count could not be stored.
    if (triangles.size() > 0xFFFFFFFFull) throw ValueError("too many triangles for a binary STL file");
    std::string out(80, '\0');
    // 84 is the header plus the 4-byte count; 50 is twelve 4-byte floats plus two trailing bytes.
    // Two triangles take 184 bytes.
    out.reserve(84 + 50 * triangles.size());
    put_u32(out, static_cast<std::uint32_t>(triangles.size()));
    for (const Triangle& t : triangles) {
        const Vertex& a = t[0];
        const Vertex& b = t[1];
        const Vertex& c = t[2];
        double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        double wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
        double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A triangle with no area has a zero cross product; skipping the division writes a zero
        // normal instead of NaN.
        if (length > 0) {
            nx /= length;
            ny /= length;
            nz /= length;
        }
        for (double v : {nx, ny, nz, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z}) put_f32(out, v);
        // Two zero bytes fill the attribute count that ends each binary STL record.
        out.push_back('\0');
        out.push_back('\0');
    }
    return out;
}

void SimpleSTLWriter::save() const {
    std::cout << "Saving " << triangles.size() << " triangles to " << filename << "..." << std::endl;
    write_text_file(filename, to_bytes());
    std::cout << "Done!" << std::endl;
}

void simulate_gcode(const std::string& gcode_file, const std::string& stl_file, double tool_dia, double resolution) {
    std::cout << "Simulating " << gcode_file << "..." << std::endl;
    const std::string text = read_file_bytes(gcode_file);
    if (first_invalid_utf8(text) != std::string_view::npos) throw ValueError("'" + gcode_file + "' is not UTF-8 text");
    const std::vector<Position> points = read_positions(text);
    // This return comes before the checks on resolution and tool diameter, so a program without
    // positions does not report bad values for them.
    if (points.empty()) {
        std::cout << "No valid G-code paths." << std::endl;
        return;
    }

    if (resolution == 0.0) throw ZeroDivisionError("float division by zero");
    // The negated comparison also catches NaN, which a plain "<= 0" would let through.
    if (!(resolution > 0.0) || !std::isfinite(resolution))
        throw ValueError("resolution must be a positive number, got " + float_repr(resolution));
    if (!(tool_dia >= 0.0) || !std::isfinite(tool_dia))
        throw ValueError("tool diameter must be zero or positive, got " + float_repr(tool_dia));

    double lo_x = points[0].x, hi_x = points[0].x, lo_y = points[0].y, hi_y = points[0].y;
    for (const Position& p : points) {
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
    }
    // The margin is a full diameter on each side, twice the tool's reach, so uncut stock is left
    // around the path. X from 0 to 10 with a 3 mm tool gives -3 to 13.
    const double min_x = lo_x - tool_dia, max_x = hi_x + tool_dia;
    const double min_y = lo_y - tool_dia, max_y = hi_y + tool_dia;
    const std::size_t width = grid_nodes(max_x - min_x, resolution);
    const std::size_t height = grid_nodes(max_y - min_y, resolution);
    if (static_cast<double>(width) * static_cast<double>(height) > 2147483648.0)
        throw ValueError("simulation grid too large: " + std::to_string(width) + "x" + std::to_string(height) + " nodes");
    // Stored row by row along X, with 0 as the untouched stock top; moves at or above Z 0
    // therefore leave no mark.
    std::vector<float> heights(width * height, 0.0f);

    const double r_quotient = (tool_dia / 2.0) / resolution;
    // The radius in grid steps is rounded down but is at least 1, so a very thin tool still marks
    // its centre node and the four beside it. A 3 mm tool at 0.5 gives 3.
    const long long r_pixels = r_quotient < 1.0 ? 1 : static_cast<long long>(std::trunc(r_quotient));
    // At 23169 the mask side is 46339 and its area stays below 2**31; one step more would exceed
    // that.
    if (r_pixels > 23169) throw ValueError("tool footprint too large: " + std::to_string(r_pixels) + " grid steps");
    const long long side = 2 * r_pixels + 1;
    std::vector<char> mask(static_cast<std::size_t>(side * side));
    for (long long dy = -r_pixels; dy <= r_pixels; ++dy)
        for (long long dx = -r_pixels; dx <= r_pixels; ++dx)
            mask[static_cast<std::size_t>((dy + r_pixels) * side + dx + r_pixels)] = dx * dx + dy * dy <= r_pixels * r_pixels;

    std::cout << "Grid: " << width << "x" << height << ", Tool pixels: " << r_pixels << std::endl;

    const long long w = static_cast<long long>(width), h = static_cast<long long>(height);
    // Each segment joins two consecutive positions, so the first is only a starting point and a
    // program with a single position cuts nothing.
    for (std::size_t k = 1; k < points.size(); ++k) {
        const Position& a = points[k - 1];
        const Position& b = points[k];
        const double dist = std::hypot(b.x - a.x, b.y - a.y);
        // Samples lie less than half a grid step apart, so the stamps overlap. The added 1 keeps
        // the divisor of t above zero: a pure Z move has dist 0 and is stamped at both ends. A 10
        // mm move at 0.5 takes 41 steps.
        const long long steps = static_cast<long long>(std::trunc(dist / (resolution * 0.5))) + 1;
        for (long long i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(steps);
            const double cx = a.x + (b.x - a.x) * t;
            const double cy = a.y + (b.y - a.y) * t;
            // Narrowed to float first so that the comparison below works at the precision of the
            // stored heights.
            const float cz = static_cast<float>(a.z + (b.z - a.z) * t);
            const long long px = static_cast<long long>(std::trunc((cx - min_x) / resolution));
            const long long py = static_cast<long long>(std::trunc((cy - min_y) / resolution));
            // The window is half-open and clipped to the grid. Clipping matters for a zero
            // diameter, where there is no margin but the mask still reaches one node out.
            const long long sy = std::max(0LL, py - r_pixels), ey = std::min(h, py + r_pixels + 1);
            const long long sx = std::max(0LL, px - r_pixels), ex = std::min(w, px + r_pixels + 1);
            if (ey <= sy || ex <= sx) continue;
            for (long long gy = sy; gy < ey; ++gy) {
                // The mask is addressed relative to the tool centre, so a clipped window still
                // starts at the right mask row.
                const char* mrow = &mask[static_cast<std::size_t>((gy - py + r_pixels) * side)];
                float* row = &heights[static_cast<std::size_t>(gy * w)];
                for (long long gx = sx; gx < ex; ++gx)
                    if (mrow[gx - px + r_pixels] && row[gx] > cz) row[gx] = cz;
            }
        }
    }

    SimpleSTLWriter writer(stl_file);
    std::cout << "Generating triangles..." << std::endl;
    // A grid one node wide or high has no cells; the loops below then add nothing and a file with
    // a count of 0 is written.
    if (width >= 2 && height >= 2) writer.triangles.reserve(2 * (width - 1) * (height - 1));
    auto vertex = [&](std::size_t col, std::size_t row) {
        return SimpleSTLWriter::Vertex{min_x + static_cast<double>(col) * resolution,
                                       min_y + static_cast<double>(row) * resolution,
                                       static_cast<double>(heights[row * width + col])};
    };
    for (std::size_t iy = 0; iy + 1 < height; ++iy) {
        for (std::size_t ix = 0; ix + 1 < width; ++ix) {
            const auto p00 = vertex(ix, iy), p10 = vertex(ix + 1, iy);
            const auto p01 = vertex(ix, iy + 1), p11 = vertex(ix + 1, iy + 1);
            // Both triangles run counter-clockwise seen from above, so their normals point up, and
            // they share the p10 to p01 diagonal. Changing the vertex order would flip the
            // normals.
            writer.add_triangle(p00, p10, p01);
            writer.add_triangle(p10, p11, p01);
        }
    }
    writer.save();
}

}  // namespace ormavex
