#pragma once
// Small helpers shared by the pocket toolpath tests.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolpaths/pocket/pocket.h"
#include "utils/logger.h"

namespace ormavex::pocket_test {

/// Axis-aligned square (or rectangle) ring, counter-clockwise, closed.
inline CoordList rect_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

/// Records the lines of the pocket module logger while alive. The logger keeps
/// its handlers, so the handler only writes while the capture is alive.
class LogCapture {
public:
    LogCapture() : state_(std::make_shared<State>()) {
        std::weak_ptr<State> weak = state_;
        get_logger("toolpaths.pocket").add_handler([weak](const std::string&, LogLevel level, const std::string& msg) {
            if (auto s = weak.lock()) s->lines.emplace_back(level, msg);
        });
    }
    const std::vector<std::pair<LogLevel, std::string>>& lines() const { return state_->lines; }
    bool contains(const std::string& text) const {
        for (const auto& l : state_->lines)
            if (l.second == text) return true;
        return false;
    }

private:
    struct State {
        std::vector<std::pair<LogLevel, std::string>> lines;
    };
    std::shared_ptr<State> state_;
};

/// Runs of a point list (separators dropped) with the tool index of each run.
struct PathRun {
    int tool;
    double z;
    PathPoints points;
};
inline std::vector<PathRun> runs_of(const PathPoints& pts) {
    std::vector<PathRun> out;
    for (const PathPoints& r : split_runs(pts)) out.push_back({r.front().tool, r.front().z, r});
    return out;
}

}  // namespace ormavex::pocket_test
