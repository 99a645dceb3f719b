// A machinist's replay of the program written for a large drawing of
// overlapping pockets at three depths. The regions of its depth steps hold so
// many points that the pocket fill offsets their separate parts apart and
// simplifies the inner rings; the program must still keep the cutter inside
// the region each depth allows, and clear every floor the cutter can reach.
// The regions are built from the exact drawn shapes (true circles, not their
// flattened outlines), so the replay measures the whole chain from reading the
// drawing to the written program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_io/svg_reader_v5.h"
#include "geometry/geos_geometry.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/gcode_program.h"
#include "../../support/file_bytes.h"

namespace {

using ormavex::Geometry;

constexpr double PI = 3.14159265358979323846;
// No cutter may reach more than 0.01 mm into material the drawing keeps.
constexpr double TOL = 0.01;
constexpr double TOOL_DIAMETER = 2.0;
constexpr double R = TOOL_DIAMETER / 2;
constexpr double SAFE_Z = 5.0;
// Cutting points are looked at every 0.05 mm along each feed move, and at its ends.
constexpr double SAMPLE_STEP = 0.05;
// A floor cell counts as reachable when it lies this far inside the area the
// cutter can sweep at that depth (the region opened by the cutter). The written
// rings may stand back from a wall by the flattening of drawn circles (0.005),
// the simplification of the rings near walls (0.002), the program's
// simplification (0.002) and the rounding of printed coordinates (0.0005); the
// polygons and buffers that build the opening here stay within 0.001 of true
// arcs. That is about 0.01 in all; twice that leaves room for it and still
// holds every cell more than 0.02 mm inside the cutter's reach to its floor.
constexpr double FLOOR_MARGIN = 0.02;
constexpr double CELL = 0.25;

struct P2 {
    double x, y;
};
P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
P2 operator*(double s, P2 a) { return {s * a.x, s * a.y}; }
double dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
double cross(P2 a, P2 b) { return a.x * b.y - a.y * b.x; }
double norm(P2 a) { return std::hypot(a.x, a.y); }

struct Box {
    double x0, y0, x1, y1;
    bool meets(const Box& o, double pad = 0.0) const {
        return x0 <= o.x1 + pad && o.x0 <= x1 + pad && y0 <= o.y1 + pad && o.y0 <= y1 + pad;
    }
    bool holds(P2 p) const { return p.x > x0 && p.x < x1 && p.y > y0 && p.y < y1; }
};

double segment_distance(P2 p, P2 a, P2 b) {
    const P2 d = b - a;
    const double len2 = dot(d, d);
    const double t = len2 > 0 ? std::clamp(dot(p - a, d) / len2, 0.0, 1.0) : 0.0;
    return norm(p - (a + t * d));
}

// ---- the drawing ------------------------------------------------------------------

/// One drawn pocket in program coordinates (Y up): a plate, optionally with a
/// rectangular counter cut out of it, or a disc.
struct Pocket {
    bool disc = false;
    Box plate{};
    std::optional<Box> counter;
    P2 centre{};
    double radius = 0;
    double depth = 0;

    Box box() const {
        return disc ? Box{centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius} : plate;
    }
    bool contains(P2 p) const {
        if (disc) return norm(p - centre) < radius;
        return plate.holds(p) && !(counter && counter->holds(p));
    }
};

/// A piece of an outline: a straight segment, or the arc of a circle from
/// angle `start` counter-clockwise through `sweep`.
struct Curve {
    bool arc = false;
    P2 a{}, b{};
    P2 centre{};
    double radius = 0, start = 0, sweep = 0;

