#pragma once
// Helpers of the region-geometry tests: square and rectangle paths, and a
// capture of the lines a module logger writes.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "toolpaths/pocket/pocket_regions.h"
#include "utils/logger.h"

namespace ormavex::pocket::testing {

/// A Clipper path from integer points.
inline ClipperPath ipath(std::initializer_list<std::pair<long long, long long>> pts) {
    ClipperPath p;
    for (const auto& [x, y] : pts) p.emplace_back(x, y);
    return p;
}

/// Counter-clockwise rectangle as a Clipper path (millimetre corners).
inline ClipperPath rect_path(double x0, double y0, double x1, double y1) {
    return coords_to_clipper_path({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}
inline ClipperPath square_path(double x0, double y0, double side) { return rect_path(x0, y0, x0 + side, y0 + side); }
/// The same rectangle running clockwise (a hole under the non-zero rule).
inline ClipperPath hole_path(double x0, double y0, double x1, double y1) {
    return coords_to_clipper_path({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

/// Area (mm²) where exactly one of the two regions (non-zero rule) lies.
inline double xor_area_mm2(const ClipperPaths& a, const ClipperPaths& b) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(a, ClipperLib::ptSubject, true);
    clipper.AddPaths(b, ClipperLib::ptClip, true);
    ClipperPaths out;
    clipper.Execute(ClipperLib::ctXor, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return compute_paths_area(out);
}

struct LogLine {
    std::string logger;
    LogLevel level;
    std::string message;
};

/// Records every line of the named loggers while it lives. Handlers cannot be
/// detached, so one shared handler per logger feeds the active capture.
class LogCapture {
public:
    explicit LogCapture(const std::vector<std::string>& names = {"toolpaths.pocket", "toolpaths.tool_switching"}) {
        for (const auto& name : names) attach(name);
        active() = this;
    }
    ~LogCapture() { active() = nullptr; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    std::vector<std::string> messages(LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.level == level) out.push_back(l.message);
        return out;
    }
    bool contains(const std::string& message) const {
        for (const auto& l : lines_)
            if (l.message == message) return true;
        return false;
    }
    bool any_starts_with(const std::string& prefix) const {
        for (const auto& l : lines_)
            if (l.message.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void clear() { lines_.clear(); }

private:
    static LogCapture*& active() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void attach(const std::string& name) {
        static std::vector<std::string> attached;
        for (const auto& a : attached)
            if (a == name) return;
        attached.push_back(name);
        get_logger(name).add_handler([](const std::string& logger, LogLevel level, const std::string& message) {
            if (active()) active()->lines_.push_back({logger, level, message});
        });
    }
    std::vector<LogLine> lines_;
};

}  // namespace ormavex::pocket::testing
