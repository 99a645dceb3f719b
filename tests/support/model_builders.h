#pragma once
// Generated models of the kinds real STL files hold: a relief given only as its
// top surface and the same relief closed, a round part swept upwards with a
// twist (near-identical round sections at every height, and overhangs), a cube
// with a spherical hollow open at its top (an undercut rim), a flat-topped
// toothed prism, a ring torus, closed or with holes, a field of sharp peaks and
// knife-edge ridges, and thin upright fins. Triangle soups with outward faces.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "mesh_builders.h"

namespace ormavex::mesh_test {

/// A height z = f(x, y) over [x0, x1] x [y0, y1] on an nx x ny grid: only the
/// top surface, or (closed) with vertical walls down to z = 0 and a bottom.
inline std::vector<Triangle> relief_model(const std::function<double(double, double)>& f, double x0, double y0,
                                          double x1, double y1, int nx, int ny, bool closed) {
    std::vector<Triangle> tris;
    auto px = [&](int i) { return x0 + (x1 - x0) * i / nx; };
    auto py = [&](int j) { return y0 + (y1 - y0) * j / ny; };
    auto top = [&](int i, int j) { return Vec3{px(i), py(j), f(px(i), py(j))}; };
    auto low = [&](int i, int j) { return Vec3{px(i), py(j), 0.0}; };
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            tris.push_back({top(i, j), top(i + 1, j), top(i + 1, j + 1)});
            tris.push_back({top(i, j), top(i + 1, j + 1), top(i, j + 1)});
        }
    }
    if (!closed) return tris;
    tris.push_back({low(0, 0), low(nx, ny), low(nx, 0)});
    tris.push_back({low(0, 0), low(0, ny), low(nx, ny)});
    auto wall = [&](Vec3 a, Vec3 b, Vec3 a_low, Vec3 b_low) {
        tris.push_back({a_low, b_low, b});
        tris.push_back({a_low, b, a});
    };
    for (int k = 0; k < nx; ++k) {
        wall(top(k, 0), top(k + 1, 0), low(k, 0), low(k + 1, 0));
        wall(top(k + 1, ny), top(k, ny), low(k + 1, ny), low(k, ny));
    }
    for (int k = 0; k < ny; ++k) {
        wall(top(0, k + 1), top(0, k), low(0, k + 1), low(0, k));
        wall(top(nx, k), top(nx, k + 1), low(nx, k), low(nx, k + 1));
    }
    return tris;
}

/// The wavy relief of the tests: 60 x 40 mm, between about 0.3 and 7.7 mm high.
inline double wavy_relief_height(double x, double y) {
    return 4.0 + 2.5 * std::sin(0.31 * x) * std::cos(0.23 * y) + 1.2 * std::sin(0.11 * (x + y));
}