    Box box() const {
        if (!arc) return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        // The ends, and the circle's extremes that the arc passes.
        const P2 p = at(start), q = at(start + sweep);
        Box box{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
        for (int quarter = 0; quarter < 8; ++quarter) {
            const double angle = quarter * PI / 2;
            if (angle < start || angle > start + sweep) continue;
            const P2 e = at(angle);
            box = {std::min(box.x0, e.x), std::min(box.y0, e.y), std::max(box.x1, e.x), std::max(box.y1, e.y)};
        }
        return box;
    }
    P2 at(double t) const {
        if (arc) return centre + radius * P2{std::cos(t), std::sin(t)};
        return a + t * (b - a);
    }
    double distance(P2 p) const {
        if (!arc) return segment_distance(p, a, b);
        double phi = std::atan2(p.y - centre.y, p.x - centre.x) - start;
        phi -= 2 * PI * std::floor(phi / (2 * PI));
        if (phi <= sweep) return std::fabs(norm(p - centre) - radius);
        return std::min(norm(p - at(start)), norm(p - at(start + sweep)));
    }
};

std::vector<Curve> outline_of(const Pocket& pocket) {
    if (pocket.disc) return {Curve{true, {}, {}, pocket.centre, pocket.radius, 0.0, 2 * PI}};
    std::vector<Curve> curves;
    auto add_box = [&](const Box& b) {
        const P2 c[4] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
        for (int k = 0; k < 4; ++k) curves.push_back(Curve{false, c[k], c[(k + 1) % 4]});
    };
    add_box(pocket.plate);
    if (pocket.counter) add_box(*pocket.counter);
    return curves;
}

/// Where two outline curves cross, as points.
std::vector<P2> crossings(const Curve& e, const Curve& f) {
    std::vector<P2> out;
    auto line_circle = [&](const Curve& s, const Curve& c) {
        const P2 d = s.b - s.a, m = s.a - c.centre;
        const double A = dot(d, d), B = 2 * dot(m, d), C = dot(m, m) - c.radius * c.radius;
        const double disc = B * B - 4 * A * C;
        if (A == 0 || disc < 0) return;
        for (double sign : {-1.0, 1.0}) {
            const double t = (-B + sign * std::sqrt(disc)) / (2 * A);
            if (t >= 0 && t <= 1) out.push_back(s.a + t * d);
        }
    };
    if (!e.arc && !f.arc) {
        const P2 d1 = e.b - e.a, d2 = f.b - f.a;
        const double denom = cross(d1, d2);
        if (std::fabs(denom) <= 1e-15 * norm(d1) * norm(d2)) {
            // Parallel: on one line, the other's ends split this one.
            if (std::fabs(cross(f.a - e.a, d1)) <= 1e-12 * norm(d1)) {
                for (P2 p : {f.a, f.b}) {
                    const double t = dot(p - e.a, d1) / dot(d1, d1);
                    if (t > 0 && t < 1) out.push_back(p);
                }
            }
            return out;
        }
        const double t = cross(f.a - e.a, d2) / denom, u = cross(f.a - e.a, d1) / denom;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) out.push_back(e.a + t * d1);
    } else if (!e.arc) {
        line_circle(e, f);
    } else if (!f.arc) {
        line_circle(f, e);
    } else {
        const P2 d = f.centre - e.centre;
        const double dist = norm(d);
        if (dist == 0 || dist > e.radius + f.radius || dist < std::fabs(e.radius - f.radius)) return out;
        const double a = (e.radius * e.radius - f.radius * f.radius + dist * dist) / (2 * dist);
        const double h = std::sqrt(std::max(0.0, e.radius * e.radius - a * a));
        const P2 mid = e.centre + (a / dist) * d, perp{-d.y / dist, d.x / dist};
        out.push_back(mid + h * perp);
        out.push_back(mid - h * perp);
    }
    return out;
}

/// The drawing as the program's reader sees it: `count` pockets in rows of
/// `per_row` at a 10 mm pitch, each overlapping its neighbours. Even places
/// hold plates of 9.5 x 8 mm, every fourth with a 3.5 x 3 mm counter drawn as
/// a second subpath; odd places hold discs of radius 5.2 mm. Depths cycle
/// through 1, 2 and 3 mm.
struct Drawing {
    std::string svg;
    std::vector<Pocket> pockets;  // in drawing order
    double width = 0, height = 0;
};

Drawing overlapping_pockets(int count, int per_row) {
    Drawing d;
    const double pitch = 10.0;
    const int rows = (count + per_row - 1) / per_row;
    d.width = per_row * pitch + 20;
    d.height = rows * pitch + 20;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << d.width
        << "mm\" height=\"" << d.height << "mm\" viewBox=\"0 0 " << d.width << ' ' << d.height << "\">\n";
    // The drawing's Y runs down, the program's up.
    auto flip = [&](Box b) { return Box{b.x0, d.height - b.y1, b.x1, d.height - b.y0}; };
    auto rect_path = [](Box b) {
        std::ostringstream p;
        p << "M " << b.x0 << ' ' << b.y0 << " L " << b.x1 << ' ' << b.y0 << " L " << b.x1 << ' ' << b.y1 << " L "
          << b.x0 << ' ' << b.y1 << " Z";
        return p.str();
    };
    const double depths[] = {1.0, 2.0, 3.0};
    for (int k = 0; k < count; ++k) {
        const double x = 10 + (k % per_row) * pitch;
        const double y = 10 + (k / per_row) * pitch;
        Pocket pocket;
        pocket.depth = depths[(k * 7 / 3) % 3];
        std::string path;
        if (k % 2 == 0) {
            const Box plate{x - 1, y - 1, x + 8.5, y + 7};
            path = rect_path(plate);
            pocket.plate = flip(plate);
            if (k % 4 == 0) {
                const Box counter{x + 2, y + 1.5, x + 5.5, y + 4.5};
                path += ' ' + rect_path(counter);
                pocket.counter = flip(counter);
            }
        } else {
            const double cx = x + 4, cy = y + 3.5, r = 5.2;
            std::ostringstream p;
            p << "M " << cx + r << ' ' << cy << " A " << r << ' ' << r << " 0 1 0 " << cx - r << ' ' << cy << " A " << r
              << ' ' << r << " 0 1 0 " << cx + r << ' ' << cy << " Z";
            path = p.str();
            pocket.disc = true;
            pocket.centre = {cx, d.height - cy};
            pocket.radius = r;
        }
        svg << "  <path d=\"" << path << "\">\n    <desc>{\"cutType\": \"pocket\", \"targetDepth\": " << pocket.depth
            << "}</desc>\n  </path>\n";
        d.pockets.push_back(pocket);
    }
    svg << "</svg>\n";
    d.svg = svg.str();
    return d;
}

// ---- the regions each depth allows --------------------------------------------------

/// Lists of items by the square cells of a uniform grid their boxes meet.
class BoxGrid {
public:
    BoxGrid(Box extent, double cell)
        : x0_(extent.x0), y0_(extent.y0), cell_(cell), nx_(static_cast<int>((extent.x1 - extent.x0) / cell) + 1),
          ny_(static_cast<int>((extent.y1 - extent.y0) / cell) + 1), cells_(static_cast<std::size_t>(nx_) * ny_) {}

