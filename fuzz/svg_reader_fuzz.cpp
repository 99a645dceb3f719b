// libFuzzer target over the SVG reader: any bytes, read as a drawing file with
// centre lines preserved, then the records' pockets split into depth slices.
// Errors of the system's own kinds are fine; a crash, a sanitizer report,
// another exception or a timeout is a finding.
#include "file_io/svg_reader_v5.h"
#include "geometry/pocket_boolean.h"
#include "utils/errors.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
fs::path scratch;
std::ostringstream sink;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Embedded images are written to the temporary folder: give each process
    // its own and empty it after every input.
    scratch = fs::temp_directory_path() / ("ormavex_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    std::cout.rdbuf(sink.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ormavex::SVGReaderV5 reader(ormavex::FLATNESS, true);
    try {
        auto& entities = reader.read_buffer(std::string(reinterpret_cast<const char*>(data), size), "/nonexistent");
        bool shallow = true;
        std::vector<ormavex::PocketShape> pockets;
        for (const auto& e : entities) {
            if (e.geometry.is_null()) std::abort();  // every record has a geometry
            shallow = shallow && std::fabs(e.target_depth) <= 32;
            const auto type = e.geometry.type();
            if (type == ormavex::GeometryType::Polygon || type == ormavex::GeometryType::MultiPolygon)
                pockets.push_back({e.geometry, e.target_depth, e.cut_order});
        }
        // Slicing cost grows with the depth; keep each input quick.
        if (shallow) ormavex::GeometryBooleanProcessor::slice_pockets(pockets, 1.0);
    } catch (const ormavex::Error&) {
    }
    sink.str("");
    std::error_code ec;
    for (auto& f : fs::directory_iterator(scratch, ec)) fs::remove(f.path(), ec);
    return 0;
}
