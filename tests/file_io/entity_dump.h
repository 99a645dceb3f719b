#pragma once
// Test helpers: dump the entities of an SVG read (every field, geometry as WKT)
// and capture what the reader prints.
#include "file_io/svg_reader_v5.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace ormavex::test_support {

/// One line per entity: cut type, depths, z index, cut order, image fields,
/// attributes as JSON, then the geometry and centre-line geometry as WKT.
inline std::string dump_entity(const SVGEntityV5& e) {
    std::ostringstream out;
    out << "cut_type=" << e.cut_type.dump() << " target_depth=" << e.target_depth
        << " start_depth=" << e.start_depth << " z_index=" << e.z_index << " cut_order=" << e.cut_order
        << " is_image=" << (e.is_image ? "true" : "false")
        << " image_path=" << (e.image_path ? *e.image_path : std::string("None"))
        << " attributes=" << e.attributes.dump() << "\n  geometry=" << (e.geometry.is_null() ? "None" : e.geometry.to_wkt())
        << "\n  centerline=" << (e.centerline_geometry.is_null() ? "None" : e.centerline_geometry.to_wkt());
    return out.str();
}

inline std::string dump_entities(const std::vector<SVGEntityV5>& entities) {
    std::string out;
    for (const auto& e : entities) out += dump_entity(e) + "\n";
    return out;
}

/// Captures std::cout for its lifetime.
class CaptureStdout {
public:
    CaptureStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace ormavex::test_support