    void insert(const Box& b, std::uint32_t item) {
        const Span s = span(b);
        for (int j = s.j0; j <= s.j1; ++j)
            for (int i = s.i0; i <= s.i1; ++i) cells_[static_cast<std::size_t>(j) * nx_ + i].push_back(item);
    }
    const std::vector<std::uint32_t>& at(P2 p) const {
        static const std::vector<std::uint32_t> none;
        const int i = static_cast<int>(std::floor((p.x - x0_) / cell_)), j = static_cast<int>(std::floor((p.y - y0_) / cell_));
        if (i < 0 || j < 0 || i >= nx_ || j >= ny_) return none;
        return cells_[static_cast<std::size_t>(j) * nx_ + i];
    }
    /// Every item whose box may meet `b`, each once, in increasing order.
    std::vector<std::uint32_t> near(const Box& b) const {
        std::vector<std::uint32_t> out;
        visit(b, [&](std::uint32_t k) { out.push_back(k); });
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    /// Calls `f` with every item whose box may meet `b`, some more than once.
    template <class F>
    void visit(const Box& b, F&& f) const {
        const Span s = span(b);
        for (int j = s.j0; j <= s.j1; ++j)
            for (int i = s.i0; i <= s.i1; ++i)
                for (std::uint32_t k : cells_[static_cast<std::size_t>(j) * nx_ + i]) f(k);
    }

private:
    /// The cells a box meets, clipped to the grid.
    struct Span {
        int i0, i1, j0, j1;
    };
    Span span(const Box& b) const {
        return {std::max(0, static_cast<int>(std::floor((b.x0 - x0_) / cell_))),
                std::min(nx_ - 1, static_cast<int>(std::floor((b.x1 - x0_) / cell_))),
                std::max(0, static_cast<int>(std::floor((b.y0 - y0_) / cell_))),
                std::min(ny_ - 1, static_cast<int>(std::floor((b.y1 - y0_) / cell_)))};
    }
    double x0_, y0_, cell_;
    int nx_, ny_;
    std::vector<std::vector<std::uint32_t>> cells_;
};

/// How deep the drawing lets the cutter go at each point, and how far each
/// point lies inside the region open at each depth.
///
/// The pockets are stacked: the one on top at a point decides its depth, and
/// the pockets below show only where nothing lies above them. The job stacks
/// them as the command prepares a drawing: pockets small enough to be holes
/// of a larger shape are listed largest first (no shape here is large enough
/// to hold another), and the first listed lies on top. A counter drawn inside
/// a plate is a hole of that plate, so there the pockets below, or the stock
/// top, show. The region open at depth t is where the pocket on top lies at
/// least t deep; its edges are the pieces of the drawn outlines across which
/// that changes.
class DepthMap {
public:
    DepthMap(std::vector<Pocket> stacked, Box extent) : pockets_(std::move(stacked)), shapes_(extent, 10.0) {
        for (std::uint32_t k = 0; k < pockets_.size(); ++k) shapes_.insert(pockets_[k].box(), k);
        for (const Pocket& p : pockets_)
            if (std::find(levels_.begin(), levels_.end(), p.depth) == levels_.end()) levels_.push_back(p.depth);
        std::sort(levels_.begin(), levels_.end());
        edges_.assign(levels_.size(), {});
        for (std::size_t k = 0; k < levels_.size(); ++k) edge_index_.emplace_back(extent, 1.0);
        trace_region_edges();
    }

