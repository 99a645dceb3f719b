// Machinist's checks of whole `toolpath` runs over the hand-drawn jobs in
// tests/data/e2e: the program is parsed and its moves simulated, and every
// cutting move is held against the region the drawing allows the tool centre
// to visit at that depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/geos_geometry.h"
#include "../../support/gcode_program.h"
#include "../../support/scratch_dir.h"
#include "../../support/stock_replay.h"
#include "../run_process.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// No cutter may reach more than 0.01 mm into material the drawing keeps, nor
// stray more than that from the line it follows: three printed decimals,
// simplification and the chords of flattened curves all fit within it.
constexpr double TOL = 0.01;
constexpr double PROFILE_TOL = TOL;
constexpr double POCKET_TOL = TOL;

struct P2 {
    double x, y;
};
using Ring = std::vector<P2>;

using ormavex::gcode_test::Move;
using ormavex::gcode_test::Program;

/// The tool's place seen from above.
P2 xy(const ormavex::gcode_test::Point3& p) { return {p.x, p.y}; }

/// Index of the first move after a program pause (M0), where the operator
/// changes the tool; -1 when the program does not pause.
int pause_at(const Program& prog) { return prog.pauses.empty() ? -1 : static_cast<int>(prog.pauses.front()); }

double seg_dist(P2 p, P2 a, P2 b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

/// A planar region given by closed rings under the even-odd rule.
/// An axis-aligned box around a ring or a loop.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// A lower bound of the distance from any point of the segment p-q to the box.
    double gap(P2 p, P2 q) const {
        const double dx = std::max({0.0, x0 - std::max(p.x, q.x), std::min(p.x, q.x) - x1});
        const double dy = std::max({0.0, y0 - std::max(p.y, q.y), std::min(p.y, q.y) - y1});
        return std::sqrt(dx * dx + dy * dy);
    }
};

Box box_of(const Ring& ring, double grow) {
    Box b{1e300, 1e300, -1e300, -1e300};
    for (P2 p : ring) b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
    return {b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
}

struct Region {
    std::vector<Ring> rings;
    /// The rings' boxes when known (one per ring): a ring whose box the ray to
    /// the right of a point cannot cross is skipped, which drawings of
    /// thousands of rings need.
    std::vector<Box> boxes = {};
    bool contains(P2 p) const {
        bool in = false;
        for (std::size_t k = 0; k < rings.size(); ++k) {
            const Ring& r = rings[k];
            if (boxes.size() == rings.size() && (p.y < boxes[k].y0 || p.y >= boxes[k].y1 || p.x >= boxes[k].x1))
                continue;
            for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
                if ((r[i].y > p.y) != (r[j].y > p.y) &&
                    p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
                    in = !in;
        }
        return in;
    }
    double boundary_distance(P2 p) const {
        double d = 1e300;
        for (const auto& r : rings)
            for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) d = std::min(d, seg_dist(p, r[j], r[i]));
        return d;
    }
    /// Signed distance: positive inside, negative outside.
    double depth_inside(P2 p) const { return contains(p) ? boundary_distance(p) : -boundary_distance(p); }
};

// Drawings are written in document coordinates (Y down); programs are Y up.
Ring doc_ring(std::vector<P2> pts, double height) {
    for (auto& p : pts) p.y = height - p.y;
    return pts;
}
Ring doc_rect(double x, double y, double w, double h, double height) {
    return doc_ring({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, height);
}
Ring doc_circle(double cx, double cy, double r, double height) {
    Ring ring;
    // Chords of at most 0.5 mm: the polygon stays within 0.005 mm of the circle.
    const int n = std::max(64, static_cast<int>(std::ceil(2 * PI * r / 0.5)));
    for (int i = 0; i < n; ++i) ring.push_back({cx + r * std::cos(2 * PI * i / n), height - cy - r * std::sin(2 * PI * i / n)});
    return ring;
}
Ring doc_round_rect(double x, double y, double w, double h, double rx, double height) {
    // Corner centres in the order top right, bottom right, bottom left, top left
    // (Y down), each swept through its quarter from the angle that meets the
    // previous side.
    const double cx[4] = {x + w - rx, x + w - rx, x + rx, x + rx};
    const double cy[4] = {y + rx, y + h - rx, y + h - rx, y + rx};
    Ring ring;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i <= 90; ++i) {
            double a = -PI / 2 + c * PI / 2 + i * PI / 180;
            ring.push_back({cx[c] + rx * std::cos(a), cy[c] + rx * std::sin(a)});
        }
    return doc_ring(ring, height);
}

std::string data(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/e2e/" + name; }

struct Run {
    ProcessResult proc;
    std::string out;
};

/// Runs `toolpath` on a fixture into the scratch folder.
Run run_toolpath(const ScratchDir& dir, const std::string& fixture, const std::string& out_name,
                 std::vector<std::string> options) {
    std::vector<std::string> args{"toolpath", data(fixture), dir.path(out_name)};
    args.insert(args.end(), options.begin(), options.end());
    Run r{run_ormavex(args), dir.path(out_name)};
    return r;
}

/// Checks every machinist's rule that does not depend on the drawing: Z range,
/// rapids only at safe height, plunge and feed rates, retracts, bounds line.
void check_program_rules(const Program& prog, double deepest, double safe_z, double feed, double plunge,
                         const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(prog.moves.empty());
    bool spindle_on_seen = false;
    for (const auto& l : prog.lines)
        if (l.rfind("M3", 0) == 0) spindle_on_seen = true;
    EXPECT_TRUE(spindle_on_seen);
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    int cutting = 0;
    bool previous_rapid = true;
    for (const auto& m : prog.moves) {
        SCOPED_TRACE("line " + std::to_string(m.line) + ": " + prog.lines[m.line - 1]);
        EXPECT_GE(m.to.z, -deepest - 1e-6);
        EXPECT_LE(m.to.z, safe_z + 1e-6);
        bool xy_moves = m.from.x != m.to.x || m.from.y != m.to.y;
        const bool after_rapid = previous_rapid;
        previous_rapid = m.rapid();
        if (m.rapid()) {
            // A rapid never moves sideways below safe height and never goes down into the work.
            if (xy_moves) {
                EXPECT_GE(m.from.z, safe_z - 1e-6);
            }
            EXPECT_FALSE(m.to.z < m.from.z && m.to.z < safe_z - 1e-6);
        } else if (!xy_moves && m.to.z < m.from.z && after_rapid) {
            // Entering the work after a rapid; a step down inside a run keeps the cutting feed.
            EXPECT_EQ(m.feed, plunge) << "plunge not at the plunge rate";
        } else if (xy_moves) {
            EXPECT_EQ(m.feed, feed) << "cut not at the feed rate";
            ++cutting;
        }
        minx = std::min({minx, m.to.x});
        maxx = std::max({maxx, m.to.x});
        miny = std::min({miny, m.to.y});
        maxy = std::max({maxy, m.to.y});
    }
    EXPECT_GT(cutting, 0);
    std::string repeats;
    EXPECT_EQ(ormavex::gcode_test::count_zero_length_moves(prog, &repeats), 0u)
        << "feed moves that end where they start:\n" << repeats;
    // The program starts and ends at safe height.
    EXPECT_GE(prog.moves.back().to.z, safe_z - 1e-6);
    // The bounds line: X and Y extremes of every G0/G1 line that carries them.
    // A line without X keeps the modal X, which the extremes already hold.
    ASSERT_EQ(prog.bounds.size(), 1u);
    EXPECT_NEAR(prog.bounds[0][0], minx, 1e-6);
    EXPECT_NEAR(prog.bounds[0][1], miny, 1e-6);
    EXPECT_NEAR(prog.bounds[0][2], maxx, 1e-6);
    EXPECT_NEAR(prog.bounds[0][3], maxy, 1e-6);
}

/// Every point of a feed move below the surface, sampled every 0.25 mm.
void for_each_cut_point(const Program& prog, const std::function<void(P2, double, const Move&)>& fn) {
    for (const auto& m : prog.moves) {
        if (m.rapid() || (m.from.z >= 0 && m.to.z >= 0)) continue;
        double len = std::hypot(m.to.x - m.from.x, m.to.y - m.from.y);
        int n = std::max(1, static_cast<int>(std::ceil(len / 0.25)));
        for (int i = 0; i <= n; ++i) {
            double t = static_cast<double>(i) / n;
            double z = m.from.z + t * (m.to.z - m.from.z);
            if (z >= 0) continue;
            fn({m.from.x + t * (m.to.x - m.from.x), m.from.y + t * (m.to.y - m.from.y)}, z, m);
        }
    }
}

/// The tool centre keeps at least `radius_at(z)` inside `region` at every
/// cutting point: the cutter's widest reach within the stock at that depth.
void expect_tool_inside(const Program& prog, const Region& region, const std::function<double(double)>& radius_at,
                        const std::string& what) {
    SCOPED_TRACE(what);
    int bad = 0;
    for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
        double d = region.depth_inside(p);
        double radius = radius_at(z);
        if (d < radius - POCKET_TOL && bad++ < 5)
            ADD_FAILURE() << "tool gouges the edge at (" << p.x << ", " << p.y << ", " << z << "), clearance " << d
                          << " < reach " << radius << ", line " << m.line;
    });
    EXPECT_EQ(bad, 0);
}

void expect_tool_inside(const Program& prog, const Region& region, double radius, const std::string& what) {
    expect_tool_inside(prog, region, [radius](double) { return radius; }, what);
}

/// Every cutting point lies `offset` from an outline, as `clearance` measures it.
void expect_at_offset(const Program& prog, const std::function<double(P2)>& clearance, double offset, double tol,
                      const std::string& what) {
    SCOPED_TRACE(what);
    int bad = 0;
    for_each_cut_point(prog, [&](P2 p, double, const Move& m) {
        double d = clearance(p);
        if (std::fabs(d - offset) > tol && bad++ < 5)
            ADD_FAILURE() << "profile off its offset by " << d - offset << " at (" << p.x << ", " << p.y << "), line "
                          << m.line;
    });
    EXPECT_EQ(bad, 0);
}

Program load_program(const std::string& path) { return ormavex::gcode_test::read_program(read_file(path)); }

double deepest_z(const Program& prog) {
    double z = 0;
    for (const auto& m : prog.moves) z = std::min(z, m.to.z);
    return z;
}

std::vector<double> depth_levels(const Program& prog) {
    std::vector<double> zs;
    for (const auto& m : prog.moves)
        if (!m.rapid() && m.to.z < 0 && std::find(zs.begin(), zs.end(), m.to.z) == zs.end()) zs.push_back(m.to.z);
    std::sort(zs.begin(), zs.end());
    return zs;
}

/// Stock heights on a square grid, lowered by the cutter as the programs run.
class Stock {
public:
    Stock(double min_x, double min_y, double max_x, double max_y, double cell = 0.25)
        : x0_(min_x), y0_(min_y), cell_(cell), nx_(static_cast<int>((max_x - min_x) / cell) + 1),
          ny_(static_cast<int>((max_y - min_y) / cell) + 1), top_(static_cast<std::size_t>(nx_) * ny_, 0.0) {}

    /// Runs a program with a flat cutter of `radius`, failing on any cut that
    /// bites deeper than `max_bite` below the stock left under the cutter's centre.
    void cut(const Program& prog, double radius, double max_bite, const std::string& what) {
        SCOPED_TRACE(what);
        int bad = 0;
        for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
            double bite = height(p) - z;
            if (bite > max_bite + 1e-6 && bad++ < 5)
                ADD_FAILURE() << "bites " << bite << " mm at (" << p.x << ", " << p.y << ", " << z << "), line "
                              << m.line;
            lower(p, radius, z);
        });
        EXPECT_EQ(bad, 0);
    }

    double height(P2 p) const {
        int i = static_cast<int>(std::lround((p.x - x0_) / cell_)), j = static_cast<int>(std::lround((p.y - y0_) / cell_));
        if (i < 0 || j < 0 || i >= nx_ || j >= ny_) return 0.0;
        return top_[static_cast<std::size_t>(j) * nx_ + i];
    }

    /// Every cell at least `clear` inside `region` (from every one of its rings)
    /// has been cut down to `floor_of(cell)`, and none deeper.
    void expect_floor(const Region& region, double clear, const std::function<double(P2)>& floor_of,
                      const std::string& what) const {
        SCOPED_TRACE(what);
        int bad = 0, checked = 0;
        for (int j = 0; j < ny_; ++j)
            for (int i = 0; i < nx_; ++i) {
                P2 c{x0_ + i * cell_, y0_ + j * cell_};
                if (region.depth_inside(c) < clear) continue;
                ++checked;
                double want = floor_of(c), got = top_[static_cast<std::size_t>(j) * nx_ + i];
                if (std::fabs(got - want) > 1e-6 && bad++ < 5)
                    ADD_FAILURE() << "stock at (" << c.x << ", " << c.y << ") left at " << got << ", floor " << want;
            }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(checked, 0);
    }

private:
    void lower(P2 p, double radius, double z) {
        int i0 = static_cast<int>(std::floor((p.x - radius - x0_) / cell_)), i1 = static_cast<int>(std::ceil((p.x + radius - x0_) / cell_));
        int j0 = static_cast<int>(std::floor((p.y - radius - y0_) / cell_)), j1 = static_cast<int>(std::ceil((p.y + radius - y0_) / cell_));
        for (int j = std::max(0, j0); j <= std::min(ny_ - 1, j1); ++j)
            for (int i = std::max(0, i0); i <= std::min(nx_ - 1, i1); ++i) {
                double cx = x0_ + i * cell_, cy = y0_ + j * cell_;
                if (std::hypot(cx - p.x, cy - p.y) > radius) continue;
                double& h = top_[static_cast<std::size_t>(j) * nx_ + i];
                h = std::min(h, z);
            }
    }
    double x0_, y0_, cell_;
    int nx_, ny_;
    std::vector<double> top_;
};

void expect_coverage_png(const std::string& path) {
    cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty()) << path;
    // Some pixels are painted (not white) and some are left white.
    int painted = 0;
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            auto px = img.at<cv::Vec3b>(r, c);
            if (px[0] < 250 || px[1] < 250 || px[2] < 250) ++painted;
        }
    EXPECT_GT(painted, img.rows * img.cols / 20);
    EXPECT_LT(painted, img.rows * img.cols);
}

// --- the sign: a pocketed panel around raised letters O, A and B -----------------

Region sign_region() {
    const double H = 60;
    Region r;
    r.rings.push_back(doc_rect(5, 5, 110, 50, H));
    r.rings.push_back(doc_rect(15, 15, 20, 30, H));
    r.rings.push_back(doc_rect(21, 21, 8, 18, H));
    r.rings.push_back(doc_ring({{45, 45}, {55, 15}, {65, 15}, {75, 45}, {68, 45}, {65, 36}, {55, 36}, {52, 45}}, H));
    r.rings.push_back(doc_ring({{57, 30}, {63, 30}, {60, 21}}, H));
    r.rings.push_back(doc_ring({{85, 15}, {102, 15}, {105, 18}, {105, 27}, {102, 30}, {105, 33}, {105, 42}, {102, 45}, {85, 45}}, H));
    r.rings.push_back(doc_rect(91, 20, 8, 7, H));
    r.rings.push_back(doc_rect(91, 33, 8, 7, H));
    return r;
}

TEST(ToolpathMachining, SignPanelPocketLeavesTheLettersStanding) {
    struct Case {
        std::string mode, strategy, direction;
    };
    for (const Case& c : {Case{"off", "offset_spiral", "--climb-milling"}, Case{"on", "offset_spiral", "--climb-milling"},
                          Case{"off", "offset_spiral", "--conventional-milling"},
                          Case{"off", "parallel_lines", "--climb-milling"}, Case{"on", "parallel_lines", "--climb-milling"}}) {
        SCOPED_TRACE("intersection mode " + c.mode + ", " + c.strategy + ", " + c.direction);
        ScratchDir dir;
        auto run = run_toolpath(dir, "sign_panel.svg", "sign.nc",
                                {"-d", "3.175", "--depth-per-pass", "1.5", "--intersection-mode", c.mode,
                                 "--pocket-strategy", c.strategy, "--raster-angle", "30", c.direction});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out << run.proc.err;
        Program prog = load_program(run.out);
        check_program_rules(prog, 3.0, 5.0, 800, 100, "sign");
        EXPECT_EQ(depth_levels(prog), (std::vector<double>{-3.0, -1.5}));
        expect_tool_inside(prog, sign_region(), 3.175 / 2, "sign");
        // The counters of O and A and both bowls of B are cleared too.
        Region counters;
        counters.rings = {sign_region().rings[2]};
        bool o_counter_cut = false;
        for_each_cut_point(prog, [&](P2 p, double z, const Move&) {
            if (z <= -3.0 + 1e-9 && counters.contains(p)) o_counter_cut = true;
        });
        EXPECT_TRUE(o_counter_cut);
        expect_coverage_png(dir.path("sign_coverage.png"));
        Stock stock(0, 0, 120, 60);
        stock.cut(prog, 3.175 / 2, 1.5, "no bite deeper than a pass");
        stock.expect_floor(sign_region(), 3.175 / 2, [](P2) { return -3.0; }, "panel cleared to its floor");
    }
}

