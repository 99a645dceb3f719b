#pragma once
// Replays milling programs, as the G-code interpreter reads them, into a grid of
// stock heights: what a flat end mill leaves, then what a ball nose takes from
// it. Machining tests compare the stock before and after a program.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../commands/run_process.h"

namespace ormavex::stock_test {

/// One straight move of the interpreter's canonical output, machine order.
struct CanonMove {
    bool rapid = false;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
};

/// The moves of the interpreter's canonical output (STRAIGHT_TRAVERSE and
/// STRAIGHT_FEED, from the interpreter's start at the origin). `arcs` counts the
/// arc moves, which this replay does not follow.
inline std::vector<CanonMove> canon_moves(const std::string& canon, int* arcs = nullptr) {
    std::vector<CanonMove> moves;
    std::istringstream in(canon);
    double x = 0, y = 0, z = 0;
    for (std::string line; std::getline(in, line);) {
        if (arcs && line.find("ARC_FEED(") != std::string::npos) ++*arcs;
        const bool traverse = line.find("STRAIGHT_TRAVERSE(") != std::string::npos;
        if (!traverse && line.find("STRAIGHT_FEED(") == std::string::npos) continue;
        double nx = 0, ny = 0, nz = 0;
        if (std::sscanf(line.c_str() + line.find('(') + 1, "%lf, %lf, %lf", &nx, &ny, &nz) != 3) continue;
        moves.push_back({traverse, x, y, z, nx, ny, nz});
        x = nx, y = ny, z = nz;
    }
    return moves;
}

/// Replays `program` through rs274 (the canonical output lands beside it) and
/// returns its moves; empty when the interpreter is missing or fails.
inline std::vector<CanonMove> replay_program(const std::string& program, std::string* failure = nullptr) {
    const std::string canon = program + ".stock.canon";
    const int raw = std::system(interpreter_replay_command(program, canon).c_str());
    if (!(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)) {
        if (failure) *failure = "rs274 failed on " + program + ":\n" + read_file(canon).substr(0, 2000);
        return {};
    }
    int arcs = 0;
    auto moves = canon_moves(read_file(canon), &arcs);
    if (arcs > 0 && failure) *failure = program + " holds arcs, which the stock replay does not follow";
    return arcs > 0 ? std::vector<CanonMove>{} : moves;
}

/// Stock heights (program Z) on a square grid of cell centres, all at `top` to
/// begin with.
class StockGrid {
public:
    StockGrid(double min_x, double min_y, double max_x, double max_y, double cell, double top = 0.0)
        : x0_(min_x), y0_(min_y), cell_(cell), nx_(static_cast<int>(std::ceil((max_x - min_x) / cell)) + 1),
          ny_(static_cast<int>(std::ceil((max_y - min_y) / cell)) + 1),
          z_(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_), top) {}

    int nx() const { return nx_; }
    int ny() const { return ny_; }
    double cell() const { return cell_; }
    double x(int i) const { return x0_ + i * cell_; }
    double y(int j) const { return y0_ + j * cell_; }
    double at(int i, int j) const { return z_[index(i, j)]; }

    /// A flat end mill of `radius` runs the moves. A cell counts as cut when
    /// the cutter covers any point within half a cell of its centre, so that
    /// the replay never leaves a sliver the real cutter does not.
    void cut_flat(const std::vector<CanonMove>& moves, double radius) {
        const double reach = radius + cell_ / 2.0;
        sweep(moves, reach, [](double, double) { return 0.0; });
    }

    /// A ball nose of `radius` (the shank above the ball as wide as the ball)
    /// runs the moves, its tip at the programmed point.
    void cut_ball(const std::vector<CanonMove>& moves, double radius);

    /// Height of a ball's surface above its tip at squared distance d2 from its
    /// axis; a cell the ball or its shank only touches (d2 within 1e-9 of the
    /// radius squared, where rounding decides) is out of it.
    static auto ball_lift(double radius) {
        const double r2 = radius * radius;
        return [=](double d2, double) {
            return d2 < r2 - 1e-9 ? radius - std::sqrt(r2 - d2) : std::numeric_limits<double>::infinity();
        };
    }

    /// Where one move took the most from the stock as it stood when it ran.
    struct MoveRemoval {
        double depth = 0.0;        // largest drop of a cell in one move, mm
        std::size_t move = 0;      // index of that move
        double x = 0, y = 0;       // the cell
        double before = 0, after = 0;
        double area_over = 0.0;    // mm^2 of cells some single move dropped by more than the limit
    };

    /// As cut_ball, one move after the other, and measures what each move takes
    /// from the stock the moves before it left. A cell counts only down to
    /// `floor(x, y)` (the model's top, say): below it the ball cuts the model,
    /// not stock.
    template <typename Floor>
    MoveRemoval cut_ball_measuring(const std::vector<CanonMove>& moves, double radius, double limit, Floor floor) {
        std::vector<double> bottom(z_.size());
        for (int j = 0; j < ny_; ++j) {
            for (int i = 0; i < nx_; ++i) bottom[index(i, j)] = floor(x(i), y(j));
        }
        std::vector<char> over(z_.size(), 0);
        MoveRemoval worst;
        const auto lift = ball_lift(radius);
        for (std::size_t k = 0; k < moves.size(); ++k) {
            touched_.clear();
            ++touch_id_;
            tracking_ = true;
            sweep(std::vector<CanonMove>{moves[k]}, radius, lift);
            tracking_ = false;
            for (const std::size_t cell : touched_) {
                const double drop = saved_[cell] - std::max(z_[cell], bottom[cell]);
                if (drop > limit && !over[cell]) {
                    over[cell] = 1;
                    worst.area_over += cell_ * cell_;
                }
                if (drop > worst.depth) {
                    worst.depth = drop;
                    worst.move = k;
                    worst.x = x(static_cast<int>(cell % static_cast<std::size_t>(nx_)));
                    worst.y = y(static_cast<int>(cell / static_cast<std::size_t>(nx_)));
                    worst.before = saved_[cell];
                    worst.after = std::max(z_[cell], bottom[cell]);
                }
            }
        }
        return worst;
    }

private:
    std::size_t index(int i, int j) const {
        return static_cast<std::size_t>(j) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(i);
    }

