/*
 * Turns the straight moves of a roughing program into the stock heights they leave on a grid, and
 * closes masks with a round footprint. Text in memory is walked by for_each_straight_move and a
 * file on disk by simulate_roughing_stock_height, but both hand their lines to read_motion_line,
 * so they agree on what counts as a move. Axis positions carry over from line to line, so lines
 * must be fed in program order. Heights change in sweep_flat_cutter_segment, which only lowers
 * nodes, so the order of the sweeps does not affect the result. close_binary_mask shares no state
 * with the replay.
 */
#include "toolpaths/relief/relief_stock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/text_file.h"
#include "platform/raster/grid_ops.h"
#include "platform/interrupt.h"
#include "utils/unicode_text.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// True when `path` names an existing regular file (a folder does not count).
bool is_regular_file(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    struct stat info {};
    return ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// Length of the white-space character at `pos` (Unicode white space), 0 when
/// there is none.
std::size_t space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    std::size_t len = 1;
    const char32_t c = decode_utf8(text, pos, len);
    return is_unicode_space(c) ? len : 0;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// The motion digit of a line that starts with G0 / G1 (any leading zeros, either
/// case) followed by white space or the end: 0, 1, or -1 for any other line.
int motion_digit(std::string_view line) {
    std::size_t i = 0;
    while (std::size_t len = space_at(line, i)) i += len;
    if (i >= line.size() || (line[i] != 'G' && line[i] != 'g')) return -1;
    ++i;
    std::size_t zeros = 0;
    while (i < line.size() && line[i] == '0') ++i, ++zeros;
    // The digit must end the word, or longer codes would pass as moves: G01 gives 1 and G00 gives
    // 0, while G10 stops at the 0 after its 1 and gives -1.
    const auto ends_word = [&](std::size_t at) { return at >= line.size() || space_at(line, at) > 0; };
    if (i < line.size() && line[i] == '1' && ends_word(i + 1)) return 1;
    // Without the check on zeros a bare "G" at the end of a line would count as G0.
    if (zeros > 0 && ends_word(i)) return 0;
    return -1;
}

/// The X, Y and Z words of a line: a letter, optional white space, then an
/// optional minus and digits with an optional point and fraction, or a point and
/// digits. A later word of the same letter wins.
void read_axis_words(std::string_view line, std::optional<double> (&axes)[3]) {
    std::size_t i = 0;
    while (i < line.size()) {
        // Folding x, y and z to upper case lets letter - 'X' serve as the axis index 0, 1 or 2
        // below.
        const char letter = (line[i] >= 'x' && line[i] <= 'z') ? static_cast<char>(line[i] - 'x' + 'X') : line[i];
        if (letter < 'X' || letter > 'Z') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (std::size_t len = space_at(line, j)) j += len;
        const std::size_t number_start = j;
        if (j < line.size() && line[j] == '-') ++j;
        std::size_t int_digits = 0, frac_digits = 0;
        while (j < line.size() && is_ascii_digit(line[j])) ++j, ++int_digits;
        if (int_digits > 0) {
            if (j < line.size() && line[j] == '.') {
                ++j;
                while (j < line.size() && is_ascii_digit(line[j])) ++j;
            }
        } else if (j + 1 < line.size() && line[j] == '.' && is_ascii_digit(line[j + 1])) {
            ++j;
            while (j < line.size() && is_ascii_digit(line[j])) ++j, ++frac_digits;
        }
        // A letter without a number sets nothing, and the scan moves on by one character instead
        // of jumping to j, so the text after it is still examined: "X Y5" leaves X alone and sets
        // Y to 5.
        if (int_digits == 0 && frac_digits == 0) {
            ++i;
            continue;
        }
        // strtod needs a terminated string, which a view into the line is not. The copy also holds
        // just the characters accepted above, so strtod cannot read on into an exponent: "X1E5"
        // sets X to 1.
        const std::string number(line.substr(number_start, j - number_start));
        axes[letter - 'X'] = std::strtod(number.c_str(), nullptr);
        i = j;
    }
}

/// Calls `fn` with each line of the file, read in blocks; a line ends at LF,
/// CR LF or a lone CR. OS errors raise.
template <typename Fn>
void for_each_file_line(const std::string& path, Fn&& fn) {
    InputFile file(path);
    // Both pending and skip_lf outlive a block, so a line cut in two by the buffer's end is joined
    // again, and a CR that ends one block still pairs with the LF that opens the next.
    std::string pending;
    bool skip_lf = false;
    char buf[1 << 16];
    while (const std::size_t n = file.read(buf, sizeof buf)) {
        for (std::size_t k = 0; k < n; ++k) {
            const char c = buf[k];
            if (skip_lf) {
                skip_lf = false;
                if (c == '\n') continue;
            }
            if (c == '\n' || c == '\r') {
                fn(std::string_view(pending));
                pending.clear();
                skip_lf = c == '\r';
            } else {
                pending.push_back(c);
            }
        }
    }
    // A last line without a line end is still delivered; a file that ends in a line end gives no
    // extra empty line.
    if (!pending.empty()) fn(std::string_view(pending));
}

/// Reads one program line: a G0 / G1 line (comments after ';' or '(' dropped)
/// updates `current` with its axis words and gives its motion digit; any other
/// line leaves `current` as it is and gives -1.
int read_motion_line(std::string_view raw, std::optional<double> (&current)[3]) {
    const std::string text = utf8_drop_invalid(raw);
    std::string_view line(text);
    // find gives npos when the character is absent, and substr then keeps the whole line.
    line = line.substr(0, line.find(';'));
    line = line.substr(0, line.find('('));
    const int digit = motion_digit(line);
    if (digit >= 0) read_axis_words(line, current);
    return digit;
}

}  // namespace