    const std::vector<double>& levels() const { return levels_; }
    std::size_t edge_count(std::size_t level) const { return edges_[level].size(); }

    /// The depth of the pocket on top at `p`; 0 outside every pocket.
    double allowed_depth(P2 p) const {
        for (std::uint32_t k : shapes_.at(p))
            if (pockets_[k].contains(p)) return pockets_[k].depth;
        return 0.0;
    }

    /// The level whose region bounds a cut `depth` deep: the shallowest drawn
    /// depth at or below it; none below the deepest pocket.
    std::optional<std::size_t> level_for(double depth) const {
        for (std::size_t k = 0; k < levels_.size(); ++k)
            if (levels_[k] >= depth - 1e-6) return k;
        return std::nullopt;
    }

    /// Distance from `p` to the edge of the region of `level`, positive inside,
    /// negative outside, capped at `reach`.
    double signed_distance(std::size_t level, P2 p, double reach) const {
        double d = reach;
        edge_index_[level].visit({p.x - reach, p.y - reach, p.x + reach, p.y + reach},
                                 [&](std::uint32_t k) { d = std::min(d, edges_[level][k].distance(p)); });
        return allowed_depth(p) >= levels_[level] ? d : -d;
    }

    /// The region of `level` as polygons: each pocket's visible part, its true
    /// circles as polygons whose chords stay within 0.001 mm of them.
    Geometry region(std::size_t level) const {
        auto polygon_of = [](const Pocket& p) {
            ormavex::CoordList ring;
            if (p.disc) {
                const int n = static_cast<int>(std::ceil(PI / std::acos(1 - 0.001 / p.radius)));
                for (int i = 0; i < n; ++i)
                    ring.push_back({p.centre.x + p.radius * std::cos(2 * PI * i / n),
                                    p.centre.y + p.radius * std::sin(2 * PI * i / n)});
                ring.push_back(ring.front());
                return Geometry::polygon(ring);
            }
            auto box_ring = [](const Box& b) {
                return ormavex::CoordList{{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}, {b.x0, b.y0}};
            };
            std::vector<ormavex::CoordList> holes;
            if (p.counter) holes.push_back(box_ring(*p.counter));
            return Geometry::polygon(box_ring(p.plate), holes);
        };
        std::vector<Geometry> shapes;
        for (const Pocket& p : pockets_) shapes.push_back(polygon_of(p));
        std::vector<Geometry> visible;
        for (std::uint32_t k = 0; k < pockets_.size(); ++k) {
            if (pockets_[k].depth < levels_[level]) continue;
            std::vector<Geometry> above;
            for (std::uint32_t j : shapes_.near(pockets_[k].box()))
                if (j < k && pockets_[j].box().meets(pockets_[k].box())) above.push_back(shapes[j]);
            visible.push_back(above.empty() ? shapes[k] : shapes[k].difference(Geometry::union_all(above)));
        }
        return Geometry::union_all(std::move(visible));
    }

private:
    /// Splits every outline curve where other outlines cross it and keeps the
    /// pieces across which the depth on top passes a level.
    void trace_region_edges() {
        const double eps = 1e-7;
        for (std::uint32_t k = 0; k < pockets_.size(); ++k) {
            for (const Curve& curve : outline_of(pockets_[k])) {
                std::vector<double> cuts;
                if (!curve.arc) cuts = {0.0, 1.0};
                for (std::uint32_t j : shapes_.near(curve.box())) {
                    if (j == k || !pockets_[j].box().meets(curve.box(), 1e-9)) continue;
                    for (const Curve& other : outline_of(pockets_[j]))
                        for (P2 p : crossings(curve, other)) {
                            if (curve.arc) {
                                double a = std::atan2(p.y - curve.centre.y, p.x - curve.centre.x);
                                if (a < 0) a += 2 * PI;
                                cuts.push_back(a);
                            } else {
                                const P2 d = curve.b - curve.a;
                                cuts.push_back(std::clamp(dot(p - curve.a, d) / dot(d, d), 0.0, 1.0));
                            }
                        }
                }
                std::sort(cuts.begin(), cuts.end());
                if (curve.arc) {
                    if (cuts.empty()) cuts.push_back(0.0);
                    cuts.push_back(cuts.front() + 2 * PI);
                }
                for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
                    const double t0 = cuts[c], t1 = cuts[c + 1];
                    if (t1 - t0 < 1e-12) continue;
                    const double tm = (t0 + t1) / 2;
                    const P2 m = curve.at(tm);
                    P2 normal = curve.arc ? m - curve.centre : P2{curve.a.y - curve.b.y, curve.b.x - curve.a.x};
                    normal = (1 / norm(normal)) * normal;
                    const double one = allowed_depth(m + eps * normal), other = allowed_depth(m - eps * normal);
                    Curve piece = curve.arc ? Curve{true, {}, {}, curve.centre, curve.radius, t0, t1 - t0}
                                            : Curve{false, curve.at(t0), curve.at(t1)};
                    for (std::size_t l = 0; l < levels_.size(); ++l) {
                        if ((one >= levels_[l]) == (other >= levels_[l])) continue;
                        edge_index_[l].insert(piece.box(), static_cast<std::uint32_t>(edges_[l].size()));
                        edges_[l].push_back(piece);
                    }
                }
            }
        }
    }

