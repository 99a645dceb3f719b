#pragma once
// Test helpers for the relief grids: masks drawn as text, a relay that records
// its log lines, and a grid's points as a set of (row, column) pairs.
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/raster/grid.h"
#include "utils/progress.h"

namespace ormavex::relief_test {

/// A mask from text rows: the first string is row 0 (the lowest y), '#' is
/// true, anything else false.
inline MaskGrid mask_from_art(const std::vector<std::string>& rows) {
    MaskGrid mask(rows.size(), rows.empty() ? 0 : rows.front().size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) mask(r, c) = rows[r][c] == '#' ? 1 : 0;
    }
    return mask;
}

/// The mask as text rows, row 0 first ('#' true, '.' false).
inline std::vector<std::string> art_from_mask(const MaskGrid& mask) {
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        std::string row;
        for (std::size_t c = 0; c < mask.cols(); ++c) row.push_back(mask(r, c) ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

/// The true points of a mask as (row, column) pairs.
inline std::set<std::pair<std::size_t, std::size_t>> true_points(const MaskGrid& mask) {
    std::set<std::pair<std::size_t, std::size_t>> points;
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        for (std::size_t c = 0; c < mask.cols(); ++c) {
            if (mask(r, c)) points.insert({r, c});
        }
    }
    return points;
}

/// A progress relay that keeps every log message and progress value it receives.
struct RecordingRelay {
    std::vector<std::string> logs;
    std::vector<int> progress_values;
    ProgressCallback relay{[this](int p) { progress_values.push_back(p); },
                           [this](const std::string& m) { logs.push_back(m); }};
    RecordingRelay() = default;
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;
};

}  // namespace ormavex::relief_test
