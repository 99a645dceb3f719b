#include "gcode/generator.h"

#include "gcode/comments.h"
#include "gcode/coordinate_text.h"
#include "platform/parallel.h"
#include "platform/text_file.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ormavex {

using gcode_detail::append_fixed;
using gcode_detail::fixed_value;

namespace {

// A Z step along a run is written only when it exceeds this distance from the last
// Z written.
constexpr double Z_STEP_TOLERANCE = 0.0001;

// A point list's chunk text at least this long is kept as a piece of its own;
// shorter ones join the text they follow.
constexpr std::size_t OWN_PIECE = std::size_t{1} << 16;

/// The bounds comment: "; Bounds: <min x> <min y> <max x> <max y>".
std::string bounds_line(double min_x, double min_y, double max_x, double max_y) {
    std::string line(BOUNDS_PREFIX);
    for (double v : {min_x, min_y, max_x, max_y}) {
        line.push_back(' ');
        line += format_fixed(v, 6);
    }
    return line;
}

void append_int(std::string& out, long long value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void check_finite(double value) {
    if (!std::isfinite(value))
        throw ValueError("G-code coordinate is not a finite number: " + float_repr(value));
}

}  // namespace

void GCodeGenerator::AxisBounds::add(double raw, int decimals) {
    // The written value is a non-decreasing function of the raw value at a fixed
    // number of decimals, so a raw value on the inner side of the raw value behind
    // the current extreme cannot beat it.
    if (decimals != min_decimals || raw < min_source) {
        double v = fixed_value(raw, decimals);
        if (v < min) min = v;
        min_source = raw;
        min_decimals = decimals;
    }
    if (decimals != max_decimals || raw > max_source) {
        double v = fixed_value(raw, decimals);
        if (v > max) max = v;
        max_source = raw;
        max_decimals = decimals;
    }
}

void GCodeGenerator::AxisBounds::merge(const AxisBounds& other) {
    // The extremes only widen, so the raw values behind them still bound what
    // later values can write.
    if (other.min < min) min = other.min;
    if (other.max > max) max = other.max;
}

void GCodeGenerator::AxisBounds::add_exact(double value) {
    if (value < min) min = value;
    if (value > max) max = value;
}

// Decimals that mark a coordinate written as its plain value, not rounded.
constexpr int EXACT_DECIMALS = -1;

bool GCodeGenerator::Position::repeats(const double* const words[3], int decimals, double unit) const {
    for (int axis = 0; axis < 3; ++axis) {
        if (!words[axis]) continue;
        if (!known[axis]) return false;
        const double word = *words[axis], last = value[axis];
        const int last_decimals = this->decimals[axis];
        if (word == last && decimals == last_decimals) continue;
        // Two values written to the same decimals (or one of them exactly) read
        // back alike only when they lie within one unit of the last digit: values
        // further apart are not written out to compare.
        if ((last_decimals == decimals || last_decimals == EXACT_DECIMALS) && std::fabs(word - last) > 1.5 * unit)
            return false;
        const double written_last =
            this->decimals[axis] == EXACT_DECIMALS ? last : fixed_value(last, this->decimals[axis]);
        if (fixed_value(word, decimals) != written_last) return false;
    }
    return true;
}

void GCodeGenerator::Position::take(const double* const words[3], int decimals) {
    for (int axis = 0; axis < 3; ++axis)
        if (words[axis]) set(axis, *words[axis], decimals);
}

GCodeGenerator::GCodeGenerator() : settings_(std::make_shared<GCodeSettings>()) {}

GCodeGenerator::GCodeGenerator(std::shared_ptr<GCodeSettings> settings)
    : settings_(settings ? std::move(settings) : std::make_shared<GCodeSettings>()) {}

GCodeGenerator::GCodeGenerator(const GCodeSettings& settings)
    : settings_(std::make_shared<GCodeSettings>(settings)) {}

void GCodeGenerator::begin_line() {
    if (line_count_ > 0) text_.push_back('\n');
    ++line_count_;
}

void GCodeGenerator::append_line(std::string_view line) {
    begin_line();
    text_.append(line);
    if (line.substr(0, BOUNDS_PREFIX.size()) == BOUNDS_PREFIX) has_bounds_line_ = true;
}

void GCodeGenerator::add_header(std::string_view comment) {
    const bool comments = settings_->include_comments;
    if (comments) {
        if (!comment.empty()) append_line("; " + std::string(comment));
        append_line("; mm mode");
    }
    append_line("G21");
    if (comments) append_line("; absolute positioning");
    append_line("G90");
    start_spindle();
}

void GCodeGenerator::start_spindle() {
    const GCodeSettings& s = *settings_;
    if (s.include_comments) append_line("; spindle on");
    append_line("G0 Z" + float_repr(s.safe_z));
    position_.set(2, s.safe_z, EXACT_DECIMALS);  // the plain value reads back as itself
    append_line("M3 S" + std::to_string(s.spindle_speed));
}

void GCodeGenerator::stop_spindle_at_home() {
    const bool comments = settings_->include_comments;
    append_line(comments ? "M5 ; spindle off" : "M5");
    append_line(comments ? "G0 X0 Y0 ; return to home" : "G0 X0 Y0");
    position_.set(0, 0.0, EXACT_DECIMALS);
    position_.set(1, 0.0, EXACT_DECIMALS);
    bounds_x_.add_exact(0.0);
    bounds_y_.add_exact(0.0);
    found_x_ = found_y_ = true;
}

void GCodeGenerator::add_footer() {
    stop_spindle_at_home();
    append_line(settings_->include_comments ? "M30 ; program end" : "M30");
}

void GCodeGenerator::add_tool_change(std::string_view tool) {
    stop_spindle_at_home();
    add_comment("Change tool: " + std::string(tool));
    // Without a pause the machine would go on cutting with the tool it holds.
    append_line(settings_->include_comments ? "M0 ; pause for the tool change" : "M0");
    start_spindle();
}

void GCodeGenerator::add_comment(std::string_view comment) {
    if (!settings_->include_comments) return;
    std::string line;
    line.reserve(comment.size() + 2);
    line += "; ";
    line += comment;
    append_line(line);
}

namespace {

/// Room that write_move_fast may need: a line feed, the command, three words
/// and a feed word.
constexpr std::size_t MOVE_LINE_ROOM = 8 + 3 * (2 + gcode_detail::FIXED_FAST_MAX) + 24;

constexpr char AXES[3] = {'X', 'Y', 'Z'};

/// The text last written for each axis, for a run of moves that repeat a
/// coordinate (the scan line's own across a raster).
struct WordMemo {
    std::uint64_t bits[3] = {0, 0, 0};  ///< the value's bits; 0 with no text
    char text[3][gcode_detail::FIXED_FAST_MAX] = {};
    unsigned char size[3] = {0, 0, 0};
};

// Writes one move line at `p` (after a line feed when `newline`): `command`,
// then " X.. Y.. Z.." for the given coordinates and " F<feed>" when `feed` is
// given, and returns its end; nullptr when a word needs the general formatter
// (what was written then means nothing). The caller has checked the
// coordinates; `p` has MOVE_LINE_ROOM bytes of room. With a memo, a word of
// the value its axis last wrote (at the same decimals) is copied.
char* write_move_fast(char* p, bool newline, const char* command, const double* const values[3], const int* feed,
                      int decimals, WordMemo* memo = nullptr) {
    char* const line = p;
    if (newline) *p++ = '\n';
    *p++ = command[0];
    *p++ = command[1];
    for (int i = 0; i < 3; ++i) {
        if (!values[i]) continue;
        *p++ = ' ';
        *p++ = AXES[i];
        if (!memo) {
            p = gcode_detail::write_fixed(p, *values[i], decimals);
            if (!p) return nullptr;
            continue;
        }
        std::uint64_t bits;
        std::memcpy(&bits, values[i], sizeof bits);
        if (bits == memo->bits[i] && memo->size[i] > 0) {
            std::memcpy(p, memo->text[i], memo->size[i]);
            p += memo->size[i];
            continue;
        }
        char* const word = p;
        p = gcode_detail::write_fixed(p, *values[i], decimals);
        if (!p) return nullptr;
        memo->bits[i] = bits;
        memo->size[i] = static_cast<unsigned char>(p - word);
        std::memcpy(memo->text[i], word, memo->size[i]);
    }
    if (feed) {
        *p++ = ' ';
        *p++ = 'F';
        p = std::to_chars(p, line + MOVE_LINE_ROOM, *feed).ptr;
    }
    return p;
}

// Appends the line of write_move_fast to `out`, the general way.
void append_move(std::string& out, bool newline, const char* command, const double* const values[3], const int* feed,
                 int decimals) {
    if (newline) out.push_back('\n');
    out.append(command, 2);
    for (int i = 0; i < 3; ++i) {
        if (!values[i]) continue;
        out.push_back(' ');
        out.push_back(AXES[i]);
        append_fixed(out, *values[i], decimals);
    }
    if (feed) {
        out.append(" F", 2);
        append_int(out, *feed);
    }
}

// Appends one move line to `out`: assembled on the stack and appended in one
// piece; words the fast writer cannot take go the general way.
void format_move(std::string& out, bool newline, const char* command, const double* x, const double* y,
                 const double* z, const int* feed, int decimals) {
    const double* const values[3] = {x, y, z};
    char line[MOVE_LINE_ROOM];
    if (char* end = write_move_fast(line, newline, command, values, feed, decimals)) {
        out.append(line, end);
        return;
    }
    append_move(out, newline, command, values, feed, decimals);
}

}  // namespace

void GCodeGenerator::record_xy(const double* x, const double* y, int decimals) {
    if (x) {
        bounds_x_.add(*x, decimals);
        found_x_ = true;
    }
    if (y) {
        bounds_y_.add(*y, decimals);
        found_y_ = true;
    }
}

// Writes one move line, recording X and Y for the bounds line.
void GCodeGenerator::write_move(const char* command, const double* x, const double* y, const double* z,
                                const int* feed) {
    const int decimals = settings_->coordinate_precision;
    record_xy(x, y, decimals);
    const double* const words[3] = {x, y, z};
    position_.take(words, decimals);
    format_move(text_, line_count_ > 0, command, x, y, z, feed, decimals);
    ++line_count_;
}

void GCodeGenerator::rapid_xyz(const double* x, const double* y, const double* z) {
    write_move("G0", x, y, z, nullptr);
}

void GCodeGenerator::linear_xyz(const double* x, const double* y, const double* z, int feed) {
    // A move to where the tool stands cuts nothing; its feed change is left to
    // the next move, which writes its own feed when the modal one differs.
    const double* const words[3] = {x, y, z};
    const int decimals = settings_->coordinate_precision;
    if (position_.repeats(words, decimals, std::pow(10.0, -decimals))) return;
    const bool new_feed = !current_feed_rate_ || *current_feed_rate_ != feed;
    write_move("G1", x, y, z, new_feed ? &feed : nullptr);
    if (new_feed) current_feed_rate_ = feed;
}

void GCodeGenerator::rapid_move(std::optional<double> x, std::optional<double> y, std::optional<double> z) {
    if (!x && !y && !z) return;
    gcode_detail::check_decimals(settings_->coordinate_precision);
    for (const auto& v : {x, y, z})
        if (v) check_finite(*v);
    rapid_xyz(x ? &*x : nullptr, y ? &*y : nullptr, z ? &*z : nullptr);
}

void GCodeGenerator::linear_move(std::optional<double> x, std::optional<double> y, std::optional<double> z,
                                 std::optional<int> feed_rate) {
    int feed = feed_rate ? *feed_rate : settings_->feed_rate;
    if (!x && !y && !z) return;
    gcode_detail::check_decimals(settings_->coordinate_precision);
    for (const auto& v : {x, y, z})
        if (v) check_finite(*v);
    linear_xyz(x ? &*x : nullptr, y ? &*y : nullptr, z ? &*z : nullptr, feed);
}

void GCodeGenerator::add_path(const PathPoints& points, bool is_cutting) {
    constexpr std::size_t CHUNK = 16384;
    const std::size_t chunks = (points.size() + CHUNK - 1) / CHUNK;
    auto chunk_end = [&](std::size_t c) { return std::min(points.size(), (c + 1) * CHUNK); };

    // Check the whole list before writing: a bad point leaves the program as it
    // was. Per chunk: its first point, its first point with a coordinate that is
    // not finite, and the largest magnitude.
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    struct ChunkCheck {
        std::size_t first_point = NONE;
        std::size_t first_bad = NONE;
        double largest = 0.0;
    };
    std::vector<ChunkCheck> checks(chunks);
    parallel_pieces(chunks, 4, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            ChunkCheck check;
            for (std::size_t k = c * CHUNK; k < chunk_end(c); ++k) {
                const Point3& p = points[k];
                if (p.separator) continue;
                if (check.first_point == NONE) check.first_point = k;
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                    check.first_bad = k;
                    break;
                }
                check.largest = std::max({check.largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
            }
            checks[c] = check;
        }
    });
    std::size_t first_point = NONE;
    double largest = 0.0;
    for (const ChunkCheck& check : checks) {
        if (check.first_bad != NONE) {
            const Point3& p = points[check.first_bad];
            check_finite(p.x);
            check_finite(p.y);
            check_finite(p.z);
        }
        if (first_point == NONE) first_point = check.first_point;
        largest = std::max(largest, check.largest);
    }
    if (first_point == NONE) return;

