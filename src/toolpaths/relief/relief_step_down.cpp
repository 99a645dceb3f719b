#include "toolpaths/relief/relief_step_down.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "platform/interrupt.h"
#include "platform/raster/grid_ops.h"
#include "tools/tool_kernel.h"
#include "toolpaths/relief/relief_stock.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// How much higher than the finish a pass must lie before it is cut, mm: below
/// this the finish itself takes the stock, a hair more than a layer at most.
constexpr double STEP_DOWN_TOLERANCE = 0.02;

/// Radius of the finishing cutter's widest part, mm.
double cutter_reach(const ReliefTool& tool) {
    if (const auto* v_bit = std::get_if<VBit>(&tool)) return v_bit->max_diameter / 2.0;
    return std::get<BallNoseMill>(tool).diameter / 2.0;
}

/// One point of a finishing run, with the lowest tip height that keeps the cutter
/// on or above the stock there.
struct RunPoint {
    double x, y, z;
    double stock_tip;
};

}  // namespace

HeightGrid replay_roughing_stock(std::string_view roughing_program, const RoughingLayers& roughing,
                                 const SampleGrid& grid) {
    HeightGrid stock(grid.y_count, grid.x_count, static_cast<float>(roughing.stock_top));
    // A grid point counts as cut only where the disc reaches a quarter of a cell
    // diagonal past it: a sliver the cutter leaves between grid points is not
    // taken for cleared, while the wall the cutter runs along stays where it is.
    const double radius = roughing.tool_diameter / 2.0 - std::hypot(grid.step_x, grid.step_y) / 4.0;
    if (!(radius > 0.0)) return stock;
    for_each_straight_move(roughing_program, [&](const StraightMove& move) {
        if (!move.feed || !move.to[0] || !move.to[1] || !move.to[2]) return;
        const double x1 = *move.to[0] - roughing.offset_x, y1 = *move.to[1] - roughing.offset_y;
        const double z1 = *move.to[2] - roughing.offset_z;
        double x0 = x1, y0 = y1, z0 = z1;
        if (move.from[0] && move.from[1] && move.from[2]) {
            x0 = *move.from[0] - roughing.offset_x;
            y0 = *move.from[1] - roughing.offset_y;
            z0 = *move.from[2] - roughing.offset_z;
        }
        // A move that goes down or up has cut no deeper than its higher end
        // along the whole of its length.
        const double cut = std::max(z0, z1);
        if (!(cut < roughing.stock_top)) return;
        sweep_flat_cutter_segment(stock, x0, y0, x1, y1, cut, radius, grid.x_start, grid.y_start, grid.step_x,
                                  grid.step_y);
    });
    return stock;
}