/// A round part swept upwards: rings of `segments` points every `step` mm up to
/// `height`, radius 8 + 2.5 sin(z / 6) (wider above in places, an overhang),
/// each ring turned a little further than the one below, closed by flat caps.
inline std::vector<Triangle> swept_round_part(double height = 60.0, double step = 0.7, int segments = 40,
                                              double cx = 20.0, double cy = 20.0) {
    std::vector<Triangle> tris;
    const int rings = static_cast<int>(height / step);
    auto point = [&](int ring, int k) {
        const double z = height * ring / rings;
        const double r = 8.0 + 2.5 * std::sin(z / 6.0);
        const double a = 2.0 * M_PI * (k % segments) / segments + 0.04 * ring;
        return Vec3{cx + r * std::cos(a), cy + r * std::sin(a), z};
    };
    for (int ring = 0; ring < rings; ++ring) {
        for (int k = 0; k < segments; ++k) {
            const Vec3 a = point(ring, k), b = point(ring, k + 1), c = point(ring + 1, k + 1), d = point(ring + 1, k);
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    }
    const Vec3 bottom{cx, cy, 0.0}, top{cx, cy, height};
    for (int k = 0; k < segments; ++k) {
        tris.push_back({bottom, point(0, k + 1), point(0, k)});
        tris.push_back({top, point(rings, k), point(rings, k + 1)});
    }
    return tris;
}

/// A 24 x 24 x 20 mm cube with a spherical hollow of radius 8 centred 6 mm
/// below its top: the hollow opens in a circle of radius about 5.3 at the top
/// and widens to 8 at its middle, under the rim.
inline std::vector<Triangle> cube_with_sphere_hole() {
    std::vector<Triangle> tris;
    const double size = 24.0, top_z = 20.0, radius = 8.0, cz = 14.0, c = size / 2.0;
    const int n = 48, rows = 24;  // points around, latitude steps of the hollow
    const double a0 = std::acos((top_z - cz) / radius);
    // Angles start at a corner of the square, so every corner is a sample.
    auto angle = [&](int k) { return M_PI / 4.0 + 2.0 * M_PI * (k % n) / n; };
    auto on_square = [&](int k) {
        const double a = angle(k);
        const double d = c / std::max(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
        return Vec3{c + d * std::cos(a), c + d * std::sin(a), top_z};
    };
    auto on_sphere = [&](int row, int k) {
        const double polar = a0 + (M_PI - a0) * row / rows;
        const double a = angle(k);
        const double r = radius * std::sin(polar);
        return Vec3{c + r * std::cos(a), c + r * std::sin(a), cz + radius * std::cos(polar)};
    };
    for (int k = 0; k < n; ++k) {
        // Top face: the ring between the square and the opening.
        const Vec3 s0 = on_square(k), s1 = on_square(k + 1), c0 = on_sphere(0, k), c1 = on_sphere(0, k + 1);
        tris.push_back({s0, s1, c1});
        tris.push_back({s0, c1, c0});
        // The hollow, facing its centre (outward for the solid).
        for (int row = 0; row < rows; ++row) {
            const Vec3 a = on_sphere(row, k), b = on_sphere(row, k + 1);
            const Vec3 p = on_sphere(row + 1, k), q = on_sphere(row + 1, k + 1);
            if (row + 1 < rows) tris.push_back({a, p, q});  // the last row meets the pole
            tris.push_back({a, q, b});
        }
    }
    // Side walls: each side's top edge runs through the square's samples.
    const Vec3 corners[4] = {{size, size, 0}, {0, size, 0}, {0, 0, 0}, {size, 0, 0}};
    for (int side = 0; side < 4; ++side) {
        const Vec3 b0 = corners[side], b1 = corners[(side + 1) % 4];
        for (int k = side * n / 4; k < (side + 1) * n / 4; ++k) tris.push_back({b0, on_square(k + 1), on_square(k)});
        tris.push_back({b0, b1, on_square((side + 1) * n / 4)});
    }
    tris.push_back({corners[0], corners[2], corners[1]});
    tris.push_back({corners[0], corners[3], corners[2]});
    return tris;
}

/// A toothed wheel with a flat top: a star of `teeth` teeth between radii 17
/// and 20 around (25, 25), from z 0 to `height`.
inline std::vector<Triangle> flat_topped_gear(double height, int teeth = 24) {
    std::vector<Triangle> tris;
    const int n = 2 * teeth;
    auto rim = [&](int k, double z) {
        const double a = 2.0 * M_PI * (k % n) / n;
        const double r = k % 2 == 0 ? 20.0 : 17.0;
        return Vec3{25.0 + r * std::cos(a), 25.0 + r * std::sin(a), z};
    };
    const Vec3 bottom{25, 25, 0}, top{25, 25, height};
    for (int k = 0; k < n; ++k) {
        tris.push_back({top, rim(k, height), rim(k + 1, height)});
        tris.push_back({bottom, rim(k + 1, 0), rim(k, 0)});
        tris.push_back({rim(k, 0), rim(k + 1, 0), rim(k + 1, height)});
        tris.push_back({rim(k, 0), rim(k + 1, height), rim(k, height)});
    }
    return tris;
}

/// A ring torus around (25, 25, 5): tube radius 5 around a circle of radius 20,
/// 64 steps around the ring and 24 around the tube (3,072 triangles), less the
/// triangles whose indices `holes` lists (2 per quad, quad k * 24 + j at ring
/// step k and tube step j, tube step 0 at the outer equator, rising).
inline std::vector<Triangle> ring_torus(const std::vector<std::size_t>& holes = {}) {
    constexpr int nu = 64, nv = 24;
    auto at = [](int i, int j) {
        const double u = 2.0 * M_PI * (i % nu) / nu, v = 2.0 * M_PI * (j % nv) / nv;
        const double rho = 20.0 + 5.0 * std::cos(v);
        return Vec3{25.0 + rho * std::cos(u), 25.0 + rho * std::sin(u), 5.0 + 5.0 * std::sin(v)};
    };
    std::vector<Triangle> tris;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    std::vector<Triangle> kept;
    for (std::size_t k = 0; k < tris.size(); ++k)
        if (std::find(holes.begin(), holes.end(), k) == holes.end()) kept.push_back(tris[k]);
    return kept;
}

/// The 30 triangles of ring_torus at ring steps 10 to 14 and tube steps 4 to
/// 6: one hole near the top, 16 edges around it.
inline std::vector<std::size_t> ring_torus_top_hole() {
    std::vector<std::size_t> hole;
    for (std::size_t i = 10; i < 15; ++i)
        for (std::size_t j = 4; j < 7; ++j) hole.insert(hole.end(), {2 * (i * 24 + j), 2 * (i * 24 + j) + 1});
    return hole;
}

/// Sharp features for pointed cutters on a 1 mm plate over (0, 0)..(30, 24),
/// each a closed solid of its own standing on the plate: four-sided pyramids
/// 3 mm high on 2.4 mm squares (68 degree faces, a point at the top), and
/// knife-edge ridges 2.5 mm high on 1 mm wide strips (79 degree sides) along X,
/// turned 25 degrees and turned 40 degrees off it. No point or ridge line lies
/// on a round number, so no finishing grid samples them.
inline std::vector<Triangle> peaks_and_ridges_model() {
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {30, 24, 1});
    const double z0 = 1.0;
    const double apexes[][2] = {{5.013, 5.027}, {12.021, 4.983}, {19.007, 5.041}, {25.033, 5.009},
                                {5.047, 18.019}, {25.011, 18.037}};
    for (const auto& a : apexes) {
        const double h = 1.2;
        const Vec3 top{a[0], a[1], z0 + 3.0};
        const Vec3 c[4] = {{a[0] - h, a[1] - h, z0}, {a[0] + h, a[1] - h, z0}, {a[0] + h, a[1] + h, z0},
                           {a[0] - h, a[1] + h, z0}};
        for (int k = 0; k < 4; ++k) tris.push_back({c[k], c[(k + 1) % 4], top});
        tris.push_back({c[0], c[2], c[1]});
        tris.push_back({c[0], c[3], c[2]});
    }
    struct Ridge {
        double cx, cy, length, turn_deg;
    };
    const Ridge ridges[] = {{15.0, 11.013, 22.0, 0.0}, {15.0, 14.007, 12.0, 25.0}, {15.0, 19.509, 9.0, 40.0}};
    for (const Ridge& r : ridges) {
        const double a = r.turn_deg * M_PI / 180.0;
        const double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
        const double hl = r.length / 2.0, hw = 0.5;
        auto at = [&](double s, double t, double z) { return Vec3{r.cx + s * ux + t * vx, r.cy + s * uy + t * vy, z}; };
        const Vec3 l0 = at(-hl, -hw, z0), l1 = at(hl, -hw, z0), r1 = at(hl, hw, z0), r0 = at(-hl, hw, z0);
        const Vec3 e0 = at(-hl, 0, z0 + 2.5), e1 = at(hl, 0, z0 + 2.5);
        tris.push_back({l0, l1, e1});
        tris.push_back({l0, e1, e0});
        tris.push_back({r1, r0, e0});
        tris.push_back({r1, e0, e1});
        tris.push_back({l0, e0, r0});
        tris.push_back({l1, r1, e1});
        tris.push_back({l0, r0, r1});
        tris.push_back({l0, r1, l1});
    }
    return tris;
}

/// Upright fins 4 mm high on a 1 mm plate over (0, 0)..(30, 20), 0.1, 0.2 and
/// 0.3 mm thick: one of each along Y, and one of each turned 20, 30 and 40
/// degrees off Y. Each fin is a closed box of its own standing on the plate.
inline std::vector<Triangle> thin_fins_model() {
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {30, 20, 1});
    struct Fin {
        double cx, cy, thickness, turn_deg;
    };
    const Fin fins[] = {{3.0, 10.0, 0.1, 0.0},   {6.5, 10.0, 0.2, 0.0},   {10.0, 10.0, 0.3, 0.0},
                        {14.5, 10.0, 0.1, 20.0}, {19.5, 10.0, 0.2, 30.0}, {25.0, 10.0, 0.3, 40.0}};
    const double length = 12.0, z0 = 1.0, z1 = 5.0;
    for (const Fin& f : fins) {
        const double a = f.turn_deg * M_PI / 180.0;
        // Along the fin (Y turned by a) and across it.
        const double ux = -std::sin(a), uy = std::cos(a), vx = uy, vy = -ux;
        const double hl = length / 2.0, ht = f.thickness / 2.0;
        auto corner = [&](double s, double t, double z) {
            return Vec3{f.cx + s * ux + t * vx, f.cy + s * uy + t * vy, z};
        };
        // Counter-clockwise seen from above.
        const Vec3 b[4] = {corner(-hl, -ht, z0), corner(-hl, ht, z0), corner(hl, ht, z0), corner(hl, -ht, z0)};
        const Vec3 t[4] = {corner(-hl, -ht, z1), corner(-hl, ht, z1), corner(hl, ht, z1), corner(hl, -ht, z1)};
        const bool ccw = (b[1].x - b[0].x) * (b[2].y - b[0].y) - (b[2].x - b[0].x) * (b[1].y - b[0].y) > 0;
        const int o[4] = {0, ccw ? 1 : 3, 2, ccw ? 3 : 1};
        tris.push_back({t[o[0]], t[o[1]], t[o[2]]});
        tris.push_back({t[o[0]], t[o[2]], t[o[3]]});
        tris.push_back({b[o[0]], b[o[2]], b[o[1]]});
        tris.push_back({b[o[0]], b[o[3]], b[o[2]]});
        for (int k = 0; k < 4; ++k) {
            const int i = o[k], j = o[(k + 1) % 4];
            tris.push_back({b[i], b[j], t[j]});
            tris.push_back({b[i], t[j], t[i]});
        }
    }
    return tris;
}

}  // namespace ormavex::mesh_test