    /// Lowers every cell within `reach` of the cutter's axis to the cutter's
    /// surface there: the tip's z plus `lift(d^2)`, d the cell's distance from the
    /// axis. A level move is swept as a whole (the cell's distance from the
    /// segment), any other in steps of at most a cell.
    template <typename Lift>
    void sweep(const std::vector<CanonMove>& moves, double reach, Lift lift) {
        for (const CanonMove& m : moves) {
            const double len = std::sqrt((m.x1 - m.x0) * (m.x1 - m.x0) + (m.y1 - m.y0) * (m.y1 - m.y0) +
                                         (m.z1 - m.z0) * (m.z1 - m.z0));
            const bool level = m.z1 == m.z0;
            // Level moves in pieces of about 2 mm keep the boxes scanned small.
            const int n = std::max(1, static_cast<int>(std::ceil(len / (level ? 2.0 : cell_))));
            for (int k = 0; k <= n; ++k) {
                const double t0 = static_cast<double>(k) / n;
                const double t1 = level ? static_cast<double>(std::min(k + 1, n)) / n : t0;
                if (level && k == n && n > 0 && len > 0) break;
                stamp(m.x0 + (m.x1 - m.x0) * t0, m.y0 + (m.y1 - m.y0) * t0, m.x0 + (m.x1 - m.x0) * t1,
                      m.y0 + (m.y1 - m.y0) * t1, m.z0 + (m.z1 - m.z0) * t0, reach, lift);
            }
        }
    }

    /// The cutter at height z swept along the segment (ax, ay)-(bx, by).
    template <typename Lift>
    void stamp(double ax, double ay, double bx, double by, double z, double reach, Lift lift) {
        const double reach2 = reach * reach;
        const int i0 = std::max(0, static_cast<int>(std::floor((std::min(ax, bx) - reach - x0_) / cell_)));
        const int i1 = std::min(nx_ - 1, static_cast<int>(std::ceil((std::max(ax, bx) + reach - x0_) / cell_)));
        const int j0 = std::max(0, static_cast<int>(std::floor((std::min(ay, by) - reach - y0_) / cell_)));
        const int j1 = std::min(ny_ - 1, static_cast<int>(std::ceil((std::max(ay, by) + reach - y0_) / cell_)));
        const double ex = bx - ax, ey = by - ay, e2 = ex * ex + ey * ey;
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                double& h = z_[index(i, j)];
                if (z >= h) continue;
                double u = e2 > 0 ? ((x(i) - ax) * ex + (y(j) - ay) * ey) / e2 : 0.0;
                u = std::clamp(u, 0.0, 1.0);
                const double dx = x(i) - (ax + u * ex), dy = y(j) - (ay + u * ey);
                const double d2 = dx * dx + dy * dy;
                if (d2 > reach2) continue;
                const double lowered = z + lift(d2, reach);
                if (lowered >= h) continue;
                if (tracking_) {
                    // The first time a move lowers a cell, its height before the move.
                    const std::size_t cell = index(i, j);
                    if (saved_.size() != z_.size()) saved_.assign(z_.size(), 0.0), mark_.assign(z_.size(), 0);
                    if (mark_[cell] != touch_id_) {
                        mark_[cell] = touch_id_;
                        saved_[cell] = h;
                        touched_.push_back(cell);
                    }
                }
                h = lowered;
            }
        }
    }

    double x0_, y0_, cell_;
    int nx_, ny_;
    std::vector<double> z_;
    // What cut_ball_measuring keeps of the move it replays.
    bool tracking_ = false;
    std::size_t touch_id_ = 1;
    std::vector<std::size_t> mark_;
    std::vector<double> saved_;
    std::vector<std::size_t> touched_;
};

inline void StockGrid::cut_ball(const std::vector<CanonMove>& moves, double radius) {
    sweep(moves, radius, ball_lift(radius));
}

/// Where one program took the most from the stock another left.
struct DeepestRemoval {
    double depth = 0.0;      // largest drop of a cell, mm
    double x = 0, y = 0;     // the cell
    double before = 0, after = 0;
    double area_over = 0.0;  // mm^2 of cells that dropped by more than the limit
};

/// The largest drop from `before` to `after` over the grid (same grid), and the
/// area of the cells that dropped by more than `limit`. A cell counts only down
/// to `floor(x, y)` (the model's top, say), where that is higher than `after`.
template <typename Floor>
DeepestRemoval deepest_removal(const StockGrid& before, const StockGrid& after, double limit, Floor floor) {
    DeepestRemoval worst;
    for (int j = 0; j < before.ny(); ++j) {
        for (int i = 0; i < before.nx(); ++i) {
            double drop = before.at(i, j) - after.at(i, j);
            if (drop <= limit && drop <= worst.depth) continue;
            const double bottom = std::max(after.at(i, j), floor(before.x(i), before.y(j)));
            drop = before.at(i, j) - bottom;
            if (drop > limit) worst.area_over += before.cell() * before.cell();
            if (drop > worst.depth) {
                worst.depth = drop;
                worst.x = before.x(i);
                worst.y = before.y(j);
                worst.before = before.at(i, j);
                worst.after = bottom;
            }
        }
    }
    return worst;
}

}  // namespace ormavex::stock_test