PathPoints step_down_passes(const PathPoints& finish, std::string_view roughing_program,
                            const RoughingLayers& roughing, const ReliefTool& tool, double step,
                            ProgressCallback& progress) {
    if (!(roughing.layer > 0.0) || !(step > 0.0) || !std::isfinite(step)) return {};
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, min_z = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const Point3& p : finish) {
        if (p.is_separator()) continue;
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
        min_z = std::min(min_z, p.z);
    }
    if (!(min_x <= max_x)) return {};

    // The grid covers all the cutter touches from any finishing point.
    const double margin = cutter_reach(tool) + 2.0 * step;
    SampleGrid grid;
    grid.x_start = min_x - margin;
    grid.y_start = min_y - margin;
    grid.step_x = grid.step_y = step;
    const double columns = std::ceil((max_x - min_x + 2.0 * margin) / step) + 1.0;
    const double rows = std::ceil((max_y - min_y + 2.0 * margin) / step) + 1.0;
    if (!(columns * rows <= MAX_RASTER_POINTS))
        throw ValueError("step-down stock grid too large: about " + format_fixed(columns * rows, 0) + " points");
    grid.x_count = static_cast<std::size_t>(columns);
    grid.y_count = static_cast<std::size_t>(rows);

    const HeightGrid stock = replay_roughing_stock(roughing_program, roughing, grid);
    const ToolKernel kernel =
        relief_tool_kernel(tool, step, step, std::max(1.0, roughing.stock_top - std::min(min_z, 0.0)));
    const HeightGrid stock_tip = tool_shape_dilation(stock, kernel);
    auto stock_tip_at = [&](double x, double y) {
        return bilinear_sample(stock_tip, (y - grid.y_start) / step, (x - grid.x_start) / step);
    };

    const double layer = roughing.layer;
    const double allowance = roughing.stock_to_leave + STEP_DOWN_TOLERANCE;
    PathPoints passes;
    std::size_t run_count = 0;
    long long deepest = 0;
    std::vector<RunPoint> run;
    std::vector<long long> depth;  // number of passes each point of the run needs
    auto emit = [&](std::size_t first, std::size_t last, long long k) {
        if (!passes.empty() && !passes.back().is_separator()) passes.push_back(PATH_SEPARATOR);
        for (std::size_t i = first; i <= last; ++i) {
            const RunPoint& q = run[i];
            passes.push_back(Point3(q.x, q.y, std::max(q.z, q.stock_tip - static_cast<double>(k) * layer)));
        }
        ++run_count;
    };
    // The stretches of run[first..last] where the points need at least k passes,
    // each with one point more on either side.
    auto emit_level = [&](std::size_t first, std::size_t last, long long k) {
        std::size_t i = first;
        while (i <= last) {
            if (depth[i] < k) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j + 1 <= last && depth[j + 1] >= k) ++j;
            emit(i > first ? i - 1 : i, j < last ? j + 1 : j, k);
            i = j + 1;
        }
    };
    auto finish_run = [&] {
        if (run.empty()) return;
        depth.assign(run.size(), 0);
        for (std::size_t i = 0; i < run.size(); ++i) {
            // What the finish would take beyond one layer: each pass takes a layer of it.
            const double excess = run[i].stock_tip - run[i].z - allowance - layer;
            if (excess > 0.0) depth[i] = static_cast<long long>(std::ceil(excess / layer));
        }
        // Each stretch of the first pass is taken down layer by layer before the next.
        std::size_t i = 0;
        while (i < run.size()) {
            if (depth[i] < 1) {
                ++i;
                continue;
            }
            std::size_t j = i;
            long long most = depth[i];
            while (j + 1 < run.size() && depth[j + 1] >= 1) most = std::max(most, depth[++j]);
            const std::size_t first = i > 0 ? i - 1 : i, last = j + 1 < run.size() ? j + 1 : j;
            for (long long k = 1; k <= most; ++k) emit_level(first, last, k);
            deepest = std::max(deepest, most);
            i = j + 1;
        }
        run.clear();
    };

    const Point3* previous = nullptr;
    for (const Point3& p : finish) {
        check_interrupt();
        if (p.is_separator()) {
            finish_run();
            previous = nullptr;
            continue;
        }
        // The stock may rise between two finishing points far apart: such a move
        // is followed in steps of at most one grid cell.
        if (previous) {
            const double length = std::hypot(p.x - previous->x, p.y - previous->y);
            const auto pieces = static_cast<std::size_t>(std::ceil(length / step));
            for (std::size_t n = 1; n < pieces; ++n) {
                const double t = static_cast<double>(n) / static_cast<double>(pieces);
                const double x = previous->x + (p.x - previous->x) * t, y = previous->y + (p.y - previous->y) * t;
                run.push_back({x, y, previous->z + (p.z - previous->z) * t, stock_tip_at(x, y)});
            }
        }
        run.push_back({p.x, p.y, p.z, stock_tip_at(p.x, p.y)});
        previous = &p;
    }
    finish_run();

    if (!passes.empty()) {
        passes.push_back(PATH_SEPARATOR);
        progress.log("分层下切: " + std::to_string(run_count) + " 段, 最多 " + std::to_string(deepest) +
                     " 层 (每层 " + format_fixed(layer, 3) + "mm)");
    }
    return passes;
}

}  // namespace ormavex
