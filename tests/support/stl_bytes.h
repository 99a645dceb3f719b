#pragma once
// Test helper: binary STL files written bit for bit from float corners.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model_builders.h"

namespace stl_bytes {

/// Three corners of a triangle as the floats a binary STL stores.
using FloatTriangle = std::array<std::array<float, 3>, 3>;

/// A binary STL of the triangles, each float written as it is (a -0.0 stays
/// -0.0), stored normals zero.
inline std::string binary_stl(const std::vector<FloatTriangle>& tris) {
    std::string out(80, ' ');
    auto put = [&out](const void* p) { out.append(static_cast<const char*>(p), 4); };
    const auto count = static_cast<std::uint32_t>(tris.size());
    put(&count);
    const float zero = 0.0f;
    for (const FloatTriangle& t : tris) {
        for (int i = 0; i < 3; ++i) put(&zero);
        for (const auto& c : t)
            for (const float& v : c) put(&v);
        out.append(2, '\0');
    }
    return out;
}

/// The triangles of a model rounded to floats.
inline std::vector<FloatTriangle> float_triangles(const std::vector<ormavex::mesh_test::Triangle>& tris) {
    std::vector<FloatTriangle> out;
    for (const auto& t : tris) {
        FloatTriangle c;
        for (int k = 0; k < 3; ++k)
            c[k] = {static_cast<float>(t[k].x), static_cast<float>(t[k].y), static_cast<float>(t[k].z)};
        out.push_back(c);
    }
    return out;
}

}  // namespace stl_bytes