TEST(ToolpathMachining, SmallCirclesInsideAPocketStandAsBosses) {
    // The recess is drawn with arcs, the bosses as their own small circles;
    // with intersection handling the circles become islands of the recess.
    for (std::string mode : {"auto", "on"}) {
        SCOPED_TRACE("intersection mode " + mode);
        ScratchDir dir;
        auto run = run_toolpath(dir, "plaque_islands.svg", "plaque.nc", {"-d", "3", "--intersection-mode", mode});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out;
        Program prog = load_program(run.out);
        check_program_rules(prog, 2.5, 5.0, 800, 100, "plaque");
        EXPECT_EQ(depth_levels(prog), (std::vector<double>{-2.5, -2.0, -1.0}));
        Region recess;
        recess.rings = {doc_circle(50, 50, 40, 100), doc_circle(35, 35, 4, 100), doc_circle(65, 35, 4, 100),
                        doc_circle(35, 65, 4, 100), doc_circle(65, 65, 4, 100)};
        expect_tool_inside(prog, recess, 1.5, "plaque");
        Stock stock(0, 0, 100, 100, 0.5);
        stock.cut(prog, 1.5, 1.0, "no bite deeper than a pass");
        stock.expect_floor(recess, 1.5, [](P2) { return -2.5; }, "recess cleared to its floor");
    }
}

TEST(ToolpathMachining, TwoToolSignKeepsBothCuttersOffTheLetters) {
    for (std::string strategy : {"offset_spiral", "parallel_lines"}) {
        SCOPED_TRACE(strategy);
        ScratchDir dir;
        auto run = run_toolpath(dir, "sign_panel.svg", "sign.nc",
                                {"-d", "6", "--depth-per-pass", "1.5", "--enable-tool-switching", "--rough-tool", "6",
                                 "--finish-tool", "2", "--pocket-strategy", strategy, "--intersection-mode", "on"});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out;
        Program rough = load_program(dir.path("sign_rough.nc"));
        Program finish = load_program(dir.path("sign_finish.nc"));
        check_program_rules(rough, 3.0, 5.0, 800, 100, "rough");
        check_program_rules(finish, 3.0, 5.0, 800, 100, "finish");
        expect_tool_inside(rough, sign_region(), 3.0, "rough with the 6 mm cutter");
        expect_tool_inside(finish, sign_region(), 1.0, "finish with the 2 mm cutter");
        Stock stock(0, 0, 120, 60);
        stock.cut(rough, 3.0, 1.5, "rough bites");
        stock.cut(finish, 1.0, 1.5, "finish bites after the rough program");
    }
}

TEST(ToolpathMachining, VCarvedSignKeepsTheConeOffTheLetters) {
    // The panel roughed with a 6 mm cutter, then carved with a 60 degree V-bit:
    // at depth z the cone reaches 0.05 + |z| tan 30 from its centre.
    ScratchDir dir;
    auto run = run_toolpath(dir, "sign_panel.svg", "carved.nc",
                            {"-d", "6", "--depth-per-pass", "1.5", "--enable-tool-switching", "--rough-tool", "6",
                             "--finish-tool", "6.35", "--finish-tool-type", "v_bit", "--v-bit-angle", "60",
                             "--v-bit-stepover", "0.5"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program rough = load_program(dir.path("carved_rough.nc"));
    Program finish = load_program(dir.path("carved_finish.nc"));
    check_program_rules(rough, 3.0, 5.0, 800, 100, "rough");
    check_program_rules(finish, 3.0, 5.0, 800, 100, "finish");
    expect_tool_inside(rough, sign_region(), 3.0, "rough with the 6 mm cutter");
    const double slope = std::tan(30.0 * PI / 180.0);
    expect_tool_inside(finish, sign_region(), [slope](double z) { return 0.05 - z * slope; }, "V-bit cone");
}

// A slot cut into an island, too narrow for the 6 mm rough cutter: the ring
// around the island must not count the island's inside as swept, or the slot
// gets no rest pass and a fin stays in its middle between the finish contours.
TEST(ToolpathMachining, TwoToolJobClearsASlotTheRoughCutterCannotEnter) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "narrow_counter.svg", "slot.nc",
                            {"-d", "6", "--depth-per-pass", "2", "--enable-tool-switching", "--rough-tool", "6",
                             "--finish-tool", "2"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Region region;
    region.rings = {doc_rect(5, 5, 70, 50, 60), doc_rect(25, 15, 30, 30, 60), doc_rect(30, 20, 5, 20, 60)};
    Stock stock(0, 0, 80, 60);
    stock.cut(load_program(dir.path("slot_rough.nc")), 3.0, 2.0, "rough");
    stock.cut(load_program(dir.path("slot_finish.nc")), 1.0, 2.0, "finish");
    stock.expect_floor(region, 1.0, [](P2) { return -2.0; }, "pocket and slot cleared");
}

// --- outside profile with tabs --------------------------------------------------

TEST(ToolpathMachining, OutsideProfileWithTabsStaysOutsideAndLiftsOverTabs) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "outside_tabs.svg", "coaster.nc", {"-d", "3.175", "--depth-per-pass", "2"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = load_program(run.out);
    check_program_rules(prog, 6.0, 5.0, 800, 100, "coaster");
    Region part;
    part.rings = {doc_round_rect(10, 10, 70, 50, 5, 80)};
    // Outside the part by one tool radius: the edge of the cut touches the outline.
    expect_at_offset(prog, [&](P2 p) { return -part.depth_inside(p); }, 3.175 / 2, PROFILE_TOL, "coaster outline");
    // Full depth is reached, and in the last pass the tool rises over the tabs
    // to the tab top and no higher.
    EXPECT_DOUBLE_EQ(deepest_z(prog), -6.0);
    Stock stock(0, 0, 100, 80);
    stock.cut(prog, 3.175 / 2, 2.0, "no bite deeper than a pass");
    std::vector<double> levels = depth_levels(prog);
    // The run reports the tab height it chose ("height=1.587mm").
    auto at = run.proc.out.find("height=");
    ASSERT_NE(at, std::string::npos) << run.proc.out;
    double tab_height = std::stod(run.proc.out.substr(at + 7));
    ASSERT_GT(tab_height, 0);
    int on_tab_top = 0;
    for (const auto& m : prog.moves)
        if (!m.rapid() && std::fabs(m.to.z - (-6.0 + tab_height)) < 0.002) ++on_tab_top;
    EXPECT_GT(on_tab_top, 0) << "no move lifts over a tab";
    for (double z : levels) EXPECT_TRUE(z == -2.0 || z == -4.0 || z == -6.0 || std::fabs(z - (-6.0 + tab_height)) < 0.002) << z;
    // Tabs hold the part in the last pass: the length cut at full depth is less than
    // the length of the whole loop at that depth.
    double at_depth = 0, last_pass = 0;
    for (const auto& m : prog.moves) {
        if (m.rapid()) continue;
        double len = std::hypot(m.to.x - m.from.x, m.to.y - m.from.y);
        if (m.from.z == -6.0 && m.to.z == -6.0) at_depth += len;
        if (m.from.z <= -6.0 + tab_height + 0.002 && m.to.z <= -6.0 + tab_height + 0.002) last_pass += len;
    }
    EXPECT_GT(at_depth, 0);
    EXPECT_LT(at_depth, last_pass - 10.0);
    expect_coverage_png(dir.path("coaster_coverage.png"));
}

// --- inside profiles --------------------------------------------------------------

TEST(ToolpathMachining, InsideProfileRunsOneRadiusInsideTheLine) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "inside_profile.svg", "window.nc", {"-d", "3.175", "--depth-per-pass", "2"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = load_program(run.out);
    check_program_rules(prog, 4.0, 5.0, 800, 100, "window");
    EXPECT_EQ(depth_levels(prog), (std::vector<double>{-4.0, -2.0}));
    Stock stock(0, 0, 100, 100);
    stock.cut(prog, 3.175 / 2, 2.0, "no bite deeper than a pass");
    Region window, hole;
    window.rings = {doc_rect(20, 20, 40, 30, 100)};
    hole.rings = {doc_circle(75, 75, 10, 100)};
    int in_window = 0, in_hole = 0;
    for_each_cut_point(prog, [&](P2 p, double, const Move&) { (window.contains(p) ? in_window : in_hole) += 1; });
    expect_at_offset(
        prog, [&](P2 p) { return (window.contains(p) ? window : hole).depth_inside(p); }, 3.175 / 2, TOL,
        "inside profiles");
    EXPECT_GT(in_window, 0);
    EXPECT_GT(in_hole, 0);
}

// --- dense outlines ---------------------------------------------------------------

/// A closed path of `n` vertices round a disc of radius `r` whose edge ripples by
/// 0.05 mm every few vertices (a zigzag 0.1 mm deep, its teeth ~0.03 mm apart),
/// written as a drawing program writes dense outlines: five decimals.
Ring rippled_disc(double cx, double cy, double r, int n) {
    Ring ring;
    char text[64];
    for (int i = 0; i < n; ++i) {
        const double a = 2 * PI * i / n, radius = r + 0.05 * std::sin(i * 0.7);
        std::snprintf(text, sizeof text, "%.5f %.5f", cx + radius * std::cos(a), cy + radius * std::sin(a));
        P2 p{};
        std::istringstream(text) >> p.x >> p.y;
        ring.push_back(p);
    }
    return ring;
}

std::string svg_path(const Ring& ring, const std::string& cut) {
    std::ostringstream d;
    d.precision(10);
    for (std::size_t i = 0; i < ring.size(); ++i) d << (i ? " L" : "M") << ring[i].x << ' ' << ring[i].y;
    return "  <path d=\"" + d.str() + " Z\"><desc>{\"cutType\": \"" + cut +
           "\", \"targetDepth\": 1.0}</desc></path>\n";
}

TEST(ToolpathMachining, DenseRippledOutlinesAreProfiledOneRadiusAway) {
    // 60,000 vertices on each of two 30 mm discs, one cut outside and one
    // inside with a 3 mm tool, unsimplified: the offset bridges the zigzag's
    // narrow notches on the side away from the part. The cutter never enters
    // the drawn shape, and keeps within a band over the exact offset: 0.0005 mm
    // for the bridging, 0.0007 mm each for the offsetter's grid and the
    // program's three decimals, and the 0.002 mm more that the unbridged
    // offset reaches on this drawing too.
    constexpr double BAND = 0.004;
    const double r = 1.5, height = 80;
    const Ring outer = rippled_disc(40, 40, 30, 60000), inner = rippled_disc(110, 40, 30, 60000);
    ScratchDir dir;
    std::ofstream(dir.path("dense.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"150mm\" height=\"80mm\" "
                                            "viewBox=\"0 0 150 80\">\n"
                                         << svg_path(outer, "outside") << svg_path(inner, "inside") << "</svg>\n";
    const ProcessResult run = run_ormavex({"toolpath", dir.path("dense.svg"), dir.path("dense.nc"), "-d", "3", "--no-simplify"});
    ASSERT_EQ(run.status, 0) << run.out;
    const Program prog = load_program(dir.path("dense.nc"));
    check_program_rules(prog, 1.0, 5.0, 800, 100, "dense outlines");
    // The drawn shapes as the program sees them (Y up), indexed for distances.
    auto shape = [&](const Ring& ring) {
        ormavex::CoordList coords;
        for (const P2& p : doc_ring(ring, height)) coords.push_back({p.x, p.y});
        coords.push_back(coords.front());
        return ormavex::Geometry::polygon(coords);
    };
    const ormavex::PreparedGeometry part(shape(outer)), window(shape(inner));
    const ormavex::PreparedGeometry part_line(part.geometry().boundary()), window_line(window.geometry().boundary());
    // Every cut point, and every 2 degrees round each disc, a cut point.
    std::vector<int> seen(360, 0);
    int bad = 0;
    for_each_cut_point(prog, [&](P2 p, double, const Move& m) {
        const bool outside = p.x < 75;
        const ormavex::Geometry point = ormavex::Geometry::point(p.x, p.y);
        const double away = (outside ? part_line : window_line).distance(point);
        const double clearance = (outside ? part : window).contains(point) == outside ? -away : away;
        if ((clearance < r - TOL || clearance > r + BAND) && bad++ < 5)
            ADD_FAILURE() << (outside ? "outside" : "inside") << " profile " << clearance << " mm from the line at ("
                          << p.x << ", " << p.y << "), line " << m.line;
        const double a = std::atan2(p.y - (height - 40), p.x - (outside ? 40 : 110)) * 180 / PI;
        seen[(outside ? 0 : 180) + static_cast<int>(std::floor((a + 180) / 2)) % 180] = 1;
    });
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 360) << "a profile misses part of its loop";
}

// --- on-path engraving --------------------------------------------------------------

TEST(ToolpathMachining, OnPathEngravingFollowsTheLines) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "engraving.svg", "engrave.nc", {"-d", "1.0"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = load_program(run.out);
    check_program_rules(prog, 0.8, 5.0, 800, 100, "engrave");
    EXPECT_EQ(depth_levels(prog), (std::vector<double>{-0.8, -0.5}));
    Region frame;
    frame.rings = {doc_rect(5, 5, 70, 30, 40)};
    int bad = 0;
    for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
        if (z <= -0.8 + 1e-9) {
            if (frame.boundary_distance(p) > TOL && bad++ < 5)
                ADD_FAILURE() << "frame cut off its line at (" << p.x << ", " << p.y << "), line " << m.line;
        } else {
            // The wave lies between its end points in X, its crests 3.75 mm inside the frame.
            if ((p.x < 10 - TOL || p.x > 70 + TOL || frame.depth_inside(p) < 3.75 - TOL) && bad++ < 5)
                ADD_FAILURE() << "wave cut off its line at (" << p.x << ", " << p.y << "), line " << m.line;
        }
    });
    EXPECT_EQ(bad, 0);
}

TEST(ToolpathMachining, EngravingInsideAProfiledPanelIsKept) {
    // The engraved line lies inside the panel's outline; intersection handling
    // must not take it for a hole and drop it.
    for (std::string mode : {"off", "auto", "on"}) {
        SCOPED_TRACE("intersection mode " + mode);
        ScratchDir dir;
        auto run = run_toolpath(dir, "panel_with_engraving.svg", "panel.nc",
                                {"-d", "3", "--depth-per-pass", "2", "--intersection-mode", mode});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out;
        Program prog = load_program(run.out);
        check_program_rules(prog, 6.0, 5.0, 800, 100, "panel");
        Region panel;
        panel.rings = {doc_rect(10, 10, 80, 40, 60)};
        int engraved = 0, profiled = 0, bad = 0;
        for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
            if (panel.contains(p)) {
                ++engraved;
                if ((std::fabs(p.y - 30) > TOL || p.x < 20 - TOL || p.x > 80 + TOL || z < -0.5 - 1e-9) && bad++ < 5)
                    ADD_FAILURE() << "engraving off its line at (" << p.x << ", " << p.y << ", " << z << "), line " << m.line;
            } else {
                ++profiled;
            }
        });
        EXPECT_EQ(bad, 0);
        EXPECT_GT(engraved, 0) << "the engraving is missing";
        EXPECT_GT(profiled, 0);
    }
}