    std::vector<Pocket> pockets_;
    BoxGrid shapes_;
    std::vector<double> levels_;
    std::vector<std::vector<Curve>> edges_;
    std::vector<BoxGrid> edge_index_;
};

// ---- the program --------------------------------------------------------------------

using ormavex::gcode_test::Move;
using ormavex::gcode_test::Program;

/// The tool's place seen from above.
P2 xy(const ormavex::gcode_test::Point3& p) { return {p.x, p.y}; }

/// The machinist's rules that hold whatever the drawing: Z range, rapids only
/// at safe height, plunge and feed rates, the start and end at safe height, the
/// bounds line.
void check_program_rules(const Program& prog, double deepest, double feed, double plunge) {
    ASSERT_FALSE(prog.moves.empty());
    EXPECT_TRUE(std::any_of(prog.lines.begin(), prog.lines.end(), [](const std::string& l) { return l.rfind("M3", 0) == 0; }));
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    int cutting = 0, bad = 0;
    bool previous_rapid = true;
    for (const auto& m : prog.moves) {
        const bool xy_moves = m.from.x != m.to.x || m.from.y != m.to.y;
        const bool after_rapid = previous_rapid;
        previous_rapid = m.rapid();
        std::string fault;
        if (m.to.z < -deepest - 1e-6 || m.to.z > SAFE_Z + 1e-6) fault = "Z out of range";
        if (m.rapid()) {
            if (xy_moves && m.from.z < SAFE_Z - 1e-6) fault = "sideways rapid below safe height";
            if (m.to.z < m.from.z && m.to.z < SAFE_Z - 1e-6) fault = "rapid into the work";
        } else if (!xy_moves && m.to.z < m.from.z && after_rapid) {
            if (m.feed != plunge) fault = "plunge not at the plunge rate";
        } else if (xy_moves) {
            if (m.feed != feed) fault = "cut not at the feed rate";
            ++cutting;
        }
        if (!fault.empty() && bad++ < 5) ADD_FAILURE() << fault << ", line " << m.line << ": " << prog.lines[m.line - 1];
        minx = std::min(minx, m.to.x);
        maxx = std::max(maxx, m.to.x);
        miny = std::min(miny, m.to.y);
        maxy = std::max(maxy, m.to.y);
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(cutting, 0);
    EXPECT_GE(prog.moves.back().to.z, SAFE_Z - 1e-6);
    ASSERT_EQ(prog.bounds.size(), 1u);
    EXPECT_NEAR(prog.bounds[0][0], minx, 1e-6);
    EXPECT_NEAR(prog.bounds[0][1], miny, 1e-6);
    EXPECT_NEAR(prog.bounds[0][2], maxx, 1e-6);
    EXPECT_NEAR(prog.bounds[0][3], maxy, 1e-6);
}

/// Runs `work(begin, end)` over blocks of [0, n) on all cores.
template <class F>
void on_all_cores(std::size_t n, std::size_t block, F&& work) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t b = next.fetch_add(block); b < n; b = next.fetch_add(block)) work(b, std::min(n, b + block));
        });
    for (auto& thread : pool) thread.join();
}

