#pragma once
// Test helper: a point's coordinates, each within a tolerance.
#include <gtest/gtest.h>

/// A point of the plane (any type with `x` and `y` and no `z`) at (x, y).
template <class P>
    requires(!requires(const P& p) { p.z; })
void expect_point(const P& p, double x, double y, double tol = 1e-9) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

/// A point in space (any type with `x`, `y` and `z`) at (x, y, z).
template <class P>
    requires requires(const P& p) { p.z; }
void expect_point(const P& p, double x, double y, double z, double tol = 1e-9) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}