TEST(ToolpathMachining, SmallShapesWithCutsOfTheirOwnAreNotTakenForHoles) {
    // Inside a panel cut 6 mm deep: an engraved ring 0.5 mm deep, a recess 2 mm
    // deep and a finger hole 5 mm deep in the recess. None of them is a hole of
    // the panel or of the recess, whatever the intersection handling.
    for (std::string mode : {"off", "auto", "on"}) {
        SCOPED_TRACE("intersection mode " + mode);
        ScratchDir dir;
        auto run = run_toolpath(dir, "panel_ring_and_slot.svg", "panel.nc",
                                {"-d", "2", "--depth-per-pass", "2", "--intersection-mode", mode});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out;
        Program prog = load_program(run.out);
        check_program_rules(prog, 6.0, 5.0, 800, 100, "panel");
        const double H = 60;
        Region panel, recess, finger;
        panel.rings = {doc_rect(10, 10, 80, 40, H)};
        recess.rings = {doc_rect(20, 20, 60, 20, H)};
        finger.rings = {doc_circle(30, 30, 3, H)};
        const P2 ring_centre{50, H - 30};
        bool ring_cut = false, finger_floor = false;
        int bad = 0;
        for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
            if (!panel.contains(p)) return;  // the panel's own profile
            double allowed = finger.contains(p) ? 5.0 : recess.contains(p) ? 2.0 : 0.0;
            if (std::fabs(std::hypot(p.x - ring_centre.x, p.y - ring_centre.y) - 4.0) <= TOL) {
                ring_cut = true;
                allowed = std::max(allowed, 0.5);
            }
            if (finger.contains(p) && std::fabs(z + 5.0) < 1e-9) finger_floor = true;
            if (z < -allowed - 1e-6 && bad++ < 5)
                ADD_FAILURE() << "cuts to " << z << " at (" << p.x << ", " << p.y << ") where " << -allowed
                              << " is the deepest drawn, line " << m.line;
        });
        EXPECT_EQ(bad, 0);
        EXPECT_TRUE(ring_cut) << "the engraved ring is missing";
        EXPECT_TRUE(finger_floor) << "the finger hole is not cut to 5 mm";
        // The panel is cut free last: no cut on its face after its profile began.
        int first_profile_line = 0, last_face_line = 0;
        for_each_cut_point(prog, [&](P2 p, double, const Move& m) {
            if (!panel.contains(p)) {
                if (!first_profile_line) first_profile_line = m.line;
            } else {
                last_face_line = m.line;
            }
        });
        EXPECT_GT(first_profile_line, last_face_line);
    }
}

TEST(ToolpathMachining, MachineSettingsReachEveryMove) {
    // Feed, plunge rate, safe height and precision from the command line, comments off.
    ScratchDir dir;
    auto run = run_toolpath(dir, "inside_profile.svg", "window.nc",
                            {"-d", "3.175", "--depth-per-pass", "2", "--safe-z", "12.5", "-f", "1500", "--plunge-rate",
                             "250", "--precision", "4", "--no-comments", "--depth", "-3"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    const std::string text = read_file(run.out);
    Program prog = ormavex::gcode_test::read_program(text);
    check_program_rules(prog, 3.0, 12.5, 1500, 250, "window");
    EXPECT_EQ(depth_levels(prog), (std::vector<double>{-3.0, -2.0}));
    for (const auto& line : prog.lines) {
        EXPECT_TRUE(line.find(';') == std::string::npos || line.rfind("; Bounds:", 0) == 0) << line;
        // Four decimals on every coordinate word.
        for (char axis : {'X', 'Y'}) {
            auto at = line.find(std::string(" ") + axis);
            if (at == std::string::npos || line.rfind("G0 X0 Y0", 0) == 0 || line.rfind(";", 0) == 0) continue;
            std::string w = line.substr(at + 2, line.find(' ', at + 1) - at - 2);
            ASSERT_NE(w.find('.'), std::string::npos) << line;
            EXPECT_EQ(w.size() - w.find('.') - 1, 4u) << line;
        }
    }
    EXPECT_EQ(prog.lines.back().rfind("; Bounds:", 0), 0u);
}

// --- stacked pockets ------------------------------------------------------------

TEST(ToolpathMachining, StackedPocketsCutEachFloorToItsOwnDepth) {
    // Tray 2 mm, well 5 mm, coin slot 7 mm; the depths of the well and the slot
    // are not multiples of the depth per pass.
    for (std::string dpp : {"2", "1.5", "1"}) {
        SCOPED_TRACE("depth per pass " + dpp);
        ScratchDir dir;
        auto run = run_toolpath(dir, "stacked_pockets.svg", "tray.nc",
                                {"-d", "3.175", "--intersection-mode", "on", "--depth-per-pass", dpp});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out;
        Program prog = load_program(run.out);
        check_program_rules(prog, 7.0, 5.0, 800, 100, "tray");
        const double H = 80;
        Region tray, well, slot;
        tray.rings = {doc_rect(10, 10, 80, 60, H)};
        well.rings = {doc_rect(20, 20, 40, 40, H)};
        slot.rings = {doc_circle(40, 40, 8, H)};
        const double r = 3.175 / 2;
        int bad = 0;
        bool floor_of[3] = {false, false, false};
        for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
            // The deepest drawn floor under this point decides how deep the tool may go.
            double allowed = slot.contains(p) ? 7.0 : well.contains(p) ? 5.0 : tray.contains(p) ? 2.0 : 0.0;
            if (z < -allowed - 1e-6 && bad++ < 5)
                ADD_FAILURE() << "cuts to " << z << " where the floor is at " << -allowed << " (" << p.x << ", " << p.y
                              << "), line " << m.line;
            if (tray.depth_inside(p) < r - POCKET_TOL && bad++ < 5)
                ADD_FAILURE() << "leaves the tray at (" << p.x << ", " << p.y << "), line " << m.line;
            if (std::fabs(z + 2.0) < 1e-9 && !well.contains(p)) floor_of[0] = true;
            if (std::fabs(z + 5.0) < 1e-9 && !slot.contains(p)) floor_of[1] = true;
            if (std::fabs(z + 7.0) < 1e-9) floor_of[2] = true;
        });
        EXPECT_EQ(bad, 0);
        EXPECT_TRUE(floor_of[0]) << "tray floor not cut at 2 mm";
        EXPECT_TRUE(floor_of[1]) << "well floor not cut at 5 mm";
        EXPECT_TRUE(floor_of[2]) << "slot floor not cut at 7 mm";
        // Ordered across the slices, no pass goes deeper than one pass below
        // the stock that the earlier passes left.
        Stock stock(0, 0, 100, 80);
        stock.cut(prog, r, std::stod(dpp), "no bite deeper than a pass");
        Region all;
        all.rings = {tray.rings[0], well.rings[0], slot.rings[0]};
        // Cells at least a radius from every outline lie on one floor.
        Region cleared;
        cleared.rings = {tray.rings[0]};
        stock.expect_floor(cleared, r, [&](P2 c) {
            if (all.boundary_distance(c) < r) return stock.height(c);  // next to a step: not checked
            return slot.contains(c) ? -7.0 : well.contains(c) ? -5.0 : -2.0;
        }, "each floor cleared to its depth");
    }
}

// --- V-groove and ball-nose groove ---------------------------------------------------

TEST(ToolpathMachining, VGrooveFollowsTheLinesAtTheirDepths) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "vgroove.svg", "plate.nc", {"-d", "6.35", "--tool-type", "v_bit", "--v-bit-angle", "60"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = load_program(run.out);
    check_program_rules(prog, 1.5, 5.0, 800, 100, "plate");
    Region border;
    border.rings = {doc_rect(10, 10, 70, 30, 50)};
    int bad = 0, border_points = 0, arc_points = 0;
    for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
        double inside = border.depth_inside(p);
        if (inside >= -TOL && inside < 1.5) {
            ++border_points;
            // A closed line is the top edge of the groove: the centre runs inside it
            // by the cone's radius at the pass depth (0.1 mm tip, 60 degrees).
            double contact = 0.05 - z * std::tan(30.0 * PI / 180.0);
            if ((z < -1.5 - 1e-6 || std::fabs(inside - contact) > TOL) && bad++ < 5)
                ADD_FAILURE() << "border groove at " << inside << " inside the line, expected " << contact << " at z "
                              << z << ", line " << m.line;
        } else {
            ++arc_points;
            // The arc: an open quadratic curve from (20, 25) to (70, 25) rising to
            // y = 15 in the drawing; the centre follows the line itself.
            if ((z < -1.0 - 1e-6 || p.x < 20 - TOL || p.x > 70 + TOL || p.y < 25 - TOL || p.y > 35 + TOL) &&
                bad++ < 5)
                ADD_FAILURE() << "arc groove off its line at (" << p.x << ", " << p.y << ", " << z << "), line "
                              << m.line;
        }
    });
    EXPECT_EQ(bad, 0);
    EXPECT_GT(border_points, 0);
    EXPECT_GT(arc_points, 0);
    EXPECT_DOUBLE_EQ(deepest_z(prog), -1.5);
}

TEST(ToolpathMachining, BallNoseGrooveGoesToTheFinishFile) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "ball_groove.svg", "board.nc",
                            {"-d", "6.35", "--enable-tool-switching", "--finish-tool-type", "ball_nose", "--finish-tool", "6.35"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program finish = load_program(dir.path("board_finish.nc"));
    check_program_rules(finish, 2.0, 5.0, 800, 100, "board finish");
    EXPECT_DOUBLE_EQ(deepest_z(finish), -2.0);
    Region groove;
    groove.rings = {doc_round_rect(10, 10, 70, 30, 6, 50)};
    int bad = 0;
    for_each_cut_point(finish, [&](P2 p, double, const Move& m) {
        if (groove.boundary_distance(p) > TOL && bad++ < 5)
            ADD_FAILURE() << "groove off its line at (" << p.x << ", " << p.y << "), line " << m.line;
    });
    EXPECT_EQ(bad, 0);
    // No flat cutter works this drawing: the rough file holds no cutting move.
    Program rough = load_program(dir.path("board_rough.nc"));
    for (const auto& m : rough.moves) EXPECT_GE(m.to.z, 0.0) << "line " << m.line;
}

// --- two tools ---------------------------------------------------------------

Region recess_region() {
    Region r;
    r.rings = {doc_ring({{10, 10}, {90, 10}, {90, 60}, {50, 60}, {50, 35}, {45, 35}, {45, 60}, {10, 60}}, 70)};
    return r;
}

TEST(ToolpathMachining, TwoToolPocketSplitsRoughAndFinishByTool) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "two_tool_pocket.svg", "recess.nc",
                            {"-d", "6", "--enable-tool-switching", "--rough-tool", "6", "--finish-tool", "2"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    EXPECT_FALSE(std::ifstream(dir.path("recess.nc")).good()) << "a two-tool job writes no single program";
    Program rough = load_program(dir.path("recess_rough.nc"));
    Program finish = load_program(dir.path("recess_finish.nc"));
    check_program_rules(rough, 3.0, 5.0, 800, 100, "rough");
    check_program_rules(finish, 3.0, 5.0, 800, 100, "finish");
    expect_tool_inside(rough, recess_region(), 3.0, "rough with the 6 mm cutter");
    expect_tool_inside(finish, recess_region(), 1.0, "finish with the 2 mm cutter");
    Stock stock(0, 0, 100, 70);
    stock.cut(rough, 3.0, 1.0, "rough bites");
    stock.cut(finish, 1.0, 1.0, "finish bites after the rough program");
    stock.expect_floor(recess_region(), 1.0, [](P2) { return -3.0; }, "recess cleared by both tools");
    EXPECT_EQ(depth_levels(rough), (std::vector<double>{-3.0, -2.0, -1.0}));
    EXPECT_DOUBLE_EQ(deepest_z(finish), -3.0);
    // The finish cutter reaches the walls the rough cutter could not: somewhere
    // it runs closer to the outline than the rough cutter's radius.
    bool reaches_wall = false;
    for_each_cut_point(finish, [&](P2 p, double, const Move&) {
        if (recess_region().depth_inside(p) < 3.0 - POCKET_TOL) reaches_wall = true;
    });
    EXPECT_TRUE(reaches_wall);
    expect_coverage_png(dir.path("recess_coverage.png"));
}