    const GCodeSettings& s = *settings_;
    const int decimals = s.coordinate_precision;
    gcode_detail::check_decimals(decimals);
    check_finite(s.safe_z);

    // An upper bound of a line's length, to reserve each chunk's text up
    // front (pages reserved but never written cost no memory).
    const double digits = largest >= 1.0 ? std::floor(std::log10(largest)) + 1.0 : 1.0;
    const double word = 4.0 + digits + decimals;  // " X", sign, digits, point, decimals
    const double per_line = 3.0 + 3.0 * word + 14.0;

    const double safe_z = s.safe_z;
    const double unit = std::pow(10.0, -decimals);  // of the last digit written
    const int plunge_rate = s.plunge_rate;
    const int feed_rate = s.feed_rate;

    // Where the loop over the points stands: inside a run or not, runs begun,
    // the last Z asked for, the modal feed and where the written moves leave
    // the tool. A walk may start at a separator without the moves before it:
    // then the modal feed is not known until its first feed move (which writes
    // its feed word, to be taken out again where the feed turns out the same),
    // and the position is not known until its first run begins, which names
    // every axis before any move is compared with it.
    struct RunState {
        bool in_run = false;
        std::size_t run_index = 0;
        double last_z = 0.0;
        std::optional<int> feed;
        bool feed_known = true;
        Position at;
        bool at_known = true;
    };
    // The moves of points [begin, end) from `st`: move(command, x, y, z, feed
    // word or null, whether the feed word stands for an unknown modal feed) for
    // each line. A feed move that ends where it starts, as written, is left
    // out, and so is its feed word: the next feed move writes its feed when the
    // modal one differs.
    auto walk = [&](RunState& st, std::size_t begin, std::size_t end, auto&& move) {
        auto rapid = [&](const double* x, const double* y, const double* z) {
            const double* const words[3] = {x, y, z};
            st.at.take(words, decimals);
            move("G0", x, y, z, nullptr, false);
        };
        auto linear = [&](const double* x, const double* y, const double* z, int feed) {
            const double* const words[3] = {x, y, z};
            if (st.at.repeats(words, decimals, unit)) return;
            st.at.take(words, decimals);
            const bool guessed = !st.feed_known;
            const bool new_feed = guessed || !st.feed || *st.feed != feed;
            move("G1", x, y, z, new_feed ? &feed : nullptr, guessed);
            st.feed = feed;
            st.feed_known = true;
        };
        for (std::size_t k = begin; k < end; ++k) {
            const Point3& p = points[k];
            if (p.separator) {
                st.in_run = false;
                continue;
            }
            if (!st.in_run) {
                st.in_run = true;
                if (st.run_index++ > 0) rapid(nullptr, nullptr, &safe_z);
                rapid(&p.x, &p.y, nullptr);
                st.at_known = true;
                if (is_cutting) {
                    linear(nullptr, nullptr, &p.z, plunge_rate);
                    st.last_z = p.z;
                } else {
                    rapid(&p.x, &p.y, &p.z);
                }
                continue;
            }
            if (!is_cutting) {
                rapid(&p.x, &p.y, &p.z);
            } else if (std::fabs(p.z - st.last_z) > Z_STEP_TOLERANCE) {
                linear(&p.x, &p.y, &p.z, feed_rate);
                st.last_z = p.z;
            } else {
                linear(&p.x, &p.y, nullptr, feed_rate);
            }
        }
    };
    auto no_move = [](const char*, const double*, const double*, const double*, const int*, bool) {};