void for_each_straight_move(std::string_view program, const std::function<void(const StraightMove&)>& fn) {
    StraightMove move;
    std::size_t start = 0;
    while (start < program.size()) {
        // CR LF yields an extra empty line between the two characters. It reads as no move, so fn
        // is not called for it.
        std::size_t end = program.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = program.size();
        // Taken before the line is read, because read_motion_line overwrites move.to in place. G0
        // lines update the position as well, so a G1 after a rapid starts where the rapid ended.
        // The same StraightMove is reused for the next line, so fn must copy what it wants to
        // keep.
        std::copy(std::begin(move.to), std::end(move.to), std::begin(move.from));
        const int digit = read_motion_line(program.substr(start, end - start), move.to);
        if (digit >= 0) {
            move.feed = digit == 1;
            fn(move);
        }
        start = end + 1;
    }
}

MaskGrid close_binary_mask(const MaskGrid& mask, double radius, double step_x, double step_y) {
    if (radius <= 0.0 || count_set(mask) == 0) return mask;
    // The padding gives the mask room to grow and leaves an empty rim for the second distance to
    // measure from. With radius 3 and step 0.5 it is 6 + 2 = 8 columns, of which growth fills at
    // most 6.
    const std::size_t pad_x = static_cast<std::size_t>(std::ceil(radius / step_x)) + 2;
    const std::size_t pad_y = static_cast<std::size_t>(std::ceil(radius / step_y)) + 2;
    const std::size_t rows = mask.rows() + 2 * pad_y, cols = mask.cols() + 2 * pad_x;
    MaskGrid padded(rows, cols, 0);
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        std::copy(mask.row_data(r), mask.row_data(r) + mask.cols(), padded.row_data(r + pad_y) + pad_x);
    }
    // Column spacing is passed first here, but row spacing first to distance_transform_edt below.
    const Grid<double> to_true = distance_to_nearest(padded, step_x, step_y);
    MaskGrid dilated(rows, cols, 0);
    for (std::size_t i = 0; i < dilated.size(); ++i) dilated.data()[i] = to_true.data()[i] <= radius + 1e-09 ? 1 : 0;
    // Distance of each grown point to the nearest point outside the grown area.
    const Grid<double> to_false = distance_transform_edt(dilated, false, step_y, step_x);
    MaskGrid closed(mask.rows(), mask.cols(), 0);
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        for (std::size_t c = 0; c < mask.cols(); ++c) {
            // Shrinking by the same radius undoes the growth except where it closed a gap. At 1 mm
            // steps and radius 3, a gap of 4 columns between two wide areas is grown over
            // completely, so away from its open ends it stays filled.
            closed(r, c) = dilated(r + pad_y, c + pad_x) && to_false(r + pad_y, c + pad_x) > radius - 1e-09 ? 1 : 0;
        }
    }
    return closed;
}