TEST(ToolpathMachining, VBitFinishKeepsItsConeOffTheWalls) {
    // Roughed with a 6 mm cutter, the walls finished with a 90 degree V-bit:
    // at depth z the cone is |z| + 0.05 mm wide in radius, so its centre must
    // keep that far from the outline (and from the notch that stays).
    ScratchDir dir;
    auto run = run_toolpath(dir, "two_tool_pocket.svg", "inlay.nc",
                            {"-d", "6", "--enable-tool-switching", "--rough-tool", "6", "--finish-tool", "6.35",
                             "--finish-tool-type", "v_bit", "--v-bit-angle", "90", "--v-bit-stepover", "0.5"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program rough = load_program(dir.path("inlay_rough.nc"));
    Program finish = load_program(dir.path("inlay_finish.nc"));
    check_program_rules(rough, 3.0, 5.0, 800, 100, "rough");
    check_program_rules(finish, 3.0, 5.0, 800, 100, "finish");
    expect_tool_inside(rough, recess_region(), 3.0, "rough with the 6 mm cutter");
    expect_tool_inside(finish, recess_region(), [](double z) { return 0.05 - z; }, "V-bit cone");
    EXPECT_DOUBLE_EQ(deepest_z(finish), -3.0);
}

TEST(ToolpathMachining, BallNoseFinishKeepsTheBallOffTheWalls) {
    // Roughed with a 6 mm cutter, finished with a 4 mm ball: with its tip at
    // depth |z| the ball is sqrt(2 R |z| - z^2) wide in radius at the stock top
    // (R once |z| reaches R), so its centre keeps that far from the outline.
    for (std::string ball_stepover : {"0.5", "1"}) {
        SCOPED_TRACE("ball stepover " + ball_stepover);
        ScratchDir dir;
        auto run = run_toolpath(dir, "two_tool_pocket.svg", "bowl.nc",
                                {"-d", "6", "--enable-tool-switching", "--rough-tool", "6", "--finish-tool", "4",
                                 "--finish-tool-type", "ball_nose", "--ball-stepover", ball_stepover});
        ASSERT_EQ(run.proc.status, 0) << run.proc.out;
        Program rough = load_program(dir.path("bowl_rough.nc"));
        Program finish = load_program(dir.path("bowl_finish.nc"));
        check_program_rules(rough, 3.0, 5.0, 800, 100, "rough");
        check_program_rules(finish, 3.0, 5.0, 800, 100, "finish");
        expect_tool_inside(rough, recess_region(), 3.0, "rough with the 6 mm cutter");
        const double R = 2.0;
        auto ball_reach = [R](double z) {
            double t = std::min(-z, R);
            return std::sqrt(2 * R * t - t * t);
        };
        expect_tool_inside(finish, recess_region(), ball_reach, "ball");
        EXPECT_GE(deepest_z(finish), -3.0);
        expect_coverage_png(dir.path("bowl_coverage.png"));
    }
}

TEST(ToolpathMachining, TwoToolProfileIsOffsetForTheToolThatCutsIt) {
    // An outside profile in a two-tool job lands in the rough program, which
    // names the 6 mm rough cutter: the path must clear the part by 3 mm.
    ScratchDir dir;
    auto run = run_toolpath(dir, "outside_tabs.svg", "coaster.nc",
                            {"-d", "3.175", "--enable-tool-switching", "--rough-tool", "6", "--finish-tool", "3.175"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    const std::string text = read_file(dir.path("coaster_rough.nc"));
    EXPECT_NE(text.find("; Tool: T1 - 6.0mm"), std::string::npos);
    Program rough = ormavex::gcode_test::read_program(text);
    check_program_rules(rough, 6.0, 5.0, 800, 100, "rough");
    Region part;
    part.rings = {doc_round_rect(10, 10, 70, 50, 5, 80)};
    expect_at_offset(rough, [&](P2 p) { return -part.depth_inside(p); }, 3.0, PROFILE_TOL, "coaster outline");
}

// --- units, viewBox, group transforms and the origin header ------------------------

TEST(ToolpathMachining, TransformedDrawingLandsWhereTheGroupsPutIt) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "transforms.svg", "moved.nc", {"-d", "2"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = load_program(run.out);
    check_program_rules(prog, 2.0, 5.0, 800, 100, "moved");
    // Two user units per millimetre. The pocket: (20,20)+2*(0..30, 0..15) user
    // units = 10..40 x 10..25 mm. The inside profile: a 40x20 rectangle
    // rotated by 90 degrees about (150, 50) = 140..160 x 30..70 user units =
    // 70..80 x 15..35 mm. Page height 50 mm; the header shifts by
    // (-12.7, -(6.35 + 0.54)) mm after the flip.
    const double dx = -48.0 * 25.4 / 96, dy = -(24.0 * 25.4 / 96 + 0.54);
    auto shifted = [&](Ring ring) {
        for (auto& p : ring) p = {p.x + dx, p.y + dy};
        return ring;
    };
    Region pocket, window;
    pocket.rings = {shifted(doc_rect(10, 10, 30, 15, 50))};
    window.rings = {shifted(doc_rect(70, 15, 10, 20, 50))};
    int bad = 0, in_pocket = 0, in_window = 0;
    for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
        if (pocket.contains(p)) {
            ++in_pocket;
            if ((pocket.depth_inside(p) < 1.0 - POCKET_TOL || z < -1.5 - 1e-6) && bad++ < 5)
                ADD_FAILURE() << "pocket move out of place at (" << p.x << ", " << p.y << "), line " << m.line;
        } else {
            ++in_window;
            if ((std::fabs(window.depth_inside(p) - 1.0) > TOL) && bad++ < 5)
                ADD_FAILURE() << "window profile out of place at (" << p.x << ", " << p.y << "), line " << m.line;
        }
    });
    EXPECT_EQ(bad, 0);
    EXPECT_GT(in_pocket, 0);
    EXPECT_GT(in_window, 0);
}

// --- the same jobs as worker requests -------------------------------------------

TEST(ToolpathMachining, WorkerJobWritesTheSameProgramAsTheShell) {
    ScratchDir dir;
    auto shell = run_toolpath(dir, "sign_panel.svg", "shell.nc", {"-d", "3.175", "--depth-per-pass", "1.5"});
    ASSERT_EQ(shell.proc.status, 0);
    std::string request = "{\"id\": \"j1\", \"argv\": [\"toolpath\", \"" + data("sign_panel.svg") + "\", \"" +
                          dir.path("worker.nc") + "\", \"-d\", \"3.175\", \"--depth-per-pass\", \"1.5\"]}\n" +
                          "{\"id\": \"j2\", \"argv\": [\"toolpath\", \"" + data("two_tool_pocket.svg") + "\", \"" +
                          dir.path("w2.nc") +
                          "\", \"-d\", \"6\", \"--enable-tool-switching\", \"--rough-tool\", \"6\", \"--finish-tool\", \"2\"]}\n" +
                          "{\"type\": \"shutdown\"}\n";
    auto worker = run_ormavex({"serve"}, request);
    EXPECT_EQ(worker.status, 0) << worker.out << worker.err;
    EXPECT_NE(worker.out.find("{\"id\": \"j1\", \"type\": \"done\""), std::string::npos) << worker.out;
    EXPECT_NE(worker.out.find("{\"id\": \"j2\", \"type\": \"done\""), std::string::npos) << worker.out;
    // Only the name of the drawing differs, in the first comment line.
    std::string a = read_file(shell.out), b = read_file(dir.path("worker.nc"));
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
    Program rough = load_program(dir.path("w2_rough.nc"));
    check_program_rules(rough, 3.0, 5.0, 800, 100, "worker rough");
    expect_tool_inside(rough, recess_region(), 3.0, "worker rough");
    Program finish = load_program(dir.path("w2_finish.nc"));
    expect_tool_inside(finish, recess_region(), 1.0, "worker finish");
}


// --- the machining acceptance table ------------------------------------------------
//
// Every row draws a job, runs `toolpath` on it and replays each program it
// writes: through the G-code interpreter (no error, no sideways rapid below the
// stock top) and against the exact drawing, with true circles and arcs. No
// cutter may reach more than 0.01 mm into material the drawing keeps, and no
// pocket floor that the finishing cutter can reach may stay uncut over more
// than 0.05 mm².

using ormavex::CoordList;
using ormavex::Geometry;
using ormavex::GeometryType;

constexpr double MAX_INTRUSION = 0.01;
constexpr double MAX_UNCUT_FLOOR = 0.05;

/// A straight piece or a circular arc of a drawn outline, in document
/// coordinates (Y down).
struct Edge {
    bool arc = false;
    P2 a{}, b{};       // the straight piece
    P2 c{};            // the arc: centre, radius, start angle and signed sweep (radians)
    double r = 0, start = 0, sweep = 0;
    P2 at(double t) const {
        if (!arc) return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        double ang = start + t * sweep;
        return {c.x + r * std::cos(ang), c.y + r * std::sin(ang)};
    }
    P2 first() const { return at(0); }
    P2 last() const { return at(1); }
    /// True when the direction of `p` from the centre lies within the arc.
    bool spans(P2 p) const {
        double ang = std::atan2(p.y - c.y, p.x - c.x);
        double rel = sweep >= 0 ? ang - start : start - ang;
        rel = std::fmod(rel, 2 * PI);
        if (rel < 0) rel += 2 * PI;
        return rel <= std::fabs(sweep) + 1e-12;
    }
};

double point_to_edge(P2 p, const Edge& e) {
    if (!e.arc) return seg_dist(p, e.a, e.b);
    if (e.spans(p)) return std::fabs(std::hypot(p.x - e.c.x, p.y - e.c.y) - e.r);
    P2 f = e.first(), l = e.last();
    return std::min(std::hypot(p.x - f.x, p.y - f.y), std::hypot(p.x - l.x, p.y - l.y));
}

double cross(P2 o, P2 a, P2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool segments_cross(P2 p, P2 q, P2 a, P2 b) {
    double d1 = cross(a, b, p), d2 = cross(a, b, q), d3 = cross(p, q, a), d4 = cross(p, q, b);
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) &&
           !(d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0 &&
             (std::max(p.x, q.x) < std::min(a.x, b.x) || std::max(a.x, b.x) < std::min(p.x, q.x) ||
              std::max(p.y, q.y) < std::min(a.y, b.y) || std::max(a.y, b.y) < std::min(p.y, q.y)));
}

/// Shortest distance between the move p-q and an edge, exact for both kinds.
double segment_to_edge(P2 p, P2 q, const Edge& e) {
    if (!e.arc) {
        if (segments_cross(p, q, e.a, e.b)) return 0.0;
        return std::min({seg_dist(p, e.a, e.b), seg_dist(q, e.a, e.b), seg_dist(e.a, p, q), seg_dist(e.b, p, q)});
    }
    // Where the move meets the circle within the arc, nothing is left between them.
    double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
    if (len2 > 0) {
        double fx = p.x - e.c.x, fy = p.y - e.c.y;
        double half_b = fx * dx + fy * dy, c2 = fx * fx + fy * fy - e.r * e.r;
        double disc = half_b * half_b - len2 * c2;
        if (disc >= 0)
            for (double s : {(-half_b - std::sqrt(disc)) / len2, (-half_b + std::sqrt(disc)) / len2})
                if (s >= 0 && s <= 1 && e.spans({p.x + s * dx, p.y + s * dy})) return 0.0;
    }
    // Otherwise the nearest pair is an end of one against the other, or the
    // move's point nearest the centre against the arc on that side.
    double best = std::min({point_to_edge(p, e), point_to_edge(q, e), seg_dist(e.first(), p, q),
                            seg_dist(e.last(), p, q)});
    if (len2 > 0) {
        double t = std::clamp(((e.c.x - p.x) * dx + (e.c.y - p.y) * dy) / len2, 0.0, 1.0);
        P2 m{p.x + t * dx, p.y + t * dy};
        if (e.spans(m)) best = std::min(best, std::fabs(std::hypot(m.x - e.c.x, m.y - e.c.y) - e.r));
    }
    return best;
}

/// A drawn outline: closed loops of edges under the even-odd rule, in document
/// coordinates of the drawing (millimetres, Y down).
struct Shape {
    std::vector<std::vector<Edge>> loops;
    /// The loops as polygons whose chords stay within 0.0001 mm of every arc,
    /// for the inside test.
    std::vector<Ring> flat(double sagitta = 1e-4) const {
        std::vector<Ring> rings;
        for (const auto& loop : loops) {
            Ring ring;
            for (const Edge& e : loop) {
                int n = 1;
                if (e.arc) n = std::max(4, static_cast<int>(std::ceil(std::fabs(e.sweep) / (2 * std::acos(1 - sagitta / e.r)))));
                for (int i = 0; i < n; ++i) ring.push_back(e.at(static_cast<double>(i) / n));
            }
            rings.push_back(ring);
        }
        return rings;
    }
    Shape operator+(const Shape& other) const {
        Shape s = *this;
        s.loops.insert(s.loops.end(), other.loops.begin(), other.loops.end());
        return s;
    }
};

Edge line(P2 a, P2 b) { return Edge{false, a, b}; }
Edge arc(P2 c, double r, double start_deg, double sweep_deg) {
    Edge e;
    e.arc = true;
    e.c = c;
    e.r = r;
    e.start = start_deg * PI / 180;
    e.sweep = sweep_deg * PI / 180;
    return e;
}

Shape polygon(std::vector<P2> pts) {
    Shape s;
    s.loops.emplace_back();
    for (std::size_t i = 0; i < pts.size(); ++i) s.loops.back().push_back(line(pts[i], pts[(i + 1) % pts.size()]));
    return s;
}
Shape rect(double x, double y, double w, double h) { return polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}); }
Shape circle(double cx, double cy, double r) {
    Shape s;
    s.loops.push_back({arc({cx, cy}, r, 0, 180), arc({cx, cy}, r, 180, 180)});
    return s;
}
Shape round_rect(double x, double y, double w, double h, double rx) {
    Shape s;
    s.loops.push_back({line({x + rx, y}, {x + w - rx, y}), arc({x + w - rx, y + rx}, rx, -90, 90),
                       line({x + w, y + rx}, {x + w, y + h - rx}), arc({x + w - rx, y + h - rx}, rx, 0, 90),
                       line({x + w - rx, y + h}, {x + rx, y + h}), arc({x + rx, y + h - rx}, rx, 90, 90),
                       line({x, y + h - rx}, {x, y + rx}), arc({x + rx, y + rx}, rx, 180, 90)});
    return s;
}
Shape star(double cx, double cy, double outer, double inner, int points) {
    std::vector<P2> pts;
    for (int i = 0; i < 2 * points; ++i) {
        double a = -PI / 2 + i * PI / points, r = i % 2 ? inner : outer;
        pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return polygon(pts);
}

std::string num(double v) {
    std::ostringstream s;
    s.precision(12);
    s << v;
    return s.str();
}

/// The SVG path data of a shape: lines and elliptical-arc commands.
std::string path_data(const Shape& shape) {
    std::string d;
    for (const auto& loop : shape.loops) {
        P2 s = loop.front().first();
        d += "M " + num(s.x) + " " + num(s.y) + " ";
        for (const Edge& e : loop) {
            P2 l = e.last();
            if (!e.arc) {
                d += "L " + num(l.x) + " " + num(l.y) + " ";
            } else {
                d += "A " + num(e.r) + " " + num(e.r) + " 0 " + (std::fabs(e.sweep) > PI ? "1" : "0") + " " +
                     (e.sweep > 0 ? "1" : "0") + " " + num(l.x) + " " + num(l.y) + " ";
            }
        }
        d += "Z ";
    }
    return d;
}

/// One drawn element: its outline and how it is cut.
struct Element {
    std::string cut;  // "pocket", "outside", "inside", "outline", or "" for the command's --cut-type
    double depth;
    Shape shape;
    Region flat;  // the outline flattened for the inside test
    /// Drawn as open lines: the loops are not closed.
    bool open = false;
    /// Cut along its lines: the cutter's centre keeps to them.
    bool on_line = false;
    /// Further members of the element's parameters, as JSON text after a comma.
    std::string params = "";
    /// A box around each loop of the shape (empty when unknown).
    std::vector<Box> loop_boxes = {};
    /// The least distance from the segment p-q to the shape's edges, loops
    /// whose box lies farther than the best found so far skipped.
    double nearest_edge(P2 p, P2 q) const;
};

Element element(std::string cut, double depth, Shape shape) {
    Element e{std::move(cut), depth, std::move(shape), {}};
    e.flat.rings = e.shape.flat();
    // Exact boxes for the inside test; the loops' arcs bulge past their chords
    // by at most the flattening's 0.0001 mm, well inside the margin.
    for (const Ring& ring : e.flat.rings) e.flat.boxes.push_back(box_of(ring, 0.0));
    if (e.flat.rings.size() == e.shape.loops.size())
        for (const Ring& ring : e.flat.rings) e.loop_boxes.push_back(box_of(ring, 0.001));
    return e;
}

/// Lines drawn open through `points`, cut along themselves.
Element open_lines(std::string cut, double depth, const std::vector<std::vector<P2>>& lines) {
    Shape shape;
    for (const auto& pts : lines) {
        shape.loops.emplace_back();
        for (std::size_t i = 1; i < pts.size(); ++i) shape.loops.back().push_back(line(pts[i - 1], pts[i]));
    }
    Element e = element(std::move(cut), depth, std::move(shape));
    e.open = true;
    e.on_line = true;
    return e;
}

/// How far the move p-q strays from an element's lines at most (sampled every 0.01 mm).
double stray_from_lines(const Element& e, P2 p, P2 q) {
    const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(q.x - p.x, q.y - p.y) / 0.01)));
    double most = 0;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        const P2 c{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
        double d = 1e300;
        for (const auto& loop : e.shape.loops)
            for (const Edge& edge : loop) d = std::min(d, point_to_edge(c, edge));
        most = std::max(most, d);
    }
    return most;
}

/// A drawing of `width` x `height` mm (one user unit per millimetre).
struct Drawing {
    double width = 0, height = 0;
    std::vector<Element> elements;
    /// Elements that the model does not describe, written as they are.
    std::string extra_svg = "";
    std::string svg() const {
        std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "mm\" height=\"" +
                        num(height) + "mm\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
        for (const Element& e : elements) {
            std::string d = path_data(e.shape);
            if (e.open) d.erase(std::remove(d.begin(), d.end(), 'Z'), d.end());
            s += "  <path fill-rule=\"evenodd\" d=\"" + d + "\"><desc>{" +
                 (e.cut.empty() ? "" : "\"cutType\": \"" + e.cut + "\", ") + "\"targetDepth\": " + num(e.depth) +
                 e.params + "}</desc></path>\n";
        }
        return s + extra_svg + "</svg>\n";
    }
};

/// How far the point lies inside the area where an element lets the cutter work
/// (negative: into kept material). Pockets and inside profiles work within their
/// outline, outside profiles outside it.
double Element::nearest_edge(P2 p, P2 q) const {
    double d = 1e300;
    for (std::size_t k = 0; k < shape.loops.size(); ++k) {
        if (loop_boxes.size() == shape.loops.size() && loop_boxes[k].gap(p, q) >= d) continue;
        for (const Edge& edge : shape.loops[k]) d = std::min(d, segment_to_edge(p, q, edge));
    }
    return d;
}

double clearance(const Element& e, P2 p) {
    double d = 1e300;
    for (std::size_t k = 0; k < e.shape.loops.size(); ++k) {
        if (e.loop_boxes.size() == e.shape.loops.size() && e.loop_boxes[k].gap(p, p) >= d) continue;
        for (const Edge& edge : e.shape.loops[k]) d = std::min(d, point_to_edge(p, edge));
    }
    bool in = e.flat.contains(p) != (e.cut == "outside");
    return in ? d : -d;
}

/// The least clearance along the move p-q; for a move wholly in kept material,
/// minus its nearest approach to the outline.
double least_clearance(const Element& e, P2 p, P2 q) {
    const double d = e.nearest_edge(p, q);
    // Wholly on one side of the outline: its nearest approach, or (on the kept
    // side, where only the sign matters to the caller) at least that far in.
    if (d > 0) return e.flat.contains(p) != (e.cut == "outside") ? d : -d;
    // The move crosses the outline: how deep it goes, sampled every 0.002 mm.
    double len = std::hypot(q.x - p.x, q.y - p.y);
    int n = std::max(1, static_cast<int>(std::ceil(len / 0.002)));
    double least = 1e300;
    for (int i = 0; i <= n; ++i) {
        double t = static_cast<double>(i) / n;
        least = std::min(least, clearance(e, {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)}));
    }
    return least;
}

