// Machining acceptance of the `finish` and `relief` programs: the written G-code
// is read back and the cutter is swept along every move against the true
// triangle mesh of the model (not against our own height grid). A finishing
// program must not dip into the model, must come down to the surface wherever
// the ball can reach it, and roughing must leave the material that has to stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../file_io/stl_test_support.h"
#include "../../support/cutter_reach.h"
#include "../../support/gcode_program.h"
#include "../../support/mesh_builders.h"
#include "../../support/model_builders.h"
#include "../../support/stock_replay.h"
#include "../../support/triangle_grid.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"

using namespace ormavex;
using mesh_test::Triangle;

namespace {

// ---------------------------------------------------------------- models

/// A closed solid whose top is z = f(x, y) over the rectangle, sampled on an
/// n x n grid, standing on z = 0 with vertical side walls.
std::vector<Triangle> height_solid(const std::function<double(double, double)>& f, double x0, double y0, double x1,
                                   double y1, int n) {
    std::vector<Triangle> tris;
    auto px = [&](int i) { return x0 + (x1 - x0) * i / n; };
    auto py = [&](int j) { return y0 + (y1 - y0) * j / n; };
    auto top = [&](int i, int j) { return Vec3{px(i), py(j), f(px(i), py(j))}; };
    auto bottom = [&](int i, int j) { return Vec3{px(i), py(j), 0.0}; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            tris.push_back({top(i, j), top(i + 1, j), top(i + 1, j + 1)});
            tris.push_back({top(i, j), top(i + 1, j + 1), top(i, j + 1)});
            tris.push_back({bottom(i, j), bottom(i + 1, j + 1), bottom(i + 1, j)});
            tris.push_back({bottom(i, j), bottom(i, j + 1), bottom(i + 1, j + 1)});
        }
    }
    // Side walls along the four edges of the rectangle.
    auto wall = [&](Vec3 a, Vec3 b, Vec3 a_low, Vec3 b_low) {
        tris.push_back({a_low, b_low, b});
        tris.push_back({a_low, b, a});
    };
    for (int k = 0; k < n; ++k) {
        wall(top(k, 0), top(k + 1, 0), bottom(k, 0), bottom(k + 1, 0));
        wall(top(k + 1, n), top(k, n), bottom(k + 1, n), bottom(k, n));
        wall(top(0, k + 1), top(0, k), bottom(0, k + 1), bottom(0, k));
        wall(top(n, k), top(n, k + 1), bottom(n, k), bottom(n, k + 1));
    }
    return tris;
}

/// A dome: a sphere cap of radius 8 centred over (13, 12) rising from a 1 mm
/// slab that covers (3, 2)..(23, 22).
std::vector<Triangle> dome_model() {
    return height_solid(
        [](double x, double y) {
            const double r2 = (x - 13) * (x - 13) + (y - 12) * (y - 12);
            return 1.0 + (r2 < 64.0 ? std::sqrt(64.0 - r2) : 0.0);
        },
        3, 2, 23, 22, 40);
}

/// A square pyramid 6 mm high with its apex over (10, 10) on a 1 mm slab over
/// (0, 0)..(20, 20); the grid puts the apex and the ridges on vertices.
std::vector<Triangle> pyramid_model() {
    return height_solid(
        [](double x, double y) { return 1.0 + std::max(0.0, 6.0 - std::max(std::abs(x - 10), std::abs(y - 10))); }, 0,
        0, 20, 20, 20);
}

/// A model made of boxes, each given by its low and high corner.
std::vector<Triangle> boxes(const std::vector<std::pair<Vec3, Vec3>>& corners) {
    std::vector<Triangle> tris;
    for (const auto& [lo, hi] : corners) mesh_test::add_box(tris, lo, hi);
    return tris;
}

/// A stepped block: a 1 mm slab over (5, 4)..(25, 20), an 8 x 6 block rising
/// to 3 mm on it and a 4 x 2 step rising to 4.5 mm on that.
std::vector<Triangle> stepped_model() {
    return boxes({{{5, 4, 0}, {25, 20, 1}}, {{11, 9, 1}, {19, 15, 3}}, {{13, 11, 3}, {17, 13, 4.5}}});
}

/// A 3 mm plate over (0, 0)..(24, 18) with a 6 x 4 mm through hole at
/// (9, 7)..(15, 11), and a 2 mm boss beside it.
std::vector<Triangle> holed_model() {
    return boxes({{{0, 0, 0}, {9, 18, 3}},
                  {{15, 0, 0}, {24, 18, 3}},
                  {{9, 0, 0}, {15, 7, 3}},
                  {{9, 11, 0}, {15, 18, 3}},
                  {{18, 4, 3}, {21, 14, 5}}});
}

std::string write_stl(const ScratchDir& dir, const std::string& name, const std::vector<Triangle>& tris) {
    const std::string path = dir.path(name);
    stl_test::write_ascii_stl(path, tris);
    return path;
}

/// Runs `finish` on the model, written as model.stl in `dir`, into finish.nc
/// there with `options`; the run and the program's path.
std::pair<ProcessResult, std::string> run_finish(const ScratchDir& dir, const std::vector<Triangle>& tris,
                                                 const std::vector<std::string>& options) {
    const std::string nc = dir.path("finish.nc");
    std::vector<std::string> args{"finish", write_stl(dir, "model.stl", tris), nc};
    args.insert(args.end(), options.begin(), options.end());
    return {run_ormavex(args), nc};
}

// ---------------------------------------------------------------- geometry

Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

/// The point of triangle abc closest to p.
Vec3 closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, scale(ab, d1 / (d1 - d3)));
    const Vec3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, scale(ac, d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    const double denom = 1.0 / (va + vb + vc);
    return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

/// The model as a triangle set, with the distances the machining checks need.
class Model : public mesh_test::TriangleGrid {
public:
    using TriangleGrid::TriangleGrid;

    /// Distance from p to the model's surface, looking no further than `reach`
    /// sideways (infinity when nothing is that close).
    double distance(const Vec3& p, double reach) const {
        double best = std::numeric_limits<double>::infinity();
        near(p.x, p.y, reach, [&](const Triangle& t) {
            best = std::min(best, norm(sub(p, closest_on_triangle(p, t[0], t[1], t[2]))));
        });
        return best;
    }

    /// How far a ball of radius r centred at c reaches into the model: r minus
    /// the distance to the surface, or more than r when the centre is itself
    /// inside the material (below the top surface).
    double ball_penetration(const Vec3& c, double r) const {
        const auto t = top(c.x, c.y);
        if (t && c.z < *t - 1e-9) return r + distance(c, r + 1.0);
        // Outside the material only the surface within the radius is reached.
        return r - std::min(distance(c, r), r);
    }

    /// How far a flat end mill of radius r with its tip at `tip` reaches into
    /// the material above the tip's level: r minus the horizontal distance from
    /// its axis to the part of the model that stands higher than tip.z + dz.
    double flat_penetration(const Vec3& tip, double r, double dz) const {
        double best = std::numeric_limits<double>::infinity();
        const double level = tip.z + dz;
        near(tip.x, tip.y, r + 0.5, [&](const Triangle& t) {
            // The part of the triangle above the level, as a polygon in XY.
            std::vector<Vec3> poly;
            for (int k = 0; k < 3; ++k) {
                const Vec3& a = t[k];
                const Vec3& b = t[(k + 1) % 3];
                if (a.z > level) poly.push_back(a);
                if ((a.z > level) != (b.z > level)) poly.push_back(add(a, scale(sub(b, a), (level - a.z) / (b.z - a.z))));
            }
            if (poly.empty()) return;
            best = std::min(best, xy_distance_to_polygon(tip.x, tip.y, poly));
        });
        return r - best;
    }

private:
    static double xy_distance_to_polygon(double x, double y, const std::vector<Vec3>& poly) {
        bool inside = poly.size() >= 3;
        int sign = 0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < poly.size(); ++k) {
            const Vec3& a = poly[k];
            const Vec3& b = poly[(k + 1) % poly.size()];
            const double ex = b.x - a.x, ey = b.y - a.y;
            const double len2 = ex * ex + ey * ey;
            double u = len2 > 0 ? ((x - a.x) * ex + (y - a.y) * ey) / len2 : 0.0;
            u = std::clamp(u, 0.0, 1.0);
            best = std::min(best, std::hypot(x - (a.x + u * ex), y - (a.y + u * ey)));
            const double side = ex * (y - a.y) - ey * (x - a.x);
            const int s = side > 0 ? 1 : (side < 0 ? -1 : 0);
            if (s != 0) {
                if (sign == 0) {
                    sign = s;
                } else if (s != sign) {
                    inside = false;
                }
            }
        }
        // A polygon seen edge-on (a wall) has no inside.
        return inside && sign != 0 ? 0.0 : best;
    }
};

// ---------------------------------------------------------------- programs

/// One move of a program: the word that made it (0 rapid, 1 cutting) and its
/// two end points in program coordinates.
struct Move {
    int kind = 0;
    Vec3 from, to;
    double feed = 0;
    int line = 0;
};

struct Program {
    std::vector<std::string> lines;  // code of each line, comments removed
    std::vector<Move> moves;
    std::optional<double> z_at_first_sideways;  // where the tool stood when X or Y first moved
    std::size_t zero_length = 0;                 // feed moves that end where they start
    std::string first_zero_length;               // the first few of them
};

/// A milling program as these checks walk it. The start position is unknown
/// until all three axes have been given; moves before that are not recorded.
Program parse_program(const std::string& text) {
    const gcode_test::Program read = gcode_test::read_program(text);
    Program prog{read.code, {}, {}, 0, {}};
    prog.zero_length = gcode_test::count_zero_length_moves(read, &prog.first_zero_length);
    for (const gcode_test::Move& m : read.moves) {
        if ((m.words.x || m.words.y) && !prog.z_at_first_sideways)
            prog.z_at_first_sideways = m.known.z ? m.from.z : -1e9;
        const int kind = m.rapid() ? 0 : m.cutting() ? 1 : -1;
        if (m.known.all())
            prog.moves.push_back({kind, {m.from.x, m.from.y, m.from.z}, {m.to.x, m.to.y, m.to.z}, m.feed, m.line});
    }
    return prog;
}

