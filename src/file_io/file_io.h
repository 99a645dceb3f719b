#pragma once
// 文件IO模块: the file input and output package. Gathers the SVG reader (under
// both of its names), the STL reader, the plain G-code writer and the STL
// slicer, so that a caller includes one file for all of them.
#include <array>
#include <string_view>

#include "file_io/gcode_writer.h"
#include "file_io/stl_reader.h"
#include "file_io/stl_slicer.h"
#include "file_io/svg_reader_v5.h"

namespace ormavex {

/// The names the package offers, in order. `SVGReader` and `SVGReaderV5` are
/// one class.
inline constexpr std::array<std::string_view, 5> FILE_IO_PACKAGE_NAMES = {
    "SVGReader", "SVGReaderV5", "STLReader", "GCodeWriter", "STLSlicer",
};

}  // namespace ormavex