/// A cutter as a program runs it: how far it reaches sideways into a vertical
/// wall at the stock top with its tip `depth` below it.
struct Cutter {
    enum class Kind { Flat, Ball, V } kind = Kind::Flat;
    double diameter = 0;
    double angle = 0;  // included angle of a V-bit, degrees
    double reach(double depth) const {
        const double r = diameter / 2;
        switch (kind) {
            case Kind::Flat:
                return r;
            case Kind::Ball: {
                double t = std::min(depth, r);
                return std::sqrt(std::max(0.0, 2 * r * t - t * t));
            }
            case Kind::V:
                return std::min(r, 0.05 + depth * std::tan(angle / 2 * PI / 180));
        }
        return r;
    }
};
Cutter flat(double d) { return {Cutter::Kind::Flat, d, 0}; }
Cutter ball(double d) { return {Cutter::Kind::Ball, d, 0}; }
Cutter vbit(double d, double angle) { return {Cutter::Kind::V, d, angle}; }

/// A program a run writes and the cutter that runs it.
struct Output {
    std::string file;
    Cutter cutter;
    /// False for a program the run may leave out (a rough program whose cutter fits nowhere).
    bool required = true;
    /// The cutter put in at the program's pause (M0), if the program pauses.
    std::optional<Cutter> after_pause = std::nullopt;
};

/// What one row's run left behind, for the checks of the row.
struct CaseRun {
    const ScratchDir& dir;
    ProcessResult proc;
    std::vector<Program> programs;  // in the order of the row's outputs
};

/// One row: a drawing, the options after `toolpath in.svg job.nc`, the programs
/// the run writes and the checks beyond the common ones.
struct MachiningCase {
    std::string name;
    Drawing drawing;
    std::vector<std::string> options;
    std::vector<Output> outputs;
    /// Radius of the flat cutter that must clear every pocket floor it can reach
    /// (0: the floors are not checked, as under a ball or V finish).
    double floor_radius = 0;
    /// Further checks of the row.
    std::function<void(const MachiningCase&, const CaseRun&)> check = nullptr;
};

/// Deepest intrusion of a program into kept material: for every cutting move
/// below the stock top, the cutter's reach at its depth less the move's clearance
/// from the material that the elements cut at least that deep leave standing.
/// Elements must not overlap, or lie one wholly inside another.
double deepest_intrusion(const Program& prog, const Drawing& drawing, const Cutter& cutter, int& worst_line) {
    double worst = -1e300;
    worst_line = 0;
    for (const auto& m : prog.moves) {
        if (m.rapid() || (m.from.z >= 0 && m.to.z >= 0)) continue;
        // Sloped moves in pieces that drop at most 0.01 mm each.
        int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(m.to.z - m.from.z) / 0.01)));
        for (int i = 0; i < pieces; ++i) {
            double t0 = static_cast<double>(i) / pieces, t1 = static_cast<double>(i + 1) / pieces;
            P2 a{m.from.x + t0 * (m.to.x - m.from.x), drawing.height - (m.from.y + t0 * (m.to.y - m.from.y))};
            P2 b{m.from.x + t1 * (m.to.x - m.from.x), drawing.height - (m.from.y + t1 * (m.to.y - m.from.y))};
            double depth = -std::min(m.from.z + t0 * (m.to.z - m.from.z), m.from.z + t1 * (m.to.z - m.from.z));
            if (depth <= 0) continue;
            // The cutter may work outside every part cut out this deep, or inside any
            // pocket or hole this deep.
            double outside_parts = 1e300, inside_pockets = -1e300;
            bool parts = false;
            for (const Element& e : drawing.elements) {
                if (e.depth < depth - 1e-6) continue;
                if (e.on_line) {
                    // The cutter may reach as far as its centre on the line reaches.
                    inside_pockets = std::max(inside_pockets, cutter.reach(depth) - stray_from_lines(e, a, b));
                } else if (e.cut == "outside") {
                    parts = true;
                    outside_parts = std::min(outside_parts, least_clearance(e, a, b));
                } else {
                    inside_pockets = std::max(inside_pockets, least_clearance(e, a, b));
                }
            }
            double intrusion = cutter.reach(depth) - std::max(parts ? outside_parts : -1e300, inside_pockets);
            if (intrusion > worst) {
                worst = intrusion;
                worst_line = m.line;
            }
        }
    }
    return worst;
}

/// The outline of an element as a planar geometry (arcs in chords within 0.0001 mm).
Geometry element_area(const Element& e) {
    Geometry area = Geometry::empty(GeometryType::Polygon);
    for (const Ring& ring : e.flat.rings) {
        CoordList coords;
        for (P2 p : ring) coords.push_back({p.x, p.y});
        coords.push_back(coords.front());
        area = area.sym_difference(Geometry::polygon(coords));
    }
    return area;
}

/// Area of the pocket floor that a flat cutter of `radius` could reach, more than
/// 0.02 mm inside its reach, and that no flat cutter of the row swept at the
/// floor's depth.
double uncut_floor(const MachiningCase& row, const CaseRun& run, const Element& pocket) {
    const double r = row.floor_radius;
    Geometry reachable = element_area(pocket).buffer(-r).buffer(r - 0.02);
    std::vector<Geometry> swept;
    for (std::size_t k = 0; k < row.outputs.size(); ++k) {
        const Cutter& c = row.outputs[k].cutter;
        if (c.kind != Cutter::Kind::Flat) continue;
        // Moves that follow each other at the floor form one line, so the
        // buffer does not node thousands of separate end caps.
        std::vector<Geometry> lines;
        CoordList chain;
        const auto end_chain = [&] {
            if (chain.size() == 1) chain.push_back({chain[0].x + 1e-9, chain[0].y});
            // A closed loop smaller than the cutter buffers as a ring with a hole
            // in its middle, which the cutter sweeps; its two halves do not.
            const bool closed = chain.size() > 3 && chain.front().x == chain.back().x && chain.front().y == chain.back().y;
            if (closed) {
                const std::size_t half = chain.size() / 2;
                lines.push_back(Geometry::line_string(CoordList(chain.begin(), chain.begin() + half + 1)));
                lines.push_back(Geometry::line_string(CoordList(chain.begin() + half, chain.end())));
            } else if (!chain.empty()) {
                lines.push_back(Geometry::line_string(chain));
            }
            chain.clear();
        };
        for (const auto& m : run.programs[k].moves) {
            if (m.rapid() || m.from.z > -pocket.depth + 1e-6 || m.to.z > -pocket.depth + 1e-6) {
                end_chain();
                continue;
            }
            const ormavex::Coord from{m.from.x, row.drawing.height - m.from.y}, to{m.to.x, row.drawing.height - m.to.y};
            if (chain.empty() || chain.back().x != from.x || chain.back().y != from.y) {
                end_chain();
                chain.push_back(from);
            }
            if (to.x != chain.back().x || to.y != chain.back().y) chain.push_back(to);
        }
        end_chain();
        if (!lines.empty()) swept.push_back(Geometry::multi_line_string(std::move(lines)).buffer(c.diameter / 2));
    }
    Geometry uncut = reachable;
    for (const Geometry& s : swept) uncut = uncut.difference(s);
    return uncut.area();
}

/// Replays a program through the G-code interpreter: it must run without an
/// error, move sideways in rapids only at or above the stock top, and reach the
/// same positions as the program's own moves.
void expect_interpreter_replay(const std::string& path, const Program& prog) {
    const std::string canon_path = path + ".canon";
    const int raw = std::system(interpreter_replay_command(path, canon_path).c_str());
    const std::string canon = read_file(canon_path);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << canon.substr(0, 2000);
    std::istringstream in(canon);
    std::string line;
    struct Step {
        bool rapid;
        double x, y, z;
    };
    std::vector<Step> replayed;
    double x = 0, y = 0, z = 0;
    int sideways_low = 0;
    while (std::getline(in, line)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower.find("error"), std::string::npos) << line;
        bool traverse = line.find("STRAIGHT_TRAVERSE(") != std::string::npos;
        bool feed = line.find("STRAIGHT_FEED(") != std::string::npos;
        if (!traverse && !feed) continue;
        double nx, ny, nz;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find('(') + 1, "%lf, %lf, %lf", &nx, &ny, &nz), 3) << line;
        if (traverse && (nx != x || ny != y) && std::min(z, nz) < 0 && sideways_low++ < 5)
            ADD_FAILURE() << "sideways rapid below the stock top: " << line;
        if (nx != x || ny != y || nz != z) replayed.push_back({traverse, nx, ny, nz});
        x = nx, y = ny, z = nz;
    }
    // The interpreter goes where the program's own moves go, move for move.
    std::vector<Step> own;
    for (const Move& m : prog.moves)
        if (m.to.x != m.from.x || m.to.y != m.from.y || m.to.z != m.from.z) own.push_back({m.rapid(), m.to.x, m.to.y, m.to.z});
    EXPECT_EQ(replayed.size(), own.size());
    for (std::size_t i = 0, bad = 0; i < std::min(replayed.size(), own.size()); ++i) {
        const Step &a = replayed[i], &b = own[i];
        if ((a.rapid != b.rapid || std::fabs(a.x - b.x) > 1e-4 || std::fabs(a.y - b.y) > 1e-4 ||
             std::fabs(a.z - b.z) > 1e-4) && bad++ < 5)
            ADD_FAILURE() << "move " << i << ": the interpreter goes to (" << a.x << ", " << a.y << ", " << a.z
                          << "), the program to (" << b.x << ", " << b.y << ", " << b.z << ")";
    }
    EXPECT_EQ(sideways_low, 0);
}

// --- the drawings of the table ---

/// examples/sign.svg: a bordered sign cut out 3 mm deep, its panel pocketed
/// 1.5 mm deep and a round dot 0.5 mm deep in it.
Drawing sign() {
    return {120, 60,
            {element("outside", 3.0, rect(5, 5, 110, 50)), element("pocket", 1.5, rect(15, 15, 90, 30)),
             element("pocket", 0.5, circle(60, 30, 6))}};
}

/// A 3 mm deep pocket around a raised square.
Drawing square_island() { return {100, 80, {element("pocket", 3.0, rect(10, 10, 80, 60) + rect(40, 30, 20, 20))}}; }

/// A 3 mm deep pocket around a raised disc of 12 mm radius.
Drawing round_island() { return {100, 80, {element("pocket", 3.0, rect(10, 10, 80, 60) + circle(50, 40, 12))}}; }

/// A round 2 mm deep pocket around a raised five-pointed star.
Drawing star_island() { return {70, 70, {element("pocket", 2.0, circle(35, 35, 25) + star(35, 35, 15, 6, 5))}}; }

/// Letters O, A and D engraved as 1 mm deep pockets of 3 mm strokes; their counters stay.
Drawing letters() {
    Shape o = circle(20, 30, 10) + circle(20, 30, 7);
    Shape a = polygon({{34, 40}, {40, 20}, {46, 20}, {52, 40}, {49, 40}, {46.6, 32}, {39.4, 32}, {37, 40}}) +
              polygon({{40.3, 29}, {45.7, 29}, {43, 21}});
    Shape d;
    d.loops.push_back({line({58, 20}, {64, 20}), arc({64, 30}, 10, -90, 180), line({64, 40}, {58, 40}), line({58, 40}, {58, 20})});
    d.loops.push_back({line({61, 23}, {64, 23}), arc({64, 30}, 7, -90, 180), line({64, 37}, {61, 37}), line({61, 37}, {61, 23})});
    return {85, 55, {element("pocket", 1.0, o), element("pocket", 1.0, a), element("pocket", 1.0, d)}};
}

/// A 3 mm deep panel around raised letters O, A and B with sharp corners; their
/// counters are pocketed too.
Drawing letter_islands() {
    Shape panel = rect(5, 5, 110, 50) + rect(15, 15, 20, 30) + rect(21, 21, 8, 18) +
                  polygon({{45, 45}, {55, 15}, {65, 15}, {75, 45}, {68, 45}, {65, 36}, {55, 36}, {52, 45}}) +
                  polygon({{57, 30}, {63, 30}, {60, 21}}) +
                  polygon({{85, 15}, {102, 15}, {105, 18}, {105, 27}, {102, 30}, {105, 33}, {105, 42}, {102, 45}, {85, 45}}) +
                  rect(91, 20, 8, 7) + rect(91, 33, 8, 7);
    return {120, 60, {element("pocket", 3.0, panel)}};
}

/// A slot 2.5 mm wide and 3 mm deep.
Drawing narrow_slot() { return {50, 20, {element("pocket", 3.0, rect(10, 8, 30, 2.5))}}; }

/// A plaque with round corners and a disc, both cut out 4 mm deep.
Drawing outside_profiles() {
    return {110, 70, {element("outside", 4.0, round_rect(10, 10, 50, 40, 6)), element("outside", 4.0, circle(85, 30, 12))}};
}

/// A window and a round hole cut through 3 mm.
Drawing inside_profiles() {
    return {100, 60, {element("inside", 3.0, rect(10, 10, 40, 30)), element("inside", 3.0, circle(75, 30, 10))}};
}

/// Two lines drawn open, through three and four points, 1 mm deep: every mode
/// cuts them along their drawn points and never along an edge that would close them.
Drawing two_open_lines(std::string cut) {
    return {100, 60, {open_lines(std::move(cut), 1.0, {{{10, 50}, {40, 50}, {40, 20}}, {{60, 50}, {90, 50}, {90, 20}, {70, 30}}})}};
}

/// A panel 60 x 200 mm cut out 6 mm deep with tabs, a 20 mm hole near its top.
Drawing panel_with_hole() {
    Element panel = element("outside", 6.0, rect(20, 20, 60, 200));
    panel.params = R"(, "tabs": [{"interval": 80, "length": 6}])";
    return {100, 240, {panel, element("inside", 6.0, circle(50, 40, 10))}};
}

/// The same panel with a recess V-carved 2 mm deep below the hole.
Drawing panel_with_hole_and_v_carving() {
    Drawing d = panel_with_hole();
    d.elements.push_back(element("pocket", 2.0, rect(30, 70, 40, 20)));
    return d;
}

/// An outside profile, an inside profile and a square cut on its line, drawn
/// counter-clockwise as seen, 2 mm deep.
Drawing profile_directions() {
    Element on_line = element("outline", 2.0, polygon({{75, 5}, {75, 25}, {95, 25}, {95, 5}}));
    on_line.on_line = true;
    return {100, 30, {element("outside", 2.0, rect(5, 5, 20, 20)), element("inside", 2.0, rect(40, 5, 20, 20)), on_line}};
}

/// A disc and a bar 2 mm across, pocketed 1 mm deep.
Drawing narrow_shapes() {
    return {100, 60, {element("pocket", 1.0, circle(10, 10, 1)), element("pocket", 1.0, rect(20, 10, 2, 30))}};
}

/// A closed square and a stray straight line drawn in one path.
Drawing square_with_stray_line() {
    Drawing d{100, 60, {}};
    d.extra_svg = R"(  <path d="M10 10 H40 V40 H10 Z M50 10 L80 10"><desc>{"targetDepth": 1}</desc></path>)"
                  "\n";
    return d;
}

/// V-carved 2 mm deep with a 90 degree V-bit: a bar 7 mm wide whose flat bottom
/// (2.9 mm) is too narrow for a 3 mm flat tool, and a T whose bar takes the flat
/// tool and whose 4.5 mm stem leaves a bottom 0.4 mm wide.
Drawing narrow_v_carve() {
    return {100, 60,
            {element("pocket", 2.0, rect(10, 10, 7, 40)),
             element("pocket", 2.0, polygon({{30, 10}, {60, 10}, {60, 25}, {47, 25}, {47, 50}, {42.5, 50}, {42.5, 25}, {30, 25}}))}};
}

/// A rounded 80 x 60 mm part cut out 6 mm deep without tabs, with a 10 mm and a
/// 6 mm hole cut through and a 30 x 25 mm pocket 3 mm deep.
Drawing loose_part() {
    return {100, 80,
            {element("outside", 6.0, round_rect(10, 10, 80, 60, 8)), element("inside", 6.0, circle(25, 25, 5)),
             element("inside", 6.0, circle(30, 55, 3)), element("pocket", 3.0, rect(45, 27.5, 30, 25))}};
}