/// Every point of the feed moves [begin, end) below the surface, sampled
/// every SAMPLE_STEP and at both ends.
template <class F>
void for_each_cut_point(const Program& prog, std::size_t begin, std::size_t end, F&& fn) {
    for (std::size_t k = begin; k < end; ++k) {
        const Move& m = prog.moves[k];
        if (m.rapid() || (m.from.z >= 0 && m.to.z >= 0)) continue;
        const double len = norm(xy(m.to) - xy(m.from));
        const int n = std::max(1, static_cast<int>(std::ceil(len / SAMPLE_STEP)));
        for (int i = 0; i <= n; ++i) {
            const double t = static_cast<double>(i) / n;
            const double z = m.from.z + t * (m.to.z - m.from.z);
            if (z < 0) fn(xy(m.from) + t * (xy(m.to) - xy(m.from)), z, m);
        }
    }
}

/// Stock heights on a square grid, cell centres on the grid's points, lowered
/// by a flat cutter as the program runs.
class Stock {
public:
    Stock(double width, double height)
        : nx_(static_cast<int>(width / CELL) + 1), ny_(static_cast<int>(height / CELL) + 1),
          top_(static_cast<std::size_t>(nx_) * ny_, 0.0) {}

    /// Runs the program, each band of rows on a core of its own.
    void cut(const Program& prog) {
        on_all_cores(static_cast<std::size_t>(ny_), 64, [&](std::size_t row0, std::size_t row1) {
            for (const auto& m : prog.moves) {
                if (m.rapid() || (m.from.z >= 0 && m.to.z >= 0)) continue;
                if (m.from.z == m.to.z) {
                    sweep(xy(m.from), xy(m.to), m.to.z, static_cast<int>(row0), static_cast<int>(row1));
                    continue;
                }
                // A move that changes depth: its swept discs, step by step.
                const int n = std::max(1, static_cast<int>(std::ceil(norm(xy(m.to) - xy(m.from)) / 0.01)));
                for (int i = 0; i <= n; ++i) {
                    const double t = static_cast<double>(i) / n;
                    const P2 p = xy(m.from) + t * (xy(m.to) - xy(m.from));
                    sweep(p, p, m.from.z + t * (m.to.z - m.from.z), static_cast<int>(row0), static_cast<int>(row1));
                }
            }
        });
    }

    int nx() const { return nx_; }
    int ny() const { return ny_; }
    P2 centre(int i, int j) const { return {i * CELL, j * CELL}; }
    double at(int i, int j) const { return top_[static_cast<std::size_t>(j) * nx_ + i]; }

private:
    /// Lowers to `z` every cell of rows [row0, row1) within the cutter's
    /// radius of the segment a-b.
    void sweep(P2 a, P2 b, double z, int row0, int row1) {
        if (z >= 0) return;
        const int i0 = std::max(0, static_cast<int>(std::floor((std::min(a.x, b.x) - R) / CELL)));
        const int i1 = std::min(nx_ - 1, static_cast<int>(std::ceil((std::max(a.x, b.x) + R) / CELL)));
        const int j0 = std::max(row0, static_cast<int>(std::floor((std::min(a.y, b.y) - R) / CELL)));
        const int j1 = std::min(row1 - 1, static_cast<int>(std::ceil((std::max(a.y, b.y) + R) / CELL)));
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                if (segment_distance(centre(i, j), a, b) > R) continue;
                double& h = top_[static_cast<std::size_t>(j) * nx_ + i];
                h = std::min(h, z);
            }
    }
    int nx_, ny_;
    std::vector<double> top_;
};

