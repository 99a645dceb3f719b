#pragma once
// Reading side of the G-code viewer: the move record and a tolerant,
// line-by-line parser that follows the modal motion mode (G0-G3), the
// position and the laser power S. Needs no display.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex {

/// The four motion kinds a G-code move can have.
enum class MoveType {
    RAPID,    ///< G0, and the mode before any motion word: "rapid"
    LINEAR,   ///< G1: "linear"
    CW_ARC,   ///< G2, clockwise arc: "cw_arc"
    CCW_ARC,  ///< G3, counter-clockwise arc: "ccw_arc"
};

/// The value string of a move kind ("rapid", "linear", "cw_arc", "ccw_arc").
const char* move_type_value(MoveType type);

/// One move as the program states it: the mode in force, the full position after
/// the move, the line's own I, J and F words, the modal S, and where it came from.
struct GCodeMove {
    MoveType move_type = MoveType::RAPID;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> z;
    std::optional<double> i;  ///< arc centre offset along X, as written; absent without an I word
    std::optional<double> j;  ///< arc centre offset along Y, as written; absent without a J word
    std::optional<double> f;  ///< the line's own F word (feed is not carried over)
    std::optional<double> s;  ///< the S value in force on the line
    std::int64_t line_number = 0;  ///< 1-based line of the input, every line counted
    std::string raw_line;          ///< the line trimmed at both ends, comments kept

    bool operator==(const GCodeMove&) const = default;
};

/// The moves of one parse, shared read-only by the window and its canvas.
using MoveList = std::shared_ptr<const std::vector<GCodeMove>>;

/// Modal position, keyed X, Y, Z.
struct AxisPosition {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
};

/// Extent of the end points of a program's moves. Unset minima stay +infinity and
/// maxima -infinity, which is how an empty program is recognised.
struct Bounds {
    double minx = std::numeric_limits<double>::infinity();
    double miny = std::numeric_limits<double>::infinity();
    double minz = std::numeric_limits<double>::infinity();
    double maxx = -std::numeric_limits<double>::infinity();
    double maxy = -std::numeric_limits<double>::infinity();
    double maxz = -std::numeric_limits<double>::infinity();

    bool operator==(const Bounds&) const = default;
};

/// Turns a G-code file or text into its moves in program order; leaves the extent of
/// their end points (`bounds`) and the full-scale S value (`max_s`) for the caller.
/// No line is ever rejected: unknown words and malformed numbers are passed over.
class GCodeParser {
public:
    GCodeParser() { reset(); }

    /// Parses the file (UTF-8, else the whole file as Latin-1). Raises
    /// FileNotFoundError / OSError when it cannot be read.
    MoveList parse_file(const std::string& filepath);
    /// Parses a program held in memory; lines are cut at every line feed.
    MoveList parse_text(std::string_view text);

    /// Moves of the current parse (a new list per parse; earlier lists stay as they were).
    MoveList moves;
    AxisPosition current_pos;
    MoveType current_mode = MoveType::RAPID;
    double current_s = 0.0;
    double max_s = 1000.0;
    Bounds bounds;
    /// True for a laser program: one that switches a laser on with M4, or whose
    /// S words all stay at or under `max_s` (a milling spindle's speed, such as
    /// S12000, lies far above it). A program without S words is no laser program.
    bool laser = false;

    /// Looks at the first 20 lines for "S-Max:" followed by a number; the last one wins.
    void _scan_s_max(const std::vector<std::string_view>& lines);
    /// Updates the modal S and motion mode from a trimmed line.
    void _update_state(std::string_view line);
    /// The move of a trimmed line, if it names X, Y or Z; updates the position.
    std::optional<GCodeMove> _parse_line(std::string_view line, std::int64_t line_num);
    /// The number after the first `letter` (either case) that is followed by one.
    static std::optional<double> _parse_coord(std::string_view line, char letter);
    /// Widens `bounds` by the move's end point.
    void _update_bounds(const GCodeMove& move);

private:
    void reset();
    /// True when `line` holds the word `letter` with the value `value` (M4 in "G1 M4 S9").
    static bool has_word(std::string_view line, char letter, double value);
    bool m4_seen_ = false;
    std::optional<double> highest_s_;
    MoveList parse_lines(const std::vector<std::string_view>& lines);
};

/// True for a decimal digit of any script (Unicode category Nd).
bool is_decimal_digit(char32_t cp);

/// Decodes file bytes as the viewer reads G-code: UTF-8 when the bytes are valid
/// UTF-8, otherwise every byte as one Latin-1 character. The result is UTF-8.
std::string decode_gcode_bytes(const std::string& bytes);

}  // namespace ormavex