/// Shapes 2 mm deep as wide as a 3 mm cutter or within 0.005 mm of it: a slot,
/// a bent slot and a round hole pocketed, a slot and a hole cut as inside profiles.
Drawing exact_fits() {
    return {70, 50,
            {element("pocket", 2.0, rect(10, 8, 30, 3.0)), element("pocket", 2.0, circle(55, 10, 1.5)),
             element("inside", 2.0, rect(10, 25, 30, 2.995)), element("inside", 2.0, circle(55, 30, 1.5025)),
             element("pocket", 2.0, polygon({{10, 38}, {25, 38}, {40, 41}, {40, 44}, {25, 41}, {10, 41}}))}};
}

/// The centre lines of exact_fits(), in drawing coordinates.
const std::vector<std::vector<P2>> EXACT_FIT_CENTRES = {
    {{11.5, 9.5}, {38.5, 9.5}}, {{55, 10}}, {{11.5, 26.4975}, {38.5, 26.4975}}, {{55, 30}}, {{11.5, 39.5}, {25, 39.5}}};

/// A slot as wide as a 2 mm finishing cutter and a hole as wide as a 6 mm
/// roughing cutter beside a pocket that both tools work, 2 mm deep.
Drawing exact_fits_for_two_tools() {
    return {70, 60,
            {element("pocket", 2.0, rect(10, 10, 30, 2.0)), element("inside", 2.0, circle(55, 20, 3)),
             element("pocket", 2.0, rect(10, 30, 40, 20))}};
}

/// A closed line cut on its line, `depth` deep, around `shape`.
Element line_around(double depth, Shape shape) {
    Element e = element("outline", depth, std::move(shape));
    e.on_line = true;
    return e;
}

/// An 80 x 60 mm part cut out on its line 6 mm deep without tabs, around a
/// 50 x 30 mm pocket 3 mm deep.
Drawing part_on_its_line() {
    return {100, 80, {line_around(6.0, rect(10, 10, 80, 60)), element("pocket", 3.0, rect(25, 25, 50, 30))}};
}

/// Two such parts side by side, each with its pocket.
Drawing two_parts_on_their_lines() {
    return {200, 80,
            {line_around(6.0, rect(10, 10, 80, 60)), element("pocket", 3.0, rect(25, 25, 50, 30)),
             line_around(6.0, rect(110, 10, 80, 60)), element("pocket", 3.0, rect(125, 25, 50, 30))}};
}

/// A part cut out on its line 6 mm deep, the line drawn from the corner nearest
/// the machine's origin, with a square hole cut through and a pocket 3 mm deep;
/// `parts` of them side by side.
Drawing parts_on_their_lines_with_holes(int parts) {
    Drawing d{10.0 + 90.0 * parts, 80, {}};
    for (int k = 0; k < parts; ++k) {
        const double x = 90.0 * k;
        d.elements.push_back(line_around(6.0, polygon({{x + 10, 70}, {x + 10, 10}, {x + 90, 10}, {x + 90, 70}})));
        d.elements.push_back(element("inside", 6.0, rect(x + 20, 20, 15, 15)));
        d.elements.push_back(element("pocket", 3.0, rect(x + 45, 25, 30, 30)));
    }
    return d;
}

/// A frame cut out 6 mm deep whose window, cut through as an inside profile,
/// holds a second part cut out with a pocket 3 mm deep in it.
Drawing part_in_a_window() {
    return {140, 100,
            {element("outside", 6.0, rect(10, 10, 120, 80)), element("inside", 6.0, rect(30, 25, 80, 50)),
             element("outside", 6.0, rect(45, 35, 50, 30)), element("pocket", 3.0, rect(55, 42, 30, 16))}};
}

/// A slot 3.0 mm wide and 2 mm deep with a line 0.5 mm deep engraved along its centre.
Drawing slot_with_engraved_centre() {
    return {50, 20, {element("pocket", 2.0, rect(10, 8.5, 30, 3.0)), open_lines("outline", 0.5, {{{10, 10}, {40, 10}}})}};
}

/// A slot 0.02 mm narrower than a 3 mm cutter.
Drawing slot_just_too_narrow() { return {50, 20, {element("pocket", 2.0, rect(10, 8, 30, 2.98))}}; }

/// Six slots 6 mm wide side by side, pocketed 3 mm deep.
/// A 1 mm deep pocket around 10 x 10 raised 200-gons: one region of 20,004
/// points, which the program offsets strip by strip.
Drawing perforated_plate() {
    Shape plate = rect(5, 5, 190, 190);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            std::vector<P2> disc;
            for (int k = 0; k < 200; ++k)
                disc.push_back({14 + 19 * i + 5 * std::cos(PI * k / 100), 14 + 19 * j + 5 * std::sin(PI * k / 100)});
            plate = plate + polygon(disc);
        }
    return {200, 200, {element("pocket", 1.0, plate)}};
}

/// One path holding a 12 mm square frame around a 6 mm hole and a 2.6 mm
/// square beside it, pocketed 1.5 mm deep: the square is drawn the same way
/// round as the frame, which the overlay that cuts the hole turns round.
Drawing frame_and_square() {
    return {35, 25, {element("pocket", 1.5, rect(5, 5, 12, 12) + rect(8, 8, 6, 6) + rect(22, 5, 2.6, 2.6))}};
}

/// "Co." set as one path, pocketed 1 mm deep: an open ring (C), a ring around
/// its counter (o) and a round dot.
Drawing co_text() {
    Shape c;
    const P2 centre{9, 11};
    auto at = [&](double r, double deg) {
        return P2{centre.x + r * std::cos(deg * PI / 180), centre.y + r * std::sin(deg * PI / 180)};
    };
    c.loops.push_back({arc(centre, 5, 40, 280), line(at(5, 320), at(3, 320)), arc(centre, 3, 320, -280),
                       line(at(3, 40), at(5, 40))});
    return {35, 20, {element("pocket", 1.0, c + circle(20, 12, 3) + circle(20, 12, 1.8) + circle(27, 14, 0.8))}};
}

/// A lobe pocketed 1 mm deep whose right wall is a gentle arc (833 mm radius)
/// bulging into it, and below it a sliver tapering to a point too narrow for a
/// 1 mm cutter. The cutter's wall ring starts just above the sliver's end in a
/// cluster of points a micrometre apart, where the wall's side cannot be told
/// from the first edge; along the arc, a chord of the ring thinned as if the
/// wall lay on its other side reaches more than 0.01 mm into it.
Drawing sliver_below_a_gentle_wall() {
    const std::vector<P2> up = {{15.243424, 37.555284}, {15.835761, 36.749926}, {16.438299, 35.949160},
                                {17.050837, 35.153187}, {17.673174, 34.362208}, {18.305109, 33.576423},
                                {18.946442, 32.796033}, {19.596970, 32.021238}, {20.256494, 31.252239},
                                {20.924811, 30.489237}, {21.601722, 29.732433}, {12, 20}, {12, 5}, {50, 5}};
    const std::vector<P2> down = {{23.411908, 29.454527}, {22.165700, 30.757577}, {20.941753, 32.079455},
                                  {19.741468, 33.418719}, {18.566249, 34.773926}, {17.417498, 36.143631},
                                  {16.296618, 37.526392}};
    // The arc from (50, 5) to (50, 28), its centre to the right.
    const double r = 833, half = std::asin(11.5 / r) * 180 / PI;
    const Edge wall = arc({50 + std::sqrt(r * r - 11.5 * 11.5), 16.5}, r, -180 + half, -2 * half);
    Shape s;
    s.loops.emplace_back();
    std::vector<Edge>& loop = s.loops.back();
    for (std::size_t i = 1; i < up.size(); ++i) loop.push_back(line(up[i - 1], up[i]));
    loop.push_back(wall);
    loop.push_back(line(wall.last(), down.front()));
    for (std::size_t i = 1; i < down.size(); ++i) loop.push_back(line(down[i - 1], down[i]));
    loop.push_back(line(down.back(), up.front()));
    return {60, 60, {element("pocket", 1.0, s)}};
}

/// A 30 mm square pocket and a 2 mm hole beside it, both 3 mm deep.
Drawing sheet_with_small_hole() {
    return {60, 40, {element("pocket", 3.0, rect(5, 5, 30, 30)), element("pocket", 3.0, circle(48, 20, 1))}};
}

Drawing slots() {
    Drawing d{120, 80, {}};
    for (int i = 0; i < 6; ++i) d.elements.push_back(element("pocket", 3.0, rect(10 + 18 * i, 10, 6, 60)));
    return d;
}

// --- checks of single rows ---

/// Every line of an element drawn open is cut along its whole length at the
/// program's deepest level (cut points are sampled every 0.25 mm).
void cut_along_whole_lines(const MachiningCase& row, const CaseRun& run, std::size_t program) {
    const Program& prog = run.programs[program];
    const double deepest = deepest_z(prog);
    std::vector<P2> cut;
    for_each_cut_point(prog, [&](P2 p, double z, const Move&) {
        if (z <= deepest + 1e-9) cut.push_back({p.x, row.drawing.height - p.y});
    });
    int uncut = 0;
    for (const Element& e : row.drawing.elements)
        for (const auto& loop : e.shape.loops)
            for (const Edge& edge : loop)
                for (double t = 0; t <= 1.0; t += 0.05) {
                    const P2 q = edge.at(t);
                    double d = 1e300;
                    for (const P2& p : cut) d = std::min(d, std::hypot(p.x - q.x, p.y - q.y));
                    if (d > 0.13 && uncut++ < 5) ADD_FAILURE() << "drawn line not cut at (" << q.x << ", " << q.y << ")";
                }
    EXPECT_EQ(uncut, 0);
}

/// The hole is cut while the panel is still held by the stock: every cut inside
/// the panel comes before the profile reaches its full depth.
void hole_before_the_panel_is_free(const MachiningCase&, const CaseRun& run) {
    const Program& prog = run.programs[0];
    auto in_panel = [](P2 p) { return p.x > 20 && p.x < 80 && p.y > 20 && p.y < 220; };
    std::size_t panel_free = prog.moves.size(), last_in_panel = 0;
    for (std::size_t i = 0; i < prog.moves.size(); ++i) {
        const Move& m = prog.moves[i];
        if (m.rapid() || m.to.z >= 0) continue;
        if (in_panel(xy(m.to))) last_in_panel = i;
        else if (m.to.z <= -6 + 1e-9) panel_free = std::min(panel_free, i);
    }
    ASSERT_LT(panel_free, prog.moves.size());
    EXPECT_GT(last_in_panel, 0u);
    EXPECT_LT(last_in_panel, panel_free) << "the hole is cut after the panel has been cut free";
}

/// In machine order across the row's programs, nothing is cut inside a part once
/// the profile that frees it (outside, without tabs) has reached its full depth.
void nothing_cut_inside_a_loose_part(const MachiningCase& row, const CaseRun& run) {
    for (const Element& e : row.drawing.elements) {
        if (e.cut != "outside" || e.params.find("tabs") != std::string::npos) continue;
        bool loose = false;
        int inside = 0, after = 0;
        for (std::size_t k = 0; k < run.programs.size(); ++k)
            for (const Move& m : run.programs[k].moves) {
                if (m.rapid() || (m.from.z >= 0 && m.to.z >= 0)) continue;
                const P2 p{m.to.x, row.drawing.height - m.to.y};
                const bool in_part = e.flat.contains(p);
                if (in_part) ++inside;
                if (!in_part && m.to.z <= -e.depth + 1e-6) loose = true;
                else if (in_part && loose && after++ < 5)
                    ADD_FAILURE() << row.outputs[k].file << " line " << m.line << " cuts inside the part after it is free";
            }
        EXPECT_TRUE(loose) << "the part is never cut free";
        EXPECT_GT(inside, 0);
        EXPECT_EQ(after, 0);
    }
}

/// A move of a row's programs as the interpreter runs it, with the radius of
/// the flat cutter that runs it and where it stands in its program.
struct MachineMove {
    ormavex::stock_test::CanonMove move;
    double radius = 0;
    std::string where;
};

/// Every program of the row replayed through rs274 in machine order: the row's
/// programs one after the other, the cutter changed at a program pause.
std::vector<MachineMove> machine_order(const MachiningCase& row, const CaseRun& run) {
    std::vector<MachineMove> moves;
    for (const Output& out : row.outputs) {
        const std::string path = run.dir.path(out.file);
        if (!std::filesystem::exists(path)) continue;
        const std::string canon_path = path + ".order.canon";
        const int raw = std::system(interpreter_replay_command(path, canon_path).c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out.file;
        std::istringstream in(read_file(canon_path));
        double x = 0, y = 0, z = 0;
        Cutter cutter = out.cutter;
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("PROGRAM_STOP(") != std::string::npos) {
                if (out.after_pause) cutter = *out.after_pause;
                continue;
            }
            const bool traverse = line.find("STRAIGHT_TRAVERSE(") != std::string::npos;
            if (!traverse && line.find("STRAIGHT_FEED(") == std::string::npos) continue;
            double nx = 0, ny = 0, nz = 0;
            if (std::sscanf(line.c_str() + line.find('(') + 1, "%lf, %lf, %lf", &nx, &ny, &nz) != 3) continue;
            moves.push_back({{traverse, x, y, z, nx, ny, nz}, cutter.diameter / 2,
                             out.file + " move " + std::to_string(++n) + " (" + line.substr(line.find("STRAIGHT")) + ")"});
            x = nx, y = ny, z = nz;
        }
    }
    return moves;
}

/// In machine order (rs274's replay of every program of the row, rough then
/// finish, cut into one stock record), once the cut that frees a part has gone
/// through to its depth all around it, no move takes stock from the part. The
/// freeing cuts: outside profiles and closed lines cut on their line, without
/// tabs, and inside profiles, which free the slug in the hole. Work counts
/// inside a part from twice the profile cutter's radius and half a millimetre
/// in from its outline, clear of the kerf of the cut that frees it.
void nothing_taken_from_a_part_once_free(const MachiningCase& row, const CaseRun& run) {
    using ormavex::stock_test::StockGrid;
    const double H = row.drawing.height, cell = 0.25;
    const double r = row.outputs.front().cutter.diameter / 2;
    StockGrid stock(-10, -10, row.drawing.width + 10, H + 10, cell);
    auto cell_of = [&](double px, double py) {
        return std::pair<int, int>{static_cast<int>(std::lround((px - stock.x(0)) / cell)),
                                   static_cast<int>(std::lround((py - stock.y(0)) / cell))};
    };
    struct Part {
        const Element* element;
        std::vector<std::pair<int, int>> channel;  // cells along the middle of the freeing cut
        std::vector<char> inside;                   // per cell of the stock: work there is inside the part
        std::string free_at;
        int taken_before = 0, taken_after = 0;
    };
    std::vector<Part> parts;
    for (const Element& e : row.drawing.elements) {
        const bool closed_line = e.on_line && !e.open;
        if (!(e.cut == "outside" || e.cut == "inside" || closed_line) || e.params.find("tabs") != std::string::npos)
            continue;
        Part part{&e, {}, std::vector<char>(static_cast<std::size_t>(stock.nx()) * stock.ny(), 0), "", 0, 0};
        const double side = closed_line ? 0.0 : e.cut == "outside" ? 1.0 : -1.0;
        const Geometry area = element_area(e);
        const Geometry middle = side == 0.0 ? area : area.buffer(side * r / 2);
        for (const Geometry& band : middle.type() == GeometryType::Polygon ? std::vector<Geometry>{middle} : middle.parts()) {
            const CoordList ring = band.exterior();
            for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
                const auto a = ring[k], b = ring[k + 1];
                const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / 0.2)));
                for (int i = 0; i < n; ++i)
                    part.channel.push_back(cell_of(a.x + (b.x - a.x) * i / n, H - (a.y + (b.y - a.y) * i / n)));
            }
        }
        for (int j = 0; j < stock.ny(); ++j)
            for (int i = 0; i < stock.nx(); ++i) {
                const P2 doc{stock.x(i), H - stock.y(j)};
                if (e.flat.contains(doc) && e.flat.boundary_distance(doc) >= 2 * r + 0.5)
                    part.inside[static_cast<std::size_t>(j) * stock.nx() + i] = 1;
            }
        parts.push_back(std::move(part));
    }
    ASSERT_FALSE(parts.empty());
    for (const MachineMove& mm : machine_order(row, run)) {
        const auto& m = mm.move;
        // The heights of the cells this move can reach, before it runs.
        const auto [i0, j0] = cell_of(std::min(m.x0, m.x1) - mm.radius - cell, std::min(m.y0, m.y1) - mm.radius - cell);
        const auto [i1, j1] = cell_of(std::max(m.x0, m.x1) + mm.radius + cell, std::max(m.y0, m.y1) + mm.radius + cell);
        std::vector<std::pair<std::size_t, double>> before;
        if (!m.rapid && std::min(m.z0, m.z1) < 0)
            for (int j = std::max(0, j0); j <= std::min(stock.ny() - 1, j1); ++j)
                for (int i = std::max(0, i0); i <= std::min(stock.nx() - 1, i1); ++i)
                    before.push_back({static_cast<std::size_t>(j) * stock.nx() + i, stock.at(i, j)});
        stock.cut_flat({m}, mm.radius);
        for (Part& part : parts) {
            bool taken = false;
            for (const auto& [k, h] : before)
                if (part.inside[k] && stock.at(static_cast<int>(k % stock.nx()), static_cast<int>(k / stock.nx())) < h - 1e-6)
                    taken = true;
            if (taken && part.free_at.empty()) ++part.taken_before;
            if (taken && !part.free_at.empty() && part.taken_after++ < 3)
                ADD_FAILURE() << mm.where << " takes stock from a part freed by " << part.free_at;
            const double depth = part.element->depth;
            if (part.free_at.empty() && !m.rapid && std::min(m.z0, m.z1) <= -depth + 1e-6 &&
                std::all_of(part.channel.begin(), part.channel.end(),
                            [&](const auto& c) { return stock.at(c.first, c.second) <= -depth + 1e-6; }))
                part.free_at = mm.where;
        }
    }
    for (const Part& part : parts) {
        std::cout << "[ loose ] " << row.name << ": the " << part.element->cut << " cut " << part.element->depth
                  << " mm deep frees its part at " << part.free_at << "; " << part.taken_after
                  << " moves take stock from it afterwards, " << part.taken_before << " before\n";
        EXPECT_FALSE(part.free_at.empty()) << "a part is never cut free";
        // A hole's slug may hold no work; every part cut out holds some.
        if (part.element->cut != "inside") {
            EXPECT_GT(part.taken_before, 0) << "nothing is cut inside the part";
        }
        EXPECT_EQ(part.taken_after, 0) << "moves take stock from the part after it is free";
    }
}

