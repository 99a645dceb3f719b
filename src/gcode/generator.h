#pragma once
// The milling G-code writer: header, comments, rapid and feed moves with a modal
// feed, point lists split into runs, footer, the closing "; Bounds:" line, the
// program text and its file.
#include "gcode/path_points.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex {

/// Settings of one milling program.
struct GCodeSettings {
    int feed_rate = 800;             ///< cutting feed, mm/min
    int plunge_rate = 100;           ///< feed of the plunge opening each run, mm/min
    int spindle_speed = 12000;       ///< RPM, written by the header
    double safe_z = 5.0;             ///< clearance height, mm
    int coordinate_precision = 3;    ///< decimals of every X, Y and Z word of a move
    bool include_comments = true;    ///< whether comment lines and trailing comments are written

    bool operator==(const GCodeSettings&) const = default;
};

/// Writes one milling program line by line.
///
/// The lines live in text buffers (joined by "\n"; a point list's text in the
/// pieces it was made in until the whole text is asked for), so that programs of
/// millions of moves cost little more memory than their text. The settings record is read
/// afresh at every call: a generator made on a shared record sees later changes.
class GCodeGenerator {
public:
    /// A generator on its own record with every default.
    GCodeGenerator();
    /// A generator on a shared record (a new default record when null).
    explicit GCodeGenerator(std::shared_ptr<GCodeSettings> settings);
    /// A generator on its own copy of `settings`.
    explicit GCodeGenerator(const GCodeSettings& settings);

    GCodeSettings& settings() { return *settings_; }
    const GCodeSettings& settings() const { return *settings_; }

    /// Units, positioning, the move to safe Z and spindle start (comment lines when on).
    void add_header(std::string_view comment = "");
    /// Spindle stop, return to X0 Y0 and program end.
    void add_footer();
    /// Stops for the operator to put in `tool` (named in a comment): spindle off,
    /// return to X0 Y0, a program pause (M0), then safe Z and spindle on again.
    /// The program must stand at safe Z, as it does after a path.
    void add_tool_change(std::string_view tool);
    /// One G0 line with the given words, nothing when none is given.
    void rapid_move(std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
                    std::optional<double> z = std::nullopt);
    /// One G1 line with the given words and the feed word when the feed changes;
    /// nothing when no coordinate is given, or when every word it would write
    /// repeats the position the program stands at (the feed change then waits
    /// for the next move that goes somewhere). No feed means the settings' feed.
    void linear_move(std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
                     std::optional<double> z = std::nullopt, std::optional<int> feed_rate = std::nullopt);
    /// "; " and the text, when comments are on.
    void add_comment(std::string_view comment);

    /// Renders a point list: a rapid to each run's start (a retract to safe Z before
    /// every run but the first), then a plunge and feed moves when cutting, or rapid
    /// moves when not, and a final retract when cutting. A feed move that would end
    /// where it starts, as written, is left out (see linear_move).
    void add_path(const PathPoints& points, bool is_cutting = true);
    /// Appends "; Bounds: minX minY maxX maxY" over every X and Y word of the G0/G1
    /// lines written so far; nothing when there is none.
    void calculate_and_append_bounds();
    /// The program text, lines joined by "\n" with none after the last; appends the
    /// bounds line first when the program holds none. The reference stays valid
    /// until the next call that writes a line.
    const std::string& to_string();
    /// Writes the program text, passed through the comment gate, to `filename`
    /// through a temporary file renamed over it (the bounds line appended first
    /// when the program holds none).
    void save(const std::string& filename);

    /// The program lines so far (a copy; split at line feeds).
    std::vector<std::string> lines() const;
    std::size_t line_count() const { return line_count_; }
    /// The modal feed: the feed last written in an F word, none before the first.
    std::optional<int> current_feed_rate() const { return current_feed_rate_; }

private:
    /// Where the written program leaves the tool: per axis, the coordinate its
    /// last word was written from and that word's decimals, once some line has
    /// named the axis. A plain value (the header's safe Z) counts as written
    /// with every digit.
    struct Position {
        double value[3] = {0.0, 0.0, 0.0};
        int decimals[3] = {0, 0, 0};
        bool known[3] = {false, false, false};
        /// Whether a move naming these words (null for an axis not named) ends
        /// where it starts as written with `decimals` decimals (`unit` is
        /// 10^-decimals).
        bool repeats(const double* const words[3], int decimals, double unit) const;
        void take(const double* const words[3], int decimals);
        void set(int axis, double coordinate, int written_decimals) {
            value[axis] = coordinate;
            decimals[axis] = written_decimals;
            known[axis] = true;
        }
    };

    struct AxisBounds {
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
        // Raw coordinates whose written text gave `min` / `max`: a raw value on the
        // far side of them cannot write a new extreme, which spares the hot loop
        // reading its own text back.
        double min_source = std::numeric_limits<double>::infinity();
        double max_source = -std::numeric_limits<double>::infinity();
        int min_decimals = -1;
        int max_decimals = -1;
        void add(double raw, int decimals);
        void add_exact(double value);
        /// Widens the extremes to those of `other`.
        void merge(const AxisBounds& other);
    };

    void begin_line();
    /// The comment, the move to safe Z and the spindle start of the header.
    void start_spindle();
    /// The spindle stop and the return to X0 Y0 of the footer.
    void stop_spindle_at_home();
    void append_line(std::string_view line);
    /// Records the X and Y words of a move (either may be null) for the bounds line.
    void record_xy(const double* x, const double* y, int decimals);
    void write_move(const char* command, const double* x, const double* y, const double* z, const int* feed);
    void rapid_xyz(const double* x, const double* y, const double* z);
    void linear_xyz(const double* x, const double* y, const double* z, int feed);

    /// A text of known length written straight into its buffer, which is not
    /// cleared before it is written.
    class TextPiece {
    public:
        void reserve(std::size_t capacity);
        /// Room for `n` more bytes at the end; commit() takes what was written there.
        char* room(std::size_t n);
        void commit(char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
        void append(std::string_view text);
        /// Takes out the `n` bytes from `at`.
        void erase(std::size_t at, std::size_t n);
        std::string_view view() const { return {data_.get(), size_}; }

    private:
        std::unique_ptr<char[]> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    /// The program text so far, finished_ (in order) then text_.
    std::string joined_text() const;

    std::shared_ptr<GCodeSettings> settings_;
    std::vector<TextPiece> finished_;  ///< earlier text, held as the pieces it was made in
    std::string text_;
    std::size_t line_count_ = 0;
    std::optional<int> current_feed_rate_;
    Position position_;
    bool has_bounds_line_ = false;
    bool found_x_ = false;
    bool found_y_ = false;
    AxisBounds bounds_x_;
    AxisBounds bounds_y_;
};

/// `program` with its closing "; Bounds:" line (its last line) computed afresh
/// over every X and Y word of its G0/G1 lines, so that blocks spliced in after the
/// generator wrote it count too; the line is appended when the program ends
/// without one. Other "; Bounds:" lines stay as they are.
std::string recompute_bounds_line(std::string_view program);

}  // namespace ormavex