/// The cells of `stock`'s grid whose centres lie inside `area` (even-odd over
/// all of its rings), row by row.
std::vector<char> cells_inside(const Geometry& area, const Stock& stock) {
    std::vector<std::vector<double>> crossings_of_row(static_cast<std::size_t>(stock.ny()));
    auto add_ring = [&](const ormavex::CoordList& ring) {
        for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
            const auto a = ring[k], b = ring[k + 1];
            if (a.y == b.y) continue;
            const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
            // Rows whose y lies in [lo, hi): each crossing counted once.
            for (int j = std::max(0, static_cast<int>(std::ceil(lo / CELL))); j < stock.ny() && j * CELL < hi; ++j) {
                const double y = j * CELL;
                if (y < lo) continue;
                crossings_of_row[static_cast<std::size_t>(j)].push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
            }
        }
    };
    std::vector<Geometry> polygons;
    if (area.type() == ormavex::GeometryType::Polygon) polygons.push_back(area);
    else if (!area.is_empty()) polygons = area.parts();
    for (const Geometry& polygon : polygons) {
        if (polygon.type() != ormavex::GeometryType::Polygon || polygon.is_empty()) continue;
        add_ring(polygon.exterior());
        for (const auto& hole : polygon.interiors()) add_ring(hole);
    }
    std::vector<char> inside(static_cast<std::size_t>(stock.nx()) * stock.ny(), 0);
    for (int j = 0; j < stock.ny(); ++j) {
        auto& xs = crossings_of_row[static_cast<std::size_t>(j)];
        std::sort(xs.begin(), xs.end());
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2)
            for (int i = std::max(0, static_cast<int>(std::ceil(xs[k] / CELL))); i < stock.nx() && i * CELL < xs[k + 1]; ++i)
                inside[static_cast<std::size_t>(j) * stock.nx() + i] = 1;
    }
    return inside;
}