/// Program `program` cuts along each of `lines` (drawing coordinates; a single
/// point is a plunge) at `depth`: a cutting point at that depth lies within
/// 0.13 mm of every point of the lines (cut points are sampled every 0.25 mm).
std::function<void(const MachiningCase&, const CaseRun&)> centre_lines_cut(std::size_t program,
                                                                          std::vector<std::vector<P2>> lines,
                                                                          double depth) {
    return [=](const MachiningCase& row, const CaseRun& run) {
        std::vector<P2> cut;
        for_each_cut_point(run.programs[program], [&](P2 p, double z, const Move&) {
            if (std::fabs(z + depth) < 1e-6) cut.push_back({p.x, row.drawing.height - p.y});
        });
        int uncut = 0;
        for (const auto& pts : lines)
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const P2 a = pts[i], b = pts[std::min(i + 1, pts.size() - 1)];
                const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / 0.5)));
                for (int j = 0; j <= n; ++j) {
                    const P2 q{a.x + (b.x - a.x) * j / n, a.y + (b.y - a.y) * j / n};
                    double d = 1e300;
                    for (const P2& p : cut) d = std::min(d, std::hypot(p.x - q.x, p.y - q.y));
                    if (d > 0.13 && uncut++ < 5)
                        ADD_FAILURE() << "centre line not cut at (" << q.x << ", " << q.y << ") " << depth << " mm deep";
                }
            }
        EXPECT_EQ(uncut, 0);
    };
}

/// Every depth is done before the next begins: no cutting move climbs back to
/// a shallower layer.
void layers_shallowest_first(const MachiningCase&, const CaseRun& run) {
    double deepest = 0;
    int climbs = 0;
    for (const Move& m : run.programs[0].moves) {
        if (m.rapid() || m.to.z >= 0) continue;
        if (m.to.z > deepest + 1e-6 && climbs++ < 5)
            ADD_FAILURE() << "line " << m.line << " goes back up to " << m.to.z << " after " << deepest;
        deepest = std::min(deepest, m.to.z);
    }
    EXPECT_EQ(climbs, 0);
}

/// All of `checks`, in order.
std::function<void(const MachiningCase&, const CaseRun&)> all_of(
    std::vector<std::function<void(const MachiningCase&, const CaseRun&)>> checks) {
    return [checks](const MachiningCase& row, const CaseRun& run) {
        for (const auto& check : checks) check(row, run);
    };
}

/// Twice the signed area swept by the cutting moves at depth `z` with both ends
/// within x0..x1 (program coordinates): positive counter-clockwise.
double loop_area_at(const Program& prog, double z, double x0, double x1) {
    double sum = 0;
    for (const auto& m : prog.moves)
        if (!m.rapid() && std::fabs(m.from.z - z) < 1e-9 && std::fabs(m.to.z - z) < 1e-9 && m.from.x >= x0 &&
            m.from.x <= x1 && m.to.x >= x0 && m.to.x <= x1)
            sum += m.from.x * m.to.y - m.to.x * m.from.y;
    return sum;
}

/// With the clockwise spindle, climb milling keeps the part on the cutter's
/// right: outside profiles run clockwise, inside ones counter-clockwise;
/// conventional the reverse. The line cut on the line keeps its drawn order.
std::function<void(const MachiningCase&, const CaseRun&)> milling_directions(bool climb) {
    return [climb](const MachiningCase&, const CaseRun& run) {
        const Program& prog = run.programs[0];
        const double z = deepest_z(prog);
        const double outside = loop_area_at(prog, z, 0, 30), inside = loop_area_at(prog, z, 38, 62),
                     on_line = loop_area_at(prog, z, 73, 97);
        EXPECT_NE(outside, 0);
        EXPECT_NE(inside, 0);
        EXPECT_EQ(outside < 0, climb) << "outside profile, twice its signed area " << outside;
        EXPECT_EQ(inside > 0, climb) << "inside profile, twice its signed area " << inside;
        EXPECT_GT(on_line, 0) << "the line is not cut in its drawn order";
    };
}

/// Every V-carved element's flat bottom at its depth (the outline inset by the
/// V-bit's reach there) is cut flat: by a flat cutter, or by the V-bit's 0.1 mm
/// tip at that depth; at most 0.05 mm² stay uncut.
void v_carved_floors_are_flat(const MachiningCase& row, const CaseRun& run) {
    for (const Element& e : row.drawing.elements) {
        std::vector<Geometry> swept;
        Geometry floor;
        for (std::size_t k = 0; k < row.outputs.size(); ++k) {
            const Cutter& c = row.outputs[k].cutter;
            if (c.kind == Cutter::Kind::V) floor = element_area(e).buffer(-c.reach(e.depth));
            const double r = c.kind == Cutter::Kind::V ? 0.05 : c.diameter / 2;
            std::vector<Geometry> lines;
            for (const auto& m : run.programs[k].moves) {
                if (m.rapid() || std::fabs(m.from.z + e.depth) > 1e-6 || std::fabs(m.to.z + e.depth) > 1e-6) continue;
                CoordList coords{{m.from.x, row.drawing.height - m.from.y}, {m.to.x, row.drawing.height - m.to.y}};
                if (m.from.x == m.to.x && m.from.y == m.to.y) coords[1].x += 1e-9;
                lines.push_back(Geometry::line_string(coords));
            }
            if (!lines.empty()) swept.push_back(Geometry::multi_line_string(std::move(lines)).buffer(r));
        }
        ASSERT_FALSE(floor.is_null());
        ASSERT_GT(floor.area(), 1.0);
        // The tip's band on the deepest ring runs along the floor's edge.
        Geometry uncut = floor.buffer(-0.01);
        for (const Geometry& s : swept) uncut = uncut.difference(s);
        std::cout << "[ floor ] " << row.name << " depth " << e.depth << ": " << uncut.area() << " mm2 uncut\n";
        EXPECT_LE(uncut.area(), MAX_UNCUT_FLOOR) << "V-carved floor " << e.depth << " mm deep";
    }
}

/// The run prints each of `texts` (and writes no program when the row expects none).
std::function<void(const MachiningCase&, const CaseRun&)> prints(std::vector<std::string> texts) {
    return [texts](const MachiningCase& row, const CaseRun& run) {
        for (const auto& t : texts) EXPECT_NE(run.proc.out.find(t), std::string::npos) << t << "\n" << run.proc.out;
        if (row.outputs.empty()) {
            EXPECT_FALSE(std::filesystem::exists(run.dir.path("job.nc")));
        }
    };
}

