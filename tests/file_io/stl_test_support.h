#pragma once
// Test helpers for the STL slicer: small meshes written as ASCII STL files, and
// a progress relay that records what it is told.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../support/mesh_builders.h"
#include "utils/progress.h"

namespace ormavex::stl_test {

using mesh_test::Triangle;

/// Writes the triangles as an ASCII STL file, with its keywords in upper case
/// when asked (as some exporters write them).
inline void write_ascii_stl(const std::string& path, const std::vector<Triangle>& tris, bool upper_case = false) {
    std::ofstream out(path);
    auto word = [upper_case](std::string text) {
        if (upper_case)
            for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return text;
    };
    out << word("solid test\n");
    char buf[128];
    for (const Triangle& t : tris) {
        out << word(" facet normal 0 0 0\n  outer loop\n");
        for (const Vec3& v : t) {
            std::snprintf(buf, sizeof buf, "   %s %.17g %.17g %.17g\n", word("vertex").c_str(), v.x, v.y, v.z);
            out << buf;
        }
        out << word("  endloop\n endfacet\n");
    }
    out << word("endsolid test\n");
}

/// A square tube: the frame between the outer square [x0, x1] x [y0, y1] and the
/// inner square [ix0, ix1] x [iy0, iy1], from z0 to z1, faces outward.
inline void add_tube(std::vector<Triangle>& out, double x0, double y0, double x1, double y1, double ix0, double iy0,
                     double ix1, double iy1, double z0, double z1) {
    const double ox[4] = {x0, x1, x1, x0}, oy[4] = {y0, y0, y1, y1};
    const double ix[4] = {ix0, ix1, ix1, ix0}, iy[4] = {iy0, iy0, iy1, iy1};
    for (int k = 0; k < 4; ++k) {
        const int m = (k + 1) % 4;
        const Vec3 o0b{ox[k], oy[k], z0}, o1b{ox[m], oy[m], z0}, o0t{ox[k], oy[k], z1}, o1t{ox[m], oy[m], z1};
        const Vec3 i0b{ix[k], iy[k], z0}, i1b{ix[m], iy[m], z0}, i0t{ix[k], iy[k], z1}, i1t{ix[m], iy[m], z1};
        out.push_back({o0b, o1b, o1t});  // outer wall
        out.push_back({o0b, o1t, o0t});
        out.push_back({i0b, i1t, i1b});  // inner wall, facing the hole
        out.push_back({i0b, i0t, i1t});
        out.push_back({o0t, o1t, i1t});  // top
        out.push_back({o0t, i1t, i0t});
        out.push_back({o0b, i1b, o1b});  // bottom
        out.push_back({o0b, i0b, i1b});
    }
}

/// A relay that keeps every percentage and message it is given.
struct RecordingProgress {
    std::vector<int> percentages;
    std::vector<std::string> logs;
    ProgressCallback relay{[this](int p) { percentages.push_back(p); },
                           [this](const std::string& m) { logs.push_back(m); }};
};

}  // namespace ormavex::stl_test