    // Where each chunk starts. After a separator with points before it, the
    // next run rapids to safe Z and to its start, so the state after the last
    // separator shortly before a chunk follows from the points since then.
    // Inside a long run the state is guessed from the point before a stretch
    // of points walked up to the chunk: the guess is checked when the chunks
    // are joined, and a chunk whose guess proves wrong is written again from
    // the state the chunk before it ended in.
    const RunState initial = [&] {
        RunState st;
        st.feed = current_feed_rate_;
        st.at = position_;
        return st;
    }();
    // The state at the separator at `at`.
    auto after_separator = [&](std::size_t at) {
        if (first_point > at) return initial;  // nothing but separators before
        RunState st;
        st.run_index = 1;
        st.feed_known = false;
        st.at_known = false;
        return st;
    };
    constexpr std::size_t LEAD = 1024;  // points walked before a chunk
    // The state at the start of chunk c, and whether it is sure.
    auto start_of = [&](std::size_t c, RunState& st) {
        const std::size_t k = c * CHUNK;
        if (k == 0) {
            st = initial;
            return true;
        }
        const std::size_t lead = k > LEAD ? k - LEAD : 0;
        std::size_t from = k;
        while (from > lead && !points[from - 1].separator) --from;
        bool sure = true;
        if (from > lead) {
            st = after_separator(from - 1);
            from = from - 1;
        } else if (lead == 0) {
            st = initial;
        } else if (points[lead - 1].separator) {
            st = after_separator(lead - 1);
            from = lead - 1;
        } else {
            const Point3& p = points[lead - 1];
            st.in_run = true;
            st.run_index = 1;
            st.last_z = p.z;
            st.feed = is_cutting ? std::optional<int>(feed_rate) : current_feed_rate_;
            for (int axis = 0; axis < 3; ++axis) st.at.set(axis, axis == 0 ? p.x : axis == 1 ? p.y : p.z, decimals);
            sure = false;
        }
        walk(st, from, k, no_move);
        return sure;
    };
    auto same_state = [](const RunState& a, const RunState& b) {
        auto same_bits = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
        if (a.in_run != b.in_run || (a.run_index > 0) != (b.run_index > 0) || !same_bits(a.last_z, b.last_z) ||
            a.feed_known != b.feed_known || a.feed != b.feed || a.at_known != b.at_known)
            return false;
        for (int axis = 0; axis < 3; ++axis) {
            if (a.at.known[axis] != b.at.known[axis] || a.at.decimals[axis] != b.at.decimals[axis] ||
                !same_bits(a.at.value[axis], b.at.value[axis]))
                return false;
        }
        return true;
    };