/// Points along a move, no further apart than `step`, both ends included.
template <typename F>
void along(const Move& m, double step, F&& visit) {
    const double len = norm(sub(m.to, m.from));
    const int n = std::max(1, static_cast<int>(std::ceil(len / step)));
    for (int k = 0; k <= n; ++k) visit(add(m.from, scale(sub(m.to, m.from), static_cast<double>(k) / n)));
}

/// The worst ball penetration over all cutting moves, with where it happened.
struct Worst {
    double amount = -std::numeric_limits<double>::infinity();
    Vec3 where{};
    int line = 0;
    void take(double a, const Vec3& p, int l) {
        if (a > amount) {
            amount = a;
            where = p;
            line = l;
        }
    }
};

std::string describe(const Worst& w) {
    std::ostringstream s;
    s << w.amount << " mm at (" << w.where.x << ", " << w.where.y << ", " << w.where.z << "), program line " << w.line;
    return s.str();
}

/// Deepest reach of a ball (radius r, tip at the programmed point) into the
/// model over every cutting move, looked at every `step` mm along each move;
/// `shift` turns program into model coordinates.
Worst ball_gouge(const Program& prog, const Model& model, double r, const Vec3& shift, double step = 0.05) {
    Worst worst;
    for (const auto& m : prog.moves) {
        if (m.kind != 1) continue;
        along(m, step, [&](const Vec3& p) {
            const Vec3 centre = add(add(p, shift), {0, 0, r});
            worst.take(model.ball_penetration(centre, r), p, m.line);
        });
    }
    return worst;
}

/// The points of the model's top that a ball of radius r can touch (its centre
/// above the point along the surface normal clears the model), sampled every
/// `step` mm over the model's XY bounds, with the surface slope no steeper than
/// `max_slope_deg`. Returned as (point, normal) pairs.
std::vector<std::pair<Vec3, Vec3>> reachable_surface(const Model& model, double r, double step, double max_slope_deg) {
    std::vector<std::pair<Vec3, Vec3>> out;
    const double h = 0.01;
    const double cos_limit = std::cos(max_slope_deg * M_PI / 180.0);
    for (double x = model.lo().x + step / 2; x < model.hi().x; x += step) {
        for (double y = model.lo().y + step / 2; y < model.hi().y; y += step) {
            const auto z = model.top(x, y);
            const auto zx = model.top(x + h, y), zy = model.top(x, y + h);
            if (!z || !zx || !zy) continue;
            Vec3 n = cross({h, 0, *zx - *z}, {0, h, *zy - *z});
            n = scale(n, 1.0 / norm(n));
            if (n.z < cos_limit) continue;
            const Vec3 p{x, y, *z};
            const Vec3 centre = add(p, scale(n, r));
            if (model.distance(centre, r + 1.0) < r - 1e-6) continue;
            out.push_back({p, n});
        }
    }
    return out;
}

/// For each reachable surface point, how far the nearest ball of the program's
/// cutting moves stays from it; the worst (largest) such gap.
Worst reach_gap(const Program& prog, const std::vector<std::pair<Vec3, Vec3>>& surface, double r, const Vec3& shift) {
    // Ball centres along the cutting moves, bucketed by XY.
    const double cell = 1.0;
    std::map<std::pair<int, int>, std::vector<Vec3>> buckets;
    for (const auto& m : prog.moves) {
        if (m.kind != 1) continue;
        along(m, 0.05, [&](const Vec3& p) {
            const Vec3 c = add(add(p, shift), {0, 0, r});
            buckets[{static_cast<int>(std::floor(c.x / cell)), static_cast<int>(std::floor(c.y / cell))}].push_back(c);
        });
    }
    Worst worst;
    for (const auto& [p, n] : surface) {
        double best = std::numeric_limits<double>::infinity();
        const int i = static_cast<int>(std::floor(p.x / cell)), j = static_cast<int>(std::floor(p.y / cell));
        for (int di = -2; di <= 2; ++di) {
            for (int dj = -2; dj <= 2; ++dj) {
                auto it = buckets.find({i + di, j + dj});
                if (it == buckets.end()) continue;
                for (const auto& c : it->second) best = std::min(best, norm(sub(c, p)) - r);
            }
        }
        worst.take(best, p, 0);
    }
    return worst;
}

/// The shape of a milling program as a machine runs it: units and absolute
/// mode first, the spindle started before the first cut, the tool at safe
/// height before it moves sideways, no sideways rapid below safe height over
/// the model, a feed word in force for every cut, spindle stop then end.
void expect_sound_program(const Program& prog, const Model& model, const Vec3& shift, double safe_z,
                          const std::vector<double>& allowed_feeds, const std::string& name) {
    SCOPED_TRACE(name);
    auto first_line = [&](const std::function<bool(const std::string&)>& pred) -> long {
        for (std::size_t k = 0; k < prog.lines.size(); ++k) {
            if (pred(prog.lines[k])) return static_cast<long>(k);
        }
        return -1;
    };
    auto starts = [](const std::string& w) {
        return [w](const std::string& l) {
            std::istringstream s(l);
            std::string first;
            s >> first;
            return first == w;
        };
    };
    const long g21 = first_line(starts("G21")), g90 = first_line(starts("G90")), m3 = first_line(starts("M3"));
    const long first_cut = first_line(starts("G1"));
    long m5 = -1, m30 = -1;
    for (std::size_t k = 0; k < prog.lines.size(); ++k) {
        if (starts("M5")(prog.lines[k])) m5 = static_cast<long>(k);
        if (starts("M30")(prog.lines[k])) m30 = static_cast<long>(k);
    }
    ASSERT_GE(g21, 0);
    ASSERT_GE(g90, 0);
    ASSERT_GE(m3, 0);
    ASSERT_GE(first_cut, 0);
    ASSERT_GE(m5, 0);
    ASSERT_GE(m30, 0);
    EXPECT_LT(g21, first_cut);
    EXPECT_LT(g90, first_cut);
    EXPECT_LT(m3, first_cut);
    EXPECT_LT(m5, m30);
    // Nothing cuts after the spindle stops for good.
    for (const auto& m : prog.moves) {
        if (m.kind == 1) {
            EXPECT_LT(m.line - 1, m5) << "cut after the final spindle stop, line " << m.line;
        }
    }
    // Every cut has a feed from the program's feed set; the first XY move
    // starts from safe height.
    ASSERT_TRUE(prog.z_at_first_sideways);
    EXPECT_GE(*prog.z_at_first_sideways, safe_z - 1e-9) << "first sideways move starts below safe Z";
    std::size_t bad_rapids = 0, bad_feeds = 0;
    std::string first_bad;
    for (const auto& m : prog.moves) {
        const bool sideways = std::hypot(m.to.x - m.from.x, m.to.y - m.from.y) > 1e-9;
        if (m.kind == 1) {
            if (std::find(allowed_feeds.begin(), allowed_feeds.end(), m.feed) == allowed_feeds.end()) ++bad_feeds;
            continue;
        }
        if (!sideways) continue;
        // A rapid that moves sideways below safe Z: allowed only when the
        // whole move stays clear of the model's area.
        if (std::min(m.from.z, m.to.z) < safe_z - 1e-9) {
            bool over_model = false;
            along(m, 0.1, [&](const Vec3& p) {
                const Vec3 q = add(p, shift);
                if (model.top(q.x, q.y)) over_model = true;
            });
            if (over_model) {
                ++bad_rapids;
                if (first_bad.empty()) first_bad = "line " + std::to_string(m.line);
            }
        }
    }
    EXPECT_EQ(bad_rapids, 0u) << "rapid below safe Z over the model, first at " << first_bad;
    EXPECT_EQ(bad_feeds, 0u) << "cuts without one of the program's feed rates";
    EXPECT_EQ(prog.zero_length, 0u) << "feed moves that end where they start:\n" << prog.first_zero_length;
}

// ---------------------------------------------------------------- tolerances
//
// The finishing engines sample the model on a grid of spacing s (the sampling
// resolution) and lift the tool by the shape of the ball over those samples.
// What they cannot see is bounded as follows, in terms of the normal distance
// by which the ball may come too close to (or stay off) the true surface:
//  - the model is known only at grid nodes: a convex edge or corner (a wall's
//    top, an apex, a ridge) may lie up to a cell's diagonal, s * sqrt(2), from
//    the nearest node that sees the material behind it;
//  - between two programmed points, and between two grid rows, the tool moves
//    on a straight line between positions that each clear the surface; a point
//    of a grid cell lies within s / sqrt(2) of its corners, so a ball centre
//    between them comes no more than s^2 / (2 r) closer to any surface point;
//  - coordinates are written with 3 decimals: 0.0005 * sqrt(3) < 0.001.
double finishing_tolerance(double s, double r) { return s * std::sqrt(2.0) + s * s / (2.0 * r) + 0.001; }

// The distance by which a ball of radius r stays off a surface point between
// two rows w apart on a slope of at most `slope_deg` (the rows lie w apart in
// XY, so w / cos(slope) apart along the surface): the scallop height.
double scallop(double w, double r, double slope_deg) {
    const double half = w / std::cos(slope_deg * M_PI / 180.0) / 2.0;
    return r - std::sqrt(r * r - half * half);
}

struct FinishCase {
    std::string name;
    std::function<std::vector<Triangle>()> model;
    std::vector<std::string> options;  // beyond the tool diameter
    double diameter;
    double sampling;  // the sampling resolution the run uses
    double stepover;  // row spacing, mm
};

}  // namespace

