#pragma once
// Shared pieces of the relief finishing tests: a recording progress relay, a
// toolpath made quietly (memory snapshots off), and hand-made height fields.
#include <memory>
#include <string>
#include <vector>

#include "../../support/mesh_builders.h"
#include "toolpaths/relief/relief.h"

namespace ormavex::relief_test {

/// A relay that records what reaches its callbacks (it still prints its JSON
/// lines: capture standard output around the calls).
struct Recorder {
    std::vector<int> progress;
    std::vector<std::string> logs;
    std::shared_ptr<ProgressCallback> relay = std::make_shared<ProgressCallback>(
        [this](int p) { progress.push_back(p); }, [this](const std::string& m) { logs.push_back(m); });

    /// The log lines that start with `prefix`.
    std::vector<std::string> logs_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : logs) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
    /// The percentages carried by the "浮雕加工进度: " messages.
    std::vector<int> reported() const {
        std::vector<int> out;
        for (const auto& l : logs_starting("浮雕加工进度: ")) out.push_back(std::stoi(l.substr(std::string("浮雕加工进度: ").size())));
        return out;
    }
};

inline BallNoseMill ball(double diameter) {
    BallNoseMill tool;
    tool.diameter = diameter;
    return tool;
}

inline VBit v_bit(double angle, double tip_diameter = 0.0) {
    VBit tool;
    tool.angle = Number::real(angle);
    tool.tip_diameter = tip_diameter;
    return tool;
}

/// A toolpath on `mesh` with the given tool and strategy, reporting to
/// `recorder`, memory snapshots off.
inline std::unique_ptr<ReliefToolpath> make_toolpath_over(TriangleMesh mesh, Recorder& recorder, ReliefTool tool,
                                                          ReliefStrategy strategy = ReliefStrategy::PARALLEL_X,
                                                          ReliefToolpathOptions options = {}) {
    options.strategy = strategy;
    options.progress_callback = recorder.relay;
    options.memory_profile = false;
    return std::make_unique<ReliefToolpath>(std::move(mesh), std::move(tool), std::move(options));
}

/// The same on a unit box.
inline std::unique_ptr<ReliefToolpath> make_toolpath(Recorder& recorder, ReliefTool tool,
                                                     ReliefStrategy strategy = ReliefStrategy::PARALLEL_X,
                                                     ReliefToolpathOptions options = {}) {
    return make_toolpath_over(mesh_test::box_mesh({0, 0, 0}, {1, 1, 1}), recorder, std::move(tool), strategy,
                              std::move(options));
}

/// A height field of `rows` x `cols` cells, all at `height`, none a top point,
/// without a machining mask.
inline HeightMapData flat_field(std::size_t cols, std::size_t rows, double step_x, double step_y, float height,
                                double x_start = 0.0, double y_start = 0.0) {
    HeightMapData data;
    data.height_map = HeightGrid(rows, cols, height);
    data.x_start = x_start;
    data.y_start = y_start;
    data.x_count = cols;
    data.y_count = rows;
    data.step_x = step_x;
    data.step_y = step_y;
    data.is_top_point = MaskGrid(rows, cols, 0);
    return data;
}

}  // namespace ormavex::relief_test