/// The run prints each of `texts` exactly once and none of `never`.
std::function<void(const MachiningCase&, const CaseRun&)> prints_once(std::vector<std::string> texts,
                                                                     std::vector<std::string> never = {}) {
    return [texts, never](const MachiningCase&, const CaseRun& run) {
        const std::string& out = run.proc.out;
        for (const auto& t : texts) {
            const std::size_t first = out.find(t);
            EXPECT_NE(first, std::string::npos) << t << "\n" << out;
            if (first != std::string::npos) {
                EXPECT_EQ(out.find(t, first + 1), std::string::npos) << t << "\n" << out;
            }
        }
        for (const auto& t : never) EXPECT_EQ(out.find(t), std::string::npos) << t << "\n" << out;
    };
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<std::string> TWO_TOOLS{"--enable-tool-switching"};
std::vector<Output> one(Cutter c) { return {{"job.nc", c}}; }
std::vector<Output> two(Cutter rough, Cutter finish) { return {{"job_rough.nc", rough}, {"job_finish.nc", finish}}; }
/// Two tools where the rough cutter may fit nowhere.
std::vector<Output> finish_only(Cutter rough, Cutter finish) {
    return {{"job_rough.nc", rough, false}, {"job_finish.nc", finish}};
}

std::vector<MachiningCase> machining_table() {
    return {
        // Simplification on the profile's rounded corners.
        {"sign_tool_0_5", sign(), {"-d", "0.5"}, one(flat(0.5)), 0.25},
        {"sign_tool_1", sign(), {"-d", "1"}, one(flat(1)), 0.5},
        {"sign_tool_2", sign(), {"-d", "2"}, one(flat(2)), 1},
        {"sign_tool_6", sign(), {"-d", "6"}, one(flat(6)), 3},
        {"sign_two_tools", sign(), with(TWO_TOOLS, {"-d", "3", "--rough-tool", "3", "--finish-tool", "1"}),
         {{"job_rough.nc", flat(3)}, {"job_finish.nc", flat(1), true, flat(3)}}, 0.5, nothing_cut_inside_a_loose_part},
        // Pocket rings around islands.
        {"square_island_offset", square_island(), {"-d", "3"}, one(flat(3)), 1.5},
        {"square_island_parallel", square_island(), {"-d", "3", "--pocket-strategy", "parallel_lines"}, one(flat(3)), 1.5},
        {"square_island_two_tools", square_island(), with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "2"}),
         two(flat(6), flat(2)), 1},
        {"square_island_ball_finish", square_island(),
         with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "3", "--finish-tool-type", "ball_nose"}),
         two(flat(6), ball(3))},
        {"round_island_offset", round_island(), {"-d", "3"}, one(flat(3)), 1.5},
        {"round_island_parallel", round_island(), {"-d", "3", "--pocket-strategy", "parallel_lines"}, one(flat(3)), 1.5},
        {"round_island_two_tools", round_island(), with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "2"}),
         two(flat(6), flat(2)), 1},
        {"round_island_two_tools_parallel", round_island(),
         with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "2", "--pocket-strategy", "parallel_lines"}),
         two(flat(6), flat(2)), 1},
        {"round_island_ball_finish", round_island(),
         with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "3", "--finish-tool-type", "ball_nose"}),
         two(flat(6), ball(3))},
        {"round_island_v_finish", round_island(),
         with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "6.35", "--finish-tool-type", "v_bit",
                          "--v-bit-angle", "90", "--v-bit-stepover", "0.5"}),
         two(flat(6), vbit(6.35, 90))},
        {"star_island_tool_0_4", star_island(), {"-d", "0.4"}, one(flat(0.4)), 0.2},
        {"star_island_two_tools", star_island(), with(TWO_TOOLS, {"-d", "3.175", "--rough-tool", "3.175", "--finish-tool", "1"}),
         two(flat(3.175), flat(1)), 0.5},
        {"letter_islands_tool_2", letter_islands(), {"-d", "2", "--depth-per-pass", "1.5"}, one(flat(2)), 1},
        {"letter_islands_two_tools", letter_islands(),
         with(TWO_TOOLS, {"-d", "6", "--depth-per-pass", "1.5", "--rough-tool", "6", "--finish-tool", "2"}),
         two(flat(6), flat(2)), 1},
        {"letters_tool_0_5", letters(), {"-d", "0.5"}, one(flat(0.5)), 0.25},
        {"letters_tool_1_parallel", letters(), {"-d", "1", "--pocket-strategy", "parallel_lines"}, one(flat(1)), 0.5},
        // Rings, counters and sharp inside corners that the rough cutter leaves
        // to a finishing cutter half its size.
        {"letters_two_tools", letters(), with(TWO_TOOLS, {"-d", "2", "--rough-tool", "2", "--finish-tool", "1"}),
         two(flat(2), flat(1)), 0.5},
        {"letter_islands_two_tools_2_and_1", letter_islands(),
         with(TWO_TOOLS, {"-d", "2", "--depth-per-pass", "1.5", "--rough-tool", "2", "--finish-tool", "1"}),
         two(flat(2), flat(1)), 0.5},
        // A slot the rough cutter cannot enter: the finishing cutter clears its floor.
        {"narrow_slot_two_tools", narrow_slot(), with(TWO_TOOLS, {"-d", "8", "--rough-tool", "8", "--finish-tool", "2"}),
         finish_only(flat(8), flat(2)), 1},
        // Profiles.
        {"outside_profiles_tool_3_175", outside_profiles(), {"-d", "3.175", "--depth-per-pass", "2"}, one(flat(3.175))},
        {"outside_profiles_tool_6", outside_profiles(), {"-d", "6", "--depth-per-pass", "2"}, one(flat(6))},
        {"outside_profiles_tool_0_4", outside_profiles(), {"-d", "0.4", "--depth-per-pass", "2"}, one(flat(0.4))},
        {"inside_profiles_tool_1", inside_profiles(), {"-d", "1", "--depth-per-pass", "1.5"}, one(flat(1))},
        {"inside_profiles_tool_3_175", inside_profiles(), {"-d", "3.175", "--depth-per-pass", "1.5"}, one(flat(3.175))},
        // Lines drawn open are cut along their drawn points in every mode.
        {"open_lines_pocket_by_default", two_open_lines(""), {"-d", "3"}, one(flat(3)), 0,
         [](const MachiningCase& row, const CaseRun& run) { cut_along_whole_lines(row, run, 0); }},
        {"open_lines_outside", two_open_lines("outside"), {"-d", "3"}, one(flat(3)), 0,
         [](const MachiningCase& row, const CaseRun& run) { cut_along_whole_lines(row, run, 0); }},
        {"open_lines_inside_tool_0_4", two_open_lines("inside"), {"-d", "0.4"}, one(flat(0.4)), 0,
         [](const MachiningCase& row, const CaseRun& run) { cut_along_whole_lines(row, run, 0); }},
        {"open_lines_v_finish", two_open_lines(""),
         with(TWO_TOOLS, {"-d", "3", "--finish-tool-type", "v_bit", "--finish-tool", "6", "--v-bit-angle", "60",
                          "--v-bit-stepover", "0.2"}),
         finish_only(flat(3), vbit(6, 60)), 0,
         [](const MachiningCase& row, const CaseRun& run) { cut_along_whole_lines(row, run, 1); }},
        {"open_lines_ball_finish", two_open_lines(""),
         with(TWO_TOOLS, {"-d", "3", "--finish-tool-type", "ball_nose", "--finish-tool", "2"}),
         finish_only(flat(3), ball(2)), 0,
         [](const MachiningCase& row, const CaseRun& run) { cut_along_whole_lines(row, run, 1); }},
        {"open_lines_single_v_bit", two_open_lines(""), {"-d", "6", "--tool-type", "v_bit", "--v-bit-angle", "60"},
         one(vbit(6, 60)), 0, [](const MachiningCase& row, const CaseRun& run) { cut_along_whole_lines(row, run, 0); }},
        // The work on a part comes before the profile that cuts it free.
        {"panel_hole_first", panel_with_hole(), {"-d", "3"}, one(flat(3)), 0, hole_before_the_panel_is_free},
        {"panel_hole_first_two_tools", panel_with_hole(), with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6"}),
         {{"job_rough.nc", flat(6)}}, 0, hole_before_the_panel_is_free},
        {"panel_hole_first_unordered", panel_with_hole(), {"-d", "3", "--no-optimize"}, one(flat(3)), 0,
         hole_before_the_panel_is_free},
        // A carving entity switches the ordering off; the rough program still
        // clears the hole and the recess before it frees the panel.
        {"panel_hole_first_v_carving", panel_with_hole_and_v_carving(),
         with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "6", "--finish-tool-type", "v_bit",
                          "--v-bit-angle", "90", "--v-bit-stepover", "0.5"}),
         two(flat(6), vbit(6, 90)), 0, hole_before_the_panel_is_free},
        // A region large enough to be offset in strips: no seam or false edge at the cuts.
        {"perforated_plate_in_strips", perforated_plate(), {"-d", "3", "--depth-per-pass", "1"}, one(flat(3)), 1.5},
        {"perforated_plate_in_strips_two_tools", perforated_plate(),
         with(TWO_TOOLS, {"-d", "3", "--rough-tool", "6", "--finish-tool", "3", "--depth-per-pass", "1"}),
         {{"job_rough.nc", flat(6)}, {"job_finish.nc", flat(3)}}, 1.5},
        // Climb and conventional milling with the clockwise spindle.
        {"directions_climb", profile_directions(), {"-d", "3"}, one(flat(3)), 0, milling_directions(true)},
        {"directions_conventional", profile_directions(), {"-d", "3", "--conventional-milling"}, one(flat(3)), 0,
         milling_directions(false)},
        {"directions_climb_two_tools", profile_directions(), with(TWO_TOOLS, {"-d", "2", "--rough-tool", "2"}),
         {{"job_rough.nc", flat(2)}}, 0, milling_directions(true)},
        // Elements that yield nothing, or less than drawn, are named with the reason.
        {"narrow_shapes_warn", narrow_shapes(), {"-d", "3"}, {}, 0,
         prints({"WARNING: Entity 1 (x 9.0 to 11.0, y 49.0 to 51.0 mm): yields no toolpath: the shape is narrower "
                 "than the 3.0 mm cutter",
                 "WARNING: Entity 2 (x 20.0 to 22.0, y 20.0 to 50.0 mm): yields no toolpath: the shape is narrower "
                 "than the 3.0 mm cutter",
                 "ERROR: No toolpaths generated"})},
        {"narrow_shapes_small_cutter", narrow_shapes(), {"-d", "0.5"}, one(flat(0.5)), 0.25,
         [](const MachiningCase&, const CaseRun& run) { EXPECT_EQ(run.proc.out.find("WARNING"), std::string::npos); }},
        {"stray_line_warns", square_with_stray_line(), {"-d", "3", "-t", "outside"}, {}, 0,
         prints({"WARNING: Entity 1 (x 10.0 to 80.0, y 20.0 to 50.0 mm): no profile is cut: the path mixes closed "
                 "shapes with open lines"})},
        // Two tools: a part is cut free only after the finishing tool has worked
        // inside it, by the rough tool put back in at a pause of the finish program.
        {"loose_part_two_tools", loose_part(), with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "2"}),
         {{"job_rough.nc", flat(6)}, {"job_finish.nc", flat(2), true, flat(6)}}, 1,
         all_of({nothing_cut_inside_a_loose_part, centre_lines_cut(0, {{{30, 55}}}, 6.0),
                 prints({"- Cut free with T1 - 6.0mm after a tool change: 1 paths"})})},
        {"loose_part_one_tool", loose_part(), {"-d", "3"}, one(flat(3)), 1.5, nothing_cut_inside_a_loose_part},
        // Whatever cuts a part free, a closed line cut on its line or an inside
        // profile around a part as well as an outside profile, waits for all
        // the work inside that part, in either tool's program.
        {"part_on_its_line_two_tools", part_on_its_line(),
         with(TWO_TOOLS, {"-d", "3", "--rough-tool", "6", "--finish-tool", "2"}),
         {{"job_rough.nc", flat(6)}, {"job_finish.nc", flat(2), true, flat(6)}}, 1,
         all_of({nothing_taken_from_a_part_once_free,
                 prints({"- Cut free with T1 - 6.0mm after a tool change: 1 paths"})})},
        {"two_parts_on_their_lines_two_tools", two_parts_on_their_lines(),
         with(TWO_TOOLS, {"-d", "3", "--rough-tool", "6", "--finish-tool", "2"}),
         {{"job_rough.nc", flat(6)}, {"job_finish.nc", flat(2), true, flat(6)}}, 1,
         all_of({nothing_taken_from_a_part_once_free,
                 prints({"- Cut free with T1 - 6.0mm after a tool change: 2 paths"})})},
        {"part_in_a_window_two_tools", part_in_a_window(),
         with(TWO_TOOLS, {"-d", "3", "--rough-tool", "6", "--finish-tool", "2"}),
         {{"job_rough.nc", flat(6)}, {"job_finish.nc", flat(2), true, flat(6)}}, 1,
         all_of({nothing_taken_from_a_part_once_free,
                 prints({"- Cut free with T1 - 6.0mm after a tool change: 3 paths"})})},
        {"part_on_its_line_one_tool", parts_on_their_lines_with_holes(1), {"-d", "3", "--depth-per-pass", "2"},
         one(flat(3)), 1.5, nothing_taken_from_a_part_once_free},
        {"two_parts_on_their_lines_one_tool", parts_on_their_lines_with_holes(2), {"-d", "3", "--depth-per-pass", "2"},
         one(flat(3)), 1.5, nothing_taken_from_a_part_once_free},
        {"part_in_a_window_one_tool", part_in_a_window(), {"-d", "3", "--depth-per-pass", "2"}, one(flat(3)), 1.5,
         nothing_taken_from_a_part_once_free},
        // A line engraved along a slot as wide as the cutter: the slot is still
        // cut to its own depth along its centre, the line to its depth.
        {"slot_with_engraved_centre", slot_with_engraved_centre(), {"-d", "3"}, one(flat(3)), 0,
         all_of({centre_lines_cut(0, {{{11.5, 10}, {38.5, 10}}}, 2.0), centre_lines_cut(0, {{{10, 10}, {40, 10}}}, 0.5)})},
        {"slot_with_engraved_centre_two_tools", slot_with_engraved_centre(),
         with(TWO_TOOLS, {"-d", "3", "--rough-tool", "6", "--finish-tool", "3"}), two(flat(6), flat(3)), 0,
         all_of({centre_lines_cut(1, {{{11.5, 10}, {38.5, 10}}}, 2.0), centre_lines_cut(0, {{{10, 10}, {40, 10}}}, 0.5)})},
        // Shapes as wide as the cutter are cut along their centre lines.
        {"exact_fits", exact_fits(), {"-d", "3"}, one(flat(3)), 0,
         all_of({centre_lines_cut(0, EXACT_FIT_CENTRES, 2.0),
                 [](const MachiningCase&, const CaseRun& run) {
                     EXPECT_EQ(run.proc.out.find("WARNING"), std::string::npos) << run.proc.out;
                 }})},
        {"exact_fits_two_tools", exact_fits_for_two_tools(),
         with(TWO_TOOLS, {"-d", "6", "--rough-tool", "6", "--finish-tool", "2"}), two(flat(6), flat(2)), 0,
         all_of({centre_lines_cut(1, {{{11, 11}, {39, 11}}}, 2.0), centre_lines_cut(0, {{{55, 20}}}, 2.0)})},
        {"slot_just_too_narrow_warns", slot_just_too_narrow(), {"-d", "3"}, {}, 0,
         prints({"WARNING: Entity 1 (x 10.0 to 40.0, y 9.0 to 12.0 mm): yields no toolpath: the shape is narrower "
                 "than the 3.0 mm cutter"})},
        // Every closed shape of a path is cut, however the rings of the path
        // turn after the hole merge, in every intersection mode.
        {"frame_and_square", frame_and_square(), {"-d", "1"}, one(flat(1)), 0.5},
        {"frame_and_square_intersections_on", frame_and_square(), {"-d", "1", "--intersection-mode", "on"},
         one(flat(1)), 0.5},
        {"frame_and_square_intersections_auto", frame_and_square(), {"-d", "1", "--intersection-mode", "auto"},
         one(flat(1)), 0.5},
        {"frame_and_square_parallel", frame_and_square(), {"-d", "1", "--pocket-strategy", "parallel_lines"},
         one(flat(1)), 0.5},
        {"co_text", co_text(), {"-d", "1"}, one(flat(1)), 0.5},
        {"co_text_intersections_on", co_text(), {"-d", "1", "--intersection-mode", "on"}, one(flat(1)), 0.5},
        {"co_text_intersections_auto", co_text(), {"-d", "1", "--intersection-mode", "auto"}, one(flat(1)), 0.5},
        // The wall ring's stretches are thinned with the wall on its true side,
        // however the ring starts.
        {"gentle_wall_above_a_sliver", sliver_below_a_gentle_wall(), {"-d", "1"}, one(flat(1)), 0.5},
        {"gentle_wall_above_a_sliver_unsimplified", sliver_below_a_gentle_wall(), {"-d", "1", "--no-simplify"},
         one(flat(1)), 0.5},
        // A hole too narrow for the cutter is named once, by its own box, in
        // every mode; the depth slices that hold it and the whole sheet are not.
        {"small_hole_named_once", sheet_with_small_hole(), {"-d", "3", "--depth-per-pass", "1"}, one(flat(3)), 1.5,
         prints_once({"WARNING: Entity 2 (x 47.0 to 49.0, y 19.0 to 21.0 mm): yields no toolpath: the shape is "
                      "narrower than the 3.0 mm cutter"})},
        {"small_hole_named_once_intersections_on", sheet_with_small_hole(),
         {"-d", "3", "--depth-per-pass", "1", "--intersection-mode", "on"}, one(flat(3)), 1.5,
         prints_once({"WARNING: Entity 2 (x 47.0 to 49.0, y 19.0 to 21.0 mm): the shape is narrower than the 3.0 mm "
                      "cutter and not cut\n"},
                     {"(x 5.0 to 49.0"})},
        {"small_hole_named_once_intersections_auto", sheet_with_small_hole(),
         {"-d", "3", "--depth-per-pass", "1", "--intersection-mode", "auto"}, one(flat(3)), 1.5,
         prints_once({"WARNING: Entity 2 (x 47.0 to 49.0, y 19.0 to 21.0 mm): the shape is narrower than the 3.0 mm "
                      "cutter and not cut\n"},
                     {"(x 5.0 to 49.0"})},
        // The ordering never lengthens the rapids of the drawn order.
        {"slots_keep_the_drawn_order", slots(), {"-d", "3.175"}, one(flat(3.175)), 1.5875,
         all_of({prints({"Rapid distance reduced by 0.0%"}), layers_shallowest_first})},
        // A V-carved floor too narrow for the flat tool is cleared by the V-bit's tip.
        {"narrow_v_carve_floor_cleared", narrow_v_carve(),
         with(TWO_TOOLS, {"-d", "3", "--finish-tool-type", "v_bit", "--finish-tool", "6", "--v-bit-angle", "90",
                          "--v-bit-stepover", "0.2"}),
         finish_only(flat(3), vbit(6, 90)), 0,
         [](const MachiningCase& row, const CaseRun& run) {
             v_carved_floors_are_flat(row, run);
             EXPECT_EQ(run.proc.out.find("WARNING"), std::string::npos) << run.proc.out;
         }},
    };
}

void PrintTo(const MachiningCase& row, std::ostream* out) { *out << row.name; }

class MachiningAcceptance : public ::testing::TestWithParam<MachiningCase> {};

TEST_P(MachiningAcceptance, NoCutterEntersKeptMaterialAndReachableFloorsAreCleared) {
    const MachiningCase& row = GetParam();
    ScratchDir dir;
    dir.touch("in.svg", row.drawing.svg());
    CaseRun run{dir, run_ormavex(with({"toolpath", dir.path("in.svg"), dir.path("job.nc")}, row.options)), {}};
    ASSERT_EQ(run.proc.status, 0) << run.proc.out << run.proc.err;
    double deepest = 0;
    for (const Element& e : row.drawing.elements) deepest = std::max(deepest, e.depth);
    for (const Output& out : row.outputs) {
        SCOPED_TRACE(out.file);
        const bool written = std::ifstream(dir.path(out.file)).good();
        ASSERT_TRUE(written || !out.required) << run.proc.out;
        run.programs.push_back(written ? load_program(dir.path(out.file)) : Program{});
    }
    for (std::size_t k = 0; k < row.outputs.size(); ++k) {
        const Output& out = row.outputs[k];
        const Program& prog = run.programs[k];
        SCOPED_TRACE(out.file);
        if (prog.lines.empty()) continue;
        if (std::filesystem::exists("/usr/bin/rs274")) expect_interpreter_replay(dir.path(out.file), prog);
        else ADD_FAILURE() << "no G-code interpreter: install linuxcnc-uspace (scripts/install-deps.sh)";
        // Programs without a cut (a rough file whose cutter fits nowhere) have nothing to measure.
        bool cuts = std::any_of(prog.moves.begin(), prog.moves.end(), [](const Move& m) { return !m.rapid() && m.to.z < 0; });
        if (!cuts) continue;
        check_program_rules(prog, deepest, 5.0, 800, 100, out.file);
        // A program that pauses for a tool change runs two cutters, each measured for its own moves.
        ASSERT_EQ(pause_at(prog) >= 0, out.after_pause.has_value()) << "pause at move " << pause_at(prog);
        std::vector<std::pair<Program, Cutter>> tools{{prog, out.cutter}};
        if (out.after_pause) {
            tools[0].first.moves.resize(static_cast<std::size_t>(pause_at(prog)));
            Program after = prog;
            after.moves.erase(after.moves.begin(), after.moves.begin() + pause_at(prog));
            tools.emplace_back(std::move(after), *out.after_pause);
        }
        for (const auto& [moves, cutter] : tools) {
            int line = 0;
            double intrusion = deepest_intrusion(moves, row.drawing, cutter, line);
            std::cout << "[ intrusion ] " << row.name << " " << out.file << " (" << cutter.diameter
                      << " mm): " << intrusion << " mm (line " << line << ")\n";
            EXPECT_LE(intrusion, MAX_INTRUSION) << "line " << line << ": " << prog.lines[line - 1];
        }
    }
    if (row.floor_radius > 0)
        for (const Element& e : row.drawing.elements) {
            if (e.cut != "pocket") continue;
            double uncut = uncut_floor(row, run, e);
            std::cout << "[ floor ] " << row.name << " depth " << e.depth << ": " << uncut << " mm2 uncut\n";
            EXPECT_LE(uncut, MAX_UNCUT_FLOOR) << "pocket " << e.depth << " mm deep";
        }
    if (row.check) row.check(row, run);
}

// Letters cleared by a 2 mm rough cutter in two layers, then by a 1 mm
// finishing cutter: replayed in machine order into one stock, no pass of
// either program takes more than one roughing layer below what is left under
// it (the table's row letters_two_tools measures the floors and the walls).
TEST(ToolpathMachining, TwoToolLettersFinishTakesNoMoreThanARoughingLayer) {
    const Drawing drawing = letters();
    ScratchDir dir;
    dir.touch("in.svg", drawing.svg());
    const auto proc = run_ormavex({"toolpath", dir.path("in.svg"), dir.path("job.nc"), "-d", "2", "--depth-per-pass",
                                   "0.5", "--enable-tool-switching", "--rough-tool", "2", "--finish-tool", "1"});
    ASSERT_EQ(proc.status, 0) << proc.out << proc.err;
    Stock stock(0, 0, drawing.width, drawing.height, 0.1);
    stock.cut(load_program(dir.path("job_rough.nc")), 1.0, 0.5, "rough");
    stock.cut(load_program(dir.path("job_finish.nc")), 0.5, 0.5, "finish after the rough program");
}

INSTANTIATE_TEST_SUITE_P(Table, MachiningAcceptance, ::testing::ValuesIn(machining_table()),
                         [](const ::testing::TestParamInfo<MachiningCase>& info) { return info.param.name; });

}  // namespace