// ---------------------------------------------------------------- finish

TEST(FinishMachining, BallStaysOutOfTheModelAndReachesItsSurface) {
    const FinishCase cases[] = {
        {"dome parallel_x", dome_model, {"--stepover", "0.15"}, 3.0, 0.15, 0.45},
        {"dome parallel_y", dome_model, {"--strategy", "parallel_y", "--stepover", "0.15"}, 3.0, 0.15, 0.45},
        {"dome raster 30deg",
         dome_model,
         {"--strategy", "raster_angle", "--raster-angle", "30", "--stepover", "0.15"},
         3.0,
         0.15,
         0.45},
        {"pyramid", pyramid_model, {"--stepover", "0.2", "--sampling-resolution", "0.1"}, 4.0, 0.1, 0.8},
        {"stepped block", stepped_model, {"--stepover", "0.2"}, 2.0, 0.1, 0.4},
        // Scan lines 0.7 mm apart with the model sampled every 0.1 mm: what lies
        // between two scan lines must still lift the ball.
        {"stepped block raster 30deg",
         stepped_model,
         {"--strategy", "raster_angle", "--raster-angle", "30", "--stepover", "0.35"},
         2.0,
         0.1,
         0.7},
        {"plate with hole", holed_model, {"--strategy", "parallel_y", "--stepover", "0.2"}, 2.0, 0.1, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        std::vector<std::string> options{"--tool-diameter", std::to_string(c.diameter), "--safe-z", "4"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto [run, nc] = run_finish(dir, tris, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Program prog = parse_program(read_file(nc));
        ASSERT_FALSE(prog.moves.empty());
        const Model model(tris);
        // Program z is measured from the model's top; x and y are the model's.
        const Vec3 shift{0, 0, model.hi().z};
        const double r = c.diameter / 2.0;
        const double tol = finishing_tolerance(c.sampling, r);

        const Worst gouge = ball_gouge(prog, model, r, shift);
        EXPECT_LE(gouge.amount, tol) << "ball gouges " << describe(gouge) << " (allowed " << tol << ")";

        const auto surface = reachable_surface(model, r, 0.25, 45.0);
        ASSERT_GT(surface.size(), 100u);
        const double bound = scallop(c.stepover, r, 45.0) + tol;
        const Worst gap = reach_gap(prog, surface, r, shift);
        EXPECT_LE(gap.amount, bound) << "surface left " << describe(gap) << " (allowed " << bound << ")";

        expect_sound_program(prog, model, shift, 4.0, {800.0, 100.0}, c.name);
    }
}

// ---------------------------------------------------------------- relief

namespace {

struct ReliefCase {
    std::string name;
    std::function<std::vector<Triangle>()> model;
    std::vector<std::string> options;
    double board_above;  // board material above the model's top (depth difference)
    double offset_x, offset_y;
    double finish_diameter, finish_sampling, finish_stepover;
    double rough_diameter;
    double stock = 0.0;   // material the roughing must leave around the model, mm
    bool v_bit = false;   // a 30-degree V-bit finishes instead of the ball nose
};

/// The reach of a flat end mill into the material that must stay: r minus the
/// XY distance from its axis to the model above the tip (0.01 mm above, so that
/// a floor cut exactly at a plateau's height is not counted).
Worst flat_gouge(const Program& prog, const Model& model, double r, const Vec3& shift) {
    Worst worst;
    for (const auto& m : prog.moves) {
        if (m.kind != 1) continue;
        along(m, 0.05, [&](const Vec3& p) { worst.take(model.flat_penetration(add(p, shift), r, 0.01), p, m.line); });
    }
    return worst;
}

/// The model's top sampled every `step` mm, a dense stand-in for the mesh where
/// an exact test is not at hand (the cone of a V-bit).
struct FineHeights {
    double x0 = 0, y0 = 0, step = 0;
    int nx = 0, ny = 0;
    std::vector<double> z;  // NaN outside the model
    FineHeights(const Model& model, double step_) : x0(model.lo().x), y0(model.lo().y), step(step_) {
        nx = static_cast<int>((model.hi().x - x0) / step) + 1;
        ny = static_cast<int>((model.hi().y - y0) / step) + 1;
        z.resize(static_cast<std::size_t>(nx * ny));
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                const auto t = model.top(x0 + i * step, y0 + j * step);
                z[static_cast<std::size_t>(j * nx + i)] = t ? *t : std::nan("");
            }
        }
    }
};

/// The reach of a V-bit (tip diameter `tip`, included angle `angle_deg`, cutting
/// diameter `max_dia`) into the model, measured sideways: at each height above
/// its tip the cone's radius minus the distance from its axis to the model
/// there, over the dense samples of the model's top.
Worst cone_gouge(const Program& prog, const FineHeights& h, double tip, double angle_deg, double max_dia,
                 const Vec3& shift) {
    const double slope = std::tan(angle_deg / 2.0 * M_PI / 180.0);
    const double reach = max_dia / 2.0;
    const int span = static_cast<int>(std::ceil(reach / h.step));
    Worst worst;
    for (const auto& m : prog.moves) {
        if (m.kind != 1) continue;
        along(m, 0.05, [&](const Vec3& p) {
            const Vec3 q = add(p, shift);
            const int ci = static_cast<int>(std::lround((q.x - h.x0) / h.step));
            const int cj = static_cast<int>(std::lround((q.y - h.y0) / h.step));
            for (int j = std::max(0, cj - span); j <= std::min(h.ny - 1, cj + span); ++j) {
                for (int i = std::max(0, ci - span); i <= std::min(h.nx - 1, ci + span); ++i) {
                    const double zs = h.z[static_cast<std::size_t>(j * h.nx + i)];
                    if (std::isnan(zs) || zs <= q.z) continue;
                    const double d = std::hypot(h.x0 + i * h.step - q.x, h.y0 + j * h.step - q.y);
                    const double radius = std::min(reach, tip / 2.0 + (zs - q.z) * slope);
                    if (d <= reach) worst.take(radius - d, p, m.line);
                }
            }
        });
    }
    return worst;
}

}  // namespace

TEST(ReliefMachining, RoughingKeepsTheModelAndFinishingFollowsIt) {
    const ReliefCase cases[] = {
        // Finishing in the background process while the roughing is built.
        {"dome with contour and tabbed frame",
         dome_model,
         {"--frame-type", "cutout_with_tabs"},
         0.0, 0.0, 0.0, 3.0, 0.15, 0.45, 3.175},
        {"pyramid under 2 mm of board, shifted",
         pyramid_model,
         {"--board-height", "9", "--offset-x", "5", "--offset-y", "-3", "--finish-strategy", "parallel_y",
          "--frame-type", "cutout", "--finish-resolution", "0.1", "--sequential-finishing"},
         2.0, 5.0, -3.0, 3.0, 0.1, 0.45, 2.0},
        {"stepped block, angled finish",
         stepped_model,
         {"--finish-strategy", "raster_angle", "--finish-angle", "30", "--layer-height", "0.5", "--depth-per-pass",
          "0.5", "--sequential-finishing"},
         0.0, 0.0, 0.0, 2.0, 0.1, 0.3, 3.175},
        {"plate with hole", holed_model, {}, 0.0, 0.0, 0.0, 2.0, 0.1, 0.3, 2.0},
        // The rectangle relief leaves the finishing radius of stock around the
        // model and finishes only over the model's projection.
        {"dome rectangle relief",
         dome_model,
         {"--cut-style", "rectangle_relief", "--material-width", "60", "--material-height", "50", "--padding-left", "3",
          "--padding-right", "3", "--padding-top", "3", "--padding-bottom", "2"},
         0.0, 0.0, 0.0, 3.0, 0.18, 0.45, 2.0, 1.5},
        {"stepped block rectangle relief",
         stepped_model,
         {"--cut-style", "rectangle_relief", "--material-width", "60", "--material-height", "50", "--padding-left", "4",
          "--padding-right", "4", "--padding-top", "4", "--padding-bottom", "4", "--layer-height", "0.5"},
         0.0, 0.0, 0.0, 2.0, 0.12, 0.3, 2.0, 1.0},
        // V-bit finishing: its stepover is in millimetres.
        {"pyramid V-bit", pyramid_model, {"--finish-tool-type", "v_bit", "--sequential-finishing"}, 0.0, 0.0, 0.0, 1.0, 0.05, 0.2, 2.0, 0.0, true},
        {"stepped block V-bit", stepped_model, {"--finish-tool-type", "v_bit"}, 0.0, 0.0, 0.0, 1.0, 0.05, 0.2, 3.175, 0.0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        const std::string stl = write_stl(dir, "model.stl", tris);
        const std::string out = dir.path("job");
        std::vector<std::string> args{"relief", stl, out,
                                      "--finish-tool", std::to_string(c.finish_diameter),
                                      "--rough-tool", std::to_string(c.rough_diameter),
                                      "--finish-stepover",
                                      std::to_string(c.v_bit ? c.finish_stepover : c.finish_stepover / c.finish_diameter),
                                      "--safe-z", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_ormavex(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Model model(tris);
        // Program z is measured from the board's top, which lies the depth
        // difference above the model's top; x and y carry the offsets.
        const Vec3 shift{-c.offset_x, -c.offset_y, model.hi().z + c.board_above};

        const Program rough = parse_program(read_file(out + "/roughing.nc"));
        ASSERT_FALSE(rough.moves.empty());
        // No cutter enters kept material by more than 0.01 mm.
        const double rough_tol = 0.01;
        // The cutter grown by the stock to leave must stay out of the model.
        const Worst cut_in = flat_gouge(rough, model, c.rough_diameter / 2.0 + c.stock, shift);
        EXPECT_LE(cut_in.amount, rough_tol) << "roughing cuts into the model or its stock " << describe(cut_in);
        expect_sound_program(rough, model, shift, 4.0, {800.0, 300.0}, "roughing");

        const Program finish = parse_program(read_file(out + "/finishing.nc"));
        ASSERT_FALSE(finish.moves.empty());
        if (c.v_bit) {
            // Tip 0.1 mm, cutting diameter the tool size (1 mm here). The cone is
            // compared sideways with the model's top sampled every 0.02 mm:
            // a corner may lie a sampling cell's diagonal from the engine's
            // nearest sample (s * sqrt(2)) and up to 0.02 / sqrt(2) from ours;
            // between programmed points the cone's reach changes linearly.
            const FineHeights heights(model, 0.02);
            const double cone_tol = c.finish_sampling * std::sqrt(2.0) + 0.02 / std::sqrt(2.0) + 0.001;
            const Worst gouge = cone_gouge(finish, heights, 0.1, 30.0, c.finish_diameter, shift);
            EXPECT_LE(gouge.amount, cone_tol) << "V-bit gouges " << describe(gouge) << " (allowed " << cone_tol << ")";
            expect_sound_program(finish, model, shift, 4.0, {800.0, 300.0}, "finishing");
            continue;
        }
        const double r = c.finish_diameter / 2.0;
        const double tol = finishing_tolerance(c.finish_sampling, r);
        const Worst gouge = ball_gouge(finish, model, r, shift);
        EXPECT_LE(gouge.amount, tol) << "finishing gouges " << describe(gouge) << " (allowed " << tol << ")";
        const auto surface = reachable_surface(model, r, 0.25, 45.0);
        const double bound = scallop(c.finish_stepover, r, 45.0) + tol;
        const Worst gap = reach_gap(finish, surface, r, shift);
        EXPECT_LE(gap.amount, bound) << "surface left " << describe(gap) << " (allowed " << bound << ")";
        expect_sound_program(finish, model, shift, 4.0, {800.0, 300.0}, "finishing");
    }
}

TEST(ReliefMachining, AWideReliefsLayersKeepTheModelAndClearEveryFloorTheCutterReaches) {
    // Waves three times as close as the wavy relief's over 120 x 80 mm, sinking
    // to 1 mm within 6 mm of the edges: the levels of each layer hold
    // thousands of points, and are made strip by strip and joined at the
    // seams. The roughing program is replayed through the interpreter into a
    // stock grid (0.1 mm cells).
    ScratchDir dir;
    const auto height = [](double x, double y) {
        const auto fade = [](double d) { return d >= 6.0 ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * d / 6.0); };
        const double w = fade(std::min(x, 120.0 - x)) * fade(std::min(y, 80.0 - y));
        return 1.0 + w * (mesh_test::wavy_relief_height(3.0 * x, 3.0 * y) - 1.0);
    };
    const auto tris = mesh_test::relief_model(height, 0, 0, 120, 80, 360, 240, true);
    const std::string out = dir.path("job");
    const double r = 3.175 / 2.0;
    const auto run = run_ormavex({"relief", write_stl(dir, "relief.stl", tris), out, "--rough-tool", "3.175",
                                  "--safe-z", "4", "--no-finishing", "--no-edge-contour"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Model model(tris);
    const Program rough = parse_program(read_file(out + "/roughing.nc"));
    ASSERT_FALSE(rough.moves.empty());
    const Vec3 shift{0, 0, model.hi().z};
    // No cutter enters the model by more than 0.01 mm.
    const Worst cut_in = flat_gouge(rough, model, r, shift);
    EXPECT_LE(cut_in.amount, 0.01) << "roughing cuts into the model " << describe(cut_in);
    expect_sound_program(rough, model, shift, 4.0, {800.0, 300.0}, "roughing");

    std::string failure;
    const auto moves = stock_test::replay_program(out + "/roughing.nc", &failure);
    ASSERT_FALSE(moves.empty()) << failure;
    const double cell = 0.1;
    stock_test::StockGrid stock(model.lo().x, model.lo().y, model.hi().x, model.hi().y, cell);
    stock.cut_flat(moves, r);
    // The highest point of the model (program z) in the square of half-side
    // `reach` around each cell: where a flat cutter centred there stands clear.
    const int nx = stock.nx(), ny = stock.ny();
    std::vector<double> top(static_cast<std::size_t>(nx) * ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const auto t = model.top(stock.x(i), stock.y(j));
            top[static_cast<std::size_t>(j) * nx + i] = t ? *t - shift.z : -1e9;
        }
    // The cutter's radius, a cell for the samples and 0.05 mm for the
    // simplification and repair of the rings.
    const int span = static_cast<int>(std::ceil((r + cell + 0.05) / cell));
    // The greatest of `from` within `span` cells along rows (dx 1) or columns.
    const auto spread = [&](const std::vector<double>& from, bool along_rows) {
        std::vector<double> to(from.size());
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int at = along_rows ? i : j, last = (along_rows ? nx : ny) - 1;
                double m = -1e9;
                for (int k = std::max(0, at - span); k <= std::min(last, at + span); ++k)
                    m = std::max(m, from[along_rows ? static_cast<std::size_t>(j) * nx + k
                                                    : static_cast<std::size_t>(k) * nx + i]);
                to[static_cast<std::size_t>(j) * nx + i] = m;
            }
        return to;
    };
    const std::vector<double> square = spread(spread(top, true), false);
    // Every layer (1 mm apart) is cleared wherever the cutter fits at its
    // depth: the stock there is at the layer's floor or below.
    const double deepest = model.lo().z - shift.z;
    std::size_t checked = 0;
    double left = 0.0, left_x = 0.0, left_y = 0.0;
    for (int j = span; j < ny - span; ++j)
        for (int i = span; i < nx - span; ++i) {
            const double clear = square[static_cast<std::size_t>(j) * nx + i];
            // The deepest layer floor above the model around the cell.
            const double floor = -std::floor(-clear + 1e-9);
            if (floor > -1.0 || floor < deepest) continue;
            ++checked;
            if (stock.at(i, j) - floor > left) left = stock.at(i, j) - floor, left_x = stock.x(i), left_y = stock.y(j);
        }
    ASSERT_GT(checked, 100000u);
    EXPECT_LE(left, 1e-6) << "roughing leaves " << left << " mm above the floor it reaches at (" << left_x << ", "
                          << left_y << ")";
}

TEST(ReliefMachining, RoughingOfASurfaceOnlyReliefKeepsTheModelAsItsClosedFormDoes) {
    // Many relief files hold only the top surface. Its plane sections are open
    // lines, yet the roughing must keep everything under the surface, exactly
    // as for the same relief closed with walls and a bottom. Both are checked
    // against the surface itself: a flat end mill whose axis comes closer to
    // the surface above its tip than its radius cuts into the model.
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed relief" : "surface-only relief");
        ScratchDir dir;
        const auto tris = mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40, 60, 40, closed);
        const std::string stl = write_stl(dir, "relief.stl", tris);
        const std::string out = dir.path("job");
        const auto run = run_ormavex({"relief", stl, out, "--rough-tool", "3.175", "--safe-z", "4", "--no-finishing",
                                      "--no-edge-contour"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const auto surface = mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 60, 40, 60, 40, false);
        const Model model(surface);
        const Program rough = parse_program(read_file(out + "/roughing.nc"));
        ASSERT_FALSE(rough.moves.empty());
        const Vec3 shift{0, 0, model.hi().z};
        const Worst cut_in = flat_gouge(rough, model, 3.175 / 2.0, shift);
        EXPECT_LE(cut_in.amount, 0.01) << "roughing cuts into the model " << describe(cut_in);
        expect_sound_program(rough, model, shift, 4.0, {800.0, 300.0}, "roughing");
    }
}

// ---------------------------------------------------------------- acceptance

namespace {

/// A closed relief: rolling hills between 1.5 and 4.5 mm over (0, 0)..(40, 30).
std::vector<Triangle> rolling_relief_model() {
    return height_solid([](double x, double y) { return 3.0 + 1.5 * std::sin(x / 4.0) * std::cos(y / 5.0); }, 0, 0,
                        40, 30, 40);
}

/// A flat-topped gear 6 mm high: 12 trapezoid teeth from a 10 mm root to a
/// 14 mm tip radius around (16, 16), standing on z = 0.
std::vector<Triangle> gear_model() {
    const Vec3 centre{16, 16, 0};
    std::vector<Vec3> rim;
    const int teeth = 12;
    for (int k = 0; k < teeth; ++k) {
        const double a = 2.0 * M_PI * k / teeth, w = 2.0 * M_PI / teeth;
        for (const auto& [f, radius] : std::vector<std::pair<double, double>>{{0.0, 10.0}, {0.2, 14.0}, {0.45, 14.0},
                                                                              {0.65, 10.0}}) {
            rim.push_back({centre.x + radius * std::cos(a + f * w), centre.y + radius * std::sin(a + f * w), 0});
        }
    }
    std::vector<Triangle> tris;
    const double h = 6.0;
    for (std::size_t k = 0; k < rim.size(); ++k) {
        const Vec3 a = rim[k], b = rim[(k + 1) % rim.size()];
        const Vec3 at{a.x, a.y, h}, bt{b.x, b.y, h};
        tris.push_back({Vec3{centre.x, centre.y, h}, at, bt});
        tris.push_back({centre, b, a});
        tris.push_back({a, b, bt});
        tris.push_back({a, bt, at});
    }
    return tris;
}

/// Two 8 mm blocks standing on the model's bounds, (0, 0)..(10, 20) and
/// (20, 0)..(30, 20), with the gap between them roughed down to their feet.
std::vector<Triangle> blocks_model() {
    return boxes({{{0, 0, 0}, {10, 20, 8}}, {{20, 0, 0}, {30, 20, 8}}});
}

/// A 2 mm plaque over (0, 0)..(40, 30) with a bar 4 mm higher across its full
/// width at y 12..18.
std::vector<Triangle> plaque_model() {
    return boxes({{{0, 0, 0}, {40, 30, 2}}, {{0, 12, 2}, {40, 18, 6}}});
}

/// A steep, bunny-like lump on a 1 mm slab over (0, 0)..(36, 30): a body, a
/// head and a tail, each a half sphere whose sides fall vertically at its rim.
std::vector<Triangle> bunny_model() {
    return height_solid(
        [](double x, double y) {
            auto cap = [&](double cx, double cy, double radius, double foot) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                return d2 < radius * radius ? foot + std::sqrt(radius * radius - d2) : 0.0;
            };
            return std::max({1.0, cap(15, 14, 9, 1), cap(25, 20, 5, 6), cap(6, 12, 2.5, 3)});
        },
        0, 0, 36, 30, 90);
}

/// The X and Y extremes of every line that moves the tool, and the numbers of
/// the program's last "; Bounds:" line.
struct StatedBounds {
    std::array<double, 4> moves{};
    std::optional<std::array<double, 4>> stated;
};

StatedBounds program_bounds(const std::string& text) {
    StatedBounds b;
    b.moves = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    const gcode_test::Program prog = gcode_test::read_program(text);
    if (!prog.bounds.empty()) b.stated = prog.bounds.back();
    for (const gcode_test::Move& m : prog.moves) {
        if (m.words.x) {
            b.moves[0] = std::min(b.moves[0], m.to.x);
            b.moves[2] = std::max(b.moves[2], m.to.x);
        }
        if (m.words.y) {
            b.moves[1] = std::min(b.moves[1], m.to.y);
            b.moves[3] = std::max(b.moves[3], m.to.y);
        }
    }
    return b;
}

/// rs274 reads the program through without an error and finds its cuts.
void expect_interpreter_accepts(const std::string& program) {
    const char* rs274 = "/usr/bin/rs274";
    if (!std::filesystem::exists(rs274)) {
        ADD_FAILURE() << "no G-code interpreter at " << rs274 << " (scripts/install-deps.sh installs it)";
        return;
    }
    const std::string canon = program + ".canon";
    const std::string cmd = interpreter_replay_command(program, canon);
    const int raw = std::system(cmd.c_str());
    const std::string out = read_file(canon);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << program << "\n" << out.substr(0, 2000);
    EXPECT_NE(out.find("STRAIGHT_FEED"), std::string::npos) << program;
    EXPECT_EQ(out.find("error"), std::string::npos) << program << "\n" << out.substr(0, 2000);
}

/// The radius of a ball-nose cutter's cross-section at the stock top when its
/// tip is `depth` below it (the shank above the ball is as wide as the ball).
double footprint_radius(double r, double depth) {
    if (depth <= 0) return 0;
    if (depth >= r) return r;
    return std::sqrt(r * r - (r - depth) * (r - depth));
}

/// What a finishing program does to the model: the ball's deepest reach along
/// its rows; by how much any other cutting move (a link between rows, a plunge)
/// reaches deeper than the ends it joins; and how far the cutter, below the
/// stock top, reaches beyond the rectangle roughing cleared (when one is given).
struct FinishingFigures {
    Worst rows, links, outside;
    std::size_t outside_samples = 0;  // samples more than 0.01 mm beyond
};

FinishingFigures measure_finishing(const Program& finish, const Model& model, double r, const Vec3& shift,
                                   bool rows_along_y, const std::optional<std::array<double, 4>>& cleared) {
    FinishingFigures f;
    auto ball_in = [&](const Vec3& p) { return model.ball_penetration(add(add(p, shift), {0, 0, r}), r); };
    for (const auto& m : finish.moves) {
        if (m.kind != 1) continue;
        const bool row = rows_along_y ? (m.from.x == m.to.x && m.from.y != m.to.y)
                                      : (m.from.y == m.to.y && m.from.x != m.to.x);
        const double ends = std::max({0.0, ball_in(m.from), ball_in(m.to)});
        along(m, 0.05, [&](const Vec3& p) {
            const double in = ball_in(p);
            if (row) f.rows.take(in, p, m.line);
            else f.links.take(in - ends, p, m.line);
            const double rho = footprint_radius(r, -p.z);
            if (rho > 0 && cleared) {
                const auto& a = *cleared;
                const double beyond =
                    std::max({a[0] - (p.x - rho), (p.x + rho) - a[2], a[1] - (p.y - rho), (p.y + rho) - a[3]});
                f.outside.take(beyond, p, m.line);
                if (beyond > 0.01) ++f.outside_samples;
            }
        });
    }
    return f;
}

/// The checks every finishing program of the tables passes.
void expect_finishing_keeps_out(const FinishingFigures& f, double tolerance, bool cleared) {
    EXPECT_LE(f.rows.amount, tolerance) << "finishing rows gouge " << describe(f.rows);
    EXPECT_LE(f.links.amount, 0.01) << "a link reaches deeper than the rows it joins by " << describe(f.links);
    if (cleared) {
        EXPECT_EQ(f.outside_samples, 0u) << "finishing cuts stock outside the roughed area by " << describe(f.outside);
    }
}

struct AcceptanceCase {
    std::string name;
    std::function<std::vector<Triangle>()> model;
    std::vector<std::string> options;
    double finish_diameter, finish_sampling, finish_stepover;
    double rough_diameter;
    double stock = 0.0;  // material the roughing leaves around the model, mm
    // The rectangle (model coordinates) outside which the stock stays uncut:
    // the rectangle relief's work area, else the bounds grown by the ring that
    // the edge contour and frame cut.
    std::optional<std::array<double, 4>> work_area = std::nullopt;
};

}  // namespace

TEST(ReliefMachining, AcceptanceTableNoProgramCutsTheModel) {
    const AcceptanceCase cases[] = {
        {"closed relief", rolling_relief_model, {}, 3.0, 0.15, 0.9, 3.175},
        {"gear prism", gear_model, {"--finish-strategy", "parallel_y"}, 3.0, 0.15, 0.9, 3.175},
        // The edge contour runs around bounds that the blocks' walls stand on.
        {"blocks on the bounds", blocks_model, {"--depth-per-pass", "2"}, 3.0, 0.15, 0.9, 6.0},
        // Rows along X on the bar's top are not cut: the link from the last row
        // before it to the first row after it crosses the bar.
        {"plaque with a full-width bar",
         plaque_model,
         {"--frame-type", "cutout_with_tabs", "--sequential-finishing"},
         3.0, 0.15, 0.9, 3.175},
        {"steep bunny-like model", bunny_model, {}, 3.0, 0.15, 0.9, 3.175},
        // Without the contour the layers alone clear around the model: the
        // bounds grown by 1.1 times the roughing tool (3.4925 mm).
        {"closed relief without edge contour", rolling_relief_model, {"--no-edge-contour"}, 3.0, 0.15, 0.9, 3.175, 0.0,
         std::array<double, 4>{-3.4925, -3.4925, 43.4925, 33.4925}},
        {"rectangle relief, padding 0",
         dome_model,
         {"--cut-style", "rectangle_relief", "--material-width", "60", "--material-height", "50"},
         3.0, 0.18, 0.45, 2.0, 1.5, std::array<double, 4>{3, 2, 23, 22}},
        {"rectangle relief, padding 1",
         dome_model,
         {"--cut-style", "rectangle_relief", "--material-width", "60", "--material-height", "50", "--padding-left",
          "1", "--padding-right", "1", "--padding-top", "1", "--padding-bottom", "1"},
         3.0, 0.18, 0.45, 2.0, 1.5, std::array<double, 4>{2, 1, 24, 23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        const std::string stl = write_stl(dir, "model.stl", tris);
        const std::string out = dir.path("job");
        std::vector<std::string> args{"relief",        stl, out, "--finish-tool", std::to_string(c.finish_diameter),
                                      "--rough-tool",  std::to_string(c.rough_diameter), "--finish-stepover",
                                      std::to_string(c.finish_stepover / c.finish_diameter), "--safe-z", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_ormavex(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Model model(tris);
        const Vec3 shift{0, 0, model.hi().z};
        const std::string rough_file = out + "/roughing.nc", finish_file = out + "/finishing.nc";
        expect_interpreter_accepts(rough_file);
        expect_interpreter_accepts(finish_file);

        // Roughing, edge contour and frame: the flat end mill (grown by the
        // stock to leave) stays out of the model.
        const std::string rough_text = read_file(rough_file);
        const Program rough = parse_program(rough_text);
        ASSERT_FALSE(rough.moves.empty());
        const Worst cut_in = flat_gouge(rough, model, c.rough_diameter / 2.0 + c.stock, shift);
        EXPECT_LE(cut_in.amount, 0.01) << "roughing cuts into the model or its stock " << describe(cut_in);
        expect_sound_program(rough, model, shift, 4.0, {800.0, 300.0}, "roughing");
        // Its bounds line covers every move, the contour's and the frame's too.
        const StatedBounds bounds = program_bounds(rough_text);
        ASSERT_TRUE(bounds.stated);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR((*bounds.stated)[k], bounds.moves[k], 1e-9) << "bounds entry " << k;

        // Finishing: the rows along the model (the known limit of the sampled
        // height field), and every other cutting move (links between rows,
        // plunges), which may reach no deeper than the rows it joins.
        const Program finish = parse_program(read_file(finish_file));
        ASSERT_FALSE(finish.moves.empty());
        const double r = c.finish_diameter / 2.0;
        const bool rows_along_y = std::find(c.options.begin(), c.options.end(), "parallel_y") != c.options.end();
        const FinishingFigures f = measure_finishing(finish, model, r, shift, rows_along_y, c.work_area);
        expect_finishing_keeps_out(f, finishing_tolerance(c.finish_sampling, r), c.work_area.has_value());
        expect_sound_program(finish, model, shift, 4.0, {800.0, 300.0}, "finishing");
        std::cout << "[ penetration ] relief, " << c.name << ": finishing rows " << f.rows.amount << " mm, links "
                  << f.links.amount << " mm beyond their ends, roughing " << cut_in.amount << " mm" << std::endl;
    }
}

TEST(FinishMachining, AcceptanceTableNoFinishingMoveCutsTheModel) {
    struct Case {
        std::string name;
        std::function<std::vector<Triangle>()> model;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"closed relief", rolling_relief_model, {}},
        {"gear prism", gear_model, {"--strategy", "parallel_y"}},
        {"blocks on the bounds", blocks_model, {}},
        {"plaque with a full-width bar", plaque_model, {}},
        {"steep bunny-like model", bunny_model, {}},
        {"steep bunny-like model on a 2 mm base", bunny_model, {"--base-thickness", "2"}},
    };
    const double diameter = 3.0, sampling = 0.15;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        std::vector<std::string> options{"--tool-diameter", "3", "--stepover", "0.3", "--safe-z", "4"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto [run, nc] = run_finish(dir, tris, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // The closed model is joined to its base by the union itself.
        EXPECT_EQ(run.out.find("Union操作失败"), std::string::npos);
        EXPECT_EQ(run.out.find("合并失败"), std::string::npos);
        expect_interpreter_accepts(nc);
        const Program prog = parse_program(read_file(nc));
        ASSERT_FALSE(prog.moves.empty());
        const Model model(tris);
        const Vec3 shift{0, 0, model.hi().z};
        const bool rows_along_y = std::find(c.options.begin(), c.options.end(), "parallel_y") != c.options.end();
        const FinishingFigures f = measure_finishing(prog, model, diameter / 2.0, shift, rows_along_y, std::nullopt);
        expect_finishing_keeps_out(f, finishing_tolerance(sampling, diameter / 2.0), false);
        expect_sound_program(prog, model, shift, 4.0, {800.0, 100.0}, c.name);
        std::cout << "[ penetration ] finish, " << c.name << ": rows " << f.rows.amount << " mm, links "
                  << f.links.amount << " mm beyond their ends" << std::endl;
    }
}

// ---------------------------------------------------------------- roughing before finishing

namespace {

/// An upright prism over the closed rim (counter-clockwise), from z0 to z1, its
/// caps fanned from `centre`.
std::vector<Triangle> upright_prism(const std::vector<std::pair<double, double>>& rim, std::pair<double, double> centre,
                                    double z0, double z1) {
    std::vector<Triangle> tris;
    for (std::size_t k = 0; k < rim.size(); ++k) {
        const auto [ax, ay] = rim[k];
        const auto [bx, by] = rim[(k + 1) % rim.size()];
        tris.push_back({Vec3{centre.first, centre.second, z1}, Vec3{ax, ay, z1}, Vec3{bx, by, z1}});
        tris.push_back({Vec3{centre.first, centre.second, z0}, Vec3{bx, by, z0}, Vec3{ax, ay, z0}});
        tris.push_back({Vec3{ax, ay, z0}, Vec3{bx, by, z0}, Vec3{bx, by, z1}});
        tris.push_back({Vec3{ax, ay, z0}, Vec3{bx, by, z1}, Vec3{ax, ay, z1}});
    }
    return tris;
}

/// A regular polygon of `n` corners and radius r around (cx, cy).
std::vector<std::pair<double, double>> regular_rim(double cx, double cy, double r, int n) {
    std::vector<std::pair<double, double>> rim;
    for (int k = 0; k < n; ++k) rim.push_back({cx + r * std::cos(2 * M_PI * k / n), cy + r * std::sin(2 * M_PI * k / n)});
    return rim;
}

/// A disc 40 mm across and 10 mm tall around the origin: its bounds touch it
/// only at four points, and beside each the gap to them is narrower than the
/// roughing tool.
std::vector<Triangle> disc_model() { return upright_prism(regular_rim(0, 0, 20, 128), {0, 0}, 0, 10); }

/// An 8 mm block standing 1.5 mm inside the edges of a 0.5 mm plate over
/// (0, 0)..(30, 20): the plate sets the bounds, the block comes closer to them
/// than the roughing tool is wide.
std::vector<Triangle> block_near_the_bounds_model() {
    return boxes({{{0, 0, 0}, {30, 20, 0.5}}, {{1.5, 1.5, 0.5}, {28.5, 18.5, 8.5}}});
}

/// A hexagonal prism 8 mm tall whose faces lie at the single-precision values
/// of 0.1 and 8.1, as an exported STL holds them: its height is a whole number
/// of layers only to within a float's rounding.
std::vector<Triangle> hexagon_prism_model() {
    return upright_prism(regular_rim(15, 12, 12, 6), {15, 12}, static_cast<double>(0.1f), static_cast<double>(8.1f));
}

/// Two 8 mm blocks 4 mm apart on no plate: the gap between them is narrower
/// than a 6 mm roughing cutter and wide enough for a 3 mm ball.
std::vector<Triangle> blocks_in_a_narrow_gap_model() { return boxes({{{0, 0, 0}, {10, 20, 8}}, {{14, 0, 0}, {24, 20, 8}}}); }

/// The lowest a ball of radius r can take each cell of the rectangle `area`
/// (program Z), over the surface `surface(x, y)` grown sideways by `grow` (a
/// sampled finish may keep that far off a wall): the grown surface opened by the
/// ball, on the grid's cells; +infinity outside the area.
std::vector<double> ball_reach(const stock_test::StockGrid& grid, const std::array<double, 4>& area, double r,
                               double grow, const std::function<double(double, double)>& surface) {
    const int span = static_cast<int>(std::ceil(r / grid.cell()));
    auto inside = [&](int i, int j) { return i >= 0 && j >= 0 && i < grid.nx() && j < grid.ny(); };
    auto profile = [&](int di, int dj) {
        const double d2 = (di * grid.cell()) * (di * grid.cell()) + (dj * grid.cell()) * (dj * grid.cell());
        return d2 < r * r - 1e-9 ? r - std::sqrt(r * r - d2) : std::numeric_limits<double>::infinity();
    };
    // The cells of the area and the ball's reach around them.
    const int i0 = std::max(0, static_cast<int>((area[0] - grid.x(0)) / grid.cell()) - span);
    const int i1 = std::min(grid.nx() - 1, static_cast<int>((area[2] - grid.x(0)) / grid.cell()) + span);
    const int j0 = std::max(0, static_cast<int>((area[1] - grid.y(0)) / grid.cell()) - span);
    const int j1 = std::min(grid.ny() - 1, static_cast<int>((area[3] - grid.y(0)) / grid.cell()) + span);
    const int w = i1 - i0 + 1, h = j1 - j0 + 1;
    std::vector<double> height(static_cast<std::size_t>(w) * h), tip(height.size()), reach(height.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) height[j * w + i] = surface(grid.x(i0 + i), grid.y(j0 + j));
    const int g = static_cast<int>(std::floor(grow / grid.cell()));
    std::vector<double> grown(height);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            for (int dj = -g; dj <= g; ++dj) {
                for (int di = -g; di <= g; ++di) {
                    const int a = i + di, b = j + dj;
                    if (a < 0 || b < 0 || a >= w || b >= h || di * di + dj * dj > g * g) continue;
                    grown[j * w + i] = std::max(grown[j * w + i], height[b * w + a]);
                }
            }
        }
    }
    height = std::move(grown);
    // The lowest tip height over each cell, then the lowest the ball's surface
    // comes from any tip within its radius.
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                double best = pass == 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
                for (int dj = -span; dj <= span; ++dj) {
                    for (int di = -span; di <= span; ++di) {
                        const int a = i + di, b = j + dj;
                        const double lift = profile(di, dj);
                        if (!std::isfinite(lift) || !inside(i0 + a, j0 + b) || a < 0 || b < 0 || a >= w || b >= h) continue;
                        if (pass == 0) best = std::max(best, height[b * w + a] - lift);
                        else best = std::min(best, tip[b * w + a] + lift);
                    }
                }
                (pass == 0 ? tip : reach)[j * w + i] = best;
            }
        }
    }
    std::vector<double> out(static_cast<std::size_t>(grid.nx()) * grid.ny(), std::numeric_limits<double>::infinity());
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const double x = grid.x(i0 + i), y = grid.y(j0 + j);
            if (x >= area[0] && x <= area[2] && y >= area[1] && y <= area[3])
                out[static_cast<std::size_t>(j0 + j) * grid.nx() + (i0 + i)] = reach[j * w + i];
        }
    }
    return out;
}

}  // namespace