/// The pockets stacked as the job stacks them: largest area first as the
/// reader measures it (the flattened outlines), the drawing order on ties.
std::vector<Pocket> stacked_as_read(const Drawing& d, const std::string& svg_file) {
    ormavex::SVGReaderV5 reader(ormavex::FLATNESS, true);
    const auto& entities = reader.read(svg_file);
    EXPECT_EQ(entities.size(), d.pockets.size());
    if (entities.size() != d.pockets.size()) return {};
    std::vector<double> areas;
    int bad = 0;
    for (std::size_t k = 0; k < entities.size(); ++k) {
        const Geometry& g = entities[k].geometry;
        areas.push_back(g.area());
        // The exact shape and what the reader made of it: the same place and
        // depth, a counter read as a hole, and no shape large enough to hold
        // another as a hole.
        const Box b = d.pockets[k].box();
        const auto rb = g.bounds();
        const bool same = std::fabs(rb.minx - b.x0) < 0.006 && std::fabs(rb.miny - b.y0) < 0.006 &&
                          std::fabs(rb.maxx - b.x1) < 0.006 && std::fabs(rb.maxy - b.y1) < 0.006 &&
                          entities[k].target_depth == d.pockets[k].depth &&
                          g.type() == ormavex::GeometryType::Polygon &&
                          g.num_interiors() == (d.pockets[k].counter ? 1 : 0) && areas.back() < 100.0;
        if (!same && bad++ < 5) ADD_FAILURE() << "pocket " << k << " read as " << g.to_wkt().substr(0, 200);
    }
    EXPECT_EQ(bad, 0);
    std::vector<std::size_t> order(entities.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    std::vector<Pocket> stacked;
    for (std::size_t k : order) stacked.push_back(d.pockets[k]);
    return stacked;
}

// 1,600 pockets: the regions of the depth steps hold tens of thousands of
// points each (the first about 49,000), enough for the fill to work on the
// separate parts of a region apart. With an even count a row, the discs of
// neighbouring rows overlap one another as well as the plates.
constexpr int POCKETS = 1600;
constexpr int PER_ROW = 40;

TEST(ToolpathLargePockets, StackedPocketsKeepToTheirRegionsAndClearEveryReachableFloor) {
    ScratchDir dir;
    const Drawing drawing = overlapping_pockets(POCKETS, PER_ROW);
    const std::string svg_file = dir.path("pockets.svg"), out = dir.path("pockets.nc");
    {
        std::ofstream f(svg_file);
        f << drawing.svg;
    }
    const ProcessResult proc = run_ormavex({"toolpath", svg_file, out, "-d", "2", "--intersection-mode", "auto"});
    ASSERT_EQ(proc.status, 0) << proc.out << proc.err;
    const Program prog = ormavex::gcode_test::read_program(read_file(out));
    check_program_rules(prog, 3.0, 800, 100);

    const std::vector<Pocket> stacked = stacked_as_read(drawing, svg_file);
    ASSERT_EQ(stacked.size(), drawing.pockets.size());
    const DepthMap depths(stacked, {0, 0, drawing.width, drawing.height});
    ASSERT_EQ(depths.levels(), (std::vector<double>{1.0, 2.0, 3.0}));
    for (std::size_t l = 0; l < depths.levels().size(); ++l) ASSERT_GT(depths.edge_count(l), 0u);

    // 1. At every cutting point the cutter stays within its radius (less the
    // tolerance) inside the region allowed at its depth.
    // Distances are looked for up to a little beyond the radius: only the
    // least clearance matters.
    const double reach = R + 0.05;
    struct Tally {
        long points = 0, bad = 0;
        double worst = 1e300;
        std::vector<std::string> faults;
    };
    std::mutex tally_lock;
    Tally all;
    on_all_cores(prog.moves.size(), 4096, [&](std::size_t begin, std::size_t end) {
        Tally mine;
        for_each_cut_point(prog, begin, end, [&](P2 p, double z, const Move& m) {
            ++mine.points;
            const auto level = depths.level_for(-z);
            const double clearance = level ? depths.signed_distance(*level, p, reach) - R : -reach - R;
            mine.worst = std::min(mine.worst, clearance);
            if (clearance < -TOL && mine.bad++ < 5) {
                std::ostringstream fault;
                fault << "cutter at (" << p.x << ", " << p.y << ", " << z << ") reaches " << -clearance
                      << " mm into material kept at that depth (floor under it " << -depths.allowed_depth(p)
                      << "), line " << m.line << ": " << prog.lines[m.line - 1];
                mine.faults.push_back(fault.str());
            }
        });
        const std::lock_guard<std::mutex> hold(tally_lock);
        all.points += mine.points;
        all.bad += mine.bad;
        all.worst = std::min(all.worst, mine.worst);
        for (auto& f : mine.faults)
            if (all.faults.size() < 5) all.faults.push_back(std::move(f));
    });
    for (const std::string& fault : all.faults) ADD_FAILURE() << fault;
    const long points = all.points;
    const double worst = all.worst;
    EXPECT_EQ(all.bad, 0) << "cutting points " << points << ", worst clearance " << worst;
    EXPECT_GT(points, 0);

    // 2. Every cell the cutter can reach at its floor is cut to that floor, and
    // no cell deeper than the cutter may go there.
    Stock stock(drawing.width, drawing.height);
    stock.cut(prog);
    std::vector<std::vector<char>> reachable(depths.levels().size());
    {
        std::vector<std::thread> pool;
        for (std::size_t l = 0; l < depths.levels().size(); ++l)
            pool.emplace_back([&, l] {
                const Geometry centres = depths.region(l).buffer(-R, {32});
                reachable[l] = cells_inside(centres.buffer(R - FLOOR_MARGIN, {32}), stock);
            });
        for (auto& thread : pool) thread.join();
    }
    long floor_cells = 0, uncut = 0, overcut = 0;
    for (int j = 0; j < stock.ny(); ++j)
        for (int i = 0; i < stock.nx(); ++i) {
            const P2 c = stock.centre(i, j);
            const double floor = depths.allowed_depth(c), got = stock.at(i, j);
            if (floor > 0 && reachable[*depths.level_for(floor)][static_cast<std::size_t>(j) * stock.nx() + i]) {
                ++floor_cells;
                if (got > -floor + 1e-6 && uncut++ < 5)
                    ADD_FAILURE() << "floor cell at (" << c.x << ", " << c.y << ") left at " << got << ", floor "
                                  << -floor;
            }
            if (got < -floor - 1e-6) {
                // Deeper than its floor: only next to a deeper region, within
                // the tolerance of its edge.
                const auto level = depths.level_for(-got);
                const double inside = level ? depths.signed_distance(*level, c, 1.0) : -1.0;
                if (inside < -TOL && overcut++ < 5)
                    ADD_FAILURE() << "cell at (" << c.x << ", " << c.y << ") cut to " << got << " below its floor "
                                  << -floor;
            }
        }
    EXPECT_EQ(uncut, 0) << "of " << floor_cells << " reachable floor cells";
    EXPECT_EQ(overcut, 0);
    EXPECT_GT(floor_cells, 0);
    std::cout << "cutting points " << points << ", worst clearance " << worst << " mm, floor cells " << floor_cells
              << ", not cleared " << uncut << '\n';
}

}  // namespace
