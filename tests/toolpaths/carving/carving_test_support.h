#pragma once
// Helpers shared by the carving toolpath tests.
#include <functional>
#include <ostream>
#include <string>

#include "gcode/path_points.h"
#include "utils/errors.h"

namespace ormavex {

/// Readable points in test failure messages.
inline void PrintTo(const Point3& p, std::ostream* os) {
    if (p.is_separator()) {
        *os << "SEP";
        if (p.is_tagged()) *os << "[" << p.tool << "]";
        return;
    }
    *os << "(" << p.x << ", " << p.y << ", " << p.z;
    if (p.is_tagged()) *os << ", " << p.tool;
    *os << ")";
}

namespace carving_test {

/// The text of the ValueError that `f` raises, or "<no ValueError>".
inline std::string value_error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "<no ValueError>";
}

/// Number of separators in a point list.
inline std::size_t separator_count(const PathPoints& points) {
    std::size_t n = 0;
    for (const Point3& p : points) n += p.is_separator();
    return n;
}

}  // namespace carving_test
}  // namespace ormavex