TEST(ReliefMachining, FinishingTakesNoMoreThanOneLayerFromWhatRoughingLeft) {
    // Both programs are replayed through the interpreter in machine order into
    // one stock grid (0.05 mm cells): the flat roughing cutter first, then the
    // finishing ball, one move after the other. No finishing move may take more
    // than one layer (the layer height here) from the stock as it stands when
    // the move runs, give or take the finishing engine's own tolerance along the
    // model; and where a case names an area, the finish still comes down to all
    // of the model the ball reaches there.
    struct Case {
        std::string name;
        std::function<std::vector<Triangle>()> model;
        std::vector<std::string> options;
        double layer = 1.0;
        double rough_tool = 3.175;
        double finish_tool = 3.175;
        std::optional<std::array<double, 4>> finished_area{};
        /// How far off a wall the raster may keep the ball there, mm: two samples
        /// across the rows, a row spacing and a sample along them.
        double wall_allowance = 0.0;
    };
    const Case cases[] = {
        {"disc touching its bounds", disc_model, {}},
        {"block near the bounds on a thin plate", block_near_the_bounds_model, {"--finish-strategy", "parallel_y"}},
        {"disc, no edge contour", disc_model, {"--no-edge-contour", "--frame-type", "cutout"}},
        {"rolling relief, half-millimetre layers", rolling_relief_model, {"--layer-height", "0.5"}, 0.5},
        {"gear prism", gear_model, {}},
        {"two blocks in a gap narrower than the roughing tool", blocks_in_a_narrow_gap_model, {}, 1.0, 6.0, 3.0,
         std::array<double, 4>{10, 0.5, 14, 19.5}, 2 * 0.18},
        {"the same, finishing in-process and along Y", blocks_in_a_narrow_gap_model,
         {"--sequential-finishing", "--finish-strategy", "parallel_y"}, 1.0, 6.0, 3.0,
         std::array<double, 4>{10, 0.5, 14, 19.5}, 0.45 + 0.18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        const std::string out = dir.path("job");
        std::vector<std::string> args{"relief", write_stl(dir, "model.stl", tris), out, "--rough-tool",
                                      std::to_string(c.rough_tool), "--finish-tool", std::to_string(c.finish_tool)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_ormavex(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::string failure;
        const auto rough = stock_test::replay_program(out + "/roughing.nc", &failure);
        ASSERT_FALSE(rough.empty()) << failure;
        const auto finish = stock_test::replay_program(out + "/finishing.nc", &failure);
        ASSERT_FALSE(finish.empty()) << failure;

        // The grid covers all the ball can reach: the model's bounds and the
        // ball's radius around them.
        const Model model(tris);
        const double rough_r = c.rough_tool / 2.0, ball_r = c.finish_tool / 2.0, sampling = c.finish_tool * 0.06;
        const double m = ball_r + 1.0;
        stock_test::StockGrid stock(model.lo().x - m, model.lo().y - m, model.hi().x + m, model.hi().y + m, 0.05);
        stock.cut_flat(rough, rough_r);
        const double tolerance = finishing_tolerance(sampling, ball_r);
        const double limit = c.layer + tolerance;
        // Below the model's top the ball cuts the model itself, which the
        // finishing checks above bound; here only the stock around it counts.
        const double shift = model.hi().z;
        auto model_top = [&](double x, double y) {
            const auto top = model.top(x, y);
            return top ? *top - shift : -std::numeric_limits<double>::infinity();
        };
        const auto worst = stock.cut_ball_measuring(finish, ball_r, limit, model_top);
        EXPECT_LE(worst.depth, limit) << "finishing move " << worst.move << " takes " << worst.depth << " mm at ("
                                      << worst.x << ", " << worst.y << "), stock " << worst.before << " -> "
                                      << worst.after << "; " << worst.area_over << " mm^2 more than a layer at once";
        std::cout << "[ removal ] " << c.name << ": one finishing move takes at most " << worst.depth << " mm"
                  << std::endl;

        if (!c.finished_area) continue;
        // Where nothing of the model stands, the floor is the model's lowest point.
        const double floor = model.lo().z - shift;
        const auto reach = ball_reach(stock, *c.finished_area, ball_r, c.wall_allowance,
                                      [&](double x, double y) { return std::max(model_top(x, y), floor); });
        const double allowed = tolerance + scallop(c.finish_tool * 0.15, ball_r, 0.0);
        double left = 0.0, left_x = 0, left_y = 0;
        std::size_t checked = 0;
        for (int j = 0; j < stock.ny(); ++j) {
            for (int i = 0; i < stock.nx(); ++i) {
                const double lowest = reach[static_cast<std::size_t>(j) * stock.nx() + i];
                if (!std::isfinite(lowest)) continue;
                ++checked;
                if (stock.at(i, j) - lowest > left) left = stock.at(i, j) - lowest, left_x = stock.x(i), left_y = stock.y(j);
            }
        }
        ASSERT_GT(checked, 1000u);
        EXPECT_LE(left, allowed) << "the finish leaves " << left << " mm above what the ball reaches at (" << left_x
                                 << ", " << left_y << ")";
    }
}

TEST(ReliefMachining, EveryRoughingLayerIsCutOnce) {
    // A flat-bottomed prism whose height is a whole number of layers: the last
    // layer lies on its bottom, and no second pass repeats it there.
    struct Case {
        std::string name;
        std::function<std::vector<Triangle>()> model;
        std::vector<std::string> options;
        std::size_t layers;
        double bottom;
    };
    const Case cases[] = {
        {"hexagon 8 mm, 1 mm layers", hexagon_prism_model, {}, 8, -8.0},
        {"hexagon 8 mm, 2 mm layers", hexagon_prism_model, {"--layer-height", "2", "--depth-per-pass", "2"}, 4, -8.0},
        {"gear 6 mm, 0.5 mm layers", gear_model, {"--layer-height", "0.5"}, 12, -6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string out = dir.path("job");
        std::vector<std::string> args{"relief", write_stl(dir, "model.stl", c.model()), out, "--no-finishing"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_ormavex(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string rough_file = out + "/roughing.nc";
        expect_interpreter_accepts(rough_file);
        // The depths of the layer passes, in program order.
        std::vector<double> depths;
        std::istringstream in(read_file(rough_file));
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(" Z=");
            if (line.rfind("; Layer ", 0) == 0 && at != std::string::npos) depths.push_back(std::stod(line.substr(at + 3)));
        }
        ASSERT_EQ(depths.size(), c.layers);
        for (std::size_t k = 1; k < depths.size(); ++k) EXPECT_LT(depths[k], depths[k - 1] - 0.25) << "layer " << k;
        EXPECT_DOUBLE_EQ(depths.back(), c.bottom);
    }
}

TEST(ReliefMachining, AJobThatCannotBeRoughedWritesNoProgram) {
    // A roughing that fails for its layers would leave the finishing ball the
    // whole depth of the model in uncut stock; a model without height has no
    // layer at all. Either way the run fails and writes no program.
    struct Case {
        std::string name;
        std::vector<Triangle> model;
        std::vector<std::string> options;
        std::string message;
    };
    std::vector<Triangle> flat{{Vec3{0, 0, 2}, Vec3{10, 0, 2}, Vec3{10, 10, 2}}, {Vec3{0, 0, 2}, Vec3{10, 10, 2}, Vec3{0, 10, 2}}};
    const Case cases[] = {
        {"a roughing tool too small to plan", disc_model(), {"--rough-tool", "1e-300"}, "Error: Roughing failed for 10 layer file(s), first slice_0009_-1.00mm.svg: "},
        {"the same, finishing in-process", disc_model(), {"--rough-tool", "1e-7", "--sequential-finishing"}, "Error: Roughing failed for 10 layer file(s), first slice_0009_-1.00mm.svg: "},
        {"a flat model", flat, {}, "ValueError: 未找到包含模型数据的层"},
        {"a flat model, finishing only", flat, {"--no-roughing"}, "ValueError: 未找到包含模型数据的层"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string out = dir.path("job");
        std::vector<std::string> args{"relief", write_stl(dir, "model.stl", c.model), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_ormavex(args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find("COMPLETED"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out + "/roughing.nc"));
        EXPECT_FALSE(std::filesystem::exists(out + "/finishing.nc"));
    }
}

// ---------------------------------------------------------------- steep walls

namespace {

/// A 1 mm slab over (0, 0)..(30, 24) carrying a flat-topped mound 5 mm high
/// whose sides fall at `slope_deg` from a 8 x 6 mm top around (15, 12).
std::vector<Triangle> steep_mound_model(double slope_deg) {
    const double run = 5.0 / std::tan(slope_deg * M_PI / 180.0);
    return height_solid(
        [run](double x, double y) {
            const double out = std::max(std::abs(x - 15.0) - 4.0, std::abs(y - 12.0) - 3.0);
            return 1.0 + 5.0 * std::clamp(1.0 - out / run, 0.0, 1.0);
        },
        0, 0, 30, 24, 60);
}

struct SteepCase {
    std::string name;
    std::function<std::vector<Triangle>()> model;
    std::vector<std::string> options;  // the strategy, when not the default
    bool relief = false;               // also run through the relief command
};

/// Models whose walls stand upright or nearly so, and a smooth one.
std::vector<SteepCase> steep_cases() {
    return {
        {"plaque with a full-width bar (upright walls)", plaque_model, {}, true},
        {"bar along the passes, rows along Y", plaque_model, {"parallel_y"}},
        {"blocks on the bounds", blocks_model, {}},
        {"gear prism", gear_model, {}, true},
        {"mound with 70 degree sides", [] { return steep_mound_model(70.0); }, {}},
        {"mound with 85 degree sides", [] { return steep_mound_model(85.0); }, {}, true},
        {"mound with 80 degree sides, angled passes", [] { return steep_mound_model(80.0); }, {"raster_angle"}},
        {"steep bunny-like model", bunny_model, {}, true},
        {"closed relief", rolling_relief_model, {}},
    };
}

/// The finishing program (replayed by rs274 as well) keeps its 3.175 mm ball
/// within 0.02 mm of the model, in space, anywhere along its cutting moves,
/// looked at every 0.01 mm.
void expect_ball_within_two_hundredths(const std::string& program, const std::vector<Triangle>& tris,
                                       const std::string& what) {
    const double limit = 0.02, radius = 3.175 / 2.0;
    expect_interpreter_accepts(program);
    const Program prog = parse_program(read_file(program));
    ASSERT_FALSE(prog.moves.empty());
    const Model model(tris);
    const Worst reach = ball_gouge(prog, model, radius, {0, 0, model.hi().z}, 0.01);
    EXPECT_LE(reach.amount, limit) << "the ball reaches into the model " << describe(reach);
    std::cout << "[ penetration ] " << what << ": " << reach.amount << " mm" << std::endl;
}

}  // namespace

TEST(FinishMachining, BallStaysWithinTwoHundredthsOfSteepWallsAtTheDefaultSampling) {
    for (const auto& c : steep_cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        std::vector<std::string> options{"--tool-diameter", "3.175"};
        if (!c.options.empty()) options.insert(options.end(), {"--strategy", c.options[0]});
        const auto [run, nc] = run_finish(dir, tris, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        expect_ball_within_two_hundredths(nc, tris, "finish at the default sampling, " + c.name);
    }
}

TEST(ReliefMachining, FinishingBallStaysWithinTwoHundredthsOfSteepWallsAtTheDefaultSampling) {
    for (const auto& c : steep_cases()) {
        if (!c.relief) continue;
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        const std::string out = dir.path("job");
        std::vector<std::string> args{"relief", write_stl(dir, "model.stl", tris), out, "--sequential-finishing"};
        if (!c.options.empty()) args.insert(args.end(), {"--finish-strategy", c.options[0]});
        const auto run = run_ormavex(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        expect_ball_within_two_hundredths(out + "/finishing.nc", tris, "relief finishing at the default sampling, " + c.name);
    }
}

namespace {

/// The finishing cutter of a table case: the 3.175 mm ball, or a 6 mm V-bit
/// with its 0.1 mm tip flat, of the included angle given.
struct FinishingCutter {
    double v_bit_angle = 0.0;  // 0 for the ball
    std::vector<std::string> options() const {
        if (v_bit_angle == 0.0) return {};
        return {"--finish-tool-type", "v_bit", "--finish-tool", "6", "--v-bit-angle", std::to_string(v_bit_angle),
                "--finish-stepover", "0.3"};
    }
};

struct ExactCase {
    std::string name;
    std::function<std::vector<Triangle>()> model;
    bool relief = true;  // else the finish command, which has the ball only
    std::vector<std::string> options;
    FinishingCutter cutter;
    Vec3 offset{};  // program position less model position
};

/// The Rectangle Relief of the test gear (2..30 in X and Y) on 38 mm material
/// with 5 mm of padding all round, the model moved 3 mm in X and Y.
std::vector<std::string> rectangle_relief_of_the_gear(const std::string& angle) {
    return {"--cut-style",      "rectangle_relief", "--material-width",  "38", "--material-height", "38",
            "--padding-left",   "5",                "--padding-right",   "5",  "--padding-top",     "5",
            "--padding-bottom", "5",                "--offset-x",        "3",  "--offset-y",        "3",
            "--finish-strategy", "raster_angle",    "--finish-angle",    angle};
}

}  // namespace

TEST(ReliefMachining, EveryFinishingStrategyAndToolStaysWithinTwoHundredthsOfTheTrueTriangles) {
    // Each program replayed by rs274 and walked every 0.01 mm along every
    // cutting move, the true cutter (the ball's sphere; the V-bit's cone and
    // tip flat out to its 6 mm cutting diameter) against the true triangles.
    const FinishingCutter ball, v60{60.0}, v90{90.0};
    const ExactCase cases[] = {
        {"gear in Rectangle Relief, passes at 30 degrees", gear_model, true, rectangle_relief_of_the_gear("30"), ball,
         {3, 3, 0}},
        {"gear in Rectangle Relief, passes at 60 degrees", gear_model, true, rectangle_relief_of_the_gear("60"), ball,
         {3, 3, 0}},
        {"peaks and knife-edge ridges, 60 degree V-bit", mesh_test::peaks_and_ridges_model, true, {}, v60},
        {"peaks and knife-edge ridges, 90 degree V-bit", mesh_test::peaks_and_ridges_model, true, {}, v90},
        {"peaks and knife-edge ridges, 90 degree V-bit, passes at 30 degrees", mesh_test::peaks_and_ridges_model,
         true, {"--finish-strategy", "raster_angle", "--finish-angle", "30"}, v90},
        // Fins 0.1 to 0.3 mm thick, thinner than a grid step, some turned off
        // the passes: the grid misses them, or their ends, altogether.
        {"thin fins, passes at 30 degrees", mesh_test::thin_fins_model, true,
         {"--finish-strategy", "raster_angle", "--finish-angle", "30"}, ball},
        {"thin fins, finish passes at 20 degrees", mesh_test::thin_fins_model, false,
         {"--strategy", "raster_angle", "--raster-angle", "20"}, ball},
        {"thin fins, 60 degree V-bit", mesh_test::thin_fins_model, true, {}, v60},
    };
    const double limit = 0.02, radius = 3.175 / 2.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tris = c.model();
        const std::string stl = write_stl(dir, "model.stl", tris);
        std::string program;
        if (c.relief) {
            const std::string out = dir.path("job");
            std::vector<std::string> args{"relief", stl, out, "--sequential-finishing"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const std::vector<std::string> tool = c.cutter.options();
            args.insert(args.end(), tool.begin(), tool.end());
            const auto run = run_ormavex(args);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            program = out + "/finishing.nc";
        } else {
            std::vector<std::string> options{"--tool-diameter", "3.175"};
            options.insert(options.end(), c.options.begin(), c.options.end());
            const auto [run, nc] = run_finish(dir, tris, options);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            program = nc;
        }
        expect_interpreter_accepts(program);
        const Program prog = parse_program(read_file(program));
        ASSERT_FALSE(prog.moves.empty());
        const Model model(tris);
        const Vec3 shift{-c.offset.x, -c.offset.y, model.hi().z};
        const mesh_test::Cone cone{0.05, std::tan(c.cutter.v_bit_angle / 2.0 * M_PI / 180.0), 3.0};
        Worst reach;
        std::size_t samples_over = 0;
        for (const auto& m : prog.moves) {
            if (m.kind != 1) continue;
            along(m, 0.01, [&](const Vec3& p) {
                const Vec3 at = add(p, shift);
                const double in = c.cutter.v_bit_angle == 0.0 ? model.ball_penetration(add(at, {0, 0, radius}), radius)
                                                              : mesh_test::cone_reach(model, at, cone);
                if (in > limit) ++samples_over;
                reach.take(in, p, m.line);
            });
        }
        EXPECT_LE(reach.amount, limit) << "the cutter reaches into the model " << describe(reach) << "; "
                                       << samples_over << " samples deeper than " << limit << " mm";
        std::cout << "[ penetration ] " << c.name << ": " << reach.amount << " mm" << std::endl;
    }
}

namespace {

/// A gear wheel 8 mm thick with a 3 mm axle hole: 12 trapezoid teeth from a
/// 10 mm root to a 14 mm tip radius around (16, 16), the bottom's heights
/// scattered by a few 1e-17 mm, as exported models often are.
std::vector<Triangle> holed_gear_with_uneven_bottom() {
    const double cx = 16, cy = 16, h = 8;
    std::vector<std::array<double, 2>> rim, axle;
    for (int k = 0; k < 12; ++k) {
        const double a = 2.0 * M_PI * k / 12, w = 2.0 * M_PI / 12;
        for (const auto& [f, radius] : std::vector<std::pair<double, double>>{{0.0, 10.0}, {0.2, 14.0}, {0.45, 14.0},
                                                                              {0.65, 10.0}}) {
            rim.push_back({cx + radius * std::cos(a + f * w), cy + radius * std::sin(a + f * w)});
        }
    }
    const std::size_t n = rim.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        axle.push_back({cx + 3.0 * std::cos(a), cy + 3.0 * std::sin(a)});
    }
    const double scatter[] = {-5e-17, -3e-17, -2e-17, 0.0, 0.0, 9e-18, 5e-17};
    auto at = [&](const std::array<double, 2>& p, bool top) {
        if (top) return Vec3{p[0], p[1], h};
        const long key = static_cast<long>(std::abs(p[0] * 1000)) * 31 + static_cast<long>(std::abs(p[1] * 1000)) * 17;
        return Vec3{p[0], p[1], scatter[key % 7]};
    };
    std::vector<Triangle> tris;
    for (std::size_t k = 0; k < n; ++k) {
        const auto &a = rim[k], &b = rim[(k + 1) % n], &ia = axle[k], &ib = axle[(k + 1) % n];
        tris.push_back({at(ia, true), at(a, true), at(b, true)});
        tris.push_back({at(ia, true), at(b, true), at(ib, true)});
        tris.push_back({at(ia, false), at(b, false), at(a, false)});
        tris.push_back({at(ia, false), at(ib, false), at(b, false)});
        tris.push_back({at(a, false), at(b, false), at(b, true)});
        tris.push_back({at(a, false), at(b, true), at(a, true)});
        tris.push_back({at(ia, false), at(ia, true), at(ib, true)});
        tris.push_back({at(ia, false), at(ib, true), at(ib, false)});
    }
    return tris;
}

}  // namespace

TEST(FinishMachining, ABaseIsJoinedToAClosedModelWhoseBottomIsOffLevelInTheLastDigits) {
    // The base's top face meets the gear's bottom nearly, not exactly, in one
    // plane: the join used to run without end there.
    const std::vector<Triangle> tris = holed_gear_with_uneven_bottom();
    ScratchDir dir;
    const std::string stl = write_stl(dir, "gear.stl", tris), nc = dir.path("finish.nc");
    // A run that has not ended after a minute is stopped (status 124).
    const std::string cmd = "timeout 60 " + shell_quote(ORMAVEX_BINARY) + " finish " + shell_quote(stl) + " " +
                            shell_quote(nc) + " --tool-diameter 3.175 --base-thickness 3 >" +
                            shell_quote(dir.path("out.txt")) + " 2>&1";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0) << read_file(dir.path("out.txt")).substr(0, 2000);
    const std::string out = read_file(dir.path("out.txt"));
    EXPECT_NE(out.find("底座添加成功: "), std::string::npos) << out.substr(0, 2000);
    // The base lies under the whole model's box: beside the gear and in its
    // axle hole the passes go down to the base's top, and stay out of the gear.
    const Program prog = parse_program(read_file(nc));
    double lowest = 0.0;
    for (const auto& m : prog.moves) {
        if (m.kind == 1) lowest = std::min(lowest, m.to.z);
    }
    EXPECT_NEAR(lowest, -8.0, 0.001);
    expect_ball_within_two_hundredths(nc, tris, "finish on a 3 mm base, gear with an uneven bottom");
}