    // A chunk's text, every line after a line feed; joined in order, with the
    // first line feed of the program and the feed words written for an
    // unknown modal feed that turns out the same taken out again: the same
    // text as writing the moves one by one.
    struct ChunkText {
        TextPiece text;
        std::size_t lines = 0;
        std::size_t guessed_feed_at = NONE;  ///< where the guessed feed word begins
        std::size_t guessed_feed_size = 0;
        int guessed_feed = 0;
        RunState start, end;
        bool sure = true;
        bool found_x = false, found_y = false;
        AxisBounds bounds_x, bounds_y;
    };
    auto write_chunk = [&](std::size_t c, ChunkText& out) {
        RunState st = out.start;
        WordMemo memo;  // every word of a chunk at the same decimals
        if (per_line < 256.0) out.text.reserve(static_cast<std::size_t>(static_cast<double>(CHUNK) * per_line * 2.0));
        walk(st, c * CHUNK, chunk_end(c),
             [&](const char* command, const double* x, const double* y, const double* z, const int* feed,
                 bool guessed) {
                 if (x) {
                     out.bounds_x.add(*x, decimals);
                     out.found_x = true;
                 }
                 if (y) {
                     out.bounds_y.add(*y, decimals);
                     out.found_y = true;
                 }
                 ++out.lines;
                 const double* const values[3] = {x, y, z};
                 if (char* end = write_move_fast(out.text.room(MOVE_LINE_ROOM), true, command, values, feed, decimals,
                                                 &memo)) {
                     out.text.commit(end);
                 } else {
                     std::string line;
                     append_move(line, true, command, values, feed, decimals);
                     out.text.append(line);
                 }
                 if (guessed) {
                     const std::string_view text = out.text.view();
                     out.guessed_feed_at = text.rfind(" F");
                     out.guessed_feed_size = text.size() - out.guessed_feed_at;
                     out.guessed_feed = *feed;
                 }
             });
        out.end = st;
    };
    std::vector<ChunkText> texts(chunks);
    parallel_pieces(chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            // Written locally, then moved into place: the texts of neighbouring
            // chunks share cache lines, which their threads would pass back and forth.
            ChunkText out;
            out.sure = start_of(c, out.start);
            write_chunk(c, out);
            texts[c] = std::move(out);
        }
    });
    RunState at = initial;  // where the program stands, every part of it known
    std::size_t lines = line_count_;
    for (std::size_t c = 0; c < chunks; ++c) {
        ChunkText& out = texts[c];
        if (!out.sure && !same_state(out.start, at)) {
            out = ChunkText();
            out.start = at;
            write_chunk(c, out);
        }
        if (out.guessed_feed_at != NONE && at.feed && *at.feed == out.guessed_feed)
            out.text.erase(out.guessed_feed_at, out.guessed_feed_size);
        if (out.lines > 0 && lines == 0) out.text.erase(0, 1);
        lines += out.lines;
        const RunState before = at;
        at = out.end;
        if (!at.feed_known) at.feed = before.feed;
        if (!at.at_known) at.at = before.at;
        at.feed_known = at.at_known = true;
        if (out.found_x) {
            bounds_x_.merge(out.bounds_x);
            found_x_ = true;
        }
        if (out.found_y) {
            bounds_y_.merge(out.bounds_y);
            found_y_ = true;
        }
        // Large chunk texts follow the text so far as pieces of their own: a
        // program of millions of moves is not copied into one buffer to be saved.
        if (out.text.view().size() < OWN_PIECE) {
            text_.append(out.text.view());
        } else {
            if (!text_.empty()) {
                finished_.emplace_back();
                finished_.back().append(text_);
            }
            text_ = std::string();
            finished_.push_back(std::move(out.text));
        }
        out.text = TextPiece();
    }
    line_count_ = lines;
    current_feed_rate_ = at.feed;
    position_ = at.at;
    if (is_cutting) rapid_xyz(nullptr, nullptr, &safe_z);
}

