#pragma once
// The point-list convention of every milling toolpath: runs of (x, y, z) points in
// millimetres, split by separator points. A separator has no position; in
// tool-tagged lists (two-tool pockets) every point and separator carries the
// index of the tool that cuts it.
#include <cmath>
#include <span>
#include <vector>

namespace ormavex {

/// One point of a tool path, or a separator when `separator` is set.
struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    /// True for PATH_SEPARATOR / TOOL_MARKER: ends the current run, carries no position.
    bool separator = false;
    /// Tool index of a tool-tagged point (0 rough, 1 finish contour, 2 rest and
    /// corners); -1 when the list is not tool-tagged.
    int tool = -1;

    Point3() = default;
    Point3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    Point3(double x_, double y_, double z_, int tool_) : x(x_), y(y_), z(z_), tool(tool_) {}

    bool is_separator() const { return separator; }
    bool is_tagged() const { return tool >= 0; }
    bool operator==(const Point3& o) const {
        if (separator || o.separator) return separator == o.separator && tool == o.tool;
        return x == o.x && y == o.y && z == o.z && tool == o.tool;
    }
};

/// A tool path: runs of points split by separators.
using PathPoints = std::vector<Point3>;

/// The separator (None, None, None).
inline Point3 path_separator() {
    Point3 p;
    p.separator = true;
    return p;
}
inline const Point3 PATH_SEPARATOR = path_separator();

/// The tool-tagged separator (None, None, None, k).
inline Point3 tool_marker(int tool) {
    Point3 p;
    p.separator = true;
    p.tool = tool;
    return p;
}

/// The runs of a point list as views into it, valid while it lives unchanged;
/// separators at the ends or in a row make no empty runs.
inline std::vector<std::span<const Point3>> run_views(const PathPoints& points) {
    std::vector<std::span<const Point3>> runs;
    std::size_t begin = 0;
    for (std::size_t k = 0; k <= points.size(); ++k) {
        if (k < points.size() && !points[k].separator) continue;
        if (k > begin) runs.push_back(std::span<const Point3>(points).subspan(begin, k - begin));
        begin = k + 1;
    }
    return runs;
}

/// Splits a point list into its runs; separators at the ends or in a row make no
/// empty runs.
inline std::vector<PathPoints> split_runs(const PathPoints& points) {
    std::vector<PathPoints> runs;
    for (const std::span<const Point3> run : run_views(points)) runs.emplace_back(run.begin(), run.end());
    return runs;
}

}  // namespace ormavex
