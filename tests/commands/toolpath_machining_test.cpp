// Machinist's checks of whole `toolpath` runs over the hand-drawn jobs in
// tests/data/e2e: the program is parsed and its moves simulated, and every
// cutting move is held against the region the drawing allows the tool centre
// to visit at that depth.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_process.h"
#include "scratch_dir.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Three printed decimals, simplification at 0.002 mm and curve flattening.
constexpr double TOL = 0.02;
// Pocket rings are thinned with a 0.1 mm chord tolerance before they are cut,
// so a pocket may run that much closer to a wall or an island.
// Profiles of curved outlines also carry the chords of the offset's arcs.
constexpr double PROFILE_TOL = 0.03;
constexpr double POCKET_TOL = 0.1 + TOL;
// How far a cutter may stray into material the drawing keeps.
constexpr double INTRUSION_TOL = 0.01;

struct P2 {
    double x, y;
};
using Ring = std::vector<P2>;

/// One G0/G1 move from the previous position to `to`.
struct Move {
    bool rapid;
    P2 from;
    double z_from;
    P2 to;
    double z_to;
    double feed;
    int line;
};

struct Program {
    std::vector<Move> moves;
    std::vector<double> bounds;  // from the "; Bounds:" line
    std::vector<std::string> lines;
};

bool word(const std::string& code, char letter, double& value) {
    std::istringstream in(code);
    std::string w;
    while (in >> w) {
        if (w.size() > 1 && w[0] == letter) {
            value = std::stod(w.substr(1));
            return true;
        }
    }
    return false;
}

/// Parses a milling program into moves, tracking modal position and feed.
Program parse_program(const std::string& text) {
    Program prog;
    std::istringstream in(text);
    std::string raw;
    double x = 0, y = 0, z = 0, feed = 0;
    int n = 0;
    while (std::getline(in, raw)) {
        ++n;
        prog.lines.push_back(raw);
        if (raw.rfind("; Bounds:", 0) == 0) {
            std::istringstream b(raw.substr(9));
            double v;
            while (b >> v) prog.bounds.push_back(v);
            continue;
        }
        std::string code = raw.substr(0, raw.find(';'));
        bool g0 = code.rfind("G0 ", 0) == 0;
        bool g1 = code.rfind("G1 ", 0) == 0;
        if (!g0 && !g1) continue;
        Move m{g0, {x, y}, z, {x, y}, z, feed, n};
        double v;
        if (word(code, 'X', v)) x = v;
        if (word(code, 'Y', v)) y = v;
        if (word(code, 'Z', v)) z = v;
        if (word(code, 'F', v)) feed = v;
        m.to = {x, y};
        m.z_to = z;
        m.feed = feed;
        prog.moves.push_back(m);
    }
    return prog;
}