void GCodeGenerator::calculate_and_append_bounds() {
    if (!found_x_ && !found_y_) return;
    append_line(bounds_line(bounds_x_.min, bounds_y_.min, bounds_x_.max, bounds_y_.max));
}

void GCodeGenerator::TextPiece::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

char* GCodeGenerator::TextPiece::room(std::size_t n) {
    if (capacity_ - size_ < n) reserve(std::max(2 * capacity_, size_ + n));
    return data_.get() + size_;
}

void GCodeGenerator::TextPiece::erase(std::size_t at, std::size_t n) {
    std::memmove(data_.get() + at, data_.get() + at + n, size_ - at - n);
    size_ -= n;
}

void GCodeGenerator::TextPiece::append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
}

std::string GCodeGenerator::joined_text() const {
    std::size_t size = text_.size();
    for (const TextPiece& piece : finished_) size += piece.view().size();
    std::string text;
    text.reserve(size);
    for (const TextPiece& piece : finished_) text += piece.view();
    text += text_;
    return text;
}

const std::string& GCodeGenerator::to_string() {
    if (!has_bounds_line_) calculate_and_append_bounds();
    if (!finished_.empty()) {
        text_ = joined_text();
        finished_.clear();
    }
    return text_;
}

void GCodeGenerator::save(const std::string& filename) {
    if (!settings_->include_comments) {
        write_text_file(filename, strip_gcode_comments(to_string()));
        return;
    }
    // The program text is written as it stands when comments stay, piece by
    // piece, without a copy.
    if (!has_bounds_line_) calculate_and_append_bounds();
    std::vector<std::string_view> pieces;
    pieces.reserve(finished_.size() + 1);
    for (const TextPiece& piece : finished_) pieces.push_back(piece.view());
    pieces.emplace_back(text_);
    write_text_file(filename, pieces);
}