void sweep_flat_cutter_segment(HeightGrid& stock_height, double x0, double y0, double x1, double y1, double cut_height,
                               double radius, double x_start, double y_start, double step_x, double step_y) {
    // Column and row numbers as doubles, rounded outwards so that nodes right at the radius stay
    // inside the window.
    const double window[4] = {std::floor((std::min(x0, x1) - radius - x_start) / step_x),
                              std::ceil((std::max(x0, x1) + radius - x_start) / step_x),
                              std::floor((std::min(y0, y1) - radius - y_start) / step_y),
                              std::ceil((std::max(y0, y1) + radius - y_start) / step_y)};
    // Checked before the casts below, since converting an infinity or NaN to an integer is
    // undefined.
    for (const double edge : window) {
        if (!std::isfinite(edge)) throw ValueError("cannot convert float infinity to integer");
    }
    // Clipped in floating point first, so that far-away moves stay in range.
    const double first_col = std::max(0.0, window[0]), last_col = std::min(static_cast<double>(stock_height.cols()) - 1.0, window[1]);
    const double first_row = std::max(0.0, window[2]), last_row = std::min(static_cast<double>(stock_height.rows()) - 1.0, window[3]);
    // Covers a sweep wholly beside the grid and also a grid without rows or columns, where the
    // last index is -1.
    if (first_col > last_col || first_row > last_row) return;
    const long long min_col = static_cast<long long>(first_col), max_col = static_cast<long long>(last_col);
    const long long min_row = static_cast<long long>(first_row), max_row = static_cast<long long>(last_row);

    const double dx = x1 - x0, dy = y1 - y0;
    const double length_sq = dx * dx + dy * dy;
    const double reach_sq = radius * radius + 1e-09;
    // Rounded to the grid's own precision, so that a node already lowered to this height compares
    // as equal and is skipped.
    const float cut = static_cast<float>(cut_height);
    for (long long r = min_row; r <= max_row; ++r) {
        const double gy = y_start + static_cast<double>(r) * step_y;
        float* row = stock_height.row_data(static_cast<std::size_t>(r));
        for (long long c = min_col; c <= max_col; ++c) {
            // A node the roughing has already taken as low stays as it is:
            // most nodes are passed by several moves of the same depth.
            if (!(row[c] > cut)) continue;
            const double gx = x_start + static_cast<double>(c) * step_x;
            double distance_sq;
            // A plunge has no direction to project on, and the division by length_sq must be
            // avoided.
            if (length_sq <= 1e-18) {
                distance_sq = (gx - x0) * (gx - x0) + (gy - y0) * (gy - y0);
            } else {
                // Clamping t rounds off the ends of the sweep. For the segment (0,0)-(10,0) and
                // the node (12,1), t is 120 / 100, clamped to 1; the nearest point is (10,0) and
                // the squared distance 5, so a radius of 3 reaches it.
                const double t = std::clamp(((gx - x0) * dx + (gy - y0) * dy) / length_sq, 0.0, 1.0);
                const double nearest_x = x0 + t * dx, nearest_y = y0 + t * dy;
                distance_sq = (gx - nearest_x) * (gx - nearest_x) + (gy - nearest_y) * (gy - nearest_y);
            }
            if (distance_sq <= reach_sq) row[c] = cut;
        }
    }
}

std::optional<HeightGrid> simulate_roughing_stock_height(const RoughingStockFields& fields,
                                                         const MeshBounds& model_bounds, const SampleGrid& grid,
                                                         double base_z, ProgressCallback& progress) {
    if (!is_regular_file(fields.roughing_gcode_path)) {
        progress.log("Rectangle Relief余料补扫: 未找到粗加工NC，使用投影加工域");
        return std::nullopt;
    }
    if (!fields.roughing_tool_diameter || !(*fields.roughing_tool_diameter > 0.0)) {
        progress.log("Rectangle Relief余料补扫: 粗刀直径无效，使用投影加工域");
        return std::nullopt;
    }

    const double top_z = model_bounds.max.z;
    const std::array<double, 4> bounds = fields.roughing_work_area_bounds.value_or(
        std::array<double, 4>{model_bounds.min.x, model_bounds.min.y, model_bounds.max.x, model_bounds.max.y});
    HeightGrid stock(grid.y_count, grid.x_count, static_cast<float>(base_z));
    for (std::size_t r = 0; r < grid.y_count; ++r) {
        check_interrupt();
        const double y = grid.y_at(r);
        if (!(y >= bounds[1] - 1e-09 && y <= bounds[3] + 1e-09)) continue;
        for (std::size_t c = 0; c < grid.x_count; ++c) {
            const double x = grid.x_at(c);
            if (x >= bounds[0] - 1e-09 && x <= bounds[2] + 1e-09) stock(r, c) = static_cast<float>(top_z);
        }
    }

    const double radius = *fields.roughing_tool_diameter / 2.0;
    std::optional<double> current[3];
    std::size_t segment_count = 0;
    for_each_file_line(*fields.roughing_gcode_path, [&](std::string_view raw) {
        // Copied first, because read_motion_line changes current in place, on G0 lines too.
        const std::optional<double> previous[3] = {current[0], current[1], current[2]};
        const int digit = read_motion_line(raw, current);
        if (digit != 1 || !current[0] || !current[1] || !current[2] || !(*current[2] < -1e-09)) return;

        const double local_x = *current[0] - fields.roughing_offset_x;
        const double local_y = *current[1] - fields.roughing_offset_y;
        // Kept between base and top: with top_z 10 and base_z 0, Z -3 cuts to 7 and Z -15 stops at
        // 0.
        const double cut_height = std::max(base_z, std::min(top_z, top_z + *current[2]));
        // A move that starts at an unknown position or not below the model top sweeps just the
        // disc at its end. Sweeping its whole length at the end's depth would clear stock under a
        // slanting entry.
        double start_x = local_x, start_y = local_y;
        if (previous[0] && previous[1] && previous[2] && *previous[2] < -1e-09) {
            start_x = *previous[0] - fields.roughing_offset_x;
            start_y = *previous[1] - fields.roughing_offset_y;
        }
        sweep_flat_cutter_segment(stock, start_x, start_y, local_x, local_y, cut_height, radius, grid.x_start,
                                  grid.y_start, grid.step_x, grid.step_y);
        // Counts sweeps asked for, including those whose window misses the grid.
        ++segment_count;
    });
    progress.log("Rectangle Relief余料重建: " + std::to_string(segment_count) + " 条粗加工切削段, 粗刀半径 " +
                 format_fixed(radius, 3) + "mm");
    return stock;
}

}  // namespace ormavex
