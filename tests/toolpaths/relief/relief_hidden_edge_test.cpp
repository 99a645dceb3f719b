// Where a tool-lifted height grid may hide an edge from the ball, scan line by
// scan line, against the rule worked out node by node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "toolpaths/relief/relief_finishing_internal.h"

using namespace ormavex;

namespace {

/// The rule as it reads: a cell of the scan line between grid lines line0 and
/// line1 is suspect where, within cells c - 2 .. c + 2 and lines line0 - 2 ..
/// line1 + 2 (the window), two neighbouring nodes differ by more than 0.7 of
/// their distance, or a node bends more sharply than a circle of 1.5 radii
/// across the lines (with both neighbours in the window) or along its line.
std::vector<char> suspect_by_the_rule(const Grid<float>& h, bool rows, std::size_t line0, std::size_t line1,
                                      double cell_step, double line_step, double radius) {
    const std::size_t lines = rows ? h.rows() : h.cols(), cells = rows ? h.cols() : h.rows();
    auto at = [&](std::size_t g, std::size_t c) { return static_cast<double>(rows ? h(g, c) : h(c, g)); };
    const std::size_t first = line0 >= 2 ? line0 - 2 : 0, last = std::min(lines - 1, line1 + 2);
    std::vector<char> out(cells, 0);
    for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t from = c >= 2 ? c - 2 : 0, to = std::min(cells - 1, c + 2);
        for (std::size_t g = first; g <= last; ++g) {
            for (std::size_t k = from; k <= to; ++k) {
                bool hit = false;
                if (g < last && std::abs(at(g + 1, k) - at(g, k)) > 0.7 * line_step) hit = true;
                if (g > first && g < last &&
                    at(g - 1, k) - 2.0 * at(g, k) + at(g + 1, k) < -line_step * line_step / (1.5 * radius))
                    hit = true;
                if (k > 0 && k + 1 < cells &&
                    at(g, k - 1) - 2.0 * at(g, k) + at(g, k + 1) < -cell_step * cell_step / (1.5 * radius))
                    hit = true;
                if (k < to && std::abs(at(g, k + 1) - at(g, k)) > 0.7 * cell_step) hit = true;
                if (hit) out[c] = 1;
            }
        }
    }
    return out;
}

}  // namespace

TEST(HiddenEdges, EveryScanLineFlagsTheCellsTheRuleNamesWhetherItsNodesAreFlaggedOnceOrPerLine) {
    // A gentle slope with a wall, straight slopes steep both ways, a ridge as
    // sharp as the ball, a pit, a lone spike at the grid's corner, a node that
    // is not a number and infinite ones: every test of the rule, at the edges
    // of the grid too.
    constexpr std::size_t ROWS = 23, COLS = 31;
    Grid<float> h(ROWS, COLS, 0.0f);
    for (std::size_t i = 0; i < ROWS; ++i) {
        for (std::size_t j = 0; j < COLS; ++j) {
            double z = 0.02 * static_cast<double>(i) + 0.01 * static_cast<double>(j);
            if (j >= 20) z += 1.0;                                             // a wall along the columns
            if (j >= 24) z -= 0.25 * static_cast<double>(j - 24);              // steep and straight down the rows
            if (i >= 15) z -= 0.3 * static_cast<double>(i - 15);               // and down the columns
            if (i == 11) z += 0.05;                                            // a ridge along the rows
            if (i >= 4 && i <= 6 && j >= 5 && j <= 7) z -= 0.3;               // a pit
            h(i, j) = static_cast<float>(z);
        }
    }
    h(0, 0) = 2.0f;
    h(ROWS - 1, COLS - 1) = -2.0f;
    h(16, 3) = std::numeric_limits<float>::quiet_NaN();
    h(18, 27) = std::numeric_limits<float>::infinity();
    h(2, 14) = -std::numeric_limits<float>::infinity();
    const double radius = 1.5, cell_step = 0.2, line_step = 0.25;
    for (const bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "scan rows" : "scan columns");
        const std::size_t lines = rows ? ROWS : COLS;
        // Every line flagged at once, and only every third (with the lines near it).
        HiddenEdgeFlags all(h, rows, cell_step, line_step, radius);
        all.flag_lines(std::vector<char>(lines, 1));
        std::vector<char> some_wanted(lines, 0);
        for (std::size_t g = 0; g < lines; ++g)
            if (g % 3 == 0)
                for (std::size_t w = g >= 2 ? g - 2 : 0; w <= std::min(lines - 1, g + 3); ++w) some_wanted[w] = 1;
        HiddenEdgeFlags some(h, rows, cell_step, line_step, radius);
        some.flag_lines(some_wanted);
        std::size_t flagged = 0, clear = 0;
        for (std::size_t g0 = 0; g0 < lines; ++g0) {
            for (const std::size_t g1 : {g0, std::min(lines - 1, g0 + 1)}) {
                const std::vector<char> expected = suspect_by_the_rule(h, rows, g0, g1, cell_step, line_step, radius);
                for (const char e : expected) (e ? flagged : clear) += 1;
                EXPECT_EQ(scan_line_may_hide_edge(h, rows, g0, g1, cell_step, line_step, radius), expected)
                    << "lines " << g0 << " .. " << g1;
                EXPECT_EQ(all.scan_line(g0, g1), expected) << "lines " << g0 << " .. " << g1 << ", all flagged";
                if (g0 % 3 == 0) {
                    EXPECT_EQ(some.scan_line(g0, g1), expected) << "lines " << g0 << " .. " << g1 << ", some flagged";
                }
            }
        }
        // The grid has cells of both kinds.
        EXPECT_GT(flagged, 0u);
        EXPECT_GT(clear, 0u);
    }
}