double seg_dist(P2 p, P2 a, P2 b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

/// A planar region given by closed rings under the even-odd rule.
struct Region {
    std::vector<Ring> rings;
    bool contains(P2 p) const {
        bool in = false;
        for (const auto& r : rings)
            for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
                if ((r[i].y > p.y) != (r[j].y > p.y) &&
                    p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
                    in = !in;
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
        EXPECT_GE(m.z_to, -deepest - 1e-6);
        EXPECT_LE(m.z_to, safe_z + 1e-6);
        bool xy_moves = m.from.x != m.to.x || m.from.y != m.to.y;
        const bool after_rapid = previous_rapid;
        previous_rapid = m.rapid;
        if (m.rapid) {
            // A rapid never moves sideways below safe height and never goes down into the work.
            if (xy_moves) {
                EXPECT_GE(m.z_from, safe_z - 1e-6);
            }
            EXPECT_FALSE(m.z_to < m.z_from && m.z_to < safe_z - 1e-6);
        } else if (!xy_moves && m.z_to < m.z_from && after_rapid) {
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
    // The program starts and ends at safe height.
    EXPECT_GE(prog.moves.back().z_to, safe_z - 1e-6);
    // The bounds line: X and Y extremes of every G0/G1 line that carries them.
    // A line without X keeps the modal X, which the extremes already hold.
    ASSERT_EQ(prog.bounds.size(), 4u);
    EXPECT_NEAR(prog.bounds[0], minx, 1e-6);
    EXPECT_NEAR(prog.bounds[1], miny, 1e-6);
    EXPECT_NEAR(prog.bounds[2], maxx, 1e-6);
    EXPECT_NEAR(prog.bounds[3], maxy, 1e-6);
}

/// Every point of a feed move below the surface, sampled every 0.25 mm.
void for_each_cut_point(const Program& prog, const std::function<void(P2, double, const Move&)>& fn) {
    for (const auto& m : prog.moves) {
        if (m.rapid || (m.z_from >= 0 && m.z_to >= 0)) continue;
        double len = std::hypot(m.to.x - m.from.x, m.to.y - m.from.y);
        int n = std::max(1, static_cast<int>(std::ceil(len / 0.25)));
        for (int i = 0; i <= n; ++i) {
            double t = static_cast<double>(i) / n;
            double z = m.z_from + t * (m.z_to - m.z_from);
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

Program read_program(const std::string& path) { return parse_program(slurp(path)); }

double deepest_z(const Program& prog) {
    double z = 0;
    for (const auto& m : prog.moves) z = std::min(z, m.z_to);
    return z;
}

std::vector<double> depth_levels(const Program& prog) {
    std::vector<double> zs;
    for (const auto& m : prog.moves)
        if (!m.rapid && m.z_to < 0 && std::find(zs.begin(), zs.end(), m.z_to) == zs.end()) zs.push_back(m.z_to);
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
        Program prog = read_program(run.out);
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
        Program prog = read_program(run.out);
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
        Program rough = read_program(dir.path("sign_rough.nc"));
        Program finish = read_program(dir.path("sign_finish.nc"));
        check_program_rules(rough, 3.0, 5.0, 800, 100, "rough");
        check_program_rules(finish, 3.0, 5.0, 800, 100, "finish");
        expect_tool_inside(rough, sign_region(), 3.0, "rough with the 6 mm cutter");
        // Around the letters' outer corners the thinned finish rings come up to
        // 0.13 mm closer than the finishing radius.
        expect_tool_inside(finish, sign_region(), 1.0 - 0.01, "finish with the 2 mm cutter");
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
    Program rough = read_program(dir.path("carved_rough.nc"));
    Program finish = read_program(dir.path("carved_finish.nc"));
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
    stock.cut(read_program(dir.path("slot_rough.nc")), 3.0, 2.0, "rough");
    stock.cut(read_program(dir.path("slot_finish.nc")), 1.0, 2.0, "finish");
    stock.expect_floor(region, 1.0, [](P2) { return -2.0; }, "pocket and slot cleared");
}

// --- outside profile with tabs --------------------------------------------------

TEST(ToolpathMachining, OutsideProfileWithTabsStaysOutsideAndLiftsOverTabs) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "outside_tabs.svg", "coaster.nc", {"-d", "3.175", "--depth-per-pass", "2"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = read_program(run.out);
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
        if (!m.rapid && std::fabs(m.z_to - (-6.0 + tab_height)) < 0.002) ++on_tab_top;
    EXPECT_GT(on_tab_top, 0) << "no move lifts over a tab";
    for (double z : levels) EXPECT_TRUE(z == -2.0 || z == -4.0 || z == -6.0 || std::fabs(z - (-6.0 + tab_height)) < 0.002) << z;
    // Tabs hold the part in the last pass: the length cut at full depth is less than
    // the length of the whole loop at that depth.
    double at_depth = 0, last_pass = 0;
    for (const auto& m : prog.moves) {
        if (m.rapid) continue;
        double len = std::hypot(m.to.x - m.from.x, m.to.y - m.from.y);
        if (m.z_from == -6.0 && m.z_to == -6.0) at_depth += len;
        if (m.z_from <= -6.0 + tab_height + 0.002 && m.z_to <= -6.0 + tab_height + 0.002) last_pass += len;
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
    Program prog = read_program(run.out);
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

// --- on-path engraving --------------------------------------------------------------

TEST(ToolpathMachining, OnPathEngravingFollowsTheLines) {
    ScratchDir dir;
    auto run = run_toolpath(dir, "engraving.svg", "engrave.nc", {"-d", "1.0"});
    ASSERT_EQ(run.proc.status, 0) << run.proc.out;
    Program prog = read_program(run.out);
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
        Program prog = read_program(run.out);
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
        Program prog = read_program(run.out);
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
    const std::string text = slurp(run.out);
    Program prog = parse_program(text);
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
        Program prog = read_program(run.out);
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
    Program prog = read_program(run.out);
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
    Program finish = read_program(dir.path("board_finish.nc"));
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
    Program rough = read_program(dir.path("board_rough.nc"));
    for (const auto& m : rough.moves) EXPECT_GE(m.z_to, 0.0) << "line " << m.line;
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
    Program rough = read_program(dir.path("recess_rough.nc"));
    Program finish = read_program(dir.path("recess_finish.nc"));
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
    Program rough = read_program(dir.path("inlay_rough.nc"));
    Program finish = read_program(dir.path("inlay_finish.nc"));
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
        Program rough = read_program(dir.path("bowl_rough.nc"));
        Program finish = read_program(dir.path("bowl_finish.nc"));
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
    const std::string text = slurp(dir.path("coaster_rough.nc"));
    EXPECT_NE(text.find("; Tool: T1 - 6.0mm"), std::string::npos);
    Program rough = parse_program(text);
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
    Program prog = read_program(run.out);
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
    std::string a = slurp(shell.out), b = slurp(dir.path("worker.nc"));
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
    Program rough = read_program(dir.path("w2_rough.nc"));
    check_program_rules(rough, 3.0, 5.0, 800, 100, "worker rough");
    expect_tool_inside(rough, recess_region(), 3.0, "worker rough");
    Program finish = read_program(dir.path("w2_finish.nc"));
    expect_tool_inside(finish, recess_region(), 1.0, "worker finish");
}

// --- programs that follow the drawing: open lines, cut order, direction, losses -----

/// The moves of a program as the LinuxCNC interpreter reads them (`rs274 -g`):
/// fails on any interpreter error and on any sideways rapid below Z 0.
Program interpreted_program(const std::string& path) {
    Program prog;
    const char* rs274 = "/usr/bin/rs274";
    if (!std::filesystem::exists(rs274)) {
        ADD_FAILURE() << "no G-code interpreter installed (scripts/install-deps.sh installs linuxcnc-uspace)";
        return prog;
    }
    const std::string canon_path = path + ".canon";
    const std::string cmd = std::string(rs274) + " -g '" + path + "' > '" + canon_path + "' 2>&1";
    const int raw = std::system(cmd.c_str());
    const std::string canon = slurp(canon_path);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << path << "\n" << canon;
    EXPECT_EQ(canon.find("rror"), std::string::npos) << path << "\n" << canon;
    std::istringstream in(canon);
    std::string line;
    double x = 0, y = 0, z = 0, feed = 0;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.find("SET_FEED_RATE(") != std::string::npos) feed = std::stod(line.substr(line.find('(') + 1));
        const bool rapid = line.find("STRAIGHT_TRAVERSE(") != std::string::npos;
        if (!rapid && line.find("STRAIGHT_FEED(") == std::string::npos) continue;
        double nx, ny, nz;
        if (std::sscanf(line.c_str() + line.find('(') + 1, "%lf, %lf, %lf", &nx, &ny, &nz) != 3) continue;
        Move m{rapid, {x, y}, z, {nx, ny}, nz, feed, n};
        if (rapid && (nx != x || ny != y)) EXPECT_GE(std::min(z, nz), 0.0) << "sideways rapid below Z 0: " << line;
        prog.moves.push_back(m);
        prog.lines.push_back(line);
        x = nx;
        y = ny;
        z = nz;
    }
    return prog;
}

/// Distance from `p` to an open polyline.
double polyline_distance(P2 p, const Ring& line) {
    double d = 1e300;
    for (std::size_t i = 1; i < line.size(); ++i) d = std::min(d, seg_dist(p, line[i - 1], line[i]));
    return d;
}

/// Every cutting point lies on one of the drawn open lines, and every drawn
/// line is cut along its whole length at the deepest level of the program.
void expect_cut_along_open_lines(const Program& prog, const std::vector<Ring>& lines, const std::string& what) {
    SCOPED_TRACE(what);
    int bad = 0;
    const double deepest = deepest_z(prog);
    std::vector<P2> deepest_points;
    for_each_cut_point(prog, [&](P2 p, double z, const Move& m) {
        double d = 1e300;
        for (const auto& line : lines) d = std::min(d, polyline_distance(p, line));
        if (d > INTRUSION_TOL && bad++ < 5)
            ADD_FAILURE() << "cut " << d << " mm off the drawn lines at (" << p.x << ", " << p.y << ", " << z
                          << "), line " << m.line;
        if (z <= deepest + 1e-9) deepest_points.push_back(p);
    });
    EXPECT_EQ(bad, 0);
    int uncut = 0;
    for (const auto& line : lines)
        for (std::size_t i = 1; i < line.size(); ++i)
            for (double t = 0; t <= 1.0; t += 0.05) {
                P2 q{line[i - 1].x + t * (line[i].x - line[i - 1].x), line[i - 1].y + t * (line[i].y - line[i - 1].y)};
                double d = 1e300;
                for (const P2& p : deepest_points) d = std::min(d, std::hypot(p.x - q.x, p.y - q.y));
                // Cut points are sampled every 0.25 mm along each move.
                if (d > 0.13 && uncut++ < 5) ADD_FAILURE() << "drawn line not cut at (" << q.x << ", " << q.y << ")";
            }
    EXPECT_EQ(uncut, 0);
}

/// Twice the signed area swept by the cutting moves at depth `z` whose ends
/// lie within `box` (minx, miny, maxx, maxy): positive counter-clockwise.
double loop_area_at(const Program& prog, double z, const std::array<double, 4>& box) {
    auto inside = [&](P2 p) { return p.x >= box[0] && p.x <= box[2] && p.y >= box[1] && p.y <= box[3]; };
    double sum = 0;
    for (const auto& m : prog.moves)
        if (!m.rapid && std::fabs(m.z_from - z) < 1e-9 && std::fabs(m.z_to - z) < 1e-9 && inside(m.from) && inside(m.to))
            sum += m.from.x * m.to.y - m.to.x * m.from.y;
    return sum;
}

/// Index of the first move for which `pred` holds, or the number of moves.
std::size_t first_move(const Program& prog, const std::function<bool(const Move&)>& pred) {
    for (std::size_t i = 0; i < prog.moves.size(); ++i)
        if (pred(prog.moves[i])) return i;
    return prog.moves.size();
}

struct DrawingCase {
    std::string what;
    std::string svg;  ///< the drawing's elements; the page is 100 x 60 mm unless `height` says otherwise
    std::vector<std::string> options;
    std::vector<std::string> programs;  ///< programs written, checked by the interpreter
    std::function<void(const std::vector<Program>&, const std::string& console)> check;
    double height = 60;
};

TEST(ToolpathMachining, ProgramsFollowTheDrawing) {
    // Two open lines, drawn as a polyline and as a path without a close: every
    // mode cuts along them and never along the edge that would close them.
    const std::string open_lines =
        R"(<polyline points="10,50 40,50 40,20"/><path d="M60 50 L90 50 L90 20 L70 30"/>)";
    const std::vector<Ring> drawn = {doc_ring({{10, 50}, {40, 50}, {40, 20}}, 60),
                                     doc_ring({{60, 50}, {90, 50}, {90, 20}, {70, 30}}, 60)};
    auto along_lines = [&](std::size_t program) {
        return [&, program](const std::vector<Program>& progs, const std::string&) {
            expect_cut_along_open_lines(progs[program], drawn, "open lines");
        };
    };
    // A panel 60 x 200 mm cut out 6 mm deep with tabs and a 20 mm hole near its
    // top: the hole is cut while the panel is still held by the stock.
    const std::string panel =
        R"(<rect x="20" y="20" width="60" height="200"><desc>{"cutType": "outside", "targetDepth": 6, "tabs": [{"interval": 80, "length": 6}]}</desc></rect>)"
        R"(<circle cx="50" cy="40" r="10"><desc>{"cutType": "inside", "targetDepth": 6}</desc></circle>)";
    auto hole_before_panel = [](const std::vector<Program>& progs, const std::string&) {
        const Program& prog = progs[0];
        auto in_panel = [](P2 p) { return p.x > 20 && p.x < 80 && p.y > 20 && p.y < 220; };
        const std::size_t panel_free = first_move(prog, [&](const Move& m) {
            return !m.rapid && m.z_to <= -6 + 1e-9 && !in_panel(m.to);
        });
        ASSERT_LT(panel_free, prog.moves.size());
        std::size_t last_in_panel = 0;
        for (std::size_t i = 0; i < prog.moves.size(); ++i)
            if (!prog.moves[i].rapid && prog.moves[i].z_to < 0 && in_panel(prog.moves[i].to)) last_in_panel = i;
        EXPECT_GT(last_in_panel, 0u);
        EXPECT_LT(last_in_panel, panel_free) << "the hole is cut after the panel has been cut free";
    };
    // An outside profile, an inside profile and a square cut on its line, drawn
    // counter-clockwise on the page (clockwise once Y points up).
    const std::string profiles =
        R"(<rect x="5" y="5" width="20" height="20"><desc>{"cutType": "outside"}</desc></rect>)"
        R"(<rect x="40" y="5" width="20" height="20"><desc>{"cutType": "inside"}</desc></rect>)"
        R"(<path d="M75 5 L75 25 L95 25 L95 5 Z"><desc>{"cutType": "outline"}</desc></path>)";
    auto directions = [](bool climb) {
        return [climb](const std::vector<Program>& progs, const std::string&) {
            const Program& prog = progs[0];
            const double z = deepest_z(prog);
            // Climb with the clockwise spindle: the part on the cutter's right.
            const double outside = loop_area_at(prog, z, {0, 30, 30, 60});
            const double inside = loop_area_at(prog, z, {38, 30, 62, 60});
            const double on_line = loop_area_at(prog, z, {73, 30, 97, 60});
            EXPECT_EQ(outside < 0, climb) << "outside profile area " << outside;
            EXPECT_EQ(inside > 0, climb) << "inside profile area " << inside;
            EXPECT_GT(on_line, 0) << "the line is not cut in its drawn order";
            EXPECT_NE(outside, 0);
            EXPECT_NE(inside, 0);
        };
    };
    auto warns = [](std::vector<std::string> texts) {
        return [texts](const std::vector<Program>&, const std::string& console) {
            for (const auto& t : texts) EXPECT_NE(console.find(t), std::string::npos) << t << "\n" << console;
        };
    };
    const std::vector<DrawingCase> cases = {
        {"open lines, pocket by default", open_lines, {"-d", "3", "--depth", "1"}, {"job.nc"}, along_lines(0)},
        {"open lines, outside", open_lines, {"-d", "3", "--depth", "1", "-t", "outside"}, {"job.nc"}, along_lines(0)},
        {"open lines, inside, 0.4 mm tool", open_lines, {"-d", "0.4", "--depth", "1", "-t", "inside"}, {"job.nc"},
         along_lines(0)},
        {"open lines, V-bit finishing",
         open_lines,
         {"-d", "3", "--depth", "1", "--enable-tool-switching", "--finish-tool-type", "v_bit", "--finish-tool", "6",
          "--v-bit-angle", "60", "--v-bit-stepover", "0.2"},
         {"job_finish.nc"},
         along_lines(0)},
        {"open lines, ball-nose finishing",
         open_lines,
         {"-d", "3", "--depth", "1", "--enable-tool-switching", "--finish-tool-type", "ball_nose", "--finish-tool",
          "2"},
         {"job_finish.nc"},
         along_lines(0)},
        {"open lines, single V-bit", open_lines, {"-d", "6", "--depth", "1", "--tool-type", "v_bit", "--v-bit-angle", "60"},
         {"job.nc"}, along_lines(0)},
        {"panel with a hole, one tool", panel, {"-d", "3"}, {"job.nc"}, hole_before_panel, 240},
        {"panel with a hole, two tools", panel, {"-d", "6", "--enable-tool-switching", "--rough-tool", "6"},
         {"job_rough.nc"}, hole_before_panel, 240},
        {"profiles, climb", profiles, {"-d", "3"}, {"job.nc"}, directions(true)},
        {"profiles, conventional", profiles, {"-d", "3", "--conventional-milling"}, {"job.nc"}, directions(false)},
        {"profiles, climb, two tools", profiles, {"-d", "2", "--enable-tool-switching", "--rough-tool", "2"},
         {"job_rough.nc"}, directions(true)},
        {"shapes narrower than the cutter",
         R"(<circle cx="10" cy="10" r="1"/><rect x="20" y="10" width="2" height="30"/>)",
         {"-d", "3"},
         {},
         warns({"WARNING: Entity 1 (x 9.0 to 11.0, y 49.0 to 51.0 mm): yields no toolpath: the shape is narrower "
                "than the 3.0 mm cutter",
                "WARNING: Entity 2 (x 20.0 to 22.0, y 20.0 to 50.0 mm): yields no toolpath: the shape is narrower "
                "than the 3.0 mm cutter",
                "ERROR: No toolpaths generated"})},
        {"a closed shape and a stray line in one path",
         R"(<path d="M10 10 H40 V40 H10 Z M50 10 L80 10"/>)",
         {"-d", "3", "-t", "outside"},
         {},
         warns({"WARNING: Entity 1 (x 10.0 to 80.0, y 20.0 to 50.0 mm): no profile is cut: the path mixes closed "
                "shapes with open lines"})},
        {"a V-carve whose flat bottom the flat tool cannot enter",
         R"(<rect x="10" y="10" width="7" height="40"/>)",
         {"-d", "3", "--depth", "2", "--enable-tool-switching", "--finish-tool-type", "v_bit", "--finish-tool", "6",
          "--v-bit-angle", "90", "--v-bit-stepover", "0.2"},
         {"job_finish.nc"},
         warns({"WARNING: Entity 1 (x 10.0 to 17.0, y 10.0 to 50.0 mm): its flat bottom is narrower than the 3.0 mm "
                "flat tool and is not cleared"})},
    };
    for (const DrawingCase& c : cases) [&] {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.touch("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"" +
                                     std::to_string(static_cast<int>(c.height)) + "mm\" viewBox=\"0 0 100 " +
                                     std::to_string(static_cast<int>(c.height)) + "\">" + c.svg + "</svg>\n");
        std::vector<std::string> args{"toolpath", dir.path("drawing.svg"), dir.path("job.nc")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult proc = run_ormavex(args);
        ASSERT_EQ(proc.status, 0) << proc.out << proc.err;
        std::vector<Program> progs;
        for (const auto& name : c.programs) {
            ASSERT_TRUE(std::filesystem::exists(dir.path(name))) << name << "\n" << proc.out;
            progs.push_back(interpreted_program(dir.path(name)));
        }
        if (c.programs.empty()) EXPECT_FALSE(std::filesystem::exists(dir.path("job.nc")));
        c.check(progs, proc.out);
    }();
}

}  // namespace
