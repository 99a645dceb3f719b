#pragma once
// Replays a milling program with a flat-bottomed tool over a height grid and
// writes the machined top surface as a binary STL mesh.
#include <array>
#include <string>
#include <vector>

namespace ormavex {

/// Collects triangles and writes them as one binary STL file with unit normals.
class SimpleSTLWriter {
public:
    /// A vertex in the caller's units, kept at the precision given.
    struct Vertex {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        bool operator==(const Vertex&) const = default;
    };
    using Triangle = std::array<Vertex, 3>;

    /// Output path.
    std::string filename;
    /// Triangles in the order added, vertices in the order passed.
    std::vector<Triangle> triangles;

    explicit SimpleSTLWriter(std::string filename) : filename(std::move(filename)) {}

    /// Appends one triangle; the right-hand rule on a, b, c decides its normal.
    void add_triangle(const Vertex& a, const Vertex& b, const Vertex& c) { triangles.push_back({a, b, c}); }

    /// Prints "Saving N triangles to FILE...", writes the whole file and prints
    /// "Done!". The file is built in memory and replaces the target in one step, so
    /// a failure (a missing folder, a value too large for a 32-bit float, more than
    /// 2**32 - 1 triangles) leaves no partial file; "Done!" is then not printed.
    void save() const;

    /// The bytes that save() writes: 80 zero bytes, the count, 50 bytes a triangle.
    std::string to_bytes() const;
};

/// Reads `gcode_file`, stamps every move of a flat tool of `tool_dia` mm onto a
/// grid of `resolution` mm that starts flat at Z 0, and writes the surface to
/// `stl_file`. Prints "Simulating FILE...", then "No valid G-code paths." (and
/// writes nothing) or the grid line, "Generating triangles..." and the writer's
/// lines. ZeroDivisionError for a resolution of 0; ValueError for a negative or
/// undefined resolution or tool diameter, a non-numeric X/Y/Z word, text that is
/// not UTF-8, or a grid beyond 2**31 nodes.
void simulate_gcode(const std::string& gcode_file, const std::string& stl_file, double tool_dia, double resolution);

}  // namespace ormavex
