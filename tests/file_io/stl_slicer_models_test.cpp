// Slicing whole models of the kinds real STL files hold, each layer checked
// against the mesh itself: the area a layer clears at its cutting height must
// not reach into the model standing above that height, must clear what lies
// below it, and no layer may go below the model's lowest point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"
#include "../support/model_builders.h"
#include "../support/triangle_grid.h"
#include "../support/std_capture.h"
#include "file_io/stl_slicer.h"
#include "stl_test_support.h"

namespace ormavex {
namespace {

namespace fs = std::filesystem;
using mesh_test::Triangle;

/// One layer file read back: its depth and the rings of its pocket in model
/// coordinates (empty when the file holds no pocket).
struct Layer {
    std::string name;
    double depth = 0.0;
    std::vector<std::vector<std::array<double, 2>>> rings;

    /// Even-odd inside test over all rings of the pocket path.
    bool contains(double x, double y) const {
        bool inside = false;
        for (const auto& ring : rings) {
            for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const auto& a = ring[i];
                const auto& b = ring[j];
                if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) inside = !inside;
            }
        }
        return inside;
    }
};

/// Reads a layer file of a canvas that is the model's XY box without margin.
Layer read_layer(const fs::path& file, double x_min, double y_min, double y_max) {
    Layer layer;
    layer.name = file.filename().string();
    static const std::regex depth_pattern(R"(_(-?\d+\.\d+)mm\.svg$)");
    std::smatch m;
    if (std::regex_search(layer.name, m, depth_pattern)) layer.depth = std::stod(m[1].str());
    const std::string text = read_file(file);
    const auto d_at = text.find(" d=\"");
    if (d_at == std::string::npos) return layer;
    const std::string data = text.substr(d_at + 4, text.find('"', d_at + 4) - d_at - 4);
    static const std::regex desc_pattern(R"("targetDepth": (-?[0-9.e+-]+))");
    if (std::regex_search(text, m, desc_pattern)) layer.depth = std::stod(m[1].str());
    std::istringstream words(data);
    for (std::string w; words >> w;) {
        if (w == "M") layer.rings.emplace_back();
        if (w == "M" || w == "L") {
            words >> w;
            const auto comma = w.find(',');
            const double sx = std::stod(w.substr(0, comma)), sy = std::stod(w.substr(comma + 1));
            layer.rings.back().push_back({sx + x_min, (y_max - y_min) - sy + y_min});
        }
    }
    return layer;
}

struct ModelCase {
    const char* name;
    std::vector<Triangle> (*model)();
    double layer_height;
    bool upper_case = false;
    /// Sample spacing of the check, mm.
    double spacing = 0.1;
    /// A flat bottom under a flat top: the deepest layer lies at the bottom.
    bool reaches_bottom = false;
};

std::vector<Triangle> surface_only_relief() {
    return mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40, 60, 40, false);
}
std::vector<Triangle> closed_relief() {
    return mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40, 60, 40, true);
}
std::vector<Triangle> swept_part() { return mesh_test::swept_round_part(); }
std::vector<Triangle> sphere_hole() { return mesh_test::cube_with_sphere_hole(); }
std::vector<Triangle> prism_12mm() { return mesh_test::flat_topped_gear(12.0); }
std::vector<Triangle> gear_8mm() { return mesh_test::flat_topped_gear(8.0); }

TEST(SlicedModels, LayersClearWhatLiesBelowTheirCutAndNeverReachIntoTheModelOrBelowIt) {
    const ModelCase cases[] = {
        {"surface-only relief", surface_only_relief, 1.0, false, 0.15},
        {"closed relief", closed_relief, 1.0, false, 0.15},
        {"swept round part", swept_part, 1.0, false, 0.2},
        {"sphere hole in a cube", sphere_hole, 1.0},
        {"flat-topped 12 mm prism", prism_12mm, 0.5, false, 0.2, true},
        {"flat-topped 8 mm gear in upper-case ASCII", gear_8mm, 1.0, true, 0.2, true},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::vector<Triangle> tris = c.model();
        const std::string stl = dir.path("model.stl");
        stl_test::write_ascii_stl(stl, tris, c.upper_case);
        const mesh_test::TriangleGrid model(tris);
        const double height = model.hi().z - model.lo().z;

        StdCapture quiet;
        STLSlicer slicer;
        SliceOptions options;
        options.layer_height = c.layer_height;
        const int count = slicer.slice(stl, dir.path("out"), options);
        ASSERT_GT(count, 1);

        std::vector<Layer> layers;
        for (const auto& entry : fs::directory_iterator(dir.path("out")))
            layers.push_back(read_layer(entry.path(), model.lo().x, model.lo().y, model.hi().y));
        ASSERT_EQ(layers.size(), static_cast<std::size_t>(count));
        double deepest = 0.0;
        for (const Layer& layer : layers) deepest = std::min(deepest, layer.depth);
        // No layer goes below the model's bottom; under a flat top the deepest
        // layer lies right at it.
        EXPECT_GE(deepest, -height - 1e-9);
        if (c.reaches_bottom) {
            EXPECT_NEAR(deepest, -height, 1e-9);
        }

        std::size_t pockets = 0;
        for (const Layer& layer : layers) {
            SCOPED_TRACE(layer.name);
            if (layer.rings.empty()) continue;
            ++pockets;
            const double cut = model.hi().z + layer.depth;
            // A point counts as inside (or outside) the model above the cut when
            // it is, together with eight points 0.011 mm around it.
            auto above = [&](double x, double y) {
                const auto top = model.top(x, y);
                return top && *top > cut + 1e-7;
            };
            auto around = [&](double x, double y, bool want_above) {
                if (above(x, y) != want_above) return false;
                for (int k = 0; k < 8; ++k) {
                    const double a = M_PI / 4.0 * k;
                    if (above(x + 0.011 * std::cos(a), y + 0.011 * std::sin(a)) != want_above) return false;
                }
                return true;
            };
            std::size_t into_model = 0, left_standing = 0;
            std::string first_into;
            for (double x = model.lo().x + c.spacing / 2; x < model.hi().x; x += c.spacing) {
                for (double y = model.lo().y + c.spacing / 2; y < model.hi().y; y += c.spacing) {
                    const bool cleared = layer.contains(x, y);
                    if (cleared && around(x, y, true)) {
                        if (into_model++ == 0) first_into = std::to_string(x) + ", " + std::to_string(y);
                    }
                    if (!cleared && around(x, y, false)) ++left_standing;
                }
            }
            EXPECT_EQ(into_model, 0u) << "the layer clears model material above its cut at " << cut
                                      << ", first at (" << first_into << ")";
            EXPECT_EQ(left_standing, 0u) << "the layer leaves material below its cut at " << cut;
        }
        EXPECT_GT(pockets, 0u);
    }
}

}  // namespace
}  // namespace ormavex