std::vector<std::string> GCodeGenerator::lines() const {
    std::vector<std::string> out;
    if (line_count_ == 0) return out;
    const std::string joined = finished_.empty() ? std::string() : joined_text();
    const std::string& text = finished_.empty() ? text_ : joined;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.emplace_back(text, start);
            break;
        }
        out.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return out;
}

namespace {

/// The number of the first "<letter>[-+]?\d*\.?\d+" in `line`, as the bounds
/// rule reads a word.
std::optional<double> first_word(std::string_view line, char letter) {
    for (std::size_t at = line.find(letter); at != std::string_view::npos; at = line.find(letter, at + 1)) {
        std::size_t k = at + 1;
        const std::size_t start = k;
        if (k < line.size() && (line[k] == '-' || line[k] == '+')) ++k;
        const auto digits = [&](std::size_t from) {
            std::size_t e = from;
            while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
            return e;
        };
        std::size_t end = digits(k);
        if (end < line.size() && line[end] == '.') {
            const std::size_t frac_end = digits(end + 1);
            if (frac_end > end + 1) end = frac_end;
        }
        if (end == k) continue;
        std::string number(line.substr(start, end - start));
        if (number[0] == '+') number.erase(0, 1);
        return std::strtod(number.c_str(), nullptr);
    }
    return std::nullopt;
}

}  // namespace

std::string recompute_bounds_line(std::string_view program) {
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    bool found = false;
    std::size_t last_bounds = std::string_view::npos;
    std::size_t start = 0;
    while (start <= program.size()) {
        std::size_t end = program.find('\n', start);
        if (end == std::string_view::npos) end = program.size();
        const std::string_view line = program.substr(start, end - start);
        if (line.substr(0, 2) == "G0" || line.substr(0, 2) == "G1") {
            if (const auto x = first_word(line, 'X')) {
                min_x = std::min(min_x, *x);
                max_x = std::max(max_x, *x);
                found = true;
            }
            if (const auto y = first_word(line, 'Y')) {
                min_y = std::min(min_y, *y);
                max_y = std::max(max_y, *y);
                found = true;
            }
        } else if (line.substr(0, BOUNDS_PREFIX.size()) == BOUNDS_PREFIX) {
            last_bounds = start;
        }
        if (end == program.size()) break;
        start = end + 1;
    }
    // The closing bounds line is the program's last line; one further up (a
    // spliced block's own comment) stays as it is.
    if (!found) return std::string(program);
    const bool closing =
        last_bounds != std::string_view::npos && program.find('\n', last_bounds) == std::string_view::npos;
    std::string out(program.substr(0, closing ? last_bounds : program.size()));
    if (!closing && !out.empty()) out.push_back('\n');
    out += bounds_line(min_x, min_y, max_x, max_y);
    return out;
}

}  // namespace ormavex
